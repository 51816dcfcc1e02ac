// Turns DSP instruments into the compiled-in instrument table and the native routine sources:
//   dsp_optimazers <output folder> <instrument folder>
//   dsp_optimazers --disc <output folder> <3DO disc image>   (the disc's "System/Audio/dsp")
#include <cstdio>
#include <cstring>

#include "dsp3do/dsp_instrument_file.h"
#include "media/dumpadapter_3do_cd.h"

int main(int argc, char **argv)
{
    const bool disc = argc == 4 && std::strcmp(argv[1], "--disc") == 0;
    if (argc != 3 && !disc) {
        std::fprintf(stderr,
                     "usage: %s <output folder> <instrument folder> | --disc <output folder> <image>\n",
                     argv[0]);
        return 2;
    }
    if (disc) {
        dumpAdapter3DOcd::setDspTools({dspTranslateInstrument, dspMergeInstrumentSources});
        AFile *image = new AFile(AString(argv[3]));
        image->open(1);
        dumpAdapter3DOcd adapter(image);
        if (!adapter.isValid()) {
            std::fprintf(stderr, "%s is not a 3DO disc image\n", argv[3]);
            return 1;
        }
        adapter.makeOptimazers(AString(argv[2]));
        return AFile::exists(AString(argv[2]) + "/dsp_3do_instruments_reg.cpp") ? 0 : 1;
    }
    if (!makeOptimazers(AString(argv[1]), AString(argv[2]))) {
        std::fprintf(stderr, "cannot write the instrument sources into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
