// The display list processor's "vdlp_3do" shader, compiled and run by Mesa in a surfaceless
// EGL context, against the CLUT blending rules computed here on the processor.
#include <gtest/gtest.h>

#ifdef STELVAR_HAVE_EGL
// Draws a one-row texture of chosen texels through the shader into an offscreen frame buffer,
// reads the row back and compares each pixel with Model::shade. The same palette, background and
// select switch feed both the uniforms and the model, so a difference means the two disagree on
// the blending. OffscreenContext has to be current before any GL call and outlive the last one.
// The define has to precede the GL headers, which otherwise leave out the prototypes of the newer
// functions.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define STELVAR_LSAN 1
#endif

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, with no error raised here.
std::string readSource(const char *name)
{
    std::ifstream in(std::string(STELVAR_SOURCE_DIR) + "/3do/shaders/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A current OpenGL context without a window, or none (the test then skips).
struct OffscreenContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    OffscreenContext()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
            // Cleared so that the destructor does not terminate a display that was never
            // initialised.
            display = EGL_NO_DISPLAY;
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) return;
        // No surface at all: the picture goes into a frame-buffer object.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // With no matching config, a context without one is tried; if the driver refuses that too,
        // ready() stays false.
        if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
            config = EGL_NO_CONFIG_KHR;
        // No attributes, so no core profile is requested: the test draws with glBegin and
        // GL_QUADS, which core profiles lack.
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        if (context != EGL_NO_CONTEXT && !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            eglDestroyContext(display, context);
            context = EGL_NO_CONTEXT;
        }
    }
    ~OffscreenContext()
    {
        if (context != EGL_NO_CONTEXT) {
            // Released first, because a context that is still current is only marked for deletion.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
        if (display != EGL_NO_DISPLAY) eglTerminate(display);
    }
    bool ready() const { return context != EGL_NO_CONTEXT; }
};

// Returns 0 on failure. The log is appended to, so the message for the second shader also carries
// the first one's output.
GLuint compile(GLenum kind, const std::string &source, std::string &log)
{
    const GLuint shader = glCreateShader(kind);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char buffer[2048] = {};
    glGetShaderInfoLog(shader, sizeof buffer - 1, nullptr, buffer);
    log += buffer;
    return ok ? shader : 0;
}

// The rules of the shader, per channel, in floating point.
struct Model {
    // The highest index is 31 (texel 255 gives 31.875) and shade() also reads the entry after it.
    float palette[34][3];
    float back[3];
    bool select;

    void shade(const uint8_t texel[4], float out[3]) const
    {
        float index[3], fraction[3];
        for (int c = 0; c < 3; ++c) {
            // This works out to texel / 8: 100 gives 12.5, so index 12 and fraction 0.5, halfway
            // between entries 12 and 13.
            const float t = texel[c] / 255.0f * (32.0f * 255.0f / 256.0f);
            index[c] = std::floor(t);
            fraction[c] = t - index[c];
            const int i = int(index[c]);
            out[c] = palette[i][c] + (palette[i + 1][c] - palette[i][c]) * fraction[c];
        }
        // Only when all three indices are 0 does the background show, and each channel's fraction
        // is then used a second time. With the test's palette, red 4 has fraction 0.5: entries 3
        // and 11 give 7, and halfway from the background's 63.75 that is about 35.4 of 255.
        if (index[0] < 1 && index[1] < 1 && index[2] < 1)
            for (int c = 0; c < 3; ++c) out[c] = back[c] + (out[c] - back[c]) * fraction[c];
        // Comes last, so it also overrides the background: alpha 255 gives the texel's own colour,
        // alpha 0 changes nothing.
        if (select)
            for (int c = 0; c < 3; ++c) out[c] += (texel[c] / 255.0f - out[c]) * (texel[3] / 255.0f);
    }
};

TEST(VdlpShader, BlendsTheClutAsTheRulesSay)
{
#ifdef STELVAR_LSAN
    // The OpenGL driver keeps allocations of its own until the process ends.
    __lsan::ScopedDisabler driverAllocations;
#endif
    // Declared after the leak disabler, so it is torn down while that is still in force.
    OffscreenContext gl;
    if (!gl.ready()) GTEST_SKIP() << "no surfaceless OpenGL context";

    std::string log;
    const GLuint vertex = compile(GL_VERTEX_SHADER, readSource("vdlp_3do.vert"), log);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, readSource("vdlp_3do.frag"), log);
    ASSERT_NE(vertex, 0u) << log;
    ASSERT_NE(fragment, 0u) << log;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);

    // Texels: every index and fraction step of one channel, index 0 in all three (the
    // background), and P-bit pixels.
    std::vector<uint8_t> texels;
    // A step of 3 is below the 8 values of an index and shares no factor with 8, so red meets all
    // 32 indices and all eight fractions. Alpha 0 keeps these 86 texels the same in both passes.
    for (int v = 0; v < 256; v += 3)
        texels.insert(texels.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), 0});
    texels.insert(texels.end(), {0, 0, 0, 0, 3, 5, 7, 0, 4, 0, 2, 255, 200, 100, 50, 255, 8, 16, 24, 128});
    const int width = int(texels.size() / 4);

    Model model{};
    for (int j = 0; j < 34; ++j) {
        // Entries 32 and 33 repeat entry 31, so the colour stays flat above index 31.
        const int entry = j < 32 ? j : 31;
        model.palette[j][0] = float((entry * 8 + 3) % 256) / 255.0f;
        model.palette[j][1] = float((255 - entry * 7) % 256) / 255.0f;
        model.palette[j][2] = float((entry * entry) % 256) / 255.0f;
    }
    model.back[0] = 0.25f;
    model.back[1] = 0.5f;
    model.back[2] = 0.75f;

    GLuint source = 0, target = 0, framebuffer = 0;
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    // Nearest filtering keeps neighbouring texels from mixing; the default minifying filter would
    // also need mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // One pixel per texel, which lets pixel x be checked against texel x.
    glViewport(0, 0, width, 1);
    // The target was bound last; without this the draw would sample the texture it is writing to.
    glBindTexture(GL_TEXTURE_2D, source);

    for (bool select : {false, true}) {
        SCOPED_TRACE(select ? "direct colour selected" : "CLUT only");
        model.select = select;
        // Has to come before the glUniform calls, which write to the program in use.
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "texUnit0"), 0);
        glUniform3fv(glGetUniformLocation(program, "xPal"), 34, &model.palette[0][0]);
        glUniform3fv(glGetUniformLocation(program, "xBack"), 1, model.back);
        glUniform1f(glGetUniformLocation(program, "xSel"), select ? 1.0f : 0.0f);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<uint8_t> drawn(size_t(width) * 4);
        glReadPixels(0, 0, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
        // Also catches errors left by the setup above. A uniform name the program lacks raises
        // none, since location -1 is ignored.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (int x = 0; x < width; ++x) {
            float expected[3];
            model.shade(&texels[size_t(x) * 4], expected);
            // Rounding to 8 bits takes up to 0.5 of the tolerance; the rest allows for differences
            // in float arithmetic.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(drawn[size_t(x) * 4 + size_t(c)], expected[c] * 255.0f, 1.5f)
                    << "texel " << x << " channel " << c;
            // The output is opaque even where the texel's alpha is 0.
            EXPECT_EQ(drawn[size_t(x) * 4 + 3], 255);
        }
    }
    // An ASSERT that fails earlier skips these calls; the objects then go with the context.
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

} // namespace

#else

// Same name as the real test, so a build without EGL reports it as skipped instead of dropping it.
TEST(VdlpShader, BlendsTheClutAsTheRulesSay)
{
    GTEST_SKIP() << "built without EGL";
}

#endif
