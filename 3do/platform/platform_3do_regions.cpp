// The machine's answers to the region requests of its chips, and the hooks that join the watch
// maps to the regions.
#include <algorithm>

#include "3do/platform/platform_3do.h"

namespace {

bool keptInLru(int32_t type)
{
    return (type & ~2) == devRegionType::CelImage; // decoded CEL images and CEL textures
}

constexpr int32_t lruLimit = 1024;

} // namespace

void platform3DO::createWatchMaps()
{
    wordMap = std::make_unique<memoryMapper>(int32_t(memory3DO::MemoryBytes / 4));
    wordMap->releaseHook.bind(this, &platform3DO::onWatchReleased);
    wordMap->changeHook.bind(this, &platform3DO::onWatchedWordsWritten);
    pageMap = std::make_unique<memoryMapper>(512);
    pageMap->changeHook.bind(this, &platform3DO::onWatchedPagesWritten);
    wordWatch = wordMap->entries();
    pageWatch = pageMap->entries();
}

void platform3DO::destroyWatchMaps()
{
    // Every watch is released through the word map's release hook, which also takes the page
    // ranges out of the page map.
    if (wordMap) wordMap->clear();
    wordMap.reset();
    if (pageMap) pageMap->clear();
    pageMap.reset();
    wordWatch = pageWatch = nullptr;
    // A watch an owner asked for from inside its release notification never reached the map
    // being emptied: it is released here, and any further request is refused.
    while (!watches.empty()) {
        regionWatch *w = const_cast<regionWatch *>(*watches.begin());
        watches.erase(watches.begin());
        if (w->callback.isBound()) w->callback(&w->region, false, 0, 0);
        delete w;
    }
    lru.clear();
    os.clear(false);
    trackedBitmaps.clear();
}

regionWatch *platform3DO::liveWatch(const devRegion *region) const
{
    if (!region || !region->handle) return nullptr;
    regionWatch *w = static_cast<regionWatch *>(region->handle);
    // A handle whose watch has been released is stale: it is answered as no watch at all.
    return watches.count(w) ? w : nullptr;
}

int platform3DO::watchRegion(const devRegion *region, const devRegionCallback *callback)
{
    if (!region || !wordMap) return 0;
    devRegion *caller = const_cast<devRegion *>(region);
    // Only regions inside DRAM+VRAM with at least one byte can be watched.
    if (region->size == 0 || region->address >= memory3DO::MemoryBytes ||
        uint64_t(region->address) + region->size > memory3DO::MemoryBytes) {
        caller->handle = nullptr;
        return 0;
    }
    auto w = std::make_unique<regionWatch>();
    w->region = *region;
    w->region.handle = w.get();
    if (callback) w->callback = *callback;
    const uint32_t first = region->address, last = region->address + region->size - 1;
    w->rangeA = watchRange{region->type, int32_t(first >> 2), int32_t((last >> 2) - (first >> 2) + 1),
                           w.get(), region->key};
    if (first >= memory3DO::VramStart)
        w->rangeB = watchRange{region->type, int32_t((first - memory3DO::VramStart) >> 11),
                               int32_t((last >> 11) - (first >> 11) + 1), w.get(), region->key};
    if (!wordMap->addRange(w->rangeA)) {
        caller->handle = nullptr;
        return 0;
    }
    if (first >= memory3DO::VramStart) pageMap->addRange(w->rangeB);
    if (keptInLru(region->type)) w->lruNode = lru.insert(w.get());
    caller->handle = w.get();
    watches.insert(w.get());
    w.release();
    return 1;
}

void platform3DO::unwatchRegion(const devRegion *region)
{
    if (regionWatch *w = liveWatch(region)) wordMap->removeRange(w->rangeA);
}

void platform3DO::touchRegion(const devRegion *region)
{
    regionWatch *w = liveWatch(region);
    if (w && keptInLru(w->region.type)) lru.touch(w->lruNode);
}

int platform3DO::trimRegions()
{
    const int32_t peak = celEngine ? celEngine->peakCelCount : 0;
    int released = 0;
    for (;;) {
        const int32_t inUse = lru.inUse();
        if (inUse <= lruLimit || inUse <= peak || lru.oldestNode() < 0) break;
        const regionWatch *oldest = static_cast<const regionWatch *>(lru.node(lru.oldestNode()).watch);
        const devRegion copy = oldest->region;
        unwatchRegion(&copy);
        // A removal that had to wait (the map is delivering a store) frees nothing now: stop
        // rather than ask for the same region again.
        if (lru.inUse() >= inUse) break;
        ++released;
    }
    return released;
}

void platform3DO::findRegions(ATArray<devRegion> &out, uint32_t address, int type, int)
{
    forEachWordWatch(address, [&](const watchRange &r) {
        if (type < 0 || r.type == type) out.append(static_cast<const regionWatch *>(r.owner)->region);
    });
}

void platform3DO::collectRegions(ATArray<devRegion> &out, const ATSet<int> &types, int)
{
    if (!wordMap) return;
    ATArray<watchRange> ranges;
    wordMap->collect(ranges, types);
    for (const watchRange &r : ranges) out.append(static_cast<const regionWatch *>(r.owner)->region);
}

void platform3DO::onWatchedWordsWritten(memoryMapper *mapper, const watchRange &range, int offset, int count)
{
    regionWatch *w = static_cast<regionWatch *>(range.owner);
    int64_t byteOffset = 4 * int64_t(offset), byteLength = 4 * int64_t(count);
    const uint32_t misalign = w->region.address & 3;
    if (misalign) {
        if (offset > 0)
            byteOffset -= misalign;
        else
            byteLength -= misalign;
    }
    if (byteOffset + byteLength > int64_t(w->region.size)) byteLength = int64_t(w->region.size) - byteOffset;
    if (w->callback(&w->region, true, int(byteOffset), int(byteLength))) mapper->removeRange(range);
}

void platform3DO::onWatchedPagesWritten(memoryMapper *, const watchRange &range, int offset, int count)
{
    regionWatch *w = static_cast<regionWatch *>(range.owner);
    int64_t byteOffset = 2048 * int64_t(offset), byteLength = 2048 * int64_t(count);
    const uint32_t misalign = w->region.address & 0x7FF;
    if (misalign) {
        if (offset > 0)
            byteOffset -= misalign;
        else
            byteLength -= misalign;
    }
    if (byteOffset + byteLength > int64_t(w->region.size)) byteLength = int64_t(w->region.size) - byteOffset;
    if (w->callback(&w->region, true, int(byteOffset), int(byteLength)) && wordMap)
        wordMap->removeRange(w->rangeA);
}

void platform3DO::onWatchReleased(memoryMapper *, const watchRange &range)
{
    regionWatch *w = static_cast<regionWatch *>(range.owner);
    if (range.first > 0x7FFFF && pageMap) pageMap->removeRange(w->rangeB);
    watches.erase(w);
    if (w->callback.isBound()) w->callback(&w->region, false, 0, 0);
    if (keptInLru(w->region.type)) lru.remove(w->lruNode);
    delete w;
}
