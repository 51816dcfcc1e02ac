// The frontend window of a test or benchmark program that runs a 3DO boot program: a real
// QFrontend under X (a private Xvfb when there is no display, GL from Mesa) that serves a BIOS
// image from memory and drops the sound frames its output cannot take.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frontend/qfrontend.h"
#include "testsupport/gl_display.h"

class biosHost : public QFrontend {
public:
    explicit biosHost(const QString &dir) : QFrontend(dir, nullptr) { testMode = true; }
    std::vector<uint8_t> bios;
    int xMediaRead(int media, void *buffer, int size) override
    {
        if (media != 1 || bios.empty()) return -1;
        const int n = std::min<int>(size, int(bios.size()));
        std::memcpy(buffer, bios.data(), size_t(n));
        return n;
    }
};

// The program's one window of width x height, shown with its GL context current; made on the
// first call (with the QApplication before it), null when there is no X display with GL.
inline biosHost *openBiosHost(const char *program, int width, int height)
{
    static biosHost *host = nullptr;
    if (host) return host;
    if (!ensureGlDisplay()) return nullptr;
    static int argc = 1;
    static std::vector<char> name(program, program + std::strlen(program) + 1);
    static char *argv[] = {name.data(), nullptr};
    new QApplication(argc, argv);
    static QTemporaryDir *dir = new QTemporaryDir();
    host = new biosHost(dir->path());
    host->resize(width, height);
    host->show();
    if (!QTest::qWaitForWindowExposed(host)) return nullptr;
    host->makeCurrent();
    return host;
}
