/*
 * Draws a percentage as two translucent rectangles meeting at the fill length, over a darker inner
 * track, with the caption on top. The fill length is worked out afresh from percent and the
 * current size at each draw, so the owner can change either between draws.
 */
#include "overlay/ggprogressbar.h"

#include "overlay/detail/ggshade.h"

#include <cmath>

ggProgressBar::ggProgressBar(int x, int y, int width, int height)
{
    setGeometry(x, y, width, height);
}

float ggProgressBar::margin() const
{
    return float(0.2 * double(height));
}

int ggProgressBar::fillLength() const
{
    const float m = margin();
    // With width 220 and height 50 the margin is 10: 0 % gives 10, 25 % gives 60 and 100 % gives
    // 210. At 150 % it is 310, beyond the bar's right end.
    return int(std::trunc((float(width) - 2 * m) * float(percent) / 100.0f + m));
}

void ggProgressBar::draw()
{
    const float m = margin();
    gWidgetFont->color = 0xFFFFFFFF;
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float fill = float(fillLength());
    const float left = float(x), top = float(y), w = float(width), h = float(height);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    ggShadeRect(left + m, top + m, left + w - m, top + h - m, 0, 0, 0, 0.35f);
    ggShadeRect(left, top, left + fill, top + h, 0.4f, 0.7f, 0.4f, 0.35f);
    ggShadeRect(left + fill, top, left + w, top + h, 0.5f, 0.5f, 0.5f, 0.35f);
    glDisableClientState(GL_VERTEX_ARRAY);

    double box[12];
    ggTextBox(box, left + 2 * m, top, left + w - 2 * m, top + h);
    const uint32_t noBackground = 0;
    gWidgetFont->drawTextBox(text, box, &noBackground, 10, scale);
}
