// Pictures and programs stored in files of a medium, read through any AFileProto (a dumpFile
// over a disc file, a host file).
//
// Banner picture ("BannerScreen" on 3DO discs), numbers big-endian:
//   0  01 41 50 50 53 43 52 4E   the byte 01 and the letters APPSCRN
//   8  u32 pixel data bytes, equal to 2 x width x height
//   12 u16 height                14 u16 width               16 8 bytes not read
//   24 pixel data
// Rows are stored in pairs: for row pair p there is one 32-bit word per column x, at
// 24 + p x width x 4 + x x 4, whose first halfword is pixel (x, 2p) and whose second is pixel
// (x, 2p + 1). A pixel is 15-bit RGB (bit 15 ignored, red in bits 14-10); each 5-bit channel c
// widens to 8 bits as (c << 3) | (c >> 2). The picture comes out as one plane of 0xAARRGGBB
// cells with alpha FF.
#pragma once

#include "acore/adata.h"
#include "acore/afile.h"
#include "acore/aimage.h"

#include <cstdint>

// Banners larger than this many pixel-data bytes are refused (a 3DO banner is 320 x 240
// pixels, 150 KiB); the size fields could otherwise ask for gigabytes.
inline constexpr int64_t MaxBannerBytes = int64_t(16) << 20;

int readBE16(const uint8_t *bytes);
int readBE32(const uint8_t *bytes);

// Whether a valid banner header stands at offset and the file holds all its pixel data.
bool bannerValid(AFileProto *file, int64_t offset);
// The decoded banner; an empty image when the header is not valid or the data cannot be read.
AImage decodeBanner(AFileProto *file, int64_t offset);
// kind -1: decode when the header is valid; kind 0: decode; any other kind: an empty image.
AImage readBanner(AFileProto *file, int64_t offset, int kind);
// 0 when bannerValid passes, else -1.
int bannerKind(AFileProto *file, int64_t offset);

// ARM Image Format executables: -1 unless the words at 4, 8 and 12 are branch-with-link
// instructions (top byte EB) and the word at 16 is EF000011 (a software interrupt); then 1
// when the first word is E1A00000 (a no-operation), else 0.
int aifKind(AFileProto *file, int64_t offset);
// Probes the kind when kind is -1; there is no decoder behind it, the result is always empty.
AData readAif(AFileProto *file, int64_t offset, int kind);
