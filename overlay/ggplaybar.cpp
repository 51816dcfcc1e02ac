/*
 * Turns pointer positions into a playback position and draws that position back as a bar with two
 * time texts. A press inside starts a drag, moves update the position while it lasts, and a
 * release ends it. Seeking and drawing use the same margin, so the marker appears where the
 * pointer picked.
 */
#include "overlay/ggplaybar.h"

#include "acore/aclock.h"
#include "overlay/detail/ggshade.h"

#include <cmath>

ggPlayBar::ggPlayBar(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
}

float ggPlayBar::margin() const
{
    return float(double(height) * 0.2);
}

// 3725 seconds gives 01:02:05. Hours are not wrapped at 24.
AString ggPlayBar::timeText(int seconds)
{
    return formatNumber(seconds / 3600, 2, 10, '0', 0) + ":" +
           formatNumber((seconds / 60) % 60, 2, 10, '0', 0) + ":" + formatNumber(seconds % 60, 2, 10, '0', 0);
}

void ggPlayBar::positionFrom(int px)
{
    const float m = margin();
    if (float(px - x) <= m) {
        position = 0;
    } else if (float(px) >= float(x + width) - m) {
        position = length;
    } else {
        // Rounds to the nearest second. With x 0, width 220, height 50 and length 100 the margin
        // is 10, so px 60 gives 100 * 50 / 200 = 25. If the margins fill the whole width, the two
        // tests above catch every px and this division is not reached.
        const double v = double(length) * (double(px - x) - m) / (double(width) - 2.0 * m);
        position = int32_t(std::floor(v + 0.5));
    }
}

bool ggPlayBar::mousePress(const int point[2], int buttons)
{
    if (width == 0) return false;
    if (!(buttons & 1) || !contains(point)) {
        pressed = false;
        return false;
    }
    pressed = true;
    positionFrom(point[0]);
    return true;
}

bool ggPlayBar::mouseMove(const int point[2], int buttons)
{
    // Leaving the bar does not clear pressed, so a drag that comes back with the button held
    // resumes seeking.
    if (width == 0 || !contains(point) || !pressed) return false;
    if (!(buttons & 1)) {
        pressed = false;
        return false;
    }
    positionFrom(point[0]);
    return true;
}

bool ggPlayBar::mouseRelease(const int *, int)
{
    pressed = false;
    return false;
}

void ggPlayBar::draw()
{
    const float m = margin();
    gWidgetFont->color = 0xFFFFFFFF;
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    const float w = float(width), h = float(height), left = float(x), top = float(y);
    // The inverse of positionFrom: position 25 in the example there gives 10 + 200 * 25 / 100 =
    // 60. A zero length would divide by zero, so the bar is drawn as full.
    const float k =
        length != 0 ? std::trunc(m + (w - 2 * m) * float(position) / float(length)) : std::trunc(w - m);
    ggShadeRect(left, top, left + k, top + h, 0.4f, 0.7f, 0.4f, 0.35f);
    ggShadeRect(left + k, top, left + w, top + h, 0.5f, 0.5f, 0.5f, 0.35f);
    ggShadeRect(left + m, top + m, left + w - m, top + h - m, 0, 0, 0, 0.35f);
    ggShadeRect(left + k - m / 2, top + m / 2, left + k + m / 2, top + h - m / 2, 1, 1, 1, 0.35f);
    glDisableClientState(GL_VERTEX_ARRAY);

    double box[12];
    ggTextBox(box, left + 2 * m, top, left + w - 2 * m, top + h);
    const uint32_t noBackground = 0;
    gWidgetFont->drawTextBox(timeText(position), box, &noBackground, 2, 1.0f);
    gWidgetFont->drawTextBox(timeText(length), box, &noBackground, 6, 1.0f);
}
