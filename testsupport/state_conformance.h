// The state-conformance check every Device passes: the contract between a chip's state items
// and the save states, recordings and debugger built on them.
//
//   TEST(devFoo, state) { devFoo foo("Foo", nullptr); expectStateConformance(foo); }
//
// For the device and each of its descendants (in construction order):
// - every registered item has data behind it;
// - the items saved and loaded back give the same bytes, and the load is accepted;
// - a state in which one item has the wrong size (one byte short, one byte over) is refused
//   and leaves every item of the device as it was;
// - a state cut short (its last item truncated) is refused and changes nothing;
// - a state of another version is refused and changes nothing.
#pragma once

#include "acore/adata.h"
#include "acore/astring.h"
#include "acore/athash.h"
#include "machine/device.h"

// The device's items by name, as a save state stores them.
ATHash<AString, AData> captureState(Device &device);

// Runs the check with GoogleTest assertions; the device is left in the state it had.
// recursive: check every descendant as well.
void expectStateConformance(Device &device, bool recursive = true);
