// DSP instrument files of the 3DO's audio folder ("System/Audio/dsp" on a disc), and the tool
// runs over them: one instrument file to its ".dasm" listing and ".deco" routine, and a folder
// of listings and routines to the four sources the DSP compiles in as native routines.
//
// An instrument file is an IFF "FORM" read whole; numbers are big-endian, even(x) is x rounded
// up to even, and every position follows from the lengths before it:
//   0  "FORM"     4  length of the rest (file size - 8)   8  form type   12 name chunk tag
//   16 L1         20 name text (up to its first NUL)
//   P2 = 20 + even(L1): 16-byte block header, P2 + 16 L2, P2 + 20 the block's data
//   P3 = P2 + 20 + even(L2): "DCOD", 12 bytes, P3 + 16 W, P3 + 20 the W code words
//   P4 = P3 + 20 + 2W: "DRSC", D, D / 16 resources {type, value, 8 bytes}
//   P5 = P4 + 8 + D:   "DRLC", R, R / 16 relocations {flags 16, width 8, 5 bytes,
//                              resource index 32, code offset 32}
//   P6 = P5 + 8 + R:   "DNMS", M, resource names separated by NUL bytes
// The n-th non-empty name belongs to resource n. The checks run in a fixed order and each has
// its message ("dasm fail 1" to "dasm fail 10"); a file that passes them is still refused
// when a relocation names no resource or no code word, the code does not fit the DSP's 1024
// words, or the program cannot be translated.
//
// The identifier of an instrument: the name text cut before its first "." (unless that is its
// first character), "_", W, "_", the base-32 CRC of the code (dspInstrumentName). Identifiers
// and resource names are reduced to letters, digits and underscore before they become file
// names or C++.
//
// The fields of dspRelocRecord stand for the relocation entry as follows: arg is the resource's
// value word, fieldBits the field width, word the code offset.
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

enum : int64_t { dspMinInstrumentBytes = 16, dspMaxInstrumentBytes = 1 << 20 };

// Reads an instrument file from memory. False when it is refused; problem then receives the
// reason ("dasm fail 1" ...), empty when the size is outside 16 bytes to 1 MiB.
bool dspReadInstrument(const uint8_t *bytes, int64_t size, dspInstrumentFile &out,
                       AString *problem = nullptr);
bool dspReadInstrumentFile(const AString &path, dspInstrumentFile &out, AString *problem = nullptr);

// Writes "<name>.dasm" and "<name>.deco" directly inside outputDirectory. False when the program
// cannot be translated (nothing is written then) or a file cannot be written.
bool dspWriteInstrumentTexts(const AString &outputDirectory, const dspInstrumentFile &instrument);

// Instrument file bytes to their two texts in outputDirectory; a refused file writes nothing
// and its reason goes to the debug output after label. Disc and host files both come here.
bool dspTranslateInstrument(const AString &outputDirectory, const AString &label, const uint8_t *bytes,
                            int64_t size);

// One host instrument file to its two texts.
bool makeDSPDasm(const AString &outputDirectory, const AString &instrumentPath);

// The four merged sources, written into directory from every listing and routine there:
//   "dsp_3do_instruments.h"       the include line, every listing in name order (letter case
//                                 ignored), the structure dsp_3do_static_table and the table
//                                 dsp_3do_instruments with one row per listing;
//   "dsp_3do_instruments.cpp"     every routine;
//   "dsp_3do_instruments_reg.cpp" two statements per routine that register it and its entry
//                                 offsets in the DSP's tables instruments and
//                                 instruments_entries;
//   "dsp_3do_instruments_dec.h"   one member declaration of dsp3DO per routine.
// Only files whose base name is a plain identifier take part, and a listing without its pattern
// array makes no row. False (reported) when a file cannot be written.
bool dspMergeInstrumentSources(const AString &directory);

// Every regular file of instrumentDirectory through makeDSPDasm ("Dasm fail on " and the name
// reported for each refused one), then dspMergeInstrumentSources of outputDirectory.
bool makeOptimazers(const AString &outputDirectory, const AString &instrumentDirectory);
