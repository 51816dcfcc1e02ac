// The one QApplication of a Qt test program, made on first use and kept for the life of the
// process as the program's own is. Qt picks the platform from QT_QPA_PLATFORM (offscreen in
// the test run; call ensureGlDisplay() from "testsupport/gl_display.h" first for OpenGL). The
// leak checker's suppressions of the libraries below Qt are linked into every test program
// (testsupport/lsan_suppressions.cpp).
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
