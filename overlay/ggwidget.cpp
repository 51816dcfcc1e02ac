/*
 * Supplies the default widget behaviour and the two resources widgets share. The font lives from
 * the first widget's constructor to the last one's destructor. Textures go through a table of
 * counted slots: acquireTexture returns an index for an image, texture uploads it on first use,
 * and releaseTexture gives the index back.
 */
#include "overlay/ggwidget.h"

#include <cstring>

glFontAttractor *gWidgetFont = nullptr;
int gWidgetFontUsers = 0;
ATArray<widgetTextureSlot *> gWidgetTextureSlots;

ggWidget::ggWidget()
{
    if (gWidgetFontUsers == 0) gWidgetFont = new glFontAttractor;
    ++gWidgetFontUsers;
}

ggWidget::~ggWidget()
{
    if (gWidgetFontUsers > 0 && --gWidgetFontUsers == 0) {
        delete gWidgetFont;
        gWidgetFont = nullptr;
    }
}

bool ggWidget::mousePress(const int *, int)
{
    return false;
}

bool ggWidget::mouseRelease(const int *, int)
{
    return false;
}

bool ggWidget::mouseMove(const int *, int)
{
    return false;
}

void ggWidget::draw() {}

ggWidget *ggWidget::setGeometry(int newX, int newY, int newWidth, int newHeight)
{
    x = newX;
    y = newY;
    width = newWidth;
    height = newHeight;
    // Only the first geometry is kept as the design size; later calls leave it alone, and
    // ggPathLabel scales its text against it.
    if (savedWidth < 0 || savedHeight < 0) {
        savedWidth = newWidth;
        savedHeight = newHeight;
    }
    return this;
}

bool ggWidget::contains(const int point[2]) const
{
    return x < point[0] && point[0] < x + width && y < point[1] && point[1] < y + height;
}

int ggWidget::acquireTexture(const AImage &image)
{
    // The -1 needs no special care from callers: texture answers it with gNoTexture and
    // releaseTexture ignores it.
    if (image.isNull()) return -1;
    const uint32_t checksum = uint32_t(image.checksum());
    int freePosition = -1;
    for (int i = 0; i < gWidgetTextureSlots.count(); ++i) {
        widgetTextureSlot *slot = gWidgetTextureSlots[i];
        if (!slot) {
            freePosition = i;
            continue;
        }
        // The checksum only narrows the search. Sizes must match before the cells are compared, or
        // memcmp could read past the smaller image.
        if (slot->checksum != checksum) continue;
        const AImage &other = slot->image;
        if (other.width() != image.width() || other.height() != image.height() ||
            other.planes() != image.planes())
            continue;
        const size_t bytes = size_t(image.width()) * image.height() * image.planes() * sizeof(int32_t);
        if (other.sharesBlockWith(image) || std::memcmp(other.cells(), image.cells(), bytes) == 0) {
            ++slot->refCount;
            return i;
        }
    }
    // The slot is allocated on its own, so a reference returned by texture stays valid when the
    // table grows. No upload happens here.
    widgetTextureSlot *slot = new widgetTextureSlot{1, checksum, image, AGLTexture()};
    if (freePosition >= 0) {
        gWidgetTextureSlots[freePosition] = slot;
        return freePosition;
    }
    gWidgetTextureSlots.append(slot);
    return gWidgetTextureSlots.count() - 1;
}

AGLTexture &ggWidget::texture(int index)
{
    if (index < 0 || index >= gWidgetTextureSlots.count()) return gNoTexture;
    widgetTextureSlot *slot = gWidgetTextureSlots[index];
    if (!slot) return gNoTexture;
    if (!slot->texture.isEmpty()) return slot->texture;
    if (slot->image.isNull()) return gNoTexture;
    slot->image.detach();
    slot->texture.reload(slot->image.cells(), slot->image.width(), slot->image.height(), 0x8888);
    // After a failed upload the slot keeps its image, so the next call tries again.
    if (slot->texture.isEmpty()) return gNoTexture;
    return slot->texture;
}

void ggWidget::releaseTexture(int index)
{
    if (index < 0 || index >= gWidgetTextureSlots.count()) return;
    widgetTextureSlot *slot = gWidgetTextureSlots[index];
    if (!slot) return;
    // Each acquireTexture needs one releaseTexture. After the last one the index must not be used
    // again, as a different image may be given it.
    if (--slot->refCount > 0) return;
    slot->texture.release();
    delete slot;
    // The entry is emptied rather than removed, so the indices other widgets hold do not shift.
    gWidgetTextureSlots[index] = nullptr;
}

void ggFillRect(const float rect[4], const uint32_t *colour)
{
    glColorPacked(colour ? *colour : 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    // Corners in strip order: {10, 20, 30, 40} gives (10, 20), (40, 20), (10, 60), (40, 60).
    // Blending stays on, and texturing and the alpha test stay off, after the call.
    const float strip[12] = {x, y, 0, x + w, y, 0, x, y + h, 0, x + w, y + h, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, strip);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
}
