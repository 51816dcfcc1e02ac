// ggProgressBar: a percentage as a translucent bar with a centred caption. The owner writes
// percent (not clamped: values outside 0..100 draw past the ends) and the caption.
#pragma once

#include "overlay/ggwidget.h"

class ggProgressBar : public ggWidget {
public:
    ggProgressBar(int x, int y, int width, int height);
    ~ggProgressBar() override = default;

    void draw() override;

    float margin() const;
    // Filled length from the left edge: the margin at 0 %, the width less the margin at 100 %.
    int fillLength() const;

    int percent = 0;
    AString text;
};
