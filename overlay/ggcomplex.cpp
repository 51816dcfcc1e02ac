/*
 * Draws and hit-tests a button whose layout is worked out afresh on every draw from its rectangle
 * and the current texture sizes. draw() collects the sizes, bands() splits the rectangle between
 * caption and images, grid() turns the image share into centres and one scale, and shownCaption()
 * cuts the text to its box. The mouse methods keep hovered up to date, which the next draw reads
 * for background and image scale. Caption sizes come from the ratio of the present size to
 * savedWidth and savedHeight, so without a saved height no caption is drawn.
 */
#include "overlay/ggcomplex.h"

#include "overlay/detail/ggshade.h"

#include <algorithm>
#include <cmath>

// A null colour becomes 0, which draw() takes as no background. The hover colour starts out the
// same, so hovering leaves the background unchanged until hoverColour is set.
ggComplex::ggComplex(const uint32_t *colour, int margin, const ggComplexPress &onPress)
    : margin(margin), colour(colour ? *colour : 0), hoverColour(colour ? *colour : 0), onPress(onPress)
{
    setGeometry(0, 0, 60, 20);
}

bool ggComplex::mousePress(const int point[2], int)
{
    // With width 0 the button ignores the mouse, and hovered keeps its last value.
    if (width == 0) return false;
    hovered = contains(point);
    if (!hovered) return false;
    if (onPress.isBound()) onPress(this, callbackId);
    return true;
}

// The result is true even when the release lies outside the button; only hovered tells whether it
// was inside.
bool ggComplex::mouseRelease(const int point[2], int)
{
    if (width == 0) return false;
    hovered = contains(point);
    return true;
}

// Returns true only when the pointer entered or left, so movement within the button reports
// nothing.
bool ggComplex::mouseMove(const int point[2], int)
{
    if (width == 0) return false;
    const bool was = hovered;
    hovered = contains(point);
    return hovered != was;
}

// Text grows with the button's height alone: a saved height of 20 shown at 40 with scale 1 gives
// 2. The result 0 stands for an unknown design height and stops draw() before the caption.
float ggComplex::captionScale() const
{
    if (savedHeight <= 0) return 0;
    return float(height) * scale / float(savedHeight);
}

ggComplexBands ggComplex::bands(const std::vector<int> &imageSizes) const
{
    ggComplexBands b{0, 0, 0, 0, 0, 0};
    const bool hasImages = !imageSizes.empty();
    const bool hasCaption = !caption.isEmpty();
    const double w = width, h = height;
    const double sw = savedWidth > 0 ? savedWidth : 0, sh = savedHeight > 0 ? savedHeight : 0;
    if (layout == 1 || layout == 2) {
        b.captionHeight = hasCaption ? h : 0;
        // captionSize is in design units and counts only beside images; 0 falls back to the full
        // saved width.
        const double S = hasImages && captionSize != 0 ? captionSize : sw;
        const double T = hasCaption && sw > 0 ? S * w / sw : 0;
        if (hasImages && hasCaption) {
            double band = h;
            // A single image sets the band from its own aspect; a missing texture has none and
            // is treated like several images.
            if (imageSizes.size() == 2 && imageSizes[0] > 0 && imageSizes[1] > 0)
                band = double(imageSizes[0]) * h / double(imageSizes[1]);
            // Example for layout 1: saved width 100, button 200 x 40, margin 5, captionSize 0, one
            // 64 x 32 image. T is 200 and band is 64 * 40 / 32 = 80, so dx is 120, the caption
            // gets 115 and the images get 80.
            b.dx = T - band;
            b.captionWidth = T - band - margin;
        } else {
            // Without a caption the images take the whole button.
            b.captionWidth = T;
        }
    } else {
        // Here captionSize is a design height: 10 of a saved 40, shown at 80, gives a caption 20
        // high and leaves 60 for images. With 0 the caption takes the whole height, the image area
        // is empty and grid() returns no centres.
        const double S = hasImages && captionSize != 0 ? captionSize : sh;
        b.captionHeight = hasCaption && sh > 0 ? S * h / sh : 0;
        b.captionWidth = hasCaption ? w : 0;
        b.dy = b.captionHeight;
    }
    b.areaWidth = w - b.dx;
    b.areaHeight = h - b.dy;
    return b;
}

// Every cell has the largest width and the largest height found, which may come from different
// images, so one scale fits them all. When rows is not positive, the row count is chosen whose
// overall aspect is nearest to the area's.
ggComplexGrid ggComplex::grid(const std::vector<int> &imageSizes, int rows, double areaWidth,
                              double areaHeight)
{
    ggComplexGrid g;
    const int n = int(imageSizes.size() / 2);
    int maxW = 0, maxH = 0;
    for (int i = 0; i < n; ++i) {
        maxW = std::max(maxW, imageSizes[2 * i]);
        maxH = std::max(maxH, imageSizes[2 * i + 1]);
    }
    // Nothing to scale without a sized image or an area to fit into.
    if (n == 0 || maxW <= 0 || maxH <= 0 || !(areaWidth > 0) || !(areaHeight > 0)) return g;
    int r = rows, c;
    if (r > 0) {
        c = (n + r - 1) / r;
    } else {
        const double target = areaWidth / areaHeight;
        double best = -1;
        r = 1;
        for (int k = 1; n / k >= 1; ++k) {
            const int columns = (n + k - 1) / k;
            // Four 10 x 10 images in a square area give distances 3, 0, 0.33 and 0.75 for one to
            // four rows, so two rows win. The strict comparison keeps the smaller row count on a
            // tie.
            const double distance = std::fabs(double(columns) * maxW / (double(k) * maxH) - target);
            if (best < 0 || distance < best) best = distance, r = k;
        }
        c = (n + r - 1) / r;
    }
    const double s = std::min(areaWidth / (double(c) * maxW), areaHeight / (double(r) * maxH));
    // Cells are cut to whole pixels before the gaps are computed, so the gaps absorb the lost
    // fractions.
    const int cellW = int(maxW * s), cellH = int(maxH * s);
    const double gap = (areaHeight - double(r) * cellH) / (r + 1);
    g.rows = r;
    g.columns = c;
    g.scale = s;
    int next = 0;
    for (int i = 0; i < r && next < n; ++i) {
        // The first n % r rows take one image more: five images in two rows become 3 and 2. The
        // gap gx is computed per row, which centres the shorter ones.
        const int k = n / r + (i < n % r ? 1 : 0);
        const double gx = (areaWidth - double(k) * cellW) / (k + 1);
        for (int j = 0; j < k && next < n; ++j, ++next) {
            g.centres.push_back(float((j + 1) * gx + double(j) * cellW + cellW / 2.0));
            g.centres.push_back(float((i + 1) * gap + double(i) * cellH + cellH / 2.0));
        }
    }
    return g;
}

AString ggComplex::shownCaption(double boxWidth, double boxHeight, const AGLMeasure &measure) const
{
    if (!elide || caption.isEmpty()) return caption;
    int lines = 1;
    const AGLSize size = measure(caption, &lines);
    if (lines != 1) return caption;
    const double s = captionScale();
    const double tw = size.width * s, th = size.height * s;
    // The text is cut only when it is both wider than the box and of a wider shape than the box.
    if (!(tw > boxWidth) || !(th > 0) || !(boxHeight > 0) || !(tw / th > boxWidth / boxHeight))
        return caption;
    const int length = caption.length();
    // The length is in bytes and each is taken as equally wide. Twenty bytes measuring 200 x 10 in
    // a box 100 x 20 give keep = 10, and two less for the dots leaves 8. Text at least as high as
    // the box is compared by aspect ratio instead.
    const double keep = th < boxHeight ? length * boxWidth / tw : (boxWidth / boxHeight) * length / (tw / th);
    int n = std::max(3, int(keep - 2));
    n = std::min(n, length);
    // Never cut inside a UTF-8 sequence: step back over continuation bytes.
    while (n > 0 && n < length && (uint8_t(caption[n]) & 0xC0) == 0x80) --n;
    return caption.mid(0, n) + "...";
}

void ggComplex::draw()
{
    if (textColour != 0) gWidgetFont->color = textColour;
    // Highlight wins over hover. A 0 here means no background, unlike the 0 passed to the texture
    // draws, which means untinted.
    const uint32_t background = highlight ? highlightColour : hovered ? hoverColour : colour;
    if (background != 0) {
        const float rect[4] = {float(x), float(y), float(width), float(height)};
        ggFillRect(rect, &background);
    }
    AGLTexture &icon = texture(iconSlot);
    if (!icon.isEmpty()) {
        const uint32_t untinted = 0;
        icon.drawCentered(float(x + margin), float(y) + float(margin) / 2, 0, 1, &untinted);
    }

    std::vector<int> sizes;
    for (int index : images) {
        // A missing texture still adds its 0, 0 pair, so centres and images keep the same index.
        const AGLTexture &image = texture(index);
        sizes.push_back(image.width());
        sizes.push_back(image.height());
    }
    const ggComplexBands b = bands(sizes);
    if (!images.isEmpty()) {
        const ggComplexGrid g = grid(sizes, rows, b.areaWidth, b.areaHeight);
        const double offsetX = layout == 1 ? b.dx : 0;
        const double offsetY = layout == 1 || layout == 2 || layout == 4 ? 0 : b.dy;
        // Hovering scales each image about its own centre; the grid itself does not move.
        const float imageScale = float(g.scale) * (hovered ? hoverScale : 1.0f);
        for (size_t i = 0; i * 2 < g.centres.size() && int(i) < images.count(); ++i) {
            texture(images[int(i)])
                .drawCentered(float(x + offsetX + g.centres[2 * i]),
                              float(y + offsetY + g.centres[2 * i + 1]), 0, imageScale, &imageColour);
        }
    }

    if (caption.isEmpty() || !(captionScale() > 0)) return;
    double left = x, top = y, boxWidth = b.captionWidth;
    const double D = b.captionHeight;
    switch (layout) {
    case 0:
    case 3: left = x + margin, boxWidth = width - 2.0 * margin; break;
    case 4: left = x + margin, top = y + height - D, boxWidth = width - 2.0 * margin; break;
    case 1: left = x + margin, boxWidth = b.captionWidth - margin; break;
    // captionWidth already lacks one margin, so the text starts one margin after the images;
    // taking off two more leaves space at the right edge.
    case 2: left = x + width - b.captionWidth, boxWidth = b.captionWidth - 2.0 * margin; break;
    default: break;
    }
    left = std::trunc(left), top = std::trunc(top), boxWidth = std::trunc(boxWidth);
    const double boxHeight = std::trunc(D);
    if (!(boxWidth > 0) || !(boxHeight > 0)) return;
    const AString shown = shownCaption(boxWidth, boxHeight,
                                       [](const AString &t, int *n) { return gWidgetFont->measure(t, n); });
    double box[12];
    ggTextBox(box, left, top, left + boxWidth, top + boxHeight);
    const uint32_t noBackground = 0;
    gWidgetFont->drawTextBox(shown, box, &noBackground, textFlags, captionScale());
}
