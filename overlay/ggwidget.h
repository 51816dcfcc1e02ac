// ggWidget: base of the overlay widgets drawn with OpenGL over the emulated picture. A widget
// is a rectangle in widget (window) coordinates, y growing downwards, with three mouse events
// and a draw operation; its owner feeds it the events. All widgets share one font for their
// text, alive while any widget is, and a table of textures made from images, shared by content.
//
// GUI thread only; drawing and texture creation need the frontend's GL context current.
#pragma once

#include "acore/aimage.h"
#include "acore/atarray.h"
#include "overlay/agltexture.h"
#include "overlay/glfontattractor.h"

#include <cstdint>

class ggWidget {
public:
    ggWidget();
    ggWidget(const ggWidget &) = delete;
    ggWidget &operator=(const ggWidget &) = delete;
    virtual ~ggWidget();

    // A point is {x, y}; buttons is the mouse-button state (bit 0 the left button). A mouse
    // operation answers true when it handled the event.
    virtual bool mousePress(const int point[2], int buttons);
    virtual bool mouseRelease(const int point[2], int buttons);
    virtual bool mouseMove(const int point[2], int buttons);
    virtual void draw();

    ggWidget *setGeometry(int x, int y, int width, int height);
    // Strictly inside: points on the border are outside.
    bool contains(const int point[2]) const;

    int acquireTexture(const AImage &image);
    AGLTexture &texture(int index);
    void releaseTexture(int index);

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t savedWidth = -1;
    int32_t savedHeight = -1;
    bool shown = true;
    bool highlight = false;
    bool selectable = false;
    float scale = 1.0f;
};

struct widgetTextureSlot {
    int32_t refCount;
    uint32_t checksum;
    AImage image;
    AGLTexture texture;
};

extern glFontAttractor *gWidgetFont;
extern int gWidgetFontUsers;
extern ATArray<widgetTextureSlot *> gWidgetTextureSlots;

// Fills a rectangle {x, y, width, height} with a packed colour (0 = opaque white), blended.
void ggFillRect(const float rect[4], const uint32_t *colour);
