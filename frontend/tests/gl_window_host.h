// The frontend's window on a real X display with OpenGL (a private Xvfb with Mesa when there
// is no display), for the frontend's tests and benchmarks: the one application, a window
// shown at a given size with its GL context current, the grab of what the X server shows,
// and a frontend that serves media from a table and is installed as gFrontend.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "frontend/qfrontend.h"
#include "testsupport/gl_display.h"
#include "testsupport/qt_test_app.h"
#include "testsupport/recording_frontend.h"

// Makes the application on an X display with GL once; false when there is none. OpenAL
// plays into its null device unless the environment names another.
inline bool glWindowApp()
{
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (!QApplication::instance()) {
        if (!ensureGlDisplay()) return false;
        testApp();
    }
    return QGuiApplication::platformName() == "xcb";
}

// Shows the frontend at width x height, waits until the window is exposed at that size and
// makes its GL context current; false when the window did not come up so.
inline bool showWindow(QFrontend &fe, int width, int height)
{
    fe.resize(width, height);
    fe.show();
    if (!QTest::qWaitForWindowExposed(&fe)) return false;
    for (int i = 0; i < 200 && (fe.width() != width || fe.height() != height); ++i) QTest::qWait(5);
    QCoreApplication::processEvents();
    fe.makeCurrent();
    return fe.width() == width && fe.height() == height;
}

// One shown frontend for the whole program, made on first use (so that listing tests or
// benchmarks needs no display); null without a display with GL.
inline QFrontend *sharedGlWindow(int width, int height)
{
    static QFrontend *frontend = nullptr;
    static bool tried = false;
    if (tried) return frontend;
    tried = true;
    if (!glWindowApp()) return nullptr;
    static QTemporaryDir dir;
    auto *shown = new QFrontend(dir.path(), nullptr);
    if (!showWindow(*shown, width, height)) return nullptr;
    frontend = shown;
    return frontend;
}

// The whole window as the X server shows it, after GL has finished drawing.
inline QImage grabWindow(QFrontend &fe)
{
    fe.makeCurrent();
    glFinish();
    return fe.screen()->grabWindow(fe.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Where a test leaves what a person should look at: $STELVAR_ARTEFACTS, else the working
// folder.
inline QString artefactDir()
{
    const QByteArray dir = qgetenv("STELVAR_ARTEFACTS");
    return dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
}

// The window frontend with the host's media table, installed as gFrontend for its lifetime.
// Sound frames the output cannot take are dropped, not waited for.
class TestFrontend : public WithMediaTable<QFrontend> {
public:
    explicit TestFrontend(const QString &dir) : WithMediaTable<QFrontend>(dir, nullptr) { testMode = true; }

private:
    ScopedFrontend installed{this};
};

// One shown TestFrontend for the whole program, made on first use like sharedGlWindow, and
// gFrontend from then on; null without a display with GL.
inline TestFrontend *sharedTestWindow(int width, int height)
{
    static TestFrontend *frontend = nullptr;
    static bool tried = false;
    if (tried) return frontend;
    tried = true;
    if (!glWindowApp()) return nullptr;
    static QTemporaryDir dir;
    auto *shown = new TestFrontend(dir.path());
    if (!showWindow(*shown, width, height)) return nullptr;
    frontend = shown;
    return frontend;
}

// The fixture base of the window tests: each test skips without a display with GL, and fails
// in CI, where the display is part of the set-up.
class GlWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { glWindowApp(); }
    void SetUp() override
    {
        if (!QApplication::instance() || QGuiApplication::platformName() != "xcb") {
            if (std::getenv("CI")) FAIL() << "no X display with GL";
            GTEST_SKIP() << "no X display with GL";
        }
    }
};
