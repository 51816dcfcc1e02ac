// PNG thumbnails of states written by older versions ("IMAG" chunks), decoded with libpng.
#include "savestate/savestation.h"

#include <png.h>

#include <cstring>

namespace {

// A thumbnail is a screen picture; nothing larger is decoded.
constexpr int64_t kMaxCells = int64_t(1) << 24;
// Deflate never shrinks data by more than about 1032:1, so a picture whose filtered rows
// need more than this many bytes per stored byte cannot be in the payload at all.
constexpr int64_t kMaxInflation = 1100;

} // namespace

AImage decodePngThumbnail(const AData &png)
{
    if (png.size() < 8) return AImage();
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size()))) return AImage();
    const int64_t width = image.width;
    const int64_t height = image.height;
    // The smallest possible stored picture has one bit per pixel and a filter byte per row.
    const int64_t leastRaw = height * (1 + (width + 7) / 8);
    if (width <= 0 || height <= 0 || width * height > kMaxCells || leastRaw > kMaxInflation * png.size()) {
        png_image_free(&image);
        return AImage();
    }
    image.format = PNG_FORMAT_RGBA;
    AImage out;
    out.create(int(width), int(height), nullptr, 1);
    if (out.isNull() ||
        !png_image_finish_read(&image, nullptr, out.cells(), png_int_32(width * 4), nullptr)) {
        png_image_free(&image);
        return AImage();
    }
    // The bytes R, G, B of each pixel in memory order, then an opaque alpha.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out.cells());
    for (int64_t i = 0; i < width * height; ++i) bytes[4 * i + 3] = 255;
    return out;
}
