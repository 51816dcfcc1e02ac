/*
 * Tracks which indices of a fixed-size space are watched and calls the bound hooks when a watched
 * index is written or a range is released. Overlapping ranges share one span; map holds for each
 * index 0 or the span's slot plus one, so a write finds its span directly. addRange merges spans,
 * and removeRange takes one apart and rebuilds it from what is left. While a hook runs, busy makes
 * both queue their work, which the interrupted removeRange or the outermost deliver carries out
 * afterwards. A separate list, linked by index, orders entries by recent use.
 */
#include "3do/platform/memory_mapper.h"

#include <algorithm>

memoryMapper::memoryMapper(int32_t size)
    : size(std::max<int32_t>(size, 0)), map(new int32_t[size_t(this->size)]())
{}

memoryMapper::~memoryMapper()
{
    clear();
}

watchSpan *memoryMapper::spanAt(int32_t index) const
{
    if (uint32_t(index) >= uint32_t(size)) return nullptr;
    const int32_t entry = map[index];
    if (entry <= 0 || size_t(entry) > spans.size()) return nullptr;
    return spans[size_t(entry - 1)].get();
}

bool memoryMapper::addRange(const watchRange &range)
{
    // The end is computed in 64 bits so that first + count cannot overflow. The check comes before
    // the queue, so a queued range is known to fit; true then means accepted, not yet registered.
    if (range.first < 0 || range.count <= 0 || int64_t(range.first) + range.count > size) return false;
    if (busy) {
        pendingAdds.push_back(range);
        return true;
    }
    const int32_t end = range.first + range.count;

    // The spans the range touches, in ascending order.
    std::vector<int32_t> noted;
    for (int32_t i = range.first; i < end;) {
        const int32_t entry = map[i];
        if (entry) {
            const watchSpan &span = *spans[size_t(entry - 1)];
            noted.push_back(entry - 1);
            // A span has no gaps, so the walk can jump to its end. This notes each span once, even
            // one that began before the range.
            i = span.first + span.length;
        } else {
            ++i;
        }
    }

    // Nothing overlaps, so the range gets a span of its own. A range that merely adjoins a span
    // also ends up here, since only shared indices merge.
    if (noted.empty()) {
        int32_t slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            slot = int32_t(spans.size());
            spans.emplace_back();
        }
        auto span = std::make_unique<watchSpan>();
        span->first = range.first;
        span->length = range.count;
        span->ranges.push_back(range);
        spans[size_t(slot)] = std::move(span);
        std::fill(map.get() + range.first, map.get() + end, slot + 1);
        return true;
    }

    const int32_t slot = noted.front();
    watchSpan &head = *spans[size_t(slot)];
    const watchSpan &last = *spans[size_t(noted.back())];
    // Both ends are taken before anything changes: last may be head itself, or one of the spans
    // released below.
    const int32_t newFirst = std::min(range.first, head.first);
    const int32_t newEnd = std::max(end, last.first + last.length);
    const int32_t oldFirst = head.first;
    const int32_t oldEnd = head.first + head.length;
    head.ranges.push_back(range);
    for (size_t n = 1; n < noted.size(); ++n) {
        std::unique_ptr<watchSpan> &absorbed = spans[size_t(noted[n])];
        head.ranges.insert(head.ranges.end(), absorbed->ranges.begin(), absorbed->ranges.end());
        absorbed.reset();
        freeSlots.push_back(noted[n]);
    }
    // Only entries outside the head's old extent need the new slot. Joining [0, 128) and [256,
    // 384) through [64, 320) rewrites 128 to 383 and leaves 0 to 127 alone.
    for (int32_t i = newFirst; i < newEnd; ++i)
        if (i < oldFirst || i >= oldEnd) map[i] = slot + 1;
    head.first = newFirst;
    head.length = newEnd - newFirst;
    return true;
}

void memoryMapper::removeRange(const watchRange &range)
{
    if (range.first < 0 || range.count < 0 || int64_t(range.first) + range.count > size) return;
    if (range.first >= size || map[range.first] == 0) return;
    if (busy) {
        pendingRemoves.push_back(range);
        return;
    }
    const int32_t slot = map[range.first] - 1;
    watchSpan *span = spans[size_t(slot)].get();
    // The key takes no part in the match, and of several identical ranges one call removes a
    // single one.
    auto found = std::find_if(span->ranges.begin(), span->ranges.end(), [&](const watchRange &r) {
        return r.first == range.first && r.owner == range.owner && r.count == range.count &&
               r.type == range.type;
    });
    if (found == span->ranges.end()) return;
    // A copy, because range may refer to an element of this very list, as it does when removeByKey
    // calls, and the erase below moves the elements.
    const watchRange leaving = *found;

    // The release hook may register or remove ranges itself (an owner's release code): those
    // wait until this removal is complete.
    busy = true;
    if (releaseHook.isBound()) releaseHook(this, leaving);
    busy = false;

    span = spans[size_t(slot)].get();
    found = std::find_if(span->ranges.begin(), span->ranges.end(), [&](const watchRange &r) {
        return r.first == leaving.first && r.owner == leaving.owner && r.count == leaving.count &&
               r.type == leaving.type;
    });
    if (found != span->ranges.end()) span->ranges.erase(found);

    // Dissolve the span and add back what is left; it splits where its ranges no longer overlap.
    std::unique_ptr<watchSpan> old = std::move(spans[size_t(slot)]);
    freeSlots.push_back(slot);
    std::fill(map.get() + old->first, map.get() + old->first + old->length, 0);
    // busy is false again, so these calls register at once, and the first one reuses the slot just
    // freed. With [0, 128), [64, 320) and [256, 384) in one span, removing the middle range leaves
    // two spans.
    for (const watchRange &r : old->ranges) addRange(r);
    old.reset();

    // Each entry is copied and popped before its call, since removeRange can queue more and drain
    // both queues itself. Removals go first, whatever the order of the requests.
    while (!pendingRemoves.empty() || !pendingAdds.empty()) {
        if (!pendingRemoves.empty()) {
            const watchRange r = pendingRemoves.back();
            pendingRemoves.pop_back();
            removeRange(r);
        } else {
            const watchRange r = pendingAdds.back();
            pendingAdds.pop_back();
            addRange(r);
        }
    }
}

void memoryMapper::deliver(int32_t index, bool except, int32_t excludedType)
{
    if (uint32_t(index) >= uint32_t(size) || map[index] == 0) return;
    // A write made from inside a hook finds busy already set. It still delivers, but leaves busy
    // and the queues to the outer call.
    const bool outer = !busy;
    busy = true;
    const watchSpan *span = spans[size_t(map[index] - 1)].get();
    // Ranges never change while busy: every registration and removal is queued.
    for (size_t n = 0; n < span->ranges.size(); ++n) {
        const watchRange range = span->ranges[n];
        if (except && range.type == excludedType) continue;
        // A span also holds ranges that do not reach index, hence the test. The hook gets the
        // offset within the range: a write to 128 reaches [64, 320) as 64. A range whose removal
        // is already queued still hears of this write.
        if (range.covers(index) && changeHook.isBound()) changeHook(this, range, index - range.first, 1);
    }
    if (!outer) return;
    busy = false;
    // removeRange empties both queues when it finds its range, but returns early when the range is
    // already gone, so both loops are needed.
    while (!pendingRemoves.empty()) {
        const watchRange r = pendingRemoves.back();
        pendingRemoves.pop_back();
        removeRange(r);
    }
    while (!pendingAdds.empty()) {
        const watchRange r = pendingAdds.back();
        pendingAdds.pop_back();
        addRange(r);
    }
}

void memoryMapper::write(int32_t index)
{
    deliver(index, false, 0);
}

void memoryMapper::writeExcept(int32_t index, int32_t excludedType)
{
    deliver(index, true, excludedType);
}

// Counts the ranges of the whole span around index, including those that do not cover index
// themselves; rangeAt uses the same numbering.
int32_t memoryMapper::rangeCount(int32_t index) const
{
    const watchSpan *span = spanAt(index);
    return span ? int32_t(span->ranges.size()) : 0;
}

watchRange memoryMapper::rangeAt(int32_t index, int32_t i) const
{
    const watchSpan *span = spanAt(index);
    if (!span || i < 0 || size_t(i) >= span->ranges.size()) return watchRange();
    return span->ranges[size_t(i)];
}

// Appends to out without emptying it; a negative type matches every type.
void memoryMapper::rangesStartingAt(ATArray<watchRange> &out, int32_t index, int32_t type) const
{
    const watchSpan *span = spanAt(index);
    if (!span) return;
    for (const watchRange &r : span->ranges)
        if (r.first == index && (type < 0 || r.type == type)) out.append(r);
}

void memoryMapper::collect(ATArray<watchRange> &out, const ATSet<int> &types) const
{
    for (const auto &span : spans) {
        if (!span) continue;
        for (const watchRange &r : span->ranges)
            if (types.count() == 0 || types.indexOf(r.type) >= 0) out.append(r);
    }
}

void memoryMapper::removeByKey(int32_t key)
{
    if (key == 0) return;
    for (size_t slot = 0; slot < spans.size(); ++slot) {
        for (;;) {
            const watchSpan *span = spans[slot].get();
            if (!span) break;
            auto found = std::find_if(span->ranges.begin(), span->ranges.end(),
                                      [&](const watchRange &r) { return r.key == key; });
            if (found == span->ranges.end()) break;
            removeRange(*found);
        }
    }
}

void memoryMapper::clear()
{
    // Release code run from the hook cannot change the map while it is being emptied; what it
    // asks for is dropped with the map.
    busy = true;
    for (size_t slot = 0; slot < spans.size(); ++slot) {
        std::unique_ptr<watchSpan> span = std::move(spans[slot]);
        if (!span) continue;
        // The entries are zeroed before the hooks run, so a removal that a hook requests within
        // this span returns at once.
        std::fill(map.get() + span->first, map.get() + span->first + span->length, 0);
        for (const watchRange &r : span->ranges)
            if (releaseHook.isBound()) releaseHook(this, r);
    }
    spans.clear();
    freeSlots.clear();
    pendingAdds.clear();
    pendingRemoves.clear();
    busy = false;
}

int overlapLength(int a0, int a1, int b0, int b1)
{
    // Both intervals exclude their end: [0, 128) and [64, 320) share 64, while [0, 128) and [128,
    // 256) share 0.
    if (b0 < a1 && a0 < b1) return std::min(a1, b1) - std::max(a0, b0);
    return 0;
}

// ---- self test ----

namespace {

// Counts releases and changes; a change removes the range it was called for.
struct mapperProbe : ADelegateAllow {
    int releases = 0;
    int changes = 0;
    void released(memoryMapper *, const watchRange &) { ++releases; }
    void changed(memoryMapper *mapper, const watchRange &range, int, int)
    {
        ++changes;
        mapper->removeRange(range);
    }
};

watchRange probeRange(int32_t type, int32_t first, int32_t count)
{
    watchRange r;
    r.type = type;
    r.first = first;
    r.count = count;
    r.owner = reinterpret_cast<void *>(intptr_t(type));
    return r;
}

} // namespace

bool memoryMapper::selfTest()
{
    constexpr int32_t n = 0x10000;
    // Declared before the mapper so that it is destroyed after it: the mapper's destructor still
    // calls released.
    mapperProbe probe;
    auto mapper = std::make_unique<memoryMapper>(n);
    mapper->releaseHook.bind(&probe, &mapperProbe::released);
    mapper->changeHook.bind(&probe, &mapperProbe::changed);
    memoryMapper &m = *mapper;

    for (int32_t i = 0; i < 256; ++i)
        if (!m.addRange(probeRange(1, 256 * i, 128))) return false;
    if (m.spanSlots() != 256) return false;
    for (int32_t i = 0; i < n; ++i)
        if (m.watched(i) != ((i & 0x80) == 0)) return false;

    // In each block of 512, [64, 320) bridges the two type 1 ranges, giving one span over [0,
    // 384).
    for (int32_t k = 0; k < 128; ++k)
        if (!m.addRange(probeRange(2, 64 + 512 * k, 256))) return false;
    if (m.spansInUse() != 128) return false;
    for (int32_t j = 0; j < n; ++j)
        if (m.watched(j) != ((j & 0x1FF) <= 383)) return false;

    for (int32_t k = 0; k < 128; ++k)
        if (!m.addRange(probeRange(3, 512 * k, 128))) return false;
    if (m.spansInUse() != 128) return false;
    for (int32_t j = 0; j < n; ++j)
        if (m.watched(j) != ((j & 0x1FF) <= 383)) return false;

    for (int32_t i = 0; i < n; ++i) {
        ATArray<watchRange> starting;
        m.rangesStartingAt(starting, i, -1);
        const int32_t low = i & 0x1FF;
        const int expected = low == 0 ? 2 : (low == 64 || low == 256) ? 1 : 0;
        if (starting.count() != expected) return false;
        m.rangesStartingAt(starting, i, 1);
        if (low == 0 && starting.count() != 3) return false;
        if (m.watched(i)) {
            const watchSpan *span = m.spanAt(i);
            if (span->ranges.size() != 4 || span->length != 384) return false;
        }
    }

    // Only the type 2 range covers 128. The probe removes it, which splits the span and leaves 255
    // unwatched, so the second write changes nothing: one change per block.
    for (int32_t k = 0; k < 128; ++k) {
        m.write(128 + 512 * k);
        m.write(255 + 512 * k);
    }
    if (probe.changes != 128 || probe.releases != 128 || m.spansInUse() != 256) return false;
    for (int32_t k = 0; k < n; ++k)
        if (m.watched(k) != ((k & 0x80) == 0)) return false;

    for (int32_t i = 0; i < n; ++i) {
        ATArray<watchRange> starting;
        m.rangesStartingAt(starting, i, -1);
        const int32_t low = i & 0x1FF;
        const int expected = low == 0 ? 2 : low == 256 ? 1 : 0;
        if (starting.count() != expected) return false;
        m.rangesStartingAt(starting, i, 1);
        if (low == 0 && starting.count() != 3) return false;
    }

    probe.changes = probe.releases = 0;
    // Types 1 and 3 both cover the block's start and type 1 covers 256: three changes in each of
    // 128 blocks make 384.
    for (int32_t k = 0; k < 128; ++k) {
        m.write(512 * k);
        m.write(512 * k + 256);
    }
    if (probe.changes != 384 || probe.releases != 384 || m.spansInUse() != 0) return false;
    for (const auto &span : m.spans)
        if (span) return false;
    for (int32_t i = 0; i < n; ++i)
        if (m.watched(i)) return false;

    probe.releases = 0;
    for (int32_t i = 0; i < 256; ++i)
        if (!m.addRange(probeRange(1, 256 * i, 128))) return false;
    mapper.reset();
    return probe.releases == 256;
}

// ---- least-recently-used list ----

int32_t regionLRU::insert(void *watch)
{
    int32_t index;
    if (!freeNodes.empty()) {
        index = freeNodes.back();
        freeNodes.pop_back();
    } else {
        index = int32_t(nodes.size());
        nodes.emplace_back();
    }
    // Taken only after the vector has grown, because growing can move the nodes and would
    // invalidate an earlier reference.
    Node &node = nodes[size_t(index)];
    node.watch = watch;
    node.older = newest;
    node.newer = -1;
    node.inUse = true;
    if (newest >= 0) nodes[size_t(newest)].newer = index;
    newest = index;
    if (oldest < 0) oldest = index;
    return index;
}

void regionLRU::touch(int32_t index)
{
    if (!valid(index) || index == newest) return;
    Node &node = nodes[size_t(index)];
    if (node.older < 0)
        oldest = node.newer;
    else
        nodes[size_t(node.older)].newer = node.newer;
    // No test is needed: index is not the newest, so a newer neighbour exists. With A, B, C from
    // oldest to newest, touching A makes B the oldest and leaves B, C, A.
    nodes[size_t(node.newer)].older = node.older;
    node.newer = -1;
    node.older = newest;
    nodes[size_t(newest)].newer = index;
    newest = index;
}

void regionLRU::remove(int32_t index)
{
    if (!valid(index)) return;
    Node &node = nodes[size_t(index)];
    // A node without a neighbour on one side was that end of the list. The last remaining node
    // takes both first branches, which sets both ends to -1.
    if (node.newer < 0)
        newest = node.older;
    else
        nodes[size_t(node.newer)].older = node.older;
    if (node.older < 0)
        oldest = node.newer;
    else
        nodes[size_t(node.older)].newer = node.newer;
    node.inUse = false;
    node.older = node.newer = -1;
    // A later insert reuses this index for another entry, so the caller must drop it now.
    freeNodes.push_back(index);
}

void regionLRU::clear()
{
    nodes.clear();
    freeNodes.clear();
    oldest = newest = -1;
}
