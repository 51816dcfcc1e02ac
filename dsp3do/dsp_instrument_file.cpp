#include "dsp3do/dsp_instrument_file.h"

#include <algorithm>
#include <cstring>

namespace {

// Instrument files are a few kilobytes; anything far larger is not one.
constexpr int64_t kMaxInstrumentFile = 1 << 20;

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

struct Chunk {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    bool present = false;
};

bool readWholeFile(const AString &path, std::vector<uint8_t> &bytes)
{
    AFile file(path);
    if (!file.open(1)) return false;
    const int64_t size = file.size();
    if (size < 0 || size > kMaxInstrumentFile) return false;
    bytes.resize(size_t(size));
    int64_t done = 0;
    while (done < size) {
        const int n = file.read(bytes.data() + done, int(size - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool writeTextFile(const AString &directory, const AString &fileName, const AString &text)
{
    return AFile::writeAtomic(directory + "/" + fileName, text.constData(), text.length());
}

bool readTextFile(const AString &path, AString &text)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) return false;
    text = AString(reinterpret_cast<const char *>(bytes.data()), int32_t(bytes.size()));
    return true;
}

} // namespace

bool dspReadInstrument(const uint8_t *bytes, int64_t size, dspInstrumentFile &out)
{
    out = dspInstrumentFile();
    if (!bytes || size < 12 || size > kMaxInstrumentFile) return false;
    if (std::memcmp(bytes, "FORM", 4) != 0) return false;
    const uint64_t formEnd = uint64_t(be32(bytes + 4)) + 8;
    if (formEnd > uint64_t(size) || formEnd < 12) return false;

    Chunk title, dcod, drlc, drsc, dnms;
    bool first = true;
    uint64_t pos = 12;
    while (pos < formEnd) {
        if (formEnd - pos < 8) return false; // a chunk head cut off by the end of the FORM
        const uint8_t *head = bytes + pos;
        const uint32_t chunkSize = be32(head + 4);
        if (chunkSize > formEnd - pos - 8) return false;
        Chunk chunk{head + 8, chunkSize, true};
        if (first) title = chunk;
        first = false;
        auto keep = [&](Chunk &slot, const char *id) {
            if (!slot.present && std::memcmp(head, id, 4) == 0) slot = chunk;
        };
        keep(dcod, "DCOD");
        keep(drlc, "DRLC");
        keep(drsc, "DRSC");
        keep(dnms, "DNMS");
        pos += 8 + uint64_t(chunkSize) + (chunkSize & 1);
    }
    if (!title.present || !dcod.present) return false;

    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(title.data, 0, title.size));
    out.title =
        AString(reinterpret_cast<const char *>(title.data), int32_t(nul ? nul - title.data : title.size));

    // Code: the word count stands just before the words, at the offset the chunk gives.
    if (dcod.size < 12) return false;
    const uint32_t offset = be32(dcod.data + 4);
    if (offset < 12 || offset > dcod.size || (offset & 1)) return false;
    const uint32_t count = be32(dcod.data + offset - 4);
    // An instrument fits the DSP's 1024 program words.
    if (count < 3 || count > 1024 || uint64_t(count) * 2 > dcod.size - offset) return false;
    out.code.resize(count);
    for (uint32_t i = 0; i < count; ++i) out.code[i] = be16(dcod.data + offset + 2 * i);

    // Resource names: the non-empty NUL-separated texts, with "." written as "x".
    std::vector<AString> names;
    for (uint32_t i = 0; i < dnms.size;) {
        uint32_t j = i;
        while (j < dnms.size && dnms.data[j] != 0) ++j;
        if (j > i) {
            AString name(reinterpret_cast<const char *>(dnms.data + i), int32_t(j - i));
            names.push_back(dspSafeName(name.replace('.', 'x')));
        }
        i = j + 1;
    }
    if (drsc.size % 16 != 0 || drlc.size % 16 != 0) return false;
    const uint32_t resources = drsc.size / 16;
    if (resources > names.size()) return false;
    // Records are numbered in 16 bits by the listing and the translator.
    if (resources + drlc.size / 16 > 0x7FFF) return false;
    std::vector<bool> referenced(resources, false);
    auto resource = [&](uint32_t index, dspRelocRecord &r) {
        r.type = int32_t(be32(drsc.data + 16 * index));
        r.arg = int32_t(be32(drsc.data + 16 * index + 4));
        r.name = names[index];
    };
    for (uint32_t e = 0; e < drlc.size / 16; ++e) {
        const uint8_t *entry = drlc.data + 16 * e;
        const uint32_t index = be32(entry + 8);
        if (index >= resources) return false;
        dspRelocRecord r;
        r.kind = 0;
        r.flags = be16(entry);
        r.fieldBits = entry[2];
        r.word = int32_t(be32(entry + 12));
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
    if (!dspRelocationsValid(out.code.data(), int(count), out.records.data(), int(out.records.size())))
        return false;
    out.name = dspInstrumentName(out.title, out.code.data(), int(count));
    return !out.name.isEmpty();
}

bool dspReadInstrumentFile(const AString &path, dspInstrumentFile &out)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) return false;
    return dspReadInstrument(bytes.data(), int64_t(bytes.size()), out);
}

bool dspWriteInstrumentTexts(const AString &outputDirectory, const dspInstrumentFile &instrument)
{
    const int count = int(instrument.code.size());
    const int recordCount = int(instrument.records.size());
    const AString deco =
        makeDecoText(instrument.code.data(), count, instrument.name, instrument.records.data(), recordCount);
    if (deco.isEmpty() || instrument.name.isEmpty() || instrument.name != dspSafeName(instrument.name))
        return false;
    const AString dasm =
        makeDasmText(instrument.code.data(), count, instrument.name, instrument.records.data(), recordCount);
    return writeTextFile(outputDirectory, instrument.name + ".dasm", dasm) &&
           writeTextFile(outputDirectory, instrument.name + ".deco", deco);
}

bool makeDSPDasm(const AString &outputDirectory, const AString &instrumentPath)
{
    dspInstrumentFile instrument;
    return dspReadInstrumentFile(instrumentPath, instrument) &&
           dspWriteInstrumentTexts(outputDirectory, instrument);
}

namespace {

struct TableRow {
    AString name;
    AString dasm;
    AString deco;
};

AString lowerCase(const AString &text)
{
    AString lower;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text[i];
        lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return lower;
}

bool lowerLess(const TableRow &a, const TableRow &b)
{
    const AString la = lowerCase(a.name), lb = lowerCase(b.name);
    const int c = std::strcmp(la.constData(), lb.constData());
    return c != 0 ? c < 0 : std::strcmp(a.name.constData(), b.name.constData()) < 0;
}

} // namespace

bool makeOptimazers(const AString &outputDirectory, const AString &instrumentDirectory)
{
    const ATArray<AString> files = AFile::listDirectory(instrumentDirectory, ATSet<AString>(), 1);
    for (const AString &file : files) makeDSPDasm(outputDirectory, instrumentDirectory + "/" + file);

    ATSet<AString> dasmOnly;
    dasmOnly.insert(AString("dasm"));
    std::vector<TableRow> rows;
    for (const AString &file : AFile::listDirectory(outputDirectory, dasmOnly, 1)) {
        TableRow row;
        row.name = APath(file).completeBaseName();
        if (row.name != dspSafeName(row.name) || row.name.isEmpty()) continue;
        if (!readTextFile(outputDirectory + "/" + file, row.dasm)) return false;
        // A listing without its pattern array (an instrument without resources) cannot be a row, and
        // a routine that was never written cannot be bound.
        if (row.dasm.indexOf(AString("const uint32 _dsp_3do_pattern_" + row.name + "[]")) < 0) continue;
        if (!readTextFile(outputDirectory + "/" + row.name + ".deco", row.deco)) continue;
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), lowerLess);

    AString header("#include \"acore/acore.h\"\n\n");
    for (const TableRow &row : rows) header += row.dasm;
    header += "\n\nstruct dsp_3do_static_table\n{\n\tconst uint32* pattern;\n\tconst char* name;\n\tuint32 "
              "clock_count;\n\tuint32 "
              "size;\n};\n\n";
    AString registration(
        "// Registration of the native instrument routines: compiled as part of dsp_3do_instruments.cpp.\n\n"
        "void dsp3DO::registerInstruments()\n{\n");
    AString declarations(
        "// Native instrument routines: member declarations, generated by makeOptimazers.\n\n");
    AString routines(
        "// Native instrument routines, generated by makeOptimazers from the instrument files.\n\n"
        "#include \"dsp3do/dsp_3do_context.h\"\n#include \"dsp_3do_instruments.h\"\n\n"
        "// Each routine reads code memory and clears the run flag through the members that make those\n"
        "// accesses whole-word (codeWords, workFlag).\n\n");
    if (rows.empty()) {
        header += "const dsp_3do_static_table* const dsp_3do_instruments = nullptr;\n";
        registration += "\tregisterInstruments(nullptr, 0);\n}\n";
    } else {
        header += "const dsp_3do_static_table dsp_3do_instruments[]=\n{\n";
        registration += "\tstatic const dspInstrumentEntry table[] = {\n";
        for (size_t i = 0; i < rows.size(); ++i) {
            const AString &n = rows[i].name;
            const AString index = AString::number(int32_t(i));
            header += "\t{_dsp_3do_pattern_" + n + ", \"" + n + "\", dsp3do_clocks_" + n + ", dsp3do_words_" +
                      n + "},\n";
            registration += "\t\t{dsp_3do_instruments[" + index + "].pattern, dsp_3do_instruments[" + index +
                            "].name, dsp_3do_instruments[" + index + "].clock_count, dsp_3do_instruments[" +
                            index + "].size, static_cast<dspRoutine>(&dsp3DO::" + n + "), entrylist_" + n +
                            ", int(sizeof(entrylist_" + n + ") / sizeof(entrylist_" + n + "[0]))},\n";
            declarations += "int " + n + "(uint32_t location);\n";
            routines += "#define NMem codeWords\n#define Work workFlag\n" + rows[i].deco +
                        "#undef Work\n#undef NMem\n\n";
        }
        header += "};\n";
        registration += "\t};\n\tregisterInstruments(table, int(sizeof(table) / sizeof(table[0])));\n}\n";
    }
    routines += "#include \"dsp_3do_instruments_reg.cpp\"\n";
    return writeTextFile(outputDirectory, "dsp_3do_instruments.h", header) &&
           writeTextFile(outputDirectory, "dsp_3do_instruments_dec.h", declarations) &&
           writeTextFile(outputDirectory, "dsp_3do_instruments_reg.cpp", registration) &&
           writeTextFile(outputDirectory, "dsp_3do_instruments.cpp", routines);
}
