// The program's diagnostic output: one line at a time, to standard error unless a sink is set
// (the debugger's log window, a test that checks what was said).
//
// The one log route: aLog (and aLogf) is the only call the program's code makes to say
// something, in every subsystem, so none of them needs Qt or a frontend to do it. The frontend's
// Frontend::xLog (machine/frontend.h) is not a second way in: it is a place lines can be shown,
// and a frontend that shows them takes them by setting a sink here that forwards to it (and
// puts the previous sink back when it goes). Code never calls xLog to log. Without a sink the
// lines go to standard error, before the window exists and in tools and tests alike. Only a
// message printed just before the program aborts bypasses aLog (the sink may be what failed).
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
