// Platform: the base of every emulated machine. A machine is the root of its device tree;
// the shell drives it slice by slice through the operations below.
#pragma once

#include "machine/device.h"

class Platform : public Device {
public:
    // A root device named after the machine ("3DO", "ColecoVision", "SMS", "GameBoy") whose
    // first state item is the tick counter.
    explicit Platform(const AString &name);
    ~Platform() override;

    // The machine's version, stored with recordings and compared when they are run again.
    virtual int platformVersion();
    // Sets option number index of the machine's option list; unknown numbers are ignored.
    virtual void setOption(int index, int value);
    // Runs one slice (about one video frame) on the calling thread, presenting and queueing
    // audio through the frontend and adding the executed cycles to tickCounter.
    virtual void runFrame();
    // Multi-line statistics text for the information overlay; empty shows nothing.
    virtual AString infoText();
    // Hands the current picture to the frontend again; rebuild first rebuilds it from
    // emulated memory.
    virtual void presentFrame(bool rebuild);
    // Further options; no machine fills it.
    virtual ATHash<AString, AVariant> extraOptions();

    // Emulated processor cycles run so far, wrapping modulo 2^32; state item "TickCounter".
    uint32_t tickCounter = 0;
};
