// A real X display for tests that need OpenGL. Qt's offscreen platform has no GL context, so
// such a test calls ensureGlDisplay() before it creates its QApplication: with no DISPLAY set
// it starts a private Xvfb (Mesa renders in software there), points DISPLAY at it and switches
// this process's Qt to the xcb platform. The server ends with the test process.
#pragma once

// False when no X server can be had (no Xvfb installed, or it would not start); a test then
// skips, or fails when the environment variable CI is set.
bool ensureGlDisplay();
