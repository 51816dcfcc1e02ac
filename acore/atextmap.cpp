#include "acore/atextmap.h"

namespace {

ATextMapRun makeRun(uint32_t sourceOffset, uint32_t sourceUnit, uint32_t targetUnit, uint32_t count,
                    uint32_t flag)
{
    return ATextMapRun{sourceOffset, 0, sourceUnit, targetUnit, count, flag};
}

// Appends a run to the replacement list, merging it into the last entry when both have the
// same shape. Empty pieces are not appended.
void appendMerged(ATArray<ATextMapRun> &list, const ATextMapRun &piece)
{
    if (piece.count == 0) return;
    const int n = list.count();
    if (n > 0 && list[n - 1].sameShape(piece)) {
        list[n - 1].count += piece.count;
        return;
    }
    list.append(piece);
}

} // namespace

ATextMap::ATextMap() : ATextMap(1) {}

ATextMap::ATextMap(uint32_t length)
{
    reset(length);
}

void ATextMap::reset(uint32_t length)
{
    ATArray<ATextMapRun> runs;
    runs.append(ATextMapRun{0, 0, 1, 1, length, 0});
    m_runs = runs;
    m_currentRun = -1;
}

bool ATextMap::verify(uint32_t sourceTotal, uint32_t targetTotal) const
{
    uint64_t source = 0, target = 0;
    for (int i = 0; i < m_runs.count(); ++i) {
        const ATextMapRun &r = m_runs[i];
        if (r.sourceOffset != source || r.targetOffset != target) return false;
        source += uint64_t(r.sourceUnit) * r.count;
        target += uint64_t(r.targetUnit) * r.count;
    }
    return source == sourceTotal && target == targetTotal;
}

// Binary search over the runs by source or target offset. A position beyond the map's end
// falls into the last run.
int ATextMap::findRun(uint32_t position, bool byTarget) const
{
    const int n = m_runs.count();
    if (n == 1) return 0;
    auto offset = [&](int i) { return byTarget ? m_runs[i].targetOffset : m_runs[i].sourceOffset; };
    auto end = [&](int i) { return byTarget ? m_runs[i].targetEnd() : m_runs[i].sourceEnd(); };
    int lo = 0, hi = n - 1;
    // The runs tile the sequence, so the search narrows on every pass; the bound only guards
    // against a map whose offsets were corrupted.
    for (int guard = 0; guard < 64; ++guard) {
        if (position >= offset(hi)) return hi;
        if (position < end(lo)) return lo;
        const int mid = (lo + hi) / 2;
        if (position < offset(mid)) {
            hi = mid - 1;
            if (hi <= lo) return lo;
        } else {
            lo = mid;
            if (mid >= hi) return lo;
        }
    }
    return lo;
}

void ATextMap::locate(uint32_t position, bool byTarget)
{
    const int index = findRun(position, byTarget);
    const ATextMapRun &r = m_runs[index];
    const uint32_t offset = byTarget ? r.targetOffset : r.sourceOffset;
    const uint32_t unit = byTarget ? r.targetUnit : r.sourceUnit;
    // An element of no target units covers no target position; its own start is the answer.
    const uint32_t k = unit ? (position - offset) / unit : 0;
    m_currentRun = index;
    m_lastSource = r.sourceOffset + k * r.sourceUnit;
    m_lastTarget = r.targetOffset + k * r.targetUnit;
}

uint32_t ATextMap::sourceToTarget(uint32_t position)
{
    locate(position, false);
    return m_lastTarget;
}

uint32_t ATextMap::targetToSource(uint32_t position)
{
    locate(position, true);
    return m_lastSource;
}

bool ATextMap::setElement(uint32_t position, uint32_t sourceLength, uint32_t targetLength, uint32_t flag)
{
    const uint32_t total = sourceTotal();
    if (sourceLength == 0 || position >= total || sourceLength > total - position) return false;
    const uint32_t p = position;
    const uint32_t e = p + sourceLength;
    const int n = m_runs.count();

    // The cursor spares the search while a caller walks the elements in order.
    int i = m_currentRun;
    if (i < 0 || i >= n || p < m_runs[i].sourceOffset || p >= m_runs[i].sourceEnd()) {
        sourceToTarget(p);
        i = m_currentRun;
    }
    const ATextMapRun r = m_runs[i];

    if (r.sourceUnit == sourceLength && r.targetUnit == targetLength && r.flag == flag &&
        (p - r.sourceOffset) % sourceLength == 0) {
        if (e == r.sourceEnd()) m_currentRun = i + 1 < n ? i + 1 : -1;
        return true;
    }
    m_currentRun = -1;

    int last = i;
    while (last < n - 1 && m_runs[last].sourceEnd() < e) ++last;

    // Replacement runs for the stretch [first, stop].
    ATArray<ATextMapRun> list;
    int first = i;
    if (i > 0) {
        list.append(m_runs[i - 1]);
        first = i - 1;
    }
    if (p != r.sourceOffset) {
        // Whole elements of r before p stay; the part of the element cut by p becomes 1:1 units.
        const uint32_t before = p - r.sourceOffset;
        ATextMapRun head = r;
        head.count = before / r.sourceUnit;
        appendMerged(list, head);
        appendMerged(list,
                     makeRun(r.sourceOffset + head.count * r.sourceUnit, 1, 1, before % r.sourceUnit, 0));
    }
    appendMerged(list, makeRun(p, sourceLength, targetLength, 1, flag));

    const ATextMapRun l = m_runs[last];
    if (e < l.sourceEnd()) {
        // The uncovered rest of the element that contains e becomes 1:1 units; whole
        // elements of the last affected run after it stay.
        const uint32_t over = l.sourceEnd() - e;
        const uint32_t rest = over % l.sourceUnit;
        appendMerged(list, makeRun(e, 1, 1, rest, 0));
        ATextMapRun tail = l;
        tail.sourceOffset = e + rest;
        tail.count = over / l.sourceUnit;
        appendMerged(list, tail);
    }
    int stop = last;
    if (last + 1 < n && m_runs[last + 1].sameShape(list[list.count() - 1])) {
        list[list.count() - 1].count += m_runs[last + 1].count;
        stop = last + 1;
    }

    ATArray<ATextMapRun> runs;
    for (int k = 0; k < first; ++k) runs.append(m_runs[k]);
    runs.append(list);
    for (int k = stop + 1; k < n; ++k) runs.append(m_runs[k]);

    uint32_t target = first > 0 ? runs[first - 1].targetEnd() : 0;
    for (int k = first; k < runs.count(); ++k) {
        runs[k].targetOffset = target;
        target += runs[k].targetUnit * runs[k].count;
    }
    m_runs = runs;
    return false;
}

bool textMapSelfTest()
{
    const uint32_t size = 0x100000;
    ATextMap map;
    map.reset(size);
    if (!map.verify(size, size)) return false;

    // Sixteen 16:8 elements set in ascending order merge into one run.
    for (uint32_t p = 256; p <= 496; p += 16) {
        map.sourceToTarget(p);
        map.setElement(p, 16, 8, 0);
    }
    if (!map.verify(size, 0xFFF80) || map.runCount() != 3) return false;

    // Sixteen more in descending order join the same run from its far end.
    for (uint32_t p = 752; p >= 512; p -= 16) {
        map.sourceToTarget(p);
        map.setElement(p, 16, 8, 0);
    }
    if (!map.verify(size, 0xFFF00) || map.runCount() != 3) return false;

    // Single 1:1 units inside 16:8 elements split them.
    for (uint32_t p : {271u, 320u, 760u}) {
        map.sourceToTarget(p);
        map.setElement(p, 1, 1, 0);
    }
    if (!map.verify(size, 0xFFF18) || map.runCount() != 5) return false;

    // Re-setting every element with its own shape changes nothing and walks the runs by the
    // cursor alone.
    map.targetToSource(0);
    uint32_t source = 0;
    uint32_t steps = size + 1;
    while (map.currentRun() >= 0) {
        if (--steps == 0) return false;
        const ATextMapRun &r = map.run(map.currentRun());
        const uint32_t unit = r.sourceUnit;
        if (!map.setElement(source, unit, r.targetUnit, 0)) return false;
        source += unit;
    }

    // One large element swallows every run it covers.
    map.sourceToTarget(0);
    map.setElement(0, 1024, 1024, 0);
    return map.verify(size, size) && map.runCount() == 2;
}
