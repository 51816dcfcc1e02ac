// ARMv3 instruction words turned into lines of the analyser's intermediate form.
//
// Registers 0 to 15 are r0..r15 (13 sp, 14 lr, 15 pc); register 16 is the status register
// "psr", whose bits 31, 30, 29 and 28 are the flags N, Z, C and V. Every register is 32 bits
// wide. A "call" destroys r0..r3, r12 and lr, as the ARM procedure call standard allows.
//
// Reading pc gives the instruction's address + 8, as on the processor, and is written as an
// immediate. Writing pc is a "jmp" through the computed value, except that "mov pc, lr" and a
// load-multiple that includes pc are returns ("ret"). "bl" is a "call" followed by setting lr.
// Flag-setting operations put "tst" after the operation whose result sets Z and N; for the
// logical operations the shifter's carry is produced by its own operation with a "tst", so the
// carry the processor takes from the shifter ends up in C. Memory is not modelled: loads give
// unknown values and stores only record their address.
//
// Words are read big-endian, as the 3DO's ARM60 runs. An address outside the image, or not on
// a word boundary, decodes to "fail", as do coprocessor and undefined instructions; the
// analysis therefore ends every path that leaves the code it was given.
#pragma once

#include "analyser/irform.h"
#include <cstdint>
#include <vector>

class armDecoder : public ADelegateAllow {
public:
    enum : int64_t { SP = 13, LR = 14, PC = 15, PSR = 16, RegisterCount = 17 };

    // The image is the code at base; it is copied.
    armDecoder(const uint8_t *code, int size, uint64_t base);

    irLine decode(uint64_t address, uint64_t from);
    // A decoder record bound to this object (which must outlive the record's users).
    irDecoder record();
    // The register table, stack and link registers and flags described above.
    static irTarget target();

    // The instruction word at address; false outside the image.
    bool word(uint64_t address, uint32_t *out) const;

private:
    std::vector<uint8_t> m_code;
    uint64_t m_base;
};
