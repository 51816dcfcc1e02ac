// Host input mapping: the widget's keyboard and mouse handlers, the raw-input slots and the
// binding rules they share (see qfrontend_input.h).
#include "frontend/qfrontend_input.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "frontend/qfrontend.h"

namespace {

// A computed control value, saturated into 32 bits (a drag far outside the window or a
// flood of raw motion never wraps around).
int32_t saturate(long double value)
{
    // NaN is the one value unequal to itself; it becomes 0 here because the range tests below
    // would both let it through to the cast.
    if (!(value == value)) return 0;
    if (value >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    // Both limits are tested before the cast, since converting an out-of-range floating value to
    // int32_t is undefined behaviour.
    if (value <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(value); // truncates toward zero
}

// Kind 0 values: pressed 1, released 0, never cleared by a read.
void setButton(feControlValue *control, bool pressed)
{
    // The control may still carry the clear-on-read flag from relative motion; with it left set, a
    // held button would drop to 0 after one read.
    control->resetOnRead = 0;
    control->value = pressed ? 1 : 0;
}

} // namespace

// ---- geometry ----

bool InputGeometry::windowToScreen(int x, int y, int *sx, int *sy) const
{
    // On false the outputs stay unwritten, so a caller must test the result before using them.
    if (widgetWidth <= 0 || widgetHeight <= 0) return false;
    // Without a screen format the picture has no pixels: every position maps to 0.
    if (screenWidth <= 0 || screenHeight <= 0) {
        *sx = *sy = 0;
        return true;
    }
    const long double W = widgetWidth, H = widgetHeight, w = screenWidth, h = screenHeight;
    // Stretched picture: each axis has its own ratio and nothing is clamped. With a 640 wide
    // widget and a 320 wide screen, x = -10 gives -5.
    if (!keepAspect) {
        *sx = saturate(x * w / W);
        *sy = saturate(y * h / H);
        return true;
    }
    // The picture is letterboxed: scaled by the smaller ratio and centred.
    const long double s = std::min(H / h, W / w);
    *sx = std::clamp(saturate((x - (W - w * s) / 2) / s), 0, screenWidth - 1);
    *sy = std::clamp(saturate((y - (H - h * s) / 2) / s), 0, screenHeight - 1);
    // Positions on the bars have been clamped to the nearest edge pixel. An 800x480 widget showing
    // 320x240 has scale 2 and side bars of 80: x = 100 gives 10, while x = 50 gives -15 and ends
    // as 0.
    return true;
}

int InputGeometry::windowDeltaToScreen(int delta, bool vertical) const
{
    if (!hasSize()) return 0;
    const long double W = widgetWidth, H = widgetHeight, w = screenWidth, h = screenHeight;
    // One ratio serves both axes, so vertical does not matter here. At scale 2 a delta of 3
    // becomes 3 * 65536 / 2 = 98304, which is 1.5 pixels in 16.16; the fraction is kept so that
    // slow motion is not lost.
    if (keepAspect) return saturate(delta * 65536.0L / std::min(H / h, W / w));
    return vertical ? saturate(delta * 65536.0L * h / H) : saturate(delta * 65536.0L * w / W);
}

// ---- the binding rules ----

template <class Apply>
void InputMapper::forEachBinding(const QString &id, int minParts, bool mustExist, Apply apply)
{
    // The table is a multi-hash: one id may drive several controls, and each of its texts is
    // applied in turn.
    const QList<QString> values = bindings.values(id);
    for (const QString &value : values) {
        // "1@4@0" gives three parts; "1@4@0@-1@1" gives five, the suffix landing in parts[3] and
        // parts[4].
        QStringList parts = value.split(QLatin1Char('@'));
        // The fixed test against 3 keeps parts[0] to parts[2] valid whatever minParts a caller
        // passes.
        if (parts.size() < minParts || parts.size() < 3) continue;
        const int row = parts[0].toInt();
        if (row < 0 || row >= inputs.count()) continue;
        const uint32_t element = uint32_t(parts[1].toInt());
        const int kind = parts[2].toInt();
        feInputData &entry = inputs[row];
        // This lookup has to precede the indexing below, so that a binding to an absent control
        // leaves the entry untouched.
        if (mustExist && entry.controls.indexOf(element) < 0) continue;
        apply(Target{&entry.controls[element], kind, parts});
    }
}

// Key code 65 looks up "vk65". Keys are the only source that requires the control to exist
// already.
void InputMapper::key(uint32_t nativeVirtualKey, bool pressed)
{
    forEachBinding(QStringLiteral("vk") + QString::number(nativeVirtualKey), 3, true, [&](const Target &t) {
        // A suffix disables a key binding.
        if (t.parts.size() == 3 && t.kind == 0) setButton(t.control, pressed);
    });
}

// Common end of the window, pad and raw mouse buttons. Unlike in key(), a suffix does not disable
// the binding.
void InputMapper::button(const QString &id, bool pressed)
{
    forEachBinding(id, 3, false, [&](const Target &t) {
        if (t.kind == 0) setButton(t.control, pressed);
    });
}

void InputMapper::widgetButton(int button, bool pressed)
{
    // Also turns away the -1 that buttonNumber() gives for other buttons.
    if (button < 0 || button > 2) return;
    this->button(QStringLiteral("c0b") + QString::number(button), pressed);
}

void InputMapper::widgetPosition(int x, int y)
{
    int sx, sy;
    if (!geometry.windowToScreen(x, y, &sx, &sy)) return;
    forEachBinding(QStringLiteral("c0p0"), 3, false, [&](const Target &t) {
        // Pixel 100 is stored as 6553600. From pixel 32768 on the product no longer fits and
        // saturates.
        if (t.kind == 2) t.control->value = saturate(sx * 65536.0L);
    });
    forEachBinding(QStringLiteral("c0p1"), 3, false, [&](const Target &t) {
        if (t.kind == 2) t.control->value = saturate(sy * 65536.0L);
    });
}

void InputMapper::joyButton(uint32_t joy, int button, bool pressed)
{
    this->button(QStringLiteral("j%1b%2").arg(joy).arg(button), pressed);
}

void InputMapper::joyAxis(uint32_t joy, int axis, double val)
{
    // Tested before the clamp, which would let NaN through; the control keeps its last value.
    if (!std::isfinite(val)) return;
    val = std::clamp(val, -1.0, 1.0);
    forEachBinding(QStringLiteral("j%1a%2").arg(joy).arg(axis), 3, false, [&](const Target &t) {
        switch (t.kind) {
        case 1: t.control->value = saturate(val * 65536.0L); break;
        case 3:
            // A deflected stick moves by up to an eighth of the screen width per read.
            t.control->resetOnRead = 0;
            t.control->value = saturate(geometry.screenWidth * (long double)val * 0.125L);
            break;
        case 0: {
            // An axis used as a button: "@from@to" presses on the side of to, from the
            // midpoint on.
            if (t.parts.size() < 5) break;
            // "@0@1" has its midpoint at 0.5, so 0.6 presses; "@0@-1" has it at -0.5, so -0.6
            // presses. Two such bindings let one axis drive two opposite buttons.
            const double from = t.parts[3].toDouble(), to = t.parts[4].toDouble();
            const double middle = (from + to) / 2;
            setButton(t.control, to > from ? val >= middle : val <= middle);
            break;
        }
        default: break;
        }
    });
}

void InputMapper::rawMouseButton(uint32_t mouse, int button, bool pressed)
{
    this->button(QStringLiteral("m%1b%2").arg(mouse).arg(button), pressed);
}

void InputMapper::rawMouseMotion(uint32_t mouse, int axis, int val)
{
    forEachBinding(QStringLiteral("m%1d%2").arg(mouse).arg(axis), 3, false, [&](const Target &t) {
        switch (t.kind) {
        case 3:
            // Motion accumulates until the machine reads it.
            t.control->value = saturate((long double)t.control->value + val);
            // The read that takes the sum also clears it, so no motion is counted twice.
            t.control->resetOnRead = 1;
            break;
        case 1: {
            // Without a screen format the speed has no scale: ignored.
            if (geometry.screenWidth <= 0) break;
            // On a 320 wide screen a val of 5 gives 0.5, stored as 32768, and 10 or more is full
            // deflection. Both axes are scaled by the width.
            const long double x = std::clamp(val * 32.0L / geometry.screenWidth, -1.0L, 1.0L);
            t.control->value = saturate(x * 65536);
            break;
        }
        case 2: {
            // An absolute pointer moved at the speed the window mouse would have.
            if (axis != 0 && axis != 1) break;
            if (!geometry.hasSize()) break;
            // 64 bits, because a size of 32768 or more times 65536 exceeds an int. hasSize() above
            // guarantees a limit of at least 65536, so the clamp bounds are in order.
            const int64_t limit = int64_t(axis == 0 ? geometry.screenWidth : geometry.screenHeight) * 65536;
            int64_t next = int64_t(t.control->value) + geometry.windowDeltaToScreen(val, axis == 1);
            // The upper bound is the last fraction of the last pixel: for 320 pixels 20971519,
            // just below 320.0.
            next = std::clamp<int64_t>(next, 0, limit - 1);
            t.control->value = saturate((long double)next);
            break;
        }
        default: break;
        }
    });
}

// ---- QFrontend's handlers ----

namespace {

// Taken afresh for each event, so a resize or a new screen format counts from the next event on.
InputGeometry geometryOf(const QFrontend &frontend)
{
    InputGeometry g;
    g.widgetWidth = frontend.width();
    g.widgetHeight = frontend.height();
    g.screenWidth = frontend.screenWidth;
    g.screenHeight = frontend.screenHeight;
    g.keepAspect = frontend.keepAspect;
    return g;
}

int buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
    }
}

} // namespace

bool QFrontend::windowToScreen(int x, int y, int *sx, int *sy) const
{
    return geometryOf(*this).windowToScreen(x, y, sx, sy);
}

int QFrontend::windowDeltaToScreen(int delta, bool vertical) const
{
    return geometryOf(*this).windowDeltaToScreen(delta, vertical);
}

void QFrontend::keyPressEvent(QKeyEvent *event)
{
    // The mapper keeps references to the bindings and the input list, so it lives only for this
    // statement.
    InputMapper(bindings, inputData, geometryOf(*this)).key(event->nativeVirtualKey(), true);
}

void QFrontend::keyReleaseEvent(QKeyEvent *event)
{
    InputMapper(bindings, inputData, geometryOf(*this)).key(event->nativeVirtualKey(), false);
}

// kind is 0 for a press, 1 for a release and 2 for a move. A repaint is scheduled only when the
// play bar call returns true.
void QFrontend::mouseToPlayBar(QMouseEvent *event, int kind)
{
    const int point[2] = {qRound(event->localPos().x()), qRound(event->localPos().y())};
    if (playBarMouseEvent(point, int(event->buttons()), kind)) update();
}

void QFrontend::mouseMoveEvent(QMouseEvent *event)
{
    // The play bar's answer is not consulted: the machine receives the position either way.
    mouseToPlayBar(event, 2);
    InputMapper(bindings, inputData, geometryOf(*this))
        .widgetPosition(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

void QFrontend::mousePressEvent(QMouseEvent *event)
{
    // Position first, so position bindings see where the button went down.
    mouseMoveEvent(event);
    const int button = buttonNumber(event->button());
    // Other buttons have still updated the position by now, but press nothing.
    if (button < 0) return;
    mouseToPlayBar(event, 0);
    InputMapper(bindings, inputData, geometryOf(*this)).widgetButton(button, true);
}

void QFrontend::mouseReleaseEvent(QMouseEvent *event)
{
    // As with a press, the position is brought up to date before the button changes.
    mouseMoveEvent(event);
    const int button = buttonNumber(event->button());
    if (button < 0) return;
    mouseToPlayBar(event, 1);
    InputMapper(bindings, inputData, geometryOf(*this)).widgetButton(button, false);
}

void QFrontend::joyPressEvent(uint32_t joy, int button)
{
    InputMapper(bindings, inputData, geometryOf(*this)).joyButton(joy, button, true);
}

void QFrontend::joyReleaseEvent(uint32_t joy, int button)
{
    InputMapper(bindings, inputData, geometryOf(*this)).joyButton(joy, button, false);
}

void QFrontend::joyMoveEvent(uint32_t joy, int axis, double val)
{
    InputMapper(bindings, inputData, geometryOf(*this)).joyAxis(joy, axis, val);
}

void QFrontend::rawMousePressEvent(uint32_t mouse, int button)
{
    InputMapper(bindings, inputData, geometryOf(*this)).rawMouseButton(mouse, button, true);
}

void QFrontend::rawMouseReleaseEvent(uint32_t mouse, int button)
{
    InputMapper(bindings, inputData, geometryOf(*this)).rawMouseButton(mouse, button, false);
}

void QFrontend::rawMouseMoveEvent(uint32_t mouse, int axis, int val)
{
    InputMapper(bindings, inputData, geometryOf(*this)).rawMouseMotion(mouse, axis, val);
}
