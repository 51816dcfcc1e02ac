#include "acore/alog.h"

#include <cstdarg>
#include <unistd.h>

void aLog(const AString &line)
{
    AString text = line;
    text += "\n";
    const char *bytes = text.constData();
    int64_t left = text.length();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, size_t(left));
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
