// The emulation's way to the texture-scaling scripts: the renderer asks for the factor and
// hands each texture it enlarges to the selected script.

#include "acore/alog.h"
#include "acore/aqt.h"
#include "frontend/qfrontend.h"

int QFrontend::xGetTextureScale()
{
    return textureScale;
}

int QFrontend::xScaleTexture(uint32_t *dst, const uint32_t *src, int width, int height, int factor)
{
    const int result = scaler.run(dst, src, width, height, factor);
    if (result == ScalerHost::RunAborted) {
        // A script that does not finish would stall every texture after this one: scaling
        // goes off until the user selects a script again. This texture keeps the nearest-
        // neighbour enlargement plus what the script wrote.
        aLog(scaler.messages() + AString(" Texture scaling is switched off."));
        scaler.deselect();
        textureScale = 1;
    }
    return result;
}
