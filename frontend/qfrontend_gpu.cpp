// GPU resources that the devices of a hardware-rendering machine create by handle: frame
// buffers (with the read-back to and the masked write from emulated memory), textures and the
// built-in shader programs. The frontend owns every GL object; a device only holds the index.
#define GL_GLEXT_PROTOTYPES 1
#include "frontend/qfrontend.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "acore/alog.h"
#include "frontend/qfrontend_gpu.h"
#include "overlay/agltexture.h"

namespace {

// Render scales beyond this only multiply memory: a 640-pixel frame buffer at scale 6 already
// needs a 4096-texel texture.
constexpr int maxRenderScale = 6;

// The first null slot takes the object, else it is appended; the index is the handle.
template <class T>
int placeInSlot(ATArray<T *> &table, T *object)
{
    for (int i = 0; i < table.count(); ++i)
        if (!table[i]) {
            table[i] = object;
            return i;
        }
    table.append(object);
    return table.count() - 1;
}

// Deletes the object under a handle, under the widget's context, and frees its slot.
template <class T>
void deleteSlot(QGLWidget &widget, ATArray<T *> &table, int handle)
{
    T *object = gpu::slotAt<T>(table, handle);
    if (!object) return;
    widget.makeCurrent();
    delete object; // a texture handle releases its GL texture
    table[handle] = nullptr;
}

int clampScale(int scale)
{
    return std::clamp(scale, 1, maxRenderScale);
}

int maxTextureSize()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? size : 2048;
}

// Power-of-two side for n texels (2 for 1), never above the GL maximum.
int textureSide(int64_t n, int limit)
{
    if (n >= limit) return limit;
    return std::min(glPaddedSize(int(n)), limit);
}

} // namespace

// ---- frame buffers ----

int QFrontend::xCreateFBO(int32_t width, int32_t height)
{
    if (width < 1 || height < 1) return -1;
    makeCurrent();
    const int limit = maxTextureSize();
    // A scale at which the picture would not fit the largest texture is lowered, so that the
    // whole nominal area is still drawn and read back.
    int scale = clampScale(fboScale);
    while (scale > 1 && (int64_t(width) * scale > limit || int64_t(height) * scale > limit)) --scale;
    const int textureWidth = textureSide(int64_t(width) * scale, limit);
    const int textureHeight = textureSide(int64_t(height) * scale, limit);
    auto *fbo = new QGLFramebufferObject(textureWidth, textureHeight, QGLFramebufferObject::NoAttachment,
                                         GL_TEXTURE_2D, GL_RGBA8);
    if (!fbo->isValid() || !fbo->bind()) {
        // An incomplete frame buffer would take every draw and read-back of the device
        // silently; the device is told there is none.
        aLog(AString("!!!FBO creation fail!!!"));
        delete fbo;
        return -1;
    }
    // A new frame buffer starts transparent black rather than with whatever the GPU memory
    // held; the scissor of the last view must not limit that.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glEnable(GL_SCISSOR_TEST);
    fbo->release();

    const int handle = placeInSlot<QGLFramebufferObject>(fbos, fbo);
    while (fboInfo.count() <= handle) fboInfo.append(fboEntry());
    fboInfo[handle] = fboEntry{width, height, scale};
    return handle;
}

void QFrontend::xDeleteFBO(int handle)
{
    deleteSlot<QGLFramebufferObject>(*this, fbos, handle);
}

int QFrontend::xGetFBOScale(int handle)
{
    if (!gpu::slotAt<QGLFramebufferObject>(fbos, handle)) return 1;
    return fboInfo[handle].scale;
}

void QFrontend::xReadFBO(int handle, int x, int y, int width, int height, uint32_t *buffer, int smooth)
{
    QGLFramebufferObject *source = gpu::slotAt<QGLFramebufferObject>(fbos, handle);
    if (!source || !buffer || width < 1 || height < 1) return;
    makeCurrent();
    const fboEntry e = fboInfo[handle];
    const int limit = maxTextureSize();
    const int needWidth = std::min(e.width, limit), needHeight = std::min(e.height, limit);
    if (!readbackFbo || readbackFbo->width() < needWidth || readbackFbo->height() < needHeight) {
        readbackFbo.reset();
        readbackFbo = std::make_unique<QGLFramebufferObject>(
            textureSide(e.width, limit), textureSide(e.height, limit), QGLFramebufferObject::NoAttachment,
            GL_TEXTURE_2D, GL_RGBA8);
        if (!readbackFbo->isValid()) {
            aLog(AString("!!!FBO creation fail!!!"));
            readbackFbo.reset();
            return;
        }
    }
    const int readWidth = readbackFbo->width(), readHeight = readbackFbo->height();
    readbackFbo->bind();
    viewSetup(readWidth, readHeight, true);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_LOGIC_OP);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, source->texture());
    applyFilterRule(smooth != 0);
    // The used area of the scaled picture, resampled to the nominal size.
    const float u = float(e.width) * float(e.scale) / float(source->width());
    const float v = float(e.height) * float(e.scale) / float(source->height());
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(u, 0);
    glVertex2f(float(width), 0);
    glTexCoord2f(u, v);
    glVertex2f(float(width), float(height));
    glTexCoord2f(0, v);
    glVertex2f(0, float(height));
    glEnd();

    // Only what lies inside the read-back frame buffer is read; the rest of the caller's
    // buffer keeps its contents. The buffer's rows stay width words long.
    const int64_t left = std::max<int64_t>(x, 0), bottom = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + width, readWidth);
    const int64_t top = std::min<int64_t>(int64_t(y) + height, readHeight);
    if (right > left && top > bottom) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, width);
        glPixelStorei(GL_PACK_SKIP_PIXELS, int(left - x));
        glPixelStorei(GL_PACK_SKIP_ROWS, int(bottom - y));
        glReadPixels(int(left), int(bottom), int(right - left), int(top - bottom), GL_RGBA, GL_UNSIGNED_BYTE,
                     buffer);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    }
    readbackFbo->release();
}

void QFrontend::xWriteFBO(int handle, int x, int y, int width, int height, const uint32_t *pixels,
                          int maskBit, int smooth)
{
    QGLFramebufferObject *target = gpu::slotAt<QGLFramebufferObject>(fbos, handle);
    if (!target || !pixels || width < 1 || height < 1) return;
    makeCurrent();
    const int limit = maxTextureSize();
    if (width > limit || height > limit) return;

    // Bits 1..32 name a mask bit; a larger number names none and the write is a plain one.
    const bool masked = maskBit > 0 && maskBit <= 32;
    const uint32_t m = masked ? uint32_t(1) << (maskBit - 1) : 0;
    std::vector<uint32_t> filled;
    const uint32_t *source = pixels;
    if (masked) {
        filled.assign(pixels, pixels + size_t(width) * size_t(height));
        maskFill(filled.data(), width, height, m);
        source = filled.data();
    }
    AGLTexture picture;
    picture.create(source, width, height, 0x8888);
    if (picture.isEmpty()) return;

    target->bind();
    viewSetup(target->width(), target->height(), true);
    const float s = float(fboInfo[handle].scale);
    if (maskBit < 0) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_LOGIC_OP);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, picture.name());
    applyFilterRule(smooth != 0);

    const float pw = float(picture.paddedWidth()), ph = float(picture.paddedHeight());
    auto quad = [&](int x0, int y0, int w, int h, int dx, int dy) {
        const float u0 = float(x0) / pw, v0 = float(y0) / ph;
        const float u1 = float(x0 + w) / pw, v1 = float(y0 + h) / ph;
        const float left = float(dx) * s, bottom = float(dy) * s;
        const float right = float(dx + w) * s, top = float(dy + h) * s;
        glTexCoord2f(u0, v0);
        glVertex2f(left, bottom);
        glTexCoord2f(u1, v0);
        glVertex2f(right, bottom);
        glTexCoord2f(u1, v1);
        glVertex2f(right, top);
        glTexCoord2f(u0, v1);
        glVertex2f(left, top);
    };
    glBegin(GL_QUADS);
    if (!masked) {
        quad(0, 0, width, height, x, y);
    } else {
        std::vector<maskRect> regions;
        maskedRegions(filled.data(), width, height, m, regions);
        for (const maskRect &r : regions) quad(r.x, r.y, r.width, r.height, x + r.x, y + r.y);
    }
    glEnd();
    target->release();
    picture.release();
}

void QFrontend::maskFill(uint32_t *pixels, int width, int height, uint32_t m)
{
    if (!pixels || width < 1 || height < 1 || !m) return;
    static const int offsets[8][2] = {{1, 0}, {1, 1}, {0, 1}, {1, -1}, {0, -1}, {-1, 0}, {-1, -1}, {-1, 1}};
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            uint32_t &pixel = pixels[size_t(row) * width + column];
            if (!(pixel & m)) continue;
            for (const auto &offset : offsets) {
                const int nx = column + offset[0], ny = row + offset[1];
                if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
                const uint32_t neighbour = pixels[size_t(ny) * width + nx];
                if (neighbour & m) continue;
                pixel = neighbour | m;
                break;
            }
        }
}

void QFrontend::maskedRegions(const uint32_t *pixels, int width, int height, uint32_t m,
                              std::vector<maskRect> &out)
{
    out.clear();
    if (!pixels || width < 1 || height < 1) return;
    auto bit = [&](int column, int row) { return (pixels[size_t(row) * width + column] & m) != 0; };
    // A walk of blocks, right part before lower part; an explicit stack keeps deep walks of
    // noisy masks off the call stack.
    std::vector<maskRect> pending{{0, 0, width, height}};
    while (!pending.empty()) {
        const maskRect block = pending.back();
        pending.pop_back();
        const bool v = bit(block.x, block.y);
        // A square from the corner while the new row and column match, ...
        int side = 1;
        while (side < block.width && side < block.height) {
            bool match = true;
            for (int k = 0; k <= side && match; ++k)
                match = bit(block.x + side, block.y + k) == v && bit(block.x + k, block.y + side) == v;
            if (!match) break;
            ++side;
        }
        // ... then whole columns to the right, or else whole rows below.
        int cw = side, ch = side;
        auto columnMatches = [&](int column) {
            for (int k = 0; k < ch; ++k)
                if (bit(block.x + column, block.y + k) != v) return false;
            return true;
        };
        auto rowMatches = [&](int row) {
            for (int k = 0; k < cw; ++k)
                if (bit(block.x + k, block.y + row) != v) return false;
            return true;
        };
        while (cw < block.width && columnMatches(cw)) ++cw;
        if (cw == side)
            while (ch < block.height && rowMatches(ch)) ++ch;
        if (!v) out.push_back({block.x, block.y, cw, ch});
        if (ch < block.height) pending.push_back({block.x, block.y + ch, block.width, block.height - ch});
        if (cw < block.width) pending.push_back({block.x + cw, block.y, block.width - cw, ch});
    }
}

// ---- textures ----

int QFrontend::xCreateTexture(int width, int height, const void *pixels)
{
    if (width < 1 || height < 1) return -1;
    makeCurrent();
    const int limit = maxTextureSize();
    if (width > limit || height > limit) return -1;
    auto *texture = new AGLTexture();
    texture->create(pixels, width, height, 0x8888);
    if (texture->isEmpty()) {
        delete texture;
        return -1;
    }
    return placeInSlot<AGLTexture>(textures, texture);
}

void QFrontend::xDeleteTexture(int handle)
{
    deleteSlot<AGLTexture>(*this, textures, handle);
}

QSize QFrontend::paddedTextureSize(int handle) const
{
    const AGLTexture *texture = gpu::slotAt<AGLTexture>(textures, handle);
    if (!texture) return QSize(0, 0);
    return QSize(texture->paddedWidth(), texture->paddedHeight());
}

void QFrontend::applyFilterRule(bool smooth) const
{
    const bool linear = (smooth && textureFilter != 2) || (!smooth && textureFilter == 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, linear ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, linear ? GL_CLAMP_TO_EDGE : GL_REPEAT);
}

// ---- shader programs ----

int QFrontend::xCreateProgramm(const char *name, int textureUnits)
{
    if (!shadersSupported || !name) return -1;
    makeCurrent();
    auto *program = new QOpenGLShaderProgram(this);
    program->setObjectName(QString::fromUtf8(name));
    const QString base = QStringLiteral(":/shaders/") + QString::fromUtf8(name);
    bool loaded = true;
    if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, base + QStringLiteral(".vert"))) {
        aLog(AString("Vertex shader load error..."));
        loaded = false;
    }
    if (!program->addShaderFromSourceFile(QOpenGLShader::Fragment, base + QStringLiteral(".frag"))) {
        aLog(AString("Fragment shader load error..."));
        loaded = false;
    }
    if (!loaded) {
        delete program;
        return -1;
    }
    if (!program->link()) {
        aLog(AString("Link shader error..."));
        delete program;
        return -1;
    }
    // Sampler i reads texture unit i. Units the GL does not have are not named.
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    program->bind();
    for (int i = 0; i < std::min(textureUnits, int(units)); ++i)
        program->setUniformValue(QStringLiteral("texUnit%1").arg(i).toUtf8().constData(), i);
    program->release();
    return placeInSlot<QOpenGLShaderProgram>(programs, program);
}

void QFrontend::xDeleteProgramm(int handle)
{
    deleteSlot<QOpenGLShaderProgram>(*this, programs, handle);
}

int QFrontend::xGetUniformLocation(int handle, const char *name)
{
    QOpenGLShaderProgram *program = gpu::slotAt<QOpenGLShaderProgram>(programs, handle);
    if (!program || !name) return -1;
    makeCurrent();
    program->bind();
    const int location = program->uniformLocation(name);
    program->release();
    return location;
}

// ---- power-off ----

void QFrontend::releaseGpuObjects()
{
    programs.deleteAll();
    textures.deleteAll();
    fbos.deleteAll();
    fboInfo.release();
    readbackFbo.reset();
}
