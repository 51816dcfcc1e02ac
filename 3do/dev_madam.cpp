#include "3do/dev_madam.h"

#include <algorithm>

#include "3do/madam_matrix.h"
#include "3do/madam_pbus.h"
#include "machine/frontend.h"

namespace {

constexpr uint32_t kMemoryBytes = 0x300000;
constexpr uint32_t kPbusControl = 0x008;
constexpr uint32_t kPbusArmed = 0x8000;
constexpr uint32_t kPbusAddress = 0x570;
constexpr uint32_t kPbusLength = 0x574;
constexpr uint32_t kPbusCounter = 0x578;

} // namespace

devMADAM::devMADAM(const AString &deviceName, Device *owner, uint8_t *machineMemory, int kept)
    : Device(deviceName, owner), keptValue(kept), celEngine("CELEngine", this, machineMemory),
      memory(machineMemory)
{
    registerItem("REGS", regs);
    // Added after the register file; states written before it existed restore without it.
    registerItem("MatrixPending", matrixPending, "32@s", 0, 4);
    if (Frontend *fe = gFrontend) addressSpace = fe->xAddAddressSpace(fullPath(), "~PBUS", 1);
}

devMADAM::~devMADAM() = default;

void devMADAM::reset()
{
    for (uint32_t offset = 0; offset < 0x800; offset += 4)
        if (offset < 0x5A0 || offset >= 0x5C0) store(offset, 0);
    store(0x000, 0x01020000);
    store(0x004, 0x29);
    store(kPbusLength, 0xFFFFFFFC);
    Device::reset();
}

uint32_t &devMADAM::slot(uint32_t offset)
{
    offset &= 0x7FC;
    if (offset >= 0x5A0 && offset < 0x5C0) return bank[(offset - 0x5A0) >> 2];
    return regs[offset >> 2];
}

void devMADAM::pokeReg(uint32_t offset, uint32_t value)
{
    store(offset, value);
}

uint32_t devMADAM::peekReg(uint32_t offset)
{
    return load(offset);
}

int devMADAM::write(uint32_t address, uint32_t value)
{
    const uint32_t offset = address & 0x7FC;
    if (offset >= 0x100 && offset < 0x200) return celEngine.writeRegister(offset - 0x100, value);
    if (offset >= 0x400 && offset < 0x600) {
        if (offset == 0x580) {
            setHeadVDL(value & 0xFFFFFC);
            return 0;
        }
        store(offset, value & 0xFFFFFC);
        // The bank is the CEL engine's list pointers as the ARM sets them: current CCB, next
        // CCB (where the next start command begins its walk), PLUT and source data.
        if (offset >= 0x5A0 && offset < 0x5C0) celEngine.dmaWords[(offset - 0x5A0) >> 2] = value & 0xFFFFFC;
        // Rewriting a channel's current address or count invalidates its next one.
        if (offset < 0x540 && (offset & 0xF) < 8) store(offset + 8, 0);
        return 0;
    }
    switch (offset) {
    case 0x000:
        if (gFrontend) gFrontend->xPrintfNativeDebug(char(value & 0xFF));
        return 0;
    case 0x004: store(offset, 0x29); return 0;
    case 0x7FC: matrixCommand(value); return 0;
    default: store(offset, value); return 0;
    }
}

uint32_t devMADAM::read(uint32_t address)
{
    const uint32_t offset = address & 0x7FC;
    if (offset == 0x028) return uint32_t(celEngine.state);
    if (offset >= 0x100 && offset < 0x200) return celEngine.readRegister(offset - 0x100);
    if (offset >= 0x400 && offset < 0x600) return load(offset) & 0xFFFFFC;
    return load(offset);
}

void devMADAM::matrixCommand(uint32_t command)
{
    store(0x7FC, 0);
    madamMatrixInput in;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) in.m[r][c] = int32_t(load(0x600 + 16 * r + 4 * c));
    for (int i = 0; i < 4; ++i) in.v[i] = int32_t(load(0x640 + 4 * i));
    in.numerator = int64_t(uint64_t(load(0x680)) << 32 | load(0x684));
    int32_t published[4];
    if (!madamMatrixCommand(command, in, matrixPending, published)) return;
    for (int i = 0; i < 4; ++i) store(0x660 + 4 * i, uint32_t(published[i]));
}

// ---------------------------------------------------------------------------------------------
// Control port

void devMADAM::storeStreamWords(uint32_t first, uint32_t count, const uint32_t *words)
{
    // Word k of the transfer goes to first + 4 k (32-bit wrap-around); only the words that
    // land in memory are stored. A transfer is shorter than 2^31 bytes, so it wraps at most
    // once: the two passes cover the part before and after the wrap.
    if (!memory) return;
    // The CEL worker may be drawing into the same memory: it finishes before the stores.
    celEngine.event(devEvent::FinishWork);
    auto *target = reinterpret_cast<uint32_t *>(memory);
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t base = int64_t(first) - (pass ? (int64_t(1) << 32) : 0);
        const int64_t from = base >= 0 ? 0 : (-base + 3) / 4;
        const int64_t to = std::min<int64_t>(count, (int64_t(kMemoryBytes) - base + 3) / 4);
        for (int64_t k = from; k < to; ++k) {
            const uint32_t address = uint32_t(base + 4 * k);
            target[address >> 2] = words ? (k < pbus::kStreamBytes / 4 ? words[k] : 0xFFFFFFFFu) : 0;
        }
    }
}

void devMADAM::pbusTransfer()
{
    if (!(load(kPbusControl) & kPbusArmed)) return;
    Frontend *fe = gFrontend;
    if (int32_t(load(kPbusLength)) > 0) {
        uint8_t stream[pbus::kStreamBytes];
        ATArray<feScreenPoint> *overlay = fe ? &fe->screenPoints : nullptr;
        if (overlay) overlay->clear();
        pbus::buildStream(fe ? fe->xGetInputData() : nullptr, stream, pictureWidth, pictureHeight, overlay);
        uint32_t words[pbus::kStreamBytes / 4];
        for (int k = 0; k < pbus::kStreamBytes / 4; ++k)
            words[k] = uint32_t(stream[4 * k]) << 24 | uint32_t(stream[4 * k + 1]) << 16 |
                       uint32_t(stream[4 * k + 2]) << 8 | stream[4 * k + 3];

        // The leading zero word, then one word per 4 bytes of the remaining length.
        const uint32_t address = load(kPbusAddress);
        const int64_t remaining = int64_t(int32_t(load(kPbusLength))) - 4;
        const uint32_t count = remaining > 0 ? uint32_t((remaining + 3) / 4) : 0;
        storeStreamWords(address & ~3u, 1, nullptr);
        storeStreamWords((address + 4) & ~3u, count, words);
        const uint32_t advance = 4 + 4 * count;
        store(kPbusAddress, address + advance);
        store(kPbusCounter, load(kPbusCounter) + advance);
        if (count > 0 && address < kMemoryBytes)
            memoryWritten(address, std::min<uint32_t>(advance, kMemoryBytes - address));
        store(kPbusLength, 0xFFFFFFFC);
    }
    store(kPbusControl, load(kPbusControl) & ~kPbusArmed);
    raiseInterrupt(0, 1);
}
