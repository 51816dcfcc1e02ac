// DSP instruments read from synthetic 3DO discs through the CD adapter: the listings, routines
// and merged sources come out as from the same instruments in a host folder, refused files
// write nothing and are reported, and the merge always rebuilds the four sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "dsp3do/dsp_instrument_file.h"
#include "dsp3do/tests/dsp_test_instruments.h"
#include "media/dumpadapter_3do_cd.h"
#include "testsupport/scratch_dir.h"
#include "testsupport/synthetic_media.h"

namespace fs = std::filesystem;

namespace {

// A run that accepts no instrument must leave exactly these four files. The first test lists them
// by index, so a fifth name has to be added there too.
const char *const kMerged[] = {"dsp_3do_instruments.h", "dsp_3do_instruments.cpp",
                               "dsp_3do_instruments_reg.cpp", "dsp_3do_instruments_dec.h"};

// Builds a disc image in memory and opens it through the CD adapter. The files go into
// System/Audio/dsp, or into the volume root when withFolder is false, which gives a disc that
// lacks the instrument folder.
std::unique_ptr<dumpAdapter3DOcd> discWith(const std::vector<synth::OperaFile> &files, bool withFolder = true)
{
    synth::OperaVolume volume;
    if (withFolder) {
        // The fields are name, subfolders, files, so the tree is built from the innermost folder
        // outward.
        synth::OperaDir dsp{"dsp", {}, files};
        synth::OperaDir audio{"Audio", {dsp}, {}};
        volume.root.dirs.push_back({"System", {audio}, {}});
    } else {
        volume.root.files = files;
    }
    return std::make_unique<dumpAdapter3DOcd>(
        new synth::MemoryFile(synth::plainImage(synth::buildOperaVolume(volume))));
}

// The tools are static state of the adapter class, shared by every adapter object, so the fixture
// installs them before each test and clears them afterwards.
class DiscInstruments : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        dumpAdapter3DOcd::setDspTools({dspTranslateInstrument, dspMergeInstrumentSources});
    }
    void TearDown() override
    {
        // An empty set of tools uninstalls both, so a test outside this fixture can't come to
        // depend on them.
        dumpAdapter3DOcd::setDspTools({});
        ScratchDir::TearDown();
    }
    // Lists the direct entries of a scratch folder. Comparing the whole set makes an unexpected
    // extra file fail a test just as a missing one does, and the order of the directory walk
    // doesn't matter.
    std::set<std::string> made(const std::string &folder) const
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(file(folder))) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(DiscInstruments, TwoInstrumentsGiveTheSameSourcesAsFromAFolder)
{
    const TestInstrument add = dsptest::addInstrument(), sub = dsptest::subInstrument();
    auto disc = discWith({{add.title, add.file()}, {sub.title, sub.file()}});
    fs::create_directory(file("disc"));
    // A run without refused files must be silent, so any message at all fails the test.
    testing::internal::CaptureStderr();
    disc->makeOptimazers(path("disc"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Every file opened on the disc during the run must have been closed again.
    EXPECT_EQ(disc->openFileCount(), 0);

    fs::create_directory(file("folder"));
    fs::create_directory(file("in"));
    for (const TestInstrument *t : {&add, &sub}) {
        const auto bytes = t->file();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the folder run reads the file. Binary mode keeps the bytes unchanged on every
        // host.
        std::ofstream(file("in/" + t->title), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The output folder comes first and the input folder second; swapped arguments would still
    // compile.
    ASSERT_TRUE(makeOptimazers(path("folder"), path("in")));

    // Two files for each instrument plus the four merged ones, eight in all.
    const std::set<std::string> expected = {"add_6_3MDB7BH.dasm",
                                            "add_6_3MDB7BH.deco",
                                            "e2esub_12_1EC9LSI.dasm",
                                            "e2esub_12_1EC9LSI.deco",
                                            kMerged[0],
                                            kMerged[1],
                                            kMerged[2],
                                            kMerged[3]};
    EXPECT_EQ(made("disc"), expected);
    for (const std::string &name : expected) EXPECT_EQ(get("disc/" + name), get("folder/" + name)) << name;

    // Equality of the two folders would also hold if both runs made the same mistake, so the
    // checks from here on pin the text itself.
    const std::string reg = get("disc/dsp_3do_instruments_reg.cpp");
    EXPECT_EQ(
        reg,
        "\tinstruments.insert(\"add_6_3MDB7BH\",&dsp3DO::add_6_3MDB7BH);\n"
        "\tfor(uint32 i=1;i<(sizeof(entrylist_add_6_3MDB7BH)/sizeof(entrylist_add_6_3MDB7BH[0]));i++)"
        "instruments_entries.insertMulty(\"add_6_3MDB7BH\",entrylist_add_6_3MDB7BH[i]);\n"
        "\tinstruments.insert(\"e2esub_12_1EC9LSI\",&dsp3DO::e2esub_12_1EC9LSI);\n"
        "\tfor(uint32 i=1;i<(sizeof(entrylist_e2esub_12_1EC9LSI)/sizeof(entrylist_e2esub_12_1EC9LSI[0]));"
        "i++)instruments_entries.insertMulty(\"e2esub_12_1EC9LSI\",entrylist_e2esub_12_1EC9LSI[i]);\n");
    EXPECT_EQ(get("disc/dsp_3do_instruments_dec.h"),
              "\tint add_6_3MDB7BH(uint32 location);\n\tint e2esub_12_1EC9LSI(uint32 location);\n");
    const std::string header = get("disc/dsp_3do_instruments.h");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("#include \"acore.h\"\n\n", 0), 0u);
    EXPECT_NE(
        header.find("\t{_dsp_3do_pattern_add_6_3MDB7BH,\t\t\"add_6_3MDB7BH\",\t\tdsp3do_clocks_add_6_3MDB7BH,"
                    "\t\tdsp3do_words_add_6_3MDB7BH},\n\t{_dsp_3do_pattern_e2esub"),
        std::string::npos);
    // The last table row has no comma after it, unlike the row before.
    EXPECT_NE(header.find("dsp3do_words_e2esub_12_1EC9LSI}\n};\n"), std::string::npos);
}

TEST_F(DiscInstruments, RefusedFilesWriteNothingAndAreReported)
{
    const TestInstrument add = dsptest::addInstrument();
    std::vector<uint8_t> broken = add.file();
    // Spoils the very first byte, so this file is refused for another reason than the bad
    // relocation index below.
    broken[0] = 'X';
    std::vector<uint8_t> wildIndex = add.file();
    // The first relocation names resource 9 of 4.
    const size_t drlc = std::string(wildIndex.begin(), wildIndex.end()).find("DRLC");
    synth::putWord(wildIndex, drlc + 8 + 8, 9);
    // The second name holds a slash and a newline. In the log they appear as ! and four hex
    // digits, 002F and 000A, while the dots stay, so the name remains one path component on one
    // log line.
    auto disc = discWith({{"broken", broken}, {"../wild\n", wildIndex}, {"tiny", {1, 2, 3}}});
    fs::create_directory(file("out"));
    testing::internal::CaptureStderr();
    disc->makeOptimazers(path("out"));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string out = dir + "/out";
    EXPECT_NE(log.find(out + "/broken dasm fail 1\nDasm fail on broken\n"), std::string::npos) << log;
    // Names from the disc reach the log in their host-safe form only.
    EXPECT_NE(log.find(out + "/..!002Fwild!000A dasm fail: a relocation names no resource\n"
                             "Dasm fail on ..!002Fwild!000A\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Dasm fail on tiny\n"), std::string::npos) << log;
    // The merge still runs after three refusals, but no .dasm or .deco is left behind.
    EXPECT_EQ(made("out"), std::set<std::string>(std::begin(kMerged), std::end(kMerged)));
    EXPECT_EQ(
        get("out/dsp_3do_instruments.h"),
        "#include \"acore.h\"\n\n\n\nstruct dsp_3do_static_table\n{\n\tconst uint32 *pattern;\n\tconst char "
        "*name;\n\tuint32 clock_count;\n\tuint32 size;\n};\nconst dsp_3do_static_table "
        "dsp_3do_instruments[]=\n{\n\n};\n");
    // Empty, not absent: the folder check above has already found this file.
    EXPECT_EQ(get("out/dsp_3do_instruments.cpp"), "");
}

TEST_F(DiscInstruments, TheMergeRunsOnWhatTheFolderHolds)
{
    // A disc without the folder adds nothing, but the sources are rebuilt from earlier runs.
    const TestInstrument add = dsptest::addInstrument();
    fs::create_directory(file("out"));
    discWith({{add.title, add.file()}})->makeOptimazers(path("out"));
    // With the header gone, finding it again below proves that the second run rebuilt it.
    fs::remove(file("out/dsp_3do_instruments.h"));
    // Files whose names could not be C++ are left out of the merge.
    put("out/bad name.dasm", "const uint32 _dsp_3do_pattern_bad name[]={0};");
    // Pasted into the registration text, this name would close the string literal and end the
    // statement.
    put("out/evil\");.deco", "int x;");
    testing::internal::CaptureStderr();
    // The only file on this disc is empty and lies in the root, so whatever the merge finds was
    // left by the first run.
    discWith({{"other", {}}}, false)->makeOptimazers(path("out"));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(get("out/dsp_3do_instruments.h").find("\"add_6_3MDB7BH\""), std::string::npos);
    EXPECT_EQ(get("out/dsp_3do_instruments.h").find("bad"), std::string::npos);
    EXPECT_EQ(get("out/dsp_3do_instruments_reg.cpp").find("evil"), std::string::npos);

    // Without the tools nothing is written, and that is said.
    dumpAdapter3DOcd::setDspTools({});
    // A fresh folder, so that the emptiness check below covers the merged sources too.
    fs::create_directory(file("none"));
    testing::internal::CaptureStderr();
    discWith({{add.title, add.file()}})->makeOptimazers(path("none"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("not installed"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(file("none")));

    // An output folder that cannot be written is reported.
    dumpAdapter3DOcd::setDspTools({dspTranslateInstrument, dspMergeInstrumentSources});
    testing::internal::CaptureStderr();
    // Nothing creates this folder. The tools had to be installed again first, or the run would
    // stop at the message checked above.
    discWith({{add.title, add.file()}})->makeOptimazers(path("missing"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot write"), std::string::npos);
}

} // namespace
