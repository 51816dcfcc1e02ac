// Media signatures: byte and text forms, equality and hash, and the adapter's computation
// checked against sha1sum and md5sum.
#include "media/tests/media_testutil.h"

#include "acore/athash.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// An empty string gives empty data, which is how the tests below leave out a digest.
AData hex(const char *text)
{
    return AData::fromHex(text);
}

// The digests are passed in the order in which the byte form stores them: fast MD5, MD5, SHA-1.
dumpSignature make(int64_t size, const char *fast, const char *md5, const char *sha1)
{
    dumpSignature s;
    s.size = size;
    s.fastMd5 = hex(fast);
    s.md5 = hex(md5);
    s.sha1 = hex(sha1);
    return s;
}

// The three values start with different bytes, so digests stored in the wrong order or at the
// wrong offset show up in a comparison.
const char *kFast = "000102030405060708090a0b0c0d0e0f";
const char *kMd5 = "808182838485868788898a8b8c8d8e8f";
const char *kSha1 = "ffffffffffffffffffffffffffffffffffffffff";

// The byte form is the size in 8 bytes, low byte first, then 4 bytes of presence bits and the
// digests that are present. So 0x1234 begins 3412, and -2 begins with fe. Bit 0 stands for the
// fast MD5, bit 1 for the MD5 and bit 2 for the SHA-1: 7 means all three, 6 the last two.
TEST(DumpSignature, TextForms)
{
    const struct {
        const char *name;
        dumpSignature signature;
        const char *text;
    } cases[] = {
        {"empty", dumpSignature(), "000000000000000000000000"},
        {"all three, in the order fast MD5, MD5, SHA-1", make(0x1234, kFast, kMd5, kSha1),
         "3412000000000000"
         "07000000"
         "000102030405060708090a0b0c0d0e0f"
         "808182838485868788898a8b8c8d8e8f"
         "ffffffffffffffffffffffffffffffffffffffff"},
        {"fast MD5 only", make(1, kFast, "", ""), "010000000000000001000000000102030405060708090a0b0c0d0e0f"},
        {"MD5 and SHA-1", make(-2, "", kMd5, kSha1),
         "feffffffffffffff06000000808182838485868788898a8b8c8d8e8fffffffffffffffffffffffffffffffffffffffff"},
        // A digest of the wrong length counts as absent.
        {"short digests", make(7, "0001", kMd5, "ff"),
         "070000000000000002000000808182838485868788898a8b8c8d8e8f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AData data = c.signature.toData();
        EXPECT_EQ(c.signature.toText(), AString(c.text));
        EXPECT_EQ(data.size() * 2, int(std::strlen(c.text)));
        dumpSignature back;
        EXPECT_TRUE(back.fromText(c.text));
        EXPECT_EQ(back.toData(), data);
        // Digests of the wrong length are still held by the original but are not written out, so
        // the signature read back has them empty and differs from it. The byte forms are equal
        // nevertheless.
        if (std::strcmp(c.name, "short digests") != 0) {
            EXPECT_EQ(back, c.signature);
        }
    }
}

// The length must be exactly 12 plus 16 for each MD5 bit and 20 for the SHA-1 bit. So 28 bytes
// suit presence 1 or 2 and 32 bytes suit presence 4, while one byte too many is refused just like
// a missing digest.
TEST(DumpSignature, FromDataRefusesWhatDoesNotMatchItsPresenceBits)
{
    const dumpSignature before = make(99, kFast, kMd5, kSha1);
    const struct {
        const char *name;
        const char *text;
        bool taken;
    } cases[] = {
        {"11 bytes", "0000000000000000000000", false},
        {"13 bytes, presence 0", "00000000000000000000000000", false},
        {"12 bytes, presence 1", "010000000000000001000000", false},
        {"28 bytes, presence 1", "0500000000000000010000000102030405060708090a0b0c0d0e0f10", true},
        {"28 bytes, presence 2", "0500000000000000020000000102030405060708090a0b0c0d0e0f10", true},
        {"32 bytes, presence 4", "05000000000000000400000001020304050607080910111213141516171819ff", true},
        // Only bits 0 to 2 count.
        {"12 bytes, presence 0xF8", "0900000000000000f8000000", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a full signature shows both outcomes: a refusal must leave each field as
        // it was, and a success must not keep old digests.
        dumpSignature s = before;
        EXPECT_EQ(s.fromData(hex(c.text)), c.taken);
        if (!c.taken) {
            EXPECT_EQ(s, before);
            continue;
        }
        EXPECT_EQ(s.toData().size(), hex(c.text).size());
    }
    dumpSignature s = before;
    s.fromData(hex("0500000000000000010000000102030405060708090a0b0c0d0e0f10"));
    EXPECT_EQ(s.size, 5);
    EXPECT_EQ(s.fastMd5, hex("0102030405060708090a0b0c0d0e0f10"));
    // The presence word names just the fast MD5, so the MD5 and SHA-1 that were there before have
    // to be emptied.
    EXPECT_TRUE(s.md5.isEmpty());
    EXPECT_TRUE(s.sha1.isEmpty());
}

TEST(DumpSignature, EqualityAndHash)
{
    const dumpSignature a = make(0x180000000, kFast, kMd5, kSha1);
    dumpSignature b = a;
    // Checked while b is still an untouched copy; sharing the block means equality starts from the
    // same bytes.
    EXPECT_TRUE(b.sha1.sharesBlockWith(a.sha1));
    EXPECT_EQ(a, b);
    b.fastMd5 = AData();
    EXPECT_NE(a, b) << "a digest present in one and empty in the other";
    b = a;
    b.size = 1;
    EXPECT_NE(a, b);
    // 0x80000003 from the size (bit 31 folded down), then the alternate-byte hashes of the
    // digests (the twenty 0xFF bytes of the SHA-1 cancel out).
    EXPECT_EQ(a.hash(), 0x80000003u ^ 0xC800000Bu ^ 0x6200005Eu);
    EXPECT_EQ(dumpSignature().hash(), 0u);
}

// ---- the adapter's computation ----

std::string runTool(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out.substr(0, out.find(' '));
}

class AdapterSignature : public ScratchDir {};

TEST_F(AdapterSignature, DigestsAgreeWithSha1sumAndMd5sum)
{
    // The sizes lie around the 0x10000-byte piece in which the image is read: nothing, one byte,
    // one short of a piece, exactly one, one over, and several pieces with a remainder.
    for (size_t n : {size_t(0), size_t(1), size_t(0xFFFF), size_t(0x10000), size_t(0x10001),
                     size_t(3 * 0x10000 + 5), size_t(130 * 0x10000 + 7)}) {
        SCOPED_TRACE(n);
        put("image.bin", asString(randomBytes(n, uint32_t(n))));
        dumpAdapter adapter(openedFile(path("image.bin")));
        const dumpSignature s = adapter.calcSignature(true);
        EXPECT_EQ(s.size, int64_t(n));
        EXPECT_EQ(s.sha1.toHex(), AString(runTool("sha1sum " + file("image.bin")).c_str()));
        EXPECT_EQ(s.md5.toHex(), AString(runTool("md5sum " + file("image.bin")).c_str()));
        EXPECT_EQ(s.fastMd5, s.md5) << "the base's fast digest is the MD5 of the image";
    }
}

// A whole piece is not followed by a further read to find the end, and an empty image is not read
// at all, as the expected lists show.
TEST_F(AdapterSignature, ReadsInPiecesAndRestoresThePosition)
{
    const struct {
        size_t size;
        std::vector<int> reads; // one pass feeds SHA-1, MD5 and the fast MD5
    } cases[] = {
        {0x10000, {0x10000}},
        {0x10001, {0x10000, 1}},
        {0, {}},
    };
    for (const auto &c : cases) {
        put("image.bin", asString(randomBytes(c.size, 9)));
        // The test keeps the raw pointer to look at the log of reads after the adapter has been
        // given the file.
        LoggingFile *file = new LoggingFile(path("image.bin"));
        file->open(AFileProto::Read);
        dumpAdapter adapter(file);
        // Starting in the middle proves two things: the digests still cover the image from its
        // beginning, and the position is put back afterwards.
        ASSERT_TRUE(adapter.seek(int64_t(c.size / 2)));
        adapter.calcSignature(true);
        EXPECT_EQ(file->reads, c.reads) << c.size;
        EXPECT_EQ(adapter.pos(), int64_t(c.size / 2));
        // Asked on its own, the fast MD5 reads the image again.
        file->reads.clear();
        EXPECT_EQ(adapter.fastMd5(), adapter.calcSignature(true).md5);
        // Two passes are expected, one for fastMd5() and one for calcSignature(). For 0x10001
        // bytes that makes four reads.
        EXPECT_EQ(file->reads.size(), 2 * c.reads.size()) << c.size;
    }
}

// calcSignature must take the fast digest from the virtual fastMd5(), so an override replaces that
// one field while the MD5 is still computed from the image.
TEST_F(AdapterSignature, AnAdapterWithItsOwnFastDigestKeepsIt)
{
    struct OwnFast : dumpAdapter {
        using dumpAdapter::dumpAdapter;
        AData fastMd5() override { return AData(reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16); }
    };
    put("image.bin", asString(randomBytes(5000, 2)));
    OwnFast adapter(openedFile(path("image.bin")));
    const dumpSignature s = adapter.calcSignature(true);
    EXPECT_EQ(s.fastMd5, AData(reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16));
    EXPECT_EQ(s.md5.toHex(), AString(runTool("md5sum " + file("image.bin")).c_str()));
}

TEST_F(AdapterSignature, CacheRules)
{
    put("image.bin", asString(randomBytes(1000, 4)));
    LoggingFile *file = new LoggingFile(path("image.bin"));
    file->open(AFileProto::Read);
    dumpAdapter adapter(file);

    // A known signature is taken without reading anything, even a wrong one.
    const dumpSignature known = make(1000, kFast, kMd5, kSha1);
    adapter.setSignature(known);
    EXPECT_EQ(adapter.signature(), known);
    EXPECT_TRUE(file->reads.empty());

    // noCache true leaves the cache; noCache false replaces it.
    const dumpSignature computed = adapter.calcSignature(true);
    // The computed signature was returned to the caller, yet the known one still stands in the
    // cache; the next call, with false, is what replaces it.
    EXPECT_EQ(adapter.signature(), known);
    EXPECT_EQ(adapter.calcSignature(false), computed);
    EXPECT_EQ(adapter.signature(), computed);

    // setSignature of an empty one computes.
    dumpAdapter fresh(openedFile(path("image.bin")));
    // An empty signature does not count as known, so the following signature() call works it out
    // from the file.
    fresh.setSignature(dumpSignature());
    file->reads.clear();
    EXPECT_EQ(fresh.signature(), computed);
}

TEST_F(AdapterSignature, UnreadableMediaGiveEmptySignaturesAndRetry)
{
    put("image.bin", asString(randomBytes(5000, 4)));
    // Open for writing only: valid, but every read fails.
    LoggingFile *file = new LoggingFile(path("image.bin"));
    file->open(AFileProto::Write);
    dumpAdapter adapter(file);
    ASSERT_TRUE(adapter.isValid());
    adapter.seek(17);
    EXPECT_EQ(adapter.signature().size, 0);
    EXPECT_TRUE(adapter.signature().sha1.isEmpty());
    // Taken before fastMd5() is called, which would try to read as well. Two calls made one read
    // each: an empty result is not cached, and a pass stops at its first failed read.
    const size_t readsAfterTwo = file->reads.size();
    EXPECT_EQ(readsAfterTwo, 2u) << "each call tries again";
    EXPECT_TRUE(adapter.fastMd5().isEmpty());
    EXPECT_EQ(adapter.pos(), 17);

    // A read that fails part way: the position is restored and the cache kept.
    FailingAdapter failing(openedFile(path("image.bin")), 3000);
    const dumpSignature known = make(5000, kFast, kMd5, kSha1);
    failing.setSignature(known);
    failing.seek(40);
    // False would store the new signature, but a failed computation must not replace the known one
    // with an empty one.
    EXPECT_EQ(failing.calcSignature(false).size, 0);
    EXPECT_EQ(failing.signature(), known);
    EXPECT_EQ(failing.pos(), 40);

    // An adapter whose file never opened.
    dumpAdapter invalid(new AFile(path("missing.bin")));
    EXPECT_EQ(invalid.calcSignature(false).size, 0);
    EXPECT_TRUE(invalid.calcSignature(false).sha1.isEmpty());
    EXPECT_TRUE(invalid.fastMd5().isEmpty());
}

// Copies share their digest buffers until one of them is written.
TEST(DumpSignature, CopiesShareDigests)
{
    const dumpSignature empty;
    EXPECT_EQ(empty.size, 0);
    EXPECT_TRUE(empty.fastMd5.isEmpty() && empty.sha1.isEmpty() && empty.md5.isEmpty());

    dumpSignature a;
    a.size = 0x100000000LL;
    a.sha1 = AData::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    a.md5 = AData::fromHex("d41d8cd98f00b204e9800998ecf8427e");
    dumpSignature b;
    b = a;
    EXPECT_EQ(b.size, a.size);
    EXPECT_TRUE(b.sha1.sharesBlockWith(a.sha1));
    EXPECT_TRUE(b.md5.sharesBlockWith(a.md5));
    // Writing one byte through b has to give b a buffer of its own first; otherwise the first byte
    // of a's digest, 0xD4, would change with it.
    b.md5[0] = 0;
    EXPECT_EQ(a.md5[0], 0xD4);
}

TEST(DumpSignature, ValuesInAHashShareTheirDigests)
{
    ATHash<AString, dumpSignature> signs;
    // Looking up a missing key adds a default signature, so "CD-ROM" takes index 0 and "BIOS",
    // inserted next, index 1.
    dumpSignature &fresh = signs["CD-ROM"];
    EXPECT_EQ(fresh.size, 0);
    EXPECT_TRUE(fresh.md5.isEmpty() && fresh.sha1.isEmpty() && fresh.fastMd5.isEmpty());
    dumpSignature known;
    known.size = 1234;
    known.md5 = AData::fromHex("d41d8cd98f00b204e9800998ecf8427e");
    signs.insert("BIOS", known);
    const dumpSignature &stored = signs.valueAt(1);
    EXPECT_EQ(stored.size, 1234);
    EXPECT_TRUE(stored.md5.sharesBlockWith(known.md5));
    ATHash<AString, dumpSignature> copy = signs;
    // Removing the entry from the copy must leave the original hash and the digest block that the
    // two shared untouched.
    copy.removeAt(1);
    EXPECT_EQ(signs.valueAt(1).md5, known.md5);
}

} // namespace
