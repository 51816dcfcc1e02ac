/*
 * Checks the MD5, SHA-1 and CRC-32 digests against published vectors and against the system's own
 * tools. A digest is made for one kind, fed by any number of updates and read with result, which
 * ends the message; reset must come before the next one. The tests feed the same bytes whole and
 * in pieces, since the cuts must not affect the outcome.
 */
#include "acore/adigest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string hex(const AData &data)
{
    return std::string(data.toHex(false, false).constData());
}

std::string digestOf(int kind, const std::string &text)
{
    ADigest digest(kind);
    digest.update(text.data(), int(text.size()));
    return hex(digest.result());
}

// RFC 1321 appendix A.5.
TEST(Digest, Md5Rfc1321Suite)
{
    // The 62-character text leaves no room in its 64-byte block for the padding and the length, so
    // a second block is needed; the 80-character one crosses a block boundary by itself.
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(digestOf(ADigest::MD5, text), expected) << '"' << text << '"';
}

// FIPS 180 examples.
TEST(Digest, Sha1Fips180Vectors)
{
    EXPECT_EQ(digestOf(ADigest::SHA1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digestOf(ADigest::SHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digestOf(ADigest::SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // One million "a", fed in uneven pieces.
    const std::string chunk(997, 'a');
    ADigest digest(ADigest::SHA1);
    int left = 1000000;
    while (left > 0) {
        // 1003 pieces of 997 bytes make 999,991, and the last piece has 9. As 997 is no multiple
        // of 64, the pieces straddle the hash's blocks.
        const int n = left < 997 ? left : 997;
        digest.update(chunk.data(), n);
        left -= n;
    }
    EXPECT_EQ(hex(digest.result()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The CRC digest holds the register before its final complement, little-endian: the
// standard check value of "123456789" is 0xCBF43926.
TEST(Digest, Crc32ComplementedForm)
{
    // Kinds that are neither MD5 nor SHA-1, even negative ones, are expected to give the CRC.
    for (int kind : {0, 3, -1, 99}) {
        ADigest digest(kind);
        EXPECT_EQ(digest.size(), 4);
        digest.update("12345", 5);
        digest.update("6789", 4);
        // The complement of 0xCBF43926 is 0x340BC6D9, stored with its lowest byte first: d9 c6 0b
        // 34.
        EXPECT_EQ(hex(digest.result()), "d9c60b34") << "kind " << kind;
    }
    EXPECT_EQ(dataCrc32("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(~dataCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(dataCrc32("abc", 3), 0xCADBBE3Du);
    // With no bytes the register keeps its starting value of all ones; a negative length counts as
    // no bytes.
    EXPECT_EQ(dataCrc32(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(dataCrc32("abc", -3), 0xFFFFFFFFu);
    EXPECT_EQ(hex(ADigest(0).result()), "ffffffff");
}

TEST(Digest, SizesAndPieces)
{
    EXPECT_EQ(ADigest(ADigest::MD5).size(), 16);
    EXPECT_EQ(ADigest(ADigest::SHA1).size(), 20);
    for (int kind : {ADigest::MD5, ADigest::SHA1, ADigest::CRC32}) {
        ADigest whole(kind), pieces(kind);
        whole.update("123456789", 9);
        pieces.update("12345", 5);
        pieces.update(nullptr, 4); // nothing
        pieces.update("xyz", 0);   // nothing
        pieces.update("xyz", -1);  // nothing
        pieces.update(AData("6789", 4));
        EXPECT_EQ(whole.result(), pieces.result()) << "kind " << kind;
        // This asks for the result a second time, so it must still be whole.
        EXPECT_EQ(whole.result().size(), whole.size());
    }
}

TEST(Digest, ResultIsCachedUntilReset)
{
    ADigest digest(ADigest::SHA1);
    digest.update("abc", 3);
    const AData first = digest.result();
    // Bytes fed after the result go into a fresh hash that is never reported before a reset.
    digest.update("more", 4);
    EXPECT_EQ(digest.result(), first);
    // The repeated result is another handle on the same block, not a new computation.
    EXPECT_TRUE(digest.result().sharesBlockWith(first));

    digest.reset();
    digest.update("message digest", 14);
    const AData second = digest.result();
    // The SHA-1 of "message digest" alone: reset has also discarded the "more" fed after the first
    // result.
    EXPECT_EQ(hex(second), "c12252ceda8be8994d5fa0290a47231c1d16aae3");
    // The digest handed out before the reset keeps its bytes.
    EXPECT_EQ(hex(first), "a9993e364706816aba3e25717850c26c9cd0d89d");

    digest.reset();
    EXPECT_EQ(hex(digest.result()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Runs a command and returns the first word of its output.
std::string firstWord(const std::string &command)
{
    // A command that cannot start or prints nothing gives an empty string, which makes the
    // caller's comparison fail.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!read) return {};
    std::string text(line);
    return text.substr(0, text.find_first_of(" \n"));
}

// The same generated file through md5sum, sha1sum and gzip (whose trailer holds the
// standard CRC-32), against digests fed in random pieces.
TEST(Digest, AgreesWithSystemToolsOnGeneratedFile)
{
    std::mt19937 rng(2026);
    // The size is 57 bytes past a multiple of 64, so the final block is a partial one.
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 12345);
    for (uint8_t &b : bytes) b = uint8_t(rng());
    // A writable array, because mkstemp replaces the X's with the name it chose.
    char path[] = "/tmp/adigest_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);

    ADigest md5(ADigest::MD5), sha1(ADigest::SHA1), crc(ADigest::CRC32);
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Pieces of 1 to 70000 bytes, the last one cut to what is left.
        const size_t n = std::min<size_t>(bytes.size() - pos, 1 + rng() % 70000);
        md5.update(bytes.data() + pos, int(n));
        sha1.update(bytes.data() + pos, int(n));
        crc.update(bytes.data() + pos, int(n));
        pos += n;
    }
    EXPECT_EQ(hex(md5.result()), firstWord(std::string("md5sum ") + path));
    EXPECT_EQ(hex(sha1.result()), firstWord(std::string("sha1sum ") + path));
    // gzip's trailer: CRC-32 little-endian, then the length.
    const std::string trailer =
        firstWord(std::string("gzip -c ") + path + " | tail -c 8 | od -An -tx4 -N4 | tr -d ' '");
    // Stops before stoul, which throws on an empty text if the pipeline failed.
    ASSERT_EQ(trailer.size(), 8u);
    const uint32_t standard = uint32_t(std::stoul(trailer, nullptr, 16));
    // gzip stores the CRC after its final complement, while dataCrc32 returns the register before
    // it, hence the ~.
    EXPECT_EQ(dataCrc32(bytes.data(), int(bytes.size())), ~standard);
    const AData stored = crc.result();
    const uint32_t fromDigest = uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 |
                                uint32_t(stored[3]) << 24;
    EXPECT_EQ(fromDigest, ~standard);
    unlink(path);
}

} // namespace
