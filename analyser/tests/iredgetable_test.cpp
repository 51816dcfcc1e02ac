// The edge table: entries found by their exact key and by either address.
#include "analyser/iredgetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Checks a table of edges that numbers its entries from 0 without gaps and finds them by the
// ordered pair of addresses or by either address alone. Each test fills a table of its own and
// watches how inserting, removing and resizing change the indices and the buckets behind the
// lookups. A lookup by one address promises no order, so its indices are sorted before they are
// compared.
std::vector<int> sorted(const ATArray<int> &indices)
{
    std::vector<int> result(indices.begin(), indices.end());
    std::sort(result.begin(), result.end());
    return result;
}

TEST(irEdgeTable, FindOrInsertByOrderedPair)
{
    irEdgeTable table;
    // The first call creates the entry and the second finds it again, so both labels land in entry
    // 0. The reversed pair below is a different key and gets entry 1.
    table.at(0x100, 0x104).labels.insert(5);
    table.at(0x100, 0x104).labels.insert(6);
    table.at(0x104, 0x100).labels.insert(1);
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.constValueAt(0).labels.count(), 2);
    EXPECT_EQ(table.constValueAt(0).from, 0x100);
    EXPECT_EQ(table.constValueAt(0).to, 0x104);
    EXPECT_EQ(table.indexOf(0x104, 0x100), 1);
    EXPECT_EQ(table.indexOf(0x100, 0x108), -1);
    EXPECT_EQ(sorted(table.indicesOf(0x100)), (std::vector<int>{0, 1}));
    EXPECT_EQ(table.valuesOf(0x200).count(), 0);

    // The value's own addresses differ from the key it is stored under, which shows that insert
    // keeps the value as given and does not derive one from the other.
    irEdge edge;
    edge.from = 1;
    edge.to = 2;
    edge.labels.insert(7);
    EXPECT_EQ(table.insert(0x100, 0x104, edge), 0); // replaces the value
    EXPECT_EQ(table.constValueAt(0).from, 1);
    EXPECT_EQ(table.constValueAt(0).labels.count(), 1);
}

TEST(irEdgeTable, SelfLoopIsReportedTwiceAfterARebuild)
{
    irEdgeTable table;
    table.at(0x40, 0x40);
    // A fresh self loop is listed once. A rebuild lists it under "from" and again under "to", so
    // code that walks these indices must tolerate a repeated one.
    EXPECT_EQ(table.indicesOf(0x40).count(), 1);
    for (int i = 0; i < 300; ++i) table.at(0x1000 + 4 * i, 0x1004 + 4 * i); // grows the buckets
    EXPECT_EQ(table.bucketBits(), 4);
    EXPECT_EQ(table.indicesOf(0x40).count(), 2);
}

TEST(irEdgeTable, RemovalRenumbersTheLastEntry)
{
    irEdgeTable table;
    table.at(0x10, 0x14);
    table.at(0x20, 0x24);
    table.at(0x30, 0x34);
    // The last entry, index 2, moves into the hole at 0 while index 1 stays. An index kept across
    // a removal may therefore name another entry.
    table.removeAt(0);
    ASSERT_EQ(table.count(), 2);
    EXPECT_EQ(table.indexOf(0x30, 0x34), 0);
    EXPECT_EQ(sorted(table.indicesOf(0x34)), (std::vector<int>{0}));
    EXPECT_EQ(table.indicesOf(0x10).count(), 0);
    EXPECT_EQ(table.indexOf(0x20, 0x24), 1);
}

TEST(irEdgeTable, RemoveAllOfAnAddress)
{
    irEdgeTable table;
    table.at(0x8, 0x10);  // 0x10 is its "to"
    table.at(0x10, 0x18); // and this one's "from"
    table.at(0x50, 0x58); // 0x50 shares 0x10's bucket among 8
    table.at(0x20, 0x28);
    // Entries 0 and 1 both go, one for its "to" and one for its "from". Each removal also
    // renumbers the last entry, so the indices found at the start cannot simply be walked.
    table.removeAll(0x10);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.indicesOf(0x10).count(), 0);
    EXPECT_GE(table.indexOf(0x50, 0x58), 0);
    EXPECT_GE(table.indexOf(0x20, 0x28), 0);
    EXPECT_EQ(table.indicesOf(0x58).count(), 1);
}

TEST(irEdgeTable, BucketSizing)
{
    irEdgeTable table;
    // No "to" equals another entry's "from", so each removeAll below drops exactly one entry. 256
    // entries still fit 8 buckets; the 257th doubles them.
    for (int i = 0; i < 256; ++i) table.at(4 * i, 4 * i + 2);
    EXPECT_EQ(table.bucketBits(), 3);
    table.at(0x100000, 0x100004);
    EXPECT_EQ(table.bucketBits(), 4);
    // Remove entries one address at a time; 16 slots stay while 12 or more entries remain.
    for (int i = 0; table.count() > 12; ++i) table.removeAll(4 * i);
    // The entries left are the eleven for i = 245 to 255 and the one at 0x100000, whose removal
    // brings the count to 11 and halves the buckets.
    EXPECT_EQ(table.count(), 12);
    EXPECT_EQ(table.bucketBits(), 4);
    table.removeAll(0x100000);
    EXPECT_EQ(table.count(), 11);
    EXPECT_EQ(table.bucketBits(), 3);
    // After all the renumbering and the shrink, every key must still lead to its own index.
    for (int i = 0; i < table.count(); ++i) {
        const ATArray<int64_t> &key = table.keyAt(i);
        EXPECT_EQ(table.indexOf(key[0], key[1]), i);
    }
}

TEST(irEdgeTable, CopiesAreIndependent)
{
    irEdgeTable table;
    table.at(1, 2).labels.insert(5);
    irEdgeTable copy = table;
    // One change to an entry both tables have and one new entry: shared storage would show either
    // of them in the original.
    copy.at(1, 2).labels.insert(6);
    copy.at(3, 4);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(table.constValueAt(0).labels.count(), 1);
    EXPECT_EQ(copy.count(), 2);
    EXPECT_EQ(copy.constValueAt(0).labels.count(), 2);
    // The other direction: emptying the original must leave the copy's entry in place.
    table.removeAll(1);
    EXPECT_EQ(copy.indexOf(1, 2), 0);
}

} // namespace
