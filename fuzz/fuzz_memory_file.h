// Shared by the media harnesses: the fuzzer's bytes as a read-only file for an adapter.
#pragma once

#include "acore/afile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The constructor copies the input, so reads do not depend on the caller's buffer, and every
// method treats a zero mode as a closed file.
class fuzzMemoryFile : public AFileProto {
public:
    fuzzMemoryFile(const uint8_t *data, size_t size) : bytes(data, data + size) { mode = Read; }
    int64_t size() override { return mode ? int64_t(bytes.size()) : 0; }
    bool seek(int64_t to) override
    {
        // A position beyond the end is accepted; the next read there gives 0.
        if (!mode || to < 0) return false;
        position = to;
        return true;
    }
    int64_t pos() override { return mode ? position : -1; }
    int read(void *buffer, int n) override
    {
        if (!mode) return -1;
        // Tested before the subtraction, so take stays positive: 10 bytes at position 8 give 2
        // when 4 are asked.
        if (n <= 0 || position >= int64_t(bytes.size())) return 0;
        const int64_t take = std::min<int64_t>(n, int64_t(bytes.size()) - position);
        std::memcpy(buffer, bytes.data() + position, size_t(take));
        position += take;
        return int(take);
    }

private:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};
