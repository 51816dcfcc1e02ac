// AImage::deserialize on arbitrary bytes; an image that comes out serialises and reads back
// to the same sizes and cells, and small ones survive blit, scale and XOR.
#include "acore/aimage.h"
#include "acore/avarint.h"
#include "fuzz/fuzz_harness.h"

#include <cstring>
#include <initializer_list>

int fuzzImage(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    // Legal images of more than 4 MiB of cells (up to 2 GiB) only cost the run its time and
    // memory; larger ones are refused from their header, which stays tested.
    uint32_t sizes[3] = {0, 0, 0};
    size_t at = 0;
    for (uint32_t &dimension : sizes) {
        const int used = readVarint(&dimension, data + at, int(size - at));
        if (used < 0) break;
        at += size_t(used);
    }
    const double bytes = double(sizes[0]) * sizes[1] * sizes[2] * 4;
    if (bytes > 4.0 * 1024 * 1024 && bytes < 2147483648.0) return 0;
    const AImage image = AImage::deserialize(AData(data, int(size)));
    if (image.isNull()) return 0;
    const int64_t cells = int64_t(image.width()) * image.height() * image.planes();
    for (int window : {-1, 4, 64}) {
        const AImage again = AImage::deserialize(image.serialize(window));
        FUZZ_CHECK(!again.isNull());
        FUZZ_CHECK(again.width() == image.width() && again.height() == image.height() &&
                   again.planes() == image.planes());
        FUZZ_CHECK(cells == 0 || std::memcmp(again.cells(), image.cells(), size_t(cells) * 4) == 0);
        FUZZ_CHECK(again.checksum() == image.checksum());
    }
    FUZZ_CHECK(image.countOpaque() <= cells);
    if (cells <= 4096 && image.width() <= 256 && image.height() <= 256 && image.planes() <= 16) {
        AImage target;
        target.create(image.height() + 1, image.width() + 2, nullptr, 2);
        const int x = size ? int(int8_t(data[size - 1])) : 0;
        target.blit(image, x, -x / 2, x & 1);
        target.blit(target, 1, 1, 0);
        const AImage scaled = image.scaled(image.width() / 2 + 1, image.height() * 2 + 1);
        FUZZ_CHECK(!scaled.isNull());
        const AImage zero = image.xorWith(image);
        for (int64_t k = 0; k < cells; ++k) FUZZ_CHECK(zero.cells()[k] == 0);
    }
    return 0;
}

FUZZ_ENTRY(fuzzImage)
