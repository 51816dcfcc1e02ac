/*
 * Ties the processor, the custom chips, the memories and the operating-system watcher of an
 * emulated 3DO together into one machine. The constructor allocates the memories, hands the chips
 * pointers into one main memory, loads the ROM and NVRAM contents and binds the hooks through
 * which the parts call each other. From then on the ARM reaches memory and chip registers through
 * the bus methods, which pick a target by address window. Stores are reported to watch maps, whose
 * owners hold data derived from memory. Pending work is finished before the machine is reset,
 * saved or loaded.
 */
#include "3do/platform/platform_3do.h"

#include <algorithm>
#include <cstring>

#include "acore/alog.h"
#include "machine/frontend.h"

namespace {

// Expands the rows of memoryMapTable into one entry per window, so that a window's kind is a table
// lookup instead of a search. row.last belongs to the range, and where two rows overlap the later
// one wins. The fill with Unmapped comes first so that windows without a row are unmapped whatever
// enumerator has the value 0.
constexpr std::array<memoryWindow, 4096> buildWindowTable()
{
    std::array<memoryWindow, 4096> table{};
    for (memoryWindow &kind : table) kind = memoryWindow::Unmapped;
    for (const memoryWindowRow &row : memoryMapTable)
        for (uint32_t w = row.first; w <= row.last; ++w) table[w] = row.kind;
    return table;
}

// Stores the most significant byte first, whatever the host's byte order: 0x8000 written at 80
// gives the bytes 00 00 80 00.
constexpr void putBig32(std::array<uint8_t, platform3DO::nvramImageBytes> &image, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) image[size_t(at + i)] = uint8_t(value >> (24 - 8 * i));
}

// Builds the contents of an empty, formatted NVRAM. Bytes not set here stay 0 from the
// initialiser. The last field ends at byte 171, so nvramImageBytes must be at least 172.
constexpr std::array<uint8_t, platform3DO::nvramImageBytes> buildNvramImage()
{
    std::array<uint8_t, platform3DO::nvramImageBytes> image{};
    // Opera volume header: record type 1, "ZZZZZ", version 2, label "NVRAM", one byte a block.
    image[0] = 0x01;
    for (int i = 1; i <= 5; ++i) image[size_t(i)] = 0x5A;
    image[6] = 0x02;
    const char label[] = "NVRAM";
    for (int i = 0; i < 5; ++i) image[size_t(40 + i)] = uint8_t(label[i]);
    putBig32(image, 72, 0xFFFFFFFF); // volume id
    putBig32(image, 76, 1);          // block size
    putBig32(image, 80, 0x8000);     // block count
    putBig32(image, 84, 0xFFFFFFFE); // root directory id
    putBig32(image, 88, 0);          // root directory blocks
    putBig32(image, 92, 1);          // root directory block size
    putBig32(image, 96, 0);          // last copy of the root directory
    putBig32(image, 100, 0x84);      // its first copy at byte 132
    // Two linked storage blocks covering bytes 132-32767 as a ring: the root directory (in use)
    // and the free space.
    const uint32_t headers[2][5] = {{0x855A02B6, 0x98, 0x98, 0x14, 0x14},
                                    {0x7AA565BD, 0x84, 0x84, 0x7F68, 0x14}};
    // A header is five words, 20 bytes, so the two start at 132 (0x84) and 152 (0x98). The second
    // and third words of one hold the position of the other, which closes the ring. The fourth is
    // the block's size: 132 + 20 is 152, and 152 + 0x7F68 is 32768, the end of the volume.
    for (int h = 0; h < 2; ++h)
        for (int f = 0; f < 5; ++f) putBig32(image, 132 + 20 * h + 4 * f, headers[h][f]);
    return image;
}

AString mediaDigest(const char *kind)
{
    Frontend *fe = gFrontend;
    return fe ? fe->xMediaDigest(platform3DO::mediaIndex(AString(kind))) : AString();
}

} // namespace

const std::array<memoryWindow, 4096> platform3DO::windowTable = buildWindowTable();
const std::array<uint8_t, platform3DO::nvramImageBytes> platform3DO::nvramImage = buildNvramImage();

// Reads no member, so it can run in the constructor's initialiser list before the object is
// complete. loadState calls it again to follow the BIOS medium present at that moment.
bool platform3DO::decidePal()
{
    return mediaDigest("BIOS") == AString(palBiosDigest);
}

// C++ initialises members in the order of their declaration, not of this list, so the owning
// arrays and pal have to be declared ahead of the pointers, chips and os built from them. The
// trailing parentheses set the arrays to zero. MADAM, CLIO and SPORT share the one main memory,
// SPORT from the start of VRAM.
platform3DO::platform3DO()
    : Platform("3DO"), pal(decidePal()), memoryWords(new uint32_t[memory3DO::MemoryBytes / 4]()),
      romWords(new uint32_t[romBytes / 4]()), nvramStorage(new uint8_t[nvramBytes]()),
      memory(memoryWords.get()), rom(romWords.get()), nvram(nvramStorage.get()), arm("ARM", this),
      madam("MADAM", this, reinterpret_cast<uint8_t *>(memoryWords.get()), 0),
      clio("CLIO", this, reinterpret_cast<uint8_t *>(memoryWords.get()), mediaIndex("CD-ROM"), pal, 0),
      sport("SPORT", this, reinterpret_cast<uint8_t *>(memoryWords.get()) + memory3DO::VramStart, 0),
      os(reinterpret_cast<const uint8_t *>(memoryWords.get()),
         reinterpret_cast<const uint8_t *>(romWords.get()), &arm)
{
    Frontend *fe = gFrontend;
    if (fe) fullSpace = fe->xAddAddressSpace(fullPath(), "~FullSpace", 0);
    const AString cd = mediaDigest("CD-ROM");
    compatFlag = cd == AString("5df7f21286290b2b4e9bd939f747f985") ||
                 cd == AString("dacffcf51e54e76b68fb62ec73faff42");

    // Shortcuts to parts that live inside MADAM and CLIO. They own nothing and must be set before
    // the hooks below are bound through them.
    celEngine = &madam.celEngine;
    vdlp = &clio.vdlp;
    arm.bindBus(this, {.fetch32 = &platform3DO::fetch32,
                       .read32 = &platform3DO::read32,
                       .read8 = &platform3DO::read8,
                       .write32 = &platform3DO::write32,
                       .write8 = &platform3DO::write8,
                       .readBlock = &platform3DO::readBlock,
                       .writeBlock = &platform3DO::writeBlock});
    arm.modeHook.bind(this, &platform3DO::onModeChange);
    arm.swiHook.bind(this, &platform3DO::onSWI);
    madam.raiseInterrupt.bind(&clio, &devCLIO::raiseInterrupt);
    madam.setHeadVDL.bind(vdlp, &vdlp3DO::setHeadVDL);
    // Stores that bypass the ARM's bus methods come back through these hooks, so that the watch
    // maps hear of them too. The cel engine has a hook of its own because notifyStore treats its
    // stores differently.
    madam.memoryWritten.bind(this, &platform3DO::rangeWritten);
    celEngine->pixelsWrittenHook.bind(this, &platform3DO::celRangeWritten);
    celEngine->walkStartHook.bind(this, &platform3DO::scanBitmaps);
    clio.pokeMadam.bind(&madam, &devMADAM::pokeReg);
    clio.peekMadam.bind(&madam, &devMADAM::peekReg);
    clio.memoryWritten.bind(this, &platform3DO::rangeWritten);
    clio.line24Hook.bind(&madam, &devMADAM::pbusTransfer);
    clio.memoryClaim.bind(this, &platform3DO::finishCelWork);
    sport.pageWritten.bind(this, &platform3DO::vramPageWritten);
    os.fontBankSelected.bind(this, &platform3DO::romFontSelected);
    os.ioRequest.bind(this, &platform3DO::onIORequest);

    if (fe) execCounter = fe->xProfileRegister("Exec", 0);
    // While this is set, the bus methods skip prepareBitmapAccess for VRAM.
    lowAccuracy = true;
    armScale = 16;

    if (fe) {
        const feAudioFormat format{1, 44100, 16, 2};
        fe->xSetAudioFormat(&format);
        fe->xMediaRead(mediaIndex("BIOS"), rom, 0x100000);
        // rom counts in 32-bit words, so word 0x40000 is byte 0x100000, right behind the megabyte
        // of the BIOS. The bus methods use the same offset to reach the font ROM.
        fe->xMediaRead(mediaIndex("FONT-ROM"), rom + 0x40000, 0x100000);
    }
    // The dumps hold the ROMs in the machine's byte order; the array holds host-order words.
    for (uint32_t i = 0; i < romBytes / 4; ++i) rom[i] = __builtin_bswap32(rom[i]);
    // The formatted image goes in first and the medium's contents are read over it. In the other
    // order the image would overwrite the saved data.
    std::memcpy(nvram, nvramImage.data(), nvramImage.size());
    if (fe) fe->xMediaRead(mediaIndex("NVRAM"), nvram, int(nvramBytes));

    createWatchMaps();
    reset();
    // Register 15 is the ARM's program counter. It is set after reset(), so that resetting the
    // devices cannot change it.
    arm.gpr[15] = 0x03000000;
    CEL2ARMClocks = 0;

    registerItem("ARMQuota", ARMQuota, "32@u");
    registerItem("CEL2ARMClocks", CEL2ARMClocks, "32@u");
    registerMemory("Memory", memory, int32_t(memory3DO::MemoryBytes / 4), 3);
    registerMemory("NVRAM", nvram, int32_t(nvramBytes));
    registerItem("KernelBase", os.KernelBase, "32@h");
    registerItem("IdleTask", os.IdleTask, "32@h");

    refreshPointerScreen();
}

// The order matters: pending work is finished while the chips and memory are still whole, then the
// NVRAM is saved, then the store hooks into this object are cut, and after that the watch maps
// they report to are destroyed.
platform3DO::~platform3DO()
{
    Device::event(devEvent::FinishWork);
    if (Frontend *fe = gFrontend) {
        const int slot = mediaIndex("NVRAM");
        // Without an NVRAM medium there is nothing to write back to; a medium that refuses the
        // write loses the session's saves, which the user has to hear about.
        if (fe->xMediaDigest(slot).length() > 0 && !fe->xMediaWrite(slot, nvram, int(nvramBytes)))
            aLog("3DO: the NVRAM could not be written back to its medium");
    }
    // The chips' own stores have nowhere to go from here on.
    madam.memoryWritten.unbind();
    clio.memoryWritten.unbind();
    celEngine->pixelsWrittenHook.unbind();
    celEngine->walkStartHook.unbind();
    sport.pageWritten.unbind();
    destroyWatchMaps();
    // The chips are members, not children the base may delete.
    releaseChildren();
}

// The position in kinds is the slot number given to the frontend, so the order must not change:
// "BIOS" is 1 and "NVRAM" is 4. An unknown name gives -1.
int platform3DO::mediaIndex(const AString &id)
{
    static const char *const kinds[] = {"CD-ROM", "BIOS", "FONT-ROM", "FMV-ROM", "NVRAM"};
    for (int i = 0; i < 5; ++i)
        if (id == AString(kinds[i])) return i;
    return -1;
}

// Interpolation doubles both sizes, so a picture of 320 by 240 becomes 640 by 480. MADAM keeps
// copies, which stay as they are until this runs again.
void platform3DO::refreshPointerScreen()
{
    const int scale = vdlp->interpolating() ? 2 : 1;
    madam.pictureWidth = vdlp->width() * scale;
    madam.pictureHeight = vdlp->visibleLines() * scale;
}

// ---------------------------------------------------------------------------------------------
// The ARM's bus

uint32_t platform3DO::fetch32(uint32_t address)
{
    // Instructions come from RAM and ROM windows; NVRAM and chip registers give unmappedWord here,
    // unlike in read32. VRAM is read without prepareBitmapAccess, whatever lowAccuracy says.
    switch (windowOf(address)) {
    case memoryWindow::Dram:
    case memoryWindow::Vram: return memory[address >> 2];
    // The selected font bank shows through the same 1 MB window: offset 0x10 reads word 4 of the
    // BIOS half or word 0x40004.
    case memoryWindow::Rom: return rom[(romFontSelected() ? 0x40000 : 0) + ((address & 0xFFFFF) >> 2)];
    case memoryWindow::Bios: return rom[(address & 0xFFFFF) >> 2];
    default: return unmappedWord;
    }
}

uint32_t platform3DO::read32(uint32_t address)
{
    switch (windowOf(address)) {
    case memoryWindow::Dram: return memory[address >> 2];
    case memoryWindow::Vram:
        if (!lowAccuracy) prepareBitmapAccess(address);
        return memory[address >> 2];
    case memoryWindow::Rom: return rom[(romFontSelected() ? 0x40000 : 0) + ((address & 0xFFFFF) >> 2)];
    case memoryWindow::Bios: return rom[(address & 0xFFFFF) >> 2];
    case memoryWindow::Nvram:
        // NVRAM answers where bits 19-18 of the address are 01. It has one byte per 32-bit word,
        // so 0x40004 within the window is byte 1, and the mask repeats the 32768 bytes: 0x60004 is
        // byte 1 again.
        if ((address & 0xC0000) != 0x40000) return unmappedWord;
        return nvram[(address >> 2) & 0x7FFF];
    case memoryWindow::Sport:
        if (address > 0x03201FFF) return unmappedWord;
        return sport.latchSource(address & 0x1FFC);
    case memoryWindow::Madam: return madam.read(address);
    case memoryWindow::Clio: return clio.read(address);
    default: return unmappedWord;
    }
}

uint8_t platform3DO::read8(uint32_t address)
{
    const uint8_t *bytes = memoryBytesPointer();
    switch (windowOf(address)) {
    // Memory holds host-order words, while the ARM numbers bytes from the most significant one.
    // With the word 0x11223344 at address 0, read8(0) must give 0x11, which a little-endian host
    // keeps at byte 3; the exclusive or with 3 makes that turn.
    case memoryWindow::Dram: return bytes[address ^ 3];
    case memoryWindow::Vram:
        if (!lowAccuracy) prepareBitmapAccess(address);
        return bytes[address ^ 3];
    case memoryWindow::Rom:
        return reinterpret_cast<const uint8_t *>(
            rom)[(romFontSelected() ? 0x100000 : 0) + ((address & 0xFFFFF) ^ 3)];
    case memoryWindow::Bios: return reinterpret_cast<const uint8_t *>(rom)[(address & 0xFFFFF) ^ 3];
    case memoryWindow::Nvram:
        if ((address & 0xC0000) != 0x40000) return 0;
        return nvram[(address >> 2) & 0x7FFF];
    default: return 0;
    }
}

void platform3DO::write32(uint32_t address, uint32_t value)
{
    switch (windowOf(address)) {
    case memoryWindow::Dram:
    case memoryWindow::Vram:
        memory[address >> 2] = value;
        // The flag spares ordinary stores a call into the map.
        if (wordWatch[address >> 2]) wordMap->write(int32_t(address >> 2));
        return;
    case memoryWindow::Nvram:
        if ((address & 0xC0000) == 0x40000) nvram[(address >> 2) & 0x7FFF] = uint8_t(value);
        return;
    case memoryWindow::Sport: sport.write(address & 0xFFFC, value); return;
    case memoryWindow::Madam: {
        const int cost = madam.write(address, value);
        // For this one register the value MADAM returns is kept as the cel engine's cost in ARM
        // clocks. A cost of 0 means there is nothing to wait for, so the engine goes straight to
        // idle.
        if (address == 0x03300000 + madamReg::CelRegisters) {
            CEL2ARMClocks = uint32_t(cost);
            if (cost == 0) celEngine->setState(gfxCELEngine::stateIdle);
        }
        return;
    }
    case memoryWindow::Clio: clio.write(address, value); return;
    default: return;
    }
}

void platform3DO::write8(uint32_t address, uint8_t value)
{
    switch (windowOf(address)) {
    case memoryWindow::Vram:
        // Unlike write32, which replaces the whole word, a byte store keeps the other three bytes,
        // so the bitmap access is prepared first.
        if (!lowAccuracy) prepareBitmapAccess(address);
        [[fallthrough]];
    case memoryWindow::Dram:
        memoryBytesPointer()[address ^ 3] = value;
        if (wordWatch[address >> 2]) wordMap->write(int32_t(address >> 2));
        return;
    case memoryWindow::Nvram:
        if ((address & 0xC0000) == 0x40000) nvram[(address >> 2) & 0x7FFF] = value;
        return;
    default: return;
    }
}

const uint32_t *platform3DO::readBlock(uint32_t address, uint32_t length)
{
    // A block must stay within one megabyte, because the window is looked up for its first address
    // alone. The end is compared as address + length: 12 bytes at 0xFFFF0 pass, while 16 reach
    // 0x100000 and give nullptr. The 64-bit sum cannot wrap.
    if (((uint64_t(address) + length) >> 20) != (address >> 20)) return nullptr;
    switch (windowOf(address)) {
    case memoryWindow::Vram:
        if (!lowAccuracy) prepareBitmapAccess(address);
        [[fallthrough]];
    case memoryWindow::Dram: return memory + (address >> 2);
    case memoryWindow::Rom: return rom + (romFontSelected() ? 0x40000 : 0) + ((address & 0xFFFFC) >> 2);
    case memoryWindow::Bios: return rom + ((address & 0xFFFFC) >> 2);
    default: return nullptr;
    }
}

uint32_t *platform3DO::writeBlock(uint32_t address, uint32_t length)
{
    if (address > memory3DO::MemoryBytes - 1 || uint64_t(address) + length > memory3DO::MemoryBytes - 1)
        return nullptr;
    // The caller stores through the returned pointer, past the check in write32, so watched words
    // are reported here, ahead of the stores.
    for (uint64_t w = address; w < uint64_t(address) + length; w += 4)
        if (wordWatch[w >> 2]) wordMap->write(int32_t(w >> 2));
    return memory + (address >> 2);
}

// ---------------------------------------------------------------------------------------------
// Stores the chips make without the ARM

void platform3DO::rangeWritten(uint32_t address, uint32_t length)
{
    notifyStore(address, length, false);
}

void platform3DO::celRangeWritten(uint32_t address, uint32_t length)
{
    notifyStore(address, length, true);
}

// Reports a store to the owners of the watched words it touches. DRAM goes word by word; in VRAM
// whole pages go through the page map, and the words around them through the word map. byCel
// leaves out the operating-system bitmaps in both maps.
void platform3DO::notifyStore(uint32_t address, uint32_t length, bool byCel)
{
    // A store reported while there are no maps is dropped, as are empty ranges and those starting
    // past the end of memory.
    if (!wordMap || address >= memory3DO::MemoryBytes || length == 0) return;
    auto word = [&](uint32_t index) {
        if (!wordWatch[index]) return;
        // The CEL engine's drawing never reaches the operating-system bitmaps' mirrors.
        if (byCel)
            wordMap->writeExcept(int32_t(index), devRegionType::OsBitmap);
        else
            wordMap->write(int32_t(index));
    };
    const uint64_t end = std::min<uint64_t>(uint64_t(address) + length, memory3DO::MemoryBytes);
    if (address < memory3DO::VramStart) {
        // Rounding the end up includes a partly written last word: 4 bytes at address 6 end at 10
        // and report words 1 and 2.
        const uint64_t last = std::min<uint64_t>((end + 3) >> 2, memory3DO::MemoryBytes / 4);
        for (uint64_t i = address >> 2; i < last; ++i) word(uint32_t(i));
        return;
    }
    uint64_t bytes = end - address;
    if (address & 3) {
        const uint32_t skipped = 4 - (address & 3);
        bytes = bytes > skipped ? bytes - skipped : 0;
    }
    uint64_t remaining = (bytes + 3) >> 2;
    uint32_t index = address >> 2;
    while (remaining > 0 && index < memory3DO::MemoryBytes / 4) {
        // A page has 512 words, and the shortcut needs both a page start and a full page left. A
        // store of 4104 bytes from a page start is 1026 words: two pages, then two single words.
        if ((index & 511) == 0 && remaining >= 512) {
            // A whole 2 KB page: its owners hear of it through the page map.
            const uint32_t page = (index - memory3DO::VramStart / 4) >> 9;
            if (pageWatch[page]) {
                if (byCel)
                    pageMap->writeExcept(int32_t(page), devRegionType::OsBitmap);
                else
                    pageMap->write(int32_t(page));
            }
            index += 512;
            remaining -= 512;
            continue;
        }
        word(index);
        ++index;
        --remaining;
    }
}

void platform3DO::vramPageWritten(int page)
{
    // 512 pages of 2 KB make up 1 MB of VRAM; other page numbers are ignored.
    if (!pageMap || page < 0 || page >= 512) return;
    if (pageWatch[page]) pageMap->writeExcept(page, devRegionType::OsBitmap);
}

// ---------------------------------------------------------------------------------------------
// Operating system

void platform3DO::onModeChange(uint32_t newCpsr)
{
    os.onModeChange(newCpsr);
}

bool platform3DO::onSWI(uint32_t comment)
{
    return os.onSWI(comment);
}

// ---------------------------------------------------------------------------------------------
// Services

int16_t platform3DO::stateVersion()
{
    return 1;
}

int platform3DO::platformVersion()
{
    return stateVersion() + 1;
}

// The maps are rebuilt after the pending work, which may still report stores to the old ones, and
// before the devices are reset.
void platform3DO::reset()
{
    event(devEvent::FinishWork);
    destroyWatchMaps();
    createWatchMaps();
    os.clear(true);
    Device::reset();
}

Device::Registry *platform3DO::registry()
{
    // Pending work and the bitmaps are settled first, so that the base class works on up-to-date
    // memory.
    event(devEvent::FinishWork);
    syncBitmaps(false);
    return Device::registry();
}

bool platform3DO::validState(const ATHash<AString, AData> &saved, int version)
{
    // The low 16 bits of the version count, so 0x00030001 passes as version 1.
    if (int16_t(uint16_t(uint32_t(version))) != stateVersion()) return false;
    if (items.count() > 0 && saved.count() == 0) return false;
    for (int i = 0; i < saved.count(); ++i) {
        const int index = items.indexOf(saved.keyAt(i));
        // A name that is not registered counts as size 0, so its entry passes just when it holds
        // no data. A registered item that the state lacks is not checked here.
        const int32_t size = index >= 0 ? items.valueAt(index).size : 0;
        if (saved.valueAt(i).size() != size) return false;
    }
    return true;
}

bool platform3DO::loadState(const ATHash<AString, AData> &saved, int version)
{
    // Everything is checked before anything is reset, so a state that does not fit leaves the
    // running machine as it was.
    // States of version 0 are read as version 1 without a learnt idle task.
    const bool versionZero = (version & 0xFFFF) == 0;
    if (versionZero) version = stateVersion();
    if (!validState(saved, version)) {
        notify(this, devNotify::QuotaChanged, nullptr);
        return false;
    }
    event(devEvent::FinishWork);
    destroyWatchMaps();
    createWatchMaps();
    os.clear(false);
    if (versionZero) os.IdleTask = osAwareness3DO::unknown;
    const bool wasPal = pal;
    // The media decide these settings, not the saved state, so they are worked out again; CLIO is
    // told when the video standard differs.
    pal = decidePal();
    if (pal != wasPal) clio.setVideoStandard(pal);
    const AString cd = mediaDigest("CD-ROM");
    compatFlag = cd == AString("5df7f21286290b2b4e9bd939f747f985") ||
                 cd == AString("dacffcf51e54e76b68fb62ec73faff42");
    // Comes after the clearing above, which would otherwise wipe the values just loaded. The quota
    // is worked out afresh afterwards from the loaded CLIO.
    const bool result = Device::loadState(saved, version);
    notify(this, devNotify::QuotaChanged, nullptr);
    return result;
}

// The dump is written before the code is passed on, so the base class sees DebugDump as well.
// Without a frontend there is nowhere to write and that step is skipped.
void platform3DO::event(int code)
{
    if (code == devEvent::DebugDump) {
        if (Frontend *fe = gFrontend) {
            fe->xWriteDebugFile("madam.bin", madam.regs, int(sizeof(madam.regs)), 1);
            fe->xWriteDebugFile("clio.bin", clio.regs, int(sizeof(clio.regs)), 1);
            fe->xWriteDebugFile(AString("memory_") + AString::number(int32_t(os.KernelBase), 16, true) +
                                    ".bin",
                                memory, int(memory3DO::MemoryBytes), 1);
            fe->xWriteDebugFile("nvram.bin", nvram, int(nvramBytes), 0);
        }
    }
    Device::event(code);
}

int platform3DO::notify(Device *sender, int code, void *data)
{
    if (code == devNotify::QuotaChanged) {
        // Never 0: a batch must always advance.
        ARMQuota = uint32_t(std::max(clio.armQuota(), 1));
        return 0;
    }
    // The test relies on these codes being consecutive in their enumeration. The type behind data
    // follows from the code: a sportTransfer for VramPageChange, an osBitmap for the others, so a
    // code added to the range must carry an osBitmap or get its own branch.
    if (code >= devNotify::BitmapInUse && code <= devNotify::MemoryNeeded) {
        if (!data) return 0;
        if (code == devNotify::VramPageChange) {
            onSportTransfer(*static_cast<const sportTransfer *>(data));
            return 0;
        }
        osBitmap &b = *static_cast<osBitmap *>(data);
        if (code == devNotify::BitmapInUse) {
            makeBitmapCurrent(b);
        } else if (code == devNotify::FboNewer) {
            // Acts on the change from synced to not synced, so repeated notices do not clear the
            // record of CPU writes again. The count test avoids taking the address of the first
            // element of an empty array.
            if (b.hasFBO && b.synced) {
                b.synced = false;
                if (b.cpuWritten.count()) std::memset(&b.cpuWritten[0], 0, size_t(b.cpuWritten.count()));
            }
        } else if (b.hasFBO && !b.synced) {
            // Set before the download, so that a further request for this bitmap arriving
            // meanwhile does not start a second one.
            b.synced = true;
            downloadBitmap(b);
        }
        return 0;
    }
    return Platform::notify(sender, code, data);
}

// Pending work is not finished first, so the figures are those of the moment.
AString platform3DO::infoText()
{
    AString text("Texture cash size: ");
    text += AString::number(lru.inUse());
    text += "\nFBO Count = ";
    text += AString::number(trackedBitmaps.count());
    text += "\n";
    text += clio.dsp.instrumentsInfo();
    return text;
}

void platform3DO::presentFrame(bool rebuild)
{
    vdlp->presentFrame(rebuild);
}
