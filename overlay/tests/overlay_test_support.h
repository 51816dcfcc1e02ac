// Test support for the overlay: a Qt application for the glyph source, and for drawing tests
// an OpenGL context on an X display (Mesa under Xvfb) rendering into a framebuffer object whose
// pixels are read back. Without a display the test program starts its own Xvfb
// (ensureGlDisplay); when that is impossible the drawing tests skip with a note, except under
// CI, where they fail.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include "testsupport/gl_display.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace overlaytest {

// A Qt application on the offscreen platform: fonts and painting, no OpenGL.
inline QGuiApplication *offscreenApp()
{
    // Kept for the whole process: Qt's own statics are gone by the time static destructors run.
    static QGuiApplication *app = nullptr;
    if (!app) {
        ensureRuntimeDir();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "overlay_test";
        static char *argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    return app;
}

// The shared OpenGL state of a drawing test program: a Qt application on the X display and a
// compatibility-profile context current on an offscreen surface.
struct GLWorld {
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::string note;
};

inline GLWorld &glWorld()
{
    // Kept for the whole process, like the application above.
    static GLWorld &world = *new GLWorld;
    static bool tried = false;
    if (tried) return world;
    tried = true;
    if (!ensureGlDisplay()) {
        world.note = "no X display and no Xvfb that would start";
        return world;
    }
    static int argc = 1;
    static char name[] = "overlay_gl_test";
    static char *argv[] = {name, nullptr};
    world.app = std::make_unique<QGuiApplication>(argc, argv);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    world.surface = std::make_unique<QOffscreenSurface>();
    world.surface->setFormat(format);
    world.surface->create();
    world.context = std::make_unique<QOpenGLContext>();
    world.context->setFormat(format);
    if (!world.context->create() || !world.context->makeCurrent(world.surface.get())) {
        world.note = "no OpenGL context on the display";
        world.context.reset();
    }
    return world;
}

// A drawing test: a framebuffer of the given size, window coordinates (y downwards), cleared
// to opaque black.
class GLCanvas : public ::testing::Test {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    void SetUp() override
    {
        GLWorld &world = glWorld();
        if (!world.context) {
            if (std::getenv("CI")) FAIL() << "OpenGL is required under CI: " << world.note;
            GTEST_SKIP() << "drawing test skipped: " << world.note;
        }
        world.context->makeCurrent(world.surface.get());
        fbo = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        ASSERT_TRUE(fbo->bind());
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, kHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    void TearDown() override
    {
        if (fbo) {
            fbo->release();
            fbo.reset();
        }
    }

    // Pixel at (x, y) in window coordinates as 0xAARRGGBB.
    uint32_t pixel(int x, int y)
    {
        glFinish();
        uint8_t rgba[4] = {0, 0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }

    // The framebuffer as an image, top row first.
    QImage picture()
    {
        glFinish();
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int y = 0; y < kHeight; ++y)
            glReadPixels(0, kHeight - 1 - y, kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, image.scanLine(y));
        return image;
    }

    // Pixels in the rectangle whose red, green or blue exceeds the threshold.
    int litPixels(const QImage &image, int x0, int y0, int x1, int y1, int threshold = 96)
    {
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const QRgb p = image.pixel(x, y);
                if (qRed(p) > threshold || qGreen(p) > threshold || qBlue(p) > threshold) ++lit;
            }
        return lit;
    }

    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

} // namespace overlaytest
