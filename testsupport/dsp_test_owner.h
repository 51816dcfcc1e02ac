// A small stand-in for the CLIO chip: it owns a DSP, binds its five hooks to FIFO and interrupt
// functions of its own, offers the DSP part of the register window and the "Multy Task DSP" switch.
// Dsp is dsp3DO or a subclass with more native routines compiled in.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "dsp3do/dsp_3do.h"
#include "machine/frontend.h"

template <class Dsp>
class DspTestOwnerOf : public Device {
public:
    DspTestOwnerOf() : Device("CLIO", nullptr), dsp("DSP", this)
    {
        dsp.bindHooks(this, {.EInFIFOStat = &DspTestOwnerOf::dspInFifoStatus,
                             .EOutFIFOStat = &DspTestOwnerOf::dspOutFifoStatus,
                             .EInFIFOStore = &DspTestOwnerOf::dspInFifoRead,
                             .EOutFIFO = &DspTestOwnerOf::dspOutFifoWrite,
                             .GenerateInterrupt = &DspTestOwnerOf::dspGenerateInterrupt});
        reset();
    }
    // Register window of the DSP, as the ARM side reaches it.
    void writeCodeWords(uint32_t first, const std::vector<uint16_t> &words)
    {
        for (size_t i = 0; i < words.size(); ++i) dsp.writeCode(first + uint32_t(i), words[i]);
    }
    void writeCodePair(uint32_t index, uint32_t value)
    {
        // The two-words-per-register window stores the upper half first.
        dsp.writeCode(index & 0x3FE, uint16_t(value >> 16));
        dsp.writeCode((index & 0x3FE) + 1, uint16_t(value));
    }
    void setRun(bool run) { dsp.writeRunControl(run ? 1 : 0); }
    void setMultiTask(bool on)
    {
        event(devEvent::FinishWork);
        dsp.threaded = on;
    }

    // Hooks. A channel whose bit is set in streamingChannels never runs dry: it reports data
    // and every read gives the next value of a fixed sequence.
    uint32_t dspInFifoStatus(uint32_t channel)
    {
        ++statusCalls;
        if (streaming(channel)) return 2;
        return channel < 13 && !inputFifo[channel].empty() ? 2 : 0;
    }
    uint32_t dspOutFifoStatus(uint32_t channel) { return channel < 4 ? 1 : 0; }
    uint16_t dspInFifoRead(uint32_t channel)
    {
        ++readCalls;
        if (streaming(channel)) return uint16_t(channel * 0x1111 + 0x3C5 * readCalls);
        if (channel >= 13 || inputFifo[channel].empty()) return 0;
        const uint16_t v = inputFifo[channel].front();
        inputFifo[channel].pop_front();
        return v;
    }
    void dspOutFifoWrite(uint32_t channel, uint16_t value) { outputFifo.push_back({channel, value}); }
    void dspGenerateInterrupt() { ++interrupts; }

    Dsp dsp;
    std::deque<uint16_t> inputFifo[13];
    uint32_t streamingChannels = 0;
    std::vector<std::pair<uint32_t, uint16_t>> outputFifo;
    int interrupts = 0;
    int statusCalls = 0;
    int readCalls = 0;

private:
    bool streaming(uint32_t channel) const { return channel < 13 && (streamingChannels >> channel & 1); }
};

using DspTestOwner = DspTestOwnerOf<dsp3DO>;

// Encoders for DSP instruction words, used to write test programs.
namespace dspasm {
// Arithmetic word: operand count, m2 select, A and B inputs, ALU operation, shift field.
constexpr uint16_t arith(int count, int m2, int aMux, int bMux, int op, int shift)
{
    return uint16_t((count & 3) << 13 | (m2 & 1) << 12 | (aMux & 3) << 10 | (bMux & 3) << 8 | (op & 15) << 4 |
                    (shift & 15));
}
constexpr uint16_t address(int a, bool indirect = false, bool writeBack = false)
{
    return uint16_t(0x8000 | (a & 0x3FF) | (indirect ? 0x400 : 0) | (writeBack ? 0x800 : 0));
}
constexpr uint16_t leftImmediate(uint16_t value)
{
    return uint16_t(0xE000 | (value >> 3));
}
constexpr uint16_t rightImmediate(int value)
{
    return uint16_t(0xC000 | (value & 0x1FFF));
}
constexpr uint16_t reg1(int r, bool indirect = false, bool writeBack = false)
{
    return uint16_t(0xA000 | (r & 15) | (indirect ? 0x10 : 0) | (writeBack ? 0x800 : 0));
}
constexpr uint16_t reg2(int first, int second)
{
    return uint16_t(0xA400 | (first & 15) << 5 | (second & 15));
}
constexpr uint16_t reg3(int a, int b, int c)
{
    return uint16_t((a & 15) << 10 | (b & 15) << 5 | (c & 15));
}
constexpr uint16_t branchIf(int k, int target)
{
    return uint16_t(0x8000 | (k & 31) << 10 | (target & 0x3FF));
}
constexpr uint16_t kNop = 0x8000;
constexpr uint16_t kBranchAccume = 0x8080;
constexpr uint16_t rbase(int n)
{
    return uint16_t(0x8100 | (n & 0x3F));
}
constexpr uint16_t regi(int n)
{
    return uint16_t(0x8180 | (n & 7));
}
constexpr uint16_t kRts = 0x8200;
constexpr uint16_t opMask(int m)
{
    return uint16_t(0x8280 | (m & 0x1F));
}
constexpr uint16_t kSleep = 0x8380;
constexpr uint16_t jump(int t)
{
    return uint16_t(0x8400 | (t & 0x3FF));
}
constexpr uint16_t call(int t)
{
    return uint16_t(0x8800 | (t & 0x3FF));
}
constexpr uint16_t branchFrom(int t)
{
    return uint16_t(0x8C00 | (t & 0x3FF));
}
constexpr uint16_t movToRegister(int r, bool indirect = false)
{
    return uint16_t(0x9000 | (r & 15) | (indirect ? 0x10 : 0));
}
constexpr uint16_t movToAddress(int a, bool indirect = false)
{
    return uint16_t(0x9800 | (a & 0x3FF) | (indirect ? 0x400 : 0));
}
} // namespace dspasm
