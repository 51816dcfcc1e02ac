/*
 * Routes each ARM access to the register window through a byte index to a table row, whose
 * handlers mask, redirect or act on the word; an offset with no row is stored and returned as it
 * is. The handlers, the matrix engine and the control-port transfer share the same words through
 * load and store, which pick one of two arrays by offset. Raw peeks and pokes bypass the rows, so
 * they trigger nothing. pbusTransfer turns the frontend's input into a stream, waits for the CEL
 * engine to finish, writes the words to memory and then raises the interrupt.
 */
#include "3do/dev_madam.h"

#include <algorithm>
#include <iterator>

#include "3do/madam_matrix.h"
#include "3do/madam_pbus.h"
#include "3do/memory_map.h"
#include "machine/frontend.h"

namespace {

constexpr uint32_t kPbusArmed = 0x8000;

} // namespace

devMADAM::devMADAM(const AString &deviceName, Device *owner, uint8_t *machineMemory, int kept)
    : Device(deviceName, owner), keptValue(kept), celEngine("CELEngine", this, machineMemory),
      memory(machineMemory)
{
    registerItem("REGS", regs);
    // Added after the register file; states written before it existed restore without it.
    registerItem("MatrixPending", matrixPending, "32@s", 0, 4);
    // Without a frontend addressSpace keeps its initial -1.
    if (Frontend *fe = gFrontend) addressSpace = fe->xAddAddressSpace(fullPath(), "~PBUS", 1);
}

devMADAM::~devMADAM()
{
    // The CEL engine is a member: it must not be deleted by the base.
    releaseChildren();
}

void devMADAM::reset()
{
    // Plain stores keep the handlers out of the reset: zeroing through write would set the display
    // list head, run a matrix command and write the CEL engine's registers. The CEL list bank is
    // skipped, so its words survive a reset.
    for (uint32_t offset = 0; offset < madamReg::WindowEnd; offset += 4)
        if (offset < madamReg::CelListBank || offset >= madamReg::CelListBankEnd) store(offset, 0);
    // These values must follow the loop, which would zero them. The write handler of DebugOutput
    // stores nothing, so ARM writes leave this one in place.
    store(madamReg::DebugOutput, 0x01020000);
    store(madamReg::Constant004, 0x29);
    // Read as signed this is -4, so an armed transfer copies nothing until a positive length is
    // written.
    store(madamReg::PbusLength, 0xFFFFFFFC);
    Device::reset();
}

uint32_t &devMADAM::slot(uint32_t offset)
{
    // The mask drops the byte bits and everything above the 2 KB window, so no offset can leave
    // the two arrays: 0x5A7 becomes 0x5A4, which is word 1 of the bank.
    offset &= 0x7FC;
    if (offset >= madamReg::CelListBank && offset < madamReg::CelListBankEnd)
        return bank[(offset - madamReg::CelListBank) >> 2];
    return regs[offset >> 2];
}

void devMADAM::pokeReg(uint32_t offset, uint32_t value)
{
    // A poke to a channel's current address leaves its next address alone, where the same write
    // from the ARM would clear it.
    store(offset, value);
}

uint32_t devMADAM::peekReg(uint32_t offset)
{
    return load(offset);
}

// ---------------------------------------------------------------------------------------------
// Register window

// The rows' handlers.
struct devMADAM::handlers {
    // 0x400-0x5FF keep 24-bit word addresses and counts.
    static constexpr uint32_t kAddressMask = 0xFFFFFC;

    static uint32_t readStored(devMADAM &m, uint32_t offset) { return m.load(offset); }
    // Masked again on the way out because reset, pokeReg and pbusTransfer store unmasked words in
    // this range.
    static uint32_t readAddress(devMADAM &m, uint32_t offset) { return m.load(offset) & kAddressMask; }
    // The answer comes live from the engine; a word the ARM writes at this offset is stored but
    // does not change it.
    static uint32_t readCelState(devMADAM &m, uint32_t) { return uint32_t(m.celEngine.state); }

    static uint32_t readCelRegister(devMADAM &m, uint32_t offset)
    {
        // The engine counts its registers from 0, so window offset 0x104 reaches it as 4.
        return m.celEngine.readRegister(offset - madamReg::CelRegisters);
    }

    static int writeStored(devMADAM &m, uint32_t offset, uint32_t value)
    {
        m.store(offset, value);
        return 0;
    }

    static int writeAddress(devMADAM &m, uint32_t offset, uint32_t value)
    {
        m.store(offset, value & kAddressMask);
        return 0;
    }

    static int writeDebugOutput(devMADAM &, uint32_t, uint32_t value)
    {
        if (gFrontend) gFrontend->xPrintfNativeDebug(char(value & 0xFF));
        return 0;
    }

    static int writeConstant004(devMADAM &m, uint32_t offset, uint32_t)
    {
        m.store(offset, 0x29);
        return 0;
    }

    static int writeCelRegister(devMADAM &m, uint32_t offset, uint32_t value)
    {
        return m.celEngine.writeRegister(offset - madamReg::CelRegisters, value);
    }

    // In a 16-byte group offsets 0 and 4 are the current words and 8 and 12 the next ones. A write
    // at 0x414 therefore clears 0x41C, while one at 0x418 clears nothing, so the next words have
    // to be written after the current ones.
    static int writeChannelWord(devMADAM &m, uint32_t offset, uint32_t value)
    {
        m.store(offset, value & kAddressMask);
        // Rewriting a channel's current address or count invalidates its next one.
        if ((offset & 0xF) < 8) m.store(offset + 8, 0);
        return 0;
    }

    static int writeHeadVdl(devMADAM &m, uint32_t, uint32_t value)
    {
        m.setHeadVDL(value & kAddressMask);
        return 0;
    }

    static int writeCelListWord(devMADAM &m, uint32_t offset, uint32_t value)
    {
        // The bank is the CEL engine's list pointers as the ARM sets them: current CCB, next CCB
        // (where the next start command begins its walk), PLUT and source data.
        m.store(offset, value & kAddressMask);
        // Both copies have to be set: the engine works from dmaWords, while window reads come from
        // the bank. A poke changes the bank alone.
        m.celEngine.dmaWords[(offset - madamReg::CelListBank) >> 2] = value & kAddressMask;
        return 0;
    }

    static int writeMatrixCommand(devMADAM &m, uint32_t, uint32_t value)
    {
        m.matrixCommand(value);
        return 0;
    }
};

// The rows of the window in offset order; every offset not listed stores and returns the
// written word.
constexpr devMADAM::registerRow devMADAM::registerMap[] = {
    {madamReg::DebugOutput, madamReg::DebugOutput, &handlers::readStored, &handlers::writeDebugOutput},
    {madamReg::Constant004, madamReg::Constant004, &handlers::readStored, &handlers::writeConstant004},
    {madamReg::CelState, madamReg::CelState, &handlers::readCelState, &handlers::writeStored},
    {madamReg::CelRegisters, madamReg::CelRegistersEnd - 4, &handlers::readCelRegister,
     &handlers::writeCelRegister},
    {madamReg::InputChannels, madamReg::ChannelsEnd - 4, &handlers::readAddress, &handlers::writeChannelWord},
    {madamReg::XbusDmaAddress, madamReg::HeadVdl - 4, &handlers::readAddress, &handlers::writeAddress},
    {madamReg::HeadVdl, madamReg::HeadVdl, &handlers::readAddress, &handlers::writeHeadVdl},
    {madamReg::HeadVdl + 4, madamReg::CelListBank - 4, &handlers::readAddress, &handlers::writeAddress},
    {madamReg::CelListBank, madamReg::CelListBankEnd - 4, &handlers::readAddress,
     &handlers::writeCelListWord},
    {madamReg::CelListBankEnd, madamReg::AddressesEnd - 4, &handlers::readAddress, &handlers::writeAddress},
    {madamReg::MatrixCommand, madamReg::MatrixCommand, &handlers::readStored, &handlers::writeMatrixCommand},
};
const int devMADAM::registerRows = int(std::size(registerMap));

static_assert(registerDecode::valid(devMADAM::registerMap, madamReg::WindowEnd));

// Derived from the table at compile time, so a new row needs no second edit here. One byte per
// entry leaves room for 255 rows.
constexpr std::array<uint8_t, madamReg::WindowEnd / 4> devMADAM::registerIndex =
    registerDecode::index<madamReg::WindowEnd / 4>(devMADAM::registerMap);

const devMADAM::registerRow *devMADAM::rowAt(uint32_t offset)
{
    return registerDecode::find(registerIndex, registerMap, (offset & 0x7FC) >> 2);
}

int devMADAM::write(uint32_t address, uint32_t value)
{
    // Callers may pass the full address, since only the window offset is kept: 0x03300104 gives
    // 0x104.
    const uint32_t offset = address & 0x7FC;
    if (const registerRow *row = registerDecode::find(registerIndex, registerMap, offset >> 2))
        return row->write(*this, offset, value);
    store(offset, value);
    return 0;
}

uint32_t devMADAM::read(uint32_t address)
{
    const uint32_t offset = address & 0x7FC;
    if (const registerRow *row = registerDecode::find(registerIndex, registerMap, offset >> 2))
        return row->read(*this, offset);
    return load(offset);
}

// Takes a snapshot of the matrix, vector and numerator, lets madamMatrixCommand compute from it
// and copies the results back. matrixPending is handed in each time and so carries values from one
// command to the next.
void devMADAM::matrixCommand(uint32_t command)
{
    store(madamReg::MatrixCommand, 0);
    madamMatrixInput in;
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) in.m[r][c] = int32_t(load(madamReg::Matrix + 16 * r + 4 * c));
    for (uint32_t i = 0; i < 4; ++i) in.v[i] = int32_t(load(madamReg::MatrixVector + 4 * i));
    // The high word is shifted as unsigned and the sign appears only in the final cast: words
    // 0xFFFFFFFF and 0xFFFFFFFE give -2.
    in.numerator =
        int64_t(uint64_t(load(madamReg::MatrixNumerator)) << 32 | load(madamReg::MatrixNumerator + 4));
    int32_t published[4];
    // On a false answer the result registers keep their previous values.
    if (!madamMatrixCommand(command, in, matrixPending, published)) return;
    for (uint32_t i = 0; i < 4; ++i) store(madamReg::MatrixResults + 4 * i, uint32_t(published[i]));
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
        // The second pass moves the base down by 2^32. With first = 0xFFFFFFF8 and count = 4, pass
        // 0 stores nothing; in pass 1 base is -8 and from is 2, so words 2 and 3 land at addresses
        // 0 and 4.
        const int64_t base = int64_t(first) - (pass ? (int64_t(1) << 32) : 0);
        const int64_t from = base >= 0 ? 0 : (-base + 3) / 4;
        // For a base past the end of memory this limit is zero or negative, and the loop does not
        // run.
        const int64_t to = std::min<int64_t>(count, (int64_t(memory3DO::MemoryBytes) - base + 3) / 4);
        for (int64_t k = from; k < to; ++k) {
            const uint32_t address = uint32_t(base + 4 * k);
            // Words beyond the stream buffer are stored as all ones, so a length larger than the
            // stream never reads past the array.
            target[address >> 2] = words ? (k < pbus::kStreamBytes / 4 ? words[k] : 0xFFFFFFFFu) : 0;
        }
    }
}

void devMADAM::pbusTransfer()
{
    if (!(load(madamReg::PbusControl) & kPbusArmed)) return;
    Frontend *fe = gFrontend;
    // A length that is not positive skips only the copy: the channel is still disarmed and the
    // interrupt still raised.
    if (int32_t(load(madamReg::PbusLength)) > 0) {
        uint8_t stream[pbus::kStreamBytes];
        ATArray<feScreenPoint> *overlay = fe ? &fe->screenPoints : nullptr;
        if (overlay) overlay->clear();
        pbus::buildStream(fe ? fe->xGetInputData() : nullptr, stream, pictureWidth, pictureHeight, overlay);
        uint32_t words[pbus::kStreamBytes / 4];
        // The first stream byte goes into the highest bits, because memory holds whole host-order
        // words: bytes 1, 2, 3, 4 become 0x01020304.
        for (int k = 0; k < pbus::kStreamBytes / 4; ++k)
            words[k] = uint32_t(stream[4 * k]) << 24 | uint32_t(stream[4 * k + 1]) << 16 |
                       uint32_t(stream[4 * k + 2]) << 8 | stream[4 * k + 3];

        // The leading zero word, then one word per 4 bytes of the remaining length.
        const uint32_t address = load(madamReg::PbusAddress);
        // A length of 12 leaves 8 bytes, so count is 2 and advance is 12. A length of 4 gives
        // count 0 and writes just the zero word.
        const int64_t remaining = int64_t(int32_t(load(madamReg::PbusLength))) - 4;
        const uint32_t count = remaining > 0 ? uint32_t((remaining + 3) / 4) : 0;
        storeStreamWords(address & ~3u, 1, nullptr);
        storeStreamWords((address + 4) & ~3u, count, words);
        const uint32_t advance = 4 + 4 * count;
        store(madamReg::PbusAddress, address + advance);
        store(madamReg::PbusCounter, load(madamReg::PbusCounter) + advance);
        // The reported range is cut at the end of memory; testing the address first keeps the
        // subtraction from wrapping.
        if (count > 0 && address < memory3DO::MemoryBytes)
            memoryWritten(address, std::min<uint32_t>(advance, memory3DO::MemoryBytes - address));
        store(madamReg::PbusLength, 0xFFFFFFFC);
    }
    // Disarming comes before the interrupt, so one arming raises it once, and by then memory and
    // registers hold the result.
    store(madamReg::PbusControl, load(madamReg::PbusControl) & ~kPbusArmed);
    raiseInterrupt(0, 1);
}
