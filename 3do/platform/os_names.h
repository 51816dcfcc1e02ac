// Debugging name tables of the 3DO: the names of CLIO's interrupt bits and the declarations of
// the operating system's calls, by the number the ARM code passes in its SWI instruction
// (folio number * 65536 + the call's index within its folio).
#pragma once

#include <cstdint>

#include "acore/astring.h"

// The names of the set bits of CLIO's two interrupt words, word 0 bit 0 first, joined by "|".
AString clioInterruptNames(uint32_t word0, uint32_t word1);

// The declaration of an operating-system call ("Err DoIO(Item ior, const IOInfo *ioiP)"); an
// unknown number gives the folio's placeholder with the number in hexadecimal.
AString osCallPrototype(int32_t call);
