// The analyser's control-flow edges, found from either end.
//
// Each entry is keyed by a short list of addresses (in practice [from, to]) and holds an
// irEdge. Every entry index is filed in the bucket of each of its key elements, so "every edge
// touching address x" is one bucket scan. A bucket of a 64-bit address is its low half XOR its
// high half, masked, so the low bits of code addresses choose the bucket directly. The bucket
// table follows the framework's sizing rule: 2^bits buckets with bits = max(3, bit length of
// count / 32), shrinking only below one and a half times 2^bits entries.
//
// Insertion files an entry once per distinct bucket; a rebuild files it once per key element,
// so an edge from an address to itself then stands twice in its bucket and is reported twice.
//
// A table is a handle to a copy-on-write block: copies share it, and the first change through
// either handle gives that handle its own block (sharing the value and key arrays, which copy
// themselves when written).
#pragma once

#include <cstdint>

#include "acore/atarray.h"
#include "acore/athash.h"

// Edge labels.
enum irEdgeLabel : int { irBackEdge = 1, irDirectJump = 5, irNextInstr = 6, irIndirectJump = 7 };

struct irEdge {
    int64_t from = 0;
    int64_t to = 0;
    ATSet<int> labels; // copies share the set until one of them changes it
};

class irEdgeTable {
public:
    irEdgeTable();
    irEdgeTable(const irEdgeTable &other);
    irEdgeTable &operator=(const irEdgeTable &other);
    ~irEdgeTable();

    int count() const;
    // The edge [from, to], inserted (with an empty label set, from and to filled) when absent.
    irEdge &operator[](const std::pair<int64_t, int64_t> &key) { return at(key.first, key.second); }
    irEdge &at(int64_t from, int64_t to);
    // The index of the entry [from, to], whose value becomes a copy of edge.
    int insert(int64_t from, int64_t to, const irEdge &edge);
    // The index of the entry whose key list equals the scratch key list, or -1.
    int indexOf() const;
    int indexOf(int64_t from, int64_t to);
    // Indices (copies of values) of the entries whose key list contains x, in bucket order.
    ATArray<int> indicesOf(int64_t x) const;
    ATArray<irEdge> valuesOf(int64_t x) const;
    // The value of entry index after detaching; null for an index out of range.
    irEdge *valueAt(int index);
    const irEdge &constValueAt(int index) const;
    const ATArray<int64_t> &keyAt(int index) const;
    void removeAt(int index);
    void removeAll(int64_t x);
    // Appends an entry for the scratch key list and returns its index.
    int insertKey();
    void rehash();
    void detach();

    int bucketBits() const;
    const ATArray<int64_t> &scratchKey() const { return m_key; }
    void setScratchKey(int64_t from, int64_t to);

private:
    struct Block;
    Block *m_block;
    ATArray<int64_t> m_key;
};
