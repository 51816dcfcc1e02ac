/*
 * Checks that a clock's period stays the reciprocal of its frequency, whether the frequency comes
 * from the constructor, a restored state or setFrequency, and that the parent device is told of a
 * change through notify.
 */
#include "3do/dev_resonator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/state_conformance.h"

namespace {

struct ClockOwner : Device {
    int notices = 0;
    ClockOwner() : Device("Owner", nullptr) {}
    int notify(Device *, int code, void *data) override
    {
        if (code == devNotify::QuotaChanged && data == nullptr) ++notices;
        return 0;
    }
};

TEST(devResonator, PeriodFollowsTheFrequency)
{
    ClockOwner owner;
    auto *clock = new devResonator("Clock", &owner, 25e6);
    EXPECT_DOUBLE_EQ(clock->period, 1.0 / 25e6);
    EXPECT_EQ(clock->counter, 0.0);

    // A restored frequency of 2 f halves the period; a restored counter changes nothing.
    ATHash<AString, AData> state = captureState(*clock);
    const double doubled = 50e6, count = 123.0;
    state[AString("Frequency")] = AData(reinterpret_cast<const char *>(&doubled), 8);
    state[AString("Counter")] = AData(reinterpret_cast<const char *>(&count), 8);
    ASSERT_TRUE(clock->loadState(state, 0));
    EXPECT_DOUBLE_EQ(clock->period, 1.0 / 50e6);
    EXPECT_EQ(clock->counter, 123.0);
    // A change of the counter must leave the period alone.
    EXPECT_TRUE(clock->valueChanged(AString("Counter")));
    EXPECT_DOUBLE_EQ(clock->period, 1.0 / 50e6);

    clock->reset();
    EXPECT_EQ(clock->counter, 0.0);
    EXPECT_EQ(clock->frequency, 50e6);

    // A nonzero count, so the 0 below shows that setFrequency restarts the counter.
    clock->counter = 5;
    clock->setFrequency(0); // nothing rejects it: the period is infinite
    EXPECT_TRUE(std::isinf(clock->period));
    EXPECT_EQ(clock->counter, 0.0);
    // One notice in the whole test: setFrequency sends it, while restoring and resetting send
    // none.
    EXPECT_EQ(owner.notices, 1);
    expectStateConformance(owner);
}

} // namespace
