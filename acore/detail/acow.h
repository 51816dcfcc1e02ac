// The copy-on-write storage under AString and AData. A handle is one pointer to a block
//   {count, capacity, reference count, capacity + 4 payload bytes}
// allocated in one piece. Copying a handle shares the block; a change is made in place only
// when the block is unshared and large enough, otherwise into a new block. Each class has one
// static empty block that is never freed, counted or written, so it is safe to share between
// threads. Reference counts are plain integers: a block and its handles are used by one thread
// at a time.
//
// Block is the class's own header type, with int32_t fields capacity and refCount (the count
// field keeps the class's name: length for text, size for bytes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace acow {

// Counts are 32-bit; the payload is capacity + 4 bytes, so keep some headroom.
constexpr int64_t kMaxCount = INT32_MAX - 64;

// Ends the program: no block can hold the count (the caller's what names the kind).
[[noreturn]] inline void countOverflow(const char *what)
{
    std::fputs(what, stderr);
    std::abort();
}

// Capacity of a new block that must hold n units: n + n/2 + 1, at least 32, at most kMaxCount.
inline int32_t growCapacity(int32_t n, const char *what)
{
    if (n < 0) n = 0;
    int64_t capacity = int64_t(n) + n / 2 + 1;
    if (capacity < 32) capacity = 32;
    if (capacity > kMaxCount) capacity = kMaxCount;
    if (capacity < n) countOverflow(what);
    return static_cast<int32_t>(capacity);
}

// A new unshared block with the given capacity (the count is the caller's to set).
template <class Block>
Block *allocate(int32_t capacity)
{
    void *memory = std::malloc(sizeof(Block) + size_t(capacity) + 4);
    if (!memory) throw std::bad_alloc();
    Block *block = static_cast<Block *>(memory);
    block->capacity = capacity;
    block->refCount = 1;
    return block;
}

template <class Block>
void retain(Block *block, const Block *empty)
{
    if (block != empty) ++block->refCount;
}

// GCC 12 reports -Wuse-after-free here when a caller copies and destroys handles of one block
// in a row (std::swap and the sort algorithms do, for classes without a move constructor): it
// follows the path on which the first release frees the block into the second release, not
// seeing that the copy raised the count first, so that path never runs. The count is right
// (the sanitizer build checks every test for use after free); only this false report is
// silenced, and only for the release itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#define ACOW_QUIET_USE_AFTER_FREE_BEGIN                                                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuse-after-free\"")
#define ACOW_QUIET_USE_AFTER_FREE_END _Pragma("GCC diagnostic pop")
#else
#define ACOW_QUIET_USE_AFTER_FREE_BEGIN
#define ACOW_QUIET_USE_AFTER_FREE_END
#endif

ACOW_QUIET_USE_AFTER_FREE_BEGIN
template <class Block>
void release(Block *block, const Block *empty)
{
    if (block != empty && --block->refCount <= 0) std::free(block);
}
ACOW_QUIET_USE_AFTER_FREE_END

// True when no other handle shares the block (the empty block always counts as shared).
template <class Block>
bool unshared(const Block *block, const Block *empty)
{
    return block != empty && block->refCount <= 1;
}

// True when n units can be written into the block in place.
template <class Block>
bool writableInPlace(const Block *block, const Block *empty, int32_t n)
{
    return unshared(block, empty) && block->capacity >= n;
}

// Makes handle share other's block, dropping its own reference.
template <class Block>
void share(Block *&handle, Block *other, const Block *empty)
{
    if (handle == other) return;
    Block *old = handle;
    handle = other;
    retain(handle, empty);
    release(old, empty);
}

} // namespace acow
