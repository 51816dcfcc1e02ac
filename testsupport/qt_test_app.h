// The one QApplication of a Qt test program, made on first use and kept for the life of the
// process as the program's own is. Qt picks the platform from QT_QPA_PLATFORM (offscreen in
// the test run; call ensureGlDisplay() from "testsupport/gl_display.h" first for OpenGL).
#pragma once

#include <QApplication>

inline QApplication *testApp()
{
    static int argc = 1;
    static char name[] = "stelvar_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return app;
}

// The font configuration library, Mesa, the X libraries and D-Bus keep allocations for the life of
// the process that the leak checker would report at exit.
extern "C" __attribute__((used)) inline const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libX11\nleak:libxcb\nleak:libdbus\n";
}
