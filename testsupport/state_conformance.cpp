/*
 * Takes a device's registered items as a table of bytes by name, then feeds the device that table
 * whole and in damaged copies. The tree walk checks a device before its children. Within a check
 * the first capture is the baseline: after each load, accepted or refused, a fresh capture must
 * equal it.
 */
#include "testsupport/state_conformance.h"

#include <gtest/gtest.h>

ATHash<AString, AData> captureState(Device &device)
{
    ATHash<AString, AData> state;
    Device::Registry *registry = device.registry();
    if (!registry) return state;
    for (int i = 0; i < registry->count(); ++i) {
        const devItem &item = registry->valueAt(i);
        state.insert(registry->keyAt(i), AData(reinterpret_cast<const char *>(item.data), item.size));
    }
    return state;
}

namespace {

// Compares by index, not by lookup, so equal pairs stored in a different order count as different.
// The count test comes first because it keeps i inside both tables.
bool sameState(const ATHash<AString, AData> &a, const ATHash<AString, AData> &b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i)
        if (a.keyAt(i) != b.keyAt(i) || a.valueAt(i) != b.valueAt(i)) return false;
    return true;
}

void checkOne(Device &device)
{
    SCOPED_TRACE(("device \"" + device.fullPath() + "\" (" + device.name + ")").constData());
    Device::Registry *registry = device.registry();
    if (!registry || registry->count() == 0) return;
    const int version = device.stateVersion();

    for (int i = 0; i < registry->count(); ++i) {
        const devItem &item = registry->valueAt(i);
        EXPECT_GE(item.size, 0) << registry->keyAt(i).constData();
        if (item.size > 0) {
            EXPECT_NE(item.data, nullptr) << "item " << registry->keyAt(i).constData() << " has no data";
        }
    }

    const ATHash<AString, AData> saved = captureState(device);
    // Fatal because the refusals below mean something only if the undamaged state is accepted. A
    // failure ends this device's check, but the walk still goes on to its children.
    ASSERT_TRUE(device.loadState(saved, version)) << "a state just saved must load";
    EXPECT_TRUE(sameState(captureState(device), saved))
        << "save, load and save again must give the same bytes";

    // One item of the wrong size at a time: refused, nothing changed.
    for (int i = 0; i < saved.count(); ++i) {
        const AData &bytes = saved.valueAt(i);
        for (int delta : {-1, +1}) {
            // An item of 0 bytes has no shorter size, so only one byte over is tried for it.
            if (bytes.size() + delta < 0) continue;
            // A fresh copy for each try keeps exactly one item wrong.
            ATHash<AString, AData> wrong = saved;
            AData resized = bytes;
            resized.resize(bytes.size() + delta);
            wrong[saved.keyAt(i)] = resized;
            EXPECT_FALSE(device.loadState(wrong, version))
                << "item " << saved.keyAt(i).constData() << " with " << bytes.size() + delta
                << " bytes instead of " << bytes.size() << " must be refused";
            EXPECT_TRUE(sameState(captureState(device), saved))
                << "a refused load changed the device (item " << saved.keyAt(i).constData() << ")";
        }
    }

    // A state cut short inside its last non-empty item.
    for (int i = saved.count() - 1; i >= 0; --i) {
        if (saved.valueAt(i).size() == 0) continue;
        ATHash<AString, AData> cut = saved;
        AData half = saved.valueAt(i);
        // Half is shorter for any non-empty item: 5 bytes become 2, and 1 byte becomes 0.
        half.resize(half.size() / 2);
        cut[saved.keyAt(i)] = half;
        EXPECT_FALSE(device.loadState(cut, version)) << "a truncated state must be refused";
        EXPECT_TRUE(sameState(captureState(device), saved)) << "a truncated state changed the device";
        break;
    }

    // Another version.
    EXPECT_FALSE(device.loadState(saved, version + 1)) << "a state of another version must be refused";
    EXPECT_TRUE(sameState(captureState(device), saved)) << "a state of another version changed the device";
}

void checkTree(Device &device, bool recursive)
{
    checkOne(device);
    if (!recursive) return;
    // Stops at the first index that gives no child.
    for (int i = 0; Device *child = device.child(i); ++i) checkTree(*child, true);
}

} // namespace

void expectStateConformance(Device &device, bool recursive)
{
    checkTree(device, recursive);
}
