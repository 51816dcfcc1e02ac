// The 3DO disc adapter: label search, plain and raw sector pitches, the logical stream and its
// sectors over every image form, the refusal of short images with the conversion offer, and
// the Opera file system read through it (interleaved with sector reads).
#include "media/dumpadapter_3do_cd.h"

#include "testsupport/scratch_dir.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

using namespace synth;

namespace {

dumpPath pathOf(std::initializer_list<const char *> names)
{
    dumpPath path;
    for (const char *name : names) path.append(AString(name));
    return path;
}

OperaVolume sampleVolume()
{
    OperaVolume volume;
    OperaDir system{"System", {}, {{"Kernel", countingBytes(5000, 0x100000)}}};
    OperaDir audio{"Audio", {}, {{"dsp", countingBytes(10, 0x200000)}}};
    system.dirs.push_back(audio);
    volume.root.dirs.push_back(system);
    volume.root.files.push_back({"LaunchMe", countingBytes(9000, 0x300000), 2});
    volume.root.files.push_back({"BannerScreen", countingBytes(300, 0x400000)});
    // The disc's quick identity is the MD5 of this file.
    volume.root.files.push_back({"signatures", countingBytes(64, 0x500000)});
    volume.extraBlocks = 3;
    return volume;
}

dumpAdapter3DOcd *open(const Bytes &image)
{
    return new dumpAdapter3DOcd(new MemoryFile(image));
}

Bytes fileBytes(dumpAdapter &adapter, const dumpPath &path)
{
    dumpFile file(&adapter, path);
    Bytes out(size_t(std::max<int64_t>(0, file.size())));
    if (!out.empty()) {
        EXPECT_EQ(file.read(out.data(), int(out.size())), int(out.size()));
    }
    return out;
}

struct FormCase {
    const char *name;
    bool raw;
    int pitch;
    size_t leading;
    size_t trailing;
    int32_t labelAt;
};

TEST(CdImageForms, EveryFormServesTheSameLogicalStream)
{
    const Bytes volume = buildOperaVolume(sampleVolume());
    AData identity; // the quick digest is the same whichever form the disc was read from
    const FormCase cases[] = {
        {"plain", false, 2048, 0, 0, 0},
        {"plain with junk and footer", false, 2048, 4000, 777, 4000},
        {"raw 2352", true, 2352, 0, 0, 16},
        {"raw 2352 after junk", true, 2352, 100, 2352 * 2, 116},
        {"raw 2064 (no filler)", true, 2064, 0, 0, 16},
        {"raw 2336", true, 2336, 8, 5, 24},
        {"raw 2563 (widest)", true, 2563, 0, 0, 16},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = c.raw ? rawImage(volume, c.pitch, c.leading, c.trailing)
                                  : plainImage(volume, c.leading, c.trailing);
        std::unique_ptr<dumpAdapter3DOcd> cd(open(image));
        ASSERT_TRUE(cd->isValid());
        EXPECT_EQ(cd->labelOffset(), c.labelAt);
        EXPECT_EQ(cd->sectorPitch(), c.pitch);
        EXPECT_EQ(cd->size(), int64_t(volume.size()));
        EXPECT_EQ(cd->sectorSize(), 2048);
        EXPECT_EQ(cd->sectorCount(), int64_t(volume.size() / 2048));
        const AData digest = cd->fastMd5();
        EXPECT_EQ(digest.size(), 16);
        if (identity.isEmpty()) identity = digest;
        EXPECT_TRUE(digest == identity);

        // Whole stream in one read, then past its end: trailers are never data.
        Bytes all(volume.size() + 5000);
        ASSERT_TRUE(cd->seek(0));
        EXPECT_EQ(cd->read(all.data(), int(all.size())), int(volume.size()));
        all.resize(volume.size());
        EXPECT_EQ(all, volume);
        EXPECT_EQ(cd->pos(), cd->size());
        EXPECT_EQ(cd->read(all.data(), 10), 0);

        // A read across two sector gaps.
        Bytes piece(4096);
        ASSERT_TRUE(cd->seek(1000));
        EXPECT_EQ(cd->read(piece.data(), 4096), 4096);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), volume.begin() + 1000));
        EXPECT_EQ(cd->pos(), 5096);

        // Sector reads interleaved with file-system reads keep their place.
        Bytes sector(2048);
        ASSERT_TRUE(cd->seekSector(3));
        ASSERT_TRUE(cd->readSector(sector.data()));
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), volume.begin() + 3 * 2048));
        EXPECT_EQ(fileBytes(*cd, pathOf({"LaunchMe"})), countingBytes(9000, 0x300000));
        EXPECT_EQ(fileBytes(*cd, pathOf({"System", "Kernel"})), countingBytes(5000, 0x100000));
        EXPECT_EQ(cd->currentSector(), 4);
        ASSERT_TRUE(cd->readSector(sector.data()));
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), volume.begin() + 4 * 2048));

        EXPECT_TRUE(cd->seek(cd->size()));
        EXPECT_FALSE(cd->seek(cd->size() + 1));
        EXPECT_FALSE(cd->seek(-1));
        EXPECT_FALSE(cd->seekSector(cd->sectorCount() + 1));
        EXPECT_FALSE(cd->readSector(sector.data())); // at the end
    }
}

TEST(CdImageForms, ReadsThatTheFileHandsOutInPiecesStillFillSectors)
{
    const Bytes volume = buildOperaVolume(sampleVolume());
    auto *file = new MemoryFile(rawImage(volume, 2352));
    file->readPiece = 100;
    dumpAdapter3DOcd cd(file);
    ASSERT_TRUE(cd.isValid());
    Bytes sector(2048);
    ASSERT_TRUE(cd.seekSector(2));
    ASSERT_TRUE(cd.readSector(sector.data()));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), volume.begin() + 2 * 2048));
}

// Images with the label placed to probe the search rules.
Bytes withLabelAt(size_t offset, const Bytes &volume)
{
    Bytes image(offset, 0x11);
    image.insert(image.end(), volume.begin(), volume.end());
    return image;
}

TEST(CdLabelSearch, Rules)
{
    const Bytes volume = buildOperaVolume(OperaVolume{});
    struct Case {
        const char *name;
        Bytes image;
        bool valid;
        int32_t labelAt;
    };
    Bytes bait = withLabelAt(8, volume);
    // 01 5A 5A 5A at 4: the word after it (the real label's first word) is consumed unseen.
    bait[4] = 0x01, bait[5] = 0x5A, bait[6] = 0x5A, bait[7] = 0x5A;
    Bytes rawAt8 = withLabelAt(8, volume);
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(rawAt8.data(), sync, 8); // a cut sync before offset 8 is never tested
    Bytes flags = volume;
    flags[7] = 0x01; // volume flags other than 00 are no label
    std::vector<Case> cases;
    cases.push_back({"at 0", volume, true, 0});
    cases.push_back({"at 999,992: the last place", withLabelAt(999992, volume), true, 999992});
    cases.push_back({"at 999,996: beyond the scan", withLabelAt(999996, volume), false, 0});
    cases.push_back({"at 2: not a multiple of 4", withLabelAt(2, volume), false, 0});
    cases.push_back({"first word bait before the label", bait, false, 0});
    cases.push_back({"at 8: too early for a raw sector, plain", rawAt8, true, 8});
    cases.push_back({"other volume flags", flags, false, 0});
    cases.push_back({"empty file", Bytes{}, false, 0});
    cases.push_back({"label cut after its first word", Bytes{0x01, 0x5A, 0x5A, 0x5A, 0x5A}, false, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<dumpAdapter3DOcd> cd(open(c.image));
        EXPECT_EQ(cd->isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(cd->labelOffset(), c.labelAt);
            EXPECT_EQ(cd->sectorPitch(), 2048);
        } else {
            uint8_t byte;
            EXPECT_EQ(cd->size(), 0);
            EXPECT_EQ(cd->sectorCount(), 0);
            EXPECT_EQ(cd->sectorSize(), 0);
            EXPECT_FALSE(cd->seek(0));
            EXPECT_EQ(cd->read(&byte, 1), -1);
            EXPECT_EQ(cd->listDirectory({}).count(), 0);
            EXPECT_TRUE(cd->findEntry({}).isNone());
        }
    }
}

TEST(CdLabelSearch, HeaderValuesThatRefuseTheImage)
{
    struct Case {
        const char *name;
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"block size 4096", 76, 4096},
        {"block size 0", 76, 0},
        {"no blocks", 80, 0},
        {"block count beyond 31 bits", 80, 0x80000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes volume = buildOperaVolume(OperaVolume{});
        putWord(volume, c.offset, c.value);
        std::unique_ptr<dumpAdapter3DOcd> cd(open(volume));
        EXPECT_FALSE(cd->isValid());
    }
    // A raw image whose next sector's sync lies beyond the widest pitch.
    Bytes raw = rawImage(buildOperaVolume(OperaVolume{}), 2600);
    std::unique_ptr<dumpAdapter3DOcd> cd(open(raw));
    EXPECT_FALSE(cd->isValid());
}

class CdConversion : public ScratchDir {
protected:
    void TearDown() override
    {
        dumpAdapter3DOcd::setConvertPrompt({});
        ScratchDir::TearDown();
    }
    AFile *openedFile(const std::string &name, const Bytes &bytes)
    {
        put(name, std::string(bytes.begin(), bytes.end()));
        auto *file = new AFile(path(name));
        EXPECT_TRUE(file->open(AFileProto::Read));
        return file;
    }
};

TEST_F(CdConversion, ShortImageIsRefusedAndOfferedAsAZeroFilledPlainCopy)
{
    const Bytes volume = buildOperaVolume(sampleVolume());
    const size_t sectors = volume.size() / 2048;
    struct Case {
        const char *name;
        Bytes image;
        size_t presentSectors; // whole sectors the copy takes from the image; the rest are zeros
    };
    const Bytes raw = rawImage(volume, 2352);
    const Case cases[] = {
        {"plain, one byte short", Bytes(volume.begin(), volume.end() - 1), sectors - 1},
        {"plain, three sectors", Bytes(volume.begin(), volume.begin() + 3 * 2048), 3},
        {"raw, cut inside the fifth sector's data", Bytes(raw.begin(), raw.begin() + 4 * 2352 + 16 + 1000),
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AString proposed;
        int64_t stated = 0;
        const AString target = path("copy.bin");
        dumpAdapter3DOcd::setConvertPrompt([&](const AString &name, int64_t bytes) {
            proposed = name;
            stated = bytes;
            return target;
        });
        dumpAdapter3DOcd cd(openedFile("short.iso", c.image));
        EXPECT_FALSE(cd.isValid());
        EXPECT_EQ(proposed, path("short.iso") + ".bin");
        EXPECT_EQ(stated, int64_t(volume.size()));
        EXPECT_TRUE(cd.conversionProblem().isEmpty());
        const std::string copy = get("copy.bin");
        ASSERT_EQ(copy.size(), volume.size());
        Bytes expected(volume.size(), 0);
        const size_t kept = c.presentSectors * 2048;
        std::copy(volume.begin(), volume.begin() + kept, expected.begin());
        EXPECT_TRUE(Bytes(copy.begin(), copy.end()) == expected);

        // The copy is a valid plain image.
        dumpAdapter3DOcd converted(openedFile("check.iso", Bytes(copy.begin(), copy.end())));
        EXPECT_TRUE(converted.isValid());
        EXPECT_EQ(converted.sectorCount(), int64_t(sectors));
    }
}

// Images whose names take up to the host's 255 bytes (one-, two- and three-byte characters)
// are offered a copy under a name that fits the host, and the copy is written there.
TEST_F(CdConversion, LongImageNamesGetACopyNameThatFits)
{
    const Bytes volume = buildOperaVolume(sampleVolume());
    const Bytes shortImage(volume.begin(), volume.end() - 2048);
    for (const std::string piece : {"a", "\xD0\x96", "\xE3\x81\x82"}) {
        std::string name;
        while (name.size() + piece.size() + 4 <= 255) name += piece;
        name += ".iso";
        ASSERT_GT(name.size() + 4, 255u);
        SCOPED_TRACE(name.size());
        AString proposed;
        dumpAdapter3DOcd::setConvertPrompt([&](const AString &offered, int64_t) {
            proposed = offered;
            return offered;
        });
        dumpAdapter3DOcd cd(openedFile(name, shortImage));
        EXPECT_FALSE(cd.isValid());
        const std::string copy = proposed.constData();
        ASSERT_EQ(copy.rfind(dir + "/", 0), 0u);
        const std::string copyName = copy.substr(dir.size() + 1);
        EXPECT_LE(copyName.size(), 255u);
        EXPECT_EQ(copyName.substr(copyName.size() - 4), ".bin");
        EXPECT_EQ(get(copyName).size(), volume.size());
        std::filesystem::remove(copy);
    }
    // A name with room for ".bin" keeps it plainly.
    const std::string fits(250, 'f');
    AString proposed;
    dumpAdapter3DOcd::setConvertPrompt([&](const AString &offered, int64_t) {
        proposed = offered;
        return AString();
    });
    dumpAdapter3DOcd cd(openedFile(fits, shortImage));
    EXPECT_EQ(proposed, path(fits) + ".bin");
}

TEST_F(CdConversion, DeclinedRefusedAndFailedConversions)
{
    const Bytes volume = buildOperaVolume(sampleVolume());
    const Bytes shortImage(volume.begin(), volume.end() - 2048);
    int asked = 0;
    AString answer;
    dumpAdapter3DOcd::setConvertPrompt([&](const AString &, int64_t) {
        ++asked;
        return answer;
    });

    // Declined: nothing written.
    {
        dumpAdapter3DOcd cd(openedFile("short.iso", shortImage));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(entries(), std::set<std::string>{"short.iso"});
    }
    // The image itself as target: refused, the image untouched.
    answer = path("short.iso");
    {
        dumpAdapter3DOcd cd(openedFile("short.iso", shortImage));
        EXPECT_FALSE(cd.conversionProblem().isEmpty());
        EXPECT_EQ(get("short.iso").size(), shortImage.size());
    }
    // A target that cannot be created.
    answer = path("missing/dir/copy.bin");
    {
        dumpAdapter3DOcd cd(openedFile("short.iso", shortImage));
        EXPECT_FALSE(cd.conversionProblem().isEmpty());
    }
    // A write that fails half way (the file-size limit stands in for a full disk): the
    // partial copy is removed.
    answer = path("copy.bin");
    {
        AFile *image = openedFile("short.iso", shortImage);
        std::unique_ptr<dumpAdapter3DOcd> cd;
        {
            FileSizeLimit full(4096);
            cd.reset(new dumpAdapter3DOcd(image));
        }
        EXPECT_FALSE(cd->conversionProblem().isEmpty());
        EXPECT_EQ(entries().count("copy.bin"), 0u);
    }
    // A label that announces 2^31 - 1 blocks in a 2 KB image: the prompt states the 4 TiB the
    // copy would take, and a target whose file system has no room for it is refused before
    // anything is written.
    {
        Bytes huge(volume.begin(), volume.begin() + 2048);
        putWord(huge, 80, 0x7FFFFFFFu);
        int64_t stated = 0;
        dumpAdapter3DOcd::setConvertPrompt([&](const AString &, int64_t bytes) {
            stated = bytes;
            return path("huge.bin");
        });
        dumpAdapter3DOcd cd(openedFile("huge.iso", huge));
        EXPECT_FALSE(cd.isValid());
        EXPECT_EQ(stated, int64_t(0x7FFFFFFF) * 2048);
        EXPECT_NE(std::string(cd.conversionProblem().constData()).find("bytes"), std::string::npos)
            << cd.conversionProblem().constData();
        EXPECT_EQ(entries().count("huge.bin"), 0u);
        dumpAdapter3DOcd::setConvertPrompt([&](const AString &, int64_t) { return answer; });
    }
    // Without a prompt nothing is asked.
    dumpAdapter3DOcd::setConvertPrompt({});
    const int before = asked;
    dumpAdapter3DOcd cd(openedFile("short.iso", shortImage));
    EXPECT_EQ(asked, before);
    EXPECT_FALSE(cd.isValid());
}

} // namespace
