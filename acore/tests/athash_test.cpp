// ATHash and ATSet: the key hash, bucket sizing, insertion order with swap-removal, equal
// keys, copy-on-write, and randomized comparisons against ordered maps.
#include "acore/adata.h"
#include "acore/athash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The string hash reads only bytes at even positions, so the disc digit at byte 11 and the last
// digit at byte 27 do not count: keys 0 to 9 share one hash and therefore one bucket.
AString key(int i)
{
    return AString::format("/media/disc%d/DATA/file_%05d.bin", i % 7, i);
}

// Checks the table's own invariants: every entry index sits in exactly one bucket, the
// bucket of its key.
template <typename Table>
void expectConsistent(const Table &table)
{
    std::vector<int> seen(size_t(table.count()), 0);
    for (int b = 0; b < table.bucketCount(); ++b) {
        const ATArray<int> &bucket = table.bucket(b);
        for (int slot = 0; slot < bucket.count(); ++slot) {
            const int index = bucket[slot];
            // The range checks come first because index subscripts seen below. A failing ASSERT
            // leaves only this helper, not the test that called it.
            ASSERT_GE(index, 0);
            ASSERT_LT(index, table.count());
            ++seen[size_t(index)];
            // The bucket count is a power of two, so the mask keeps the low bits of the hash: with
            // 16 buckets, hash 0x61 belongs to bucket 1.
            ASSERT_EQ(int(hashOfKey(table.keyAt(index)) & uint32_t(table.bucketCount() - 1)), b);
        }
    }
    for (int count : seen) ASSERT_EQ(count, 1);
}

// True when the entry indices in every bucket strictly rise. Filling a table from entry 0 upward
// gives this order, but swap-removal can break it by giving the last entry a lower index, so the
// tests ask for it only after plain inserts or right after a rebuild.
template <typename Table>
bool bucketsAscend(const Table &table)
{
    for (int b = 0; b < table.bucketCount(); ++b) {
        const ATArray<int> &bucket = table.bucket(b);
        for (int slot = 1; slot < bucket.count(); ++slot) {
            if (bucket[slot - 1] >= bucket[slot]) return false;
        }
    }
    return true;
}

TEST(ATHashTest, StringHashReadsEverySecondByte)
{
    // The expected values follow from rotating the hash right by one bit and XORing in the next
    // byte read. For "abc", 0x61 rotates to 0x80000030, and XOR with 0x63 gives 0x80000053. For
    // "type", 0x74 becomes 0x3A, and XOR with 0x70 gives 0x4A.
    const struct {
        const char *text;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x80000053},
        {"abcd", 0x80000053}, // the odd position 3 does not count
        {"type", 0x4A},
        {"\xD0\xAF", 0xFFFFFFD0}, // a two-byte letter: its lead byte is sign-extended
        {"ab", 0x61},
        {"ac", 0x61},
    };
    for (const auto &c : cases) EXPECT_EQ(hashOfKey(AString(c.text)), c.hash) << c.text;
    // A 32-bit integer is its own hash, while a 64-bit one XORs its two halves: 3 ^ 5 = 6.
    EXPECT_EQ(hashOfKey(int32_t(-5)), 0xFFFFFFFBu);
    EXPECT_EQ(hashOfKey(int64_t(0x0000000300000005)), 6u);
}

TEST(ATHashTest, NewHashIsEmptyWithEightBuckets)
{
    const ATHash<AString, int> hash;
    EXPECT_EQ(hash.count(), 0);
    EXPECT_EQ(hash.bucketBits(), 3);
    EXPECT_EQ(hash.bucketCount(), 8);
    EXPECT_EQ(hash.indexOf("anything"), -1);
    EXPECT_EQ(hash.indexOf(""), -1);
    EXPECT_TRUE(hash.values("anything").isNull());
    EXPECT_TRUE(hash.keys().isNull());
}

TEST(ATHashTest, CollidingKeysStayDistinct)
{
    ATHash<AString, int> hash;
    hash.insert("ab", 1);
    hash.insert("ac", 2);
    hash.insert("\xD0\xAF", 3);
    EXPECT_EQ(hash.count(), 3);
    EXPECT_EQ(hash.valueAt(hash.indexOf("ab")), 1);
    EXPECT_EQ(hash.valueAt(hash.indexOf("ac")), 2);
    EXPECT_EQ(hash.bucket(1).count(), 2); // 0x61 & 7
    EXPECT_EQ(hash.bucket(0).count(), 1); // 0xFFFFFFD0 & 7
    // "a" also hashes to 0x61 and is looked up in the bucket of "ab" and "ac", so only the
    // comparison of whole keys rejects it.
    EXPECT_EQ(hash.indexOf("a"), -1);
    EXPECT_EQ(hash.indexOf("abc"), -1);

    ATHash<int, int> numbers;
    // 11 is 8 + 3 and -5 is 0xFFFFFFFB, so all three numbers have 3 in their low three bits.
    for (int k : {3, 11, -5}) numbers.insert(k, k * 10);
    EXPECT_EQ(numbers.bucket(3).count(), 3);
    EXPECT_EQ(numbers.indexOf(-5), 2);
}

TEST(ATHashTest, BucketTableGrowsAt257And513Entries)
{
    ATHash<AString, int> hash;
    // The size follows from the count before the new entry is added: the bit length of count / 32,
    // but at least 3. The 257th insert sees 256 / 32 = 8, which needs 4 bits; the 512th sees 511 /
    // 32 = 15, still 4 bits; the 513th sees 16, which needs 5.
    const struct {
        int entries;
        int bits;
    } steps[] = {{1, 3}, {256, 3}, {257, 4}, {512, 4}, {513, 5}, {1024, 5}, {1025, 6}};
    int added = 0;
    for (const auto &step : steps) {
        while (added < step.entries) {
            EXPECT_EQ(hash.insert(key(added), added), added);
            ++added;
        }
        EXPECT_EQ(hash.bucketBits(), step.bits) << step.entries;
        EXPECT_TRUE(bucketsAscend(hash));
        expectConsistent(hash);
    }
    for (int i = 0; i < added; ++i) ASSERT_EQ(hash.indexOf(key(i)), i);
}

TEST(ATHashTest, RemovingKeysShrinksTheTableOnlyBelowTwelve)
{
    ATHash<AString, int> hash;
    for (int i = 0; i < 300; ++i) hash.insert(key(i), i);
    ASSERT_EQ(hash.bucketBits(), 4);
    for (int i = 0; i < 300; ++i) {
        hash.remove(key(i));
        const int left = 299 - i;
        ASSERT_EQ(hash.count(), left);
        // Below 256 entries 8 buckets would do, but the table shrinks only when the count falls
        // under one and a half times the smaller bucket count, 8 + 4 = 12. A count that hovers
        // around 256 therefore does not rebuild the table each time.
        ASSERT_EQ(hash.bucketBits(), left >= 12 ? 4 : 3) << left;
        if (left == 11) {
            EXPECT_TRUE(bucketsAscend(hash));
            expectConsistent(hash);
        }
    }
    // removeAt never re-sizes: the table keeps 16 buckets.
    ATHash<int, int> numbers;
    for (int i = 0; i < 300; ++i) numbers.insert(i, i);
    while (numbers.count() > 0) numbers.removeAt(0);
    EXPECT_EQ(numbers.bucketBits(), 4);
    // An explicit rehash applies the sizing rule that removeAt skips.
    numbers.rehash();
    EXPECT_EQ(numbers.bucketBits(), 3);
}

TEST(ATHashTest, InsertReplacesTheValueOfAnExistingKey)
{
    ATHash<AString, AString> hash;
    EXPECT_EQ(hash.insert("one", "1"), 0);
    EXPECT_EQ(hash.insert("two", "2"), 1);
    EXPECT_EQ(hash.insert("one", "uno"), 0);
    EXPECT_EQ(hash.count(), 2);
    EXPECT_TRUE(hash.valueAt(0) == "uno");
    EXPECT_TRUE(hash.keyAt(1) == "two");
}

TEST(ATHashTest, InsertMultyKeepsEqualKeysInInsertionOrder)
{
    ATHash<AString, uint32_t> hash;
    EXPECT_EQ(hash.insertMulty("dsp", 5), 0);
    EXPECT_EQ(hash.insertMulty("dsp", 5), 1);
    EXPECT_EQ(hash.insertMulty("dsp", 7), 2);
    EXPECT_EQ(hash.count(), 3);
    EXPECT_EQ(hash.indexOf("dsp"), 0);
    const ATArray<uint32_t> values = hash.values("dsp");
    ASSERT_EQ(values.count(), 3);
    EXPECT_EQ(values[0], 5u);
    EXPECT_EQ(values[1], 5u);
    EXPECT_EQ(values[2], 7u);

    ATHash<AString, uint32_t> unique;
    // With false as the third argument, an entry equal in both key and value is reused and its
    // index returned. An equal key with another value still gets its own entry.
    EXPECT_EQ(unique.insertMulty("dsp", 5, false), 0);
    EXPECT_EQ(unique.insertMulty("dsp", 5, false), 0);
    EXPECT_EQ(unique.count(), 1);
    EXPECT_EQ(unique.insertMulty("dsp", 6, false), 1);
    EXPECT_EQ(unique.insertMulty("dsp", 6, false), 1);
    EXPECT_EQ(unique.count(), 2);

    // Removing by key takes the entry that indexOf finds.
    hash.remove("dsp");
    EXPECT_EQ(hash.count(), 2);
    const ATArray<uint32_t> rest = hash.values("dsp");
    ASSERT_EQ(rest.count(), 2);
    // The first 5 is removed, which leaves 5 and 7. The sum is checked rather than the order,
    // because the last entry has moved into the hole.
    EXPECT_EQ(rest[0] + rest[1], 12u);
}

TEST(ATHashTest, SubscriptAddsADefaultValue)
{
    ATHash<AString, int> hash;
    hash.insert("a", 4);
    int &fresh = hash["b"];
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(hash.count(), 2);
    fresh = 9;
    EXPECT_EQ(hash.valueAt(1), 9);
    hash["a"] += 1;
    EXPECT_EQ(hash.valueAt(0), 5);
    EXPECT_EQ(hash.count(), 2);
}

TEST(ATHashTest, RemoveAtMovesTheLastEntry)
{
    for (int removed : {0, 3, 5, 9}) {
        ATHash<AString, int> hash;
        // These ten keys share one bucket, so dropping the removed index and renumbering the last
        // entry both happen in that bucket.
        for (int i = 0; i < 10; ++i) hash.insert(key(i), i);
        hash.removeAt(removed);
        ASSERT_EQ(hash.count(), 9);
        for (int i = 0; i < 10; ++i) {
            // The last entry fills the hole: with 3 removed, key 3 is gone, key 9 is found at 3
            // and the others keep their index. With 9 removed, nothing moves.
            const int expected = i == removed ? -1 : (i == 9 ? (removed == 9 ? -1 : removed) : i);
            EXPECT_EQ(hash.indexOf(key(i)), expected) << removed << " " << i;
            if (expected >= 0) {
                EXPECT_EQ(hash.valueAt(expected), i);
            }
        }
        expectConsistent(hash);
    }
    ATHash<int, int> hash;
    hash.insert(1, 1);
    hash.removeAt(-1);
    hash.removeAt(1);
    EXPECT_EQ(hash.count(), 1);
    hash.remove(5);
    EXPECT_EQ(hash.count(), 1);
}

TEST(ATHashTest, CopiesAreIndependentAfterAChange)
{
    ATHash<AString, int> source;
    for (int i = 0; i < 300; ++i) source.insert(key(i), i);
    ATHash<AString, int> copy = source;
    EXPECT_TRUE(copy.sharesBlockWith(source));
    EXPECT_EQ(source.refCount(), 2);
    // This first change gives the copy its own block. The count then goes to 301 and back to 300,
    // as removeAt(0) moves "new", the last entry, to index 0.
    copy.insert(key(5), -5);
    copy.insert("new", 1);
    copy.removeAt(0);
    EXPECT_FALSE(copy.sharesBlockWith(source));
    EXPECT_EQ(source.count(), 300);
    EXPECT_EQ(copy.count(), 300);
    EXPECT_EQ(source.valueAt(5), 5);
    EXPECT_EQ(source.indexOf("new"), -1);
    EXPECT_EQ(source.indexOf(key(0)), 0);
    EXPECT_EQ(copy.indexOf(key(0)), -1);
    EXPECT_EQ(copy.bucketBits(), 4);
    expectConsistent(source);
    expectConsistent(copy);

    // The key array handed out earlier does not follow later changes.
    const ATArray<AString> keys = source.keys();
    source.removeAt(0);
    EXPECT_TRUE(keys[0] == key(0));
    EXPECT_EQ(keys.count(), 300);

    // Writes through a subscript reference reach only the hash that made it.
    ATHash<AString, int> twin = source;
    twin[key(7)] = 700;
    EXPECT_EQ(source.valueAt(source.indexOf(key(7))), 7);
}

// Detaching makes a new block only: the key, value and bucket arrays stay shared until each
// of them is written.
TEST(ATHashTest, DetachSharesTheArraysUntilTheyAreWritten)
{
    ATHash<AString, int> source;
    for (int i = 0; i < 20; ++i) source.insert(key(i), i);
    ATHash<AString, int> copy = source;
    copy.remove("absent"); // detaches, changes nothing else
    EXPECT_FALSE(copy.sharesBlockWith(source));
    EXPECT_EQ(source.refCount(), 1);
    EXPECT_TRUE(copy.keys().sharesBlockWith(source.keys()));
    for (int b = 0; b < 8; ++b) EXPECT_TRUE(copy.bucket(b).sharesBlockWith(source.bucket(b))) << b;

    // A value write copies the value array alone.
    copy[key(3)] = 33;
    EXPECT_TRUE(copy.keys().sharesBlockWith(source.keys()));
    EXPECT_EQ(source.valueAt(3), 3);
    EXPECT_EQ(copy.valueAt(3), 33);

    // A new entry writes the key array and one bucket; the other buckets stay shared.
    const int b = int(hashOfKey(AString("extra")) & 7);
    copy.insert("extra", 1);
    EXPECT_FALSE(copy.keys().sharesBlockWith(source.keys()));
    EXPECT_FALSE(copy.bucket(b).sharesBlockWith(source.bucket(b)));
    for (int other = 0; other < 8; ++other) {
        if (other != b) {
            EXPECT_TRUE(copy.bucket(other).sharesBlockWith(source.bucket(other))) << other;
        }
    }
    EXPECT_EQ(source.count(), 20);
    expectConsistent(source);
    expectConsistent(copy);
}

TEST(ATHashTest, InsertAllReplacesInPlaceAndAppendsNewKeys)
{
    ATHash<AString, int> target;
    target.insert("a", 1);
    target.insert("b", 2);
    ATHash<AString, int> other;
    other.insert("c", 30);
    other.insert("a", 10);
    other.insert("d", 40);
    target.insertAll(other);
    ASSERT_EQ(target.count(), 4);
    const char *keys[] = {"a", "b", "c", "d"};
    const int values[] = {10, 2, 30, 40};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(target.keyAt(i) == keys[i]);
        EXPECT_EQ(target.valueAt(i), values[i]);
    }
    EXPECT_EQ(other.count(), 3);

    ATHash<AString, int> self = target;
    // The argument is the hash itself, then the one it was copied from. Every key is already there
    // with the same value, so the entries must stay as they are.
    self.insertAll(self);
    self.insertAll(target);
    EXPECT_EQ(self.count(), 4);
    EXPECT_EQ(self.valueAt(0), 10);
}

TEST(ATHashTest, ReferencesToOwnEntriesAreSafeArguments)
{
    ATHash<AString, AString> hash;
    // No value equals a key, so the checks below show where a value came from: key(1031) can only
    // be the value at 31.
    for (int i = 0; i < 32; ++i) hash.insert(key(i), key(i + 1000));
    // Keys and values taken from the hash itself, while the arrays must grow.
    hash.insertMulty(hash.keyAt(3), hash.valueAt(31));
    hash.insert(key(40), hash.valueAt(0));
    EXPECT_TRUE(hash.valueAt(32) == key(1031));
    EXPECT_TRUE(hash.valueAt(33) == key(1000));
    // The argument refers to a key stored in the hash, in the very entry that goes away, so the
    // reference is of no use once the key array has changed.
    hash.remove(hash.keyAt(33));
    EXPECT_EQ(hash.indexOf(key(40)), -1);
    expectConsistent(hash);
}

struct Folder {
    // Folder is still incomplete here, so the class body of ATHash must not need the size of its
    // value type; only its method bodies may.
    ATHash<int, Folder> subfolders;
};

TEST(ATHashTest, AssignFromAHashInsideTheReleasedBlock)
{
    Folder root;
    root.subfolders[1].subfolders[2].subfolders[3];
    // The right-hand side lives inside the block that root.subfolders holds alone. Assignment must
    // take its share of the new block before it lets go of the old one; in the opposite order the
    // source would be destroyed before it was read.
    root.subfolders = root.subfolders.valueAt(0).subfolders;
    ASSERT_EQ(root.subfolders.count(), 1);
    EXPECT_EQ(root.subfolders.keyAt(0), 2);
    EXPECT_EQ(root.subfolders.valueAt(0).subfolders.keyAt(0), 3);
}

// Random inserts, subscripts and removals on several handles that share blocks, compared
// with a swap-removal entry list and an ordered map per handle.
TEST(ATHashTest, RandomOperationsMatchModels)
{
    // Entries stand in the hash's own index order, so positions can be compared as well as
    // contents. The bits are stored because they depend on the history of calls and not on the
    // count alone: 100 entries may sit in 8 or in 16 buckets.
    struct Model {
        std::vector<std::pair<std::string, int>> entries;
        int bits = 3;

        int find(const std::string &k) const
        {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].first == k) return int(i);
            }
            return -1;
        }
        void resize()
        {
            const int n = int(entries.size());
            const int target = std::max(3, bitLength(uint32_t(n) >> 5));
            // Growth takes effect at once, shrinking only below 1.5 times the smaller table. With
            // bits 4 and n = 100, target is 3 but 100 < 12 fails, so bits stays; n = 11 brings it
            // down to 3.
            if (target > bits || (target < bits && n < (1 << target) + (1 << target) / 2)) bits = target;
        }
        void add(const std::string &k, int v)
        {
            resize();
            entries.emplace_back(k, v);
        }
        void removeAt(int i)
        {
            // There is no resize here, in keeping with removeAt on the hash; the removal by key
            // below adds it.
            entries[size_t(i)] = entries.back();
            entries.pop_back();
        }
    };
    std::mt19937 random(7);
    constexpr int kHandles = 3;
    ATHash<AString, int> hashes[kHandles];
    Model models[kHandles];
    bool sawBits[33] = {};
    bool sawShrink = false;
    for (int step = 0; step < 6000; ++step) {
        const int h = int(random() % kHandles);
        ATHash<AString, int> &hash = hashes[h];
        Model &model = models[h];
        // Growth phases alternate with shrinking phases so the table crosses 256 both ways.
        const bool growing = (step / 2400) % 2 == 0;
        const std::string k = "/dir" + std::to_string(random() % 5) + "/f" + std::to_string(random() % 700);
        const int v = int(random() % 1000);
        switch (random() % 6) {
        case 0:
        case 1:
            if (growing || random() % 4 == 0) {
                const int i = model.find(k);
                if (i >= 0)
                    model.entries[size_t(i)].second = v;
                else
                    model.add(k, v);
                // The model is already updated, so a new key must get the last index, size - 1.
                ASSERT_EQ(hash.insert(AString(k.c_str()), v), i >= 0 ? i : int(model.entries.size()) - 1);
            }
            break;
        case 2: {
            if (!growing && random() % 2 == 0) break;
            const int i = model.find(k);
            if (i < 0) model.add(k, 0);
            hash[AString(k.c_str())] += v;
            // i was looked up before add, so -1 stands for the entry just appended.
            model.entries[size_t(i >= 0 ? i : int(model.entries.size()) - 1)].second += v;
            break;
        }
        case 3: {
            if (growing && random() % 4 != 0) break;
            // Remove a present key most of the time.
            std::string victim = k;
            if (!model.entries.empty() && random() % 4 != 0)
                victim = model.entries[random() % model.entries.size()].first;
            const int i = model.find(victim);
            if (i >= 0) {
                model.removeAt(i);
                // Only a removal that finds its key sizes the table. Earlier removeAt calls may
                // have left more buckets than the rule asks for, so a hash that resized on an
                // absent key would differ from the model.
                model.resize();
            }
            hash.remove(AString(victim.c_str()));
            break;
        }
        case 4: {
            if (growing && random() % 4 != 0) break;
            // Ranges from -1 to the entry count, one step outside the valid indices at either end.
            // For an empty hash both possible values are invalid.
            const int index = int(random() % (model.entries.size() + 2)) - 1;
            hash.removeAt(index);
            if (index >= 0 && index < int(model.entries.size())) model.removeAt(index);
            break;
        }
        case 5: {
            // from may equal h, so self-assignment occurs too. Otherwise two handles now share a
            // block, and later changes to one must not show in the other.
            const int from = int(random() % kHandles);
            hash = hashes[from];
            model = models[from];
            break;
        }
        }
        sawBits[hash.bucketBits()] = true;
        if (hash.bucketBits() == 3 && sawBits[4]) sawShrink = true;
        // Handles that this step did not touch are checked too, which catches a write that leaks
        // through a shared block.
        for (int m = 0; m < kHandles; ++m) {
            const ATHash<AString, int> &check = hashes[m];
            const Model &expected = models[m];
            ASSERT_EQ(check.count(), int(expected.entries.size())) << "step " << step;
            ASSERT_EQ(check.bucketBits(), expected.bits) << "step " << step;
            // The full comparison runs for the changed handle on every 4th step and for all three
            // on every 50th.
            if ((m != h || step % 4 != 0) && step % 50 != 0) continue;
            std::map<std::string, int> ordered;
            for (int i = 0; i < check.count(); ++i) {
                ASSERT_EQ(std::string(check.keyAt(i).constData()), expected.entries[size_t(i)].first);
                ASSERT_EQ(check.valueAt(i), expected.entries[size_t(i)].second);
                // Holds because no operation in this test adds a second entry for a key.
                ASSERT_EQ(check.indexOf(check.keyAt(i)), i);
                ordered[check.keyAt(i).constData()] = check.valueAt(i);
            }
            const std::map<std::string, int> reference(expected.entries.begin(), expected.entries.end());
            ASSERT_EQ(ordered, reference);
            expectConsistent(check);
        }
    }
    EXPECT_TRUE(sawBits[4]);
    EXPECT_TRUE(sawShrink);
}

TEST(ATSetTest, InsertReturnsTheIndexAndRemovalSwapsTheLast)
{
    ATSet<int> set;
    EXPECT_EQ(set.bucketCount(), 8);
    EXPECT_EQ(set.insert(10), 0);
    EXPECT_EQ(set.insert(20), 1);
    EXPECT_EQ(set.insert(30), 2);
    EXPECT_EQ(set.insert(20), 1);
    EXPECT_EQ(set.count(), 3);
    set.remove(10);
    EXPECT_EQ(set.indexOf(30), 0);
    EXPECT_EQ(set.indexOf(20), 1);
    EXPECT_EQ(set.indexOf(10), -1);
    set.remove(99);
    set.removeAt(5);
    set.removeAt(-2);
    EXPECT_EQ(set.count(), 2);
    expectConsistent(set);
}

TEST(ATSetTest, SizingCopiesUniteAndIntersect)
{
    ATSet<int> pages;
    // An integer is its own hash and multiples of 4096 have zero low bits, so all 600 keys crowd
    // into bucket 0 of 32. The last insert sees 599 / 32 = 18, which needs 5 bits.
    for (int i = 0; i < 600; ++i) pages.insert(i * 4096);
    EXPECT_EQ(pages.bucketBits(), 5);
    expectConsistent(pages);
    ATSet<int> copy = pages;
    copy.remove(0);
    EXPECT_EQ(pages.count(), 600);
    EXPECT_EQ(copy.count(), 599);
    EXPECT_EQ(pages.indexOf(0), 0);

    ATSet<int> a;
    for (int k : {5, 1, 9}) a.insert(k);
    ATArray<int> more;
    // 9 is already in the set and the second 2 is a repeat, so only 2 and 7 are added, at indices
    // 3 and 4.
    more.append(9).append(2).append(2).append(7);
    a.unite(more);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(a.keyAt(3), 2);
    EXPECT_EQ(a.keyAt(4), 7);
    // The argument is the set's own key list, so no key is new and nothing may change.
    a.unite(a.keys());
    EXPECT_EQ(a.count(), 5);

    ATSet<int> b;
    for (int k : {7, 5, 100}) b.insert(k);
    ATSet<int> before = a;
    a.intersect(b);
    ASSERT_EQ(a.count(), 2);
    EXPECT_EQ(a.keyAt(0), 5);
    EXPECT_EQ(a.keyAt(1), 7);
    EXPECT_EQ(before.count(), 5);
}

TEST(ATSetTest, RandomOperationsMatchStdSet)
{
    std::mt19937 random(3);
    ATSet<int64_t> set;
    std::vector<int64_t> order;
    for (int step = 0; step < 5000; ++step) {
        // About half the keys move into the upper 32 bits. The hash XORs both halves, so 5 and 5
        // << 32 share a bucket and only the comparison of all 64 bits tells them apart.
        const int64_t k = int64_t(random() % 400) << (random() % 2 ? 32 : 0);
        ATSet<int64_t> previous = set; // keep the block shared so every change copies
        if (random() % 3 != 0) {
            auto it = std::find(order.begin(), order.end(), k);
            // A key already present returns its current index, which earlier swap-removals may
            // have changed.
            const int expected = it == order.end() ? int(order.size()) : int(it - order.begin());
            if (it == order.end()) order.push_back(k);
            ASSERT_EQ(set.insert(k), expected);
        } else {
            auto it = std::find(order.begin(), order.end(), k);
            if (it != order.end()) {
                *it = order.back();
                order.pop_back();
            }
            set.remove(k);
        }
        ASSERT_EQ(set.count(), int(order.size()));
        if (step % 100 == 0) {
            for (int i = 0; i < set.count(); ++i) ASSERT_EQ(set.keyAt(i), order[size_t(i)]);
            expectConsistent(set);
            // The older handle must still be whole after set has changed.
            expectConsistent(previous);
            EXPECT_EQ(std::set<int64_t>(order.begin(), order.end()).size(), order.size());
        }
    }
}

} // namespace
