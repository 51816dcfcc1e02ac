// The DSP's data address space: the memories, the registers among them and the register
// window of RMAP and RBASE.
#include <array>
#include <iterator>

#include "dsp3do/detail/dsp_core.h"
#include "machine/frontend.h"

using namespace dspsteps;

namespace {

// Register pages selected by RMAP (rows) and bits 3-2 of the register number (columns).
constexpr uint16_t kRegisterPages[8][4] = {
    {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300}, {0x000, 0x100, 0x200, 0x300},
    {0x000, 0x100, 0x200, 0x300}, {0x000, 0x000, 0x300, 0x300}, {0x100, 0x100, 0x200, 0x200},
    {0x000, 0x000, 0x200, 0x300}, {0x000, 0x100, 0x300, 0x300},
};

// The registers without side effects, by address: what a read of a read register gives, what a
// write to a write register does. Every other address of the two register pages reads or writes
// the memory word there, unless it is one of the registers with side effects, which
// readOutsideInternal and writeOutsideInternal handle themselves.
struct PlainRegister {
    uint16_t address;
    uint16_t (*read)(const dsp3DO &dsp);        // null for a write register
    void (*write)(dsp3DO &dsp, uint16_t value); // null for a read register
};
constexpr PlainRegister kPlainRegisters[] = {
    // The two status words past the input FIFOs' belong to no FIFO.
    {dspAddress::EInFIFOStat + dspAddress::InputFifos, [](const dsp3DO &) -> uint16_t { return 0; }, nullptr},
    {dspAddress::EInFIFOStat + dspAddress::InputFifos + 1, [](const dsp3DO &) -> uint16_t { return 0; },
     nullptr},
    {dspAddress::AudioOutStatus, [](const dsp3DO &dsp) { return dsp.AudioOutStatus(); }, nullptr},
    {dspAddress::Sema4Status, [](const dsp3DO &dsp) { return dsp.Sema4Status(); }, nullptr},
    {dspAddress::Sema4Data, [](const dsp3DO &dsp) { return dsp.Sema4Data(); }, nullptr},
    {dspAddress::PC, [](const dsp3DO &dsp) { return dsp.readPC(); }, nullptr},
    {dspAddress::CountDown, [](const dsp3DO &dsp) { return uint16_t(dsp.CountDown); }, nullptr},
    // The output FIFOs are the owner's, which sends every word on as it comes.
    {dspAddress::FlushOutputFifo, nullptr, [](dsp3DO &, uint16_t) {}},
};

// The register pages: reads reach registers from 0x0D0 to the end of input memory, writes from
// 0x3E0 to the end of the 16-bit page of output memory that starts at 0x300.
constexpr uint32_t kReadRegisterWords = dspAddress::InternalMemory - dspAddress::ReadRegisters;
constexpr uint32_t kWriteRegisterWords = dspAddress::OutputMemory + 0x100 - dspAddress::WriteRegisters;

// The row of kPlainRegisters + 1 for each word of a register page, 0 for none. A row outside its
// page stops the build.
template <size_t Words>
constexpr std::array<uint8_t, Words> plainRegisterRows(uint16_t first, bool reads)
{
    std::array<uint8_t, Words> rows{};
    for (size_t i = 0; i < std::size(kPlainRegisters); ++i) {
        const PlainRegister &r = kPlainRegisters[i];
        if (reads ? r.read != nullptr : r.write != nullptr)
            rows.at(size_t(r.address - first)) = uint8_t(i + 1);
    }
    return rows;
}
constexpr auto kReadRows = plainRegisterRows<kReadRegisterWords>(dspAddress::ReadRegisters, true);
constexpr auto kWriteRows = plainRegisterRows<kWriteRegisterWords>(dspAddress::WriteRegisters, false);

} // namespace

uint16_t dsp3DO::fastrand()
{
    // The generator is shared by the DSP (dspAddress::Random) and the ARM-side random register.
    uint32_t seed = load32(RndSeed);
    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    store32(RndSeed, seed);
    return uint16_t(seed >> 16);
}

uint16_t dsp3DO::readOutsideInternal(uint32_t address)
{
    address &= 0xFFFF;
    if (address >= dspAddress::InternalMemory)
        return address < dspAddress::OutputMemory ? IRam[address & 0xFF] : 0;
    const uint32_t offset = address - dspAddress::ReadRegisters;
    if (offset < kReadRegisterWords) {
        // The registers with side effects: the owner's FIFOs and the random generator.
        if (dspAddress::within(address, dspAddress::EInFIFOStat, dspAddress::InputFifos))
            return uint16_t(EInFIFOStat(address & 0xF));
        if (dspAddress::within(address, dspAddress::EOutFIFOStat, dspAddress::OutputFifos))
            return uint16_t(EOutFIFOStat(address & 0xF));
        if (address == dspAddress::Random) return fastrand();
        if (dspAddress::within(address, dspAddress::EInFIFOStore, dspAddress::InputFifos)) {
            // The input FIFO's latch holds the sample fetched by the previous read; refill it.
            return EInFIFOStore(address & 0xF, address & 0x7F);
        }
        if (const int row = kReadRows[offset]) return kPlainRegisters[row - 1].read(*this);
    }
    return load16(EIRam[address & 0x7F]);
}

void dsp3DO::writeOutsideInternal(uint32_t address, uint16_t value)
{
    address &= 0xFFFF;
    if (address < dspAddress::InternalMemory) return; // input memory is read-only for the DSP
    if (address < dspAddress::OutputMemory) {
        IRam[address & 0xFF] = value;
        return;
    }
    const uint32_t offset = address - dspAddress::WriteRegisters;
    if (offset < kWriteRegisterWords) {
        // The registers with side effects: the semaphore shared with the ARM side, the owner's
        // interrupt and its output FIFOs.
        if (address == dspAddress::Sema4StatusWrite || address == dspAddress::Sema4DataWrite) {
            const bool lock = threaded && gFrontend && mutex >= 0;
            if (lock) gFrontend->lockMutex(mutex);
            if (address == dspAddress::Sema4StatusWrite) {
                store16(EORam[kSema4Status], load16(EORam[kSema4Status]) | 1);
            } else {
                store16(EORam[kSema4Data], value);
                store16(EORam[kSema4Status], 4);
            }
            if (lock) gFrontend->unlockMutex(mutex);
            return;
        }
        if (address == dspAddress::GenerateInterrupt) {
            store16(EORam[kInterruptWord], value);
            GenerateInterrupt();
            return;
        }
        if (dspAddress::within(address, dspAddress::EOutFIFO, dspAddress::OutputFifos)) {
            EOutFIFO(address & 0xF, value);
            return;
        }
        if (const int row = kWriteRows[offset]) {
            kPlainRegisters[row - 1].write(*this, value);
            return;
        }
    }
    store16(EORam[address & 0xFF], value);
}

uint16_t dsp3DO::registerAddress(uint32_t r, uint32_t rmap, uint32_t rbase)
{
    return uint16_t(((r & 7) ^ rbase) | kRegisterPages[rmap & 7][(r >> 2) & 3]);
}

uint16_t dsp3DO::RegAddress(uint32_t r) const
{
    return registerAddress(r, RMAP, RBASE);
}

uint16_t dsp3DO::AudioOutStatus() const
{
    return load16(EORam[kAudioOutStatus]);
}
uint16_t dsp3DO::Sema4Status() const
{
    return load16(EORam[kSema4Status]);
}
uint16_t dsp3DO::Sema4Data() const
{
    return load16(EORam[kSema4Data]);
}
