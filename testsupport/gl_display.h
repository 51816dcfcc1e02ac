// A real X display for tests that need OpenGL. Qt's offscreen platform has no GL context, so
// such a test calls ensureGlDisplay() before it creates its QApplication: with no DISPLAY set
// it starts a private Xvfb (Mesa renders in software there), points DISPLAY at it and switches
// this process's Qt to the xcb platform. The server ends with the test process.
#pragma once

// False when no X server can be had (no Xvfb installed, or it would not start); a test then
// skips, or fails when the environment variable CI is set.
bool ensureGlDisplay();

// Qt wants a private runtime folder (XDG_RUNTIME_DIR); without one set, a fresh folder is made
// for this process and removed when it ends (Qt leaves it empty). ensureGlDisplay calls it;
// a test on the offscreen platform calls it before its QApplication exists.
void ensureRuntimeDir();
