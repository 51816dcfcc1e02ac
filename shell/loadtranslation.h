// Start-up loading of the user-interface translation.
#pragma once

#include "acore/astring.h"

// Reads the translation document (by default "translation.xml" in the current directory):
// every element "text" under the root element holds child elements "origin" (the program's
// own text, byte for byte) and "translation". The pairs whose two texts are both non-empty are
// merged into the translation table in one call; a later pair with the same origin wins.
// A missing or unparsable file, one that is not a regular file (a FIFO or a device is
// refused at once, never waited on), or one without usable pairs, leaves the table as it was.
// Returns the number of distinct origins merged.
int loadTranslation(const AString &fileName = AString("translation.xml"));
