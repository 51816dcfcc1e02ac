/*
 * Checks a tree of devices and the Platform built on it: path look-ups, resets and events going
 * down, requests going up to the first device that answers them, saved state restored by item
 * name, byte views of registered memory, and who deletes whom. Most tests build a small tree or a
 * chip, act on one device and compare the outcome with exact values. The helper classes make the
 * hidden flow visible: probes write into one shared journal, so its order shows the order of
 * calls, and answering roots return distinctive numbers and keep the arguments they got.
 */
#include "machine/device.h"
#include "machine/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The region record belongs to the machine that answers the region requests; this test
// program has no such machine and gives it a stand-in layout.
struct devRegion {
    uint32_t address = 0;
};

namespace {

// Copies by length instead of stopping at a terminator, so a zero byte inside a name would still
// show up in a comparison.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

// A device that records what reaches it, in a log shared by the whole tree.
class Probe : public Device {
public:
    // The journal is borrowed, not owned, and must outlive the device because the destructor still
    // writes to it.
    Probe(const char *deviceName, Device *owner, std::vector<std::string> *journal)
        : Device(AString(deviceName), owner), log(journal)
    {}
    // The name is still readable here: the Device part that holds it is destroyed after this body
    // has run.
    ~Probe() override { log->push_back("delete " + text(name)); }

    void reset() override
    {
        // Logging comes before the base call, which passes the reset on to the children. Swapped,
        // the journal would list children ahead of their parent.
        log->push_back("reset " + text(name));
        Device::reset();
    }
    void event(int code) override
    {
        log->push_back("event " + std::to_string(code) + " " + text(name));
        Device::event(code);
    }

    std::vector<std::string> *log;
};

// The root answers the upward requests, as a machine does.
class Answering : public Probe {
public:
    using Probe::Probe;
    int notify(Device *sender, int code, void *data) override
    {
        lastSender = sender;
        lastData = data;
        // Derived from the code so that the caller's result proves which code arrived, and differs
        // from the 0 that a root without an override gives.
        return code * 10;
    }
    int trimRegions() override { return 7; }
    Device *lastSender = nullptr;
    void *lastData = nullptr;
};

// Members are initialised in declaration order, so each owner has to be declared above the devices
// that name it. That order also fixes the order of siblings: MADAM comes before CLIO.
struct Tree {
    std::vector<std::string> log;
    Answering *root = new Answering("3DO", nullptr, &log);
    Probe *madam = new Probe("MADAM", root, &log);
    Probe *cel = new Probe("CELEngine", madam, &log);
    Probe *clio = new Probe("CLIO", root, &log);
    Probe *xbus = new Probe("XBUS", clio, &log);
    Probe *cd = new Probe("CD-Drive", xbus, &log);
    // Deleting the root takes the whole tree with it. The log is still alive at this point, since
    // members are destroyed after this body, so the probes can write their last entries.
    ~Tree() { delete root; }
};

TEST(Device, FullPathsAndLookUps)
{
    Tree t;
    // The root's own name is left out of every path, which is what lets a full path be handed
    // straight back to findChild on the root.
    EXPECT_EQ(text(t.root->fullPath()), "");
    EXPECT_EQ(text(t.madam->fullPath()), "MADAM");
    EXPECT_EQ(text(t.cel->fullPath()), "MADAM/CELEngine");
    EXPECT_EQ(text(t.cd->fullPath()), "CLIO/XBUS/CD-Drive");

    struct Case {
        Device *from;
        const char *path;
        Device *expected;
    };
    const Case cases[] = {
        {t.root, "", t.root},
        {t.root, "MADAM", t.madam},
        {t.root, "MADAM/", t.madam}, // an empty tail yields the device itself
        {t.root, "madam", nullptr},  // case matters
        {t.root, "/MADAM", nullptr}, // looks for a child with an empty name
        {t.root, "MADAM/CELEngine", t.cel},
        {t.root, "CLIO/XBUS/CD-Drive", t.cd},
        {t.clio, "XBUS/CD-Drive", t.cd}, // relative to the device asked
        {t.root, "CLIO/XBUS/CD-Drive/more", nullptr},
        {t.root, "MADAMX", nullptr},
        {t.madam, "CELEngine", t.cel},
    };
    for (const Case &c : cases) EXPECT_EQ(c.from->findChild(AString(c.path)), c.expected) << c.path;

    // Every device is found again from the root by its full path.
    for (Device *d :
         {static_cast<Device *>(t.madam), static_cast<Device *>(t.cel), static_cast<Device *>(t.cd)})
        EXPECT_EQ(t.root->findChild(d->fullPath()), d);
}

TEST(Device, FirstOfTwoEquallyNamedChildrenWins)
{
    std::vector<std::string> log;
    Probe *root = new Probe("root", nullptr, &log);
    Probe *first = new Probe("DSP", root, &log);
    // No pointer is kept because the root owns this second DSP and deletes it.
    new Probe("DSP", root, &log);
    EXPECT_EQ(root->findChild(AString("DSP")), first);
    delete root;
}

TEST(Device, ResetEventsAndDeletionGoDownInConstructionOrder)
{
    std::vector<std::string> log;
    {
        Tree t;
        t.root->reset();
        EXPECT_EQ(t.log, (std::vector<std::string>{"reset 3DO", "reset MADAM", "reset CELEngine",
                                                   "reset CLIO", "reset XBUS", "reset CD-Drive"}));
        t.log.clear();
        // The event starts at CLIO, so only CLIO and what hangs below it may appear; the root and
        // the MADAM branch stay silent.
        t.clio->event(devEvent::FinishWork);
        EXPECT_EQ(t.log, (std::vector<std::string>{"event 3 CLIO", "event 3 XBUS", "event 3 CD-Drive"}));
        t.log.clear();
        delete t.root;
        // Keeps the destructor of Tree from deleting the root a second time; deleting a null
        // pointer does nothing.
        t.root = nullptr;
        // Each device exactly once; a parent's destructor body runs before its children's.
        EXPECT_EQ(t.log, (std::vector<std::string>{"delete 3DO", "delete MADAM", "delete CELEngine",
                                                   "delete CLIO", "delete XBUS", "delete CD-Drive"}));
    }
}

TEST(Device, UpwardRequestsReachTheNearestAnsweringAncestor)
{
    Tree t;
    int payload = 0;
    // Neither the drive, XBUS nor CLIO overrides notify, so the request climbs three levels to the
    // root, which turns code 2 into 20. The sender must still be the drive, not the last device
    // that passed the request on.
    EXPECT_EQ(t.cd->notify(t.cd, devNotify::Interrupt, &payload), 20);
    EXPECT_EQ(t.root->lastSender, t.cd);
    EXPECT_EQ(t.root->lastData, &payload);
    EXPECT_EQ(t.cel->trimRegions(), 7);
    // The base at a root without overrides answers 0 and does nothing.
    std::vector<std::string> log;
    // Declared after the log, hence destroyed before it, so the destructor's entry has somewhere
    // to go.
    Probe lone("lone", nullptr, &log);
    EXPECT_EQ(lone.notify(&lone, devNotify::Interrupt, nullptr), 0);
    EXPECT_EQ(lone.trimRegions(), 0);
    EXPECT_EQ(lone.watchRegion(nullptr, nullptr), 0);
    lone.unwatchRegion(nullptr);
    lone.touchRegion(nullptr);
    lone.releaseChildren();
}

// A machine that answers every region request and keeps what reached it.
class RegionCache : public Device {
public:
    RegionCache() : Device(AString("3DO"), nullptr) {}
    int watchRegion(const devRegion *region, const devRegionCallback *callback) override
    {
        calls.push_back("watch");
        regionSeen = region;
        callbackSeen = callback;
        // The numeric answers here and in trimRegions differ from each other and from the base's
        // 0, so a mixed-up or dropped request shows in the result.
        return 11;
    }
    void unwatchRegion(const devRegion *region) override
    {
        calls.push_back("unwatch");
        regionSeen = region;
    }
    void touchRegion(const devRegion *region) override
    {
        calls.push_back("touch");
        regionSeen = region;
    }
    int trimRegions() override
    {
        calls.push_back("trim");
        return 12;
    }
    void findRegions(ATArray<devRegion> &out, uint32_t address, int kind, int subkind) override
    {
        calls.push_back("find " + std::to_string(address) + " " + std::to_string(kind) + " " +
                        std::to_string(subkind));
        // Only the address is kept: the test needs to know that the caller's own array arrived,
        // not a copy.
        outSeen = &out;
    }
    void collectRegions(ATArray<devRegion> &out, const ATSet<int> &pages, int extra) override
    {
        calls.push_back("collect " + std::to_string(pages.count()) + " " + std::to_string(extra));
        outSeen = &out;
    }
    std::vector<std::string> calls;
    const devRegion *regionSeen = nullptr;
    const devRegionCallback *callbackSeen = nullptr;
    const void *outSeen = nullptr;
};

TEST(Device, RegionRequestsPassUpWithTheirArguments)
{
    RegionCache *machine = new RegionCache;
    Device *madam = new Device(AString("MADAM"), machine);
    Device *cel = new Device(AString("CELEngine"), madam);
    // Made-up addresses that serve as identities. The machine stores them and the test compares
    // them, but nothing may dereference them.
    const devRegion *region = reinterpret_cast<const devRegion *>(0x1000);
    const devRegionCallback *callback = reinterpret_cast<const devRegionCallback *>(0x2000);
    ATArray<devRegion> found;
    ATSet<int> pages;
    pages.insert(3);
    pages.insert(4);

    EXPECT_EQ(cel->watchRegion(region, callback), 11);
    EXPECT_EQ(machine->callbackSeen, callback);
    cel->unwatchRegion(region);
    cel->touchRegion(region);
    EXPECT_EQ(machine->regionSeen, region);
    EXPECT_EQ(cel->trimRegions(), 12);
    cel->findRegions(found, 0x200000, 1, 2);
    EXPECT_EQ(machine->outSeen, &found);
    // Both requests use the same array, so without this the next check would pass on the address
    // left by findRegions.
    machine->outSeen = nullptr;
    madam->collectRegions(found, pages, 5);
    EXPECT_EQ(machine->outSeen, &found);
    // Address 0x200000 is 2097152 in decimal, and the set counts 2 because it holds pages 3 and 4.
    EXPECT_EQ(machine->calls, (std::vector<std::string>{"watch", "unwatch", "touch", "trim",
                                                        "find 2097152 1 2", "collect 2 5"}));
    delete machine;

    // At a root without overrides they do nothing and answer 0.
    Device root(AString("SMS"), nullptr);
    EXPECT_EQ(root.watchRegion(region, callback), 0);
    EXPECT_EQ(root.trimRegions(), 0);
    EXPECT_EQ(root.notify(&root, devNotify::Interrupt, nullptr), 0);
    root.unwatchRegion(region);
    root.touchRegion(region);
    root.findRegions(found, 0, 0, 0);
    root.collectRegions(found, pages, 0);
    // The array was handed to both requests on the bare root and to the recording machine, and
    // none of them may have added to it.
    EXPECT_TRUE(found.isEmpty());
}

// A device with a few registered items.
class Chip : public Device {
public:
    // The member initialisers run before this body, so the fields hold their starting values when
    // they are registered. An item refers to the field itself, not to a snapshot, so writes
    // through the registry change the chip.
    explicit Chip(int16_t version = 0) : Device(AString("CHIP"), nullptr), version(version)
    {
        registerItem(AString("Regs"), regs, AString("R@4 32"));
        registerItem(AString("Mode"), mode, AString("8@h"));
        registerItem(AString("Memory"), memory, AString("8"), 3);
    }
    int16_t stateVersion() override { return version; }
    // Called by loadState for a restored name. The name is recorded before the answer is given, so
    // a refused item is logged too; answering false for the name in refuse makes the whole load
    // fail.
    bool valueChanged(const AString &itemName) override
    {
        changed.push_back(text(itemName));
        return text(itemName) != refuse;
    }

    uint32_t regs[4] = {1, 2, 3, 4};
    uint8_t mode = 0x11;
    uint8_t memory[16] = {};
    int16_t version;
    std::vector<std::string> changed;
    std::string refuse;
};

// Bytes are given in memory order, so on a little-endian host {9, 0, 0, 0} stands for the 32-bit
// value 9.
AData bytesOf(std::vector<uint8_t> bytes)
{
    return AData(bytes.data(), int32_t(bytes.size()));
}

TEST(Device, RegistryKeepsRegistrationOrderAndLayouts)
{
    Chip chip;
    // A reference to the chip's own registry, so the checks after the second registration see the
    // change without fetching it again.
    const Device::Registry &items = *chip.registry();
    ASSERT_EQ(items.count(), 3);
    EXPECT_EQ(text(items.keyAt(0)), "Regs");
    EXPECT_EQ(text(items.keyAt(1)), "Mode");
    EXPECT_EQ(text(items.keyAt(2)), "Memory");
    const devItem &regs = items.valueAt(0);
    // Size is in bytes: four elements of 4 bytes each.
    EXPECT_EQ(regs.size, 16);
    EXPECT_EQ(regs.data, reinterpret_cast<uint8_t *>(chip.regs));
    EXPECT_EQ(text(regs.attributes.valueAt(regs.attributes.indexOf(AString("type"))).toString()), "R@4 32");
    EXPECT_EQ(items.valueAt(2).swizzle, 3);

    // Registering a name again replaces the item in place.
    uint16_t other = 0;
    chip.registerItem(AString("Mode"), other, AString("16@h"));
    EXPECT_EQ(items.count(), 3);
    // Mode went from 1 byte to 2 yet is still at index 1, between Regs and Memory.
    EXPECT_EQ(items.valueAt(1).size, 2);
}

TEST(Device, LoadStateRestoresByName)
{
    Chip chip;
    ATHash<AString, AData> saved;
    // Saved in the opposite order to registration on purpose. The bytes must find their item by
    // name, and valueChanged is expected in the order of these insertions.
    saved.insert(AString("Mode"), bytesOf({0x42}));
    saved.insert(AString("Regs"), bytesOf({9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0}));
    EXPECT_TRUE(chip.loadState(saved, 0));
    EXPECT_EQ(chip.mode, 0x42);
    EXPECT_EQ(chip.regs[0], 9u);
    EXPECT_EQ(chip.regs[3], 6u);
    EXPECT_EQ(chip.changed, (std::vector<std::string>{"Mode", "Regs"}));
    EXPECT_EQ(chip.memory[0], 0); // not mentioned: unchanged
}

TEST(Device, LoadStateVersionAndEmptyCases)
{
    Chip chip(1);
    ATHash<AString, AData> saved;
    EXPECT_FALSE(chip.loadState(saved, 1)); // items but an empty map
    saved.insert(AString("Mode"), bytesOf({0x42}));
    // The chip is at version 1, so a state of version 2 is turned down before any byte is written,
    // as the unchanged mode shows.
    EXPECT_FALSE(chip.loadState(saved, 2));
    EXPECT_EQ(chip.mode, 0x11);
    EXPECT_TRUE(chip.loadState(saved, 0x10001)); // only the low 16 bits count
    EXPECT_EQ(chip.mode, 0x42);

    Chip negative(-1);
    // The version is a signed 16-bit number, and the low 16 bits of 0xFFFF are the same bits as
    // -1.
    EXPECT_TRUE(negative.loadState(saved, 0xFFFF));

    std::vector<std::string> log;
    Probe empty("empty", nullptr, &log);
    EXPECT_TRUE(empty.loadState(ATHash<AString, AData>(), 5)); // no items: always true
}

TEST(Device, FailedLoadStateLeavesEveryItemUnchanged)
{
    // Differs from the chip's initial 1, 2, 3, 4, so a partial restore cannot go unnoticed.
    const std::vector<uint8_t> goodRegs = {9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0};
    struct Case {
        const char *why;
        // A list of pairs instead of a map, because the order of the entries matters and one case
        // repeats a name.
        std::vector<std::pair<const char *, std::vector<uint8_t>>> entries;
        const char *refuse;
    };
    const Case cases[] = {
        {"last entry one byte short",
         {{"Mode", {0x42}}, {"Regs", {9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0}}},
         ""},
        {"entry too long", {{"Regs", goodRegs}, {"Mode", {1, 2}}}, ""},
        {"unknown name with bytes", {{"Regs", goodRegs}, {"Ghost", {1}}}, ""},
        {"refused by the device", {{"Mode", {0x42}}, {"Regs", goodRegs}}, "Regs"},
        {"repeated name refused later", {{"Mode", {0x42}}, {"Mode", {0x43}}, {"Regs", goodRegs}}, "Regs"},
    };
    for (const Case &c : cases) {
        Chip chip;
        chip.refuse = c.refuse;
        // Holds 17 bytes: the 16 of regs, then mode in the last one.
        uint8_t before[sizeof chip.regs + 1];
        std::memcpy(before, chip.regs, sizeof chip.regs);
        before[sizeof chip.regs] = chip.mode;
        ATHash<AString, AData> saved;
        // The multiple insert lets both Mode entries of the last case reach loadState; a replacing
        // insert would leave just one.
        for (const auto &[itemName, bytes] : c.entries) saved.insertMulty(AString(itemName), bytesOf(bytes));
        EXPECT_FALSE(chip.loadState(saved, 0)) << c.why;
        EXPECT_EQ(std::memcmp(before, chip.regs, sizeof chip.regs), 0) << c.why;
        // The repeated name is the hard case: Mode would go from 0x11 to 0x42 to 0x43 before Regs
        // is refused. The value to return to is 0x11, not the 0x42 of the first entry.
        EXPECT_EQ(chip.mode, before[sizeof chip.regs]) << c.why;
        EXPECT_EQ(chip.registry()->count(), 3) << c.why; // nothing was added
        EXPECT_EQ(chip.registry()->indexOf(AString("Ghost")), -1) << c.why;
    }
}

TEST(Device, EmptyEntryUnderAnUnknownNameIsHarmless)
{
    Chip chip;
    ATHash<AString, AData> saved;
    // The same unknown name with one byte fails the load in the test above. With no bytes there is
    // nothing to place, so the rest of the state still loads.
    saved.insert(AString("Ghost"), AData());
    saved.insert(AString("Mode"), bytesOf({0x42}));
    EXPECT_TRUE(chip.loadState(saved, 0));
    EXPECT_EQ(chip.mode, 0x42);
    EXPECT_EQ(chip.registry()->indexOf(AString("Ghost")), -1);
}

TEST(Device, MemoryViewSwizzleAndBounds)
{
    Chip chip;
    // Each byte carries its own index in the low digit, so a value read back tells which position
    // it came from.
    for (int i = 0; i < 16; ++i) chip.memory[i] = uint8_t(0xA0 + i);
    devMemoryView view = chip.memoryView(AString("Memory"));
    ASSERT_NE(view.item, nullptr);
    EXPECT_EQ(view.size(), 16);
    // Swizzle 3 flips the low two address bits: 0 reads index 3, 5 reads index 6 and 15 reads
    // index 12. Writes follow the same mapping, so address 1 lands in index 2.
    EXPECT_EQ(view.read(0), 0xA3); // big-endian words held in host order
    EXPECT_EQ(view.read(5), 0xA6);
    EXPECT_EQ(view.read(15), 0xAC);
    view.write(1, 0x55);
    EXPECT_EQ(chip.memory[2], 0x55);

    // Outside the item: reads 0, writes nothing.
    uint8_t copy[16];
    std::memcpy(copy, chip.memory, 16);
    // Covers one below, one past the end and far outside. The last two have zero in their low 32
    // bits, so a bounds check made after narrowing to 32 bits would take them for address 0.
    for (int64_t address : {int64_t(-1), int64_t(16), int64_t(1000), int64_t(0x100000000), INT64_MIN}) {
        EXPECT_EQ(view.read(address), 0) << address;
        view.write(address, 0xEE);
    }
    EXPECT_EQ(std::memcmp(copy, chip.memory, 16), 0);

    // Unknown ops and unknown names yield 0 and change nothing; the look-up adds nothing.
    EXPECT_EQ(view.access(view.item, 7, 0, 0), 0);
    devMemoryView none = chip.memoryView(AString("Nothing"));
    EXPECT_EQ(none.item, nullptr);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.read(0), 0);
    none.write(0, 1);
    EXPECT_EQ(chip.registry()->count(), 3);

    // A plain item reads straight through.
    devMemoryView mode = chip.memoryView(AString("Mode"));
    EXPECT_EQ(mode.read(0), 0x11);
    // The item is a single byte, so address 1 is already outside it.
    EXPECT_EQ(mode.read(1), 0);
}

TEST(Device, StateSafeTypes)
{
    // These are checked while compiling, so a wrong answer stops the build. Accepted types have
    // the same width everywhere; long, size_t and long double vary between platforms, and a saved
    // pointer means nothing in a later run.
    static_assert(devStateSafe<uint32_t>());
    static_assert(devStateSafe<int16_t[8]>());
    static_assert(devStateSafe<bool>());
    static_assert(devStateSafe<double>());
    static_assert(!devStateSafe<void *>());
    static_assert(!devStateSafe<long>());
    static_assert(!devStateSafe<size_t>());
    static_assert(!devStateSafe<long double>());
    // An array is judged by its element type: int16_t[8] passes above, an array of pointers does
    // not.
    static_assert(!devStateSafe<uint8_t *[4]>());
    enum class Mode : uint8_t { A, B };
    // An enum with a fixed underlying type has a known width, so it may be saved.
    static_assert(devStateSafe<Mode>());
    SUCCEED();
}

TEST(Platform, TickCounterItemAndBaseSlots)
{
    Platform machine(AString("ColecoVision"));
    const Device::Registry &items = *machine.registry();
    ASSERT_EQ(items.count(), 1);
    EXPECT_EQ(text(items.keyAt(0)), "TickCounter");
    const devItem &tick = items.valueAt(0);
    EXPECT_EQ(tick.size, 4);
    EXPECT_EQ(tick.swizzle, 0);
    EXPECT_EQ(text(tick.attributes.valueAt(tick.attributes.indexOf(AString("type"))).toString()), "32@h");
    EXPECT_EQ(machine.tickCounter, 0u);
    EXPECT_EQ(text(machine.fullPath()), "");
    EXPECT_EQ(machine.platformVersion(), 0);
    EXPECT_TRUE(machine.infoText().isEmpty());
    machine.setOption(0, 1);
    machine.runFrame();
    machine.presentFrame(true);
    // The base runFrame leaves the counter alone; advancing it is up to the derived machine.
    EXPECT_EQ(machine.tickCounter, 0u);

    ATHash<AString, AVariant> a = machine.extraOptions();
    ATHash<AString, AVariant> b = machine.extraOptions();
    // Each call must hand out its own map, so an entry added to one may not appear in the other.
    a.insert(AString("x"), AVariant(1));
    EXPECT_EQ(a.count(), 1);
    EXPECT_EQ(b.count(), 0);
}

// A machine that runs a fixed number of cycles per slice.
class Counting : public Platform {
public:
    Counting() : Platform(AString("SMS")) {}
    // Also what platformVersion reports for this machine, as the first check of the next test
    // shows.
    int16_t stateVersion() override { return 3; }
    void runFrame() override { tickCounter += 59659; }
};

TEST(Platform, TickCounterWrapsAndTravelsWithTheState)
{
    Counting machine;
    EXPECT_EQ(machine.platformVersion(), 3);
    machine.runFrame();
    EXPECT_EQ(machine.tickCounter, 59659u);
    // This is 101 short of 2^32, so adding 59659 wraps the unsigned counter to 59558.
    machine.tickCounter = 0xFFFFFFFFu - 100;
    machine.runFrame();
    EXPECT_EQ(machine.tickCounter, 59659u - 101);

    devMemoryView view = machine.memoryView(AString("TickCounter"));
    // Set after the view was made, to show that the view reads the live counter. With no swizzle,
    // address 0 is the lowest byte on a little-endian host.
    machine.tickCounter = 0x12345678;
    EXPECT_EQ(view.read(0), 0x78);
    ATHash<AString, AData> saved;
    // Little-endian 0x012C, which is 300.
    saved.insert(AString("TickCounter"), bytesOf({0x2C, 0x01, 0, 0}));
    EXPECT_TRUE(machine.loadState(saved, 3));
    EXPECT_EQ(machine.tickCounter, 300u);
}

// A machine that holds chips as members, with nothing in its destructor, and a chip of its
// own that keeps a sub-unit on the heap and one as a member; heap chips are added around them.
class WithMembers : public Platform {
public:
    // Initialisation follows the declaration order of the members, so the child list becomes Pad,
    // CPU, VDP, Link. The Platform part is complete by then, which allows this to be passed as
    // owner.
    explicit WithMembers(std::vector<std::string> *journal)
        : Platform(AString("GameBoy")), first(new Probe("Pad", this, journal)), cpu("CPU", this, journal),
          video("VDP", this, journal), last(new Probe("Link", this, journal))
    {}
    class Chip : public Probe {
    public:
        Chip(const char *chipName, Device *owner, std::vector<std::string> *journal)
            : Probe(chipName, owner, journal), onHeap(new Probe("Timer", this, journal)),
              member("Latch", this, journal)
        {}
        Probe *onHeap;
        Probe member;
    };
    Probe *first;
    // The order matters twice: chips join the child list from left to right and are destroyed from
    // right to left.
    Chip cpu, video;
    Probe *last;
};

TEST(Platform, MemberChipsLeaveTheListHeapChipsAreDeleted)
{
    std::vector<std::string> log;
    auto *machine = new WithMembers(&log);
    EXPECT_EQ(machine->findChild(AString("CPU")), &machine->cpu);
    EXPECT_EQ(machine->findChild(AString("VDP/Latch")), &machine->video.member);
    // Only direct children count; the timers and latches belong to the two chips.
    EXPECT_EQ(machine->children.count(), 4);

    // A heap child deleted by hand takes itself out of the list; the others keep their order.
    delete machine->first;
    ASSERT_EQ(machine->children.count(), 3);
    EXPECT_EQ(machine->child(0), &machine->cpu);
    EXPECT_EQ(machine->child(2), machine->last);
    // Drops the entry for Pad, so the final comparison covers the machine's own destruction alone.
    log.clear();

    // Each device exactly once (ASan reports a double delete or a leak): the members in reverse
    // order of declaration, each with its own heap sub-unit, then the heap chip the base holds.
    delete machine;
    // For VDP, its member Latch goes first, then the chip's own destructor body logs, and then the
    // Device base deletes the Timer it still holds. CPU repeats this, and the machine's base
    // deletes Link last. A member must have left its owner's list by the time that base runs, or
    // it would be deleted again.
    EXPECT_EQ(log, (std::vector<std::string>{"delete Latch", "delete VDP", "delete Timer", "delete Latch",
                                             "delete CPU", "delete Timer", "delete Link"}));
}

} // namespace

// Memory a device allocates is registered by its first element and element count: the item
// covers exactly those bytes, a view and a state load reach them, and a null or empty memory
// gives an empty item.
TEST(Device, AllocatedMemoryItems)
{
    struct Owner : Device {
        Owner() : Device(AString("DRAM"), nullptr), words(new uint32_t[4]{0x11223344, 2, 3, 4})
        {
            // The count is in elements, so 4 words give an item of 16 bytes.
            registerMemory(AString("Words"), words.get(), 4, AString("32@h"), 3);
            registerMemory(AString("None"), static_cast<uint16_t *>(nullptr), 8, AString("16"));
            // Valid memory with a negative count, so the empty item here comes from the count and
            // not from the pointer.
            registerMemory(AString("Negative"), words.get(), -1, AString("32"));
        }
        std::unique_ptr<uint32_t[]> words;
    } owner;
    const devItem &item = owner.items[AString("Words")];
    EXPECT_EQ(item.size, 16);
    EXPECT_EQ(item.data, reinterpret_cast<uint8_t *>(owner.words.get()));
    // On a little-endian host 0x11 is the byte at offset 3, which is where swizzle 3 sends address
    // 0.
    EXPECT_EQ(owner.memoryView(AString("Words")).read(0), 0x11); // big-endian byte order
    EXPECT_EQ(owner.items[AString("None")].size, 0);
    EXPECT_EQ(owner.items[AString("Negative")].size, 0);

    ATHash<AString, AData> saved;
    // Saves every item, the two empty ones included, so the load also has to accept entries of
    // zero bytes for them.
    for (int i = 0; i < owner.items.count(); ++i) {
        const devItem &each = owner.items.valueAt(i);
        saved.insert(owner.items.keyAt(i), AData(each.data, each.size));
    }
    const uint32_t replacement[4] = {9, 8, 7, 6};
    saved[AString("Words")] = AData(replacement, 16);
    ASSERT_TRUE(owner.loadState(saved, owner.stateVersion()));
    // Read through the device's own pointer, which shows that the load wrote into the allocated
    // memory itself.
    EXPECT_EQ(owner.words[3], 6u);
}
