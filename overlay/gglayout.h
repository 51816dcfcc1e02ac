// ggLayout: named overlay widgets designed for a fixed design resolution, shown in an area of
// any size. All design rectangles scale by one factor that keeps the aspect ratio; anchor
// flags keep a widget to an edge or stretch it over the margin; a group of widgets can be
// arranged in centred rows inside a design rectangle. The container owns its widgets and
// forwards drawing and mouse events to every shown child in entry order (later entries are
// drawn over earlier ones; removing an entry moves the last one into its place).
//
// Anchor bits 0-1 (horizontal) and 2-3 (vertical): 1 (4) keep to the left (top) edge, 2 (8)
// keep to the right (bottom) edge, 3 (12) stretch over the margins, 0 centre.
#pragma once

#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "overlay/ggwidget.h"

struct ggLayoutCell {
    ggWidget *widget = nullptr;
    int rect[4] = {0, 0, 0, 0};
    int designRect[4] = {0, 0, 0, 0};
    int anchor = 0;
    int group = 0;
};

class ggLayout {
public:
    ggLayout(int width, int height, int designWidth, int designHeight);
    ggLayout(const ggLayout &) = delete;
    ggLayout &operator=(const ggLayout &) = delete;
    ~ggLayout();

    // A widget already stored under the name is deleted: the container owns what it holds.
    void add(const AString &name, ggWidget *widget, const int rect[4], int anchor, int group);
    void resize(int width, int height);
    void arrangeGroup(int group, const int rect[4], int spacing, int perRow);
    ggWidget *widget(const AString &name) const;
    ATArray<ggWidget *> widgetsOfGroup(int group) const;
    void remove(const AString &name);
    void removeGroup(int group);
    ggLayout &clear();
    void draw();
    bool mousePress(const int point[2], int buttons);
    bool mouseRelease(const int point[2], int buttons);
    bool mouseMove(const int point[2], int buttons);
    void resetHover();

    const ATHash<AString, ggLayoutCell> &children() const { return m_children; }

    int width;
    int height;
    int designWidth;
    int designHeight;

private:
    ATHash<AString, ggLayoutCell> m_children;
};
