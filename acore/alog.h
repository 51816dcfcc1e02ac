// The program's diagnostic output: one line at a time, to standard error unless a sink is set
// (the debugger's log window, a test that checks what was said). Every subsystem below the user
// interface logs through these calls, so none of them needs Qt to say something.
#pragma once

#include "acore/astring.h"

// Writes the text and a line end as one write, so lines of different threads never interleave.
void aLog(const AString &line);
// The same for a printf-style line.
void aLogf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where lines go instead of standard error; null restores standard error. Returns the sink that
// was set before. The sink may be called from any thread.
using aLogSink = void (*)(const AString &line);
aLogSink aSetLogSink(aLogSink sink);
