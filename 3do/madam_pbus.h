// The control port (PBUS): the 3DO's controllers form a daisy chain that shifts its state out
// as one bit stream, which MADAM stores into memory by DMA once per field.
//
// Each emulated device becomes one packet of its kind; multi-byte fields are big-endian:
//   0 joypad       2 bytes  bit 15 set; 12 Down 11 Up 10 Right 9 Left 8 A 7 B 6 C 5 P 4 X 3 R 2 L
//   1 mouse        4 bytes  0x49; bits 23-21 left, middle, right; 19-10 Y and 9-0 X motion,
//                           clamped to 10-bit two's complement
//   2 light gun    5 bytes  0x4D; 23 trigger, 22 service, 21 coin, 20 start, 19 holster,
//                           16-0 the beam position; then 0x00 while reloading, else 0x1F
//   3 OrbAtak      3 bytes  0xC0 0x00; 0 service 1 left start 2 right start 4 right coin 5 left coin
//   4 flight stick 9 bytes  0x01 0x00 0x00; X, Y, Z axes as 10-bit fields and bits 1-0 set;
//                           15 fire 14 A 13 B 12 C 11 Up 10 Down 9 Right 8 Left 7 P 6 X 5 L 4 R
// The chain holds 240 bits, of which the first 29 bytes carry packets: a device whose packet
// would reach byte 29 is left out together with every device after it.
#pragma once

#include <cstdint>

#include "acore/atarray.h"
#include "machine/frontend.h"

namespace pbus {

constexpr int kStreamBytes = 64;
constexpr int kPacketLimit = 29;

// The packet length of a device kind; 0 for a kind the port does not know.
int packetLength(int32_t kind);

// The light gun's beam position for a picture position (16.16 pixels) on a picture of
// width x height pixels; 0 for a picture without size.
uint32_t lightGunPosition(int32_t x, int32_t y, int32_t width, int32_t height);

// Encodes one device at out (room for its packet length), reading its controls in the order
// the hardware samples them. A light gun with its crosshair control pressed appends its aim to
// overlay. Returns the bytes written (0 for an unknown kind).
int encodePacket(feInputData &device, uint8_t *out, int32_t width, int32_t height,
                 ATArray<feScreenPoint> *overlay);

// Fills the 64-byte stream (0xFF where no device reports) from the devices in order.
void buildStream(ATArray<feInputData> *devices, uint8_t stream[kStreamBytes], int32_t width, int32_t height,
                 ATArray<feScreenPoint> *overlay);

} // namespace pbus
