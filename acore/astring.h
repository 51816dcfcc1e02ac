// AString: the program's own string.
//
// A handle is one pointer to a shared, reference-counted, copy-on-write block
//   {length, capacity, reference count, capacity + 4 characters}
// whose character at index length is always NUL. Text is UTF-8. Copying a handle shares the
// block; the first change through a shared handle copies it. A new block made for n
// characters gets capacity n + n/2 + 1, never less than 32. Blocks never shrink.
//
// Reference counts are plain integers: a block and every handle sharing it are used by one
// thread at a time. Text operations never report errors: out-of-range positions are clipped,
// searches return -1, malformed UTF-8 becomes U+FFFD.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "acore/detail/acow.h"

template <typename T>
class ATArray;

class AString {
public:
    // Block header; the characters follow it directly in the same allocation.
    struct Block {
        int32_t length;
        int32_t capacity;
        int32_t refCount;

        char *chars() { return reinterpret_cast<char *>(this + 1); }
        const char *chars() const { return reinterpret_cast<const char *>(this + 1); }
    };

    // The one shared empty block: length 0, capacity 0, a NUL first byte. It is never
    // freed and never written to, so it is safe to share between threads.
    struct EmptyBlock {
        Block head;
        char text[4];
    };
    static EmptyBlock empty;

    // Capacity of a new block that must hold n characters.
    static int32_t growCapacity(int32_t n);

    // ---- construction, conversion, assignment ----
    AString();
    AString(const char *text);                 // null or "" gives a private block of capacity 32
    AString(const char *text, int32_t length); // copies length bytes, then cuts at the first NUL
    AString(const AString &other) : m_block(other.m_block) { acow::retain(m_block, &empty.head); }
    ~AString() { dropBlock(m_block); }

    AString &operator=(const AString &other);
    AString &operator=(const char *text);

    // Drops this handle's reference; the handle then shares the empty block.
    void release();

    // ---- access ----
    int32_t length() const { return m_block->length; }
    int32_t capacity() const { return m_block->capacity; }
    int32_t refCount() const { return m_block->refCount; }
    bool isEmpty() const { return m_block->length == 0; }
    bool isSharedEmpty() const { return m_block == &empty.head; }
    bool sharesBlockWith(const AString &other) const { return m_block == other.m_block; }

    // Always NUL-terminated; valid until the handle is next changed.
    const char *constData() const { return m_block->chars(); }
    const char *data() const { return m_block->chars(); }
    // Writable characters [0, length]; detaches first.
    char *data();

    // Byte at index i (index length reads the NUL); 0 for an index outside [0, length].
    char at(int32_t i) const;
    char operator[](int32_t i) const { return at(i); }
    // Writable byte; detaches first. An index outside [0, length) yields a scratch byte that
    // is not part of the text, so a wild index never writes outside the block.
    char &operator[](int32_t i);

    // Makes this handle the only one on its block (a private copy when it is shared or
    // when it is the empty block).
    void detach();
    void clear();

    // ---- concatenation ----
    AString &operator+=(const AString &other);
    AString &operator+=(const char *text)
    {
        if (text) appendBytes(text, std::strlen(text));
        return *this;
    }
    AString &operator+=(char c)
    {
        // Fast path: a private block with room (the empty block has no room).
        Block *block = m_block;
        if (block->refCount <= 1 && block->length < block->capacity) {
            char *text = block->chars();
            text[block->length++] = c;
            text[block->length] = 0;
            return *this;
        }
        appendBytes(&c, 1);
        return *this;
    }

    friend AString operator+(const AString &left, const AString &right);
    friend AString operator+(const AString &left, const char *right);
    friend AString operator+(const char *left, const AString &right);

    // ---- comparison and search (none of these detaches) ----
    bool operator==(const AString &other) const;
    bool operator==(const char *text) const;

    int32_t indexOf(char c, int32_t from = 0) const;
    int32_t indexOf(const char *pattern, int32_t from = 0) const;
    int32_t indexOf(const AString &pattern) const;
    int32_t indexOfAny(int32_t from, const char *set) const;
    int32_t lastIndexOf(int32_t from, char c) const;
    int32_t count(char c) const;

    // ---- slicing ----
    AString mid(int32_t pos, int32_t count) const;

    // ---- in-place edits (each returns the string itself) ----
    AString &replace(char before, char after);
    AString &remove(char c);
    AString &removeLeading(char c);
    AString &shiftRange(uint8_t from, uint8_t to, uint8_t count);
    AString &reverse(int32_t from, int32_t to);
    AString &overwrite(const AString &part, int32_t end);
    AString &fill(char c, int32_t pos, int32_t count);
    AString &replace(const AString &before, const AString &after);

    // ---- text operations ----
    static AString format(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static AString vformat(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
    // Digits of value in the radix (clamped to 2..36), "-" before a negative value, "0" for 0.
    static AString number(int32_t value, int32_t radix = 10, bool upper = false);
    // The 8-bit signed value the same way, filled on the left with fill up to width (a width
    // of 0 or less counts as 1); the minus sign of a negative value goes first, before the
    // fill.
    static AString number(char value, int32_t width, int32_t radix, char fill, bool upper);
    // Digits of an unsigned value in the radix (clamped to 2..36), "0" for 0: no sign,
    // prefix or fill.
    static AString unsignedNumber(uint32_t value, int32_t radix = 10, bool upper = false);

    AString trimmed() const;
    AString simplified() const;

    // Returns the text before the first separator; this string keeps the text after it.
    AString cutToken(char separator);
    AString cutToken(const char *separators);
    // The pieces between separators, in order (use with atarray.h). An empty piece (a
    // separator at the start, or two in a row) is kept unless skipEmpty; so is the piece after
    // the last separator. The empty text gives one empty piece, or none with skipEmpty.
    ATArray<AString> split(char separator, bool skipEmpty = false) const;

    AString &appendUtf8(int32_t codePoint);
    static AString fromUcs4(const uint32_t *codes, int32_t count);
    static AString fromLocal8(const char *text);
    AString toLower() const;

private:
    Block *m_block;

    static Block *allocateBlock(int32_t n);
    static void dropBlock(Block *block) { acow::release(block, &empty.head); }
    // True when n characters can be written into this handle's block in place.
    bool canWriteInPlace(int32_t n) const;
    // Replaces the block by a new one for n characters holding the current text (up to n
    // bytes of it); the length becomes n.
    void regrow(int32_t n);
    void appendBytes(const char *bytes, size_t count)
    {
        // Fast path: a private block with room (the empty block has no room). The source may
        // lie inside this block (self-append), hence memmove.
        Block *block = m_block;
        if (count != 0 && block->refCount <= 1 && count <= size_t(block->capacity - block->length)) {
            char *end = block->chars() + block->length;
            std::memmove(end, bytes, count);
            end[count] = 0;
            block->length += int32_t(count);
            return;
        }
        appendBytesSlow(bytes, count);
    }
    void appendBytesSlow(const char *bytes, size_t count);
    void assignBytes(const char *bytes, int32_t count);
    void setLength(int32_t n);
    static AString joined(const char *left, int32_t leftLength, const char *right, int32_t rightLength);
};

// Tab, line feed, vertical tab, form feed, carriage return and space.
bool isBlankChar(uint8_t c);

// The one UTF-8 decoder of the program: the byte length of the character at byte pos of text
// (0 at or past the end, codePoint then untouched) and its code point. The old six-byte forms
// are accepted and overlong forms are taken as they come. Invalid UTF-8 (a stray continuation
// byte, 0xFE/0xFF, a sequence cut off by the end, a bad following byte) gives U+FFFD for one
// byte, so decoding always resumes at the next byte.
int32_t utf8DecodeAt(const AString &text, int32_t pos, uint32_t *codePoint);
