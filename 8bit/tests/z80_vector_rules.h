// Where this Z80 settles a choice differently from the silicon that published
// per-instruction vectors were recorded on, the affected part of a result is left
// out of the comparison, or the expected state is moved to what this processor does
// by design. Everything else is compared exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "8bit/cpu_z80.h"

struct Z80Allowance {
    uint8_t flagMask = 0xFF;  // F bits compared
    bool compareLatch = true; // compare LostRegs with the recorded hidden address latch
    bool latchKept = false;   // LostRegs must instead keep its value from before
    // When set, LostRegs must instead be BC from before the instruction plus this offset.
    std::optional<int> latchFromBC;
    bool onlyWhenRepeating = false; // the two above apply only to a block iteration that repeats
    bool eiRunsNext = false;        // EI runs the next instruction in the same step
};

// opcodeHex: the opcode bytes in lower-case hexadecimal without blanks ("37", "edb0",
// "ddcb46" with the displacement left out).
inline Z80Allowance z80Allowance(std::string opcodeHex)
{
    constexpr uint8_t S = 0x80, Z = 0x40, Y = 0x20, H = 0x10, X = 0x08, N = 0x02, C = 0x01;
    constexpr uint8_t kNot53 = uint8_t(~(Y | X));
    Z80Allowance a;
    if (opcodeHex.size() == 6 && opcodeHex.compare(2, 2, "cb") == 0 &&
        (opcodeHex.rfind("dd", 0) == 0 || opcodeHex.rfind("fd", 0) == 0)) {
        // The indexed CB forms leave the latch alone; BIT takes bits 5 and 3 from the
        // byte read unless the opcode names (IX+d) itself.
        a.latchKept = true;
        const int op = std::stoi(opcodeHex.substr(4), nullptr, 16);
        if ((op & 0xC0) == 0x40 && (op & 7) != 6) a.flagMask = kNot53;
        return a;
    }
    const bool indexed = opcodeHex.rfind("dd", 0) == 0 || opcodeHex.rfind("fd", 0) == 0;
    if (indexed) opcodeHex = opcodeHex.substr(2);
    const std::string &f = opcodeHex;
    // The recorded silicon takes bits 5 and 3 of SCF and CCF partly from the previous F.
    if (f == "37" || f == "3f") a.flagMask = kNot53;
    // Relative jumps, conditional returns, LD (nn),IX and LD IX,(nn) leave the latch
    // alone.
    if (f == "10" || f == "18" || f == "20" || f == "28" || f == "30" || f == "38" || f == "c0" ||
        f == "c8" || f == "d0" || f == "d8" || f == "e0" || f == "e8" || f == "f0" || f == "f8" ||
        (indexed && (f == "22" || f == "2a")))
        a.latchKept = true;
    // IN A,(n) builds the latch from A after the read (checked in the unit tests).
    if (f == "db") a.compareLatch = false;
    // IN r,(C) and OUT (C),r leave the latch alone unless r is A.
    if (f.size() == 4 && f.rfind("ed", 0) == 0) {
        const int op = std::stoi(f.substr(2), nullptr, 16);
        if (op >= 0x40 && op < 0x78 && (op & 6) == 0) a.latchKept = true;
    }
    if (f == "fb") a.eiRunsNext = true;
    // IN F,(C): Z and P/V from the byte masked with 0xED, C from the byte.
    if (f == "ed70") a.flagMask = S | Y | X | H | N;
    // Repeating block iterations keep the flag rules of the single forms.
    if (f == "edb0" || f == "edb8" || f == "edb1" || f == "edb9") {
        a.flagMask = kNot53;
        a.onlyWhenRepeating = true;
    }
    // Their latch follows BC as in the single forms: INIR/INDR take BC before B moves,
    // OTIR/OTDR after (B - 1 is BC - 0x100).
    if (f == "edb2" || f == "edba" || f == "edb3" || f == "edbb") {
        a.flagMask = S | Z | N | C;
        a.latchFromBC = f == "edb2" ? 1 : f == "edba" ? -1 : f == "edb3" ? 1 - 0x100 : -1 - 0x100;
        a.onlyWhenRepeating = true;
    }
    return a;
}

// The programmer-visible registers, as the vector files list them.
struct Z80Snapshot {
    unsigned af, bc, de, hl, altAF, altBC, altDE, altHL, ix, iy, sp, pc, latch, i, r, iff1, iff2, im;

    static Z80Snapshot of(const cpuZ80 &c)
    {
        return {c.AF, c.BC, c.DE, c.HL,       c.altAF, c.altBC, c.altDE, c.altHL, c.IX,
                c.IY, c.SP, c.PC, c.LostRegs, c.I,     c.R,     c.IFF1,  c.IFF2,  c.IM};
    }

    void applyTo(cpuZ80 &c) const
    {
        c.AF = uint16_t(af);
        c.BC = uint16_t(bc);
        c.DE = uint16_t(de);
        c.HL = uint16_t(hl);
        c.altAF = uint16_t(altAF);
        c.altBC = uint16_t(altBC);
        c.altDE = uint16_t(altDE);
        c.altHL = uint16_t(altHL);
        c.IX = uint16_t(ix);
        c.IY = uint16_t(iy);
        c.SP = uint16_t(sp);
        c.PC = uint16_t(pc);
        c.LostRegs = uint16_t(latch);
        c.I = uint8_t(i);
        c.R = uint8_t(r);
        c.IFF1 = uint8_t(iff1);
        c.IFF2 = uint8_t(iff2);
        c.IM = uint8_t(im);
    }
};

// Collects "name=got want expected" for every value that differs.
struct Z80Diff {
    std::string text;

    void check(const std::string &name, unsigned got, unsigned expected)
    {
        if (got == expected) return;
        char values[32];
        std::snprintf(values, sizeof values, "=%04x want %04x", got, expected);
        text += " " + name + values;
    }

    // Compares the registers under the allowance; the start state tells a repeating
    // block iteration (PC back on the instruction) from the last one and gives the latch
    // an instruction must keep. When EI ran the next instruction too, that instruction
    // is the NOP of empty memory.
    void compare(const Z80Snapshot &got, Z80Snapshot want, const Z80Allowance &allow,
                 const Z80Snapshot &start)
    {
        const unsigned startPC = start.pc;
        if (allow.latchKept) want.latch = start.latch;
        if (allow.eiRunsNext) {
            want.pc = (want.pc + 1) & 0xFFFF;
            want.r = (want.r & 0x80) | ((want.r + 1) & 0x7F);
        }
        const bool relaxed = !allow.onlyWhenRepeating || got.pc == startPC;
        if (relaxed && allow.latchFromBC) want.latch = (start.bc + unsigned(*allow.latchFromBC)) & 0xFFFF;
        const unsigned flagMask = 0xFF00u | (relaxed ? allow.flagMask : 0xFF);
        check("af", got.af & flagMask, want.af & flagMask);
        if (allow.compareLatch || !relaxed) check("latch", got.latch, want.latch);
        using Field = unsigned Z80Snapshot::*;
        static constexpr std::pair<const char *, Field> kExact[] = {
            {"bc", &Z80Snapshot::bc},     {"de", &Z80Snapshot::de},     {"hl", &Z80Snapshot::hl},
            {"af'", &Z80Snapshot::altAF}, {"bc'", &Z80Snapshot::altBC}, {"de'", &Z80Snapshot::altDE},
            {"hl'", &Z80Snapshot::altHL}, {"ix", &Z80Snapshot::ix},     {"iy", &Z80Snapshot::iy},
            {"sp", &Z80Snapshot::sp},     {"pc", &Z80Snapshot::pc},     {"i", &Z80Snapshot::i},
            {"r", &Z80Snapshot::r},       {"iff1", &Z80Snapshot::iff1}, {"iff2", &Z80Snapshot::iff2},
            {"im", &Z80Snapshot::im},
        };
        for (const auto &[name, field] : kExact) check(name, got.*field, want.*field);
    }
};
