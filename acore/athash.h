// ATHash and ATSet: the framework's copy-on-write hash map and its keys-only form.
//
// Entries live in arrays in insertion order and are addressed by index 0 .. count - 1;
// lookups return that index. Removing an entry moves the last entry into the freed index.
// Equal keys may be stored more than once (ATHash::insertMulty).
//
// The bucket table is deliberately small, for the many tiny maps of the program (attributes,
// device items, options): 2^bits buckets with bits = max(3, bitLength(count / 32)), so 8
// buckets up to 256 entries and then one more bit per doubling (16 to 32 entries per bucket
// on average). A bucket is an ATArray<int> of entry indices, scanned linearly and made only
// when its first index arrives. The sizing check runs before each new entry (for the count
// before it) and after each removal by key; the table is rebuilt only when the bit count
// changes, and shrinks only once fewer than 2^t + 2^t/2 entries remain.
//
// String keys hash every second byte: rotate right by one bit, XOR the sign-extended byte.
// Integer keys hash to themselves; the bucket is the low bits of the hash.
//
// A handle is one pointer to a block and is never null. Copying shares the block; the first
// change through a shared handle makes a new block that shares the key, value and bucket
// arrays, which in turn copy themselves when written. Reference counts are plain integers:
// a hash and every handle sharing it belong to one thread at a time.
#pragma once

#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/detail/acow.h"

#include <algorithm>
#include <cstdint>

// Hash over the bytes at even offsets 0, 2, 4, ...: h = rotr(h, 1) ^ signExtend(byte).
inline uint32_t hashAlternateBytes(const void *bytes, int length)
{
    const int8_t *p = static_cast<const int8_t *>(bytes);
    uint32_t h = 0;
    for (int i = 0; i < length; i += 2) h = ((h >> 1) | (h << 31)) ^ uint32_t(int32_t(p[i]));
    return h;
}

inline uint32_t hashOfKey(const AString &key)
{
    return hashAlternateBytes(key.constData(), key.length());
}
inline uint32_t hashOfKey(int32_t key)
{
    return uint32_t(key);
}
inline uint32_t hashOfKey(uint32_t key)
{
    return key;
}
inline uint32_t hashOfKey(int64_t key)
{
    return uint32_t(uint64_t(key)) ^ uint32_t(uint64_t(key) >> 32);
}
inline uint32_t hashOfKey(uint64_t key)
{
    return uint32_t(key) ^ uint32_t(key >> 32);
}

// Keys in insertion order with their bucket table: the part that ATHash and ATSet share.
// Not a handle: it lives inside a hash or set block and is never copied.
template <typename K>
class ATKeyIndex {
public:
    ATArray<K> keys;
    ATArray<int> *buckets;
    int32_t bits;

    explicit ATKeyIndex(int32_t bucketBits)
        : buckets(new ATArray<int>[size_t(1) << bucketBits]), bits(bucketBits)
    {}
    ATKeyIndex(const ATKeyIndex &) = delete;
    ATKeyIndex &operator=(const ATKeyIndex &) = delete;
    // The buckets go first (last bucket first), then the keys.
    ~ATKeyIndex() { delete[] buckets; }

    // Target bucket bits for n entries.
    static int32_t targetBits(int n) { return std::max(3, bitLength(uint32_t(n) >> 5)); }

    int count() const { return keys.count(); }
    // Reads never copy a shared key array.
    const K &keyAt(int i) const { return keys[i]; }
    int bucketCount() const { return 1 << bits; }
    int bucketOf(uint32_t hash) const { return int(hash & uint32_t(bucketCount() - 1)); }
    const ATArray<int> &bucketFor(const K &key) const { return buckets[bucketOf(hashOfKey(key))]; }

    // Shares other's keys and every bucket array; both tables have the same bits.
    void shareFrom(const ATKeyIndex &other)
    {
        keys = other.keys;
        for (int b = 0; b < bucketCount(); ++b) buckets[b] = other.buckets[b];
    }

    // Index of the first entry in bucket order whose key equals key, or -1.
    int find(const K &key) const
    {
        const ATArray<int> &bucket = bucketFor(key);
        for (int slot = 0; slot < bucket.count(); ++slot) {
            const int index = bucket[slot];
            if (keys[index] == key) return index;
        }
        return -1;
    }

    // Rebuilds the bucket table when the target bits for the current count differ from the
    // table's: always to grow, and to shrink only below 2^t + 2^t/2 entries.
    void resize()
    {
        const int n = count();
        const int32_t target = targetBits(n);
        if (target == bits) return;
        if (target < bits && n >= (1 << target) + (1 << target) / 2) return;
        delete[] buckets;
        bits = target;
        buckets = new ATArray<int>[size_t(1) << target];
        for (int i = 0; i < n; ++i) buckets[bucketOf(hashOfKey(keyAt(i)))].append(i);
    }

    // Sizes the table for the current count, files the new index and appends the key.
    int add(const K &key)
    {
        const int n = count();
        const uint32_t hash = hashOfKey(key);
        resize();
        buckets[bucketOf(hash)].append(n);
        keys.append(key);
        return n;
    }

    // Removes entry i (0 <= i < count) from the buckets and the keys; the last entry takes
    // index i. The table is not re-sized here.
    void removeIndex(int i)
    {
        const int last = count() - 1;
        ATArray<int> &bucket = buckets[bucketOf(hashOfKey(keyAt(i)))];
        bucket.removeAt(slotOf(bucket, i));
        if (i != last) {
            ATArray<int> &moved = buckets[bucketOf(hashOfKey(keyAt(last)))];
            const int slot = slotOf(moved, last);
            if (slot >= 0) moved[slot] = i;
        }
        keys.removeAt(i);
    }

private:
    static int slotOf(const ATArray<int> &bucket, int index)
    {
        for (int slot = 0; slot < bucket.count(); ++slot) {
            if (bucket[slot] == index) return slot;
        }
        return -1;
    }
};

// Handle and key operations common to ATHash and ATSet. Block is ATHashData or ATSetData.
template <typename K, typename Block>
class ATKeyedTable {
public:
    using Data = Block;

    int count() const { return m_data->index.count(); }
    // The key array in entry order, sharing its block; later changes of this table do not
    // reach an array already returned.
    ATArray<K> keys() const { return m_data->index.keys; }
    // Key of entry i; 0 <= i < count.
    const K &keyAt(int i) const { return block().index.keys[i]; }
    // Index of the first entry with an equal key in bucket order, -1 when there is none.
    int indexOf(const K &key) const { return block().index.find(key); }
    bool contains(const K &key) const { return indexOf(key) >= 0; }

    // Removes entry i; the last entry takes index i. An index outside [0, count) changes
    // nothing. The bucket table is not re-sized.
    void removeAt(int i)
    {
        if (i < 0 || i >= count()) return;
        detach();
        m_data->removeEntry(i);
    }

    // Removes the first entry (bucket order) with an equal key, then re-sizes the table.
    void remove(const K &key)
    {
        detach();
        const int i = m_data->index.find(key);
        if (i < 0) return;
        m_data->removeEntry(i);
        m_data->index.resize();
    }

    // A new block with 2^bits empty buckets, no entries and refcount 1.
    static Block *createData(int32_t bits) { return new Block(bits); }

    // Copy-on-write: a shared block is replaced by a new one with the same bits that shares
    // the old block's key, value and bucket arrays.
    void detach()
    {
        if (m_data->refcount <= 1) return;
        Block *copy = createData(m_data->index.bits);
        copy->shareFrom(*m_data);
        --m_data->refcount;
        m_data = copy;
    }

    // Re-sizes the bucket table for the current count (see the header comment).
    void rehash()
    {
        detach();
        m_data->index.resize();
    }

    // Drops this handle's reference (the last one frees the block); the handle then holds a
    // new empty table.
    void release()
    {
        dropBlock(m_data);
        m_data = createData(3);
    }

    // ---- observers of the table layout ----
    int bucketBits() const { return m_data->index.bits; }
    int bucketCount() const { return m_data->index.bucketCount(); }
    const ATArray<int> &bucket(int b) const { return m_data->index.buckets[b]; }
    int refCount() const { return m_data->refcount; }
    bool sharesBlockWith(const ATKeyedTable &other) const { return m_data == other.m_data; }

protected:
    Block *m_data;

    // Read-only view of the block: reads never copy a shared array.
    const Block &block() const { return *m_data; }

    ATKeyedTable() : m_data(createData(3)) {}
    ATKeyedTable(const ATKeyedTable &other) : m_data(other.m_data) { ++m_data->refcount; }
    ATKeyedTable &operator=(const ATKeyedTable &other)
    {
        // Take the other block before dropping this one: other may live inside it.
        if (m_data != other.m_data) {
            Block *old = m_data;
            m_data = other.m_data;
            ++m_data->refcount;
            dropBlock(old);
        }
        return *this;
    }
    ~ATKeyedTable() { dropBlock(m_data); }

    // Silenced for GCC 12's false use-after-free report on a copy and destroy of handles of
    // one block (see acore/detail/acow.h).
    ACOW_QUIET_USE_AFTER_FREE_BEGIN
    static void dropBlock(Block *block)
    {
        if (--block->refcount == 0) delete block;
    }
    ACOW_QUIET_USE_AFTER_FREE_END
};

// ATHash block, fields in order: values, keys, buckets, bits, refcount. Freeing it releases
// the buckets (last first), then the keys, then the values.
template <typename K, typename V>
struct ATHashData {
    ATArray<V> values;
    ATKeyIndex<K> index;
    int32_t refcount = 1;

    explicit ATHashData(int32_t bits) : index(bits) {}
    void shareFrom(const ATHashData &other)
    {
        values = other.values;
        index.shareFrom(other.index);
    }
    void removeEntry(int i)
    {
        index.removeIndex(i);
        values.removeAt(i);
    }
};

template <typename K, typename V>
class ATHash : public ATKeyedTable<K, ATHashData<K, V>> {
    using Base = ATKeyedTable<K, ATHashData<K, V>>;
    using Base::m_data;

public:
    ATHash() = default;
    ATHash(const ATHash &other) = default;
    ATHash &operator=(const ATHash &other) = default;
    ~ATHash() = default;

    // Value of entry i; 0 <= i < count.
    const V &valueAt(int i) const { return this->block().values[i]; }

    // The first entry with an equal key gets the value (its key object stays); without one a
    // new entry is added. Returns that entry's index.
    int insert(const K &key, const V &value)
    {
        this->detach();
        const int i = m_data->index.find(key);
        if (i >= 0) {
            m_data->values[i] = value;
            return i;
        }
        return appendEntry(key, value);
    }

    // With force, always adds a new entry. Without force, returns the first entry (bucket
    // order) whose key and value both equal the arguments and adds one only when none does.
    int insertMulty(const K &key, const V &value, bool force = true)
    {
        this->detach();
        if (!force) {
            const auto &table = this->block();
            const ATArray<int> &bucket = table.index.bucketFor(key);
            for (int slot = 0; slot < bucket.count(); ++slot) {
                const int index = bucket[slot];
                if (table.index.keys[index] == key && table.values[index] == value) return index;
            }
        }
        return appendEntry(key, value);
    }

    // The value of the first entry with an equal key, adding an entry with V() when there is
    // none. The reference is valid until this hash is next changed or copied.
    V &operator[](const K &key)
    {
        this->detach();
        int i = m_data->index.find(key);
        if (i < 0) i = addEntry(key);
        return m_data->values[i];
    }

    // The values of all entries with an equal key, in bucket order; null when there are none.
    ATArray<V> values(const K &key) const
    {
        ATArray<V> result;
        const auto &table = this->block();
        const ATArray<int> &bucket = table.index.bucketFor(key);
        for (int slot = 0; slot < bucket.count(); ++slot) {
            const int index = bucket[slot];
            if (table.index.keys[index] == key) result.append(table.values[index]);
        }
        return result;
    }

    // For each entry of other in entry order: an entry here with an equal key gets its value
    // (and keeps its place); otherwise a new entry is added.
    void insertAll(const ATHash &other)
    {
        // Pin other's block before detaching: other may be this hash or share its arrays.
        const ATHash source(other);
        this->detach();
        for (int j = 0; j < source.count(); ++j) {
            const K &key = source.keyAt(j);
            const int i = m_data->index.find(key);
            if (i >= 0)
                m_data->values[i] = source.valueAt(j);
            else
                appendEntry(key, source.valueAt(j));
        }
    }

    // Appends an entry with the key and the value V() without looking for an equal key;
    // returns its index.
    int addEntry(const K &key)
    {
        this->detach();
        const int i = m_data->index.add(key);
        m_data->values.append(V());
        return i;
    }

private:
    int appendEntry(const K &key, const V &value)
    {
        const int i = m_data->index.add(key);
        m_data->values.append(value);
        return i;
    }
};

// ATSet block, fields in order: keys, buckets, bits, refcount.
template <typename K>
struct ATSetData {
    ATKeyIndex<K> index;
    int32_t refcount = 1;

    explicit ATSetData(int32_t bits) : index(bits) {}
    void shareFrom(const ATSetData &other) { index.shareFrom(other.index); }
    void removeEntry(int i) { index.removeIndex(i); }
};

template <typename K>
class ATSet : public ATKeyedTable<K, ATSetData<K>> {
    using Base = ATKeyedTable<K, ATSetData<K>>;
    using Base::m_data;

public:
    ATSet() = default;
    ATSet(const ATSet &other) = default;
    ATSet &operator=(const ATSet &other) = default;
    ~ATSet() = default;

    // Index of the key: the existing entry's, or the new one's (= the count before).
    int insert(const K &key)
    {
        this->detach();
        const int i = m_data->index.find(key);
        if (i >= 0) return i;
        return m_data->index.add(key);
    }

    // Inserts every element of the array that is not yet present, in array order.
    void unite(const ATArray<K> &keys)
    {
        this->detach();
        const ATArray<K> source(keys);
        for (int j = 0; j < source.count(); ++j) {
            if (m_data->index.find(source[j]) < 0) m_data->index.add(source[j]);
        }
    }

    // Replaces this set by a new one holding, in this set's order, each of its keys that the
    // other set also holds.
    void intersect(const ATSet &other)
    {
        ATSet result;
        for (int j = 0; j < this->count(); ++j) {
            if (other.indexOf(this->keyAt(j)) >= 0) result.insert(this->keyAt(j));
        }
        *this = result;
    }
};
