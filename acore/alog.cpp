/*
 * Sends each line to the installed sink or, without one, to standard error; aLogf only formats
 * before calling aLog.
 */
#include "acore/alog.h"

#include <atomic>
#include <cstdarg>
#include <unistd.h>

namespace {
std::atomic<aLogSink> gLogSink{nullptr};
}

aLogSink aSetLogSink(aLogSink sink)
{
    return gLogSink.exchange(sink);
}

void aLog(const AString &line)
{
    // Loaded once, so a sink cleared meanwhile cannot become null between test and call.
    if (const aLogSink sink = gLogSink.load()) {
        sink(line);
        return;
    }
    AString text = line;
    text += "\n";
    const char *bytes = text.constData();
    int64_t left = text.length();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, size_t(left));
        // A failed write drops the rest; a partial one continues.
        if (written <= 0) return;
        bytes += written;
        left -= written;
    }
}

void aLogf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const AString line = AString::vformat(format, args);
    va_end(args);
    aLog(line);
}
