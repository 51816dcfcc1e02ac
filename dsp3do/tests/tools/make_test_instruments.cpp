// Writes one of the synthetic instrument sets:
//   make_test_instruments <set> <folder>         as IFF files in the folder
//   make_test_instruments --disc <set> <image>   as a plain 3DO disc image holding them in
//                                                "System/Audio/dsp"
#include <cstdio>
#include <cstring>
#include <string>

#include "dsp3do/tests/dsp_test_instruments.h"
#ifdef STELVAR_SYNTHETIC_MEDIA
#include "testsupport/synthetic_media.h"
#endif

namespace {

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    const bool disc = argc == 4 && std::strcmp(argv[1], "--disc") == 0;
    if (argc != 3 && !disc) {
        std::fprintf(stderr, "usage: %s <set> <folder> | --disc <set> <image>\n", argv[0]);
        return 2;
    }
    const auto set = dsptest::instrumentSet(argv[disc ? 2 : 1]);
    // An empty set ends with 2, like a usage error, while 1 is kept for failed writes.
    if (set.empty()) return 2;
    if (disc) {
#ifndef STELVAR_SYNTHETIC_MEDIA
        std::fprintf(stderr, "disc images need the test support library\n");
        return 2;
#else
        // The tree is built from the inside out, so dsp has its files before audio takes it in.
        synth::OperaDir dsp{"dsp", {}, {}};
        for (const TestInstrument &t : set) dsp.files.push_back({t.title, t.file()});
        synth::OperaDir audio{"Audio", {dsp}, {}};
        synth::OperaDir system{"System", {audio}, {}};
        synth::OperaVolume volume;
        volume.root.dirs.push_back(system);
        return writeFile(argv[3], synth::plainImage(synth::buildOperaVolume(volume))) ? 0 : 1;
#endif
    }
    for (const TestInstrument &t : set) {
        // Cuts the title at its first dot, so "a.b.dsp" becomes "a.ins"; without a dot, find gives
        // npos and substr keeps the whole title. The folder must already exist, since fopen
        // creates no directories.
        const std::string path = std::string(argv[2]) + "/" + t.title.substr(0, t.title.find('.')) + ".ins";
        if (!writeFile(path, t.file())) return 1;
    }
    return 0;
}
