// AData: the program's own byte buffer.
//
// The same one-pointer handle and copy-on-write storage as AString (acore/detail/acow.h),
// for raw bytes without a terminator. A handle points to a shared, reference-counted block
//   {size, capacity, reference count, capacity + 4 bytes}.
// Copying a handle shares the block; a change is made in place only when the block is
// unshared and large enough, otherwise a new block is made for the new size with capacity
// n + n/2 + 1 (never less than 32) and the old reference is dropped. Blocks never shrink.
//
// Reference counts are plain integers: a buffer and every handle sharing its block are used
// by one thread at a time. Negative lengths, counts and positions change nothing.
#pragma once

#include "acore/astring.h"

#include <cstdint>

class AData {
public:
    // Block header; the bytes follow it directly in the same allocation.
    struct Block {
        int32_t size;
        int32_t capacity;
        int32_t refCount;

        uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
        const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(this + 1); }
    };

    // The one shared empty block: size 0, capacity 0. It is never freed and never written
    // to (its count is not kept either), so it is safe to share between threads.
    struct EmptyBlock {
        Block head;
        uint8_t bytes[4];
    };
    static EmptyBlock empty;

    // Capacity of a new block that must hold n bytes: n + n/2 + 1, at least 32.
    static int32_t growCapacity(int32_t n);

    // ---- construction and assignment ----
    AData();
    AData(const AData &other);
    // A private block holding a copy of length bytes (nothing for a null pointer or a
    // length of 0 or less).
    AData(const void *bytes, int32_t length);
    ~AData();

    AData &operator=(const AData &other);

    // ---- access ----
    int32_t size() const { return m_block->size; }
    int32_t capacity() const { return m_block->capacity; }
    int32_t refCount() const { return m_block->refCount; }
    bool isEmpty() const { return m_block->size == 0; }
    bool isSharedEmpty() const { return m_block == &empty.head; }
    bool sharesBlockWith(const AData &other) const { return m_block == other.m_block; }

    // Valid until the handle is next changed.
    const uint8_t *constData() const { return m_block->bytes(); }
    const uint8_t *data() const { return m_block->bytes(); }
    // Writable bytes [0, size); detaches first.
    uint8_t *data();

    // Byte at index i; 0 for an index outside [0, size).
    uint8_t at(int32_t i) const;
    uint8_t operator[](int32_t i) const { return at(i); }
    // Writable byte; detaches first. An index outside [0, size) yields a scratch byte that is
    // not part of the buffer, so a wild index never writes outside the block.
    uint8_t &operator[](int32_t i);

    bool operator==(const AData &other) const;
    bool operator!=(const AData &other) const { return !(*this == other); }

    // ---- changes ----
    AData &operator+=(const AData &other);
    friend AData operator+(const AData &left, const AData &right);

    AData &append(uint8_t byte);
    AData &append(const void *bytes, int32_t length);
    AData &prepend(uint8_t byte);
    AData &prepend(const void *bytes, int32_t length);
    // Deletes the bytes [pos, min(pos + count, size)); the bytes after them move down.
    AData &remove(int32_t pos, int32_t count);
    // Sets the size to n; bytes beyond the old size read as 0.
    AData &resize(int32_t n);
    // The same for a caller that writes every byte beyond the old size before anything reads
    // them: those bytes are left as they are, unset.
    AData &resizeForOverwrite(int32_t n);
    // Makes room for n bytes in an unshared block without changing the contents.
    AData &reserve(int32_t n);
    // Size 0; an unshared block keeps its storage, a shared one is left to its other holders.
    void clear();

    // Makes this handle the only one on its block (a private copy when it is shared or when
    // it is the empty block).
    void detach();
    // Drops this handle's reference; the handle then shares the empty block.
    void release();

    // ---- hexadecimal text ----
    // Two digits per byte, high digit first; one space between bytes when spaced.
    AString toHex(bool upper = false, bool spaced = false) const;
    // Decodes pairs of hex digits counted from the end of the text: "123" gives 01 23, and a
    // character that is not a hex digit counts as 0. A negative length reads up to the NUL.
    static AData fromHex(const char *text, int32_t length = -1);
    static AData fromHex(const AString &text) { return fromHex(text.constData(), text.length()); }

    // ---- LZ stage of the packed-data codec (defined with the codec) ----
    void lzPack(const uint8_t *source, int32_t length, int32_t window);
    void lzUnpack(const uint8_t *source, int32_t length, int32_t sizeHint);

private:
    Block *m_block;

    static Block *allocateBlock(int32_t n);
    static void dropBlock(Block *block);
    bool canWriteInPlace(int32_t n) const;
    // Replaces the block by a new one for n bytes holding the first min(n, size) bytes.
    void regrow(int32_t n);
    void insertBytes(int32_t pos, const uint8_t *bytes, int32_t count);
};

// The hexadecimal digit of value (0 to 15): '0'..'9', then 'A'..'F' or 'a'..'f'.
char hexDigit(int value, bool upper);
