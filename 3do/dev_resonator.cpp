/*
 * Holds a clock frequency with its reciprocal and a counter; setFrequency and a change of the
 * Frequency item both refresh the period, but only the former restarts the counter and notifies
 * the parent.
 */
#include "3do/dev_resonator.h"

devResonator::devResonator(const AString &deviceName, Device *owner, double initialFrequency)
    : Device(deviceName, owner), period(1.0 / initialFrequency), frequency(initialFrequency), counter(0.0)
{
    registerItem("Frequency", frequency, "64@r");
    registerItem("Counter", counter, "64@r");
}

devResonator::~devResonator() = default;

void devResonator::reset()
{
    counter = 0.0;
    Device::reset();
}

bool devResonator::valueChanged(const AString &itemName)
{
    // Changing the item bypasses setFrequency, so the period is recomputed here.
    if (itemName == "Frequency") period = 1.0 / frequency;
    return true;
}

void devResonator::setFrequency(double newFrequency)
{
    counter = 0.0;
    frequency = newFrequency;
    period = 1.0 / newFrequency;
    notify(this, devNotify::QuotaChanged, nullptr);
}
