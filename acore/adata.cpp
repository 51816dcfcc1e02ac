// AData storage: blocks, sharing, growth, byte edits and hexadecimal text.
#include "acore/adata.h"

#include "acore/detail/acow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

// Built from constants before any code runs, so static AData objects can point here during
// start-up. Capacity 0 sends every growth to a new block, and the count of 1 keeps the refCount >
// 1 tests from taking this block for a shared one.
AData::EmptyBlock AData::empty = {{0, 0, 1}, {0, 0, 0, 0}};

namespace {

const char kOverflow[] = "AData: buffer larger than the 32-bit size limit\n";

// Callers must add in 64 bits before calling: the sum of two int32_t sizes could wrap to a
// negative number and slip past the test.
int32_t checkedSize(int64_t n)
{
    if (n > acow::kMaxCount) acow::countOverflow(kOverflow);
    return static_cast<int32_t>(n);
}

// True when p points into [begin, begin + length).
bool pointsInto(const void *p, const uint8_t *begin, int32_t length)
{
    // std::less orders unrelated pointers consistently, which the built-in < does not promise for
    // pointers into different allocations.
    const std::less<const void *> below;
    return !below(p, begin) && below(p, begin + length);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

} // namespace

char hexDigit(int value, bool upper)
{
    // Only the low four bits count, so 0x1F gives the digit for 15.
    value &= 15;
    if (value < 10) return char(value + 48);
    // 55 + 10 is the code of 'A' and 87 + 10 that of 'a'.
    return char(value + (upper ? 55 : 87));
}

int32_t AData::growCapacity(int32_t n)
{
    return acow::growCapacity(n, kOverflow);
}

// The size is set to n at once, before any content is written, so the caller must fill the bytes
// or correct the size. A request for 100 bytes gets a capacity of 151.
AData::Block *AData::allocateBlock(int32_t n)
{
    Block *block = acow::allocate<Block>(growCapacity(n));
    block->size = n;
    return block;
}

// Leaves the caller's m_block as it was, possibly pointing to freed memory; each caller that lives
// on must set it to another block straight afterwards.
void AData::dropBlock(Block *block)
{
    acow::release(block, &empty.head);
}

bool AData::canWriteInPlace(int32_t n) const
{
    return acow::writableInPlace(m_block, &empty.head, n);
}

void AData::regrow(int32_t n)
{
    Block *grown = allocateBlock(n);
    // Also serves a smaller n, which cuts the content. When n is larger, the bytes from keep to n
    // stay unset. The copy must come before dropBlock, which may free the source.
    const int32_t keep = n < m_block->size ? n : m_block->size;
    if (keep > 0) std::memcpy(grown->bytes(), m_block->bytes(), size_t(keep));
    dropBlock(m_block);
    m_block = grown;
}

AData::AData() : m_block(&empty.head) {}

AData::AData(const AData &other) : m_block(other.m_block)
{
    acow::retain(m_block, &empty.head);
}

// The handle must start on the empty block because append reads m_block.
AData::AData(const void *bytes, int32_t length) : m_block(&empty.head)
{
    append(bytes, length);
}

AData::~AData()
{
    dropBlock(m_block);
}

AData &AData::operator=(const AData &other)
{
    if (m_block == other.m_block) return *this;
    const int32_t n = other.m_block->size;
    // An unshared target with enough room takes a copy of the bytes and keeps its own storage, so
    // the two handles do not share a block afterwards. The blocks are known to differ here, so
    // memcpy cannot overlap.
    if (canWriteInPlace(n)) {
        if (n > 0) std::memcpy(m_block->bytes(), other.m_block->bytes(), size_t(n));
        m_block->size = n;
        return *this;
    }
    acow::share(m_block, other.m_block, &empty.head);
    return *this;
}

// Use the pointer only until the handle is changed or copied: a copy shares the block, and a write
// through the old pointer would then show in both handles.
uint8_t *AData::data()
{
    detach();
    return m_block->bytes();
}

uint8_t AData::at(int32_t i) const
{
    if (i < 0 || i >= m_block->size) return 0;
    return m_block->bytes()[i];
}

uint8_t &AData::operator[](int32_t i)
{
    if (i < 0 || i >= m_block->size) {
        // One scratch byte serves all bad indexes on a thread. It is set back to 0 on each such
        // access, so a value written through an earlier bad index is not read back.
        thread_local uint8_t scratch;
        scratch = 0;
        return scratch;
    }
    detach();
    return m_block->bytes()[i];
}

bool AData::operator==(const AData &other) const
{
    if (m_block == other.m_block) return true;
    const int32_t n = m_block->size;
    return n == other.m_block->size &&
           (n == 0 || std::memcmp(m_block->bytes(), other.m_block->bytes(), size_t(n)) == 0);
}

AData &AData::operator+=(const AData &other)
{
    const int32_t added = other.m_block->size;
    if (added == 0) return *this;
    const int32_t oldSize = m_block->size;
    const int32_t total = checkedSize(int64_t(oldSize) + added);
    if (canWriteInPlace(total)) {
        // Appending a buffer to itself reads [0, oldSize) and writes behind it.
        std::memmove(m_block->bytes() + oldSize, other.m_block->bytes(), size_t(added));
        m_block->size = total;
        return *this;
    }
    // With 20 bytes in a block of capacity 32, adding 30 needs 50, so a block of capacity 76 is
    // made. The old block is dropped only after both copies, since other may be this same handle.
    Block *joined = allocateBlock(total);
    std::memcpy(joined->bytes(), m_block->bytes(), size_t(oldSize));
    std::memcpy(joined->bytes() + oldSize, other.m_block->bytes(), size_t(added));
    dropBlock(m_block);
    m_block = joined;
    return *this;
}

AData operator+(const AData &left, const AData &right)
{
    // With one side empty the result shares the other side's block and nothing is copied.
    if (right.isEmpty()) return left;
    if (left.isEmpty()) return right;
    AData result;
    result.m_block = AData::allocateBlock(checkedSize(int64_t(left.size()) + right.size()));
    std::memcpy(result.m_block->bytes(), left.constData(), size_t(left.size()));
    std::memcpy(result.m_block->bytes() + left.size(), right.constData(), size_t(right.size()));
    return result;
}

AData &AData::append(uint8_t byte)
{
    return append(&byte, 1);
}

AData &AData::append(const void *bytes, int32_t length)
{
    if (length <= 0 || !bytes) return *this;
    insertBytes(m_block->size, static_cast<const uint8_t *>(bytes), length);
    return *this;
}

AData &AData::prepend(uint8_t byte)
{
    return prepend(&byte, 1);
}

AData &AData::prepend(const void *bytes, int32_t length)
{
    if (length <= 0 || !bytes) return *this;
    insertBytes(0, static_cast<const uint8_t *>(bytes), length);
    return *this;
}

// Inserts count bytes at pos (the front or the end): in place when the block is unshared
// with room, else in a new block for the combined size. The bytes may lie inside this
// buffer; they are read before the old block can go away.
void AData::insertBytes(int32_t pos, const uint8_t *bytes, int32_t count)
{
    const int32_t oldSize = m_block->size;
    const int32_t total = checkedSize(int64_t(oldSize) + count);
    // The range covers the whole byte area, capacity + 4, not just the current size, because
    // moving the tail can also overwrite bytes past the size.
    const bool inside = pointsInto(bytes, m_block->bytes(), m_block->capacity + 4);
    // Moving the tail up would move bytes that are still to be read: use a new block.
    if (canWriteInPlace(total) && !(inside && pos < oldSize)) {
        uint8_t *area = m_block->bytes();
        // Opens the gap before the new bytes go in: with 5 bytes, pos 0 and count 2, bytes 0 to 4
        // move to 2 to 6. For an append the tail is empty.
        std::memmove(area + pos + count, area + pos, size_t(oldSize - pos));
        std::memmove(area + pos, bytes, size_t(count));
        m_block->size = total;
        return;
    }
    Block *joined = allocateBlock(total);
    uint8_t *area = joined->bytes();
    const uint8_t *old = m_block->bytes();
    std::memcpy(area, old, size_t(pos));
    std::memcpy(area + pos, bytes, size_t(count));
    std::memcpy(area + pos + count, old + pos, size_t(oldSize - pos));
    dropBlock(m_block);
    m_block = joined;
}

AData &AData::remove(int32_t pos, int32_t count)
{
    const int32_t size = m_block->size;
    if (count <= 0 || pos < 0 || pos >= size) return *this;
    // Comparing with size - pos avoids pos + count, which could overflow. Size 10, pos 7 and count
    // 5 remove 3 bytes.
    const int32_t removed = count < size - pos ? count : size - pos;
    // Must come before the area pointer is taken, since it may replace the block.
    detach();
    uint8_t *area = m_block->bytes();
    std::memmove(area + pos, area + pos + removed, size_t(size - pos - removed));
    m_block->size = size - removed;
    return *this;
}

AData &AData::resize(int32_t n)
{
    // Read before the call below changes it; the old size marks where the zeros begin. For a
    // negative n nothing changes and nothing is cleared.
    const int32_t oldSize = m_block->size;
    resizeForOverwrite(n);
    // New bytes never expose what an earlier, longer content or the heap left there.
    if (n > oldSize) std::memset(m_block->bytes() + oldSize, 0, size_t(n - oldSize));
    return *this;
}

AData &AData::resizeForOverwrite(int32_t n)
{
    const int32_t oldSize = m_block->size;
    if (n < 0 || n == oldSize) return *this;
    // Called for its limit check alone. Example for the choice below: a shared block with 10 bytes
    // and capacity 1000 would detach into a copy of capacity 32, too small for n = 100, so regrow
    // makes one of capacity 151.
    checkedSize(n);
    // A private copy of a shared block is sized for the current bytes, not for the shared
    // block's capacity: growing past that copy needs a block sized for n.
    if (m_block->capacity < n || (m_block->refCount > 1 && growCapacity(oldSize) < n))
        regrow(n);
    else
        detach();
    // Either branch has left this handle with a block of its own, so the new size does not reach
    // other holders.
    m_block->size = n;
    return *this;
}

AData &AData::reserve(int32_t n)
{
    if (n <= 0 || canWriteInPlace(n)) return *this;
    const int32_t size = m_block->size;
    // n can be below the size when the block is shared; the larger of the two keeps the content
    // whole.
    Block *roomy = allocateBlock(checkedSize(n > size ? n : size));
    // allocateBlock has set the size to the reserved amount; put back the real one. Reserving 100
    // for 10 bytes gives capacity 151 and size 10.
    roomy->size = size;
    std::memcpy(roomy->bytes(), m_block->bytes(), size_t(size));
    dropBlock(m_block);
    m_block = roomy;
    return *this;
}

void AData::clear()
{
    // Returning here keeps the shared empty block from being written to.
    if (m_block->size == 0) return;
    if (m_block->refCount > 1)
        release();
    else
        m_block->size = 0;
}

void AData::detach()
{
    if (acow::unshared(m_block, &empty.head)) return;
    // The copy is sized for the current bytes, so room reserved in the shared block is not carried
    // over.
    regrow(m_block->size);
}

void AData::release()
{
    dropBlock(m_block);
    m_block = &empty.head;
}

AString AData::toHex(bool upper, bool spaced) const
{
    const int32_t n = m_block->size;
    if (n == 0) return AString();
    // Three spaced bytes take 3 * 3 - 1 = 8 characters, as the last has no space after it. The
    // product is formed in 64 bits because 3 * n can exceed 32.
    const int32_t length = checkedSize(spaced ? 3 * int64_t(n) - 1 : 2 * int64_t(n));
    AString text;
    text.fill(' ', 0, length);
    char *out = text.data();
    const uint8_t *bytes = m_block->bytes();
    for (int32_t k = 0; k < n; ++k) {
        *out++ = hexDigit(bytes[k] >> 4, upper);
        *out++ = hexDigit(bytes[k] & 15, upper);
        if (spaced && k + 1 < n) *out++ = ' ';
    }
    return text;
}

AData AData::fromHex(const char *text, int32_t length)
{
    if (!text)
        length = 0;
    else if (length < 0)
        length = checkedSize(int64_t(std::strlen(text)));
    AData result;
    if (length == 0) return result;
    // Rounds up without forming length + 1, which could overflow: lengths 3 and 4 both give 2
    // bytes.
    const int32_t n = (length - 1) / 2 + 1;
    result.m_block = allocateBlock(n);
    uint8_t *bytes = result.m_block->bytes();
    // Pair from the end: the last character is the low half of the last byte.
    int32_t c = length - 1;
    // For "123", k = 1 takes '3' and then '2' to give 0x23; k = 0 takes '1', finds no character
    // left and gives 0x01. Spaces are not skipped but stand for a digit 0, so "01 23" gives 00 10
    // 23.
    for (int32_t k = n - 1; k >= 0; --k) {
        int value = hexValue(text[c--]);
        if (c >= 0) value |= hexValue(text[c--]) << 4;
        bytes[k] = uint8_t(value);
    }
    return result;
}
