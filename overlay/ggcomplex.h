// ggComplex: an overlay button of up to four layers: a background that follows the hover and
// highlight state, an optional icon, a grid of images from the shared widget texture table
// scaled to fit, and a caption on one side of the images, shortened with "..." when it does
// not fit. A press inside the button calls onPress with the button and callbackId.
//
// layout: 0 and 3 caption above the images, 4 below, 1 left of them, 2 right of them.
#pragma once

#include "acore/adelegate.h"
#include "acore/atarray.h"
#include "overlay/agltextbox.h"
#include "overlay/ggwidget.h"

#include <vector>

class ggComplex;

using ggComplexPress = ADelegate<void(ggComplex *, int)>;

// Where the caption and the images go, from the widget's rectangle and design size.
struct ggComplexBands {
    double captionHeight; // D
    double captionWidth;  // cw
    double dx;
    double dy;
    double areaWidth;
    double areaHeight;
};

// The image grid: r rows of up to c images, each drawn at its centre with one scale.
struct ggComplexGrid {
    int rows = 0;
    int columns = 0;
    double scale = 0;
    std::vector<float> centres; // x, y per image, relative to the image area's top-left
};

class ggComplex : public ggWidget {
public:
    ggComplex(const uint32_t *colour, int margin, const ggComplexPress &onPress);
    ~ggComplex() override = default;

    bool mousePress(const int point[2], int buttons) override;
    bool mouseRelease(const int point[2], int buttons) override;
    bool mouseMove(const int point[2], int buttons) override;
    void draw() override;

    // imageSizes holds width, height of each image's texture (0, 0 for a missing one).
    ggComplexBands bands(const std::vector<int> &imageSizes) const;
    static ggComplexGrid grid(const std::vector<int> &imageSizes, int rows, double areaWidth,
                              double areaHeight);
    // The caption as shown in a box boxWidth x boxHeight: cut to a whole UTF-8 character
    // followed by "..." when elide is set and the caption is too wide.
    AString shownCaption(double boxWidth, double boxHeight, const AGLMeasure &measure) const;
    float captionScale() const;

    bool hovered = false;
    int32_t rows = 0;
    float hoverScale = 1.0f;
    int32_t margin;
    int32_t callbackId = -1;
    uint32_t colour;
    uint32_t hoverColour;
    uint32_t highlightColour = 0;
    int32_t iconSlot = -1;
    ggComplexPress onPress;
    uint32_t textColour = 0;
    uint32_t imageColour = 0;
    AString caption;
    int32_t captionSize = 0;
    int32_t layout = 0;
    int32_t textFlags = 0;
    bool elide = false;
    ATArray<int> images;
};
