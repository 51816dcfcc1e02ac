// The memory watch map of the 3DO machine and the least-recently-used list of cached CEL
// images and textures.
//
// A watch map covers a range of indices (32-bit words of DRAM+VRAM, or 2 KB pages of VRAM).
// Owners register ranges of indices; ranges that overlap one another, directly or through
// other ranges, form one span, and every index of a span maps to it, so the test a store
// makes is one array read and a store examines only the ranges that overlap at that place.
// A store into a watched index notifies every range of the span that covers the index. While
// a store delivers its notifications the map is busy: registrations and removals made from
// inside the notifications wait in queues and are carried out when the store is done.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acore/adelegate.h"
#include "acore/atarray.h"
#include "acore/athash.h"

// One registered range of indices first .. first + count - 1.
struct watchRange {
    int32_t type = 0;
    int32_t first = 0;
    int32_t count = 0;
    void *owner = nullptr;
    int32_t key = 0;

    bool covers(int32_t index) const { return index >= first && index - first < count; }
};

// A maximal run of indices covered by ranges that overlap one another.
struct watchSpan {
    int32_t first = 0;
    int32_t length = 0;
    std::vector<watchRange> ranges;
};

class memoryMapper {
public:
    using ReleaseHook = ADelegate<void(memoryMapper *, const watchRange &)>;
    using ChangeHook = ADelegate<void(memoryMapper *, const watchRange &, int, int)>;

    explicit memoryMapper(int32_t size);
    ~memoryMapper();
    memoryMapper(const memoryMapper &) = delete;
    memoryMapper &operator=(const memoryMapper &) = delete;

    // False (nothing changes) for a range that is empty, negative or runs past the end.
    bool addRange(const watchRange &range);
    // Removes the first range of the covering span equal in first, owner, count and type.
    void removeRange(const watchRange &range);
    void write(int32_t index);
    void writeExcept(int32_t index, int32_t excludedType);

    // The entry test every store makes before it calls write: non-zero while watched.
    bool watched(int32_t index) const { return uint32_t(index) < uint32_t(size) && map[index] != 0; }
    const int32_t *entries() const { return map.get(); }

    int32_t rangeCount(int32_t index) const;
    // The i-th range of the span covering index; an empty range when there is none.
    watchRange rangeAt(int32_t index, int32_t i) const;
    void rangesStartingAt(ATArray<watchRange> &out, int32_t index, int32_t type) const;
    // Every range whose type is in types (all when types is empty), span slot by span slot.
    void collect(ATArray<watchRange> &out, const ATSet<int> &types) const;
    void removeByKey(int32_t key);
    // Releases every range (the release hook hears of each) and empties the map.
    void clear();

    int32_t spanSlots() const { return int32_t(spans.size()); }
    int32_t spansInUse() const { return int32_t(spans.size() - freeSlots.size()); }
    bool isBusy() const { return busy; }

    static bool selfTest();

    ReleaseHook releaseHook;
    ChangeHook changeHook;
    const int32_t size;

private:
    void deliver(int32_t index, bool except, int32_t excludedType);
    watchSpan *spanAt(int32_t index) const;

    std::unique_ptr<int32_t[]> map; // 1 + span slot per index; 0 = not watched
    std::vector<std::unique_ptr<watchSpan>> spans;
    std::vector<int32_t> freeSlots;
    bool busy = false;
    std::vector<watchRange> pendingAdds;
    std::vector<watchRange> pendingRemoves;
};

// Length of the intersection of the index intervals [a0, a1) and [b0, b1).
int overlapLength(int a0, int a1, int b0, int b1);

// Least-recently-used list of cached CEL images and textures: index-linked nodes, released
// nodes reused newest first. A node in use carries its flag, so a stale index (a node already
// removed, or never handed out) changes nothing.
class regionLRU {
public:
    struct Node {
        void *watch = nullptr;
        int32_t older = -1;
        int32_t newer = -1;
        bool inUse = false;
    };

    int32_t insert(void *watch);
    void touch(int32_t node);
    void remove(int32_t node);
    void clear();

    int32_t inUse() const { return int32_t(nodes.size() - freeNodes.size()); }
    int32_t oldestNode() const { return oldest; }
    int32_t newestNode() const { return newest; }
    const Node &node(int32_t index) const { return nodes[size_t(index)]; }

private:
    bool valid(int32_t node) const
    {
        return node >= 0 && size_t(node) < nodes.size() && nodes[size_t(node)].inUse;
    }

    std::vector<Node> nodes;
    std::vector<int32_t> freeNodes;
    int32_t oldest = -1;
    int32_t newest = -1;
};
