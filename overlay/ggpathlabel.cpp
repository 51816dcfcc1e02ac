/*
 * Draws a path as one line of text, dropping leading components that do not fit. Drawing first
 * derives the text scale from the label's height, then builds the string from the file name
 * leftwards, measuring each longer candidate with the shared font at that scale.
 */
#include "overlay/ggpathlabel.h"

#include "acore/apath.h"
#include "overlay/detail/ggshade.h"

ggPathLabel::ggPathLabel(const uint32_t &colour) : colour(colour)
{
    // This first setGeometry call also fixes the design height at 20, so a label later made 30
    // high draws its text at 1.5 times scale.
    setGeometry(0, 0, 100, 20);
}

float ggPathLabel::textScale() const
{
    if (savedHeight <= 0) return 0;
    return scale * float(height) / float(savedHeight);
}

AString ggPathLabel::displayText(const AGLMeasure &measure) const
{
    const ATArray<AString> components = APath::split(path);
    if (components.isEmpty()) return AString();
    const AString &last = components[components.count() - 1];
    AString text = last;
    const float s = textScale();
    for (int i = components.count() - 2; i >= 0; --i) {
        const AString candidate = components[i] + "/" + text;
        if (!last.isEmpty()) {
            const AGLSize size = measure(candidate, nullptr);
            const double tw = double(size.width) * s, th = double(size.height) * s;
            // Being too wide is not enough; the text must also be flatter than the label. In a 100
            // by 20 label, 130 by 16 is cut (8.1 against 5), while 130 by 30 is kept (4.3).
            if (tw > width && th > 0 && height > 0 && tw / th > double(width) / double(height)) {
                text = ".../" + text;
                break;
            }
        }
        text = candidate;
    }
    if (last.isEmpty()) text = "/";
    return text;
}

void ggPathLabel::draw()
{
    const float s = textScale();
    if (!(s > 0) || width <= 0 || height <= 0) return;
    const AString text = displayText([](const AString &t, int *n) { return gWidgetFont->measure(t, n); });
    if (text.isEmpty()) return;
    gWidgetFont->color = colour;
    double box[12];
    ggTextBox(box, x, y, x + width, y + height);
    const uint32_t noBackground = 0;
    gWidgetFont->drawTextBox(text, box, &noBackground, 2, s);
}
