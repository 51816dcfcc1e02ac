// Host input mapping: how a host event reaches the emulated controllers.
//
// Every host event has a source id ("vk" + native virtual key, "c0b0".."c0b2" for the
// window mouse buttons, "c0p0"/"c0p1" for its position, "j<pad>b<button>", "j<pad>a<axis>",
// "m<mouse>b<button>", "m<mouse>d<axis>"). The binding table holds, per id, texts of the
// form "row@element@kind" with an optional suffix that starts with "@"; row picks the
// controller entry of the input list, element the control in it, kind how it is driven:
// 0 button, 1 analogue axis (16.16, -1.0 .. 1.0), 2 absolute position (16.16 emulated
// pixels), 3 relative motion (emulated pixels per read), 4 fixed setting (never changed
// here). Each control is {clear-on-read flag, value}.
//
// InputMapper applies one event to the list; QFrontend's handlers build one per event from
// its bindings, its input list and its geometry.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>

#include "machine/frontend.h"

// Widget and emulated-screen sizes for the coordinate conversions.
struct InputGeometry {
    int widgetWidth = 0;
    int widgetHeight = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    bool keepAspect = false;

    bool hasSize() const
    {
        return widgetWidth > 0 && widgetHeight > 0 && screenWidth > 0 && screenHeight > 0;
    }
    // A widget pixel as an emulated-screen pixel (0, 0 without a screen format); false while
    // the widget has no size.
    bool windowToScreen(int x, int y, int *sx, int *sy) const;
    // A widget distance as a 16.16 emulated-screen distance; 0 while a size is 0.
    int windowDeltaToScreen(int delta, bool vertical) const;
};

class InputMapper {
public:
    InputMapper(const QMultiHash<QString, QString> &bindings, ATArray<feInputData> &inputs,
                const InputGeometry &geometry)
        : bindings(bindings), inputs(inputs), geometry(geometry)
    {}

    // nativeVirtualKey: the key's native virtual key code.
    void key(uint32_t nativeVirtualKey, bool pressed);
    // button 0 left, 1 right, 2 middle.
    void widgetButton(int button, bool pressed);
    void widgetPosition(int x, int y);
    void joyButton(uint32_t joy, int button, bool pressed);
    // val from -1.0 to 1.0.
    void joyAxis(uint32_t joy, int axis, double val);
    void rawMouseButton(uint32_t mouse, int button, bool pressed);
    // val: motion in host mouse units along axis 0 (horizontal) or 1 (vertical).
    void rawMouseMotion(uint32_t mouse, int axis, int val);

private:
    struct Target {
        feControlValue *control;
        int kind;
        QStringList parts;
    };
    // Calls apply for every usable binding of id with at least minParts parts; with
    // mustExist the control must already be in its entry.
    template <class Apply>
    void forEachBinding(const QString &id, int minParts, bool mustExist, Apply apply);
    void button(const QString &id, bool pressed);

    const QMultiHash<QString, QString> &bindings;
    ATArray<feInputData> &inputs;
    InputGeometry geometry;
};
