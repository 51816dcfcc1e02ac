// ATArray: the framework's copy-on-write dynamic array.
//
// A handle is one pointer to a shared block {count, capacity, reference count, storage}, or
// null for the empty array. The storage is one separately allocated array of `capacity`
// slots of T: every slot is constructed when the block is made and destroyed (last slot
// first) when the block is freed; storing an element is always T's copy assignment into an
// existing slot. Copying a handle shares the block; the first change through a handle whose
// block is shared gives that handle a private copy.
//
// A block made for n elements gets n + n/2 + 1 slots and never fewer than 32, so appending
// one element at a time gives capacities 32, 50, 77, 118, 179, ... Capacity never shrinks
// while a block lives. Removal moves the last element into the hole; there is no
// order-keeping removal and no positional insert.
//
// Reference counts are plain integers: an array and every handle sharing its block belong
// to one thread at a time. A reference or pointer into the storage stays valid only until
// the next operation that may make a new block or change the count.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

// Number of significant bits of v: 0 for 0, 1 for 1, 3 for 4, 9 for 256, 32 for 0xFFFFFFFF.
inline constexpr int bitLength(uint32_t v)
{
    return std::bit_width(v);
}

// Assigns n elements from source to destination; safe when the two ranges overlap: ascending
// when the destination lies below the source, descending when above.
template <typename T>
void copyRange(T *destination, const T *source, int n)
{
    if (n <= 0 || destination == source) return;
    if (std::less<const T *>()(destination, source)) {
        for (int i = 0; i < n; ++i) destination[i] = source[i];
    } else {
        for (int i = n - 1; i >= 0; --i) destination[i] = source[i];
    }
}

template <typename T>
class ATArray {
public:
    struct Data {
        int32_t count;
        int32_t capacity;
        int32_t refcount;
        T *elements;
    };

    // Slots of a block that must hold n elements: n + n/2 + 1, at least 32. A count whose
    // storage cannot be described by a 32-bit capacity fails like an allocation.
    static int32_t growCapacity(int64_t n)
    {
        if (n < 0 || n > INT32_MAX) throw std::bad_alloc();
        const int64_t capacity = n + n / 2 + 1;
        if (capacity < 32) return 32;
        return capacity > INT32_MAX ? INT32_MAX : int32_t(capacity);
    }

    ATArray() : m_data(nullptr) {}
    ATArray(const ATArray &other) : m_data(other.m_data)
    {
        if (m_data) ++m_data->refcount;
    }
    ATArray(ATArray &&other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    // n elements in their default state; a negative n counts as 0.
    explicit ATArray(int n) : m_data(newData(n)) {}
    ~ATArray() { release(); }

    ATArray &operator=(const ATArray &other)
    {
        if (m_data == other.m_data) return *this;
        Data *old = m_data;
        m_data = other.m_data;
        if (m_data) ++m_data->refcount;
        dropBlock(old);
        return *this;
    }
    ATArray &operator=(ATArray &&other) noexcept
    {
        if (this != &other) {
            Data *old = m_data;
            m_data = other.m_data;
            other.m_data = nullptr;
            dropBlock(old);
        }
        return *this;
    }

    // ---- observers ----
    int count() const { return m_data ? m_data->count : 0; }
    bool isEmpty() const { return count() == 0; }
    int capacity() const { return m_data ? m_data->capacity : 0; }
    int refCount() const { return m_data ? m_data->refcount : 0; }
    bool isNull() const { return m_data == nullptr; }
    bool sharesBlockWith(const ATArray &other) const { return m_data == other.m_data; }

    // Read access never copies. No bounds test: 0 <= i < count.
    const T &operator[](int i) const
    {
        assert(m_data && i >= 0 && i < m_data->count);
        return m_data->elements[i];
    }
    // Write access detaches first. No bounds test: 0 <= i < count.
    T &operator[](int i)
    {
        detach();
        assert(m_data && i >= 0 && i < m_data->count);
        return m_data->elements[i];
    }
    // Element i by value after detaching (a shared copy for handle elements).
    T at(int i)
    {
        detach();
        assert(m_data && i >= 0 && i < m_data->count);
        return m_data->elements[i];
    }

    // Read-only view of the elements in use (null for the empty array).
    const T *constData() const { return m_data ? m_data->elements : nullptr; }
    const T *begin() const { return constData(); }
    const T *end() const { return m_data ? m_data->elements + m_data->count : nullptr; }

    // ---- changes ----

    // Appends a copy of value; value may be an element of this array.
    ATArray &append(const T &value)
    {
        if (!m_data) m_data = allocate(32, 0);
        if (m_data->refcount <= 1 && m_data->count < m_data->capacity) {
            m_data->elements[m_data->count] = value;
            ++m_data->count;
            return *this;
        }
        // Shared or full: the value is copied before the old block can go away.
        const int32_t oldCount = m_data->count;
        Data *grown = allocate(growCapacity(int64_t(oldCount) + 1), oldCount + 1);
        copyRange(grown->elements, m_data->elements, oldCount);
        grown->elements[oldCount] = value;
        replaceBlock(grown);
        return *this;
    }

    // Appends copies of all of other's elements, in order; other may be this array.
    ATArray &append(const ATArray &other)
    {
        const int32_t added = other.count();
        if (added == 0) return *this;
        if (!m_data) m_data = allocate(growCapacity(added), 0);
        const int32_t oldCount = m_data->count;
        if (m_data->refcount <= 1 && int64_t(oldCount) + added <= m_data->capacity) {
            copyRange(m_data->elements + oldCount, other.m_data->elements, added);
            m_data->count = oldCount + added;
            return *this;
        }
        Data *grown = allocate(growCapacity(int64_t(oldCount) + added), oldCount + added);
        copyRange(grown->elements, m_data->elements, oldCount);
        copyRange(grown->elements + oldCount, other.m_data->elements, added);
        replaceBlock(grown);
        return *this;
    }
    ATArray &appendAll(const ATArray &other) { return append(other); }

    // Appends one element in its default state and returns it, writable.
    T &appendNew()
    {
        append(T());
        return m_data->elements[m_data->count - 1];
    }

    // Removes element i; the last element takes its place. An index outside [0, count)
    // changes nothing.
    void removeAt(int i)
    {
        if (i < 0 || i >= count()) return;
        detach();
        const int32_t last = m_data->count - 1;
        if (i != last) m_data->elements[i] = m_data->elements[last];
        m_data->count = last;
    }

    // Removes the elements [index, index + n), clipped to the end; the elements behind the
    // range move down. Nothing when n <= 0 or index is outside [0, count).
    void removeRange(int index, int n)
    {
        const int32_t total = count();
        if (n <= 0 || index < 0 || index >= total) return;
        if (n > total - index) n = total - index;
        detach();
        copyRange(m_data->elements + index, m_data->elements + index + n, total - index - n);
        m_data->count = total - n;
    }

    // Removes the last element and returns it; T() for the empty array.
    T takeLast()
    {
        if (count() == 0) return T();
        detach();
        T last = m_data->elements[m_data->count - 1];
        --m_data->count;
        return last;
    }

    // Empties the array. A shared block only loses this handle's reference; an unshared one
    // keeps its storage unless freeMemory is set. An empty block is always kept.
    void clear(bool freeMemory = false)
    {
        if (!m_data || m_data->count == 0) return;
        if (m_data->refcount > 1) {
            --m_data->refcount;
            m_data = nullptr;
        } else if (freeMemory) {
            release();
        } else {
            m_data->count = 0;
        }
    }

    // Gives the array an unshared block with room for n unless it already holds n or more
    // elements. Negative n changes nothing.
    void reserve(int n)
    {
        if (n < 0 || (m_data && m_data->count >= n)) return;
        const int32_t keep = count();
        Data *fresh = allocate(growCapacity(n), keep);
        if (m_data) copyRange(fresh->elements, m_data->elements, keep);
        replaceBlock(fresh);
    }

    // Sets the count to n. Slots that become used hold default (for numbers: zero) values.
    // Negative n changes nothing.
    void resize(int n)
    {
        if (n < 0) return;
        reserve(n);
        detach();
        if (m_data) m_data->count = n;
    }

    // Copies a shared block so that this handle owns its block.
    void detach()
    {
        if (!m_data || m_data->refcount <= 1) return;
        Data *copy = allocate(growCapacity(m_data->count), m_data->count);
        copyRange(copy->elements, m_data->elements, m_data->count);
        replaceBlock(copy);
    }

    // Drops this handle's reference; the handle is null afterwards.
    void release()
    {
        dropBlock(m_data);
        m_data = nullptr;
    }

    // A new block: count n, capacity growCapacity(n), refcount 1, every slot default.
    static Data *newData(int n)
    {
        if (n < 0) n = 0;
        return allocate(growCapacity(n), n);
    }

    // The element indices in sorted order (stable when ascending; exactly the reverse of
    // the ascending order when not). The array is not changed. Uses operator< of T.
    ATArray<int> sortIndex(bool ascending) const
    {
        return sortIndex([](const T &left, const T &right) { return right < left; }, ascending);
    }

    // Index sort with a caller's comparison: of two runs being merged, the right element
    // goes first whenever compare(left, right) equals flag. A bottom-up merge sort over
    // index runs that alternates between the two halves of a buffer of 2n indices.
    template <typename Compare>
    ATArray<int> sortIndex(Compare compare, bool flag) const
    {
        ATArray<int> result;
        const int n = count();
        if (n == 0) return result;
        if (n == 1) {
            result.append(0);
            return result;
        }
        if (n > INT32_MAX / 2) throw std::bad_alloc();
        result.resize(2 * n);
        int *order = result.m_data->elements;
        const T *elements = m_data->elements;
        const int passes = bitLength(uint32_t(n - 1));
        // The first pass writes the half that makes the last pass end in the lower half.
        int64_t target = (passes & 1) ? 0 : n;
        for (int64_t i = 0; i < n; i += 2) {
            const int64_t j = i + 1;
            if (j == n) {
                order[target + i] = int(i);
            } else if (compare(elements[i], elements[j]) == flag) {
                order[target + i] = int(j);
                order[target + i + 1] = int(i);
            } else {
                order[target + i] = int(i);
                order[target + i + 1] = int(j);
            }
        }
        for (int k = 1; k < passes; ++k) {
            const int64_t width = int64_t(1) << k;
            const int *from = order + target;
            target = n - target;
            int *to = order + target;
            for (int64_t o = 0; o < n; o += 2 * width) {
                if (o + width >= n) {
                    for (int64_t x = o; x < n; ++x) to[x] = from[x];
                    continue;
                }
                int64_t left = o, right = o + width;
                const int64_t leftEnd = o + width;
                const int64_t rightEnd = right + std::min<int64_t>(width, n - o - width);
                int64_t out = o;
                while (left < leftEnd && right < rightEnd) {
                    if (compare(elements[from[left]], elements[from[right]]) == flag)
                        to[out++] = from[right++];
                    else
                        to[out++] = from[left++];
                }
                while (left < leftEnd) to[out++] = from[left++];
                while (right < rightEnd) to[out++] = from[right++];
            }
        }
        result.resize(n);
        return result;
    }

private:
    template <typename>
    friend class ATArray;

    Data *m_data;

    static Data *allocate(int32_t capacity, int32_t count)
    {
        // Value-initialised storage: class slots are default-constructed, others zeroed.
        T *storage = new T[size_t(capacity)]();
        return new Data{count, capacity, 1, storage};
    }
    static void dropBlock(Data *block)
    {
        if (block && --block->refcount == 0) {
            delete[] block->elements;
            delete block;
        }
    }
    // Takes a new block, releasing the reference to the old one only afterwards.
    void replaceBlock(Data *block)
    {
        Data *old = m_data;
        m_data = block;
        dropBlock(old);
    }
};
