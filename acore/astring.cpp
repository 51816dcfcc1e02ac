// AString storage: blocks, sharing, growth and the byte-level operations.
#include "acore/astring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Implements the storage side of a copy-on-write string. A handle points at a counted block; an
// edit first makes sure the block is private, then changes the bytes and restores the length and
// the NUL behind them. Edits that keep or shorten the text go through detach, while appends and
// assignments ask canWriteInPlace and otherwise build a new block. A new block is filled before
// the old reference is dropped, because the source bytes may lie in the old one.
// Default-constructed and released handles all point at this static block.
AString::EmptyBlock AString::empty = {{0, 0, 1}, {0, 0, 0, 0}};

namespace {

const char kOverflow[] = "AString: text longer than the 32-bit length limit\n";

// Callers add lengths in 64 bits and narrow them here, so 2,000,000,000 + 2,000,000,000 is
// compared with the limit as 4,000,000,000 instead of wrapping to a negative int32_t.
int32_t clampedLength(int64_t n)
{
    if (n > acow::kMaxCount) acow::countOverflow(kOverflow);
    return static_cast<int32_t>(n);
}

} // namespace

int32_t AString::growCapacity(int32_t n)
{
    return acow::growCapacity(n, kOverflow);
}

// Sets the length and the final NUL but does not fill the n characters before it; the caller must
// copy them in or shorten the length.
AString::Block *AString::allocateBlock(int32_t n)
{
    Block *block = acow::allocate<Block>(growCapacity(n));
    block->length = n;
    block->chars()[n] = 0;
    return block;
}

bool AString::canWriteInPlace(int32_t n) const
{
    // The static block's own count of 1 would look private, so its address is passed along to tell
    // it apart.
    return acow::writableInPlace(m_block, &empty.head, n);
}

// When n exceeds the old length, the bytes from the old length up to n are not set here; the
// caller must write them, as fill does.
void AString::regrow(int32_t n)
{
    Block *block = allocateBlock(n);
    const int32_t keep = m_block->length < n ? m_block->length : n;
    std::memcpy(block->chars(), m_block->chars(), size_t(keep));
    dropBlock(m_block);
    m_block = block;
}

// Checks nothing: the block must already be private and n within its capacity. The 4 extra
// characters behind the capacity leave room for the NUL even when n equals it.
void AString::setLength(int32_t n)
{
    m_block->length = n;
    m_block->chars()[n] = 0;
}

void AString::appendBytesSlow(const char *bytes, size_t count)
{
    if (count == 0) return;
    const int32_t oldLength = m_block->length;
    // Tested while still a size_t, since a huge count cast to int64_t could turn negative and slip
    // past clampedLength.
    if (count > size_t(acow::kMaxCount)) acow::countOverflow(kOverflow);
    const int32_t n = clampedLength(int64_t(oldLength) + int64_t(count));
    if (canWriteInPlace(n)) {
        std::memmove(m_block->chars() + oldLength, bytes, count);
        setLength(n);
        return;
    }
    // New block first; the old one (which the source may point into) is dropped last.
    Block *block = allocateBlock(n);
    std::memcpy(block->chars(), m_block->chars(), size_t(oldLength));
    std::memcpy(block->chars() + oldLength, bytes, count);
    dropBlock(m_block);
    m_block = block;
}

void AString::assignBytes(const char *bytes, int32_t count)
{
    if (count < 0) count = 0;
    if (canWriteInPlace(count)) {
        // memmove, because bytes may be a tail of this same text, as in s = s.constData() + 3, and
        // then source and target overlap.
        std::memmove(m_block->chars(), bytes, size_t(count));
        setLength(count);
        return;
    }
    Block *block = allocateBlock(count);
    std::memcpy(block->chars(), bytes, size_t(count));
    dropBlock(m_block);
    m_block = block;
}

// ---------------------------------------------------------------------------------------------
// Construction, conversion, assignment

AString::AString() : m_block(&empty.head) {}

AString::AString(const char *text)
{
    const int32_t n = text ? clampedLength(int64_t(std::strlen(text))) : 0;
    m_block = allocateBlock(n);
    if (n) std::memcpy(m_block->chars(), text, size_t(n));
}

// All length bytes of text must be readable, even behind an early NUL. They are copied first and
// cut afterwards: "ab\0cd" with length 5 gets a block sized for 5 and ends with length 2.
AString::AString(const char *text, int32_t length)
{
    if (length < 0 || !text) length = 0;
    m_block = allocateBlock(length);
    if (length) {
        std::memcpy(m_block->chars(), text, size_t(length));
        const void *nul = std::memchr(m_block->chars(), 0, size_t(length));
        if (nul) setLength(int32_t(static_cast<const char *>(nul) - m_block->chars()));
    }
}

void AString::release()
{
    dropBlock(m_block);
    // Repointing the handle keeps it usable and stops the destructor from dropping the same
    // reference twice.
    m_block = &empty.head;
}

AString &AString::operator=(const AString &other)
{
    // Covers self-assignment too; past this test the two blocks are distinct, so a plain memcpy is
    // enough below.
    if (m_block == other.m_block) return *this;
    if (canWriteInPlace(other.length())) {
        // Reuse this private block: the two handles keep separate blocks.
        std::memcpy(m_block->chars(), other.m_block->chars(), size_t(other.length()));
        setLength(other.length());
        return *this;
    }
    acow::share(m_block, other.m_block, &empty.head);
    return *this;
}

AString &AString::operator=(const char *text)
{
    const int32_t n = text ? clampedLength(int64_t(std::strlen(text))) : 0;
    // A null text is passed as "" because memmove and memcpy need a valid pointer even for zero
    // bytes.
    assignBytes(text ? text : "", n);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Access

char *AString::data()
{
    // Writing through the returned pointer does not update the length; a NUL stored early leaves
    // it as it was.
    detach();
    return m_block->chars();
}

char AString::at(int32_t i) const
{
    if (i < 0 || i > m_block->length) return 0;
    return m_block->chars()[i];
}

char &AString::operator[](int32_t i)
{
    detach();
    if (i < 0 || i >= m_block->length) {
        thread_local char scratch;
        // Zeroed on each use so an earlier stray write is not read back. Two out-of-range
        // references taken in one thread name the same byte.
        scratch = 0;
        return scratch;
    }
    return m_block->chars()[i];
}

// May replace the block, so pointers taken earlier can go stale; the edits below fetch chars()
// only after calling this.
void AString::detach()
{
    if (acow::unshared(m_block, &empty.head)) return;
    regrow(m_block->length);
}

void AString::clear()
{
    // Gives the block up rather than zeroing its length, so the capacity is lost and the next
    // append allocates.
    release();
}

// ---------------------------------------------------------------------------------------------
// Concatenation

AString &AString::operator+=(const AString &other)
{
    appendBytes(other.m_block->chars(), size_t(other.m_block->length));
    return *this;
}

// Both pointers must be non-null, even with length 0. The fresh result points at the static block,
// so overwriting its m_block loses no reference.
AString AString::joined(const char *left, int32_t leftLength, const char *right, int32_t rightLength)
{
    AString result;
    result.m_block = allocateBlock(clampedLength(int64_t(leftLength) + rightLength));
    std::memcpy(result.m_block->chars(), left, size_t(leftLength));
    std::memcpy(result.m_block->chars() + leftLength, right, size_t(rightLength));
    return result;
}

AString operator+(const AString &left, const AString &right)
{
    // With one side empty the result shares the other side's block and copies no characters.
    if (right.isEmpty()) return left;
    if (left.isEmpty()) return right;
    return AString::joined(left.constData(), left.length(), right.constData(), right.length());
}

AString operator+(const AString &left, const char *right)
{
    if (!right || !*right) return left;
    return AString::joined(left.constData(), left.length(), right,
                           clampedLength(int64_t(std::strlen(right))));
}

AString operator+(const char *left, const AString &right)
{
    if (!left || !*left) return right;
    return AString::joined(left, clampedLength(int64_t(std::strlen(left))), right.constData(),
                           right.length());
}

// ---------------------------------------------------------------------------------------------
// Comparison and search

bool AString::operator==(const AString &other) const
{
    if (m_block == other.m_block) return true;
    return length() == other.length() && std::memcmp(constData(), other.constData(), size_t(length())) == 0;
}

bool AString::operator==(const char *text) const
{
    if (!text) return isEmpty();
    const size_t n = std::strlen(text);
    return n == size_t(length()) && std::memcmp(constData(), text, n) == 0;
}

int32_t AString::indexOf(char c, int32_t from) const
{
    if (from < 0) from = 0;
    // A start at the length is already a miss, so the closing NUL is not found even when c is 0.
    if (from >= length()) return -1;
    const void *hit = std::memchr(constData() + from, static_cast<unsigned char>(c), size_t(length() - from));
    return hit ? int32_t(static_cast<const char *>(hit) - constData()) : -1;
}

int32_t AString::indexOf(const char *pattern, int32_t from) const
{
    if (from < 0) from = 0;
    const int64_t patternLength = pattern ? int64_t(std::strlen(pattern)) : 0;
    // A null or empty pattern matches at from, up to and including the end of the text; the
    // AString overload returns -1 for an empty pattern.
    if (patternLength == 0) return from <= length() ? from : -1;
    if (int64_t(from) + patternLength > length()) return -1;
    const char *text = constData();
    const int32_t last = length() - int32_t(patternLength);
    for (int32_t i = from; i <= last; ++i) {
        if (text[i] == pattern[0] && std::memcmp(text + i, pattern, size_t(patternLength)) == 0) return i;
    }
    return -1;
}

int32_t AString::indexOf(const AString &pattern) const
{
    const int32_t n = length();
    const int32_t p = pattern.length();
    if (p == 0 || p > n) return -1;
    const auto *text = reinterpret_cast<const uint8_t *>(constData());
    const auto *pat = reinterpret_cast<const uint8_t *>(pattern.constData());
    // A running XOR of the window's bytes filters the positions worth comparing.
    uint8_t patternSum = 0, windowSum = 0;
    for (int32_t i = 0; i < p; ++i) {
        patternSum ^= pat[i];
        windowSum ^= text[i];
    }
    for (int32_t i = 0;; ++i) {
        if (windowSum == patternSum && std::memcmp(text + i, pat, size_t(p)) == 0) return i;
        // Tested before sliding, so text[i + p] stays inside the text; the last window starts at n
        // - p.
        if (i + p >= n) return -1;
        // Slides the window by XORing out the byte that leaves and XORing in the one that enters.
        // Searching "abcd" for "cd" (sum 0x07), the window sums run 0x03, 0x01, 0x07, and memcmp
        // confirms index 2. XOR ignores order, so "dc" has the same sum and the memcmp is needed.
        windowSum ^= text[i] ^ text[i + p];
    }
}

int32_t AString::indexOfAny(int32_t from, const char *set) const
{
    if (from < 0) from = 0;
    if (from >= length() || !set || !*set) return -1;
    const size_t hit = std::strcspn(constData() + from, set);
    // strcspn stops at an embedded NUL; look past it when the text holds one.
    for (int32_t i = from + int32_t(hit); i < length(); ++i) {
        // strchr also finds the terminator of set, so without the first test a NUL in the text
        // would count as a hit.
        if (constData()[i] != 0 && std::strchr(set, constData()[i])) return i;
    }
    return -1;
}

int32_t AString::lastIndexOf(int32_t from, char c) const
{
    if (from < 0) return -1;
    // For an empty text this makes from -1, so the loop does not run and the result is -1.
    if (from >= length()) from = length() - 1;
    for (int32_t i = from; i >= 0; --i) {
        if (constData()[i] == c) return i;
    }
    return -1;
}

int32_t AString::count(char c) const
{
    int32_t n = 0;
    for (int32_t i = 0; i < length(); ++i) n += constData()[i] == c;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Slicing

AString AString::mid(int32_t pos, int32_t count) const
{
    // 64-bit, so extreme arguments cannot overflow. A negative pos uses up part of count: mid(-2,
    // 5) of "abcdef" becomes start 0, n 3 and gives "abc".
    int64_t start = pos, n = count;
    if (start < 0) {
        n += start;
        start = 0;
    }
    if (start >= length() || n <= 0) return AString();
    if (n > length() - start) n = length() - start;
    return AString::joined(constData() + start, int32_t(n), "", 0);
}

// ---------------------------------------------------------------------------------------------
// In-place edits

AString &AString::replace(char before, char after)
{
    detach();
    char *text = m_block->chars();
    for (int32_t i = 0; i < length(); ++i) {
        if (text[i] == before) text[i] = after;
    }
    return *this;
}

AString &AString::remove(char c)
{
    detach();
    char *text = m_block->chars();
    // out never gets ahead of i, so no unread byte is overwritten: removing 'a' from "banana"
    // leaves "bnn" and length 3.
    int32_t out = 0;
    for (int32_t i = 0; i < length(); ++i) {
        if (text[i] != c) text[out++] = text[i];
    }
    setLength(out);
    return *this;
}

AString &AString::removeLeading(char c)
{
    detach();
    char *text = m_block->chars();
    int32_t run = 0;
    while (run < length() && text[run] == c) ++run;
    if (run) {
        std::memmove(text, text + run, size_t(length() - run));
        setLength(length() - run);
    }
    return *this;
}

AString &AString::shiftRange(uint8_t from, uint8_t to, uint8_t count)
{
    detach();
    // The upper bound is taken modulo 256: a range that reaches 256 wraps and matches nothing.
    const uint8_t bound = uint8_t(from + count);
    auto *text = reinterpret_cast<uint8_t *>(m_block->chars());
    // With from 'a' (97), to 'A' (65) and count 26 the bound is 123, and 'c' (99) becomes 99 - 97
    // + 65 = 67, 'C'.
    for (int32_t i = 0; i < length(); ++i) {
        const uint8_t b = text[i];
        if (b >= from && b < bound) text[i] = uint8_t(b - from + to);
    }
    return *this;
}

// Works on the half-open range [from, to), with the ends in either order: reverse(1, 4) turns
// "abcdef" into "adcbef".
AString &AString::reverse(int32_t from, int32_t to)
{
    detach();
    if (to < from) {
        const int32_t t = from;
        from = to;
        to = t;
    }
    if (from > length()) return *this;
    if (from < 0) from = 0;
    if (to > length()) to = length();
    char *text = m_block->chars();
    for (int32_t lo = from, hi = to - 1; lo < hi; ++lo, --hi) {
        const char t = text[lo];
        text[lo] = text[hi];
        text[hi] = t;
    }
    return *this;
}

// Lays part over the text so that its last byte lands at end - 1; the length does not change. On
// "abcdef", "XY" with end 4 gives "abXYef".
AString &AString::overwrite(const AString &part, int32_t end)
{
    // Hold the part's block: it may be this very handle's block, which detach replaces.
    const AString source(part);
    detach();
    const int64_t partLength = source.length();
    const int64_t base = int64_t(end) - partLength; // target index of part byte 0
    // Part bytes that would fall before the text are skipped: "XYZ" with end 2 has base -1, so
    // first is 1 and "abcdef" becomes "YZcdef". The next lines clip the far end the same way.
    int64_t first = base < 0 ? -base : 0;
    int64_t last = partLength; // exclusive
    if (base + last > length()) last = length() - base;
    if (first < last)
        std::memmove(m_block->chars() + base + first, source.constData() + first, size_t(last - first));
    return *this;
}

AString &AString::fill(char c, int32_t pos, int32_t count)
{
    detach();
    if (pos < 0) pos = 0;
    if (count <= 0) return *this;
    const int32_t end = clampedLength(int64_t(pos) + count);
    // Saved before regrow, which already sets the length to end; the gap is measured from the old
    // end.
    const int32_t oldLength = length();
    if (end > oldLength) {
        if (m_block->capacity < end) regrow(end);
        // Bytes between the old end and pos are zeroed, so nothing stale becomes text.
        if (pos > oldLength) std::memset(m_block->chars() + oldLength, 0, size_t(pos - oldLength));
        setLength(end);
    }
    std::memset(m_block->chars() + pos, c, size_t(count));
    // The text is cut at its first NUL, so a zeroed gap ends it again: "ab" filled at pos 4 stays
    // "ab". Filling with 0 inside the text truncates it at pos.
    const void *nul = std::memchr(m_block->chars(), 0, size_t(length()));
    if (nul) setLength(int32_t(static_cast<const char *>(nul) - m_block->chars()));
    return *this;
}

// Builds the result apart and assigns it last, so before or after may be this very string. Matches
// are taken left to right without overlap and inserted text is not searched again: "aa" to "a"
// turns "aaaa" into "aa".
AString &AString::replace(const AString &before, const AString &after)
{
    const int32_t n = length();
    const int32_t p = before.length();
    const char *text = constData();
    const char *pattern = before.constData();
    AString result;
    result.m_block = allocateBlock(n);
    result.setLength(0);
    for (int32_t i = 0; i < n; ++i) {
        // An empty pattern matches nowhere, and testing p first keeps i += p - 1 from stepping
        // backwards.
        if (p > 0 && text[i] == pattern[0] &&
            (p == 1 || (i + p <= n && std::memcmp(text + i + 1, pattern + 1, size_t(p - 1)) == 0))) {
            result += after;
            i += p - 1;
        } else if (text[i] != 0) {
            result += text[i];
        }
    }
    return *this = result;
}
