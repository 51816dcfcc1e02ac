// A filled rectangle in a colour given as four floats, as the bars draw their parts: a
// four-vertex triangle strip at z 0 from the vertex array, which the caller has enabled with
// texturing off.
#pragma once

#include <GL/gl.h>

inline void ggShadeRect(float left, float top, float right, float bottom, float red, float green, float blue,
                        float alpha)
{
    const float strip[12] = {left, top, 0, right, top, 0, left, bottom, 0, right, bottom, 0};
    glColor4f(red, green, blue, alpha);
    glVertexPointer(3, GL_FLOAT, 0, strip);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The corners of a text box {left, top} to {right, bottom} at z 0 in the order the text box
// layout takes them: top-left, top-right, bottom-right, bottom-left.
inline void ggTextBox(double box[12], double left, double top, double right, double bottom)
{
    const double corners[12] = {left, top, 0, right, top, 0, right, bottom, 0, left, bottom, 0};
    for (int k = 0; k < 12; ++k) box[k] = corners[k];
}
