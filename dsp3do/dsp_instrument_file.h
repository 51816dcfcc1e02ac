// DSP instrument files of the 3DO's audio folder, and the tool runs over them: one instrument file
// to its ".dasm" listing and ".deco" routine, and a folder of instrument files to the compiled-in
// instrument table and native routine sources.
//
// An instrument file is an IFF "FORM". Its first chunk holds the instrument's title (up to the
// first NUL byte). "DCOD" holds the code: big-endian 32-bit type and byte offset of the words
// from the chunk's data start, then the big-endian 32-bit word count just before the words, then
// the big-endian 16-bit words. "DRLC" holds 16-byte relocation entries (flags in bytes 0-1, field
// width in byte 2, resource index in bytes 8-11, code word in bytes 12-15), "DRSC" 16-byte
// resources (type and argument in the first two big-endian words), "DNMS" the resource names as
// NUL-separated texts.
#pragma once

#include <cstdint>
#include <vector>

#include "acore/acore.h"
#include "dsp3do/dsp_tools.h"

struct dspInstrumentFile {
    AString title;                       // as read from the file
    AString name;                        // title, word count, hash
    std::vector<uint16_t> code;          // host order
    std::vector<dspRelocRecord> records; // relocations first, then unreferenced resources
};

// Reads an instrument file from memory. False when the file is not well formed: a chunk or count
// that does not fit the file, a relocation or resource index that names nothing, a relocation word
// or chain link outside the code, fewer than three or more than 1024 code words, or an empty title.
bool dspReadInstrument(const uint8_t *bytes, int64_t size, dspInstrumentFile &out);
bool dspReadInstrumentFile(const AString &path, dspInstrumentFile &out);

// Writes "<name>.dasm" and "<name>.deco" directly inside outputDirectory. False when the program
// cannot be translated (nothing is written then) or a file cannot be written.
bool dspWriteInstrumentTexts(const AString &outputDirectory, const dspInstrumentFile &instrument);

// One instrument file to its two texts.
bool makeDSPDasm(const AString &outputDirectory, const AString &instrumentPath);

// Every regular file of instrumentDirectory through makeDSPDasm, then the instrument table header
// "dsp_3do_instruments.h", the routines "dsp_3do_instruments.cpp" with their registration
// "dsp_3do_instruments_reg.cpp" and the member declarations "dsp_3do_instruments_dec.h", all made
// from the ".dasm" and ".deco" files of outputDirectory. Files that are not instruments are
// skipped. False when the output cannot be written.
bool makeOptimazers(const AString &outputDirectory, const AString &instrumentDirectory);
