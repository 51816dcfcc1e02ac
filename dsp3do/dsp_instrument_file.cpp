/*
 * Turns binary DSP instruments into listings and C++ routines, and merges a directory of these
 * into sources for the program. makeOptimazers drives the whole path: each file is read into
 * memory, checked and decoded into code words and relocation records, then written as a .dasm and
 * a .deco text under the instrument's name. The merge works from those texts on disk, so it has to
 * come after the translation. Nothing is shared between calls except the files; an instrument
 * travels in a dspInstrumentFile, and failures come back as false, some with a reason.
 */
#include "dsp3do/dsp_instrument_file.h"

#include "acore/alog.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
// Chunk data is padded to an even length: 9 bytes take up 10.
uint64_t even(uint64_t x)
{
    return x + (x & 1);
}

// A chunk tag matches when its four bytes, read up to a NUL, are the expected text.
bool tagIs(const uint8_t *at, const char *expected)
{
    const void *nul = std::memchr(at, 0, 4);
    const size_t length = nul ? size_t(static_cast<const uint8_t *>(nul) - at) : 4;
    return length == std::strlen(expected) && std::memcmp(at, expected, length) == 0;
}

// The size limits are checked before memory is reserved. A read may return less than asked, so the
// loop goes on until all bytes are in; an early end or an error fails.
bool readWholeFile(const AString &path, std::vector<uint8_t> &bytes)
{
    AFile file(path);
    if (!file.open(1)) return false;
    const int64_t size = file.size();
    if (size < dspMinInstrumentBytes || size > dspMaxInstrumentBytes) return false;
    bytes.resize(size_t(size));
    int64_t done = 0;
    while (done < size) {
        const int n = file.read(bytes.data() + done, int(size - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Listings and routines are the tools' own texts of a few hundred kilobytes at most.
bool readTextFile(const AString &path, AString &text)
{
    AFile file(path);
    if (!file.open(1)) return false;
    const int64_t size = file.size();
    if (size < 0 || size > (int64_t(64) << 20)) return false;
    // The extra zero byte keeps the buffer non-empty even for an empty file, which is accepted
    // here.
    std::vector<char> bytes(size_t(size) + 1, 0);
    int64_t done = 0;
    while (done < size) {
        const int n = file.read(bytes.data() + done, int(size - done));
        if (n <= 0) return false;
        done += n;
    }
    text = AString(bytes.data(), int32_t(size));
    return true;
}

bool writeTextFile(const AString &directory, const AString &fileName, const AString &text)
{
    if (AFile::writeAtomic(directory + "/" + fileName, text.constData(), text.length())) return true;
    aLog("Cannot write " + directory + "/" + fileName);
    return false;
}

// The result is false in each case, so a failed check can store its reason and leave in one
// statement; problem may be null.
bool refuse(AString *problem, const char *message)
{
    if (problem) *problem = message;
    return false;
}

} // namespace

// Walks the chunks in file order, checking each length against the size before anything behind it
// is read, then builds the code and the records. Null bytes or a size out of range fail without a
// message. After a failure out may be partly filled and must not be used.
bool dspReadInstrument(const uint8_t *bytes, int64_t size, dspInstrumentFile &out, AString *problem)
{
    out = dspInstrumentFile();
    if (problem) *problem = AString();
    if (!bytes || size < dspMinInstrumentBytes || size > dspMaxInstrumentBytes) return false;
    // All positions in 64 bits: the lengths are 32-bit words from the file and never wrap here.
    const uint64_t S = uint64_t(size);
    if (!tagIs(bytes, "FORM") || be32(bytes + 4) != S - 8) return refuse(problem, "dasm fail 1");
    if (S <= 20) return refuse(problem, "dasm fail 2");
    const uint64_t L1 = be32(bytes + 16);
    // With a first chunk of 9 bytes, P2 is 20 + 10 = 30, and the next length is read at 46.
    const uint64_t P2 = 20 + even(L1);
    if (S <= P2 + 20) return refuse(problem, "dasm fail 3");
    const uint64_t P3 = P2 + 20 + even(be32(bytes + P2 + 16));
    if (S <= P3 + 20) return refuse(problem, "dasm fail 4");
    if (!tagIs(bytes + P3, "DCOD")) return refuse(problem, "dasm fail 5");
    const uint64_t W = be32(bytes + P3 + 16);
    // W counts 16-bit words, so the data takes 2 * W bytes and needs no padding.
    const uint64_t P4 = P3 + 20 + 2 * W;
    if (S <= P4 + 8) return refuse(problem, "dasm fail 6");
    const uint64_t D = be32(bytes + P4 + 4);
    // The 16 covers this chunk's 8-byte header and the next one's, so the tag and length at P5 can
    // be read after this check.
    if (!tagIs(bytes + P4, "DRSC") || S < P4 + D + 16) return refuse(problem, "dasm fail 7");
    const uint64_t P5 = P4 + 8 + D;
    const uint64_t R = be32(bytes + P5 + 4);
    if (!tagIs(bytes + P5, "DRLC") || S < P5 + R + 16) return refuse(problem, "dasm fail 8");
    const uint64_t P6 = P5 + 8 + R;
    const uint64_t M = be32(bytes + P6 + 4);
    if (!tagIs(bytes + P6, "DNMS") || S < P6 + 8 + M) return refuse(problem, "dasm fail 9");

    // Resource names: the non-empty NUL-separated pieces, "." written as "x", then reduced to
    // what a file name and C++ accept.
    std::vector<AString> names;
    const uint8_t *list = bytes + P6 + 8;
    for (uint64_t i = 0; i < M;) {
        uint64_t j = i;
        while (j < M && list[j] != 0) ++j;
        if (j > i) {
            AString name(reinterpret_cast<const char *>(list + i), int32_t(j - i));
            name.replace('.', 'x');
            names.push_back(dspSafeName(name));
        }
        i = j + 1;
    }
    // Both tables have 16-byte entries; a remainder is ignored.
    const uint64_t resources = D / 16, relocations = R / 16;
    // Names are looked up by resource index, so there has to be exactly one for each resource.
    if (names.size() != resources) return refuse(problem, "dasm fail 10");

    const uint8_t *title = bytes + 20;
    // The search stays within L1 bytes, as the title may fill its chunk without a NUL.
    const void *nul = std::memchr(title, 0, size_t(L1));
    out.title = AString(reinterpret_cast<const char *>(title),
                        int32_t(nul ? static_cast<const uint8_t *>(nul) - title : int64_t(L1)));

    // An instrument fits the DSP's 1024 program words, with room for the link word and NOP.
    if (W < 3 || W > 1024) return refuse(problem, "dasm fail: the code does not fit the DSP");
    // Records are numbered in 16 bits by the listing and the translator.
    if (resources + relocations > 0x7FFF) return refuse(problem, "dasm fail: too many records");
    out.code.resize(size_t(W));
    for (uint64_t i = 0; i < W; ++i) out.code[size_t(i)] = be16(bytes + P3 + 20 + 2 * i);

    const uint8_t *resourceTable = bytes + P4 + 8;
    // Resources that no relocation names still need a record. With three resources and two
    // relocations that both name resource 0, the result is two records of kind 0 followed by two
    // of kind 1, for resources 1 and 2.
    std::vector<bool> referenced(size_t(resources), false);
    auto resource = [&](uint32_t index, dspRelocRecord &r) {
        r.type = int32_t(be32(resourceTable + 16 * index));
        r.arg = int32_t(be32(resourceTable + 16 * index + 4));
        r.name = names[index];
    };
    const uint8_t *relocationTable = bytes + P5 + 8;
    for (uint64_t e = 0; e < relocations; ++e) {
        const uint8_t *entry = relocationTable + 16 * e;
        const uint32_t index = be32(entry + 8);
        if (index >= resources) return refuse(problem, "dasm fail: a relocation names no resource");
        const uint32_t word = be32(entry + 12);
        if (word >= W) return refuse(problem, "dasm fail: a relocation names no code word");
        dspRelocRecord r;
        r.kind = 0;
        r.flags = be16(entry);
        r.fieldBits = entry[2];
        r.word = int32_t(word);
        resource(index, r);
        referenced[index] = true;
        out.records.push_back(r);
    }
    for (uint32_t index = 0; index < resources; ++index) {
        if (referenced[index]) continue;
        dspRelocRecord r;
        r.kind = 1;
        resource(index, r);
        out.records.push_back(r);
    }
    if (!dspRelocationsValid(out.code.data(), int(W), out.records.data(), int(out.records.size())))
        return refuse(problem, "dasm fail: a relocation chain leaves the code");
    out.name = dspInstrumentName(out.title, out.code.data(), int(W));
    if (out.name.isEmpty()) return refuse(problem, "dasm fail: the instrument has no name");
    return true;
}

bool dspReadInstrumentFile(const AString &path, dspInstrumentFile &out, AString *problem)
{
    std::vector<uint8_t> bytes;
    // Cleared here because a failed read returns before dspReadInstrument would clear it.
    if (problem) *problem = AString();
    if (!readWholeFile(path, bytes)) return false;
    return dspReadInstrument(bytes.data(), int64_t(bytes.size()), out, problem);
}

// The name becomes both a file name and a C++ identifier, so it must be one that dspSafeName
// leaves unchanged. An empty routine text also fails, before either file is written.
bool dspWriteInstrumentTexts(const AString &outputDirectory, const dspInstrumentFile &instrument)
{
    const int count = int(instrument.code.size());
    const int recordCount = int(instrument.records.size());
    if (instrument.name.isEmpty() || instrument.name != dspSafeName(instrument.name)) return false;
    const AString deco =
        makeDecoText(instrument.code.data(), count, instrument.name, instrument.records.data(), recordCount);
    if (deco.isEmpty()) return false;
    const AString dasm =
        makeDasmText(instrument.code.data(), count, instrument.name, instrument.records.data(), recordCount);
    // The .deco is written only after the .dasm, so a failure on the second leaves the first in
    // place.
    return writeTextFile(outputDirectory, instrument.name + ".dasm", dasm) &&
           writeTextFile(outputDirectory, instrument.name + ".deco", deco);
}

bool dspTranslateInstrument(const AString &outputDirectory, const AString &label, const uint8_t *bytes,
                            int64_t size)
{
    dspInstrumentFile instrument;
    AString problem;
    if (!dspReadInstrument(bytes, size, instrument, &problem)) {
        if (!problem.isEmpty()) aLog(label + " " + problem);
        return false;
    }
    if (!dspWriteInstrumentTexts(outputDirectory, instrument)) {
        aLog(label + " dasm fail: " + instrument.name + " cannot be translated or written");
        return false;
    }
    return true;
}

bool makeDSPDasm(const AString &outputDirectory, const AString &instrumentPath)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(instrumentPath, bytes)) return false;
    return dspTranslateInstrument(outputDirectory, instrumentPath, bytes.data(), int64_t(bytes.size()));
}

namespace {

// Only ASCII letters change, so the order does not depend on a locale.
AString lowerCase(const AString &text)
{
    AString lower;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text[i];
        lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return lower;
}

// Names equal but for case are ordered by their exact text, Amp before amp, so the merged files do
// not depend on the order of the directory listing.
bool lowerLess(const AString &a, const AString &b)
{
    const int c = std::strcmp(lowerCase(a).constData(), lowerCase(b).constData());
    return c != 0 ? c < 0 : std::strcmp(a.constData(), b.constData()) < 0;
}

// Base names of the regular files of directory with the extension, in name order ignoring case.
// A base name goes into C++ text, so only plain identifiers are taken.
std::vector<AString> namesWithExtension(const AString &directory, const char *extension)
{
    ATSet<AString> only;
    only.insert(AString(extension));
    std::vector<AString> names;
    for (const AString &file : AFile::listDirectory(directory, only, 1)) {
        const AString name = APath(file).completeBaseName();
        // The full name is rebuilt and compared because the merge later opens the file by base
        // name and extension; a different spelling of the extension is left out.
        if (name.isEmpty() || name != dspSafeName(name) || name + "." + extension != file) {
            aLog("Not an instrument file name, left out: " + dspSafeName(file));
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), lowerLess);
    return names;
}

} // namespace

// Builds one header from the .dasm listings and three sources from the .deco routines. A text that
// cannot be read or written makes the result false, but the work goes on with the rest.
bool dspMergeInstrumentSources(const AString &directory)
{
    AString header("#include \"acore.h\"\n\n");
    AString table(
        "\n\nstruct dsp_3do_static_table\n{\n\tconst uint32 *pattern;\n\tconst char *name;\n\tuint32 "
        "clock_count;\n\tuint32 size;\n};\nconst dsp_3do_static_table dsp_3do_instruments[]=\n{\n");
    bool ok = true;
    for (const AString &n : namesWithExtension(directory, "dasm")) {
        AString listing;
        if (!readTextFile(directory + "/" + n + ".dasm", listing)) {
            aLog("Cannot read " + directory + "/" + n + ".dasm");
            ok = false;
            continue;
        }
        // A row names the listing's pattern array; a listing without one cannot be a row.
        if (listing.indexOf(AString("_dsp_3do_pattern_" + n + "[]")) < 0) {
            aLog("No pattern in " + n + ".dasm, left out");
            continue;
        }
        table += "\t{_dsp_3do_pattern_" + n + ",\t\t\"" + n + "\",\t\tdsp3do_clocks_" + n +
                 ",\t\tdsp3do_words_" + n + "},\n";
        // The listings go ahead of the table, since its rows refer to their arrays.
        header += listing;
    }
    // The last row's comma and line break go; an empty table keeps only the line break.
    const int32_t length = table.length();
    if (length >= 2 && table[length - 2] == ',' && table[length - 1] == '\n')
        table = table.mid(0, length - 2);
    table += "\n};\n";
    header += table;
    // The write stands first so that it is tried even when ok is already false.
    ok = writeTextFile(directory, AString("dsp_3do_instruments.h"), header) && ok;

    AString routines, registration, declarations;
    for (const AString &n : namesWithExtension(directory, "deco")) {
        AString routine;
        if (!readTextFile(directory + "/" + n + ".deco", routine)) {
            aLog("Cannot read " + directory + "/" + n + ".deco");
            ok = false;
            continue;
        }
        routines += routine;
        registration += "\tinstruments.insert(\"" + n + "\",&dsp3DO::" + n + ");\n";
        // The generated loop starts at 1, so element 0 of the entry list is not registered; the
        // name is entered once for each remaining element.
        registration += "\tfor(uint32 i=1;i<(sizeof(entrylist_" + n + ")/sizeof(entrylist_" + n +
                        "[0]));i++)instruments_entries.insertMulty(\"" + n + "\",entrylist_" + n + "[i]);\n";
        declarations += "\tint " + n + "(uint32 location);\n";
    }
    ok = writeTextFile(directory, AString("dsp_3do_instruments.cpp"), routines) && ok;
    ok = writeTextFile(directory, AString("dsp_3do_instruments_reg.cpp"), registration) && ok;
    ok = writeTextFile(directory, AString("dsp_3do_instruments_dec.h"), declarations) && ok;
    return ok;
}

// A file that fails is logged and passed over; the result is that of the merge alone. The merge
// takes the usable texts in the output directory, including those already there before the run.
bool makeOptimazers(const AString &outputDirectory, const AString &instrumentDirectory)
{
    const ATArray<AString> files = AFile::listDirectory(instrumentDirectory, ATSet<AString>(), 1);
    for (const AString &file : files)
        if (!makeDSPDasm(outputDirectory, instrumentDirectory + "/" + file))
            aLog("Dasm fail on " + dspSafeName(file));
    return dspMergeInstrumentSources(outputDirectory);
}
