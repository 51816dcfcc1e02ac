/*
 * Builds up what it knows step by step from two processor events. The first switch to USER mode
 * settles KernelBase, and later switches and folio SWIs retry the folio tables until all five are
 * known, since the kernel may fill them in late. KernelBase has three states: 0 while waiting,
 * unknown once the first look failed, otherwise a usable address. The readers test it through
 * kernelUsable and then follow words in emulated memory, computing addresses in 64 bits so that a
 * sum cannot wrap back into range.
 */
#include "3do/platform/os_awareness.h"

#include <cstring>

osAwareness3DO::osAwareness3DO(const uint8_t *memory, const uint8_t *rom, cpuARM *cpu)
    : memory(memory), rom(rom), cpu(cpu)
{}

// A KernelBase of 0 makes the next switch to USER mode look for the kernel again. The two
// delegates stay bound.
void osAwareness3DO::clear(bool idleToo)
{
    KernelBase = 0;
    if (idleToo) IdleTask = unknown;
    for (uint32_t &slot : folios) slot = 0;
    folioFunctions = ATHash<uint32_t, folioFunction>();
}

void osAwareness3DO::onModeChange(uint32_t newCpsr)
{
    // unknown is -1 as a signed number, so after a failed first look nothing more is learnt until
    // clear.
    if (int32_t(KernelBase) < 0) return;
    if ((newCpsr & cpuARM::modeMask) != cpuARM::modeUSER) return;
    if (KernelBase == 0) {
        // The BIOS enters USER mode for the first time with the kernel's data address in both R7
        // and R9.
        const uint32_t r7 = cpu->gpr[7], r9 = cpu->gpr[9];
        // The upper limit agrees with kernelUsable: 0x2FFEE7 + 280 = 0x2FFFFF.
        KernelBase = (r7 == r9 && r7 >= 1 && r7 <= 0x2FFEE7) ? r7 : unknown;
        return;
    }
    learnFolios();
}

bool osAwareness3DO::onSWI(uint32_t comment)
{
    // The range keeps comment >> 16 within slots 1 to 5; SWI 0x30005, for example, asks for slot
    // 3.
    if (comment >= 0x10000 && comment <= 0x5FFFF && folios[comment >> 16] == 0) learnFolios();

    const uint32_t r0 = cpu->gpr[0], r1 = cpu->gpr[1];
    if (IdleTask == unknown && comment == 0x10000 && r0 == 261 && r1 != 0) {
        // CreateSizedItem of a task: R1 points at its tag list of {tag, value} pairs.
        uint32_t name = unknown, start = unknown;
        uint64_t pair = r1;
        // The limit leaves room for a whole 8-byte pair. A jump counts as a step too, so tag lists
        // that link in a circle end after maxTagPairs.
        for (int n = 0; n < maxTagPairs && pair <= 0x2FFFF8; ++n) {
            const uint32_t tag = word(pair), value = word(pair + 4);
            if (tag == 0) break;
            // Tag 254 continues the list at the address in its value.
            if (tag == 254) {
                pair = value;
                continue;
            }
            if (tag == 1) name = value;
            if (tag == 10) start = value;
            pair += 8;
        }
        // The name's eight bytes as the array holds them: a word-aligned "IdleTask" reads
        // "eldIksaT" in host order.
        if (name <= 0x2FFFF7 && std::memcmp(memory + name, "eldIksaT", 8) == 0) IdleTask = start;
    } else if (comment == 0x10018 || comment == 0x10025) {
        if (ioRequest.isBound()) ioRequest(r0, r1);
    }
    return false;
}

// Folio s is entry s of the item table's first block. A slot that fails a check stays 0 and is
// tried again on a later call; a known slot is skipped.
void osAwareness3DO::learnFolios()
{
    bool allKnown = true;
    for (int s = 1; s <= 5; ++s) allKnown = allKnown && folios[s] != 0;
    if (allKnown || !kernelUsable()) return;

    const uint64_t list = word(uint64_t(KernelBase) + 172);
    for (int s = 1; s <= 5; ++s) {
        if (folios[s]) continue;
        if (list > 0x2FFFFC) continue;
        const uint64_t block = word(list);
        if (block > 0x2FFFFC) continue;
        const uint64_t entry = block + 8 * uint64_t(s);
        if (entry > 0x2FFFFC) continue;
        const uint32_t folio = word(entry);
        // Keeps the count bytes at +41 and +42 inside memory.
        if (folio < 1 || folio > 0x2FFF8F) continue;
        folios[s] = folio;

        // The byte counts as the array holds them (for a word-aligned folio, the machine bytes
        // at +42 and +41).
        const int count1 = memory[folio + 41];
        const int count2 = memory[folio + 42];
        for (int i = 0; i < count1 + count2; ++i) {
            // The function words lie below the folio, going downwards. With counts 2 and 3, i = 0
            // and 1 give numbers -1 and -2, and i = 2, at folio - 12, gives number 0.
            const uint64_t at = uint64_t(folio) - 4 * uint64_t(i + 1);
            if (at > 0x2FFFFF || uint64_t(folio) < 4 * uint64_t(i + 1)) return;
            const uint32_t code = word(at);
            if (code < 1 || code > 0x2FFFFF) continue;
            folioFunctions.insert(code & ~3u, folioFunction{s, i < count1 ? ~i : i - count1});
        }
    }
}

// The low 12 bits of an item number are its table index: 5 bits of block, 7 bits of entry. For
// 0x1283 the index is 0x283, thus block 5, entry 3.
uint32_t osAwareness3DO::findItem(uint32_t n) const
{
    if (!kernelUsable()) return 0;
    if ((n & 0xFFF) >= word(uint64_t(KernelBase) + 176)) return 0;
    const uint64_t blockWord = uint64_t(word(uint64_t(KernelBase) + 172)) + 4 * ((n >> 7) & 0x1F);
    if (blockWord > 0x2FFFFC) return 0;
    const uint64_t entry = uint64_t(word(blockWord)) + 8 * (n & 0x7F);
    if (entry > 0x2FFFFC) return 0;
    const uint32_t item = word(entry);
    if (item < 1 || item > 0x2FFFFF) return 0;
    // The item must carry the full number, so a number whose upper bits differ from those of the
    // item now in that entry finds nothing.
    if (uint64_t(item) + 24 > 0x2FFFFC || word(uint64_t(item) + 24) != n) return 0;
    return item;
}

AString osAwareness3DO::readString(uint32_t address) const
{
    AString out;
    // True for 0x03000000 to 0x030FFFFF, the ROM window.
    if (((address ^ 0x03000000u) >> 20) == 0) {
        const bool font = fontBankSelected.isBound() && fontBankSelected();
        const uint8_t *bank = rom + (font ? 0x100000 : 0);
        for (uint32_t offset = address & 0xFFFFF; offset < 0x100000; ++offset) {
            // Words are held in host order, so ^ 3 finds the machine's byte: offset 0x105 is read
            // at 0x106.
            const char c = char(bank[offset ^ 3]);
            if (!c) break;
            out += c;
        }
        return out;
    }
    for (uint32_t a = address; a < memory3DO::MemoryBytes; ++a) {
        const char c = char(memory[a ^ 3]);
        if (!c) break;
        out += c;
    }
    return out;
}

AString osAwareness3DO::currentTaskName() const
{
    if (!kernelUsable()) return AString();
    const uint32_t task = word(uint64_t(KernelBase) + 152);
    if (!taskAddressValid(task)) return AString();
    return readString(word(uint64_t(task) + 16));
}

// Item number 0 means the current task. Owners are put in front, giving "owner:task"; a bad owner
// address ends the path but keeps the names found so far.
AString osAwareness3DO::taskPath(uint32_t itemNumber) const
{
    const AString undefined("<UndefTask>");
    if (!kernelUsable()) return undefined;
    uint32_t item = itemNumber ? findItem(itemNumber) : word(uint64_t(KernelBase) + 152);
    if (!item || item > 0x2FFF23) return undefined;
    AString path = readString(word(uint64_t(item) + 16));
    for (int depth = 0; depth < maxOwnerDepth; ++depth) {
        const uint32_t owner = word(uint64_t(item) + 36);
        if (!taskAddressValid(owner) || owner == item) break;
        path = readString(word(uint64_t(owner) + 16)) + ":" + path;
        item = owner;
    }
    return path;
}

// Unlike taskPath, a bad address anywhere in the chain gives 0, not a partial answer.
uint32_t osAwareness3DO::rootTask() const
{
    if (!kernelUsable()) return 0;
    uint32_t task = word(uint64_t(KernelBase) + 152);
    for (int depth = 0; depth < maxOwnerDepth; ++depth) {
        if (!taskAddressValid(task)) return 0;
        const uint32_t owner = word(uint64_t(task) + 36);
        if (owner == 0) return task;
        task = owner;
    }
    return 0; // an owner chain that never ends is no task tree
}

bool osAwareness3DO::currentTaskIsTopLevel() const
{
    if (!kernelUsable()) return false;
    const uint32_t task = word(uint64_t(KernelBase) + 152);
    // The address test must come first: word gives 0 beyond memory, which would pass for a task
    // without an owner.
    return taskAddressValid(task) && word(uint64_t(task) + 36) == 0;
}

// Walks all 32 * 128 entries without regard to the count at kernel + 176; empty entries hold 0 and
// are skipped.
ATArray<uint32_t> osAwareness3DO::itemNumbers() const
{
    ATArray<uint32_t> out;
    if (!kernelUsable()) return out;
    const uint64_t list = word(uint64_t(KernelBase) + 172);
    for (int b = 0; b < 32; ++b) {
        const uint64_t blockWord = list + 4 * uint64_t(b);
        if (blockWord > 0x2FFFFC) continue;
        const uint32_t block = word(blockWord);
        if (block < 1 || block > 0x2FFFFF) continue;
        for (int e = 0; e < 128; ++e) {
            const uint64_t entry = uint64_t(block) + 8 * uint64_t(e);
            if (entry > 0x2FFFFC) continue;
            const uint32_t item = word(entry);
            if (item < 1 || item > 0x2FFFDB) continue;
            out.append(word(uint64_t(item) + 24));
        }
    }
    return out;
}

uint32_t osAwareness3DO::machineAddress(const void *hostPointer) const
{
    const uint8_t *p = static_cast<const uint8_t *>(hostPointer);
    if (p < memory || p >= memory + memory3DO::MemoryBytes) return unknown;
    // This is the plain offset into the array, without the ^ 3 that readString applies to bytes.
    return uint32_t(p - memory);
}
