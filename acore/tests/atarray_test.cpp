// ATArray: capacity rule, sharing and detaching, swap-removal, index sort, and a randomized
// comparison against std::vector across handles that share blocks.
#include "acore/atarray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks ATArray's rules with small tables, then runs random operations on four handles beside
// std::vector models. contents copies an array into a vector through a const reference, so
// comparisons use const access, and makeArray builds inputs by appending. Where blocks are shared,
// a test usually keeps a second handle, changes one and inspects the other, which must not move.
// Tracked records constructions and destructions in static members, so a test using it has to
// clear the destroyed list before the part it measures.
template <typename T>
std::vector<T> contents(const ATArray<T> &array)
{
    return std::vector<T>(array.begin(), array.end());
}

ATArray<int> makeArray(std::initializer_list<int> values)
{
    ATArray<int> array;
    for (int v : values) array.append(v);
    return array;
}

// Counts live objects to show when slots are constructed and destroyed.
struct Tracked {
    static int live;
    static std::vector<int> destroyed;
    // A slot that was constructed but never given a value keeps -1, which sets it apart from a
    // used one in the destroyed list.
    int id = -1;
    Tracked() { ++live; }
    Tracked(const Tracked &other) : id(other.id) { ++live; }
    // Assignment reuses an object that already exists, so it copies the id and leaves live alone.
    Tracked &operator=(const Tracked &) = default;
    ~Tracked()
    {
        --live;
        destroyed.push_back(id);
    }
};
int Tracked::live = 0;
std::vector<int> Tracked::destroyed;

TEST(ATArrayTest, CapacityRule)
{
    // The rows follow n + n / 2 + 1 in whole numbers, with a floor of 32: 21 gives 21 + 10 + 1 =
    // 32, 22 gives 34, and 100 gives 151.
    const struct {
        int n;
        int capacity;
    } cases[] = {{0, 32}, {20, 32}, {21, 32}, {22, 34}, {32, 49}, {33, 50}, {100, 151}};
    for (const auto &c : cases) EXPECT_EQ(ATArray<int>::growCapacity(c.n), c.capacity) << c.n;
}

TEST(ATArrayTest, AppendGrowsByHalfAndKeepsElements)
{
    ATArray<int> array;
    std::vector<int> capacities;
    for (int i = 0; i < 700; ++i) {
        const int before = array.capacity();
        array.append(i * 3);
        if (array.capacity() != before) {
            capacities.push_back(array.capacity());
            // The block grows exactly when the element no longer fits.
            EXPECT_EQ(i, before) << "grew at element " << i + 1;
        }
    }
    // Each capacity comes from the count that no longer fitted, not from the old capacity: element
    // 33 gives 33 + 16 + 1 = 50, element 51 gives 51 + 25 + 1 = 77, and so on up to 926 for
    // element 617.
    EXPECT_EQ(capacities, (std::vector<int>{32, 50, 77, 118, 179, 271, 409, 616, 926}));
    for (int i = 0; i < 700; ++i) ASSERT_EQ(array[i], i * 3);
}

TEST(ATArrayTest, DefaultArrayIsNullAndStaysNull)
{
    // None of the calls up to the next isNull check may allocate a block or fail for want of one.
    ATArray<int> array;
    EXPECT_TRUE(array.isNull());
    EXPECT_EQ(array.count(), 0);
    array.clear(true);
    array.clear(false);
    array.detach();
    array.release();
    array.removeAt(0);
    array.removeAt(-1);
    EXPECT_TRUE(array.isNull());
    EXPECT_TRUE(array.sortIndex(true).isNull());
    // Taking from an array without elements returns a default value, which is 0 for int.
    EXPECT_EQ(array.takeLast(), 0);
}

TEST(ATArrayTest, SizedConstructorMakesDefaultElements)
{
    ATArray<std::string> names(3);
    EXPECT_EQ(names.count(), 3);
    EXPECT_EQ(names.capacity(), 32);
    EXPECT_EQ(names[2], "");
    // A negative size counts as 0.
    ATArray<int> negative(-4);
    EXPECT_EQ(negative.count(), 0);
}

TEST(ATArrayTest, ClassSlotsAreConstructedWithTheBlockAndDestroyedLastFirst)
{
    Tracked::destroyed.clear();
    {
        ATArray<Tracked> array;
        // appendNew returns a reference to the stored slot, so the id lands in slot 0 of the
        // block.
        array.appendNew().id = 7;
        // All 32 slots exist, plus nothing else: the temporary of appendNew is gone.
        EXPECT_EQ(Tracked::live, 32);
        // The destruction of the temporary is already on the list; clearing it here leaves just
        // the destructions of the block's own slots to be counted.
        Tracked::destroyed.clear();
    }
    EXPECT_EQ(Tracked::live, 0);
    // All 32 slots are destroyed although one element was in use, because the lifetime of a slot
    // follows the block and not the count.
    ASSERT_EQ(Tracked::destroyed.size(), 32u);
    EXPECT_EQ(Tracked::destroyed.back(), 7); // slot 0 goes last
}

TEST(ATArrayTest, AppendToSharedBlockCopiesAndLeavesTheOtherAlone)
{
    ATArray<int> a = makeArray({1, 2, 3});
    ATArray<int> b = a;
    EXPECT_TRUE(a.sharesBlockWith(b));
    EXPECT_EQ(a.refCount(), 2);
    b.append(4);
    EXPECT_FALSE(a.sharesBlockWith(b));
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.capacity(), ATArray<int>::growCapacity(4));

    // A shared block of 40 elements has room (capacity 50) and is still replaced, with a
    // capacity that follows the count.
    ATArray<int> big;
    for (int i = 0; i < 40; ++i) big.append(i);
    ATArray<int> copy = big;
    copy.append(40);
    // 41 elements give 41 + 20 + 1 = 62, so the copy does not inherit the 50 of the shared block.
    EXPECT_EQ(copy.capacity(), ATArray<int>::growCapacity(41));
    EXPECT_EQ(big.count(), 40);
}

TEST(ATArrayTest, WriteAccessDetachesReadAccessDoesNot)
{
    ATArray<int> a = makeArray({5, 6});
    const ATArray<int> b = a;
    EXPECT_EQ(b[1], 6);
    EXPECT_TRUE(a.sharesBlockWith(b));
    // The non-const index operator gives a its own block before the write, so b keeps the old one.
    // The reads through b above use the const operator and leave the sharing as it is.
    a[1] = 9;
    EXPECT_EQ(b[1], 6);
    EXPECT_EQ(a[1], 9);
    ATArray<int> c = a;
    EXPECT_EQ(c.at(0), 5); // at detaches
    EXPECT_FALSE(c.sharesBlockWith(a));
}

TEST(ATArrayTest, SelfAppendOnFullBlock)
{
    ATArray<std::string> a;
    // Strings of more than 40 characters exceed the usual small-string buffers and live on the
    // heap, so reading one after its destruction is more likely to show up.
    for (int i = 0; i < 32; ++i) a.append(std::string(40, char('a' + i % 26)) + std::to_string(i));
    ASSERT_EQ(a.count(), a.capacity());
    // The argument refers into the block that this append has to replace, so the element must be
    // copied before the old block goes.
    a.append(a[0]);
    EXPECT_EQ(a[32], a[0]);
    // The block now has room for 50, so this covers an argument inside the block when no growth
    // takes place.
    a.append(a[32]);
    EXPECT_EQ(a[33], a[0]);

    ATArray<int> b = makeArray({1, 2, 3});
    // append returns the array itself, so the second call sees the result of the first: 3 elements
    // become 6, then 12. The source count has to be fixed before copying, or the loop would chase
    // its own end.
    b.append(b).append(b);
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST(ATArrayTest, RemoveAtMovesTheLastElementIntoTheHole)
{
    // The order of the elements is not kept: removing index 1 from 0, 1, 2, 3 moves the 3 there
    // and gives 0, 3, 2. Removing the last index just shortens the array.
    const struct {
        int index;
        std::vector<int> expected;
    } cases[] = {
        {1, {0, 3, 2}},     {3, {0, 1, 2}}, {0, {3, 1, 2}}, {4, {0, 1, 2, 3}}, // beyond the end
        {-1, {0, 1, 2, 3}},                                                    // negative: harmless
    };
    for (const auto &c : cases) {
        ATArray<int> a = makeArray({0, 1, 2, 3});
        const ATArray<int> other = a;
        a.removeAt(c.index);
        EXPECT_EQ(contents(a), c.expected) << c.index;
        EXPECT_EQ(contents(other), (std::vector<int>{0, 1, 2, 3}));
    }
}

TEST(ATArrayTest, RemoveRangeAndTakeLast)
{
    // A count reaching past the end is cut to what is there, but a negative index cancels the
    // whole call: -1 with count 2 does not remove element 0. Unlike removeAt, a range removal
    // keeps the order of the remaining elements.
    const struct {
        int index, count;
        std::vector<int> expected;
    } cases[] = {
        {1, 2, {0, 3, 4}},        {3, 100, {0, 1, 2}},      {0, 5, {}},
        {5, 1, {0, 1, 2, 3, 4}},  {-1, 2, {0, 1, 2, 3, 4}}, {2, 0, {0, 1, 2, 3, 4}},
        {2, -3, {0, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        ATArray<int> a = makeArray({0, 1, 2, 3, 4});
        const ATArray<int> other = a;
        a.removeRange(c.index, c.count);
        EXPECT_EQ(contents(a), c.expected) << c.index << "," << c.count;
        EXPECT_EQ(other.count(), 5);
    }
    ATArray<int> a = makeArray({4, 5});
    // The second handle makes the first takeLast work on a shared block, so the element has to
    // leave a alone.
    const ATArray<int> other = a;
    EXPECT_EQ(a.takeLast(), 5);
    EXPECT_EQ(a.takeLast(), 4);
    EXPECT_EQ(a.takeLast(), 0);
    EXPECT_EQ(other.count(), 2);
}

TEST(ATArrayTest, Clear)
{
    ATArray<int> a = makeArray({1, 2, 3, 4, 5});
    const int *storage = a.constData();
    // A block with a single owner is kept when freeing is not asked for, so the storage address
    // and capacity stay the same.
    a.clear(false);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 32);
    EXPECT_EQ(a.constData(), storage);
    a.clear(true); // an empty block is kept even when freeing is asked for
    EXPECT_FALSE(a.isNull());

    a.append(1);
    a.clear(true);
    EXPECT_TRUE(a.isNull());

    ATArray<int> b = makeArray({1, 2});
    ATArray<int> c = b;
    // On a shared block even clear(false) just gives up this handle's share and leaves it null,
    // since the elements still belong to b.
    c.clear(false);
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(b.refCount(), 1);
    EXPECT_EQ(contents(b), (std::vector<int>{1, 2}));
}

TEST(ATArrayTest, ReserveComparesWithCountNotCapacity)
{
    ATArray<int> a = makeArray({1, 2, 3});
    const int *storage = a.constData();
    a.reserve(3);
    EXPECT_EQ(a.constData(), storage);
    a.reserve(-5);
    EXPECT_EQ(a.constData(), storage);
    // Ten elements would fit into the 32 slots, yet the block is replaced because 10 exceeds the
    // count of 3. Pointers to elements therefore do not survive such a call.
    a.reserve(10);
    EXPECT_NE(a.constData(), storage);
    EXPECT_EQ(a.capacity(), 32);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3}));

    ATArray<int> empty;
    // Reserving nothing still gives a null array a block, so reserve(0) changes the answer of
    // isNull.
    empty.reserve(0);
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.capacity(), 32);
    empty.reserve(100);
    EXPECT_EQ(empty.capacity(), 151);
}

TEST(ATArrayTest, ResizeDetachesAndZeroesNewSlots)
{
    ATArray<int> a = makeArray({7, 8, 9});
    const ATArray<int> other = a;
    a.resize(1);
    EXPECT_EQ(contents(a), (std::vector<int>{7}));
    EXPECT_EQ(contents(other), (std::vector<int>{7, 8, 9}));
    // Growing again gives zeros, not the 8 and 9 that were cut off before.
    a.resize(4);
    EXPECT_EQ(contents(a), (std::vector<int>{7, 0, 0, 0}));
    // A negative size is ignored; it does not empty the array.
    a.resize(-1);
    EXPECT_EQ(a.count(), 4);
    ATArray<int> null;
    null.resize(0);
    EXPECT_EQ(null.count(), 0);
}

TEST(ATArrayTest, AssignmentSharesWithoutTouchingCountsOfTheSameBlock)
{
    ATArray<int> a = makeArray({1});
    ATArray<int> b = a;
    // Both handles already use one block, so the count must still be 2 after this assignment and
    // after the self-assignment below.
    a = b;
    ATArray<int> &self = a;
    a = self;
    EXPECT_EQ(a.refCount(), 2);
    ATArray<int> null;
    a = null;
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b.refCount(), 1);
}

// A tree node whose children array holds nodes: assigning a grandchild list to the node's
// own list drops the block that holds the source.
struct Node {
    int value = 0;
    // Node is still incomplete here, so the class body of ATArray must not need the size of its
    // element type. A default array must also own no block: a block constructs all its slots, and
    // each Node in it would otherwise create another block without end.
    ATArray<Node> children;
};

TEST(ATArrayTest, AssignFromAnArrayInsideTheReleasedBlock)
{
    Node root;
    Node &child = root.children.appendNew();
    child.children.appendNew().value = 5;
    // The source handle lies in slot 0 of the block being replaced. The assignment has to secure
    // the grandchild block first, because releasing the old block destroys the source handle and
    // its share.
    root.children = root.children[0].children;
    ASSERT_EQ(root.children.count(), 1);
    EXPECT_EQ(root.children[0].value, 5);
}

TEST(ATArrayTest, NestedArraysShareInnerBlocksOnDetach)
{
    ATArray<ATArray<int>> outer;
    outer.append(makeArray({1, 2}));
    ATArray<ATArray<int>> copy = outer;
    // Detaching the outer array copies handles, so both outer arrays then refer to the same inner
    // block. The append finds it shared and replaces it for copy alone.
    copy[0].append(3); // detaches the outer array, then the inner one
    EXPECT_EQ(contents(outer[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(contents(copy[0]), (std::vector<int>{1, 2, 3}));
}

TEST(ATArrayTest, CopyRangeHandlesOverlapInBothDirections)
{
    const struct {
        int destination, source, n;
        std::vector<int> expected;
    } cases[] = {
        {0, 2, 4, {2, 3, 4, 5, 4, 5}},  // down: ascending copy
        {2, 0, 4, {0, 1, 0, 1, 2, 3}},  // up: descending copy
        {1, 1, 3, {0, 1, 2, 3, 4, 5}},  // same place
        {0, 3, -2, {0, 1, 2, 3, 4, 5}}, // negative count
    };
    for (const auto &c : cases) {
        std::vector<int> v{0, 1, 2, 3, 4, 5};
        copyRange(v.data() + c.destination, v.data() + c.source, c.n);
        EXPECT_EQ(v, c.expected) << c.destination << "<-" << c.source;
    }
}

TEST(ATArrayTest, BitLength)
{
    // The result is the position of the highest set bit counted from 1, and 0 for no bits: 4 is
    // binary 100 and gives 3.
    const struct {
        uint32_t v;
        int bits;
    } cases[] = {{0, 0}, {1, 1}, {4, 3}, {255, 8}, {256, 9}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (const auto &c : cases) EXPECT_EQ(bitLength(c.v), c.bits) << c.v;
}

TEST(ATArrayTest, SortIndexExamples)
{
    ATArray<std::string> letters;
    for (const char *s : {"b", "a", "b", "a"}) letters.append(s);
    EXPECT_EQ(contents(letters.sortIndex(true)), (std::vector<int>{1, 3, 0, 2}));
    // Descending order is the exact reverse of ascending order, so equal elements appear with the
    // higher index first.
    EXPECT_EQ(contents(letters.sortIndex(false)), (std::vector<int>{2, 0, 3, 1}));

    const ATArray<int> one = makeArray({42});
    EXPECT_EQ(contents(one.sortIndex(true)), (std::vector<int>{0}));
    EXPECT_EQ(one.sortIndex(true).capacity(), 32);

    const ATArray<int> five = makeArray({5, 1, 4, 2, 3});
    const ATArray<int> order = five.sortIndex(true);
    // Entries are positions in the source: the first is 1 because five[1] holds the smallest
    // value. The source itself stays unsorted.
    EXPECT_EQ(contents(order), (std::vector<int>{1, 3, 4, 2, 0}));
    // The capacity matches twice the element count; 10 + 5 + 1 is 16, so the floor of 32 applies
    // here.
    EXPECT_EQ(order.capacity(), ATArray<int>::growCapacity(10));
    EXPECT_EQ(contents(five), (std::vector<int>{5, 1, 4, 2, 3}));

    // The caller's comparison: the right element goes first when compare equals the flag.
    const ATArray<int> evenFirst =
        five.sortIndex([](int left, int right) { return left % 2 > right % 2; }, true);
    // The comparison is true just for an odd left and an even right element, which puts the even
    // one first. Equal parity gives false and keeps the source order, so 4 and 2 at indexes 2 and
    // 3 lead, followed by 5, 1 and 3.
    EXPECT_EQ(contents(evenFirst), (std::vector<int>{2, 3, 0, 1, 4}));
}

TEST(ATArrayTest, SortIndexMatchesStableSortOnRandomData)
{
    std::mt19937 random(1234);
    std::vector<int> sizes;
    for (int n = 0; n <= 70; ++n) sizes.push_back(n);
    sizes.insert(sizes.end(), {127, 128, 129, 255, 256, 257, 1000, 4097});
    for (int n : sizes) {
        // A range of 3 yields just -1, 0 and 1, so long inputs are full of equal values and test
        // the order of ties; the wide range mostly tests the sorting itself.
        for (int range : {3, 1000000}) {
            ATArray<int> values;
            for (int i = 0; i < n; ++i) values.append(int(random() % range) - range / 2);
            std::vector<int> expected(size_t(n), 0);
            std::iota(expected.begin(), expected.end(), 0);
            std::stable_sort(expected.begin(), expected.end(),
                             [&](int l, int r) { return values[l] < values[r]; });
            ASSERT_EQ(contents(values.sortIndex(true)), expected) << "n=" << n;
            // Reversing the stable result also reverses the ties, which is the order descending
            // sorting must give.
            std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(contents(values.sortIndex(false)), expected) << "n=" << n;
        }
    }
}

// Several handles, some sharing blocks, driven by random operations and compared with
// std::vector models after every step.
TEST(ATArrayTest, RandomOperationsMatchVectors)
{
    std::mt19937 random(99);
    constexpr int kHandles = 4;
    ATArray<std::string> arrays[kHandles];
    std::vector<std::string> models[kHandles];
    for (int step = 0; step < 8000; ++step) {
        const int h = int(random() % kHandles);
        const int other = int(random() % kHandles);
        ATArray<std::string> &a = arrays[h];
        std::vector<std::string> &m = models[h];
        const int n = int(m.size());
        // The index runs from -1 to n + 1, so calls that must do nothing come up on both sides of
        // the valid range.
        const int index = int(random() % (n + 3)) - 1; // sometimes out of range
        switch (random() % 11) {
        case 0:
        case 1: {
            const std::string value = std::to_string(step);
            a.append(value);
            m.push_back(value);
            break;
        }
        case 2:
            if (n > 0) { // an element of the array itself
                const int from = int(random() % n);
                a.append(a[from]);
                m.push_back(m[size_t(from)]);
            }
            break;
        case 3: {
            if (n + models[other].size() > 300) // keep repeated self-appends from exploding
                break;
            // other may be the same handle as h, and a vector must not insert a range of its own
            // elements, so the model copies the source first.
            const std::vector<std::string> source = models[other];
            a.append(arrays[other]);
            m.insert(m.end(), source.begin(), source.end());
            break;
        }
        case 4:
            // This is the step that makes handles share a block; the later operations then have to
            // detach.
            a = arrays[other];
            m = models[other];
            break;
        case 5:
            a.removeAt(index);
            if (index >= 0 && index < n) {
                m[size_t(index)] = m.back();
                m.pop_back();
            }
            break;
        case 6:
            if (index >= 0 && index < n) {
                a[index] = "w" + std::to_string(step);
                m[size_t(index)] = "w" + std::to_string(step);
            }
            break;
        case 7:
            if (random() % 8 == 0) {
                a.clear(random() % 2 == 0);
                m.clear();
            }
            break;
        // Reserving may replace the block but never changes the elements, so the model has nothing
        // to do. The argument can be -3, which must be harmless.
        case 8: a.reserve(index * 3); break;
        case 9: {
            // The count runs from -1 to 2; values below 1 must leave the array alone, as the
            // condition for the model says.
            const int count = int(random() % 4) - 1;
            a.removeRange(index, count);
            if (count > 0 && index >= 0 && index < n)
                m.erase(m.begin() + index, m.begin() + std::min(n, index + count));
            break;
        }
        case 10:
            if (n > 0 && random() % 3 == 0) {
                EXPECT_EQ(a.takeLast(), m.back());
                m.pop_back();
            }
            break;
        }
        // All handles are compared, not just the one changed, because a write that missed its
        // detach would show up in another handle.
        for (int k = 0; k < kHandles; ++k)
            ASSERT_EQ(contents(arrays[k]), models[k]) << "step " << step << " handle " << k;
    }
}

} // namespace
