// Turns a folder of DSP instrument files into the compiled-in instrument table and the native
// routine sources: dsp_optimazers <output folder> <instrument folder>
#include <cstdio>

#include "dsp3do/dsp_instrument_file.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> <instrument folder>\n", argv[0]);
        return 2;
    }
    if (!makeOptimazers(AString(argv[1]), AString(argv[2]))) {
        std::fprintf(stderr, "cannot write the instrument sources into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
