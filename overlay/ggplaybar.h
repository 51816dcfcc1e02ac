// ggPlayBar: the seek bar of gameplay recordings, a translucent horizontal bar over the picture
// showing position and length in seconds (as a bar and as hours:minutes:seconds texts) and
// letting the left mouse button pick a new position. The owner sets length and position; the
// bar changes position only from the pointer.
#pragma once

#include "overlay/ggwidget.h"

class ggPlayBar : public ggWidget {
public:
    ggPlayBar(int x, int y, int width, int height);
    ~ggPlayBar() override = default;

    bool mousePress(const int point[2], int buttons) override;
    bool mouseRelease(const int point[2], int buttons) override;
    bool mouseMove(const int point[2], int buttons) override;
    void draw() override;

    // The margin between the bar's edge and its active track: a fifth of the height.
    float margin() const;
    // Hours, minutes and seconds, each at least two digits.
    static AString timeText(int seconds);

    bool pressed = false;
    int32_t length = 0;
    int32_t position = 0;

private:
    void positionFrom(int px);
};
