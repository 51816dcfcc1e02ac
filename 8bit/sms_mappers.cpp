// The eight cartridge mappers of the Sega 8-bit machines. Each kind is a row of the mapper
// table: its name and the pair of handlers bound as the processor's memory delegates. Every
// access decodes its address afresh (bank registers are 8 bits and offsets are masked, so no
// access leaves the buffers).
//
//   kind 0  no mapper: up to 48 KB linear; 16 KB of cartridge RAM at 0x8000 for images of
//           32 KB or less
//   kind 1  Sega: registers at 0xFFFC-0xFFFF (RAM control, 16 KB banks of the three slots);
//           the first 1 KB never moves
//   kind 2  Codemasters: bank writes at 0x0000, 0x4000, 0x8000; 8 KB RAM banks at 0xA000
//   kind 3  bank writes at 0x3FFE, 0x7FFF, 0xBFFF, the 0x8000 bank combined from two
//   kind 4  four 8 KB banks written at 0x0000-0x0003
//   kind 5  only the 0x8000 slot switches (writes at 0xA000)
//   kind 6  four 8 KB banks written at 0x4000/0x6000/0x8000/0xA000; bit 7 reverses the bits
//   kind 7  as kind 4, with the last 8 KB fixed at 0x0000
#include <bit>

#include "8bit/platform_sms.h"

namespace {

const std::initializer_list<const char *> kKind2 = {
    "7debf96f69c896d8571a6ad6cfacf502", "b8eb0cb6a9d16cfd08d9c03297fcd445",
    "c68b86706784801eff53a4ca4500ff21", "a90cf8d68fa8b1f0ba00f0ddb9d547b7",
    "bb448ca5ce1ec7d86636c6571d6e94cb", "9b95b6e6609daa8ea413f223f426c8ff",
    "613376b7b53e43ba17ae1b62da3c9251", "0ad508b2a076990b49ae2bcda0f1e9e7",
    "65df09530f9c8f02ab11982228d7d18e", "e97c20b86ea73248cc7aed602d46c3a4",
    "66a8e3133a047fa7d44968efd3c30720", "c08b950e8ab836a737b07374f8235955",
    "4ed897e5e2bd76cbe92cbbbd76ac8817", "8a033a243a35fef96e6ea99584fe1755",
    "d369dcc7c7317b88d401cd7dd54ad951",
};
const std::initializer_list<const char *> kKind3 = {"4ea64e3b2ad57ef7531890583c51de30"};
const std::initializer_list<const char *> kKind4 = {
    "0027ab3b7479cb1385e43d1f41bcddd6", "ea83395c811ab1e40e9f3f6b47908ae7",
    "ca1e0e7bdd2a0be70129b1de97746e40", "c53091e60b5bd473142ca231dd96f6eb",
    "09d622effa934695566e47f1fb1d4b77", "cada8fbd55b6444f2308e770c79eaccc",
    "db49550d4f57a45c5ceedc508d73c373", "293ef0398970cff0a5b4cd419b643f3c",
};
const std::initializer_list<const char *> kKind5 = {
    "517c371a929ab012ee95a20843c5f1c2",
    "3ad7b3e23400ee10b7239e22d45aca4e",
    "f355ec9d0171a4d01356165d2baba6a1",
};
const std::initializer_list<const char *> kKind6 = {"2db7aaabca7f62d69df466797c0d63d9"};
const std::initializer_list<const char *> kKind7 = {"1f9b5ae214384c15e43e1d8eee00c31f"};

bool listed(const AString &digest, std::initializer_list<const char *> list)
{
    for (const char *entry : list)
        if (digest == entry) return true;
    return false;
}

uint8_t reverseBits(uint8_t b)
{
    b = uint8_t(((b & 0x55) << 1) | ((b >> 1) & 0x55));
    b = uint8_t(((b & 0x33) << 2) | ((b >> 2) & 0x33));
    return uint8_t((b << 4) | (b >> 4));
}

} // namespace

int32_t platformSMS::bankMaskFor(int32_t size)
{
    if (size < 0) return 0;
    // The highest 16 KB bank number with every bit below its top bit set; an empty image
    // gives -1, all bits.
    const int32_t highest = (size + 0x3FFF) / 0x4000 - 1;
    if (highest <= 0) return highest;
    return int32_t(std::bit_ceil(uint32_t(highest) + 1) - 1);
}

void platformSMS::selectMapper(const AString &digest)
{
    mapperKind = cartridgeSize <= 0xC000 ? 0 : 1;
    if (listed(digest, kKind2)) mapperKind = 2;
    if (listed(digest, kKind3)) mapperKind = 3;
    if (listed(digest, kKind4)) mapperKind = 4;
    if (listed(digest, kKind5)) mapperKind = 5;
    if (listed(digest, kKind6)) mapperKind = 6;
    if (listed(digest, kKind7)) mapperKind = 7;
}

// Each kind under the name its boards are known by, or by what the board does.
const platformSMS::mapperRow platformSMS::kMappers[8] = {
    {0, "none", &platformSMS::readMapper0, &platformSMS::writeMapper0},
    {1, "Sega", &platformSMS::readMapper1, &platformSMS::writeMapper1},
    {2, "Codemasters", &platformSMS::readMapper2, &platformSMS::writeMapper2},
    {3, "4 PAK", &platformSMS::readMapper3, &platformSMS::writeMapper3},
    {4, "Korean MSX 8 KB", &platformSMS::readMapper4, &platformSMS::writeMapper4},
    {5, "Korean", &platformSMS::readMapper5, &platformSMS::writeMapper5},
    {6, "Korean bit-reversing 8 KB", &platformSMS::readMapper6, &platformSMS::writeMapper6},
    {7, "Korean MSX 8 KB, fixed 0x0000", &platformSMS::readMapper7, &platformSMS::writeMapper7},
};

void platformSMS::bindMapper()
{
    const mapperRow &row = mapper(mapperKind);
    cpu.bindBus(this, {.memRead = row.read,
                       .memWrite = row.write,
                       .ioRead = &platformSMS::readPort,
                       .ioWrite = &platformSMS::writePort});
    mapMemory();
}

// The processor's direct pages, decoded as the kind's pair decodes them: ROM and RAM
// windows are read in place, system RAM and enabled cartridge RAM written in place. Pages
// holding mapper registers, or bytes that are not plainly stored (kind 6's reversed banks),
// stay with the delegates, as do writes to ROM (which may be register writes).
void platformSMS::mapMemory()
{
    const auto mapRead = [this](int first, int last, const uint8_t *base) {
        for (int page = first; page <= last; ++page)
            cpu.readPages[page] = base ? base + ((page - first) << 8) : nullptr;
    };
    const auto mapBoth = [this](int first, int last, uint8_t *base) {
        for (int page = first; page <= last; ++page) {
            cpu.readPages[page] = base + ((page - first) << 8);
            cpu.writePages[page] = base + ((page - first) << 8);
        }
    };
    const auto bank16 = [this](uint8_t bank) { return cartridge.get() + (bank & bankMask) * 0x4000; };
    const auto bank8 = [this](uint8_t bank) {
        return cartridge.get() + (bank & (2 * bankMask + 1)) * 0x2000;
    };
    for (int page = 0; page < 256; ++page) cpu.writePages[page] = nullptr;
    // System RAM: 8 KB seen twice from 0xC000.
    mapBoth(0xC0, 0xDF, ram);
    mapBoth(0xE0, 0xFF, ram);
    switch (mapperKind) {
    case 0:
        mapRead(0x00, 0x3F, bank16(regs[1]));
        mapRead(0x40, 0x7F, bank16(regs[2]));
        if (cartridgeSize > 0x8000)
            mapRead(0x80, 0xBF, bank16(regs[3]));
        else
            mapBoth(0x80, 0xBF, cartridgeRam + ((regs[0] & 4) ? 0x4000 : 0));
        break;
    case 1:
        mapRead(0x00, 0x03, cartridge.get());
        mapRead(0x04, 0x3F, bank16(regs[1]) + 0x400);
        mapRead(0x40, 0x7F, bank16(regs[2]));
        if (regs[0] & 8)
            mapBoth(0x80, 0xBF, cartridgeRam + ((regs[0] & 4) ? 0x4000 : 0));
        else
            mapRead(0x80, 0xBF, bank16(regs[3]));
        // 0xFFFC-0xFFFF read the mapper registers and write them as well as the RAM.
        cpu.readPages[0xFF] = nullptr;
        cpu.writePages[0xFF] = nullptr;
        break;
    case 2:
        mapRead(0x00, 0x3F, bank16(regs[1]));
        mapRead(0x40, 0x7F, bank16(regs[2]));
        mapRead(0x80, 0x9F, bank16(regs[3]));
        if (regs[0] & 0x80)
            mapBoth(0xA0, 0xBF, cartridgeRam + (regs[0] & 7) * 0x2000);
        else
            mapRead(0xA0, 0xBF, bank16(regs[3]) + 0x2000);
        break;
    case 3:
    case 5:
        mapRead(0x00, 0x3F, bank16(regs[1]));
        mapRead(0x40, 0x7F, bank16(regs[2]));
        mapRead(0x80, 0xBF, bank16(regs[3]));
        break;
    case 6:
        mapRead(0x00, 0x3F, bank16(regs[1]));
        for (int slot = 0; slot < 4; ++slot) {
            const uint8_t bank = regs[2 + slot];
            mapRead(0x40 + 0x20 * slot, 0x5F + 0x20 * slot, (bank & 0x80) ? nullptr : bank8(bank));
        }
        break;
    default: // kinds 4 and 7
        if (mapperKind == 7) {
            mapRead(0x00, 0x1F, cartridge.get() + (bankMask & 0xFF) * 0x4000 + 0x2000);
            mapRead(0x20, 0x3F, bank16(regs[1]) + 0x2000);
        } else {
            mapRead(0x00, 0x3F, bank16(regs[1]));
        }
        for (int slot = 0; slot < 4; ++slot)
            mapRead(0x40 + 0x20 * slot, 0x5F + 0x20 * slot, bank8(regs[2 + slot]));
        break;
    }
}

uint8_t platformSMS::readMemory(uint16_t address)
{
    return (this->*mapper(mapperKind).read)(address);
}

void platformSMS::writeMemory(uint16_t address, uint8_t value)
{
    (this->*mapper(mapperKind).write)(address, value);
}

// ---- kind 0 ----

uint8_t platformSMS::readMapper0(uint16_t address)
{
    switch (address >> 14) {
    case 0: return rom16(regs[1], address);
    case 1: return rom16(regs[2], address);
    case 2: return cartridgeSize > 0x8000 ? rom16(regs[3], address) : cram16(regs[0] & 4, address);
    default: return ram[address & 0x1FFF];
    }
}

void platformSMS::writeMapper0(uint16_t address, uint8_t value)
{
    if (address >= 0xC000)
        ram[address & 0x1FFF] = value;
    else if (address >= 0x8000 && cartridgeSize <= 0x8000)
        cram16(regs[0] & 4, address) = value;
}

// ---- kind 1 ----

uint8_t platformSMS::readMapper1(uint16_t address)
{
    switch (address >> 14) {
    case 0: return address < 0x400 ? cartridge[address] : rom16(regs[1], address);
    case 1: return rom16(regs[2], address);
    case 2: return (regs[0] & 8) ? cram16(regs[0] & 4, address) : rom16(regs[3], address);
    default: return address >= 0xFFFC ? regs[address - 0xFFFC] : ram[address & 0x1FFF];
    }
}

void platformSMS::writeMapper1(uint16_t address, uint8_t value)
{
    if (address >= 0xC000) {
        ram[address & 0x1FFF] = value;
        if (address >= 0xFFFC) {
            regs[address - 0xFFFC] = value;
            mapMemory();
        }
    } else if (address >= 0x8000 && (regs[0] & 8)) {
        cram16(regs[0] & 4, address) = value;
    }
}

// ---- kind 2 ----

uint8_t platformSMS::readMapper2(uint16_t address)
{
    switch (address >> 13) {
    case 0:
    case 1: return rom16(regs[1], address);
    case 2:
    case 3: return rom16(regs[2], address);
    case 4: return rom16(regs[3], address);
    case 5: return (regs[0] & 0x80) ? cram8(regs[0], address) : rom16(regs[3], address);
    default: return ram[address & 0x1FFF];
    }
}

void platformSMS::writeMapper2(uint16_t address, uint8_t value)
{
    if (address >= 0xC000) {
        ram[address & 0x1FFF] = value;
    } else if (address == 0x0000) {
        regs[1] = value;
        mapMemory();
    } else if (address == 0x4000) {
        // Bit 7 maps RAM at 0xA000 instead of switching the bank.
        regs[0] = value;
        if (!(value & 0x80)) regs[2] = value;
        mapMemory();
    } else if (address == 0x8000) {
        regs[3] = value;
        mapMemory();
    } else if (address >= 0xA000 && (regs[0] & 0x80)) {
        cram8(regs[0], address) = value;
    }
}

// ---- kind 3 ----

uint8_t platformSMS::readMapper3(uint16_t address)
{
    switch (address >> 14) {
    case 0: return rom16(regs[1], address);
    case 1: return rom16(regs[2], address);
    case 2: return rom16(regs[3], address);
    default: return ram[address & 0x1FFF];
    }
}

void platformSMS::writeMapper3(uint16_t address, uint8_t value)
{
    switch (address) {
    case 0x3FFE:
        regs[1] = value;
        regs[3] = uint8_t((value & 0x30) + regs[4]);
        mapMemory();
        break;
    case 0x7FFF:
        regs[2] = value;
        mapMemory();
        break;
    case 0xBFFF:
        regs[4] = value;
        regs[3] = uint8_t(value + (regs[1] & 0x30));
        mapMemory();
        break;
    default:
        if (address >= 0xC000) ram[address & 0x1FFF] = value;
        break;
    }
}

// ---- kinds 4, 6, 7: four 8 KB banks ----

uint8_t platformSMS::readSlots8k(uint16_t address) const
{
    return rom8(regs[2 + ((address >> 13) - 2)], address);
}

uint8_t platformSMS::readMapper4(uint16_t address)
{
    if (address < 0x4000) return rom16(regs[1], address);
    if (address < 0xC000) return readSlots8k(address);
    return ram[address & 0x1FFF];
}

void platformSMS::writeMapper4(uint16_t address, uint8_t value)
{
    if (address <= 0x0003) {
        static constexpr int kRegister[4] = {4, 5, 2, 3};
        regs[kRegister[address]] = value;
        mapMemory();
    } else if (address >= 0xC000) {
        ram[address & 0x1FFF] = value;
    }
}

uint8_t platformSMS::readMapper6(uint16_t address)
{
    if (address < 0x4000) return rom16(regs[1], address);
    if (address >= 0xC000) return ram[address & 0x1FFF];
    const uint8_t bank = regs[2 + ((address >> 13) - 2)];
    const uint8_t value = rom8(bank, address);
    return (bank & 0x80) ? reverseBits(value) : value;
}

void platformSMS::writeMapper6(uint16_t address, uint8_t value)
{
    if (address >= 0xC000) {
        ram[address & 0x1FFF] = value;
    } else if (address >= 0x4000 && (address & 0x1FFF) == 0) {
        regs[2 + ((address >> 13) - 2)] = value;
        mapMemory();
    }
}

uint8_t platformSMS::readMapper7(uint16_t address)
{
    if (address < 0x2000) {
        // The second half of the highest bank the mask allows; the bank number is cut to
        // 8 bits like every other, so an empty image (mask -1) stays inside the buffer.
        return cartridge[((bankMask & 0xFF) * 0x4000 + 0x2000 + address) & (kCartridgeBytes - 1)];
    }
    if (address < 0x4000) return rom16(regs[1], address);
    if (address < 0xC000) return readSlots8k(address);
    return ram[address & 0x1FFF];
}

void platformSMS::writeMapper7(uint16_t address, uint8_t value)
{
    writeMapper4(address, value);
}

// ---- kind 5 ----

uint8_t platformSMS::readMapper5(uint16_t address)
{
    return readMapper3(address);
}

void platformSMS::writeMapper5(uint16_t address, uint8_t value)
{
    if (address >= 0xC000)
        ram[address & 0x1FFF] = value;
    else if (address == 0xA000) {
        regs[3] = value;
        mapMemory();
    }
}
