// ggPathLabel: a file path in one line, shortened from the left with ".../" when the whole
// path does not fit. The file name always stays; components are joined with "/" whatever
// separator the path used. The text scales with the label's height over its design height.
#pragma once

#include "overlay/agltextbox.h"
#include "overlay/ggwidget.h"

class ggPathLabel : public ggWidget {
public:
    explicit ggPathLabel(const uint32_t &colour);
    ~ggPathLabel() override = default;

    void draw() override;

    // scale x height / savedHeight; 0 for a label without a design height.
    float textScale() const;
    // The text shown for the current path and size, measured with the given measure.
    AString displayText(const AGLMeasure &measure) const;

    AString path;
    uint32_t colour;
};
