// ATextMap: a piecewise map between positions in a source sequence and a target sequence.
//
// The source is cut into elements; an element covers a fixed number of source units and
// stands for a fixed number of target units. Consecutive elements of equal shape (source
// unit, target unit, flag) are kept as one run. The runs tile both sequences from 0 without
// gaps, in the same order. setElement redefines a source range as one element; it never
// changes the total source length, only target lengths and the target offsets after it.
#pragma once

#include <cstdint>

#include "acore/atarray.h"

struct ATextMapRun {
    uint32_t sourceOffset; // source position of the run's first element
    uint32_t targetOffset; // target position of the run's first element
    uint32_t sourceUnit;   // source units per element, at least 1
    uint32_t targetUnit;   // target units per element
    uint32_t count;        // elements in the run
    uint32_t flag;         // opaque marker of the run's elements

    uint32_t sourceEnd() const { return sourceOffset + sourceUnit * count; }
    uint32_t targetEnd() const { return targetOffset + targetUnit * count; }
    bool sameShape(const ATextMapRun &other) const
    {
        return sourceUnit == other.sourceUnit && targetUnit == other.targetUnit && flag == other.flag;
    }
};

class ATextMap {
public:
    ATextMap();                         // one 1:1 unit
    explicit ATextMap(uint32_t length); // length 1:1 units

    // The map becomes one run of length 1:1 units; the cursor is cleared.
    void reset(uint32_t length);

    // True when the runs tile both sequences contiguously from 0 and add up to the totals.
    bool verify(uint32_t sourceTotal, uint32_t targetTotal) const;

    // Target start of the element containing the source position (positions past the end fall
    // into the last run). Records the run as the cursor and the element's start positions.
    uint32_t sourceToTarget(uint32_t position);
    // The mirror image: source start of the element containing the target position.
    uint32_t targetToSource(uint32_t position);

    // Makes source [position, position + sourceLength) one element of targetLength units with
    // the flag. True when that exact element already existed (nothing changed), false when the
    // map was changed. A range that is empty or does not lie inside the map changes nothing
    // and gives false.
    bool setElement(uint32_t position, uint32_t sourceLength, uint32_t targetLength, uint32_t flag);

    int runCount() const { return m_runs.count(); }
    const ATextMapRun &run(int index) const { return m_runs[index]; }
    int currentRun() const { return m_currentRun; }
    uint32_t lastSource() const { return m_lastSource; }
    uint32_t lastTarget() const { return m_lastTarget; }
    uint32_t sourceTotal() const { return m_runs[m_runs.count() - 1].sourceEnd(); }

private:
    ATArray<ATextMapRun> m_runs;
    int32_t m_currentRun = -1;
    uint32_t m_lastSource = 0;
    uint32_t m_lastTarget = 0;

    int findRun(uint32_t position, bool byTarget) const;
    void locate(uint32_t position, bool byTarget);
};

// The start-up self test: builds, splits, walks and merges a 1 MiB map and checks its runs.
bool textMapSelfTest();
