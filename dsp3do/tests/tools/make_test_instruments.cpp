// Writes one of the synthetic instrument sets as IFF files: make_test_instruments <set> <folder>
#include <cstdio>
#include <string>

#include "dsp3do/tests/dsp_test_instruments.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <set> <folder>\n", argv[0]);
        return 2;
    }
    const auto set = dsptest::instrumentSet(argv[1]);
    if (set.empty()) return 2;
    for (const TestInstrument &t : set) {
        const std::string path = std::string(argv[2]) + "/" + t.title.substr(0, t.title.find('.')) + ".ins";
        const std::vector<uint8_t> bytes = t.file();
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
