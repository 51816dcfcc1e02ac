// Counts the diagnostic lines (aLog) holding a given text that are written while it lives; the
// lines go nowhere else meanwhile. One at a time. Header only.
#pragma once

#include "acore/alog.h"

#include <string>

class LogCount {
public:
    explicit LogCount(const std::string &needle) : previous(aSetLogSink(&take))
    {
        text() = needle;
        count() = 0;
    }
    ~LogCount() { aSetLogSink(previous); }
    LogCount(const LogCount &) = delete;
    LogCount &operator=(const LogCount &) = delete;

    // The lines so far; may be set back to 0.
    static int &count()
    {
        static int n = 0;
        return n;
    }

private:
    static std::string &text()
    {
        static std::string needle;
        return needle;
    }
    static void take(const AString &line)
    {
        if (std::string(line.constData()).find(text()) != std::string::npos) ++count();
    }
    aLogSink previous;
};
