// One QApplication for a test program, on the offscreen platform unless told otherwise.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdlib>
#include <string>

#include "acore/astring.h"

inline QApplication *widgetApp()
{
    static int argc = 1;
    static char name[] = "debugger_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return app;
}

inline std::string str(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

inline std::string str(const QString &text)
{
    return text.toStdString();
}

// The font configuration library keeps caches for the life of the process.
extern "C" __attribute__((used)) inline const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
