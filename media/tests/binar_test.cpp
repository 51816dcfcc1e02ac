// Binar archives: the offset predictor and table coding, the writer's bytes against an
// archive assembled field by field, round trips through the reader, random access, and
// damaged or hostile archives.
#include "media/tests/media_testutil.h"

#include "acore/afile.h"
#include "acore/apack.h"
#include "acore/avarint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

AData dataOf(const Bytes &bytes)
{
    return AData(bytes.data(), int(bytes.size()));
}

Bytes bytesOf(const AData &data)
{
    return Bytes(data.constData(), data.constData() + data.size());
}

ATArray<int64_t> arrayOf(std::initializer_list<int64_t> values)
{
    ATArray<int64_t> out;
    for (int64_t v : values) out.append(v);
    return out;
}

// ---- the predictor ----

TEST(BinArPredictor, WorkedExamples)
{
    struct Case {
        std::vector<int64_t> offsets;
        std::vector<int64_t> residuals;
        std::vector<int> ordersBefore;
        Bytes stream;
    };
    const Case cases[] = {
        // Orders 0, 0, 1, 2: the third difference is already small.
        {{130, 430, 710, 1000},
         {130, 430, 280, 10},
         {0, 0, 1, 2},
         {0x84, 0x01, 0xDC, 0x05, 0xB0, 0x03, 0x14}},
        // A constant step: order 2 predicts it exactly; zigzag values 252, 1000, 800, 0, 0.
        {{126, 500, 900, 1300, 1700},
         {126, 500, 400, 0, 0},
         {0, 0, 1, 2, 2},
         {0xFC, 0x00, 0xE8, 0x06, 0xA0, 0x05, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        binArOffsetPredictor writer;
        ATArray<int64_t> offsets;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(writer.order(), c.ordersBefore[i]) << "entry " << i;
            EXPECT_EQ(writer.residual(c.offsets[i]), c.residuals[i]) << "entry " << i;
            offsets.append(c.offsets[i]);
        }
        const AData stream = encodeBlockTable(offsets);
        EXPECT_EQ(bytesOf(stream), c.stream);

        ATArray<int64_t> back;
        int64_t count = 0;
        ASSERT_TRUE(decodeBlockTable(stream, 100, back, &count));
        ASSERT_EQ(count, int64_t(c.offsets.size()));
        for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(back[int(i)], c.offsets[i]);
    }
}

// The order rule written out the second way: k = 0 rises when |d1| < |d0|; k = 1, 2 rises
// when |d(k+1)| is below both |d(k-1)| and |d(k)|, else falls when |d(k-1)| < |d(k)|; k = 3
// falls when |d2| < |d3|. Checked against the coder on sequences that move the order
// through every value and back.
TEST(BinArPredictor, MatchesTheSecondFormulationOnRandomSequences)
{
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        int64_t H[4] = {0, 0, 0, 0};
        int k = 0;
        binArOffsetPredictor coder;
        int64_t v = 0;
        for (int i = 0; i < 300; ++i) {
            switch (rng() % 4) {
            case 0: v += 2048; break;                         // constant step
            case 1: v += int64_t(rng() % 5000); break;        // ragged growth
            case 2: v -= int64_t(rng() % 3000); break;        // a repeat further back
            default: v = int64_t(rng() % (int64_t(1) << 40)); // a jump anywhere
            }
            int64_t d[5];
            d[0] = v;
            for (int j = 1; j <= k + 1; ++j) d[j] = d[j - 1] - H[j - 1];
            ASSERT_EQ(coder.residual(v), d[k]) << "round " << round << " entry " << i;
            for (int j = 0; j <= k; ++j) H[j] = d[j];
            if (k <= 2) H[k + 1] = d[k + 1];
            const int64_t b = std::llabs(d[k]), c = std::llabs(d[k + 1]);
            if (k == 0) {
                if (c < b) k = 1;
            } else if (k <= 2) {
                const int64_t a = std::llabs(d[k - 1]);
                if (c < a && c < b)
                    ++k;
                else if (a < b)
                    --k;
            } else if (std::llabs(d[k - 1]) < b) {
                k = 2;
            }
            ASSERT_EQ(coder.order(), k);
        }
    }
}

// Magnitudes are compared as signed 64-bit numbers, so |INT64_MIN| stays the most negative
// value: after 1 and then INT64_MIN (differences INT64_MIN and, wrapped, INT64_MAX) the order
// stays 0, where an unsigned comparison would raise it to 1 and predict the next value from
// INT64_MIN. Values at the ends of the range still decode to themselves.
TEST(BinArPredictor, ExtremeValuesWrapAndCompareSigned)
{
    binArOffsetPredictor writer;
    EXPECT_EQ(writer.residual(1), 1);
    EXPECT_EQ(writer.residual(INT64_MIN), INT64_MIN);
    EXPECT_EQ(writer.order(), 0);
    EXPECT_EQ(writer.residual(5), 5) << "order 0 predicts 0";

    const ATArray<int64_t> offsets = arrayOf({1, INT64_MIN, 5, INT64_MAX, -1, INT64_MIN, INT64_MAX, 0, 126});
    const AData stream = encodeBlockTable(offsets);
    ATArray<int64_t> back;
    int64_t count = 0;
    ASSERT_TRUE(decodeBlockTable(stream, offsets.count(), back, &count));
    ASSERT_EQ(count, offsets.count());
    for (int i = 0; i < offsets.count(); ++i) EXPECT_EQ(back[i], offsets[i]) << "entry " << i;
}

TEST(BinArPredictor, DecodesWhatItEncodesAndStopsOnABrokenVarint)
{
    std::mt19937_64 rng(3);
    ATArray<int64_t> offsets;
    int64_t v = 126;
    for (int i = 0; i < 5000; ++i) {
        v = rng() % 8 == 0 ? v - int64_t(rng() % 100000) : v + int64_t(rng() % 3000);
        offsets.append(v < 0 ? 0 : v);
    }
    AData stream = encodeBlockTable(offsets);
    ATArray<int64_t> back;
    int64_t count = 0;
    ASSERT_TRUE(decodeBlockTable(stream, offsets.count(), back, &count));
    ASSERT_EQ(count, offsets.count());
    for (int i = 0; i < offsets.count(); ++i) ASSERT_EQ(back[i], offsets[i]);

    // Only maxEntries values are kept, the count still tells how many there were.
    ATArray<int64_t> few;
    ASSERT_TRUE(decodeBlockTable(stream, 3, few, &count));
    EXPECT_EQ(few.count(), 3);
    EXPECT_EQ(count, offsets.count());

    // A stream ending inside a varint, and eleven flagged bytes.
    stream.append(uint8_t(0x80));
    EXPECT_FALSE(decodeBlockTable(stream, offsets.count() + 1, back, &count));
    const Bytes endless(11, 0xFF);
    ATArray<int64_t> none;
    EXPECT_FALSE(decodeBlockTable(dataOf(endless), 10, none, &count));
}

// ---- archives ----

class BinAr : public ScratchDir {
protected:
    // The signature of a plain file, computed by a base adapter.
    dumpSignature plainSignature(const std::string &name)
    {
        dumpAdapter plain(openedFile(path(name)));
        return plain.calcSignature(true);
    }

    binArPackResult pack(dumpAdapter &adapter, const std::string &archive, const char *platform = "3DO",
                         const char *media = "CD-ROM", const binArPackHooks &hooks = {})
    {
        return packBinAr(&adapter, path(archive), platform, media, hooks);
    }

    // Packs a plain image without sectors.
    void packPlain(const Bytes &image, const std::string &archive = "image.binar")
    {
        put("image.bin", asString(image));
        dumpAdapter source(openedFile(path("image.bin")));
        ASSERT_EQ(pack(source, archive, "ColecoVision", "BIOS"), binArPackResult::Done);
    }

    void expectRoundTrip(const Bytes &image, const std::string &archive)
    {
        binArFile *reader = new binArFile(path(archive));
        ASSERT_EQ(reader->mode, AFileProto::Read) << reader->diagnostic().constData();
        dumpAdapter adapter(reader);
        EXPECT_EQ(adapter.size(), int64_t(image.size()));
        EXPECT_TRUE(adapter.isBinAr());
        // Odd piece sizes so that reads cross block boundaries.
        EXPECT_EQ(readAll(*reader, 3001), image);
        const dumpSignature plain = plainSignature("image.bin");
        EXPECT_EQ(reader->signature(), plain);
        EXPECT_EQ(adapter.calcSignature(true), plain) << "hashing the unpacked image";
        EXPECT_EQ(adapter.calcSignature(false), plain) << "taken from the header";
    }

    // The archive's bytes with a change, written under another name.
    std::string patched(const std::string &archive, size_t at, const Bytes &bytes,
                        const std::string &name = "bad.binar")
    {
        std::string content = get(archive);
        if (at + bytes.size() > content.size()) content.resize(at + bytes.size());
        std::memcpy(&content[at], bytes.data(), bytes.size());
        put(name, content);
        return name;
    }
};

Bytes le(uint64_t value, int count)
{
    Bytes out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out[size_t(i)] = uint8_t(value >> (8 * i));
    return out;
}

TEST_F(BinAr, RoundTripsOfPlainImages)
{
    Bytes repeatedBlocks = randomBytes(2048, 5);
    for (int i = 0; i < 4; ++i)
        repeatedBlocks.insert(repeatedBlocks.end(), repeatedBlocks.begin(), repeatedBlocks.begin() + 2048);
    const struct {
        const char *name;
        Bytes image;
    } cases[] = {
        {"random", randomBytes(3 * 2048 + 17, 1)},
        {"repetitive", repetitiveBytes(40000)},
        {"equal blocks, each stored", repeatedBlocks},
        {"whole blocks only", randomBytes(4 * 2048, 2)},
        {"shorter than a block", randomBytes(1000, 3)},
        {"one byte", {0x5A}},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        packPlain(c.image);
        expectRoundTrip(c.image, "image.binar");
        binArFile reader(path("image.binar"));
        EXPECT_EQ(reader.geometry().blockSize, 2048u);
        EXPECT_EQ(reader.geometry().fullBlocks, uint32_t(c.image.size() / 2048));
        EXPECT_EQ(reader.geometry().tailSize, uint32_t(c.image.size() % 2048));
        EXPECT_EQ(reader.platformName(), AString("ColecoVision"));
        EXPECT_EQ(reader.mediaName(), AString("BIOS"));
        // Media without sectors store every block, even equal ones.
        for (int i = 1; i < reader.offsets().count(); ++i)
            EXPECT_GT(reader.offsets()[i], reader.offsets()[i - 1]);
    }
}

// A writer killed before its rename leaves its ".part" file; the next archive written to the
// same target removes it (no writer holds its lock). A file that only looks like one, or
// that holds anything but the start of an archive, stays.
TEST_F(BinAr, TheNextWriterRemovesAKilledWritersPartFile)
{
    const std::string leftovers[] = {AFile::temporaryName(path("image.binar"), 1, "part").constData(),
                                     AFile::temporaryName(path("image.binar"), 2, "part").constData()};
    std::ofstream(leftovers[0], std::ios::binary) << std::string("BINAR-Z\0half an archive", 23);
    std::ofstream(leftovers[1], std::ios::binary) << "";
    const std::string users[] = {file("image.binar") + ".99999999.3.part",
                                 AFile::temporaryName(path("image.binar"), 3, "part").constData()};
    for (const std::string &name : users) std::ofstream(name, std::ios::binary) << "user data";

    packPlain(Bytes(5000, 0x5A));
    for (const std::string &name : leftovers) EXPECT_FALSE(std::filesystem::exists(name)) << name;
    for (const std::string &name : users) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_EQ(entries().size(), 4u); // the image, the archive and the two users' files
    expectRoundTrip(Bytes(5000, 0x5A), "image.binar");
}

// Archives whose names leave no room for the temporary's tail (250 bytes in one-, two- and
// three-byte characters) are written and read back like any other.
TEST_F(BinAr, LongArchiveNames)
{
    for (const std::string piece : {"a", "\xD0\x96", "\xE3\x81\x82"}) {
        std::string name;
        while (name.size() + piece.size() + 6 <= 250) name += piece;
        name += ".binar";
        SCOPED_TRACE(name.size());
        const Bytes image = randomBytes(5000, 3);
        packPlain(image, name);
        expectRoundTrip(image, name);
        EXPECT_EQ(entries(), (std::set<std::string>{"image.bin", name}));
        std::filesystem::remove(file(name));
    }
}

// An archive its caller refuses at the end is never put in place and leaves nothing.
TEST_F(BinAr, RefusedArchiveLeavesNothing)
{
    put("image.bin", asString(Bytes(5000, 0x11)));
    dumpAdapter source(openedFile(path("image.bin")));
    binArPackHooks hooks;
    hooks.accept = [] { return false; };
    EXPECT_EQ(pack(source, "image.binar", "SMS", "Cartridge", hooks), binArPackResult::Refused);
    EXPECT_EQ(entries(), (std::set<std::string>{"image.bin"}));
}

TEST_F(BinAr, FiveThousandByteImage)
{
    const Bytes image = randomBytes(5000, 11);
    packPlain(image);
    binArFile reader(path("image.binar"));
    ASSERT_EQ(reader.mode, AFileProto::Read);
    EXPECT_EQ(reader.geometry().fullBlocks, 2u);
    EXPECT_EQ(reader.geometry().tailSize, 904u);
    EXPECT_EQ(reader.offsets().count(), 3);
    Bytes buffer(6000);
    EXPECT_EQ(reader.read(buffer.data(), 6000), 5000) << "a read past the end gives only what exists";
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
    EXPECT_EQ(reader.read(buffer.data(), 10), 0);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.seek(5000));
    EXPECT_FALSE(reader.seek(5001));
    EXPECT_FALSE(reader.seek(-1));
    EXPECT_EQ(reader.pos(), 5000);
    EXPECT_TRUE(reader.seek(4990));
    EXPECT_EQ(reader.read(buffer.data(), 100), 10);
    EXPECT_EQ(reader.read(buffer.data(), 0), 0);
    EXPECT_EQ(reader.read(buffer.data(), -1), -1);
    EXPECT_EQ(reader.write(buffer.data(), 1), -1);
    // close clears the mode only; the image stays readable.
    reader.close();
    EXPECT_EQ(reader.mode, 0);
    EXPECT_TRUE(reader.seek(0));
    EXPECT_EQ(reader.read(buffer.data(), 5000), 5000);
}

TEST_F(BinAr, RandomAccessAtEveryBlockBoundary)
{
    const Bytes image = randomBytes(9 * 2048 + 700, 21);
    packPlain(image);
    binArFile reader(path("image.binar"));
    ASSERT_EQ(reader.mode, AFileProto::Read);
    const int64_t size = int64_t(image.size());
    for (int64_t boundary = 0; boundary <= size; boundary += 2048) {
        for (int64_t start : {boundary - 5, boundary - 1, boundary, boundary + 1}) {
            if (start < 0 || start > size) continue;
            for (int n : {1, 7, 2048, 4100}) {
                ASSERT_TRUE(reader.seek(start));
                Bytes buffer(static_cast<size_t>(n));
                const int expected = int(std::min<int64_t>(n, size - start));
                ASSERT_EQ(reader.read(buffer.data(), n), expected) << start << "+" << n;
                ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, image.begin() + start));
                ASSERT_EQ(reader.pos(), start + expected);
            }
        }
    }
    // The tail block and its last byte.
    ASSERT_TRUE(reader.seek(size - 1));
    uint8_t last = 0;
    EXPECT_EQ(reader.read(&last, 1), 1);
    EXPECT_EQ(last, image.back());
}

TEST_F(BinAr, SectorImagesStoreARepeatedSectorOnce)
{
    // Sectors 3 and 7 are equal, and so are 1, 5 and 9 (all zero).
    Bytes image;
    for (int i = 0; i < 10; ++i) {
        Bytes sector =
            i == 7 ? randomBytes(2048, 103) : (i % 4 == 1 ? Bytes(2048, 0) : randomBytes(2048, 100 + i));
        image.insert(image.end(), sector.begin(), sector.end());
    }
    put("image.bin", asString(image));
    SectorAdapter disc(openedFile(path("image.bin")), 2048);
    std::vector<int> progress;
    binArPackHooks hooks;
    hooks.progress = [&progress](int percent) { progress.push_back(percent); };
    ASSERT_EQ(pack(disc, "disc.binar", "3DO", "CD-ROM", hooks), binArPackResult::Done);
    EXPECT_EQ(progress, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));

    binArFile reader(path("disc.binar"));
    ASSERT_EQ(reader.mode, AFileProto::Read) << reader.diagnostic().constData();
    const ATArray<int64_t> &offsets = reader.offsets();
    ASSERT_EQ(offsets.count(), 10);
    EXPECT_EQ(offsets[0], 126) << "104 + \"3DO\" (8 bytes) + \"CD-ROM\" (14 bytes)";
    EXPECT_EQ(offsets[3], offsets[7]);
    EXPECT_EQ(offsets[1], offsets[5]);
    EXPECT_EQ(offsets[1], offsets[9]);
    EXPECT_EQ(reader.packedSizes()[3], reader.packedSizes()[7]);
    EXPECT_EQ(reader.packedSizes()[1], reader.packedSizes()[9]);
    EXPECT_EQ(reader.geometry().mediaNameOffset, 112);
    EXPECT_EQ(reader.geometry().tailSize, 0u);
    EXPECT_EQ(reader.platformName(), AString("3DO"));
    EXPECT_EQ(reader.mediaName(), AString("CD-ROM"));
    expectRoundTrip(image, "disc.binar");
}

// Sectors that do not start at logical byte 0 would archive bytes other than the image the
// signature describes: such media are stored in 2048-byte blocks of the logical image.
TEST_F(BinAr, SectorsThatDoNotCoverTheImageUsePlainBlocks)
{
    const Bytes image = randomBytes(16 + 3 * 1024, 31);
    put("image.bin", asString(image));
    for (int64_t lead : {int64_t(16), int64_t(0)}) {
        // With lead 0 the 1024-byte sectors still leave 16 bytes over.
        SectorAdapter rom(openedFile(path("image.bin")), 1024, lead);
        ASSERT_EQ(pack(rom, "rom.binar"), binArPackResult::Done);
        binArFile reader(path("rom.binar"));
        EXPECT_EQ(reader.geometry().blockSize, 2048u);
        EXPECT_EQ(reader.geometry().tailSize, uint32_t(image.size() % 2048));
        expectRoundTrip(image, "rom.binar");
    }
    // Exactly covered: 1024-byte sector blocks.
    put("image.bin", asString(Bytes(image.begin(), image.begin() + 3 * 1024)));
    SectorAdapter exact(openedFile(path("image.bin")), 1024);
    ASSERT_EQ(pack(exact, "exact.binar"), binArPackResult::Done);
    binArFile reader(path("exact.binar"));
    EXPECT_EQ(reader.geometry().blockSize, 1024u);
    EXPECT_EQ(reader.geometry().fullBlocks, 3u);
}

// The collection's description of the pack job, followed field by field with the codec's
// own packers: the writer must produce these bytes exactly.
TEST_F(BinAr, WriterBytesMatchAnArchiveAssembledByHand)
{
    auto utf16 = [](const std::string &text) {
        Bytes out;
        for (char c : text) {
            out.push_back(uint8_t(c));
            out.push_back(0);
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    };
    auto assemble = [&](const Bytes &image, const std::string &platform, const std::string &media, int N,
                        int B, int T, bool sectors) {
        const dumpSignature identity = [&] {
            put("hand.bin", asString(image));
            return plainSignature("hand.bin");
        }();
        Bytes out(104, 0);
        std::memcpy(out.data(), "BINAR-Z", 8);
        const Bytes p = utf16(platform), m = utf16(media);
        auto at = [&out](size_t offset, const Bytes &bytes) {
            std::memcpy(&out[offset], bytes.data(), bytes.size());
        };
        at(16, le(104, 2));
        at(18, le(104 + p.size(), 2));
        at(20, bytesOf(identity.sha1));
        at(40, bytesOf(identity.md5));
        at(56, bytesOf(identity.fastMd5));
        at(72, le(uint64_t(image.size()), 8));
        at(88, le(uint64_t(N), 4));
        at(92, le(uint64_t(B), 4));
        at(96, le(uint64_t(T), 4));
        out.insert(out.end(), p.begin(), p.end());
        out.insert(out.end(), m.begin(), m.end());
        ATArray<int64_t> offsets;
        std::vector<std::pair<Bytes, int64_t>> stored;
        const int blocks = N + (T ? 1 : 0);
        for (int i = 0; i < blocks; ++i) {
            const Bytes block(image.begin() + int64_t(i) * B,
                              image.begin() + std::min<int64_t>(int64_t(i + 1) * B, int64_t(image.size())));
            int64_t offset = -1;
            for (const auto &s : stored)
                if (sectors && s.first == block) offset = s.second;
            if (offset < 0) {
                offset = int64_t(out.size());
                const AData packed = sectors ? packDataFiltered(block.data(), int(block.size()))
                                             : packData(block.data(), int(block.size()));
                const Bytes bytes = bytesOf(packed);
                out.insert(out.end(), bytes.begin(), bytes.end());
                stored.push_back({block, offset});
            }
            offsets.append(offset);
        }
        at(80, le(out.size(), 8));
        // Predictor with H and the order k, as the job describes it.
        int64_t H[4] = {0, 0, 0, 0};
        int k = 0;
        AData stream;
        for (int i = 0; i < offsets.count(); ++i) {
            int64_t d[5];
            d[0] = offsets[i];
            for (int j = 1; j <= k + 1; ++j) d[j] = d[j - 1] - H[j - 1];
            const int64_t r = d[k];
            writeVarint64(r >= 0 ? uint64_t(2 * r) : uint64_t(~r) * 2 + 1, 7, stream);
            for (int j = 0; j <= k; ++j) H[j] = d[j];
            if (k <= 2) H[k + 1] = d[k + 1];
            const int64_t b = std::llabs(d[k]), c = std::llabs(d[k + 1]), a = k ? std::llabs(d[k - 1]) : 0;
            if (k == 0)
                k = c < b ? 1 : 0;
            else if (k <= 2)
                k = (c < a && c < b) ? k + 1 : (a < b ? k - 1 : k);
            else if (a < b)
                k = 2;
        }
        const Bytes table = bytesOf(packData(stream.constData(), stream.size()));
        out.insert(out.end(), table.begin(), table.end());
        return out;
    };

    // A ColecoVision BIOS of 8192 bytes: N = 4, no partial block.
    const Bytes bios = repetitiveBytes(8192);
    packPlain(bios, "bios.binar");
    EXPECT_EQ(asBytes(get("bios.binar")), assemble(bios, "ColecoVision", "BIOS", 4, 2048, 0, false));

    // 10000 bytes: N = 4 and T = 1808.
    const Bytes cart = randomBytes(10000, 41);
    packPlain(cart, "cart.binar");
    EXPECT_EQ(asBytes(get("cart.binar")), assemble(cart, "ColecoVision", "BIOS", 4, 2048, 1808, false));

    // A disc with repeated sectors.
    Bytes disc;
    for (int i = 0; i < 12; ++i) {
        const Bytes sector = i % 3 == 0 ? Bytes(2048, 0) : randomBytes(2048, uint32_t(i % 5));
        disc.insert(disc.end(), sector.begin(), sector.end());
    }
    put("disc.bin", asString(disc));
    SectorAdapter adapter(openedFile(path("disc.bin")), 2048);
    ASSERT_EQ(pack(adapter, "disc.binar", "3DO", "CD-ROM"), binArPackResult::Done);
    EXPECT_EQ(asBytes(get("disc.binar")), assemble(disc, "3DO", "CD-ROM", 12, 2048, 0, true));
}

// ---- the writer's refusals ----

TEST_F(BinAr, WriterLeavesNothingBehindWhenItFails)
{
    const Bytes image = randomBytes(5 * 2048, 51);
    put("image.bin", asString(image));
    put("keep.binar", "an older archive");
    const dumpSignature known = plainSignature("image.bin");

    // Stopped after the third block read.
    {
        dumpAdapter source(openedFile(path("image.bin")));
        int reads = 0;
        binArPackHooks hooks;
        hooks.stopRequested = [&reads] { return ++reads == 3; };
        EXPECT_EQ(pack(source, "keep.binar", "3DO", "CD-ROM", hooks), binArPackResult::Stopped);
    }
    // A read that fails in the middle, on media with and without sectors.
    {
        FailingAdapter source(openedFile(path("image.bin")), 3 * 2048 + 10);
        source.setSignature(known);
        EXPECT_EQ(pack(source, "keep.binar"), binArPackResult::ReadFailed);
        SectorAdapter disc(openedFile(path("image.bin")), 2048);
        disc.setSignature(known);
        disc.failFrom = 2;
        EXPECT_EQ(pack(disc, "keep.binar"), binArPackResult::ReadFailed);
    }
    // No signature, or one that no longer fits the file.
    {
        dumpAdapter closed(new AFile(path("image.bin")));
        EXPECT_EQ(pack(closed, "keep.binar"), binArPackResult::NoSignature);
        dumpAdapter source(openedFile(path("image.bin")));
        dumpSignature stale = known;
        stale.size += 1;
        source.setSignature(stale);
        EXPECT_EQ(pack(source, "keep.binar"), binArPackResult::NoSignature);
        EXPECT_EQ(packBinAr(nullptr, path("keep.binar"), "3DO", "CD-ROM"), binArPackResult::NoSignature);
    }
    EXPECT_EQ(get("keep.binar"), "an older archive");
    EXPECT_EQ(entries(), (std::set<std::string>{"image.bin", "keep.binar"}));

    // A folder that does not exist.
    dumpAdapter source(openedFile(path("image.bin")));
    EXPECT_EQ(packBinAr(&source, path("missing/x.binar"), "3DO", "CD-ROM"), binArPackResult::CannotCreate);
    EXPECT_STRNE(binArPackResultText(binArPackResult::CannotCreate), "");

    // Success replaces the older archive.
    EXPECT_EQ(pack(source, "keep.binar"), binArPackResult::Done);
    EXPECT_EQ(entries(), (std::set<std::string>{"image.bin", "keep.binar"}));
    expectRoundTrip(image, "keep.binar");
}

// ---- damaged and hostile archives ----

class BinArDamage : public BinAr {
protected:
    void SetUp() override
    {
        BinAr::SetUp();
        image = randomBytes(5000, 61);
        packPlain(image, "good.binar");
        good = get("good.binar");
        binArFile reader(path("good.binar"));
        ASSERT_EQ(reader.mode, AFileProto::Read);
        tableOffset = int64_t(reader.geometry().tableOffset);
        firstBlock = reader.offsets()[0];
    }

    // Opens the named archive and returns the diagnostic; the reader must be closed.
    std::string refusal(const std::string &name)
    {
        DebugCapture capture;
        DebugCapture::lines().clear();
        binArFile reader(path(name));
        // The same line goes to the debug output, once.
        if (reader.diagnostic().isEmpty())
            EXPECT_TRUE(DebugCapture::lines().empty());
        else
            EXPECT_EQ(DebugCapture::lines(), std::vector<std::string>{reader.diagnostic().constData()});
        EXPECT_EQ(reader.mode, 0) << name;
        EXPECT_EQ(reader.size(), 0);
        EXPECT_TRUE(reader.platformName().isEmpty());
        EXPECT_TRUE(reader.mediaName().isEmpty());
        EXPECT_EQ(reader.signature().size, 0);
        uint8_t byte;
        EXPECT_EQ(reader.read(&byte, 1), -1);
        return reader.diagnostic().constData();
    }

    Bytes image;
    std::string good;
    int64_t tableOffset = 0;
    int64_t firstBlock = 0;
};

TEST_F(BinArDamage, TruncatedAnywhere)
{
    // Inside the header, at every field boundary, the header alone is missing.
    for (size_t length : {0, 7, 8, 12, 16, 18, 20, 40, 56, 72, 80, 88, 92, 96, 100, 103}) {
        put("cut.binar", good.substr(0, length));
        EXPECT_EQ(refusal("cut.binar"), "BinAr: header read fail") << length;
    }
    // Past the header every length still opens never, or reads back safely.
    for (size_t length = 104; length < good.size(); ++length) {
        put("cut.binar", good.substr(0, length));
        const std::string message = refusal("cut.binar");
        EXPECT_EQ(message.rfind("BinAr: ", 0), 0u) << length << ": " << message;
    }
    // A missing file gives no message.
    EXPECT_EQ(refusal("absent.binar"), "");
}

TEST_F(BinArDamage, EachHeaderFieldCorrupted)
{
    const struct {
        size_t at;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {6, {'Y'}, "BinAr: search BINAR-Z fail"},
        {7, {'!'}, "BinAr: search BINAR-Z fail"},
        {8, le(1, 4), "BinAr: unsupporten flags & context"},
        {12, le(1, 4), "BinAr: unsupporten flags & context"},
        // Names inside the header, or out of order.
        {16, le(100, 2), "BinAr: wrong name offsets"},
        {18, le(103, 2), "BinAr: wrong name offsets"},
        // Image size that the blocks do not give, and negative.
        {72, le(5001, 8), "BinAr: wrong block geometry"},
        {72, le(uint64_t(-5000), 8), "BinAr: wrong block geometry"},
        // Table offset outside the file, beyond int64, or inside the names.
        {80, le(uint64_t(1) << 40, 8), "BinAr: table read fail"},
        {80, le(~uint64_t(0), 8), "BinAr: seek on table fail"},
        {80, le(110, 8), "BinAr: table region too large"},
        // Counts: one block more (the image size no longer fits), a tail as large as a block,
        // a zero block size, one above 1 MiB.
        {88, le(3, 4), "BinAr: wrong block geometry"},
        {96, le(2048, 4), "BinAr: wrong block geometry"},
        {92, le(0, 4), "BinAr: wrong block geometry"},
        {92, le((1 << 20) + 1, 4), "BinAr: wrong block geometry"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusal(patched("good.binar", c.at, c.bytes)), c.message) << "offset " << c.at;

    // The reserved word is not read.
    binArFile reserved(path(patched("good.binar", 100, le(0xDEADBEEF, 4))));
    EXPECT_EQ(reserved.mode, AFileProto::Read);
}

TEST_F(BinArDamage, HugeCountsAreRefusedBeforeAnyAllocation)
{
    // A geometry that is self-consistent but needs billions of table entries.
    Bytes header = asBytes(good.substr(0, 104));
    auto set = [&header](size_t at, const Bytes &bytes) {
        std::memcpy(&header[at], bytes.data(), bytes.size());
    };
    set(88, le(0xFFFFFFFFu, 4));
    set(92, le(1, 4));
    set(96, le(0, 4));
    set(72, le(0xFFFFFFFFu, 8));
    put("huge.binar", asString(header) + good.substr(104));
    EXPECT_EQ(refusal("huge.binar"), "BinAr: wrong block geometry");

    // Within the block limit, but the stored table cannot hold that many entries.
    set(88, le(binArFile::MaxBlocks, 4));
    set(72, le(uint64_t(binArFile::MaxBlocks), 8));
    put("many.binar", asString(header) + good.substr(104));
    EXPECT_EQ(refusal("many.binar"), "BinAr: wrong table");
}

TEST_F(BinArDamage, TableThatDoesNotFitTheBlocks)
{
    auto withTable = [&](const ATArray<int64_t> &offsets, const std::string &name) {
        const AData stream = encodeBlockTable(offsets);
        const AData packed = packData(stream.constData(), stream.size());
        put(name, good.substr(0, size_t(tableOffset)) +
                      std::string(reinterpret_cast<const char *>(packed.constData()), size_t(packed.size())));
        return name;
    };
    const int64_t second = firstBlock + 10, third = firstBlock + 20;
    EXPECT_EQ(refusal(withTable(arrayOf({firstBlock, second, third, third + 1}), "more.binar")),
              "BinAr: wrong table");
    EXPECT_EQ(refusal(withTable(arrayOf({firstBlock, second}), "fewer.binar")), "BinAr: wrong table");
    EXPECT_EQ(refusal(withTable(arrayOf({firstBlock, second, tableOffset}), "last.binar")),
              "BinAr: init - last_i fail");
    EXPECT_EQ(refusal(withTable(arrayOf({firstBlock, third, second}), "restore.binar")),
              "BinAr: init - fail size restore 2");
    EXPECT_EQ(refusal(withTable(arrayOf({50, second, third}), "header.binar")), "BinAr: wrong name offsets");
    EXPECT_EQ(
        refusal(withTable(arrayOf({firstBlock + 0x20000, second + 0x20000, third + 0x20000}), "far.binar")),
        "BinAr: wrong name offsets");
    // Offsets that are not block starts still open; the blocks they cut fail to unpack.
    binArFile shifted(path(withTable(arrayOf({firstBlock, second, third}), "shifted.binar")));
    ASSERT_EQ(shifted.mode, AFileProto::Read);
    uint8_t buffer[16];
    EXPECT_EQ(shifted.read(buffer, 16), -1);

    // A table region that is not packed data at all.
    put("garbage.binar", good.substr(0, size_t(tableOffset)) + "\x7F\x01\x02");
    EXPECT_EQ(refusal("garbage.binar"), "BinAr: wrong table");
}

// A block whose packed length, recovered from the offsets, does not fit an int: the table
// sits 2 GiB past the last block in a sparse file, so nothing that large is ever written.
TEST_F(BinArDamage, PackedLengthAboveIntMaxIsRefused)
{
    binArFile reader(path("good.binar"));
    ASSERT_EQ(reader.mode, AFileProto::Read);
    const std::string table = good.substr(size_t(tableOffset));
    for (const int64_t distance : {int64_t(INT_MAX) + 1, int64_t(INT_MAX)}) {
        // The last block reaches from its offset to the table.
        const int64_t farTable = reader.offsets()[2] + distance;
        std::string head = good.substr(0, size_t(tableOffset));
        const Bytes field = le(uint64_t(farTable), 8);
        std::memcpy(&head[80], field.data(), 8);
        {
            std::ofstream out(file("far.binar"), std::ios::binary);
            out << head;
            out.seekp(farTable);
            out << table;
        }
        if (distance > INT_MAX) {
            EXPECT_EQ(refusal("far.binar"), "BinAr: packed block too large");
        } else {
            // INT_MAX itself still fits. Reading that block fails at once instead of taking
            // 2 GiB into memory: no packer makes 904 bytes that long. The others still read.
            binArFile opened(path("far.binar"));
            ASSERT_EQ(opened.mode, AFileProto::Read) << opened.diagnostic().constData();
            EXPECT_EQ(opened.packedSizes()[2], INT_MAX);
            Bytes buffer(5000);
            ASSERT_TRUE(opened.seek(4096));
            EXPECT_EQ(opened.read(buffer.data(), 16), -1);
            ASSERT_TRUE(opened.seek(0));
            EXPECT_EQ(opened.read(buffer.data(), 4096), 4096);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4096, image.begin()));
        }
    }
}

TEST_F(BinArDamage, DamagedBlockFailsOnlyTheReadsThatTouchIt)
{
    binArFile reader(path("good.binar"));
    const int64_t secondBlock = reader.offsets()[1];
    // The second block gets a method byte that no packer writes.
    const std::string name = patched("good.binar", size_t(secondBlock), {0xC0});
    binArFile damaged(path(name));
    ASSERT_EQ(damaged.mode, AFileProto::Read);
    Bytes buffer(5000);
    EXPECT_EQ(damaged.read(buffer.data(), 100), 100);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, image.begin()));
    // Across into block 1: the bytes of block 0 arrive, then the call fails.
    EXPECT_EQ(damaged.read(buffer.data(), 3000), -1);
    EXPECT_EQ(damaged.pos(), 2048);
    EXPECT_EQ(damaged.read(buffer.data(), 10), -1) << "the failed block is tried again";
    ASSERT_TRUE(damaged.seek(4096));
    EXPECT_EQ(damaged.read(buffer.data(), 5000), 904);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 904, image.begin() + 4096));

    // Its signature still comes from the header; hashing the image fails.
    dumpAdapter adapter(new binArFile(path(name)));
    EXPECT_EQ(adapter.calcSignature(false), plainSignature("image.bin"));
    EXPECT_EQ(adapter.calcSignature(true).size, 0);
}

TEST_F(BinAr, EmptyImageArchive)
{
    packPlain({});
    binArFile reader(path("image.binar"));
    ASSERT_EQ(reader.mode, AFileProto::Read) << reader.diagnostic().constData();
    EXPECT_EQ(reader.size(), 0);
    EXPECT_EQ(reader.offsets().count(), 0);
    EXPECT_EQ(reader.mediaName(), AString("BIOS"));
    uint8_t byte;
    EXPECT_EQ(reader.read(&byte, 1), 0);
}

TEST_F(BinAr, NamesAreUtf16UnitsReadBackAsUtf8OneByOne)
{
    put("image.bin", "abc");
    dumpAdapter source(openedFile(path("image.bin")));
    // U+00E9 and U+0416 take 2 bytes each; U+1F600 is written as two surrogate units, and each
    // comes back as a three-byte form of its own.
    ASSERT_EQ(pack(source, "names.binar", "Caf\xC3\xA9 \xD0\x96", "\xF0\x9F\x98\x80"), binArPackResult::Done);
    binArFile reader(path("names.binar"));
    EXPECT_EQ(reader.platformName(), AString("Caf\xC3\xA9 \xD0\x96"));
    EXPECT_EQ(reader.mediaName(), AString("\xED\xA0\xBD\xED\xB8\x80"));
    EXPECT_EQ(reader.geometry().mediaNameOffset, 104 + 2 * 7);
    const std::string bytes = get("names.binar");
    EXPECT_EQ(bytes.substr(104, 14), std::string("C\0a\0f\0\xE9\0 \0\x16\x04\0\0", 14));
    EXPECT_EQ(bytes.substr(118, 6), std::string("\x3D\xD8\x00\xDE\0\0", 6));
}

} // namespace
