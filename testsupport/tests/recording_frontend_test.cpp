// The recording host double: what it keeps of uploads, and the PNG files it writes, read back
// by an independent decoder when one is installed.
#include "testsupport/recording_frontend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The host lives in an inner block so that its destructor has run before the last check, which
// expects the former gFrontend back.
TEST(RecordingFrontend, KeepsUploadedRowsAndCallOrder)
{
    Frontend *before = gFrontend;
    {
        RecordingFrontend host;
        EXPECT_EQ(gFrontend, &host);
        const feScreenFormat format{4, 3, 0x888, 0};
        host.xSetScreenFormat(0, &format);
        EXPECT_EQ(RecordingFrontend::bytesPerPixel(0x888), 3);
        EXPECT_EQ(RecordingFrontend::bytesPerPixel(0x565), 2);
        EXPECT_EQ(RecordingFrontend::bytesPerPixel(0x200000), 4);
        std::vector<uint8_t> picture(4 * 3 * 3);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i + 1);
        // The pointer is to the start of the picture, not of the first uploaded row: row 1 is
        // taken from byte 12 (4 pixels of 3 bytes).
        host.xUploadLines(0, 1, 1, picture.data()); // only row 1 arrives
        host.xUploadLines(0, 2, 5, picture.data()); // rows past the picture are dropped
        host.xPresentFrame(0, nullptr);
        EXPECT_EQ(host.pixel(0, 0, 0), 0u);
        // Byte i holds i + 1, so row 1 starts with 0D 0E 0F, and the first byte in memory is the
        // lowest of the pixel value. The last pixel, at byte 33, holds 22 23 24.
        EXPECT_EQ(host.pixel(0, 0, 1), 0x0F0E0Du);
        EXPECT_EQ(host.pixel(0, 3, 2), 0x24'23'22u);
        // Coordinates outside the picture and screens with no format read as 0.
        EXPECT_EQ(host.pixel(0, 4, 0), 0u);
        EXPECT_EQ(host.pixel(1, 0, 0), 0u);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"format", "upload", "upload", "present"}));
        ASSERT_EQ(host.uploads.size(), 2u);
        // The record keeps the count as passed, though only row 2 was stored.
        EXPECT_EQ(host.uploads[1].lineCount, 5);

        feDrawList list;
        feDrawBatch &batch = list.batches.appendNew();
        batch.colour = 0xFF0000FFu;
        host.xDrawBatch(&list, 0);
        list.batches[0].colour = 0;
        ASSERT_EQ(host.drawLists.size(), 1u);
        EXPECT_EQ(host.drawLists[0].batches[0].colour, 0xFF0000FFu); // a copy, not a reference
    }
    EXPECT_EQ(gFrontend, before);
}

TEST(RecordingFrontend, ScopedInstallersNest)
{
    Frontend *before = gFrontend;
    Frontend outer;
    {
        ScopedFrontend first(&outer);
        EXPECT_EQ(gFrontend, &outer);
        {
            // Null is a valid frontend to install, and leaving the block must bring back outer,
            // not the pointer from before the test.
            ScopedFrontend none(nullptr);
            EXPECT_EQ(gFrontend, nullptr);
        }
        EXPECT_EQ(gFrontend, &outer);
    }
    EXPECT_EQ(gFrontend, before);
}

TEST(RecordingFrontend, MediaTableServesWholeMediaSectorsAndDigests)
{
    RecordingFrontend host;
    // Two full sectors, filled with 1 and 2, and a tail of 100 bytes filled with 3, so the first
    // byte read names its sector.
    std::vector<uint8_t> disc(2 * 2048 + 100);
    for (size_t i = 0; i < disc.size(); ++i) disc[i] = uint8_t(i / 2048 + 1);
    host.attach(0, disc);
    host.attach(1, {'a', 'b', 'c'});

    uint8_t buffer[2048] = {};
    EXPECT_EQ(host.xMediaRead(0, buffer, 10), 10);
    EXPECT_EQ(host.xMediaRead(1, buffer, 2048), 3); // a shorter medium fills its length
    EXPECT_EQ(host.xMediaRead(1, buffer, -5), 0);
    EXPECT_EQ(host.xMediaRead(2, buffer, 10), -1); // no medium
    EXPECT_EQ(std::string(host.xMediaDigest(1).constData()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(host.xMediaDigest(2).isEmpty());
    // A digest set by the test takes the place of the one worked out from the bytes.
    host.media[1].digest = "cafe";
    EXPECT_EQ(std::string(host.xMediaDigest(1).constData()), "cafe");

    // Whole sectors only: the 100 bytes past the second are not one.
    EXPECT_EQ(host.xMediaSize(0), 2);
    EXPECT_EQ(host.xMediaSize(2), 0);
    // Seeks return 0 for refusal; with two sectors only 0 and 1 are valid.
    EXPECT_EQ(host.xMediaSeek(0, 2), 0);
    EXPECT_EQ(host.xMediaSeek(0, -1), 0);
    ASSERT_NE(host.xMediaSeek(0, 1), 0);
    // Reading moves on by one sector, which is why the same call below finds nothing left.
    EXPECT_EQ(host.xMediaReadSector(0, buffer), 2048);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[2047], 2);
    EXPECT_EQ(host.xMediaReadSector(0, buffer), 0); // past the last sector

    const uint8_t nvram[4] = {9, 8, 7, 6};
    // A write replaces the whole medium: the three bytes attached above become these four.
    EXPECT_EQ(host.xMediaWrite(1, nvram, 4), 1);
    EXPECT_EQ(host.media[1].bytes, std::vector<uint8_t>(nvram, nvram + 4));
    host.media[1].writable = false;
    EXPECT_EQ(host.xMediaWrite(1, buffer, 4), 0);
    // Refused writes are counted too: one was accepted and one refused.
    EXPECT_EQ(host.media[1].writes, 2);
    EXPECT_EQ(host.media[1].bytes, std::vector<uint8_t>(nvram, nvram + 4));
    EXPECT_EQ(host.xMediaWrite(3, nvram, 4), 0);
}

TEST(RecordingFrontend, KeepsStereoFramesAndTheLastPresentedPicture)
{
    RecordingFrontend host;
    const int16_t frame[2] = {-3, 7};
    // The size is in bytes: 4 is one frame of two 16-bit samples. Of the three pushes only this
    // one is kept, as the next has a bad size and the last comes with keepAudio off.
    host.xPushAudio(frame, 4);
    host.xPushAudio(frame, 2); // not a 16-bit stereo frame
    host.keepAudio = false;
    host.xPushAudio(frame, 4);
    EXPECT_EQ(host.audio, (std::vector<int16_t>{-3, 7}));

    EXPECT_TRUE(host.lastPicture().empty());
    const feScreenFormat format{2, 1, 0x565, 0};
    host.xSetScreenFormat(1, &format);
    const uint16_t pixels[2] = {0xF800, 0x001F};
    host.xPresentFrame(1, pixels);
    // The picture is kept as the bytes in memory, so on a little-endian machine 0xF800 appears as
    // 00 F8.
    EXPECT_EQ(host.lastPicture(), (std::vector<uint8_t>{0x00, 0xF8, 0x1F, 0x00}));
}

TEST(RecordingFrontend, SavesPng)
{
    RecordingFrontend host;
    const feScreenFormat format{3, 2, 0x888, 0};
    host.xSetScreenFormat(0, &format);
    // Red, green and blue, then 1 to 9: swapped channels, pixels or rows would all show up in the
    // comparison.
    const uint8_t picture[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    host.xUploadLines(0, 0, 2, picture);
    const std::string path = testing::TempDir() + "recording_frontend_test.png";
    ASSERT_TRUE(host.savePng(path, 0));
    EXPECT_FALSE(host.savePng(path, 3)); // no such screen

    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    unsigned char signature[8] = {};
    EXPECT_EQ(std::fread(signature, 1, 8, file), 8u);
    std::fclose(file);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(signature), 8), std::string("\x89PNG\r\n\x1A\n", 8));

    // Decoded by ImageMagick as a binary PPM, the pixels come back unchanged.
    const std::string command = "convert " + path + " ppm:- 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Large enough to notice surplus output: the expected PPM is 11 bytes of header and 18 of
    // pixels.
    std::vector<uint8_t> decoded(256);
    decoded.resize(std::fread(decoded.data(), 1, decoded.size(), pipe));
    // popen starts a shell, so it succeeds even without the decoder; a missing one shows only in
    // the exit status or as empty output. The signature check has already run by then.
    if (pclose(pipe) != 0 || decoded.empty()) GTEST_SKIP() << "no PNG decoder (ImageMagick) available";
    const std::string header = "P6\n3 2\n255\n";
    ASSERT_GE(decoded.size(), header.size());
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + ptrdiff_t(header.size())), header);
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin() + ptrdiff_t(header.size()), decoded.end()),
              std::vector<uint8_t>(std::begin(picture), std::end(picture)));
}

} // namespace
