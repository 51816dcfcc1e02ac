// Text drawing of the overlay: building a glyph page and drawing a full screen of text
// (80 x 30 characters) once its pages are cached. Needs an X display with OpenGL; run it
// under xvfb-run -a.
#include "overlay/glfontattractor.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <cstdlib>
#include <memory>

namespace {

struct Context {
    std::unique_ptr<QGuiApplication> app;
    QOffscreenSurface *surface = nullptr;
    QOpenGLContext *context = nullptr;
    QOpenGLFramebufferObject *fbo = nullptr;
};

// Kept for the whole process: Qt tears its statics down before ours.
Context *context()
{
    static Context *made = nullptr;
    if (made) return made->context ? made : nullptr;
    made = new Context;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "overlay_bench";
    static char *argv[] = {name, nullptr};
    made->app.reset(new QGuiApplication(argc, argv));
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    made->surface = new QOffscreenSurface;
    made->surface->setFormat(format);
    made->surface->create();
    auto *gl = new QOpenGLContext;
    gl->setFormat(format);
    if (!gl->create() || !gl->makeCurrent(made->surface)) return nullptr;
    made->context = gl;
    made->fbo = new QOpenGLFramebufferObject(1280, 720);
    made->fbo->bind();
    glViewport(0, 0, 1280, 720);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1280, 720, 0, -1, 1);
    return made;
}

AString screenOfText()
{
    AString text;
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 80; ++column) text += char('!' + (row * 80 + column) % 94);
        if (row < 29) text += '\n';
    }
    return text;
}

void BM_PageBuild(benchmark::State &state)
{
    if (!context()) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    for (auto _ : state) {
        glFontAttractor font;
        benchmark::DoNotOptimize(font.measure("A"));
    }
}
BENCHMARK(BM_PageBuild)->Unit(benchmark::kMillisecond);

void BM_DrawTextScreen(benchmark::State &state)
{
    if (!context()) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    glFontAttractor font;
    const AString text = screenOfText();
    const float at[2] = {0, 0};
    font.drawText(text, at, 1);
    glFinish();
    for (auto _ : state) font.drawText(text, at, 1);
    glFinish();
}
BENCHMARK(BM_DrawTextScreen)->Unit(benchmark::kMicrosecond);

// The layout alone: what the renderer itself spends on a screen of text, without the
// rasteriser (under Mesa's software rasteriser drawing is dominated by filling the glyphs).
void BM_MeasureScreen(benchmark::State &state)
{
    if (!context()) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    glFontAttractor font;
    const AString text = screenOfText();
    font.measure(text);
    for (auto _ : state) benchmark::DoNotOptimize(font.measure(text));
}
BENCHMARK(BM_MeasureScreen)->Unit(benchmark::kMicrosecond);

void BM_TextBoxScreen(benchmark::State &state)
{
    if (!context()) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    glFontAttractor font;
    const AString text = screenOfText();
    const double box[12] = {0, 0, 0, 1280, 0, 0, 1280, 720, 0, 0, 720, 0};
    const uint32_t none = 0;
    font.drawTextBox(text, box, &none, 0, 1);
    glFinish();
    for (auto _ : state) font.drawTextBox(text, box, &none, 0, 1);
    glFinish();
}
BENCHMARK(BM_TextBoxScreen)->Unit(benchmark::kMicrosecond);

} // namespace
