/*
 * Emulates a register window with its interrupt words, timers, video line counter and DMA engines,
 * and drives the XBUS, DSP and VDLP devices it holds as members. CPU accesses enter through read()
 * and write(), which dispatch through a table of handlers. Time enters through tick(), which turns
 * cycles into XBUS transfers, audio samples, timer steps and display lines by means of
 * accumulators. Those engines report through raiseInterrupt(). The DSP may run on a worker thread,
 * so its output writes then pass through a ring queue that the emulation thread drains, and
 * event(FinishWork) has to empty that queue before shared state is replaced.
 */
#include "3do/dev_clio.h"

#include <algorithm>
#include <iterator>

#include "3do/dev_madam.h"
#include "machine/frontend.h"

namespace {

// Summary bit: set while Interrupt1 holds bits, so that a reader of word 0 learns that word 1
// needs a look.
constexpr uint32_t kSecondWordPending = 0x80000000u; // SCNDPINT, bit 31 of word 0
// Bit of the DmaEnable word that xbusDma() tests, and clears when the transfer is complete.
constexpr uint32_t kXbusDmaEnable = 1u << 20;

// Line lengths in 1/7 clock units; the NTSC loop runs on the PAL threshold but subtracts its
// own length, as the chip's counter does.
constexpr uint32_t kPalLine = 5591;
// Since a line is taken only above 5591, subtracting 5544 leaves at least 48, and the NTSC
// accumulator may stand anywhere from 5544 to 5591 between lines. horizontalCount() therefore
// reduces it modulo the line length.
constexpr uint32_t kNtscLine = 5544;
constexpr uint32_t kPalDots = 1568;
constexpr uint32_t kNtscDots = 1555;

// Advances a DMA count by one halfword. Every second halfword lowers the count by a net 4, and a
// negative result ends the block, so a count of 8 moves six halfwords, 12 bytes. The sums are done
// unsigned because signed overflow would be undefined.
int32_t nextCount(int32_t count)
{
    // The count keeps the halfword position in bit 1: 8 -> 10 -> 4 -> 6 -> 0 -> 2 -> -4.
    return (count & 2) ? int32_t(uint32_t(count) - 6) : int32_t(uint32_t(count) + 2);
}

} // namespace

// A null machineMemory is accepted: VDLP then gets a null VRAM pointer, and readHalf(),
// writeHalf() and xbusDma() test memory before touching it.
devCLIO::devCLIO(const AString &deviceName, Device *owner, uint8_t *machineMemory, int cdMediaIndex,
                 bool isPal, int space)
    : Device(deviceName, owner), xbus("XBUS", this, cdMediaIndex), dsp("DSP", this),
      vdlp("VDLP", this, machineMemory ? machineMemory + memory3DO::VramStart : nullptr, 0, isPal),
      addressSpace(space), memory(machineMemory), pal(isPal), writeQueue(new QueuedWrite[kWriteQueueSize])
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

    // Without a frontend there is no mutex and no profiling; each later use checks gFrontend
    // again, and raiseInterrupt() also checks that the mutex number is not negative.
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
    // The children are members: they must not be deleted by the base.
    releaseChildren();
    // The mutex goes last, after the worker has been paused, because the worker takes it in
    // raiseInterrupt().
    if (gFrontend && mutex >= 0) gFrontend->deleteMutex(mutex);
}

void devCLIO::reset()
{
    // The worker must stand still before the registers and queue indices are rewritten, as its
    // hooks use both.
    dsp.pauseWorker();
    for (auto &word : regs) std::atomic_ref<uint32_t>(word).store(0, std::memory_order_relaxed);
    // With bit 0x80 set, accesses to the XBUS window reach the devices; with it clear they would
    // only touch stored words.
    store(clioReg::XbusControl, 0x80);
    DSPCalibration = 0;
    TimersTickAccum = 0;
    AudioTickAccum = 0;
    VDLPTickAccum = 0;
    store(clioReg::Preset, 64);
    store(clioReg::LineRandom, gFrontend ? uint32_t(gFrontend->xRandom()) : 0x5A5A5A5Au);
    writtenRanges.clear();
    // Moving the read index up to the write index throws away queued output writes, which belong
    // to the run before the reset.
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
    // The base handles the event first, so output writes queued during that call are still picked
    // up by the drain below. The ranges are delivered after the drain because draining is what
    // records them.
    Device::event(code);
    if (code == devEvent::FinishWork) {
        drainWriteQueue();
        deliverWrittenRanges();
    }
}

void devCLIO::setThreaded(bool on)
{
    // The mode may change only with an empty queue: dspOutFifoWrite() writes directly when not
    // threaded, and entries left behind would reach memory after newer direct writes.
    event(devEvent::FinishWork);
    threaded = on;
    dsp.threaded = on;
}

// ---------------------------------------------------------------------------------------------
// Interrupts

void devCLIO::raiseInterrupt(uint32_t bits0, uint32_t bits1)
{
    // Word 1 is updated before word 0 so that the summary bit can be derived from it:
    // raiseInterrupt(0, 4) sets bit 2 of word 1, finds the word non-zero and so sets bit 31 of
    // word 0. The mutex is taken only in threaded mode, where the DSP worker and the emulation
    // thread can both arrive here.
    Frontend *fe = gFrontend;
    const bool lock = threaded && fe && mutex >= 0;
    if (lock) fe->lockMutex(mutex);
    if (bits1) setBits(clioReg::Interrupt1, bits1);
    if (load(clioReg::Interrupt1)) bits0 |= kSecondWordPending;
    // A bit already pending needs no locked write.
    if ((load(clioReg::Interrupt0) & bits0) != bits0) setBits(clioReg::Interrupt0, bits0);
    if (lock) fe->unlockMutex(mutex);
}

uint32_t devCLIO::maskedPending(bool secondWord)
{
    return secondWord ? load(clioReg::Interrupt1) & load(clioReg::Mask1)
                      : load(clioReg::Interrupt0) & load(clioReg::Mask0);
}

// Cycles until a timer step is certain to fall due, capped at 284. tick() adds 2 per cycle, so a
// slack of 64 gives (64 + 64) / 2 + 1 = 65. The cap is also the smallest number of cycles that
// takes AudioTickAccum from 0 past its limit: 9 * 284 = 2556, against 2550.
int devCLIO::armQuota() const
{
    return int(std::min<uint32_t>((slack() + 64) / 2 + 1, 284));
}

// Counted in half cycles, matching the 2 per cycle that tick() accumulates: a slack of 0 steps the
// timers every 32 cycles. The added 64 keeps the period above zero for that slack, without which
// the loop in tick() would not end.
uint32_t devCLIO::timerPeriod() const
{
    return slack() + 64;
}

// ---------------------------------------------------------------------------------------------
// Register window

// The rows' handlers. The first ones serve the registers that differ from plain storage only
// in where or how much they keep; the others carry the side effects.
struct devCLIO::handlers {
    static uint32_t readStored(devCLIO &c, uint32_t offset) { return c.load(offset); }
    // Values and word offsets are template arguments, so each instance is a plain function whose
    // address fits a table row without extra data.
    template <uint32_t Value>
    static uint32_t readConstant(devCLIO &, uint32_t)
    {
        return Value;
    }
    // The word kept at another offset: the second register of a set / clear pair.
    template <uint32_t Word>
    static uint32_t readWord(devCLIO &c, uint32_t)
    {
        return c.load(Word);
    }
    template <uint32_t Mask>
    static uint32_t readMasked(devCLIO &c, uint32_t offset)
    {
        return c.load(offset) & Mask;
    }
    static void writeStored(devCLIO &c, uint32_t offset, uint32_t value) { c.store(offset, value); }
    static void writeIgnored(devCLIO &, uint32_t, uint32_t) {}
    template <uint32_t Mask>
    static void writeMasked(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value & Mask);
    }
    // Ones in the written value set bits and zeros leave them alone, so a program can change one
    // flag without reading the word first. The handler ignores the offset it was reached through
    // and works on Word.
    template <uint32_t Word>
    static void writeSetBits(devCLIO &c, uint32_t, uint32_t value)
    {
        c.setBits(Word, value);
    }
    template <uint32_t Word>
    static void writeClearBits(devCLIO &c, uint32_t, uint32_t value)
    {
        c.clearBits(Word, value);
    }

    static uint32_t readHorizontalCount(devCLIO &c, uint32_t) { return c.horizontalCount(); }

    static void writeHorizontalCount(devCLIO &c, uint32_t, uint32_t value) { c.setHorizontalCount(value); }

    // Bit 31 of word 0 follows word 1: a set raises it while word 1 holds bits, a clear drops
    // it once word 1 is empty (a clear of word 0 naming bit 31 drops it as well).
    template <uint32_t Word>
    static void writeSetInterrupt(devCLIO &c, uint32_t, uint32_t value)
    {
        c.setBits(Word, value);
        if (c.load(clioReg::Interrupt1)) c.setBits(clioReg::Interrupt0, kSecondWordPending);
    }
    template <uint32_t Word>
    static void writeClearInterrupt(devCLIO &c, uint32_t, uint32_t value)
    {
        c.clearBits(Word, value);
        if (!c.load(clioReg::Interrupt1)) c.clearBits(clioReg::Interrupt0, kSecondWordPending);
    }

    // Bit 31 reads as one whatever is stored, so the summary of word 1 always appears enabled.
    static uint32_t readMask0(devCLIO &c, uint32_t) { return c.load(clioReg::Mask0) | 0x80000000u; }

    static void writeClearMask0(devCLIO &c, uint32_t, uint32_t value)
    {
        c.clearBits(clioReg::Mask0, value);
        // Bit 31 is put back after the clear, so writing 0xFFFFFFFF here leaves 0x80000000 in the
        // mask.
        c.setBits(clioReg::Mask0, 0x80000000u);
    }

    static void writeTimerSlack(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value & 0x3FF);
        // armQuota() is computed from the slack, so a quota obtained earlier no longer holds after
        // this write.
        c.notify(&c, devNotify::QuotaChanged, nullptr);
    }

    // Bits 0-12 name input channels and bits 16-19 output channels. Each named channel loses its
    // enable bit and its four channel words in MADAM. For example, 0x00010002 stops input channel
    // 1 and output channel 0.
    static void writeStopDma(devCLIO &c, uint32_t, uint32_t value)
    {
        // Queued output writes must land while their channels are still set up, since
        // outputWrite() drops a write whose channel is disabled or has address 0.
        if (c.threaded) c.event(devEvent::FinishWork);
        c.clearBits(clioReg::DmaEnable, value);
        for (uint32_t i = 0; i < 13; ++i) {
            if (!(value >> i & 1)) continue;
            for (uint32_t k = 0; k < 16; k += 4) c.pokeMadam(madamReg::InputChannels + 16 * i + k, 0);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            if (!(value >> (16 + i) & 1)) continue;
            for (uint32_t k = 0; k < 16; k += 4) c.pokeMadam(madamReg::OutputChannels + 16 * i + k, 0);
        }
    }

    static void writeXbusControl(devCLIO &c, uint32_t, uint32_t value)
    {
        // Bit 0x80 cannot be written directly; it is the inverse of 0x800. Writing 0x800 stores
        // 0x800 and detaches the window from the devices, while writing 0 stores 0x80 and attaches
        // it. Bit 0x4000 is always dropped.
        c.store(clioReg::XbusControl, (value & ~0x4080u) | ((value & 0x800) ? 0 : 0x80));
    }

    static uint32_t readXbusWindow(devCLIO &c, uint32_t offset)
    {
        if (!(c.load(clioReg::XbusControl) & 0x80)) return c.load(offset);
        // Each function fills a block of 64 bytes, so all 16 word offsets in a block act alike.
        // Offsets past the first three blocks are the data port.
        switch (offset & ~0x3Fu) {
        case clioReg::XbusSelect: return uint32_t(c.xbus.readSelect());
        case clioReg::XbusPoll: return uint32_t(c.xbus.readPoll());
        case clioReg::XbusStatus: return uint32_t(c.xbus.readStatus());
        default: return uint32_t(c.xbus.readData());
        }
    }

    static void writeXbusWindow(devCLIO &c, uint32_t offset, uint32_t value)
    {
        if (c.load(clioReg::XbusControl) & 0x80) {
            switch (offset & ~0x3Fu) {
            case clioReg::XbusSelect: c.xbus.setSelect(value); return;
            case clioReg::XbusPoll: c.xbus.writePoll(value); return;
            case clioReg::XbusStatus: c.xbus.writeCommand(value); return;
            default: c.xbus.writeData(value); return;
            }
        }
        // During an XBUS DMA a new selection is latched and applied when the transfer ends.
        if ((offset & ~0x3Fu) == clioReg::XbusSelect) {
            // Bit 0x40 tells xbusDma() that a selection is waiting. The value is kept at the base
            // offset because that is where xbusDma() looks, whichever offset of the block was
            // written.
            c.setBits(clioReg::XbusControl, 0x40);
            c.store(clioReg::XbusSelect, value);
        }
        c.store(offset, value);
    }

    // The DSP's registers store every write, then act on it.
    static uint32_t readDspSemaphore(devCLIO &c, uint32_t) { return c.dsp.readSemaphore(); }

    static void writeDspSemaphore(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        c.dsp.writeSemaphore(uint16_t(value));
    }

    static void writeDspRestartFrame(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        c.dsp.restart(true);
    }

    static void writeDspRestart(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        c.dsp.restart(false);
    }

    static uint32_t readDspRandom(devCLIO &c, uint32_t) { return c.dsp.readRandom(); }

    static uint32_t readDspPC(devCLIO &c, uint32_t) { return c.dsp.readPC(); }

    static uint32_t readDspPrefetch(devCLIO &c, uint32_t) { return c.dsp.readPrefetch(); }

    static uint32_t readDspRunControl(devCLIO &c, uint32_t) { return c.dsp.readRunControl(); }

    static void writeDspRunControl(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        c.dsp.writeRunControl(value & 1);
    }

    static void writeDspCodePair(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        // 0x1C00-0x1FFF repeat 0x1800-0x1BFF.
        const uint32_t pair = (((offset & 0xFBFC) - clioReg::DspCodePairs) >> 1) & 0x3FE;
        c.dsp.writeCode(pair, uint16_t(value >> 16));
        c.dsp.writeCode(pair + 1, uint16_t(value));
    }

    static void writeDspCode(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        // One code word per register, of which the low 16 bits count. The mask leaves 512 words,
        // so the mapping repeats every 0x800 bytes.
        c.dsp.writeCode((offset >> 2) & 0x1FF, uint16_t(value));
    }

    static void writeDspInputPair(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        // Two input words per register, upper half first: low offset bits 0x0C give words 6 and 7.
        // The mask makes the mapping repeat every 0x200 bytes.
        const uint32_t k = (offset >> 1) & 0xFE;
        c.dsp.writeEIRam(k, uint16_t(value >> 16));
        c.dsp.writeEIRam(k + 1, uint16_t(value));
    }

    static void writeDspInput(devCLIO &c, uint32_t offset, uint32_t value)
    {
        c.store(offset, value);
        c.dsp.writeEIRam((offset - clioReg::DspInputs) >> 2, uint16_t(value));
    }

    static uint32_t readDspOutputPair(devCLIO &c, uint32_t offset)
    {
        // Output words start at 0x300 in the DSP's numbering. Low offset bits 0x08 give word 0x304
        // in the upper half and 0x305 in the lower.
        const uint32_t k = 0x300 + ((offset >> 1) & 0xFE);
        return uint32_t(c.dsp.readEORam(k)) << 16 | c.dsp.readEORam(k + 1);
    }

    static uint32_t readDspOutput(devCLIO &c, uint32_t offset)
    {
        return c.dsp.readEORam(0x300 + ((offset - clioReg::DspOutputs) >> 2));
    }
};

// The rows of the window in offset order, read like the chip's register list; every offset
// not listed stores and returns the written word.
constexpr devCLIO::registerRow devCLIO::registerMap[] = {
    {clioReg::Revision, clioReg::Revision, &handlers::readConstant<0x02022000>, &handlers::writeStored},
    {clioReg::HorizontalCount, clioReg::HorizontalCount, &handlers::readHorizontalCount,
     &handlers::writeHorizontalCount},
    {clioReg::LineRandom, clioReg::LineRandom, &handlers::readStored, &handlers::writeIgnored},
    {clioReg::Interrupt0, clioReg::Interrupt0, &handlers::readWord<clioReg::Interrupt0>,
     &handlers::writeSetInterrupt<clioReg::Interrupt0>},
    {clioReg::Interrupt0Clear, clioReg::Interrupt0Clear, &handlers::readWord<clioReg::Interrupt0>,
     &handlers::writeClearInterrupt<clioReg::Interrupt0>},
    {clioReg::Mask0, clioReg::Mask0, &handlers::readMask0, &handlers::writeSetBits<clioReg::Mask0>},
    {clioReg::Mask0Clear, clioReg::Mask0Clear, &handlers::readMask0, &handlers::writeClearMask0},
    {clioReg::Word50, clioReg::Word50, &handlers::readWord<clioReg::Word50>,
     &handlers::writeSetBits<clioReg::Word50>},
    {clioReg::Word50Clear, clioReg::Word50Clear, &handlers::readWord<clioReg::Word50>,
     &handlers::writeClearBits<clioReg::Word50>},
    {clioReg::Interrupt1, clioReg::Interrupt1, &handlers::readWord<clioReg::Interrupt1>,
     &handlers::writeSetInterrupt<clioReg::Interrupt1>},
    {clioReg::Interrupt1Clear, clioReg::Interrupt1Clear, &handlers::readWord<clioReg::Interrupt1>,
     &handlers::writeClearInterrupt<clioReg::Interrupt1>},
    {clioReg::Mask1, clioReg::Mask1, &handlers::readWord<clioReg::Mask1>,
     &handlers::writeSetBits<clioReg::Mask1>},
    {clioReg::Mask1Clear, clioReg::Mask1Clear, &handlers::readWord<clioReg::Mask1>,
     &handlers::writeClearBits<clioReg::Mask1>},
    {clioReg::BankSelect, clioReg::BankSelect, &handlers::readStored, &handlers::writeMasked<0xF>},
    {clioReg::Timers, clioReg::TimersEnd - 4, &handlers::readMasked<0xFFFF>, &handlers::writeMasked<0xFFFF>},
    {clioReg::TimerControl0, clioReg::TimerControl0, &handlers::readWord<clioReg::TimerControl0>,
     &handlers::writeSetBits<clioReg::TimerControl0>},
    {clioReg::TimerControl0Clear, clioReg::TimerControl0Clear, &handlers::readWord<clioReg::TimerControl0>,
     &handlers::writeClearBits<clioReg::TimerControl0>},
    {clioReg::TimerControl1, clioReg::TimerControl1, &handlers::readWord<clioReg::TimerControl1>,
     &handlers::writeSetBits<clioReg::TimerControl1>},
    {clioReg::TimerControl1Clear, clioReg::TimerControl1Clear, &handlers::readWord<clioReg::TimerControl1>,
     &handlers::writeClearBits<clioReg::TimerControl1>},
    {clioReg::TimerSlack, clioReg::TimerSlack, &handlers::readStored, &handlers::writeTimerSlack},
    {clioReg::StopDma, clioReg::StopDma, &handlers::readStored, &handlers::writeStopDma},
    {clioReg::DmaEnable, clioReg::DmaEnable, &handlers::readWord<clioReg::DmaEnable>,
     &handlers::writeSetBits<clioReg::DmaEnable>},
    {clioReg::DmaEnableClear, clioReg::DmaEnableClear, &handlers::readWord<clioReg::DmaEnable>,
     &handlers::writeClearBits<clioReg::DmaEnable>},
    {clioReg::XbusControl, clioReg::XbusControl, &handlers::readStored, &handlers::writeXbusControl},
    {clioReg::XbusGate, clioReg::XbusGate, &handlers::readWord<clioReg::XbusControl>, &handlers::writeStored},
    {clioReg::Constant414, clioReg::Constant414, &handlers::readConstant<0x4000>, &handlers::writeStored},
    {clioReg::XbusSelect, clioReg::XbusWindowEnd - 4, &handlers::readXbusWindow, &handlers::writeXbusWindow},
    {clioReg::DspSemaphore, clioReg::DspSemaphore, &handlers::readDspSemaphore, &handlers::writeDspSemaphore},
    {clioReg::DspRestartFrame, clioReg::DspRestartFrame, &handlers::readStored,
     &handlers::writeDspRestartFrame},
    {clioReg::DspRestart, clioReg::DspRestart, &handlers::readStored, &handlers::writeDspRestart},
    {clioReg::DspRandom, clioReg::DspRandom, &handlers::readDspRandom, &handlers::writeStored},
    {clioReg::DspPC, clioReg::DspPC, &handlers::readDspPC, &handlers::writeStored},
    {clioReg::DspPrefetch, clioReg::DspPrefetch, &handlers::readDspPrefetch, &handlers::writeStored},
    {clioReg::DspRunControl, clioReg::DspRunControl, &handlers::readDspRunControl,
     &handlers::writeDspRunControl},
    {clioReg::DspCodePairs, clioReg::DspCode - 4, &handlers::readStored, &handlers::writeDspCodePair},
    {clioReg::DspCode, clioReg::DspInputPairs - 4, &handlers::readStored, &handlers::writeDspCode},
    {clioReg::DspInputPairs, clioReg::DspInputs - 4, &handlers::readStored, &handlers::writeDspInputPair},
    {clioReg::DspInputs, clioReg::DspOutputPairs - 4, &handlers::readStored, &handlers::writeDspInput},
    {clioReg::DspOutputPairs, clioReg::DspOutputs - 4, &handlers::readDspOutputPair, &handlers::writeStored},
    {clioReg::DspOutputs, clioReg::DspEnd - 4, &handlers::readDspOutput, &handlers::writeStored},
};
const int devCLIO::registerRows = int(std::size(registerMap));

static_assert(registerDecode::valid(devCLIO::registerMap, clioReg::DspEnd));

// One byte per register word, computed at compile time, so an access finds its row from the offset
// without searching registerMap.
constexpr std::array<uint8_t, devCLIO::kDecodedBytes / 4> devCLIO::registerIndex =
    registerDecode::index<devCLIO::kDecodedBytes / 4>(devCLIO::registerMap);

// Null means that the offset has no row and behaves as plain storage, either because it is not
// listed or because it lies beyond the decoded range.
const devCLIO::registerRow *devCLIO::rowAt(uint32_t offset)
{
    offset &= 0xFFFC;
    return offset < kDecodedBytes ? registerDecode::find(registerIndex, registerMap, offset >> 2) : nullptr;
}

uint32_t devCLIO::read(uint32_t address)
{
    // Only address bits 2-15 count: the window repeats every 64 KB and an unaligned address
    // reaches the word that contains it.
    const uint32_t offset = address & 0xFFFC;
    if (offset < kDecodedBytes) {
        if (const registerRow *row = registerDecode::find(registerIndex, registerMap, offset >> 2))
            return row->read(*this, offset);
    }
    return load(offset);
}

void devCLIO::write(uint32_t address, uint32_t value)
{
    const uint32_t offset = address & 0xFFFC;
    if (offset < kDecodedBytes) {
        if (const registerRow *row = registerDecode::find(registerIndex, registerMap, offset >> 2)) {
            // The row alone decides what is kept. Nothing is stored here for a listed register, so
            // a handler that wants the value readable later must store it itself.
            row->write(*this, offset, value);
            return;
        }
    }
    store(offset, value);
}

// ---------------------------------------------------------------------------------------------
// Timers

void devCLIO::stepTimers()
{
    // The timer registers belong to the emulation thread alone; the control words are taken
    // once and written back only when an underflow stopped a timer.
    uint32_t control[2] = {load(clioReg::TimerControl0), load(clioReg::TimerControl1)};
    // Each timer owns four control bits, eight timers to a word: bit 0 runs it, bit 1 reloads it
    // on underflow, bit 2 makes it count underflows of the timer before it. With no run bit set
    // there is nothing to do.
    if (!((control[0] | control[1]) & 0x11111111u)) return;
    const uint32_t before[2] = {control[0], control[1]};
    uint32_t raised = 0;
    // carry says whether the previous timer underflowed in this step. It starts out true, so a
    // cascaded timer 0 counts every step.
    bool carry = true;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t shift = 4 * (i & 7);
        const uint32_t nibble = (control[i >> 3] >> shift) & 0xF;
        if ((nibble & 4) && !carry) continue;
        // Cleared before the run bit is tested, so a stopped timer passes no underflow on to a
        // cascaded successor.
        carry = false;
        if (!(nibble & 1)) continue;
        // Every timer takes two words, the counter and then its reload value, hence the stride of
        // 2.
        uint32_t &counter = regs[(clioReg::Timers >> 2) + 2 * i];
        const uint32_t count = counter & 0xFFFF;
        // The underflow comes on the step that finds zero, not on the one that reaches it. A
        // reload value of 3 runs 3, 2, 1, 0 and then reloads, which makes one underflow every 4
        // steps.
        if (count) {
            counter = count - 1;
            continue;
        }
        carry = true;
        // Odd timers alone interrupt, in descending bit order: timer 1 raises bit 10, timer 3 bit
        // 9 and timer 15 bit 3.
        if (i & 1) raised |= 1u << (10 - i / 2);
        if (nibble & 2) {
            counter = regs[((clioReg::Timers + 4) >> 2) + 2 * i] & 0xFFFF;
        } else {
            // A timer without reload stops after one underflow: its run bit is cleared in the
            // local copy, which is stored after the loop.
            counter = 0xFFFF;
            control[i >> 3] &= ~(1u << shift);
        }
    }
    if (control[0] != before[0]) store(clioReg::TimerControl0, control[0]);
    if (control[1] != before[1]) store(clioReg::TimerControl1, control[1]);
    if (raised) raiseInterrupt(raised, 0);
}

// ---------------------------------------------------------------------------------------------
// Tick

void devCLIO::tick(uint32_t cycles)
{
    Frontend *fe = gFrontend;
    // The drive advances before the DMA check, so data it makes available in this tick can be
    // transferred in the same tick. The clamp keeps a large count from turning negative as an int.
    xbus.cdDrive.tick(int(std::min<uint32_t>(cycles, 0x7FFFFFFF)));
    xbusDma();

    // A sample is due every 2551 / 9 cycles, about 283.4. Keeping the remainder in the accumulator
    // preserves the fraction, so the rate does not drift however the cycles are split between
    // ticks.
    AudioTickAccum += 9 * cycles;
    while (AudioTickAccum > 2550) {
        AudioTickAccum -= 2551;
        if (fe) fe->xProfileStart(profileDsp);
        const uint32_t sample = uint32_t(dsp.nextSample());
        // Draining after each sample keeps the worker's queue short, and the ranges written for
        // this sample are announced before the next one is made.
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
    uint32_t count = load(clioReg::VerticalCount);
    // The low 11 bits are the line and bit 0x800 is the field. After the last line the line
    // returns to 0 and the field bit flips: on NTSC 262 (0x106) becomes 0x800, and 0x906 becomes
    // 0. A field thus has 263 lines on NTSC and 313 on PAL.
    count = (count & 0x7FF) < lastLine ? count + 1 : (~count & 0x800);
    store(clioReg::VerticalCount, count);

    if (vdlp.lineStep(count)) {
        if (fe) fe->xProfileStart(profileVdlp);
        vdlp.endOfField(false);
        if (fe) fe->xProfileStop(profileVdlp);
    }
    const uint32_t line = count & 0x7FF;
    if (line == 24) line24Hook();
    // One step of a linear congruential generator per line, wrapping at 32 bits; the register
    // ignores CPU writes.
    store(clioReg::LineRandom, load(clioReg::LineRandom) * 1103515245u + 12345u);
    // The field bit is masked out, so a match occurs in both fields. A programmed line beyond the
    // last one never matches.
    if (line == (load(clioReg::Vint0Line) & 0x7FF)) raiseInterrupt(1, 0);
    if (line == (load(clioReg::Vint1Line) & 0x7FF)) raiseInterrupt(2, 0);
}

uint32_t devCLIO::horizontalCount() const
{
    const uint32_t length = pal ? kPalLine : kNtscLine;
    const uint32_t dots = pal ? kPalDots : kNtscDots;
    // Scales the position within the line to dots. On NTSC an accumulator of 5550 is 6 units into
    // the next line, and 6 * 1555 / 5544 gives dot 1.
    return (VDLPTickAccum % length) * dots / length;
}

void devCLIO::setHorizontalCount(uint32_t value)
{
    const uint32_t length = pal ? kPalLine : kNtscLine;
    const uint32_t dots = pal ? kPalDots : kNtscDots;
    // Whole lines already accumulated are kept, so only the position inside the line moves, and
    // the value is capped at one line. On NTSC, with less than a line accumulated, writing 100
    // sets 5544 * 100 / 1555 = 356.
    VDLPTickAccum = length * ((VDLPTickAccum / length) * dots + std::min(value, dots)) / dots;
}

// ---------------------------------------------------------------------------------------------
// Memory seen by the DMA engines: addresses above the 3 MB block are skipped.

uint16_t devCLIO::readHalf(uint32_t address) const
{
    if (!memory || address >= memory3DO::MemoryBytes) return 0;
    // Memory is held as host-order 32-bit words, so on a little-endian host the two halves of each
    // word are swapped: address 0 is halfword 1 of the array and address 2 is halfword 0. The
    // access is atomic because the DSP worker may read while the emulation thread writes.
    auto *half = reinterpret_cast<uint16_t *>(memory) + (((address & ~1u) ^ 2) >> 1);
    return std::atomic_ref<uint16_t>(*half).load(std::memory_order_relaxed);
}

void devCLIO::writeHalf(uint32_t address, uint16_t value)
{
    if (!memory || address >= memory3DO::MemoryBytes) return;
    auto *half = reinterpret_cast<uint16_t *>(memory) + (((address & ~1u) ^ 2) >> 1);
    std::atomic_ref<uint16_t>(*half).store(value, std::memory_order_relaxed);
}

void devCLIO::reportWritten(uint32_t first, uint32_t bytes)
{
    // Only memory that exists is reported.
    if (first >= memory3DO::MemoryBytes || bytes == 0) return;
    // The caller's range may run past the end of memory and is cut there. The check above
    // guarantees that the subtraction does not wrap.
    memoryWritten(first, std::min(bytes, memory3DO::MemoryBytes - first));
}

// writtenRanges is a flat list of pairs: first address and address of the last halfword, both
// inclusive. Only the newest pair is compared, which suits sequential output: writes at 0x100,
// 0x102 and 0x104 leave the single pair 0x100, 0x104. Writes that alternate between two buffers
// add a pair each time.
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
        // The pair is removed before it is reported, so a nested call made during the report would
        // not deliver it twice.
        writtenRanges.resize(n - 2);
        // last is the start of the final halfword, so its 2 bytes are added: the pair 0x100, 0x104
        // reports 6 bytes.
        reportWritten(first, last + 2 - first);
    }
    writtenRanges.clear();
}

// ---------------------------------------------------------------------------------------------
// XBUS DMA

void devCLIO::xbusDma()
{
    // A transfer needs the enable bit, the request bit 0x800 in XbusControl and a device that
    // signals data with poll bit 0x20. If one is missing, the next tick tries again.
    if (!(load(clioReg::DmaEnable) & kXbusDmaEnable) || !(load(clioReg::XbusControl) & 0x800) ||
        !(xbus.readPoll() & 0x20))
        return;
    // The CEL worker may be drawing into the same memory: it finishes before the transfer.
    memoryClaim();
    const uint32_t start = peekMadam(madamReg::XbusDmaAddress);
    uint32_t address = start;
    int32_t count = int32_t(peekMadam(madamReg::XbusDmaCount));
    // Clearing 0x80 detaches the CPU's window from the devices while the transfer runs, so
    // register accesses cannot take bytes out of the stream. The state lasts across ticks until
    // the count runs out.
    store(clioReg::XbusControl, (load(clioReg::XbusControl) & ~0x80u) | 0x400);

    if ((load(clioReg::XbusGate) & 0x200) && count >= 0 && (xbus.selection & 0x8F) == 0) {
        // The CD drive hands over whole runs of its data port. The transfer moves groups of
        // four bytes while the port has data; a run that ends inside a group completes it
        // with what the empty port reads.
        uint8_t run[2048];
        while (count >= 0 && (xbus.readPoll() & 0x20)) {
            // The count is the number of bytes minus 4, so 0 still moves one group and 2044 fills
            // the whole 2048-byte buffer.
            const uint32_t want = std::min<uint32_t>(sizeof run, (uint32_t(count) / 4 + 1) * 4);
            const uint32_t got = uint32_t(xbus.cdDrive.readDataBlock(run, int(want)));
            const uint32_t groups = (got + 3) & ~3u;
            for (uint32_t k = got; k < groups; ++k) run[k] = uint8_t(xbus.readData());
            for (uint32_t k = 0; k < groups; ++k) {
                const uint32_t at = address + k;
                // The XOR with 3 reverses the byte position within each host-order word. Bytes
                // that fall outside memory are dropped, but address and count advance all the
                // same.
                if (memory && at < memory3DO::MemoryBytes) memory[at ^ 3] = run[k];
            }
            address += groups;
            count -= int32_t(groups);
            // If the drive signals data but hands over none, count would not change and the loop
            // would not end.
            if (groups == 0) break;
        }
    } else if ((load(clioReg::XbusGate) & 0x200) && count >= 0) {
        while (xbus.readPoll() & 0x20) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t byte = uint8_t(xbus.readData());
                const uint32_t at = address + k;
                if (memory && at < memory3DO::MemoryBytes) memory[at ^ 3] = byte;
            }
            address += 4;
            count -= 4;
            if (count < 0) break;
        }
    } else {
        // With the gate bit clear or a count that is already negative, nothing moves, yet the
        // transfer still completes with its interrupt.
        count = -4;
    }
    if (address != start) reportWritten(start, address - start);
    if (count < 0) count = -4;
    pokeMadam(madamReg::XbusDmaCount, uint32_t(count));
    pokeMadam(madamReg::XbusDmaAddress, address);
    // Bytes remain but the device has run dry. Address and count are saved in MADAM, and a later
    // tick continues from there.
    if (count >= 0) return;

    // The latched selection is applied before the next store clears its flag 0x40. That store also
    // drops the request and busy bits and reattaches the window, and the interrupt comes last,
    // when the registers already show the finished state.
    if (load(clioReg::XbusControl) & 0x40) xbus.setSelect(load(clioReg::XbusSelect));
    clearBits(clioReg::DmaEnable, kXbusDmaEnable);
    store(clioReg::XbusControl, (load(clioReg::XbusControl) & ~0xC40u) | 0x80);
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
    return peekMadam(madamReg::InputChannels + 16 * channel) != 0 && enabled(channel) ? 2 : 0;
}

uint32_t devCLIO::dspOutFifoStatus(uint32_t channel)
{
    channel &= 0xF;
    // Output channels share the DmaEnable word with the input channels and sit 16 bits higher.
    return peekMadam(madamReg::OutputChannels + 16 * channel) != 0 && enabled(channel + 16) ? 1 : 0;
}

// Serves one halfword from the channel's buffer. A channel is four words in MADAM: address, count,
// next address, next count. An unset or disabled channel reads as 0 and changes nothing.
uint16_t devCLIO::dspInFifoRead(uint32_t channel)
{
    if (channel > 12) return 0;
    const uint32_t base = madamReg::InputChannels + 16 * channel;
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
    // The block is finished, so the next pair becomes the current one. It is not cleared, so the
    // same buffer plays again until the program changes it.
    const uint32_t nextAddress = peekMadam(base + 8);
    pokeMadam(base, nextAddress);
    pokeMadam(base + 4, peekMadam(base + 12));
    raiseInterrupt(1u << (16 + channel), 0);
    // With the worker running, the enable bit is left set, and the zero address alone makes
    // further reads return 0.
    if (!threaded && nextAddress == 0) clearBits(clioReg::DmaEnable, 1u << channel);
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
    // One slot always stays free, so equal indices mean an empty queue and never a full one.
    const int next = at + 1 == kWriteQueueSize ? 0 : at + 1;
    while (next == queueRead.load(std::memory_order_acquire)) {
        if (!gFrontend || dsp.stopWorker.load()) return;
        gFrontend->sleep(0);
    }
    writeQueue[at] = {uint16_t(channel), value};
    // The release store publishes the entry written just before it and pairs with the acquire load
    // in drainWriteQueue(). In the opposite order the reader could see a slot that is not yet
    // filled.
    queueWrite.store(next, std::memory_order_release);
}

void devCLIO::drainWriteQueue()
{
    int at = queueRead.load(std::memory_order_relaxed);
    // The write index is read again on each pass, so entries added during the drain are taken too.
    // Each entry is copied before its slot is given back.
    while (at != queueWrite.load(std::memory_order_acquire)) {
        const QueuedWrite entry = writeQueue[at];
        at = at + 1 == kWriteQueueSize ? 0 : at + 1;
        queueRead.store(at, std::memory_order_release);
        outputWrite(entry.channel, entry.value);
    }
}

// Stores one halfword through output channel 0-3. The channel is examined now and not when the DSP
// queued the value, so a channel stopped in the meantime discards it. The end of a block works as
// in dspInFifoRead(), with interrupt bits 12-15.
void devCLIO::outputWrite(uint32_t channel, uint16_t value)
{
    if (channel > 3) return;
    const uint32_t base = madamReg::OutputChannels + 16 * channel;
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
    if (!threaded && nextAddress == 0) clearBits(clioReg::DmaEnable, 1u << (16 + channel));
}

void devCLIO::runDspCycles(int cycles)
{
    Frontend *fe = gFrontend;
    if (fe) fe->xProfileStart(profileDsp);
    // DSPCalibration carries the overrun of the previous call as a negative number. With 10 cycles
    // and steps of 4 the budget goes 10, 6, 2, -2, and the next call for 10 starts at 8.
    int64_t budget = int64_t(cycles) + DSPCalibration;
    while (budget > 0) {
        const int used = dsp.step();
        drainWriteQueue();
        deliverWrittenRanges();
        // A step that reports no cycles still costs one, so the loop always ends.
        budget -= used > 0 ? used : 1;
    }
    DSPCalibration = int32_t(std::max<int64_t>(budget, INT32_MIN));
    if (fe) fe->xProfileStop(profileDsp);
}
