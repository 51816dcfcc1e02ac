/*
 * Keeps edges in a reference-counted block of parallel arrays, with buckets that hold entry
 * indices. A lookup by pair first writes the pair into the handle's scratch key, and indexOf then
 * compares it with the entries in one bucket. Every change detaches first, so other handles on the
 * block keep what they had. Removal fills the gap with the last entry, so a stored index may name
 * another entry, or none, after a removal.
 */
#include "analyser/iredgetable.h"

#include <vector>

struct irEdgeTable::Block {
    // The first two elements of every key list side by side, so that a bucket scan reads one
    // array instead of following each entry's list.
    struct Ends {
        int64_t first, second;
        int count;
        // Enough only for lists of up to two elements. The counts keep padding zeros from
        // matching: with count 1 and first 0x8000, contains(0) is false although second is 0.
        bool contains(int64_t x) const { return (count > 0 && first == x) || (count > 1 && second == x); }
    };

    // Entry i is values[i], keys[i] and ends[i] together, so an insertion or removal has to change
    // all three arrays alike.
    ATArray<irEdge> values;
    ATArray<ATArray<int64_t>> keys;
    std::vector<Ends> ends;
    ATArray<int> *buckets;
    int bits;
    int refcount = 1;

    explicit Block(int bucketBits) : buckets(new ATArray<int>[size_t(1) << bucketBits]), bits(bucketBits) {}
    ~Block() { delete[] buckets; }
    int bucketCount() const { return 1 << bits; }
    int bucketOf(int64_t x) const
    {
        // With 8 buckets, 0x100008004 gives 0x8004 ^ 1 = 0x8005, and masking with 7 selects bucket
        // 5.
        const uint64_t word = uint64_t(x);
        return int((uint32_t(word) ^ uint32_t(word >> 32)) & uint32_t(bucketCount() - 1));
    }
};

namespace {

// Order counts: [a, b] and [b, a] are different keys, as an edge has a direction.
bool sameKey(const ATArray<int64_t> &a, const ATArray<int64_t> &b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool keyContains(const ATArray<int64_t> &key, int64_t x)
{
    for (int i = 0; i < key.count(); ++i) {
        if (key[i] == x) return true;
    }
    return false;
}

// Removes the first occurrence of index from the bucket, the bucket's last index taking its
// place.
void dropFromBucket(ATArray<int> &bucket, int index)
{
    for (int slot = 0; slot < bucket.count(); ++slot) {
        if (bucket[slot] == index) {
            bucket.removeAt(slot);
            return;
        }
    }
}

void renumberInBucket(ATArray<int> &bucket, int before, int after)
{
    for (int slot = 0; slot < bucket.count(); ++slot) {
        if (bucket[slot] == before) {
            bucket[slot] = after;
            return;
        }
    }
}

} // namespace

irEdgeTable::irEdgeTable() : m_block(new Block(3)) {}

// Only the block is shared; the scratch key is not copied and starts out empty.
irEdgeTable::irEdgeTable(const irEdgeTable &other) : m_block(other.m_block)
{
    ++m_block->refcount;
}

irEdgeTable &irEdgeTable::operator=(const irEdgeTable &other)
{
    if (m_block != other.m_block) {
        ++other.m_block->refcount;
        if (--m_block->refcount == 0) delete m_block;
        m_block = other.m_block;
    }
    return *this;
}

irEdgeTable::~irEdgeTable()
{
    if (--m_block->refcount == 0) delete m_block;
}

int irEdgeTable::count() const
{
    return m_block->values.count();
}

int irEdgeTable::bucketBits() const
{
    return m_block->bits;
}

void irEdgeTable::detach()
{
    // A sole owner may write in place. Past this point at least one other handle remains, so the
    // old block's count cannot reach zero below.
    if (m_block->refcount <= 1) return;
    Block *copy = new Block(m_block->bits);
    copy->values = m_block->values;
    copy->keys = m_block->keys;
    copy->ends = m_block->ends;
    for (int b = 0; b < m_block->bucketCount(); ++b) copy->buckets[b] = m_block->buckets[b];
    --m_block->refcount;
    m_block = copy;
}

void irEdgeTable::setScratchKey(int64_t from, int64_t to)
{
    // insertKey appends this list to the stored keys, which may still share its storage; letting
    // go of it first starts a fresh list.
    if (m_key.refCount() > 1) m_key.release();
    m_key.clear();
    m_key.append(from).append(to);
}

int irEdgeTable::indexOf() const
{
    // One bucket is enough, because an entry is filed under each of its elements, the first
    // included. An empty key is filed nowhere, so searching for one gives -1.
    const int64_t first = m_key.count() > 0 ? m_key[0] : 0;
    const ATArray<int> &bucket = m_block->buckets[m_block->bucketOf(first)];
    for (int slot = 0; slot < bucket.count(); ++slot) {
        const int index = bucket[slot];
        if (sameKey(m_block->keys[index], m_key)) return index;
    }
    return -1;
}

int irEdgeTable::indexOf(int64_t from, int64_t to)
{
    setScratchKey(from, to);
    return indexOf();
}

// The reference points into the values array, so it should not be kept across a later insertion or
// removal.
irEdge &irEdgeTable::at(int64_t from, int64_t to)
{
    detach();
    setScratchKey(from, to);
    int index = indexOf();
    if (index < 0) {
        index = insertKey();
        irEdge &fresh = m_block->values[index];
        fresh.from = from;
        fresh.to = to;
    }
    return m_block->values[index];
}

int irEdgeTable::insert(int64_t from, int64_t to, const irEdge &edge)
{
    detach();
    setScratchKey(from, to);
    int index = indexOf();
    // An existing entry keeps its index and has its value replaced. The edge's own from and to are
    // stored as given, not set from the key.
    if (index < 0) index = insertKey();
    m_block->values[index] = edge;
    return index;
}

int irEdgeTable::insertKey()
{
    detach();
    // Resizing comes before the new index is filed, so the rebuild sees only complete entries.
    // Duplicates are not checked here; at and insert search first.
    rehash();
    Block &block = *m_block;
    const int index = block.values.count();
    // Each bucket gets the new index once, even when two key elements share it.
    int touched[8];
    int touchedCount = 0;
    ATArray<int> moreTouched;
    for (int i = 0; i < m_key.count(); ++i) {
        const int b = block.bucketOf(m_key[i]);
        bool seen = false;
        for (int t = 0; t < touchedCount && !seen; ++t) seen = touched[t] == b;
        for (int t = 0; t < moreTouched.count() && !seen; ++t) seen = moreTouched[t] == b;
        if (seen) continue;
        if (touchedCount < 8)
            touched[touchedCount++] = b;
        else
            moreTouched.append(b);
        block.buckets[b].append(index);
    }
    block.keys.append(m_key);
    block.ends.push_back({m_key.count() > 0 ? m_key[0] : 0, m_key.count() > 1 ? m_key[1] : 0, m_key.count()});
    block.values.append(irEdge());
    return index;
}

ATArray<int> irEdgeTable::indicesOf(int64_t x) const
{
    ATArray<int> result;
    const ATArray<int> &bucket = m_block->buckets[m_block->bucketOf(x)];
    for (int slot = 0; slot < bucket.count(); ++slot) {
        const int index = bucket[slot];
        const Block::Ends &ends = m_block->ends[size_t(index)];
        // For two elements or fewer the side array settles the match without touching the key
        // list.
        if (ends.count <= 2 ? ends.contains(x) : keyContains(m_block->keys[index], x)) result.append(index);
    }
    return result;
}

ATArray<irEdge> irEdgeTable::valuesOf(int64_t x) const
{
    ATArray<irEdge> result;
    const ATArray<int> indices = indicesOf(x);
    for (int i = 0; i < indices.count(); ++i) result.append(m_block->values[indices[i]]);
    return result;
}

irEdge *irEdgeTable::valueAt(int index)
{
    if (index < 0 || index >= count()) return nullptr;
    detach();
    return &m_block->values[index];
}

const irEdge &irEdgeTable::constValueAt(int index) const
{
    return static_cast<const ATArray<irEdge> &>(m_block->values)[index];
}

const ATArray<int64_t> &irEdgeTable::keyAt(int index) const
{
    return static_cast<const ATArray<ATArray<int64_t>> &>(m_block->keys)[index];
}

void irEdgeTable::removeAt(int index)
{
    if (index < 0 || index >= count()) return;
    detach();
    Block &block = *m_block;
    const int last = block.values.count() - 1;
    // A copy, because the stored list is removed further down.
    const ATArray<int64_t> key = keyAt(index);
    // An entry with equal elements may be filed once or twice. One pass per element clears both
    // cases, as a pass that finds nothing changes nothing.
    for (int i = 0; i < key.count(); ++i) dropFromBucket(block.buckets[block.bucketOf(key[i])], index);
    // The last entry is about to move into the gap, so its buckets must already call it by the new
    // index.
    if (index != last) {
        const ATArray<int64_t> lastKey = keyAt(last);
        for (int i = 0; i < lastKey.count(); ++i)
            renumberInBucket(block.buckets[block.bucketOf(lastKey[i])], last, index);
    }
    block.keys.removeAt(index);
    block.ends[size_t(index)] = block.ends.back();
    block.ends.pop_back();
    block.values.removeAt(index);
}

void irEdgeTable::removeAll(int64_t x)
{
    detach();
    const int b = m_block->bucketOf(x);
    // The slot advances only when nothing was removed, since removal puts another index into it.
    // removeAt never resizes, so b stays the right bucket throughout.
    for (int slot = 0; slot < m_block->buckets[b].count();) {
        const int index = static_cast<const ATArray<int> &>(m_block->buckets[b])[slot];
        if (keyContains(keyAt(index), x))
            removeAt(index);
        else
            ++slot;
    }
    rehash();
}

void irEdgeTable::rehash()
{
    detach();
    Block &block = *m_block;
    const int n = block.values.count();
    const int wanted = ATKeyIndex<int64_t>::targetBits(n);
    if (wanted == block.bits) return;
    // The gap between growing and shrinking avoids repeated rebuilds. 256 entries call for 4 bits,
    // but going back to 3 waits until fewer than 8 + 4 = 12 remain.
    if (wanted < block.bits && n >= (1 << wanted) + (1 << wanted) / 2) return;
    delete[] block.buckets;
    // Must be set before refilling, because bucketOf takes its mask from it.
    block.bits = wanted;
    block.buckets = new ATArray<int>[size_t(1) << wanted];
    for (int index = 0; index < n; ++index) {
        const ATArray<int64_t> &key = keyAt(index);
        for (int i = 0; i < key.count(); ++i) block.buckets[block.bucketOf(key[i])].append(index);
    }
}
