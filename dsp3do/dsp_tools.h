// Development tools for the 3DO audio DSP: number texts, instrument names, the disassembler that
// writes ".dasm" listings with pattern arrays, and the translator that writes ".deco" native
// routines. Nothing here runs while a machine is emulated.
//
// Each tool keeps one context per thread for the text it is building, so one listing and one
// translation run at a time on the calling thread.
#pragma once

#include <cstdint>

#include "acore/acore.h"

// Digits of an unsigned value in base 2..36 (clamped), most significant first, no sign, prefix or
// fill; "0" for 0. 16-bit values are passed as they are (they widen to the same digits).
AString numberText(uint32_t value, int base, bool upper);
// The low 16 bits of value the same way, upper-case letters when upper is not 0: the form the
// frontend's recorder and player use for version texts.
AString u16ToText(int value, int base, int upper);
// The same digits, filled on the left with "0" up to width. The fill argument is accepted for the
// callers' sake; the fill is always "0".
AString paddedNumberText(uint32_t value, int width, int base, char fill, bool upper);

// One relocation or resource of an instrument program.
struct dspRelocRecord {
    uint8_t kind = 0;      // 0 relocation of a field in a code word, 1 resource nobody relocates
    int32_t type = 0;      // resource type; type 8 carries the clock count in arg
    int32_t arg = 0;       // resource argument
    uint16_t flags = 0;    // bit 0 word not named, bit 1 heads a chain, bit 8 name ends "_status"
    uint8_t fieldBits = 0; // low bits of the word the relocation fills
    int32_t word = 0;      // index of the code word carrying the field
    AString name;
};

// Makes a text safe as a file name and as part of a C++ identifier or comment: every character
// other than an ASCII letter, digit or underscore becomes '_'.
AString dspSafeName(const AString &text);
// The title part of an instrument name: cut before the first '.' unless that is the first
// character, then made safe. Empty when the title is empty.
AString dspInstrumentTitle(const AString &title);
// Title, "_", the code-word count, "_", the base-32 program hash (the CRC-32 register before its
// final complement over the words, low byte first). Empty when the title is empty or the count
// is negative.
AString dspInstrumentName(const AString &title, const uint16_t *code, int count);
// True when every relocation word and every chain link lies inside the code. Chains that come
// back to a word they visited end there.
bool dspRelocationsValid(const uint16_t *code, int count, const dspRelocRecord *records, int recordCount);

// The text of the instruction at pos in code without relocation records; pos moves past it.
AString dspInstructionText(const uint16_t *code, int count, int &pos);
// The whole ".dasm" text: listing, resource block with the defines, pattern array.
AString makeDasmText(const uint16_t *code, int count, const AString &name, const dspRelocRecord *records,
                     int recordCount);
// The whole ".deco" text: the native routine and its entry list. Empty (refused) for code of
// fewer than three words, relocations outside the code, or a branch or call target inside the
// instrument that is not the first word of an instruction.
AString makeDecoText(const uint16_t *code, int count, const AString &name, const dspRelocRecord *records,
                     int recordCount);
