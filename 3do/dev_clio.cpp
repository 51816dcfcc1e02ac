#include "3do/dev_clio.h"

#include <algorithm>

#include "machine/frontend.h"

namespace {

constexpr uint32_t kWord0 = 0x040;
constexpr uint32_t kMask0 = 0x048;
constexpr uint32_t kWord1 = 0x060;
constexpr uint32_t kMask1 = 0x068;
constexpr uint32_t kSecondWordPending = 0x80000000u;
constexpr uint32_t kVerticalCount = 0x034;
constexpr uint32_t kLineRandom = 0x03C;
constexpr uint32_t kDmaEnable = 0x304;
constexpr uint32_t kXbusControl = 0x400;
constexpr uint32_t kXbusGate = 0x404;
constexpr uint32_t kXbusLatched = 0x500;
constexpr uint32_t kXbusDmaEnable = 1u << 20;

// Line lengths in 1/7 clock units; the NTSC loop runs on the PAL threshold but subtracts its
// own length, as the chip's counter does.
constexpr uint32_t kPalLine = 5591;
constexpr uint32_t kNtscLine = 5544;
constexpr uint32_t kPalDots = 1568;
constexpr uint32_t kNtscDots = 1555;

int32_t nextCount(int32_t count)
{
    // The count keeps the halfword position in bit 1: 8 -> 10 -> 4 -> 6 -> 0 -> 2 -> -4.
    return (count & 2) ? int32_t(uint32_t(count) - 6) : int32_t(uint32_t(count) + 2);
}

} // namespace

devCLIO::devCLIO(const AString &deviceName, Device *owner, uint8_t *machineMemory, int cdMediaIndex,
                 bool isPal, int space)
    : Device(deviceName, owner), xbus("XBUS", this, cdMediaIndex), dsp("DSP", this),
      vdlp("VDLP", this, machineMemory ? machineMemory + 0x200000 : nullptr, 0, isPal), addressSpace(space),
      memory(machineMemory), pal(isPal), writeQueue(new QueuedWrite[kWriteQueueSize])
{
    xbus.raiseInterrupt.bind(this, &devCLIO::raiseInterrupt);
    dsp.bindHooks(this, {.EInFIFOStat = &devCLIO::dspInFifoStatus,
                         .EOutFIFOStat = &devCLIO::dspOutFifoStatus,
                         .EInFIFOStore = &devCLIO::dspInFifoRead,
                         .EOutFIFO = &devCLIO::dspOutFifoWrite,
                         .GenerateInterrupt = &devCLIO::dspGenerateInterrupt});

    registerItem("REGS", regs);
    registerItem("DSPCalibration", DSPCalibration, "32@s");
    registerItem("TimersTickAccum", TimersTickAccum, "32@u");
    registerItem("AudioTickAccum", AudioTickAccum, "32@u");
    registerItem("VDLPTickAccum", VDLPTickAccum, "32@u");

    if (Frontend *fe = gFrontend) {
        profileVdlp = fe->xProfileRegister("VDLP", 0);
        profileDsp = fe->xProfileRegister("DSP", 0);
        mutex = fe->createMutex();
    }
    notify(this, devNotify::QuotaChanged, nullptr);
}

devCLIO::~devCLIO()
{
    // The DSP worker reaches the write queue through its hooks: it must be idle before the
    // queue goes away.
    dsp.pauseWorker();
    if (gFrontend && mutex >= 0) gFrontend->deleteMutex(mutex);
}

void devCLIO::reset()
{
    dsp.pauseWorker();
    for (auto &word : regs) std::atomic_ref<uint32_t>(word).store(0, std::memory_order_relaxed);
    store(kXbusControl, 0x80);
    DSPCalibration = 0;
    TimersTickAccum = 0;
    AudioTickAccum = 0;
    VDLPTickAccum = 0;
    store(0x028, 64);
    store(kLineRandom, gFrontend ? uint32_t(gFrontend->xRandom()) : 0x5A5A5A5Au);
    writtenRanges.clear();
    queueRead.store(queueWrite.load());
    Device::reset();
}

bool devCLIO::loadState(const ATHash<AString, AData> &saved, int version)
{
    // Whatever the worker had queued belongs to the state being replaced.
    event(devEvent::FinishWork);
    // A state without the accumulators starts them from 0; a refused state leaves them as they
    // were, like every other item.
    const uint32_t timers = TimersTickAccum, audio = AudioTickAccum, lines = VDLPTickAccum;
    TimersTickAccum = 0;
    AudioTickAccum = 0;
    VDLPTickAccum = 0;
    if (Device::loadState(saved, version)) return true;
    TimersTickAccum = timers;
    AudioTickAccum = audio;
    VDLPTickAccum = lines;
    return false;
}

void devCLIO::event(int code)
{
    Device::event(code);
    if (code == devEvent::FinishWork) {
        drainWriteQueue();
        deliverWrittenRanges();
    }
}

void devCLIO::setThreaded(bool on)
{
    event(devEvent::FinishWork);
    threaded = on;
    dsp.threaded = on;
}

// ---------------------------------------------------------------------------------------------
// Interrupts

void devCLIO::raiseInterrupt(uint32_t bits0, uint32_t bits1)
{
    Frontend *fe = gFrontend;
    const bool lock = threaded && fe && mutex >= 0;
    if (lock) fe->lockMutex(mutex);
    if (bits1) setBits(kWord1, bits1);
    if (load(kWord1)) bits0 |= kSecondWordPending;
    // A bit already pending needs no locked write.
    if ((load(kWord0) & bits0) != bits0) setBits(kWord0, bits0);
    if (lock) fe->unlockMutex(mutex);
}

uint32_t devCLIO::maskedPending(bool secondWord)
{
    return secondWord ? load(kWord1) & load(kMask1) : load(kWord0) & load(kMask0);
}

bool devCLIO::fiqRequested() const
{
    return (load(kWord0) & load(kMask0) & 0x7FFFFFFF) != 0 || (load(kWord1) & load(kMask1)) != 0;
}

int devCLIO::armQuota() const
{
    return int(std::min<uint32_t>((slack() + 64) / 2 + 1, 284));
}

uint32_t devCLIO::timerPeriod() const
{
    return slack() + 64;
}

// ---------------------------------------------------------------------------------------------
// Register window

uint32_t devCLIO::read(uint32_t address)
{
    const uint32_t offset = address & 0xFFFC;
    switch (offset >> 12) {
    case 0x0:
        if (offset >= 0x500 && offset < 0x600) return readXbusWindow(offset);
        if (offset >= 0x100 && offset < 0x180) return load(offset) & 0xFFFF;
        switch (offset) {
        case 0x000: return 0x02022000;
        case 0x030: return horizontalCount();
        case 0x040:
        case 0x044: return load(kWord0);
        case 0x048:
        case 0x04C: return load(kMask0) | 0x80000000u;
        case 0x050:
        case 0x054: return load(0x050);
        case 0x060:
        case 0x064: return load(kWord1);
        case 0x068:
        case 0x06C: return load(kMask1);
        case 0x200:
        case 0x204: return load(0x200);
        case 0x208:
        case 0x20C: return load(0x208);
        case 0x304:
        case 0x308: return load(kDmaEnable);
        case 0x400:
        case 0x404: return load(kXbusControl);
        case 0x414: return 0x4000;
        default: return load(offset);
        }
    case 0x1:
    case 0x2:
    case 0x3: return readDsp(offset);
    default: return load(offset);
    }
}

void devCLIO::write(uint32_t address, uint32_t value)
{
    const uint32_t offset = address & 0xFFFC;
    if (offset >= 0x1000 && offset < 0x4000) {
        writeDsp(offset, value);
        return;
    }
    if (offset >= 0x1000) {
        store(offset, value);
        return;
    }
    if (offset >= 0x500 && offset < 0x600) {
        writeXbusWindow(offset, value);
        return;
    }
    if (offset >= 0x100 && offset < 0x180) {
        store(offset, value & 0xFFFF);
        return;
    }
    switch (offset) {
    case 0x030: setHorizontalCount(value); return;
    case 0x03C: return;
    case 0x040:
        setBits(kWord0, value);
        if (load(kWord1)) setBits(kWord0, kSecondWordPending);
        return;
    case 0x044:
        clearBits(kWord0, value);
        if (!load(kWord1)) clearBits(kWord0, kSecondWordPending);
        return;
    case 0x048: setBits(kMask0, value); return;
    case 0x04C:
        clearBits(kMask0, value);
        setBits(kMask0, 0x80000000u);
        return;
    case 0x050: setBits(0x050, value); return;
    case 0x054: clearBits(0x050, value); return;
    case 0x060:
        setBits(kWord1, value);
        if (load(kWord1)) setBits(kWord0, kSecondWordPending);
        return;
    case 0x064:
        clearBits(kWord1, value);
        if (!load(kWord1)) clearBits(kWord0, kSecondWordPending);
        return;
    case 0x068: setBits(kMask1, value); return;
    case 0x06C: clearBits(kMask1, value); return;
    case 0x084: store(offset, value & 0xF); return;
    case 0x200: setBits(0x200, value); return;
    case 0x204: clearBits(0x200, value); return;
    case 0x208: setBits(0x208, value); return;
    case 0x20C: clearBits(0x208, value); return;
    case 0x220:
        store(offset, value & 0x3FF);
        notify(this, devNotify::QuotaChanged, nullptr);
        return;
    case 0x300:
        if (threaded) event(devEvent::FinishWork);
        clearBits(kDmaEnable, value);
        for (uint32_t i = 0; i < 13; ++i) {
            if (!(value >> i & 1)) continue;
            for (uint32_t k = 0; k < 16; k += 4) pokeMadam(0x400 + 16 * i + k, 0);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            if (!(value >> (16 + i) & 1)) continue;
            for (uint32_t k = 0; k < 16; k += 4) pokeMadam(0x500 + 16 * i + k, 0);
        }
        return;
    case 0x304: setBits(kDmaEnable, value); return;
    case 0x308: clearBits(kDmaEnable, value); return;
    case 0x400: store(kXbusControl, (value & ~0x4080u) | ((value & 0x800) ? 0 : 0x80)); return;
    default: store(offset, value); return;
    }
}

uint32_t devCLIO::readXbusWindow(uint32_t offset)
{
    if (!(load(kXbusControl) & 0x80)) return load(offset);
    switch (offset & 0xC0) {
    case 0x00: return uint32_t(xbus.readSelect());
    case 0x40: return uint32_t(xbus.readPoll());
    case 0x80: return uint32_t(xbus.readStatus());
    default: return uint32_t(xbus.readData());
    }
}

void devCLIO::writeXbusWindow(uint32_t offset, uint32_t value)
{
    if (load(kXbusControl) & 0x80) {
        switch (offset & 0xC0) {
        case 0x00: xbus.setSelect(value); return;
        case 0x40: xbus.writePoll(value); return;
        case 0x80: xbus.writeCommand(value); return;
        default: xbus.writeData(value); return;
        }
    }
    // During an XBUS DMA a new selection is latched and applied when the transfer ends.
    if ((offset & 0xC0) == 0x00) {
        setBits(kXbusControl, 0x40);
        store(kXbusLatched, value);
    }
    store(offset, value);
}

uint32_t devCLIO::readDsp(uint32_t offset)
{
    switch (offset) {
    case 0x17D0: return dsp.readSemaphore();
    case 0x17F0: return dsp.readRandom();
    case 0x17F4: return dsp.readPC();
    case 0x17F8: return dsp.readPrefetch();
    case 0x17FC: return dsp.readRunControl();
    default: break;
    }
    if (offset >= 0x3800 && offset < 0x3C00) {
        const uint32_t k = 0x300 + ((offset >> 1) & 0xFE);
        return uint32_t(dsp.readEORam(k)) << 16 | dsp.readEORam(k + 1);
    }
    if (offset >= 0x3C00) return dsp.readEORam(0x300 + ((offset - 0x3C00) >> 2));
    return load(offset);
}

void devCLIO::writeDsp(uint32_t offset, uint32_t value)
{
    store(offset, value);
    if (offset == 0x17D0) {
        dsp.writeSemaphore(uint16_t(value));
    } else if (offset == 0x17E4) {
        dsp.restart(true);
    } else if (offset == 0x17E8) {
        dsp.restart(false);
    } else if (offset == 0x17FC) {
        dsp.writeRunControl(value & 1);
    } else if (offset >= 0x1800 && offset < 0x2000) {
        // 0x1C00-0x1FFF repeat 0x1800-0x1BFF.
        const uint32_t pair = (((offset & 0xFBFC) - 0x1800) >> 1) & 0x3FE;
        dsp.writeCode(pair, uint16_t(value >> 16));
        dsp.writeCode(pair + 1, uint16_t(value));
    } else if (offset >= 0x2000 && offset < 0x3000) {
        dsp.writeCode((offset >> 2) & 0x1FF, uint16_t(value));
    } else if (offset >= 0x3000 && offset < 0x3400) {
        const uint32_t k = (offset >> 1) & 0xFE;
        dsp.writeEIRam(k, uint16_t(value >> 16));
        dsp.writeEIRam(k + 1, uint16_t(value));
    } else if (offset >= 0x3400 && offset < 0x3800) {
        dsp.writeEIRam((offset - 0x3400) >> 2, uint16_t(value));
    }
}

// ---------------------------------------------------------------------------------------------
// Timers

void devCLIO::stepTimers()
{
    // The timer registers belong to the emulation thread alone; the control words are taken
    // once and written back only when an underflow stopped a timer.
    uint32_t control[2] = {load(0x200), load(0x208)};
    if (!((control[0] | control[1]) & 0x11111111u)) return;
    const uint32_t before[2] = {control[0], control[1]};
    uint32_t raised = 0;
    bool carry = true;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t shift = 4 * (i & 7);
        const uint32_t nibble = (control[i >> 3] >> shift) & 0xF;
        if ((nibble & 4) && !carry) continue;
        carry = false;
        if (!(nibble & 1)) continue;
        uint32_t &counter = regs[(0x100 >> 2) + 2 * i];
        const uint32_t count = counter & 0xFFFF;
        if (count) {
            counter = count - 1;
            continue;
        }
        carry = true;
        if (i & 1) raised |= 1u << (10 - i / 2);
        if (nibble & 2) {
            counter = regs[(0x104 >> 2) + 2 * i] & 0xFFFF;
        } else {
            counter = 0xFFFF;
            control[i >> 3] &= ~(1u << shift);
        }
    }
    if (control[0] != before[0]) store(0x200, control[0]);
    if (control[1] != before[1]) store(0x208, control[1]);
    if (raised) raiseInterrupt(raised, 0);
}

// ---------------------------------------------------------------------------------------------
// Tick

void devCLIO::tick(uint32_t cycles)
{
    Frontend *fe = gFrontend;
    xbus.cdDrive.tick(int(std::min<uint32_t>(cycles, 0x7FFFFFFF)));
    xbusDma();

    AudioTickAccum += 9 * cycles;
    while (AudioTickAccum > 2550) {
        AudioTickAccum -= 2551;
        if (fe) fe->xProfileStart(profileDsp);
        const uint32_t sample = uint32_t(dsp.nextSample());
        drainWriteQueue();
        deliverWrittenRanges();
        if (fe) fe->xProfileStop(profileDsp);
        if (fe) fe->xPushAudio(&sample, 4);
    }

    TimersTickAccum += 2 * cycles;
    while (TimersTickAccum >= timerPeriod()) {
        TimersTickAccum -= timerPeriod();
        stepTimers();
    }

    VDLPTickAccum += 7 * cycles;
    while (VDLPTickAccum > kPalLine) {
        VDLPTickAccum -= pal ? kPalLine : kNtscLine;
        stepLine();
    }
}

void devCLIO::stepLine()
{
    Frontend *fe = gFrontend;
    const uint32_t lastLine = pal ? 312 : 262;
    uint32_t count = load(kVerticalCount);
    count = (count & 0x7FF) < lastLine ? count + 1 : (~count & 0x800);
    store(kVerticalCount, count);

    if (vdlp.lineStep(count)) {
        if (fe) fe->xProfileStart(profileVdlp);
        vdlp.endOfField(false);
        if (fe) fe->xProfileStop(profileVdlp);
    }
    const uint32_t line = count & 0x7FF;
    if (line == 24) line24Hook();
    store(kLineRandom, load(kLineRandom) * 1103515245u + 12345u);
    if (line == (load(0x008) & 0x7FF)) raiseInterrupt(1, 0);
    if (line == (load(0x00C) & 0x7FF)) raiseInterrupt(2, 0);
}

uint32_t devCLIO::horizontalCount() const
{
    const uint32_t length = pal ? kPalLine : kNtscLine;
    const uint32_t dots = pal ? kPalDots : kNtscDots;
    return (VDLPTickAccum % length) * dots / length;
}

void devCLIO::setHorizontalCount(uint32_t value)
{
    const uint32_t length = pal ? kPalLine : kNtscLine;
    const uint32_t dots = pal ? kPalDots : kNtscDots;
    VDLPTickAccum = length * ((VDLPTickAccum / length) * dots + std::min(value, dots)) / dots;
}

// ---------------------------------------------------------------------------------------------
// Memory seen by the DMA engines: addresses above the 3 MB block are skipped.

uint16_t devCLIO::readHalf(uint32_t address) const
{
    if (!memory || address >= kMemoryBytes) return 0;
    auto *half = reinterpret_cast<uint16_t *>(memory) + (((address & ~1u) ^ 2) >> 1);
    return std::atomic_ref<uint16_t>(*half).load(std::memory_order_relaxed);
}

void devCLIO::writeHalf(uint32_t address, uint16_t value)
{
    if (!memory || address >= kMemoryBytes) return;
    auto *half = reinterpret_cast<uint16_t *>(memory) + (((address & ~1u) ^ 2) >> 1);
    std::atomic_ref<uint16_t>(*half).store(value, std::memory_order_relaxed);
}

void devCLIO::reportWritten(uint32_t first, uint32_t bytes)
{
    // Only memory that exists is reported.
    if (first >= kMemoryBytes || bytes == 0) return;
    memoryWritten(first, std::min(bytes, kMemoryBytes - first));
}

void devCLIO::recordWritten(uint32_t address)
{
    const int n = writtenRanges.count();
    if (n >= 2) {
        const uint32_t first = uint32_t(writtenRanges[n - 2]);
        const uint32_t last = uint32_t(writtenRanges[n - 1]);
        if (first <= address && address <= last) return;
        if (address == last + 2) {
            writtenRanges[n - 1] = int32_t(address);
            return;
        }
    }
    writtenRanges.append(int32_t(address));
    writtenRanges.append(int32_t(address));
}

void devCLIO::deliverWrittenRanges()
{
    while (writtenRanges.count() >= 2) {
        const int n = writtenRanges.count();
        const uint32_t last = uint32_t(writtenRanges[n - 1]);
        const uint32_t first = uint32_t(writtenRanges[n - 2]);
        writtenRanges.resize(n - 2);
        reportWritten(first, last + 2 - first);
    }
    writtenRanges.clear();
}

// ---------------------------------------------------------------------------------------------
// XBUS DMA

void devCLIO::xbusDma()
{
    if (!(load(kDmaEnable) & kXbusDmaEnable) || !(load(kXbusControl) & 0x800) || !(xbus.readPoll() & 0x20))
        return;
    // The CEL worker may be drawing into the same memory: it finishes before the transfer.
    memoryClaim();
    const uint32_t start = peekMadam(0x540);
    uint32_t address = start;
    int32_t count = int32_t(peekMadam(0x544));
    store(kXbusControl, (load(kXbusControl) & ~0x80u) | 0x400);

    if ((load(kXbusGate) & 0x200) && count >= 0 && (xbus.selection & 0x8F) == 0) {
        // The CD drive hands over whole runs of its data port. The transfer moves groups of
        // four bytes while the port has data; a run that ends inside a group completes it
        // with what the empty port reads.
        uint8_t run[2048];
        while (count >= 0 && (xbus.readPoll() & 0x20)) {
            const uint32_t want = std::min<uint32_t>(sizeof run, (uint32_t(count) / 4 + 1) * 4);
            const uint32_t got = uint32_t(xbus.cdDrive.readDataBlock(run, int(want)));
            const uint32_t groups = (got + 3) & ~3u;
            for (uint32_t k = got; k < groups; ++k) run[k] = uint8_t(xbus.readData());
            for (uint32_t k = 0; k < groups; ++k) {
                const uint32_t at = address + k;
                if (memory && at < kMemoryBytes) memory[at ^ 3] = run[k];
            }
            address += groups;
            count -= int32_t(groups);
            if (groups == 0) break;
        }
    } else if ((load(kXbusGate) & 0x200) && count >= 0) {
        while (xbus.readPoll() & 0x20) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t byte = uint8_t(xbus.readData());
                const uint32_t at = address + k;
                if (memory && at < kMemoryBytes) memory[at ^ 3] = byte;
            }
            address += 4;
            count -= 4;
            if (count < 0) break;
        }
    } else {
        count = -4;
    }
    if (address != start) reportWritten(start, address - start);
    if (count < 0) count = -4;
    pokeMadam(0x544, uint32_t(count));
    pokeMadam(0x540, address);
    if (count >= 0) return;

    if (load(kXbusControl) & 0x40) xbus.setSelect(load(kXbusLatched));
    clearBits(kDmaEnable, kXbusDmaEnable);
    store(kXbusControl, (load(kXbusControl) & ~0xC40u) | 0x80);
    raiseInterrupt(0x20000000, 0);
}

// ---------------------------------------------------------------------------------------------
// DSP hooks. They run on the DSP worker while "Multy Task DSP" is on: the channel registers
// are reached through MADAM's whole-word accessors, the enable word and the interrupt words
// atomically, and output writes are queued for the emulation thread.

void devCLIO::dspGenerateInterrupt()
{
    raiseInterrupt(0x800, 0);
}

uint32_t devCLIO::dspInFifoStatus(uint32_t channel)
{
    channel &= 0xF;
    return peekMadam(0x400 + 16 * channel) != 0 && enabled(channel) ? 2 : 0;
}

uint32_t devCLIO::dspOutFifoStatus(uint32_t channel)
{
    channel &= 0xF;
    return peekMadam(0x500 + 16 * channel) != 0 && enabled(channel + 16) ? 1 : 0;
}

uint16_t devCLIO::dspInFifoRead(uint32_t channel)
{
    if (channel > 12) return 0;
    const uint32_t base = 0x400 + 16 * channel;
    const uint32_t address = peekMadam(base);
    if (address == 0 || !enabled(channel)) return 0;
    const int32_t count = int32_t(peekMadam(base + 4));
    uint16_t value = 0;
    if (count >= 0) {
        value = readHalf(address);
        pokeMadam(base, address + 2);
        const int32_t next = nextCount(count);
        pokeMadam(base + 4, uint32_t(next));
        if (next >= 0) return value;
    }
    const uint32_t nextAddress = peekMadam(base + 8);
    pokeMadam(base, nextAddress);
    pokeMadam(base + 4, peekMadam(base + 12));
    raiseInterrupt(1u << (16 + channel), 0);
    if (!threaded && nextAddress == 0) clearBits(kDmaEnable, 1u << channel);
    return value;
}

void devCLIO::dspOutFifoWrite(uint32_t channel, uint16_t value)
{
    if (!threaded) {
        outputWrite(channel, value);
        return;
    }
    // Worker side. The tick drains the queue after every sample and the worker runs at most
    // its output ring of samples ahead, so the queue holds more writes than it can make in
    // that time. Should it ever fill, the worker waits rather than lose a write; only a pause
    // request (which waits for the worker) ends the wait without the write.
    const int at = queueWrite.load(std::memory_order_relaxed);
    const int next = at + 1 == kWriteQueueSize ? 0 : at + 1;
    while (next == queueRead.load(std::memory_order_acquire)) {
        if (!gFrontend || dsp.stopWorker.load()) return;
        gFrontend->sleep(0);
    }
    writeQueue[at] = {uint16_t(channel), value};
    queueWrite.store(next, std::memory_order_release);
}

void devCLIO::drainWriteQueue()
{
    int at = queueRead.load(std::memory_order_relaxed);
    while (at != queueWrite.load(std::memory_order_acquire)) {
        const QueuedWrite entry = writeQueue[at];
        at = at + 1 == kWriteQueueSize ? 0 : at + 1;
        queueRead.store(at, std::memory_order_release);
        outputWrite(entry.channel, entry.value);
    }
}

void devCLIO::outputWrite(uint32_t channel, uint16_t value)
{
    if (channel > 3) return;
    const uint32_t base = 0x500 + 16 * channel;
    const uint32_t address = peekMadam(base);
    if (address == 0 || !enabled(channel + 16)) return;
    const int32_t count = int32_t(peekMadam(base + 4));
    if (count >= 0) {
        recordWritten(address);
        writeHalf(address, value);
        pokeMadam(base, address + 2);
        const int32_t next = nextCount(count);
        pokeMadam(base + 4, uint32_t(next));
        if (next >= 0) return;
    }
    const uint32_t nextAddress = peekMadam(base + 8);
    pokeMadam(base, nextAddress);
    pokeMadam(base + 4, peekMadam(base + 12));
    raiseInterrupt(1u << (12 + channel), 0);
    if (!threaded && nextAddress == 0) clearBits(kDmaEnable, 1u << (16 + channel));
}

void devCLIO::runDspCycles(int cycles)
{
    Frontend *fe = gFrontend;
    if (fe) fe->xProfileStart(profileDsp);
    int64_t budget = int64_t(cycles) + DSPCalibration;
    while (budget > 0) {
        const int used = dsp.step();
        drainWriteQueue();
        deliverWrittenRanges();
        budget -= used > 0 ? used : 1;
    }
    DSPCalibration = int32_t(std::max<int64_t>(budget, INT32_MIN));
    if (fe) fe->xProfileStop(profileDsp);
}
