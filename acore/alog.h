// The program's diagnostic output: one line at a time to standard error. Every subsystem below
// the user interface logs through these calls, so none of them needs Qt to say something.
#pragma once

#include "acore/astring.h"

// Writes the text and a line end as one write, so lines of different threads never interleave.
void aLog(const AString &line);
// The same for a printf-style line.
void aLogf(const char *format, ...) __attribute__((format(printf, 1, 2)));
