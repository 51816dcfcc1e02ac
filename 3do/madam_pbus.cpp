/*
 * Turns the state of the emulated controllers into the bytes the port shifts out. buildStream
 * walks the devices in order, asks packetLength whether the next packet still fits and lets
 * encodePacket pick the encoder by kind; the encoder's return value moves the write position on.
 * packetLength and the encoders therefore have to agree on each length. The light gun also needs
 * the picture size, which lightGunPosition uses to compute the beam position, and it may add a
 * crosshair to the overlay.
 */
#include "3do/madam_pbus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pbus {

namespace {

// 32-bit signed arithmetic that wraps like the hardware's instead of overflowing.
int32_t mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(int64_t(a) * int64_t(b)));
}
int32_t add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
int32_t div(int32_t a, int32_t b)
{
    if (b == 0) return 0;
    if (b == -1) return int32_t(0u - uint32_t(a));
    return a / b;
}

bool pressed(feInputData &device, uint32_t control)
{
    return device.readControl(control) != 0;
}

void put16(uint8_t *out, uint32_t v)
{
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
}
void put32(uint8_t *out, uint32_t v)
{
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

uint32_t motion10(int32_t v)
{
    // The mask keeps the low ten bits of the clamped value: -1 becomes 0x3FF and 600 becomes 511.
    return uint32_t(std::clamp(v, -512, 511)) & 0x3FF;
}

// A flight stick axis from -1.0 to 1.0 (16.16) as a 10-bit field.
uint32_t stickAxis(int32_t v)
{
    // Adding 1.0 moves the range to 0 .. 0x20000: -1.0 gives 0, the centre 512, and 1.0 gives
    // 1024, which the clamp lowers to 1023. The sum is 64-bit so that a large v cannot overflow.
    const int64_t field = (int64_t(v) + 0x10000) >> 7;
    return uint32_t(std::clamp<int64_t>(field, 0, 1023));
}
uint32_t throttleAxis(int32_t v)
{
    // The sign is dropped: 0 gives 1023, and 1.0 in either direction gives 1024, limited to 1023,
    // hence 0.
    const int64_t magnitude = std::llabs(int64_t(v)) >> 6;
    return uint32_t(1023 - std::min<int64_t>(magnitude, 1023));
}

int joypad(feInputData &d, uint8_t *out)
{
    // Controls 0-10: Up, Down, Left, Right, A, B, C, X, P, L, R.
    static const int bits[11] = {11, 12, 9, 10, 8, 7, 6, 4, 5, 2, 3};
    uint32_t v = 0x8000;
    for (uint32_t c = 0; c < 11; ++c)
        if (pressed(d, c)) v |= 1u << bits[c];
    put16(out, v);
    return 2;
}

int mouse(feInputData &d, uint8_t *out)
{
    uint32_t v = 0x49000000;
    if (pressed(d, 0)) v |= 1u << 23;
    if (pressed(d, 1)) v |= 1u << 22;
    if (pressed(d, 2)) v |= 1u << 21;
    // Separate statements fix the order of the reads, Y before X; within one expression the
    // compiler could choose it.
    const int32_t y = d.readControl(4);
    const int32_t x = d.readControl(3);
    v |= motion10(y) << 10 | motion10(x);
    put32(out, v);
    return 4;
}

int lightGun(feInputData &d, uint8_t *out, int32_t width, int32_t height, ATArray<feScreenPoint> *overlay)
{
    const bool fire = pressed(d, 0);
    // Control 1 reloads and counts as a trigger pull too, so it sets bit 23 as well as changing
    // the last byte.
    const bool trigger = fire || pressed(d, 1);
    const int32_t y = d.readControl(3);
    const int32_t x = d.readControl(2);
    const bool service = pressed(d, 4);
    const bool coin = pressed(d, 5);
    const bool start = pressed(d, 6);
    const bool holster = pressed(d, 7);
    const bool reload = pressed(d, 1);
    if (pressed(d, 8) && overlay) {
        feScreenPoint cross;
        cross.kind = 0;
        cross.y = d.readControl(3) >> 16;
        cross.x = d.readControl(2) >> 16;
        if (overlay->capacity() == 0) overlay->reserve(32);
        overlay->append(cross);
    }
    // The mask keeps the position in bits 0-16, clear of the button bits and the 0x4D in the top
    // byte.
    uint32_t v = 0x4D000000 | (lightGunPosition(x, y, width, height) & 0x1FFFF);
    if (trigger) v |= 1u << 23;
    if (service) v |= 1u << 22;
    if (coin) v |= 1u << 21;
    if (start) v |= 1u << 20;
    if (holster) v |= 1u << 19;
    put32(out, v);
    out[4] = reload ? 0x00 : 0x1F;
    return 5;
}

int orbAtak(feInputData &d, uint8_t *out)
{
    // Controls 0-4: Service, LeftCoin, LeftStart, RightCoin, RightStart.
    static const int bits[5] = {0, 5, 1, 4, 2};
    uint8_t v = 0;
    for (uint32_t c = 0; c < 5; ++c)
        if (pressed(d, c)) v |= uint8_t(1u << bits[c]);
    out[0] = 0xC0;
    out[1] = 0x00;
    out[2] = v;
    return 3;
}

int flightStick(feInputData &d, uint8_t *out)
{
    const uint32_t y = stickAxis(d.readControl(13));
    const uint32_t x = stickAxis(d.readControl(12));
    const uint32_t z = throttleAxis(d.readControl(14));
    // Controls 0-11: Up, Down, Left, Right, A, B, C, X, P, L, R, Fire.
    static const int bits[12] = {11, 10, 8, 9, 14, 13, 12, 6, 7, 5, 4, 15};
    uint32_t buttons = 0;
    for (uint32_t c = 0; c < 12; ++c)
        if (pressed(d, c)) buttons |= 1u << bits[c];
    out[0] = 0x01;
    out[1] = 0x00;
    out[2] = 0x00;
    put32(out + 3, x << 22 | y << 12 | z << 2 | 3);
    put16(out + 7, buttons);
    return 9;
}

} // namespace

int packetLength(int32_t kind)
{
    switch (kind) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 5;
    case 3: return 3;
    case 4: return 9;
    default: return 0;
    }
}

uint32_t lightGunPosition(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width == 0 || height == 0) return 0;
    int32_t g;
    if (width == 320 || width == 640) {
        // On a 320 x 240 picture the point (160, 120) scales to xs = 320, ys = 240. Then g = (320
        // * 1024 + 121 * 813451) / 5 = 19751050, and (19751050 + 351948) >> 10 = 19631.
        const int32_t xs = int32_t(uint16_t(div(mul(x >> 16, 640), width)));
        const int32_t ys = div(mul(y >> 16, 480), height);
        g = div(add(xs << 10, mul(add(ys, 2) >> 1, 813451)), 5);
        g = add(g, 351948) >> 10;
    } else {
        const int32_t xs = int32_t(uint16_t(div(mul(int16_t(uint32_t(x) >> 16), 768), width)));
        const int32_t ys = div(mul(int16_t(uint32_t(y) >> 16), 576), height);
        g = div(add(xs << 10, mul(add(ys, -40) >> 1, 813451)), 5);
        g = add(g, 14028) >> 10;
    }
    return uint32_t(g);
}

int encodePacket(feInputData &device, uint8_t *out, int32_t width, int32_t height,
                 ATArray<feScreenPoint> *overlay)
{
    switch (device.kind) {
    case 0: return joypad(device, out);
    case 1: return mouse(device, out);
    case 2: return lightGun(device, out, width, height, overlay);
    case 3: return orbAtak(device, out);
    case 4: return flightStick(device, out);
    default: return 0;
    }
}

void buildStream(ATArray<feInputData> *devices, uint8_t stream[kStreamBytes], int32_t width, int32_t height,
                 ATArray<feScreenPoint> *overlay)
{
    std::memset(stream, 0xFF, kStreamBytes);
    if (!devices) return;
    int position = 0;
    for (int i = 0; i < devices->count() && position <= kPacketLimit; ++i) {
        feInputData &device = (*devices)[i];
        const int length = packetLength(device.kind);
        // An unknown kind takes no bytes and does not end the chain.
        if (length == 0) continue;
        // Five light guns and a mouse end exactly at 29 bytes and all fit; a joypad after them
        // would end at 31 and stops the loop.
        if (position + length > kPacketLimit) break;
        position += encodePacket(device, stream + position, width, height, overlay);
    }
}

} // namespace pbus
