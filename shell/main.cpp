// Start-up of the program. The windowed emulator is not assembled yet, so the program loads
// its translation table and runs the self checks of the parts that exist, printing each result.
#include <cstdio>

#include "acore/acore.h"
#include "shell/loadtranslation.h"

int main()
{
    const int translated = loadTranslation();
    std::fprintf(stderr, "Translation texts loaded = %d\n", translated);

    const bool textMap = textMapSelfTest();
    std::fprintf(stderr, "Text map self test = %s\n", textMap ? "true" : "false");

    const bool files = AFile::selfTest(AString("."));
    std::fprintf(stderr, "File self test = %s\n", files ? "true" : "false");

    std::fprintf(stderr, "The emulator window is not part of this build; only the self checks ran.\n");
    return textMap && files ? 0 : 1;
}
