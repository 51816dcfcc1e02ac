/*
 * Checks a map between source and target lengths that is built from elements, each covering some
 * source units and some target units, with neighbours of equal shape folded into runs. The fixed
 * cases edit a map through setElement, then compare its run list, flattened by rows, or its
 * lookups and cursor. The random test applies each edit to both the map and NaiveMap, which keeps
 * its elements unfolded, and compares the two through expand and sameElements. Lookups and edits
 * share one cursor inside the map, so some cases do a lookup just to place it.
 */
#include "acore/atextmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Run list of a map as {source offset, source unit, target unit, count, flag} rows.
struct Row {
    uint32_t sourceOffset, sourceUnit, targetUnit, count, flag;
    bool operator==(const Row &) const = default;
};

std::vector<Row> rows(const ATextMap &map)
{
    std::vector<Row> result;
    for (int i = 0; i < map.runCount(); ++i) {
        const ATextMapRun &r = map.run(i);
        result.push_back({r.sourceOffset, r.sourceUnit, r.targetUnit, r.count, r.flag});
    }
    return result;
}

// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison prints rows
// such as {256 16:8 x16 f0}.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << "{" << r.sourceOffset << " " << r.sourceUnit << ":" << r.targetUnit << " x" << r.count << " f"
        << r.flag << "}";
}

TEST(TextMap, SelfTestPasses)
{
    EXPECT_TRUE(textMapSelfTest());
}

// The self test's own steps, with the run lists they must leave behind.
TEST(TextMap, SelfTestStatesStepByStep)
{
    const uint32_t size = 0x100000;
    ATextMap map(size);
    // Sixteen elements of 16 source units fill [256, 512). Each call turns 1:1 units into a 16:8
    // element, so setElement answers false, and the equal neighbours must fold into one run.
    for (uint32_t p = 256; p <= 496; p += 16) {
        map.sourceToTarget(p);
        EXPECT_FALSE(map.setElement(p, 16, 8, 0));
    }
    EXPECT_EQ(rows(map),
              (std::vector<Row>{{0, 1, 1, 256, 0}, {256, 16, 8, 16, 0}, {512, 1, 1, size - 512, 0}}));

    // Filled from the top down, so each new element joins the run on its right. The last one, at
    // 512, also meets the run that ends there, and both fold into a run of 32.
    for (uint32_t p = 752; p >= 512; p -= 16) {
        map.sourceToTarget(p);
        map.setElement(p, 16, 8, 0);
    }
    EXPECT_EQ(rows(map),
              (std::vector<Row>{{0, 1, 1, 256, 0}, {256, 16, 8, 32, 0}, {768, 1, 1, size - 768, 0}}));

    // 271 lies inside [256, 272) and 760 inside [752, 768): the other units of both elements turn
    // 1:1 and join the 1:1 runs beside them. 320 starts an element, so its 16 units stand between
    // two 16:8 runs.
    for (uint32_t p : {271u, 320u, 760u}) {
        map.sourceToTarget(p);
        map.setElement(p, 1, 1, 0);
    }
    EXPECT_EQ(rows(map), (std::vector<Row>{{0, 1, 1, 272, 0},
                                           {272, 16, 8, 3, 0},
                                           {320, 1, 1, 16, 0},
                                           {336, 16, 8, 26, 0},
                                           {752, 1, 1, size - 752, 0}}));
    // The 3 + 26 remaining 16:8 elements are each 8 units shorter in the target, 232 in all, and
    // 0x100000 - 232 is 0xFFF18.
    EXPECT_TRUE(map.verify(size, 0xFFF18));

    // One element swallows every run below 1024. It stays apart from the 1:1 tail despite the
    // equal ratio, because runs fold by shape.
    map.sourceToTarget(0);
    map.setElement(0, 1024, 1024, 0);
    EXPECT_EQ(rows(map), (std::vector<Row>{{0, 1024, 1024, 1, 0}, {1024, 1, 1, size - 1024, 0}}));
    EXPECT_TRUE(map.verify(size, size));
}

TEST(TextMap, DefaultMapAndLookups)
{
    ATextMap single;
    EXPECT_EQ(single.sourceToTarget(0), 0u);
    EXPECT_EQ(single.targetToSource(0), 0u);
    EXPECT_TRUE(single.verify(1, 1));
    EXPECT_FALSE(single.verify(2, 1));

    // [0, 32) as two 16:8 elements, then 1:1 units.
    ATextMap map(64);
    map.setElement(0, 16, 8, 0);
    map.setElement(16, 16, 8, 0);
    ASSERT_EQ(map.runCount(), 2);
    // A position inside an element maps to the element's start: 20 lies in [16, 32), whose target
    // begins at 8.
    EXPECT_EQ(map.sourceToTarget(20), 8u);
    EXPECT_EQ(map.lastSource(), 16u);
    EXPECT_EQ(map.currentRun(), 0);
    EXPECT_EQ(map.targetToSource(13), 16u);
    EXPECT_EQ(map.lastTarget(), 8u);
    EXPECT_EQ(map.sourceToTarget(40), 24u);
    EXPECT_EQ(map.targetToSource(16), 32u);
    // Past the end: mapped through the last run.
    EXPECT_EQ(map.sourceToTarget(100), 84u);
    EXPECT_EQ(map.currentRun(), 1);
}

TEST(TextMap, UnchangedElementAndFlag)
{
    ATextMap map(64);
    EXPECT_FALSE(map.setElement(16, 16, 8, 0));
    const std::vector<Row> before = rows(map);
    EXPECT_TRUE(map.setElement(16, 16, 8, 0));
    EXPECT_EQ(rows(map), before);
    // Last element of its run: the cursor moves to the next run.
    EXPECT_EQ(map.currentRun(), 2);

    // The flag is part of the shape, so changing it alone counts as a change and returns false.
    EXPECT_FALSE(map.setElement(16, 16, 8, 5));
    EXPECT_EQ(rows(map), (std::vector<Row>{{0, 1, 1, 16, 0}, {16, 16, 8, 1, 5}, {32, 1, 1, 32, 0}}));
    EXPECT_TRUE(map.verify(64, 56));
}

TEST(TextMap, UnitInsideElementSplitsIt)
{
    ATextMap map(64);
    map.setElement(16, 16, 8, 0);
    map.setElement(32, 16, 8, 0);
    ASSERT_TRUE(map.verify(64, 48));
    // A 1:1 unit at 20 turns the rest of [16, 32) into 1:1 units that join the run before.
    EXPECT_FALSE(map.setElement(20, 1, 1, 0));
    EXPECT_EQ(rows(map), (std::vector<Row>{{0, 1, 1, 32, 0}, {32, 16, 8, 1, 0}, {48, 1, 1, 16, 0}}));
    EXPECT_TRUE(map.verify(64, 56));
}

TEST(TextMap, RangesOutsideTheMapChangeNothing)
{
    ATextMap map(64);
    map.setElement(16, 16, 8, 0);
    const std::vector<Row> before = rows(map);
    EXPECT_FALSE(map.setElement(60, 8, 1, 0));
    EXPECT_FALSE(map.setElement(64, 1, 1, 0));
    EXPECT_FALSE(map.setElement(10, 0, 1, 0));
    // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so an end found by plain addition would seem to lie
    // inside the map. A real change returns false too, hence the comparison of rows below.
    EXPECT_FALSE(map.setElement(1, 0xFFFFFFFF, 1, 0));
    EXPECT_EQ(rows(map), before);
}

TEST(TextMap, ZeroTargetElementsAreSafe)
{
    ATextMap map(32);
    map.setElement(8, 8, 0, 1);
    EXPECT_TRUE(map.verify(32, 24));
    EXPECT_EQ(map.sourceToTarget(12), 8u);
    // The element [8, 16) takes up no target, so target 8 already belongs to source 16.
    EXPECT_EQ(map.targetToSource(8), 16u);
    EXPECT_EQ(map.targetToSource(7), 7u);
}

// A naive model: the list of elements, each {start, source length, target length, flag}.
struct Element {
    uint32_t start, source, target, flag;
};

struct NaiveMap {
    std::vector<Element> elements;

    explicit NaiveMap(uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i) elements.push_back({i, 1, 1, 0});
    }

    // Returns true only when an element with exactly this start, shape and flag is there already;
    // otherwise it rebuilds the list. It checks no bounds, so callers must keep p + sl within the
    // length.
    bool set(uint32_t p, uint32_t sl, uint32_t tl, uint32_t flag)
    {
        const uint32_t e = p + sl;
        for (const Element &el : elements)
            if (el.start <= p && p < el.start + el.source)
                if (el.start == p && el.source == sl && el.target == tl && el.flag == flag) return true;
        std::vector<Element> next;
        for (const Element &el : elements) {
            const uint32_t end = el.start + el.source;
            // Elements that merely touch [p, e) stay whole. For set(20, 1, 1, 0) on an element
            // [16, 32), the loops below leave 16 to 19 and 21 to 31 as units.
            if (end <= p || el.start >= e) {
                next.push_back(el);
                continue;
            }
            // Uncovered units of a partly covered element remain as 1:1 units of flag 0.
            for (uint32_t u = el.start; u < p; ++u) next.push_back({u, 1, 1, 0});
            for (uint32_t u = e; u < end; ++u) next.push_back({u, 1, 1, 0});
        }
        next.push_back({p, sl, tl, flag});
        // The new element was appended last, so sorting by start puts it in its place.
        std::sort(next.begin(), next.end(),
                  [](const Element &a, const Element &b) { return a.start < b.start; });
        elements = next;
        return false;
    }

    uint32_t targetStart(size_t index) const
    {
        uint32_t t = 0;
        for (size_t i = 0; i < index; ++i) t += elements[i].target;
        return t;
    }
};

std::vector<Element> expand(const ATextMap &map)
{
    std::vector<Element> result;
    for (int i = 0; i < map.runCount(); ++i) {
        const ATextMapRun &r = map.run(i);
        for (uint32_t k = 0; k < r.count; ++k)
            result.push_back({r.sourceOffset + k * r.sourceUnit, r.sourceUnit, r.targetUnit, r.flag});
    }
    return result;
}

bool sameElements(const std::vector<Element> &a, const std::vector<Element> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].source != b[i].source || a[i].target != b[i].target ||
            a[i].flag != b[i].flag)
            return false;
    return true;
}

TEST(TextMap, RandomEditsMatchNaiveModel)
{
    const uint32_t length = 300;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        ATextMap map(length);
        NaiveMap model(length);
        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            uint32_t p, sl, tl, flag;
            if (rng() % 4 == 0) {
                // Re-set an existing element with its own shape.
                const Element &el = model.elements[rng() % model.elements.size()];
                // Copied out here because model.set replaces the elements that el refers to.
                p = el.start, sl = el.source, tl = el.target, flag = el.flag;
            } else {
                p = rng() % length;
                // Capped by what is left after p, so the edit stays in range: at p = 299 only 1 is
                // possible. Target lengths are at least 1, so every target position belongs to an
                // element.
                sl = 1 + rng() % std::min<uint32_t>(24, length - p);
                tl = 1 + rng() % 4;
                flag = rng() % 3 == 0 ? rng() % 2 : 0;
                if (rng() % 3 == 0) sl = tl = 1;
            }
            if (rng() % 2) map.sourceToTarget(rng() % length); // moves the cursor somewhere else
            const bool expected = model.set(p, sl, tl, flag);
            ASSERT_EQ(map.setElement(p, sl, tl, flag), expected)
                << p << " " << sl << " " << tl << " " << flag;
            ASSERT_TRUE(sameElements(expand(map), model.elements));

            // Runs are maximal: no two neighbours share a shape.
            for (int i = 1; i < map.runCount(); ++i)
                ASSERT_FALSE(map.run(i).sameShape(map.run(i - 1))) << "run " << i;
            const uint32_t targetTotal = model.targetStart(model.elements.size());
            ASSERT_TRUE(map.verify(length, targetTotal));

            const uint32_t probe = rng() % length;
            // The probe is below the length that the elements cover, so the scan stops before the
            // end of the list.
            size_t index = 0;
            while (model.elements[index].start + model.elements[index].source <= probe) ++index;
            ASSERT_EQ(map.sourceToTarget(probe), model.targetStart(index));
            ASSERT_EQ(map.lastSource(), model.elements[index].start);

            const uint32_t targetProbe = rng() % targetTotal;
            index = 0;
            while (model.targetStart(index + 1) <= targetProbe) ++index;
            ASSERT_EQ(map.targetToSource(targetProbe), model.elements[index].start);
            ASSERT_EQ(map.lastTarget(), model.targetStart(index));
        }
    }
}

// Walking every element in order with its own shape never changes the map, and the cursor
// leaves the last run with -1.
TEST(TextMap, InOrderWalkFollowsCursor)
{
    ATextMap map(200);
    map.setElement(10, 16, 3, 0);
    map.setElement(26, 16, 3, 0);
    map.setElement(50, 5, 9, 2);
    map.setElement(190, 10, 1, 0);
    const std::vector<Row> before = rows(map);
    // Called for its side effect: it puts the cursor on the first run, where the walk begins.
    map.targetToSource(0);
    uint32_t source = 0;
    int steps = 0;
    while (map.currentRun() >= 0) {
        // A copy, because the run is still read after setElement has moved the cursor.
        const ATextMapRun r = map.run(map.currentRun());
        ASSERT_TRUE(map.setElement(source, r.sourceUnit, r.targetUnit, r.flag));
        source += r.sourceUnit;
        // Ends the test if the cursor never becomes -1. This map takes 10 + 2 + 8 + 1 + 135 + 1 =
        // 157 steps.
        ASSERT_LT(++steps, 1000);
    }
    EXPECT_EQ(source, 200u);
    EXPECT_EQ(rows(map), before);
}

} // namespace
