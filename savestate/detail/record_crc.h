// The checksum of a state record: the complement of the standard CRC-32, as dataCrc32 gives
// it. A save and a load each run it over every byte of the machine's memories, so it folds
// the bytes with carry-less multiplication where the processor has it.
#pragma once

#include <cstdint>

uint32_t recordCrc32(const uint8_t *bytes, int64_t length);
// The same of bytes that follow others whose checksum is previous, so a stream is summed in
// blocks: recordCrc32(b, n, recordCrc32(a, m)) is the checksum of a followed by b.
uint32_t recordCrc32(const uint8_t *bytes, int64_t length, uint32_t previous);
