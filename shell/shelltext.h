// User-interface texts of the shell: the program's own (Russian) text looked up in the
// translation table.
#pragma once

#include <QString>

#include "acore/aqt.h"
#include "acore/atranslate.h"

inline QString shellText(const char *text)
{
    return toQString(translate(AString(text)));
}
