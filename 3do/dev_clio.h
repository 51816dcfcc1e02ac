// The 3DO's CLIO chip: interrupt controller, sixteen timers, the audio sample clock, the video
// line counter, the DMA engines between machine memory and the audio DSP and the XBUS DMA.
// It embeds the XBUS (with the CD-ROM drive), the audio DSP and the display list processor.
//
// The ARM sees one register window of 64 KB (repeating through the megabyte at 0x03400000);
// every access is a word access and the two low address bits are ignored. Plain registers
// store and return the written word; the ones with side effects:
//   0x000           chip revision 0x02022000
//   0x008, 0x00C    video lines of VINT0 / VINT1 (11 bits compared)
//   0x030           horizontal count (position within the current line)
//   0x034           vertical count: line in bits 0-10, field bit 0x800
//   0x03C           a value that advances once per line (a random source)
//   0x040 / 0x044   interrupt word 0: set / clear bits; bit 31 mirrors "word 1 non-zero"
//   0x048 / 0x04C   mask 0: set / clear bits; reads show bit 31 set
//   0x060 / 0x064   interrupt word 1: set / clear bits
//   0x068 / 0x06C   mask 1: set / clear bits
//   0x100-0x17F     timer counters and reloads (16 bits)
//   0x200-0x20C     timer control words (set / clear), a nibble per timer:
//                   bit 0 enable, bit 1 reload, bit 2 cascade
//   0x220           timer prescaler slack (10 bits); a timer counts every (slack + 64) / 2 units
//   0x300           stop DMA channels; 0x304 / 0x308 DMA enable set / clear
//   0x400, 0x404    XBUS control and DMA gate; 0x500-0x5FF the XBUS window
//   0x17D0-0x3FFF   the DSP: semaphore, run control, code memory, input and output words
//
// The interrupt words are shared with the DSP worker thread (its interrupt and DMA-end bits):
// every access to them is a single atomic read-modify-write, so no raised bit is lost and the
// platform's FIQ test sees the bits at the next instruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "3do/vdlp_3do.h"
#include "3do/xbus.h"
#include "acore/adelegate.h"
#include "dsp3do/dsp_3do.h"
#include "machine/device.h"

class devCLIO : public Device {
public:
    static constexpr uint32_t kMemoryBytes = 0x300000; // DRAM + VRAM
    static constexpr int kWriteQueueSize = 46081;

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
    // The FIQ request: (word 0 AND mask 0 AND 0x7FFFFFFF) or (word 1 AND mask 1).
    bool fiqRequested() const;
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
    uint32_t slack() const { return load(0x220) & 0x3FF; }
    bool enabled(uint32_t bit) const { return (load(0x304) >> (bit & 31)) & 1; }

    uint16_t readHalf(uint32_t address) const;
    void writeHalf(uint32_t address, uint16_t value);
    void reportWritten(uint32_t first, uint32_t bytes);
    void recordWritten(uint32_t address);
    void outputWrite(uint32_t channel, uint16_t value);
    void drainWriteQueue();
    void writeXbusWindow(uint32_t offset, uint32_t value);
    uint32_t readXbusWindow(uint32_t offset);
    void writeDsp(uint32_t offset, uint32_t value);
    uint32_t readDsp(uint32_t offset);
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
