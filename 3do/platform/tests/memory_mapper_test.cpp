// The watch map against its own self test, hand-made span cases and a plain model, and the
// least-recently-used list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "3do/platform/memory_mapper.h"

namespace {

// Exercises memoryMapper and regionLRU through their public calls. Listener binds to a map's
// release and change hooks and logs what arrives, so a test can check who was notified, at which
// offset and in which order; owners in dropOnChange make it call removeRange from inside the
// notification. A map also reports releases while it is being destroyed, so each test declares its
// Listener before the map and thereby outlives it. The random test compares the map with a plain
// vector of ranges, and the last test follows the list's order by node number.
struct Listener : ADelegateAllow {
    std::vector<watchRange> released;
    std::vector<std::pair<watchRange, int>> changed; // range, offset
    std::vector<void *> dropOnChange;                // owners whose ranges ask for removal
    void onRelease(memoryMapper *, const watchRange &r) { released.push_back(r); }
    void onChange(memoryMapper *m, const watchRange &r, int offset, int)
    {
        changed.push_back({r, offset});
        if (std::find(dropOnChange.begin(), dropOnChange.end(), r.owner) != dropOnChange.end())
            m->removeRange(r);
    }
    void attach(memoryMapper &m)
    {
        m.releaseHook.bind(this, &Listener::onRelease);
        m.changeHook.bind(this, &Listener::onChange);
    }
};

// The number serves only as an identity: the tests compare these pointers and never follow them.
void *owner(intptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// Builds the half-open range [first, first + count). Tests that don't care about type or key get 1
// and 0.
watchRange range(int first, int count, intptr_t who, int type = 1, int key = 0)
{
    watchRange r;
    r.type = type;
    r.first = first;
    r.count = count;
    r.owner = owner(who);
    r.key = key;
    return r;
}

TEST(memoryMapper, selfTestPasses)
{
    EXPECT_TRUE(memoryMapper::selfTest());
}

TEST(memoryMapper, touchingRangesStaySeparateAndABridgeMergesThem)
{
    Listener l;
    memoryMapper m(100);
    l.attach(m);
    ASSERT_TRUE(m.addRange(range(10, 10, 1)));
    ASSERT_TRUE(m.addRange(range(20, 10, 2))); // touches the first: [10,20) and [20,30)
    EXPECT_EQ(m.spansInUse(), 2);
    // [15,25) shares indices with both neighbours, so all three ranges now belong to one span.
    ASSERT_TRUE(m.addRange(range(15, 10, 3)));
    EXPECT_EQ(m.spansInUse(), 1);
    // rangeCount answers for the whole span, not for the index: only the first range covers 10,
    // yet the count is 3.
    EXPECT_EQ(m.rangeCount(10), 3);
    EXPECT_EQ(m.rangeCount(29), 3);
    // Without the bridge nothing overlaps any more, so the span has to split again.
    m.removeRange(range(15, 10, 3));
    EXPECT_EQ(m.spansInUse(), 2);
    EXPECT_EQ(m.rangeCount(10), 1);
    EXPECT_EQ(m.rangeCount(20), 1);
    ASSERT_EQ(l.released.size(), 1u);
    EXPECT_EQ(l.released[0].owner, owner(3));
    // Removal compares first, owner, count and type, never the key.
    m.removeRange(range(10, 10, 1, 1, 77));
    EXPECT_EQ(l.released.size(), 2u);
    m.removeRange(range(20, 10, 9)); // not registered: nothing
    EXPECT_EQ(l.released.size(), 2u);
    EXPECT_TRUE(m.watched(25));
}

TEST(memoryMapper, refusesEmptyNegativeAndOversizedRanges)
{
    // No hooks are bound here, so the map must also cope without a listener, down to releasing its
    // last range on destruction.
    memoryMapper m(64);
    EXPECT_FALSE(m.addRange(range(0, 0, 1)));
    EXPECT_FALSE(m.addRange(range(-1, 4, 1)));
    EXPECT_FALSE(m.addRange(range(60, 5, 1)));
    EXPECT_FALSE(m.addRange(range(0x7FFFFFF0, 0x20, 1))); // would wrap in 32 bits
    // [60,64) ends exactly at the map's size and is accepted; one index more, as above, is
    // refused.
    EXPECT_TRUE(m.addRange(range(60, 4, 1)));
    EXPECT_EQ(m.spansInUse(), 1);
    m.write(64); // past the end: nothing
    m.write(-5);
    m.removeRange(range(-1, 4, 1));
}

// platform3DO depends on this rule: its change handlers remove a range while the map is still
// delivering the store.
TEST(memoryMapper, removalFromANotificationWaitsUntilTheStoreIsDone)
{
    Listener l;
    memoryMapper m(100);
    l.attach(m);
    m.addRange(range(0, 10, 1));
    m.addRange(range(5, 10, 2));
    m.addRange(range(8, 10, 3));
    l.dropOnChange = {owner(1)};
    m.write(9);
    // Every range covering the index heard of the store, the dropped one included, and its
    // release came after all of them.
    ASSERT_EQ(l.changed.size(), 3u);
    // Offsets count from each range's own start: index 9 is 9 into [0,10), 4 into [5,15) and 1
    // into [8,18).
    EXPECT_EQ(l.changed[0].second, 9);
    EXPECT_EQ(l.changed[1].second, 4);
    EXPECT_EQ(l.changed[2].second, 1);
    ASSERT_EQ(l.released.size(), 1u);
    EXPECT_EQ(l.released[0].owner, owner(1));
    // Index 4 was covered by the dropped range alone, while 9 still lies in the span of the other
    // two.
    EXPECT_FALSE(m.watched(4));
    EXPECT_EQ(m.rangeCount(9), 2);
}

TEST(memoryMapper, clearReleasesEverythingOnce)
{
    Listener l;
    {
        memoryMapper m(1000);
        l.attach(m);
        // Each range overlaps the next by three indices, so all fifty form a single span over
        // [0,353) that clear has to take apart. The first owner is null, which the map accepts
        // like any other.
        for (int i = 0; i < 50; ++i) m.addRange(range(i * 7, 10, i));
        m.clear();
        EXPECT_EQ(l.released.size(), 50u);
        EXPECT_EQ(m.spansInUse(), 0);
        for (int i = 0; i < 1000; ++i) ASSERT_FALSE(m.watched(i));
        // A cleared map still takes new ranges; this one is left for the destructor.
        m.addRange(range(0, 5, 1));
    }
    EXPECT_EQ(l.released.size(), 51u); // destruction releases what is left
}

TEST(memoryMapper, removeByKeyAndCollect)
{
    memoryMapper m(100);
    // The first two ranges overlap and share a span, and the third stands alone. Keys and types
    // are mixed so that selecting by either picks the first and third.
    m.addRange(range(0, 10, 1, 1, 5));
    m.addRange(range(5, 10, 2, 2, 6));
    m.addRange(range(50, 10, 3, 1, 5));
    ATArray<watchRange> out;
    ATSet<int> types;
    types.insert(1);
    m.collect(out, types);
    EXPECT_EQ(out.count(), 2);
    // No range carries key 0, so both spans stay.
    m.removeByKey(0);
    EXPECT_EQ(m.spansInUse(), 2);
    m.removeByKey(5);
    EXPECT_EQ(m.spansInUse(), 1);
    // Index 7 lay in both overlapping ranges; only the one with key 6 is left.
    EXPECT_EQ(m.rangeAt(7, 0).owner, owner(2));
    EXPECT_EQ(overlapLength(0, 10, 5, 20), 5);
    // The ends are exclusive, so ranges that merely touch overlap by 0.
    EXPECT_EQ(overlapLength(0, 10, 10, 20), 0);
}

// Random registrations, removals and stores against a plain list of ranges: the watched
// indices, the notified ranges and the span each index belongs to must agree.
TEST(memoryMapper, matchesAPlainModel)
{
    constexpr int size = 300;
    // The fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 random(1234);
    Listener l;
    memoryMapper m(size);
    l.attach(m);
    std::vector<watchRange> model;
    intptr_t next = 1;
    for (int step = 0; step < 4000; ++step) {
        const int what = int(random() % 10);
        if (what < 4) {
            const int first = int(random() % size);
            // Starts near the end with counts up to 40 sometimes overrun the map, so refusals are
            // tested too.
            const int count = 1 + int(random() % 40);
            // Each attempt takes a fresh owner number, so a removal can match only one range.
            const watchRange r = range(first, count, next++, int(random() % 3));
            const bool fits = first + count <= size;
            EXPECT_EQ(m.addRange(r), fits);
            if (fits) model.push_back(r);
        } else if (what < 7 && !model.empty()) {
            const size_t victim = random() % model.size();
            const size_t before = l.released.size();
            m.removeRange(model[victim]);
            // No store is being delivered at this point, so the release must come at once and
            // exactly once.
            ASSERT_EQ(l.released.size(), before + 1);
            EXPECT_EQ(l.released.back().owner, model[victim].owner);
            model.erase(model.begin() + ptrdiff_t(victim));
        } else {
            // Removal draws also land here while the model is empty. dropOnChange stays empty, so
            // a store never alters the registrations.
            const int index = int(random() % size);
            l.changed.clear();
            m.write(index);
            std::vector<void *> expected, got;
            for (const watchRange &r : model)
                if (r.covers(index)) expected.push_back(r.owner);
            for (const auto &c : l.changed) {
                got.push_back(c.first.owner);
                EXPECT_EQ(c.second, index - c.first.first);
            }
            // Sorting leaves the delivery order out of the comparison; only the set of notified
            // owners counts.
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expected) << "step " << step;
        }
        if (step % 50 == 0) {
            // Spans are the connected groups of overlapping ranges.
            for (int i = 0; i < size; ++i) {
                const bool covered =
                    std::any_of(model.begin(), model.end(), [&](const watchRange &r) { return r.covers(i); });
                ASSERT_EQ(m.watched(i), covered) << i;
                if (!covered) continue;
                std::vector<bool> in(model.size(), false);
                bool grew = true;
                // Start from the ranges covering i, then keep adding any range that overlaps a
                // member until a full pass adds none. With [0,10), [5,15) and [12,20), index 2
                // reaches all three, so rangeCount(2) must be 3.
                for (size_t k = 0; k < model.size(); ++k) in[k] = model[k].covers(i);
                while (grew) {
                    grew = false;
                    for (size_t a = 0; a < model.size(); ++a) {
                        if (in[a]) continue;
                        for (size_t b = 0; b < model.size(); ++b) {
                            if (in[b] && overlapLength(model[a].first, model[a].first + model[a].count,
                                                       model[b].first, model[b].first + model[b].count) > 0) {
                                in[a] = grew = true;
                                break;
                            }
                        }
                    }
                }
                ASSERT_EQ(m.rangeCount(i), int(std::count(in.begin(), in.end(), true))) << i;
            }
        }
    }
}

TEST(regionLRU, orderTouchAndStaleNodes)
{
    regionLRU lru;
    int a = 1, b = 2, c = 3;
    const int na = lru.insert(&a), nb = lru.insert(&b), nc = lru.insert(&c);
    EXPECT_EQ(lru.oldestNode(), na);
    EXPECT_EQ(lru.newestNode(), nc);
    // Touching moves a node to the newest end: a, b, c becomes b, c, a.
    lru.touch(na);
    EXPECT_EQ(lru.oldestNode(), nb);
    EXPECT_EQ(lru.newestNode(), na);
    lru.remove(nb);
    EXPECT_EQ(lru.oldestNode(), nc);
    EXPECT_EQ(lru.inUse(), 2);
    // A node removed twice, touched after removal or never handed out changes nothing.
    lru.remove(nb);
    lru.touch(nb);
    lru.remove(99);
    lru.touch(-1);
    EXPECT_EQ(lru.inUse(), 2);
    EXPECT_EQ(lru.oldestNode(), nc);
    EXPECT_EQ(lru.newestNode(), na);
    // The node released last is reused first.
    EXPECT_EQ(lru.insert(&b), nb);
    // The order is now c, a, b, so the removals take a middle node, then the oldest, then the last
    // one left.
    lru.remove(na);
    lru.remove(nc);
    lru.remove(nb);
    // An empty list answers -1, and trimRegions in platform3DO stops on a negative oldest node.
    EXPECT_EQ(lru.oldestNode(), -1);
    EXPECT_EQ(lru.newestNode(), -1);
}

} // namespace
