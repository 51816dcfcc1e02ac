// The pieces the state file's diagnostics are written from.
#pragma once

#include "acore/astring.h"

#include <cstdint>

// A name or path in double quotes.
inline AString quoted(const AString &text)
{
    return "\"" + text + "\"";
}

// An offset, length or count in decimal.
inline AString number(int64_t value)
{
    return AString::format("%lld", static_cast<long long>(value));
}
