// A clock source for a machine's device tree: a frequency, the matching period and a counter
// that a debugger shows and save states keep. Nothing here advances the counter.
#pragma once

#include "machine/device.h"

class devResonator : public Device {
public:
    devResonator(const AString &name, Device *parent, double frequency);
    ~devResonator() override;

    void reset() override;
    bool valueChanged(const AString &name) override;

    // Restarts the counter at the new frequency and tells the parent chain (notify code 1).
    void setFrequency(double frequency);

    // 1 / frequency; derived, not saved (a frequency of 0 gives infinity).
    double period = 0;
    // State items.
    double frequency = 0;
    double counter = 0;
};
