// The DSP's data address space outside internal memory: the registers among the memories, those
// without side effects decoded through a table, and the random generator.
#include <array>
#include <iterator>

#include "dsp3do/detail/dsp_core.h"
#include "machine/frontend.h"

using namespace dspsteps;

namespace {

// The registers without side effects, by address: what a read of a read register gives, what a
// write to a write register does.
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
    // The flush of the output FIFOs: the DSP keeps none of their words, each write goes straight
    // to the owner.
    {dspAddress::FlushOutputFifo, nullptr, [](dsp3DO &, uint16_t) {}},
};

// The register pages: reads reach registers from 0x0D0 to the end of input memory, writes from
// 0x3E0 to the end of the 16-bit page of output memory that starts at 0x300.
constexpr uint32_t kReadRegisterWords = dspAddress::InternalMemory - dspAddress::ReadRegisters;
constexpr uint32_t kWriteRegisterWords = dspAddress::OutputMemory + 0x100 - dspAddress::WriteRegisters;

// The registers with side effects, which the explicit code of readOutsideInternal and
// writeOutsideInternal handles: the owner's FIFOs and interrupt, the random generator, and the
// semaphore the ARM side shares.
struct Span {
    uint16_t first;
    int words;
};
constexpr Span kReadSideEffects[] = {{dspAddress::EInFIFOStat, dspAddress::InputFifos},
                                     {dspAddress::EOutFIFOStat, dspAddress::OutputFifos},
                                     {dspAddress::Random, 1},
                                     {dspAddress::EInFIFOStore, dspAddress::InputFifos}};
constexpr Span kWriteSideEffects[] = {{dspAddress::Sema4StatusWrite, 1},
                                      {dspAddress::Sema4DataWrite, 1},
                                      {dspAddress::GenerateInterrupt, 1},
                                      {dspAddress::EOutFIFO, dspAddress::OutputFifos}};

// What each word of a register page is: memory (0), a plain register (its row of
// kPlainRegisters + 1) or a register with side effects. A register outside its page stops the
// build.
constexpr uint8_t kSideEffects = 0xFF;
template <size_t Words, size_t N>
constexpr std::array<uint8_t, Words> registerPage(uint16_t first, bool reads, const Span (&sideEffects)[N])
{
    std::array<uint8_t, Words> page{};
    auto mark = [&](uint32_t address, uint8_t kind) { page.at(address - first) = kind; };
    for (size_t i = 0; i < std::size(kPlainRegisters); ++i) {
        const PlainRegister &r = kPlainRegisters[i];
        if (reads ? r.read != nullptr : r.write != nullptr) mark(r.address, uint8_t(i + 1));
    }
    for (const Span &span : sideEffects)
        for (int k = 0; k < span.words; ++k) mark(span.first + uint32_t(k), kSideEffects);
    return page;
}
constexpr auto kReadPage =
    registerPage<kReadRegisterWords>(dspAddress::ReadRegisters, true, kReadSideEffects);
constexpr auto kWritePage =
    registerPage<kWriteRegisterWords>(dspAddress::WriteRegisters, false, kWriteSideEffects);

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
    const uint8_t kind = offset < kReadRegisterWords ? kReadPage[offset] : 0;
    if (kind == 0) return load16(EIRam[address & 0x7F]);
    if (kind != kSideEffects) return kPlainRegisters[kind - 1].read(*this);
    if (dspAddress::within(address, dspAddress::EInFIFOStat, dspAddress::InputFifos))
        return uint16_t(EInFIFOStat(address & 0xF));
    if (dspAddress::within(address, dspAddress::EOutFIFOStat, dspAddress::OutputFifos))
        return uint16_t(EOutFIFOStat(address & 0xF));
    if (address == dspAddress::Random) return fastrand();
    // The input FIFOs: the latch holds the sample fetched by the previous read; refill it.
    return EInFIFOStore(address & 0xF, address & 0x7F);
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
    const uint8_t kind = offset < kWriteRegisterWords ? kWritePage[offset] : 0;
    if (kind == 0) {
        store16(EORam[address & 0xFF], value);
        return;
    }
    if (kind != kSideEffects) {
        kPlainRegisters[kind - 1].write(*this, value);
        return;
    }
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
    // The output FIFOs: nothing is stored.
    EOutFIFO(address & 0xF, value);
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
