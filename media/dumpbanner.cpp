/*
 * Recognises and decodes banner pictures and classifies ARM executables from big-endian fields at
 * a given offset of a file. Validation and decoding share one header check, which runs before a
 * pixel buffer is sized from the header. Nothing is kept between calls: each read seeks first, so
 * the file's position is left changed.
 */
#include "media/dumpbanner.h"

#include <cstring>
#include <vector>

namespace {

const uint8_t kBannerMagic[8] = {0x01, 'A', 'P', 'P', 'S', 'C', 'R', 'N'};
constexpr int kHeaderBytes = 24;

// Reads exactly n bytes at offset; false on a seek failure or a short read.
bool readAt(AFileProto *file, int64_t offset, uint8_t *buffer, int64_t n)
{
    if (!file || offset < 0 || !file->seek(offset)) return false;
    int64_t done = 0;
    while (done < n) {
        // Pieces stop at 1 MiB so that the 64-bit remainder fits the int that read takes.
        const int piece = int(n - done > (1 << 20) ? (1 << 20) : n - done);
        const int got = file->read(buffer + done, piece);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// Pixel-data bytes of the header, or -1 when the header is not valid for the file.
int64_t bannerDataBytes(AFileProto *file, int64_t offset, int *width, int *height)
{
    uint8_t header[kHeaderBytes];
    if (!readAt(file, offset, header, kHeaderBytes)) return -1;
    if (std::memcmp(header, kBannerMagic, sizeof kBannerMagic) != 0) return -1;
    const int h = readBE16(header + 12), w = readBE16(header + 14);
    // Widened before multiplying: 65535 x 65535 x 2 is 8589672450, too large for 32 bits.
    const int64_t bytes = int64_t(2) * w * h;
    // The cast through uint32_t keeps a size field with its top bit set from turning negative.
    if (int64_t(uint32_t(readBE32(header + 8))) != bytes) return -1;
    if (bytes > MaxBannerBytes) return -1;
    if (file->size() - offset < bytes + kHeaderBytes) return -1;
    *width = w;
    *height = h;
    return bytes;
}

// Copies the top bits into the low ones so the full range is reached: 31 gives 248 | 7 = 255, and
// 0 stays 0.
uint32_t widen(uint32_t channel)
{
    return (channel << 3) | (channel >> 2);
}

} // namespace

int readBE16(const uint8_t *bytes)
{
    return int(bytes[0]) << 8 | bytes[1];
}

int readBE32(const uint8_t *bytes)
{
    return int(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
}

bool bannerValid(AFileProto *file, int64_t offset)
{
    int width = 0, height = 0;
    // A width or height of 0 gives 0 bytes and still counts as valid; only -1 means refused.
    return bannerDataBytes(file, offset, &width, &height) >= 0;
}

AImage decodeBanner(AFileProto *file, int64_t offset)
{
    int width = 0, height = 0;
    const int64_t bytes = bannerDataBytes(file, offset, &width, &height);
    if (bytes < 0) return AImage();
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (bytes > 0 && !readAt(file, offset + kHeaderBytes, data.data(), bytes)) return AImage();
    AImage image;
    image.create(width, height);
    int32_t *cells = image.cells();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With width 320, pixel (5, 3) lies at 1 x 1280 + 20 + 2 = 1302.
            const int64_t at = int64_t(y / 2) * width * 4 + int64_t(x) * 4 + (y & 1) * 2;
            // The last row of an odd height takes the first halves of its pair's words; the
            // second halves lie beyond the data and stay 0.
            if (at + 2 > bytes) continue;
            const uint32_t pixel = uint32_t(readBE16(data.data() + at));
            const uint32_t argb = 0xFF000000u | widen((pixel >> 10) & 31) << 16 |
                                  widen((pixel >> 5) & 31) << 8 | widen(pixel & 31);
            cells[int64_t(y) * width + x] = int32_t(argb);
        }
    }
    return image;
}

AImage readBanner(AFileProto *file, int64_t offset, int kind)
{
    if (kind == -1) return bannerValid(file, offset) ? decodeBanner(file, offset) : AImage();
    if (kind == 0) return decodeBanner(file, offset);
    return AImage();
}

int bannerKind(AFileProto *file, int64_t offset)
{
    return bannerValid(file, offset) ? 0 : -1;
}

int aifKind(AFileProto *file, int64_t offset)
{
    uint8_t head[64];
    // All 64 bytes must be readable although only the first 20 are examined, so a shorter
    // remainder gives -1.
    if (!readAt(file, offset, head, sizeof head)) return -1;
    if (head[4] != 0xEB || head[8] != 0xEB || head[12] != 0xEB) return -1;
    if (uint32_t(readBE32(head + 16)) != 0xEF000011u) return -1;
    return uint32_t(readBE32(head)) == 0xE1A00000u ? 1 : 0;
}

AData readAif(AFileProto *file, int64_t offset, int kind)
{
    if (kind == -1) aifKind(file, offset);
    return AData();
}
