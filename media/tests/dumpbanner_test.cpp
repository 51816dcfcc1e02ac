// Banner pictures, the quick identity of a 3DO disc and its block-by-block integrity check,
// on synthetic discs that carry a "BannerScreen" and a "signatures" file built here.
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpbanner.h"

#include "acore/adigest.h"
#include "testsupport/synthetic_media.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace synth;

namespace {

// A banner of width x height whose pixel (x, y) is pixel(x, y); extra is added to the pixel
// byte count in the header.
Bytes makeBanner(int width, int height, const std::function<uint16_t(int, int)> &pixel, int64_t extra = 0)
{
    Bytes out = {0x01, 'A', 'P', 'P', 'S', 'C', 'R', 'N'};
    const uint32_t bytes = uint32_t(2 * width * height);
    putWord(out, 8, uint32_t(bytes + extra));
    out.resize(24);
    out[12] = uint8_t(height >> 8), out[13] = uint8_t(height);
    out[14] = uint8_t(width >> 8), out[15] = uint8_t(width);
    out.resize(24 + bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 24 + size_t(y / 2) * width * 4 + size_t(x) * 4 + (y & 1) * 2;
            if (at + 2 > out.size()) continue;
            out[at] = uint8_t(pixel(x, y) >> 8);
            out[at + 1] = uint8_t(pixel(x, y));
        }
    return out;
}

uint32_t cell(const AImage &image, int x, int y)
{
    return uint32_t(image.cells()[y * image.width() + x]);
}

std::unique_ptr<dumpAdapter3DOcd> discWith(const std::vector<OperaFile> &files, uint32_t extraBlocks = 0)
{
    OperaVolume v;
    v.root.files = files;
    v.extraBlocks = extraBlocks;
    return std::make_unique<dumpAdapter3DOcd>(new MemoryFile(plainImage(buildOperaVolume(v))));
}

Bytes md5Of(const uint8_t *data, size_t n)
{
    ADigest md5(ADigest::MD5);
    md5.update(data, int(n));
    const AData d = md5.result();
    return Bytes(d.constData(), d.constData() + d.size());
}

} // namespace

TEST(Banner, PixelsWidenAndPairRowsShareAWord)
{
    // Column x of row pair 0 holds pixel (x, 0) in its first halfword and (x, 1) in its second.
    const uint16_t grid[2][3] = {{0x7FFF, 0x8000, 0x0421}, {0x7C00, 0x03E0, 0x001F}};
    MemoryFile file(makeBanner(3, 2, [&](int x, int y) { return grid[y][x]; }));
    const AImage image = readBanner(&file, 0, -1);
    ASSERT_EQ(image.width(), 3);
    ASSERT_EQ(image.height(), 2);
    const uint32_t expected[2][3] = {{0xFFFFFFFF, 0xFF000000, 0xFF080808},
                                     {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(cell(image, x, y), expected[y][x]) << x << "," << y;
}

TEST(Banner, OddHeightLeavesTheMissingHalvesZero)
{
    MemoryFile file(makeBanner(4, 3, [](int, int) { return uint16_t(0x7FFF); }));
    const AImage image = decodeBanner(&file, 0);
    ASSERT_EQ(image.height(), 3);
    // 24 data bytes: the last row's words begin at 16, so only columns 0 and 1 are in the data.
    const uint32_t lastRow[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(cell(image, x, 2), lastRow[x]) << x;
    EXPECT_EQ(cell(image, 3, 1), 0xFFFFFFFFu);
}

TEST(Banner, DamagedHeadersGiveNoPicture)
{
    auto white = [](int, int) { return uint16_t(0x7FFF); };
    Bytes wrongMagic = makeBanner(2, 2, white);
    wrongMagic[7] = 'X';
    Bytes shortHeader = makeBanner(2, 2, white);
    shortHeader.resize(20);
    Bytes cut = makeBanner(8, 8, white);
    cut.pop_back();
    // 2 x 65535 x 65535 does not fit 32 bits; its low 32 bits in the count must not pass.
    Bytes huge = makeBanner(0, 0, white);
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    putWord(huge, 8, uint32_t(uint64_t(2) * 65535 * 65535));
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"count two bytes larger", makeBanner(4, 4, white, 2)},
        {"wrong magic", wrongMagic},
        {"data cut short", cut},
        {"size that wraps in 32 bits", huge},
        {"header cut short", shortHeader},
    };
    for (const auto &c : cases) {
        MemoryFile file(c.bytes);
        EXPECT_FALSE(bannerValid(&file, 0)) << c.what;
        EXPECT_TRUE(readBanner(&file, 0, -1).isNull()) << c.what;
        EXPECT_TRUE(decodeBanner(&file, 0).isNull()) << c.what;
        EXPECT_EQ(bannerKind(&file, 0), -1) << c.what;
    }
    MemoryFile good(makeBanner(2, 2, white));
    EXPECT_EQ(bannerKind(&good, 0), 0);
    EXPECT_TRUE(readBanner(&good, 0, 5).isNull());
}

TEST(Banner, ComesFromTheDiscInAnyLetterCase)
{
    auto disc =
        discWith({{"bannerscreen", makeBanner(2, 2, [](int x, int) { return uint16_t(x ? 0x001F : 0); })}});
    const AImage image = disc->banner();
    ASSERT_EQ(image.width(), 2);
    EXPECT_EQ(cell(image, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(disc->openFileCount(), 0);
    EXPECT_TRUE(discWith({{"other", Bytes(100)}})->banner().isNull());
}

TEST(Aif, ProbesTheExecutableHeader)
{
    auto header = [](uint32_t first) {
        Bytes b(64, 0);
        putWord(b, 0, first);
        putWord(b, 4, 0xEB00000C);
        putWord(b, 8, 0xEB000010);
        putWord(b, 12, 0xEB000020);
        putWord(b, 16, 0xEF000011);
        return b;
    };
    Bytes noSwi = header(0xE1A00000);
    noSwi[19] = 0x12;
    const struct {
        Bytes bytes;
        int kind;
    } cases[] = {{header(0xE1A00000), 1}, {header(0xE3A00000), 0}, {noSwi, -1}, {Bytes(40, 0xEB), -1}};
    for (const auto &c : cases) {
        MemoryFile file(c.bytes);
        EXPECT_EQ(aifKind(&file, 0), c.kind);
        EXPECT_TRUE(readAif(&file, 0, -1).isEmpty());
    }
}

class Signatures : public ::testing::Test {
protected:
    // A disc of 6 blocks of digests' worth (90 sectors plus the free ones) whose "signatures"
    // file holds the true digest of every block that does not contain the file itself.
    void build(size_t digestBytes, uint32_t extraBlocks = 70)
    {
        OperaVolume v;
        v.root.files.push_back({"data", countingBytes(3 * 0x8000, 11)});
        v.root.files.push_back({"signatures", Bytes(digestBytes, 0)});
        v.extraBlocks = extraBlocks;
        volume = buildOperaVolume(v);
        auto probe = std::make_unique<dumpAdapter3DOcd>(new MemoryFile(plainImage(volume)));
        dumpPath path;
        path.append(AString("signatures"));
        const AVariantMap entry = probe->findEntry(path).toMap();
        signaturesAt = size_t(entry.valueAt(entry.indexOf(AString("avatar"))).toInt()) * 2048;
        const size_t blocks = (volume.size() / 2048 + 15) / 16;
        for (size_t k = 0; k < blocks && 16 * (k + 1) <= digestBytes; ++k) {
            const size_t from = k * 0x8000, to = from + 0x8000;
            if (signaturesAt + digestBytes > from && signaturesAt < to) continue; // left unverified
            Bytes block(0x8000, 0);
            std::copy(volume.begin() + from, volume.begin() + std::min(to, volume.size()), block.begin());
            putBytes(volume, signaturesAt + 16 * k, md5Of(block.data(), block.size()));
        }
    }
    std::unique_ptr<dumpAdapter3DOcd> disc() const
    {
        return std::make_unique<dumpAdapter3DOcd>(new MemoryFile(plainImage(volume)));
    }

    Bytes volume;
    size_t signaturesAt = 0;
};

TEST_F(Signatures, IntactDiscPassesAndItsIdentityIsTheFilesMd5)
{
    build(6 * 16);
    auto d = disc();
    ASSERT_TRUE(d->isValid());
    EXPECT_TRUE(d->CheckPlatformSign());
    const Bytes file(volume.begin() + signaturesAt, volume.begin() + signaturesAt + 6 * 16);
    const AData fast = d->fastMd5();
    EXPECT_EQ(Bytes(fast.constData(), fast.constData() + fast.size()), md5Of(file.data(), file.size()));
    EXPECT_EQ(d->openFileCount(), 0);
}

TEST_F(Signatures, EveryMismatchIsReportedAndUnverifiedBlocksNever)
{
    build(6 * 16);
    volume[signaturesAt + 0] ^= 1;      // digest of block 0
    volume[signaturesAt + 2 * 16] ^= 1; // digest of block 2
    // Block 3's data changed but its digest is all zero: never reported.
    std::fill(volume.begin() + signaturesAt + 3 * 16, volume.begin() + signaturesAt + 4 * 16, 0);
    volume[3 * 0x8000 + 100] ^= 0xFF;
    auto d = disc();
    const int64_t before = d->pos();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(d->CheckPlatformSign());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "\"16 sectors from #0 is corrupted\"\n\"16 sectors from #200 is corrupted\"\n");
    EXPECT_EQ(d->pos(), before);
}

TEST_F(Signatures, PartialDigestsAndShortFiles)
{
    // 33 bytes: two digests are checked, the last byte is ignored.
    build(33);
    EXPECT_TRUE(disc()->CheckPlatformSign());
    // A corrupt third block is beyond the two digests and goes unnoticed.
    volume[2 * 0x8000 + 5] ^= 1;
    EXPECT_TRUE(disc()->CheckPlatformSign());
    volume[0x8000 + 5] ^= 1;
    EXPECT_FALSE(disc()->CheckPlatformSign());

    // Fewer than 16 bytes verify nothing, which does not count as intact.
    build(15);
    EXPECT_FALSE(disc()->CheckPlatformSign());
    EXPECT_EQ(disc()->fastMd5().size(), 16);

    auto none = discWith({{"data", Bytes(100)}});
    EXPECT_FALSE(none->CheckPlatformSign());
    EXPECT_TRUE(none->fastMd5().isEmpty());
}

TEST_F(Signatures, AFileThatClaimsMoreThanTheDiscIsRefused)
{
    build(6 * 16);
    // Make the entry of "signatures" claim 4 GiB - 1 bytes.
    const std::string name = "signatures";
    size_t at = 2048;
    while (std::string(volume.begin() + at, volume.begin() + at + name.size()) != name) ++at;
    putWord(volume, at - 32 + 16, 0xFFFFFFFF);
    auto d = disc();
    EXPECT_FALSE(d->CheckPlatformSign());
    EXPECT_TRUE(d->fastMd5().isEmpty());
}
