// The check itself must catch a device that breaks the contract.
#include "testsupport/state_conformance.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// The control case: it overrides neither loadState nor valueChanged, so the checks run against the
// behaviour inherited from Device.
struct goodDevice : Device {
    uint32_t words[4] = {1, 2, 3, 4};
    uint8_t flag = 1;
    goodDevice(Device *parent) : Device("Good", parent)
    {
        registerItem("Words", words, "32@h");
        registerItem("Flag", flag, "8@h");
    }
};

// Takes any size and copies what fits: a cut-short state half-restores it.
struct lenientDevice : Device {
    uint32_t word = 0x12345678;
    lenientDevice() : Device("Lenient", nullptr) { registerItem("Word", word, "32@h"); }
    // Only a missing "Word" entry is refused. With two saved bytes, the loop overwrites the first
    // two bytes of word, leaves the other two as they were, and still returns true.
    bool loadState(const ATHash<AString, AData> &saved, int) override
    {
        const int at = saved.indexOf("Word");
        if (at < 0) return false;
        const AData &bytes = saved.valueAt(at);
        for (int i = 0; i < bytes.size() && i < 4; ++i)
            reinterpret_cast<uint8_t *>(&word)[i] = bytes.data()[i];
        return true;
    }
};

// Gives different bytes after a load than before it.
struct driftingDevice : Device {
    uint32_t counter = 0;
    driftingDevice() : Device("Drifting", nullptr) { registerItem("Counter", counter, "32@h"); }
    bool valueChanged(const AString &) override
    {
        // The counter is itself the registered item, so each call alters the very state that a
        // later save would write.
        ++counter;
        return true;
    }
};

// The failures the check reports for a device, as one text.
template <class Make>
std::string failuresOf(Make make)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The device must be built and checked while the reporter is alive, because failures
        // raised outside this scope would count against the real test. Only failures from this
        // thread are caught.
        make();
    }
    std::string text;
    for (int i = 0; i < results.size(); ++i)
        text += std::string(results.GetTestPartResult(i).message()) + "\n";
    return text;
}

} // namespace

TEST(StateConformance, aConformingTreePasses)
{
    goodDevice root(nullptr);
    new goodDevice(&root);
    expectStateConformance(root);
    // The third word starts as 3, so this fails if the check leaves altered values behind in the
    // device.
    EXPECT_EQ(root.words[2], 3u);
}

TEST(StateConformance, catchesADeviceThatTakesWrongSizes)
{
    // find gives npos when the text is absent, so the test depends on the wording of the check's
    // message.
    EXPECT_NE(failuresOf([] {
                  lenientDevice device;
                  expectStateConformance(device);
              }).find("must be refused"),
              std::string::npos);
}

TEST(StateConformance, catchesADeviceWhoseBytesChangeOnLoad)
{
    EXPECT_NE(failuresOf([] {
                  driftingDevice device;
                  expectStateConformance(device);
              }).find("same bytes"),
              std::string::npos);
}

TEST(StateConformance, checksDescendants)
{
    EXPECT_NE(failuresOf([] {
                  goodDevice root(nullptr);
                  // The lenientDevice constructor passes a null parent, so the link is made by
                  // hand in both directions.
                  root.children.append(new lenientDevice());
                  root.children[0]->parent = &root;
                  expectStateConformance(root);
              }).find("Lenient"),
              std::string::npos);
}
