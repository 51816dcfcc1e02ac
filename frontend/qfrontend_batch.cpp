// Draw batches: how a hardware-rendering machine paints. A list of primitives, each a draw
// state with its quads, goes into one of the frontend's frame buffers or into the widget (then
// the call presents the frame). The sprite engine's quads are general quadrilaterals, so a
// distorted textured quad is drawn as a grid whose points follow the bilinear map of its
// corners rather than as two affine triangles, which would bend the texture along a diagonal.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frontend/qfrontend.h"
#include "frontend/qfrontend_gpu.h"

namespace {

constexpr int maxGrid = 9; // cells per side of a subdivided quad

struct layerScale {
    float x = 1, y = 1;
};

// Texture units the fixed pipeline offers (multi-texture coordinates and enables).
int fixedTextureUnits()
{
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    return units > 0 ? units : 1;
}

// The outline of every quad of the list, each edge a line through its corner positions.
// Drawn after every primitive, so a later primitive never hides the outlines of earlier
// ones. Texturing stays on: the lines take the colour of the texel the primitive's last
// corner left current.
void outlineQuads(const feDrawList *list, float ox, float oy, float sx, float sy)
{
    glColor4f(0.9f, 0.5f, 0.5f, 0.5f);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_ALPHA_TEST);
    glBegin(GL_LINES);
    for (const feDrawBatch &batch : list->batches) {
        const int perQuad = 4 + 4 * batch.textureKinds.count();
        for (const fePrimitive &primitive : batch.primitives) {
            if (primitive.kind != 0 || primitive.firstVertex < 0 ||
                int64_t(primitive.firstVertex) + perQuad > batch.vertices.count())
                continue;
            const feVertex *c = batch.vertices.constData() + primitive.firstVertex;
            for (int e = 0; e < 4; ++e) {
                const feVertex &from = c[e], &to = c[(e + 1) % 4];
                glVertex2f(ox + sx * float(from.x), oy + sy * float(from.y));
                glVertex2f(ox + sx * float(to.x), oy + sy * float(to.y));
            }
        }
    }
    glEnd();
}

} // namespace

int QFrontend::quadGridSize(const feVertex *c, double sx, double sy, bool subdivide, bool textured)
{
    if (!subdivide || !textured) return 1;
    // How far the quad is from a parallelogram: the difference of its opposite edges.
    const double dx = ((c[2].x - c[3].x) - (c[1].x - c[0].x)) * sx;
    const double dy = ((c[2].y - c[3].y) - (c[1].y - c[0].y)) * sy;
    const double d = std::sqrt(std::sqrt(dx * dx + dy * dy));
    if (std::isnan(d)) return 1;
    if (d >= 2.0 * maxGrid) return maxGrid;
    return std::min(maxGrid, int(d) / 2 + 1);
}

void QFrontend::xDrawBatch(const feDrawList *list, int)
{
    if (!list) return;
    const bool toScreen = list->toScreen != 0;
    QGLFramebufferObject *target = nullptr;
    if (!toScreen) {
        // A frame buffer the device does not hold is no target at all.
        target = gpu::slotAt<QGLFramebufferObject>(fbos, int64_t(list->target));
        if (!target) return;
    } else if (screenWidth <= 0 || screenHeight <= 0) {
        return; // no emulated screen to place the batch units on
    }
    makeCurrent();

    // Every handle must still name an object; otherwise the target is only cleared. While
    // paintGL re-presents, missing objects are simply not used.
    if (!painting) {
        for (const feDrawBatch &batch : list->batches) {
            bool missing = batch.program >= 0 && !gpu::slotAt<QOpenGLShaderProgram>(programs, batch.program);
            if (!batch.useScreenTexture)
                for (int i = 0; i < batch.textureKinds.count() && !missing; ++i) {
                    const int64_t handle = i < batch.textureHandles.count() ? batch.textureHandles[i] : -1;
                    if (batch.textureKinds[i] == 0)
                        missing = !gpu::slotAt<AGLTexture>(textures, handle);
                    else if (batch.textureKinds[i] == 1)
                        missing = !gpu::slotAt<QGLFramebufferObject>(fbos, handle);
                }
            if (missing) {
                glClear(GL_COLOR_BUFFER_BIT);
                return;
            }
        }
    }

    float ox = 0, oy = 0, sx = 1, sy = 1;
    if (target) {
        target->bind();
        viewSetup(target->width(), target->height(), true);
        sx = sy = float(fboInfo[int(list->target)].scale);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_ALPHA_TEST);
    } else {
        const float w = float(screenWidth), h = float(screenHeight);
        picturePlacement(w, h, &ox, &oy);
        beginScreenFrame(ox, oy);
        sx = (float(width()) - 2 * ox) / w;
        sy = (float(height()) - 2 * oy) / h;
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (list->clipX >= 0)
        glScissor(int(float(list->clipX) * sx), int(float(list->clipY) * sy),
                  std::max(0, int(float(list->clipWidth) * sx)),
                  std::max(0, int(float(list->clipHeight) * sy)));

    const int unitLimit = multiTexture ? fixedTextureUnits() : 1;
    std::vector<float> grid; // (1 + units) layers of up to 10 x 10 points
    for (const feDrawBatch &batch : list->batches) {
        const bool multi = multiTexture && batch.program >= 0;
        const int units = batch.textureKinds.count();
        // Units the GL cannot address are left out; their corners are still in the layout.
        const int bound = units == 0 ? 0 : (multi ? std::min(units, unitLimit) : 1);

        if (target && batch.rebindTarget) {
            target->release();
            target->bind();
        }
        if (multiTexture) glActiveTexture(GL_TEXTURE0);

        QOpenGLShaderProgram *program = nullptr;
        if (batch.program >= 0) {
            program = gpu::slotAt<QOpenGLShaderProgram>(programs, batch.program);
            if (program) {
                program->bind();
                const int values = batch.uniformData.count();
                for (const feUniformArray &uniform : batch.uniforms) {
                    const uint32_t shape = uint32_t(uniform.shape);
                    const int tuple = int(shape >> 16), total = int(shape & 0xFFFF);
                    if (tuple < 1 || tuple > 4) continue;
                    const int count = total / tuple;
                    if (count < 1 || uniform.offset < 0 || int64_t(uniform.offset) + count * tuple > values)
                        continue;
                    program->setUniformValueArray(
                        uniform.location, batch.uniformData.constData() + uniform.offset, count, tuple);
                }
            }
        } else {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_ALPHA_TEST);
        }

        // Textures of the units and the scale that turns each unit's texel positions into
        // texture coordinates.
        layerScale scales[1 + 32];
        scales[0] = {sx, sy};
        const bool smooth = !(batch.flags & 4);
        if (units == 0) {
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
            glDisable(GL_ALPHA_TEST);
            const uint32_t c = batch.colour;
            glColor4f(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                      float((c >> 16) & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_TEXTURE_2D);
            glColor4f(1, 1, 1, 1);
            glDisable(GL_CULL_FACE);
            for (int i = 0; i < std::min(bound, 32); ++i) {
                if (multi) {
                    glActiveTexture(GL_TEXTURE0 + i);
                    glEnable(GL_TEXTURE_2D);
                }
                const int kind = batch.textureKinds[i];
                const int64_t handle = i < batch.textureHandles.count() ? batch.textureHandles[i] : -1;
                GLuint name = 0;
                layerScale scale;
                if (batch.useScreenTexture || (kind != 0 && kind != 1)) {
                    if (!screenTexture.isEmpty()) {
                        name = screenTexture.name();
                        scale = {1.0f / float(screenTexture.paddedWidth()),
                                 1.0f / float(screenTexture.paddedHeight())};
                    }
                } else if (kind == 0) {
                    if (const AGLTexture *texture = gpu::slotAt<AGLTexture>(textures, handle)) {
                        name = texture->name();
                        scale = {1.0f / float(texture->paddedWidth()), 1.0f / float(texture->paddedHeight())};
                    }
                } else if (QGLFramebufferObject *fbo = gpu::slotAt<QGLFramebufferObject>(fbos, handle)) {
                    name = fbo->texture();
                    const float s = float(fboInfo[int(handle)].scale);
                    scale = {s / float(fbo->width()), s / float(fbo->height())};
                }
                scales[1 + i] = scale;
                if (name) {
                    glBindTexture(GL_TEXTURE_2D, name);
                    applyFilterRule(smooth);
                }
            }
        }
        if (batch.flags & 8) {
            glDisable(GL_BLEND);
            glDisable(GL_ALPHA_TEST);
        }
        if (batch.flags & 1) {
            glEnable(GL_CULL_FACE);
            glFrontFace(((batch.flags & 2) != 0) != toScreen ? GL_CCW : GL_CW);
        }
        switch ((batch.flags >> 8) & 0xFF) {
        case 1:
            glEnable(GL_COLOR_LOGIC_OP);
            glLogicOp(GL_AND);
            break;
        case 2:
            glEnable(GL_COLOR_LOGIC_OP);
            glLogicOp(GL_OR);
            break;
        case 3:
            glEnable(GL_COLOR_LOGIC_OP);
            glLogicOp(GL_XOR);
            break;
        default: glDisable(GL_COLOR_LOGIC_OP); break;
        }

        // The quads. Layer 0 holds the positions, layer k + 1 the texel positions of unit k.
        const int layers = 1 + std::min(bound, 32);
        const int perQuad = 4 + 4 * units;
        const int vertexCount = batch.vertices.count();
        grid.resize(size_t(layers) * (maxGrid + 1) * (maxGrid + 1) * 2);
        glBegin(GL_QUADS);
        for (const fePrimitive &primitive : batch.primitives) {
            if (primitive.kind != 0 || primitive.firstVertex < 0 ||
                int64_t(primitive.firstVertex) + perQuad > vertexCount)
                continue;
            const feVertex *corners = batch.vertices.constData() + primitive.firstVertex;
            const int n = quadGridSize(corners, sx, sy, primitive.flags & 1, units > 0);
            const int side = n + 1;
            for (int layer = 0; layer < layers; ++layer) {
                const feVertex *c = corners + 4 * layer;
                const layerScale scale = scales[layer];
                float *points = grid.data() + size_t(layer) * side * side * 2;
                for (int i = 0; i <= n; ++i) {
                    const double a = double(i) / n;
                    for (int j = 0; j <= n; ++j) {
                        const double b = double(j) / n;
                        const double x =
                            c[0].x + a * (c[3].x - c[0].x) +
                            b * ((c[1].x - c[0].x) + a * ((c[2].x - c[3].x) - (c[1].x - c[0].x)));
                        const double y =
                            c[0].y + a * (c[3].y - c[0].y) +
                            b * ((c[1].y - c[0].y) + a * ((c[2].y - c[3].y) - (c[1].y - c[0].y)));
                        points[(i * side + j) * 2] = float(x) * scale.x;
                        points[(i * side + j) * 2 + 1] = float(y) * scale.y;
                    }
                }
            }
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const int cell[4][2] = {{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}};
                    for (const auto &point : cell) {
                        const int at = (point[0] * side + point[1]) * 2;
                        if (multi) {
                            for (int k = 1; k < layers; ++k) {
                                const float *p = grid.data() + size_t(k) * side * side * 2 + at;
                                glMultiTexCoord2f(GL_TEXTURE0 + k - 1, p[0], p[1]);
                            }
                        } else if (layers > 1) {
                            const float *p = grid.data() + size_t(side) * side * 2 + at;
                            glTexCoord2f(p[0], p[1]);
                        }
                        glVertex2f(ox + grid[at], oy + grid[at + 1]);
                    }
                }
        }
        glEnd();

        if (multi) {
            for (int k = 1; k < bound; ++k) {
                glActiveTexture(GL_TEXTURE0 + k);
                glDisable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glActiveTexture(GL_TEXTURE0);
        }
        if (program) program->release();
        if (highlightPolygons) outlineQuads(list, ox, oy, sx, sy);
    }

    if (target)
        target->release();
    else
        endScreenFrame();
}
