// The 3DO's CLIO chip: interrupt controller, sixteen timers, the audio sample clock, the video
// line counter, the DMA engines between machine memory and the audio DSP and the XBUS DMA.
// It embeds the XBUS (with the CD-ROM drive), the audio DSP and the display list processor.
//
// The ARM sees one register window of 64 KB (repeating through the megabyte at 0x03400000);
// every access is a word access and the two low address bits are ignored. The registers are
// named below (clioReg). A register that stores and returns the written word is plain; the
// others are the rows of devCLIO::registerMap, each with its read and write handler.
//
// The interrupt words are shared with the DSP worker thread (its interrupt and DMA-end bits):
// every access to them is a single atomic read-modify-write, so no raised bit is lost and the
// platform's FIQ test sees the bits at the next instruction.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "3do/memory_map.h"
#include "3do/register_map.h"
#include "3do/vdlp_3do.h"
#include "3do/xbus.h"
#include "acore/adelegate.h"
#include "dsp3do/dsp_3do.h"
#include "machine/device.h"

namespace clioReg {
constexpr uint32_t Revision = 0x000;        // reads 0x02022000
constexpr uint32_t Vint0Line = 0x008;       // plain: the video line that raises VINT0 (11 bits)
constexpr uint32_t Vint1Line = 0x00C;       // plain: the video line that raises VINT1
constexpr uint32_t Preset = 0x028;          // plain, 64 after reset
constexpr uint32_t HorizontalCount = 0x030; // the position within the current line
constexpr uint32_t VerticalCount = 0x034;   // plain, kept by the tick: line in bits 0-10, field bit 0x800
constexpr uint32_t LineRandom = 0x03C;      // advances once per line; writes are ignored
// Set / clear pairs: a write to the first offset sets the value's bits in the word kept there,
// a write to the second clears them; both offsets read the word.
constexpr uint32_t Interrupt0 = 0x040; // bit 31 (SCNDPINT) is set while word 1 is non-zero
constexpr uint32_t Interrupt0Clear = 0x044;
constexpr uint32_t Mask0 = 0x048; // reads show bit 31 set
constexpr uint32_t Mask0Clear = 0x04C;
constexpr uint32_t Word50 = 0x050; // no further effect
constexpr uint32_t Word50Clear = 0x054;
constexpr uint32_t Interrupt1 = 0x060;
constexpr uint32_t Interrupt1Clear = 0x064;
constexpr uint32_t Mask1 = 0x068;
constexpr uint32_t Mask1Clear = 0x06C;
constexpr uint32_t BankSelect = 0x084; // 4 bits; bit 2 puts the FONT-ROM in the ROM window
// Timer i: counter at Timers + 8 i, reload value at Timers + 8 i + 4, 16 bits each.
constexpr uint32_t Timers = 0x100;
constexpr uint32_t TimersEnd = 0x180;
// Timer control, a nibble per timer (bit 0 enable, 1 reload, 2 cascade): timers 0-7, 8-15.
constexpr uint32_t TimerControl0 = 0x200;
constexpr uint32_t TimerControl0Clear = 0x204;
constexpr uint32_t TimerControl1 = 0x208;
constexpr uint32_t TimerControl1Clear = 0x20C;
constexpr uint32_t TimerSlack = 0x220; // 10 bits: a timer counts every (slack + 64) / 2 units
constexpr uint32_t StopDma = 0x300;    // stops the DSP DMA channels of the written bits
// DMA enable: bits 0-12 the DSP input channels, 16-19 its output channels, 20 the XBUS DMA.
constexpr uint32_t DmaEnable = 0x304;
constexpr uint32_t DmaEnableClear = 0x308;
// XBUS control: bit 7 window open, 11 DMA request, 10 DMA running, 6 selection latched.
constexpr uint32_t XbusControl = 0x400;
constexpr uint32_t XbusGate = 0x404;    // stored, reads the control word; bit 9 gates the XBUS DMA
constexpr uint32_t Constant414 = 0x414; // reads 0x4000
// The XBUS window, 64 bytes each: device selection, poll word, status (reads) and command
// (writes), data port.
constexpr uint32_t XbusSelect = 0x500;
constexpr uint32_t XbusPoll = 0x540;
constexpr uint32_t XbusStatus = 0x580;
constexpr uint32_t XbusData = 0x5C0;
constexpr uint32_t XbusWindowEnd = 0x600;
// The audio DSP. Its registers store every write and then act on it.
constexpr uint32_t DspSemaphore = 0x17D0;    // status << 16 | data
constexpr uint32_t DspRestartFrame = 0x17E4; // restarts the DSP with its frame length
constexpr uint32_t DspRestart = 0x17E8;      // restarts the DSP with the default budget
constexpr uint32_t DspRandom = 0x17F0;
constexpr uint32_t DspPC = 0x17F4;
constexpr uint32_t DspPrefetch = 0x17F8;
constexpr uint32_t DspRunControl = 0x17FC;
constexpr uint32_t DspCodePairs = 0x1800;   // two code words per write; 0x1C00-0x1FFF repeat 0x1800-0x1BFF
constexpr uint32_t DspCode = 0x2000;        // one code word per write
constexpr uint32_t DspInputPairs = 0x3000;  // two input words per write
constexpr uint32_t DspInputs = 0x3400;      // one input word per write
constexpr uint32_t DspOutputPairs = 0x3800; // two output words per read
constexpr uint32_t DspOutputs = 0x3C00;     // one output word per read
constexpr uint32_t DspEnd = 0x4000;         // from here to the end of the window all is plain
} // namespace clioReg

class devCLIO : public Device {
public:
    static constexpr int kWriteQueueSize = 46081;

    // The register window's rows, in offset order; offsets in no row are plain registers.
    using registerRow = registerDecode::row<devCLIO, void>;
    static const registerRow registerMap[];
    static const int registerRows;
    // The row that decodes an offset of the window; null for a plain register.
    static const registerRow *rowAt(uint32_t offset);

    // memory: the machine's 3 MB DRAM + VRAM block of host-order words. cdMediaIndex: the media
    // slot the CD drive reads. addressSpace: the debugger's handle, kept and never read.
    devCLIO(const AString &name, Device *parent, uint8_t *memory, int cdMediaIndex, bool pal,
            int addressSpace);
    ~devCLIO() override;

    void reset() override;
    bool loadState(const ATHash<AString, AData> &saved, int version) override;
    void event(int code) override;

    // The register window.
    uint32_t read(uint32_t address);
    void write(uint32_t address, uint32_t value);

    void raiseInterrupt(uint32_t bits0, uint32_t bits1);
    uint32_t maskedPending(bool secondWord);
    // The FIQ request: (word 0 AND mask 0 AND 0x7FFFFFFF) or (word 1 AND mask 1). Bit 31 of word
    // 0 only summarises word 1, which is tested itself. Asked after every ARM instruction.
    bool fiqRequested() const
    {
        return ((load(clioReg::Interrupt0) & load(clioReg::Mask0) & 0x7FFFFFFF) |
                (load(clioReg::Interrupt1) & load(clioReg::Mask1))) != 0;
    }
    // The ARM's batch length in clock units: 33 to 284.
    int armQuota() const;
    uint32_t timerPeriod() const;
    void stepTimers();
    void runDspCycles(int cycles);

    // One batch of scaled clock units: CD drive, XBUS DMA, audio, timers, video lines.
    void tick(uint32_t cycles);
    void xbusDma();

    // The DSP's hooks.
    uint32_t dspInFifoStatus(uint32_t channel);
    uint32_t dspOutFifoStatus(uint32_t channel);
    uint16_t dspInFifoRead(uint32_t channel);
    void dspOutFifoWrite(uint32_t channel, uint16_t value);
    void dspGenerateInterrupt();
    void deliverWrittenRanges();

    // "Multy Task DSP": lets the DSP finish its work, then switches both flags.
    void setThreaded(bool on);
    bool isThreaded() const { return threaded; }
    // The line length and field height of PAL or NTSC, for CLIO and its display processor.
    void setVideoStandard(bool isPal)
    {
        pal = isPal;
        vdlp.setVideoStandard(isPal);
    }

    // Bound by the machine.
    ADelegate<uint32_t(uint32_t offset)> peekMadam;
    ADelegate<void(uint32_t offset, uint32_t value)> pokeMadam;
    ADelegate<void(uint32_t first, uint32_t bytes)> memoryWritten;
    ADelegate<void()> line24Hook;
    // Called before a transfer stores into memory that another thread may be drawing into.
    ADelegate<void()> memoryClaim;

    devXBUS xbus;
    dsp3DO dsp;
    vdlp3DO vdlp;

    // State items.
    uint32_t regs[16384] = {};
    int32_t DSPCalibration = 0;
    uint32_t TimersTickAccum = 0;
    uint32_t AudioTickAccum = 0;
    uint32_t VDLPTickAccum = 0;

    uint32_t reg(uint32_t offset) const { return load(offset); }
    int addressSpace = 0;

private:
    struct QueuedWrite {
        uint16_t channel;
        uint16_t value;
    };

    uint32_t load(uint32_t offset) const
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(regs[(offset & 0xFFFC) >> 2]))
            .load(std::memory_order_relaxed);
    }
    void store(uint32_t offset, uint32_t value)
    {
        std::atomic_ref<uint32_t>(regs[(offset & 0xFFFC) >> 2]).store(value, std::memory_order_relaxed);
    }
    void setBits(uint32_t offset, uint32_t bits)
    {
        std::atomic_ref<uint32_t>(regs[(offset & 0xFFFC) >> 2]).fetch_or(bits, std::memory_order_relaxed);
    }
    void clearBits(uint32_t offset, uint32_t bits)
    {
        std::atomic_ref<uint32_t>(regs[(offset & 0xFFFC) >> 2]).fetch_and(~bits, std::memory_order_relaxed);
    }
    uint32_t slack() const { return load(clioReg::TimerSlack) & 0x3FF; }
    bool enabled(uint32_t bit) const { return (load(clioReg::DmaEnable) >> (bit & 31)) & 1; }

    // The window below kDecodedBytes is decoded by one byte per word: 0 for a plain register,
    // else the index of its row + 1. Above it every register is plain.
    static constexpr uint32_t kDecodedBytes = clioReg::DspEnd;
    static const std::array<uint8_t, kDecodedBytes / 4> registerIndex;

    // The rows' read and write handlers.
    struct handlers;

    uint16_t readHalf(uint32_t address) const;
    void writeHalf(uint32_t address, uint16_t value);
    void reportWritten(uint32_t first, uint32_t bytes);
    void recordWritten(uint32_t address);
    void outputWrite(uint32_t channel, uint16_t value);
    void drainWriteQueue();
    uint32_t horizontalCount() const;
    void setHorizontalCount(uint32_t value);
    void stepLine();

    uint8_t *memory = nullptr;
    bool pal = false;
    bool threaded = false;
    int mutex = -1;
    int profileVdlp = 0;
    int profileDsp = 0;

    // DSP output halfwords as closed ranges {first, last} of machine addresses, newest last.
    ATArray<int32_t> writtenRanges;

    // While the DSP runs on its worker, its output FIFO writes are queued here and carried out
    // on the emulation thread, so the output channels and the memory they write are only ever
    // touched by one thread. One producer (the worker) and one consumer (the tick): the entry
    // is written before the write index advances, and read before the read index does.
    std::unique_ptr<QueuedWrite[]> writeQueue;
    std::atomic<int> queueWrite{0};
    std::atomic<int> queueRead{0};
};
