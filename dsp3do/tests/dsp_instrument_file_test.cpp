// Reading DSP instrument files and writing their texts: well-formed files, every kind of damaged
// file, and titles that try to leave the output folder or break the generated source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp3do/dsp_instrument_file.h"
#include "dsp3do/tests/dsp_test_instruments.h"

namespace {

using namespace dspasm;

// Builds the string from pointer and length, so a zero byte inside the text doesn't end it early
// and hide a difference in a comparison.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

// Stores v big-endian, high byte first: 0x0401 becomes 00 00 04 01. Overwrites four bytes in place
// and doesn't grow b, so at + 4 must not pass its end.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Offset of a chunk's head inside the file.
size_t chunkAt(const std::vector<uint8_t> &file, const char *id)
{
    // The walk starts at 12, behind the FORM tag, its length and the form type. It trusts the
    // chunk sizes, so call it on a file whose chunk heads are still sound.
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = uint32_t(file[pos + 4]) << 24 | uint32_t(file[pos + 5]) << 16 |
                              uint32_t(file[pos + 6]) << 8 | file[pos + 7];
        if (std::memcmp(&file[pos], id, 4) == 0) return pos;
        // Chunks are padded to even length: a 5-byte chunk advances pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    // ADD_FAILURE marks the test failed but doesn't stop it; the caller goes on with offset 0, the
    // FORM head.
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

// Gives the code `words` words in all (NOPs before the last one).
void lengthen(std::vector<uint8_t> &f, uint32_t words)
{
    const size_t dcod = chunkAt(f, "DCOD");
    // Behind the 8-byte chunk head and the 12-byte code header, 10 bytes skip five words, so the
    // new words land before the sixth. For 1024 words this inserts 2 * 1018 = 2036 bytes; zeroing
    // every second one turns 0x8080 into 0x8000.
    f.insert(f.begin() + long(dcod + 8 + 12 + 10), 2 * (words - 6), 0x80);
    // The resources follow the last code word.
    for (size_t i = 0; i < 2 * (words - 6); i += 2) f[dcod + 8 + 12 + 10 + i + 1] = 0;
    // Chunk length, word count and FORM length must all follow the insertion, or the reader would
    // refuse the file for its structure instead of judging the code size.
    put32(f, dcod + 4, 12 + 2 * words);
    put32(f, dcod + 16, words);
    put32(f, 4, uint32_t(f.size() - 8));
}

bool read(const std::vector<uint8_t> &file, dspInstrumentFile &out)
{
    return dspReadInstrument(file.data(), int64_t(file.size()), out);
}

// Owns a fresh temporary directory for one test. A failed ASSERT returns from the test body, so
// the destructor still removes the directory with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/dsp_files_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~ScratchFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

TEST(DspInstrumentFile, ReadsCodeNameAndRecords)
{
    dspInstrumentFile in;
    ASSERT_TRUE(read(dsptest::addInstrument().file(), in));
    EXPECT_EQ(text(in.title), "add.dsp");
    // The title loses its .dsp ending and gains the word count, 6, and a tail. A change in how
    // names are formed also breaks the expectations on "___x_6_3MDB7BH" and on the merged table
    // below.
    EXPECT_EQ(text(in.name), "add_6_3MDB7BH");
    EXPECT_EQ(in.code, (std::vector<uint16_t>{0x6627, 0x8000, 0x8000, 0x8000, 0x8380, 0x8000}));
    ASSERT_EQ(in.records.size(), 4u);
    EXPECT_EQ(in.records[0].kind, 0);
    EXPECT_EQ(in.records[0].flags, 2);
    EXPECT_EQ(in.records[0].fieldBits, 10);
    EXPECT_EQ(in.records[0].word, 1);
    EXPECT_EQ(text(in.records[2].name), "out");
    EXPECT_EQ(in.records[3].kind, 1); // the resource no relocation names: the clock count
    EXPECT_EQ(in.records[3].type, 8);
    EXPECT_EQ(in.records[3].arg, 6);
}

// The uses are added with widths 10, 6 and 8 but expected as 6, 8 and 10, so the order must come
// from the reader's sorting and not from the file.
TEST(DspInstrumentFile, RelocationsFirstThenResourcesNobodyRelocates)
{
    // Three relocations all designate resource 0; resource 1 is designated by none.
    TestInstrument t;
    t.title = "adpcmmono.dsp";
    const int left = t.resource("in.left", 1, 0x10), spare = t.resource("spare", 8, 7);
    (void)spare;
    t.use(address(0), left, 10);
    t.use(rbase(0), left, 6);
    t.use(address(0), left, 8);
    t.end();
    dspInstrumentFile in;
    ASSERT_TRUE(read(t.file(), in));
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the tail of the name open.
    EXPECT_EQ(text(in.name).rfind("adpcmmono_5_", 0), 0u) << text(in.name);
    ASSERT_EQ(in.records.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in.records[size_t(i)].kind, 0);
        // The dot of "in.left" comes out as an x in the record's name.
        EXPECT_EQ(text(in.records[size_t(i)].name), "inxleft");
        EXPECT_EQ(in.records[size_t(i)].arg, 0x10);
    }
    EXPECT_EQ(in.records[0].fieldBits, 6); // chains in (resource, width) order
    EXPECT_EQ(in.records[1].fieldBits, 8);
    EXPECT_EQ(in.records[2].fieldBits, 10);
    EXPECT_EQ(in.records[3].kind, 1);
    EXPECT_EQ(text(in.records[3].name), "spare");
    // A resource without a relocation has no place in the code, so word, width and flags are
    // expected to be zero.
    EXPECT_EQ(in.records[3].word, 0);
    EXPECT_EQ(in.records[3].fieldBits, 0);
    EXPECT_EQ(in.records[3].flags, 0);
}

TEST(DspInstrumentFile, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> good = dsptest::addInstrument().file();
    dspInstrumentFile out;
    AString problem;
    ASSERT_TRUE(dspReadInstrument(good.data(), int64_t(good.size()), out, &problem));
    EXPECT_TRUE(problem.isEmpty());
    // Every cut-off prefix is refused (the FORM length no longer matches); below 16 bytes
    // silently.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        EXPECT_FALSE(dspReadInstrument(cut.data(), int64_t(n), out, &problem)) << n;
        EXPECT_EQ(text(problem), n < 16 ? "" : "dasm fail 1") << n;
    }
    // A file of exactly 20 bytes with a sound FORM head.
    std::vector<uint8_t> twenty = {'F', 'O', 'R', 'M', 0, 0, 0, 12};
    twenty.resize(20, 0);
    EXPECT_FALSE(dspReadInstrument(twenty.data(), 20, out, &problem));
    EXPECT_EQ(text(problem), "dasm fail 2");

    // Offsets come from the undamaged file and the lambdas below capture them by reference. They
    // stay valid because each case starts from a new copy of it.
    const size_t name = chunkAt(good, "NAME"), block = chunkAt(good, "DHDR"), dcod = chunkAt(good, "DCOD"),
                 drsc = chunkAt(good, "DRSC"), drlc = chunkAt(good, "DRLC"), dnms = chunkAt(good, "DNMS");
    // One damage with the exact message expected, which pins the check that catches it. A damage
    // that changes the file size must also rewrite the FORM length, or it would end at "dasm fail
    // 1". Limits are hit closely: the code has words 0 to 5, so a relocation to word 6 is the
    // first one outside.
    struct Damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> apply;
        const char *message;
    } damages[] = {
        {"not a FORM", [](auto &f) { f[0] = 'X'; }, "dasm fail 1"},
        {"FORM length one byte off", [](auto &f) { put32(f, 4, uint32_t(f.size() - 7)); }, "dasm fail 1"},
        {"name longer than the file", [&](auto &f) { put32(f, name + 4, uint32_t(f.size())); },
         "dasm fail 3"},
        {"block longer than the file", [&](auto &f) { put32(f, block + 16, uint32_t(f.size())); },
         "dasm fail 4"},
        {"block length moves DCOD", [&](auto &f) { put32(f, block + 16, 10); }, "dasm fail 5"},
        {"no DCOD tag", [&](auto &f) { f[dcod] = 'X'; }, "dasm fail 5"},
        {"huge word count", [&](auto &f) { put32(f, dcod + 16, 0xFFFFFFFF); }, "dasm fail 6"},
        {"word count one more", [&](auto &f) { put32(f, dcod + 16, 7); }, "dasm fail 7"},
        {"resource table beyond the file", [&](auto &f) { put32(f, drsc + 4, 0x7FFFFFF0); }, "dasm fail 7"},
        {"no DRLC tag", [&](auto &f) { f[drlc + 1] = 0; }, "dasm fail 8"},
        {"relocations beyond the file", [&](auto &f) { put32(f, drlc + 4, 0xFFFFFFF0); }, "dasm fail 8"},
        {"relocation table cut", [&](auto &f) { put32(f, drlc + 4, 40); }, "dasm fail 9"},
        {"name list beyond the file", [&](auto &f) { put32(f, dnms + 4, 0x1000); }, "dasm fail 9"},
        {"resource without a name", [&](auto &f) { std::fill_n(f.begin() + long(dnms + 8 + 8), 5, 0); },
         "dasm fail 10"},
        {"two names run together", [&](auto &f) { f[dnms + 8 + 11] = 'z'; }, "dasm fail 10"},
        {"relocation names no resource", [&](auto &f) { put32(f, drlc + 8 + 8, 4); },
         "dasm fail: a relocation names no resource"},
        {"relocation word beyond the code", [&](auto &f) { put32(f, drlc + 8 + 12, 6); },
         "dasm fail: a relocation names no code word"},
        {"chain link beyond the code", [&](auto &f) { f[dcod + 8 + 12 + 3] = 0x40; },
         "dasm fail: a relocation chain leaves the code"},
        {"too few code words",
         [&](auto &f) {
             // Keeps words 0 and 1 and erases the 8 bytes of words 2 to 5. The DCOD chunk length
             // still describes six words, yet the refusal expected is the one about code size.
             put32(f, dcod + 16, 2);
             f.erase(f.begin() + long(dcod + 20 + 4), f.begin() + long(dcod + 20 + 12));
             put32(f, 4, uint32_t(f.size() - 8));
         },
         "dasm fail: the code does not fit the DSP"},
        {"more words than code memory", [](auto &f) { lengthen(f, 1025); },
         "dasm fail: the code does not fit the DSP"},
        {"empty title", [&](auto &f) { f[name + 8] = 0; }, "dasm fail: the instrument has no name"},
    };
    for (const Damage &d : damages) {
        std::vector<uint8_t> f = good;
        d.apply(f);
        EXPECT_FALSE(dspReadInstrument(f.data(), int64_t(f.size()), out, &problem)) << d.what;
        EXPECT_EQ(text(problem), d.message) << d.what;
    }
    EXPECT_FALSE(dspReadInstrument(nullptr, 100, out));
    // 1024 words is the largest code accepted; the table above has 1025 refused, so the two
    // together fix the limit.
    std::vector<uint8_t> longest = good;
    lengthen(longest, 1024);
    ASSERT_TRUE(read(longest, out));
    EXPECT_EQ(out.code.size(), 1024u);
    EXPECT_EQ(out.code[1023], 0x8000);
}

// Flipped bytes, cut and grown files, and random code with wild relocation records: whatever is
// accepted can be listed and translated, and nothing reads or writes outside its buffers.
TEST(DspInstrumentFile, RandomDamageNeverBreaksTheTools)
{
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(77);
    const auto set = dsptest::instrumentSet("e2e");
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> f = set[size_t(round) % set.size()].file();
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) f[random() % f.size()] ^= uint8_t(1u << (random() % 8));
        // The remainder is below the old size, so every fifth file really gets shorter, possibly
        // down to nothing.
        if (round % 5 == 0) f.resize(random() % f.size());
        dspInstrumentFile in;
        // Refusing a damaged file is a valid outcome; only accepted ones go on to the text makers,
        // whose results are dropped because returning normally is what is tested.
        if (!read(f, in)) continue;
        ++accepted;
        const int n = int(in.code.size()), r = int(in.records.size());
        makeDasmText(in.code.data(), n, in.name, in.records.data(), r);
        makeDecoText(in.code.data(), n, in.name, in.records.data(), r);
    }
    // Guards against an empty test: if the reader refused nearly everything, the text makers above
    // would hardly run.
    EXPECT_GT(accepted, 100);
    // These records bypass the reader and its checks, so the text makers must cope by themselves
    // with values that no accepted file need contain.
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint16_t> code(3 + random() % 40);
        for (auto &w : code) w = uint16_t(random());
        std::vector<dspRelocRecord> records(random() % 4);
        for (auto &rec : records) {
            rec.kind = uint8_t(random() % 2);
            rec.flags = uint16_t(random());
            rec.fieldBits = uint8_t(random());
            // Gives -8 to 55 while the code has 3 to 42 words, so records point before the code,
            // into it and past its end.
            rec.word = int32_t(random() % 64) - 8;
            rec.name = "r";
        }
        const int count = int(code.size());
        makeDasmText(code.data(), count, AString("n"), records.data(), int(records.size()));
        makeDecoText(code.data(), count, AString("n"), records.data(), int(records.size()));
    }
}

TEST(DspInstrumentFile, CyclicChainsAreReadAndTranslated)
{
    TestInstrument t = dsptest::addInstrument();
    dspInstrumentFile in;
    std::vector<uint8_t> f = t.file();
    // Word 3 (the last of the "out" chain, link 0) links back to word 3 itself.
    f[chunkAt(f, "DCOD") + 8 + 12 + 7] = 0x03;
    ASSERT_TRUE(read(f, in));
    ScratchFolder folder;
    EXPECT_TRUE(dspWriteInstrumentTexts(AString(folder.path.c_str()), in));
}

TEST(DspInstrumentFile, HostileTitlesStayInsideTheOutputFolder)
{
    ScratchFolder folder;
    // The output folder sits one level inside the scratch folder, so a title such as "../x" that
    // escaped would leave its file where the second listing sees it.
    const std::string inner = folder.path + "/out";
    ASSERT_EQ(system(("mkdir '" + inner + "'").c_str()), 0);
    for (const char *title : {"../x", "*/ int evil();", "two\nlines", "a/b"}) {
        TestInstrument t = dsptest::addInstrument();
        t.title = title;
        const auto bytes = t.file();
        const std::string path = folder.path + "/in.ins";
        std::FILE *fp = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(fp);
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
        ASSERT_TRUE(makeDSPDasm(AString(inner.c_str()), AString(path.c_str()))) << title;
        // The input lies beside the output folder and must be gone before the listing, which
        // expects a single entry there.
        std::remove(path.c_str());
    }
    // Only plain names directly inside the output folder, nothing beside it.
    const ATArray<AString> made = AFile::listDirectory(AString(inner.c_str()), ATSet<AString>(), 0);
    // Four titles with a .dasm and a .deco each. A lower count would also reveal two titles that
    // ended up with one name.
    EXPECT_EQ(made.count(), 8);
    // Making a finished name safe again must change nothing, which shows that no unsafe character
    // was left in it.
    for (const AString &name : made)
        EXPECT_EQ(text(name),
                  text(dspSafeName(APath(name).completeBaseName())) + text("." + APath(name).suffix()));
    const ATArray<AString> beside = AFile::listDirectory(AString(folder.path.c_str()), ATSet<AString>(), 0);
    EXPECT_EQ(beside.count(), 1);
    // Both dots and the slash of "../x" become underscores. The tail equals that of "add.dsp",
    // because only the title differs between the two instruments.
    EXPECT_TRUE(AFile::exists(AString((inner + "/___x_6_3MDB7BH.deco").c_str())));
    EXPECT_FALSE(makeDSPDasm(AString(inner.c_str()), AString((folder.path + "/missing").c_str())));
}

// Titles of 250 bytes (one-, two- and three-byte characters) name listings and routines that
// fit the host, whose names inside the texts are the file names, and that two titles alike
// up to their end keep apart; the merged sources take them in.
TEST(DspInstrumentFile, LongTitlesNameFilesThatFit)
{
    ScratchFolder in, out;
    std::set<std::string> names;
    for (const std::string piece : {"a", "\xD0\x96", "\xE3\x81\x82"}) {
        // The two titles differ in their last byte only, so names shortened by plain cutting would
        // collide.
        for (const char *end : {"1", "2"}) {
            TestInstrument t = dsptest::addInstrument();
            std::string title;
            while (title.size() + piece.size() < 250) title += piece;
            // Whole characters are added while the sum stays below 250, so none is split. With the
            // end digit the titles have 250, 249 and 250 bytes for the one-, two- and three-byte
            // pieces.
            t.title = title + end;
            const auto bytes = t.file();
            const std::string path = in.path + "/in.ins";
            std::FILE *fp = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(fp);
            std::fwrite(bytes.data(), 1, bytes.size(), fp);
            std::fclose(fp);
            dspInstrumentFile instrument;
            ASSERT_TRUE(dspReadInstrumentFile(AString(path.c_str()), instrument));
            const std::string name = text(instrument.name);
            // The 5 is the length of ".dasm" or ".deco"; 255 bytes is the usual limit for one file
            // name on Linux.
            EXPECT_LE(name.size() + 5, 255u);
            EXPECT_EQ(text(dspSafeName(instrument.name)), name);
            ASSERT_TRUE(makeDSPDasm(AString(out.path.c_str()), AString(path.c_str()))) << name;
            std::remove(path.c_str());
            EXPECT_TRUE(AFile::exists(AString((out.path + "/" + name + ".dasm").c_str())));
            EXPECT_TRUE(AFile::exists(AString((out.path + "/" + name + ".deco").c_str())));
            names.insert(name);
        }
    }
    // Three pieces times two endings; a smaller set means that two titles shared a name and the
    // later texts replaced the earlier ones.
    EXPECT_EQ(names.size(), 6u);
    // The input folder is empty by now, as each in.ins was removed, so the names looked for in the
    // header must come from the texts already in the output folder.
    ASSERT_TRUE(makeOptimazers(AString(out.path.c_str()), AString(in.path.c_str())));
    std::FILE *header = std::fopen((out.path + "/dsp_3do_instruments.h").c_str(), "rb");
    ASSERT_TRUE(header);
    std::string h(1 << 20, '\0');
    // Shrinks the buffer to the bytes actually read, so the search doesn't run over the unused
    // zeros.
    h.resize(std::fread(h.data(), 1, h.size(), header));
    std::fclose(header);
    // The quotes on both sides demand the whole name; a shortened or extended one would not match.
    for (const std::string &name : names) EXPECT_NE(h.find("\"" + name + "\""), std::string::npos) << name;
}

TEST(DspInstrumentFile, FolderRunSkipsFilesThatAreNotInstruments)
{
    ScratchFolder in, out;
    // The title serves as the file name here, giving "add.dsp.ins", so titles in this set must be
    // usable as plain file names.
    for (const TestInstrument &t : dsptest::instrumentSet("e2e")) {
        const auto bytes = t.file();
        std::FILE *fp = std::fopen((in.path + "/" + t.title + ".ins").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    }
    std::FILE *junk = std::fopen((in.path + "/readme.txt").c_str(), "wb");
    std::fputs("not an instrument", junk);
    std::fclose(junk);
    // The text file must not make the run fail; the count below shows that it also adds no output.
    ASSERT_TRUE(makeOptimazers(AString(out.path.c_str()), AString(in.path.c_str())));
    dspInstrumentFile add;
    ASSERT_TRUE(dspReadInstrumentFile(AString((in.path + "/add.dsp.ins").c_str()), add));
    const ATArray<AString> made = AFile::listDirectory(AString(out.path.c_str()), ATSet<AString>(), 1);
    // Five instruments with two texts each, plus four merged files, the header read below among
    // them. A new instrument in the set changes the 5.
    EXPECT_EQ(made.count(), 5 * 2 + 4);
    // Table rows in lower-case name order, add first.
    std::FILE *header = std::fopen((out.path + "/dsp_3do_instruments.h").c_str(), "rb");
    ASSERT_TRUE(header);
    std::string h(1 << 16, '\0');
    h.resize(std::fread(h.data(), 1, h.size(), header));
    std::fclose(header);
    // The order is checked from the table's start, so an earlier mention of a name in the header
    // can't satisfy it.
    const size_t table = h.find("dsp_3do_instruments[]=");
    ASSERT_NE(table, std::string::npos);
    // The e2e names are matched up to the underscore, which leaves their word count and tail free
    // to change.
    EXPECT_LT(h.find("\"add_6_3MDB7BH\"", table), h.find("\"e2ecall_", table));
    EXPECT_LT(h.find("\"e2ecall_", table), h.find("\"e2eloop_", table));
    EXPECT_LT(h.find("\"e2eloop_", table), h.find("\"e2esub_", table));
}

} // namespace
