// The known instrument programs: the table of their patterns as a trie of masked code words, the
// bind pass that finds them in code memory and binds their native routines, and the list text.
#include <mutex>

#include "dsp3do/detail/dsp_core.h"

using namespace dspsteps;

dspPatternNode::~dspPatternNode()
{
    for (int i = 0; i < children.count(); ++i) delete children.valueAt(i);
}

dspPatternNode *dspPatternNode::insert(uint32_t key, int terminal)
{
    dspPatternNode *node = child(key);
    if (!node) {
        node = new dspPatternNode;
        children.insert(key, node);
    }
    if (terminal >= 0) node->terminals.append(terminal);
    return node;
}

dspPatternNode *dspPatternNode::child(uint32_t key) const
{
    const int i = children.indexOf(key);
    return i >= 0 ? children.valueAt(i) : nullptr;
}

void dsp3DO::registerInstruments(const dspInstrumentEntry *table, int count)
{
    delete patternTree;
    patternTree = new dspPatternNode;
    instruments = ATHash<AString, dspRoutine>();
    instruments_entries = ATHash<AString, int>();
    instrumentTable = table;
    instrumentCount = table ? count : 0;

    // One compare mask per position serves every instrument: the AND of their masks there.
    for (auto &m : patternMask) m = 0xFFFF;
    for (int j = 0; j < instrumentCount; ++j)
        for (uint32_t k = 0; k < table[j].size && k < 1024; ++k)
            patternMask[k] &= uint16_t(table[j].pattern[2 * k + 1]);
    for (int j = 0; j < instrumentCount; ++j) {
        dspPatternNode *node = patternTree;
        const uint32_t size = table[j].size;
        for (uint32_t k = 0; k < size && k < 1024; ++k)
            node = node->insert(patternMask[k] & table[j].pattern[2 * k], k == size - 1 ? j : -1);
    }
    for (auto &b : bindings) b = dspBinding{};
    invalidateDecoded();
    for (int j = 0; j < instrumentCount; ++j) {
        // A table row without a routine is still recognised and listed, but nothing is bound.
        if (!table[j].routine) continue;
        const AString name(table[j].name);
        instruments.insert(name, table[j].routine);
        for (int e = 1; e < table[j].entryCount; ++e)
            instruments_entries.insertMulty(name, int(table[j].entries[e]), true);
    }
    codeChanged = true;
}

namespace {

// Whether instrument entry e matches code memory at pc (the words up to pc + size + 1 exist).
bool instrumentMatches(const dspInstrumentEntry &e, const uint16_t *code, uint32_t pc)
{
    const uint32_t *pattern = e.pattern;
    for (uint32_t k = 0; k < e.size; ++k) {
        const uint32_t value = pattern[2 * k] & 0xFFFF;
        const uint32_t control = pattern[2 * k + 1];
        const uint32_t m = control & 0xFFFF, operandBits = ~m & 0xFFFF;
        const uint32_t c = load16(code[pc + k]);
        if ((c & m) != (value & m)) return false;
        const uint32_t o = c & operandBits;
        const uint32_t kind = control >> 16;
        if (kind == 1 && o != (value & operandBits) + pc) return false;
        if (kind == 2) {
            // Every word of the chain carries the head's operand bits. Links point inside the
            // pattern; a table whose chain leaves it or runs longer than the pattern never matches.
            uint32_t link = value & operandBits;
            for (uint32_t steps = 0; link != 0; ++steps) {
                if (link >= e.size || steps >= e.size) return false;
                if ((load16(code[pc + link]) & operandBits) != o) return false;
                link = pattern[2 * link] & operandBits;
            }
        }
    }
    return load16(code[pc + e.size + 1]) == 0x8000;
}

} // namespace

void dsp3DO::bindInstruments()
{
    if (!codeChanged) return;
    codeChanged = false;
    invalidateDecoded(); // the decoded forms carry the bindings
    instrumentLines.clear(false);
    // mayChange is read by code writes on the emulation thread while the worker binds.
    for (auto &b : bindings) {
        b.routine = nullptr;
        b.location = 0;
        store16(b.mayChange, 0);
    }
    if (!patternTree || instrumentCount == 0) {
        publishInstrumentLines();
        return;
    }
    ATArray<int> candidates;
    uint32_t pc = 0;
    while (pc <= 1023) {
        candidates.clear(false);
        const dspPatternNode *node = patternTree;
        for (uint32_t i = pc; i <= 1023; ++i) {
            node = node->child(patternMask[i - pc] & load16(NMem[i]));
            if (!node) break;
            candidates.append(node->terminals);
        }
        const dspInstrumentEntry *match = nullptr;
        for (int c = candidates.count() - 1; c >= 0 && !match; --c) {
            const dspInstrumentEntry &e = instrumentTable[candidates[c]];
            if (e.size > 1024 - pc) continue;
            if (instrumentMatches(e, NMem, pc)) match = &e;
        }
        if (!match) {
            ++pc;
            continue;
        }
        const AString name(match->name);
        instrumentLines.append(name + "\t => 0x" + AString::number(int32_t(pc), 16, true) + " ... 0x" +
                               AString::number(int32_t(pc + match->size + 1), 16, true));
        const int r = instruments.indexOf(name);
        if (r >= 0) {
            const dspRoutine routine = instruments.valueAt(r);
            bindings[pc].routine = routine;
            bindings[pc].location = uint16_t(pc);
            for (int e : instruments_entries.values(name)) {
                if (e < 0 || pc + uint32_t(e) >= uint32_t(kCodeWords)) continue;
                bindings[pc + uint32_t(e)].routine = routine;
                bindings[pc + uint32_t(e)].location = uint16_t(pc);
            }
            for (uint32_t k = 0; k < match->size; ++k)
                store16(bindings[pc + k].mayChange, uint16_t(~match->pattern[2 * k + 1]));
        }
        store16(bindings[pc + match->size].mayChange, 0xFFFF);
        pc += match->size + 2;
    }
    publishInstrumentLines();
}

void dsp3DO::publishInstrumentLines()
{
    std::string text = "DSP Instruments:\n";
    for (const AString &line : instrumentLines) {
        text += '\t';
        text.append(line.constData(), size_t(line.length()));
        text += '\n';
    }
    std::lock_guard<std::mutex> lock(infoLock);
    infoText.swap(text);
}

AString dsp3DO::instrumentsInfo() const
{
    std::lock_guard<std::mutex> lock(infoLock);
    return AString(infoText.c_str(), int32_t(infoText.size()));
}
