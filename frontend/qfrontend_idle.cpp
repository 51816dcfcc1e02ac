// The idle screen: what the widget shows while no machine runs. The product logo sits in the
// middle; on three days of May a holiday picture sits in the lower left corner; and when the
// user has selected a game in the collection, that game's card is drawn over a dimmed logo:
// title, an information box, the banner picture, the bug reports and the free annotation text,
// all read from the annotation copy in infoTree.
//
// The banner is an image file inside the annotation (Base64). Its size is read from the
// image header before anything is decoded, pictures larger than 4096 x 4096 are refused, and
// a decoded banner is kept as a texture until the annotation's banner text changes.
#include <GL/gl.h>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <algorithm>

#include "acore/apack.h"
#include "acore/aqt.h"
#include "frontend/qfrontend.h"

namespace {

// Largest banner accepted, in pixels per side.
constexpr int maxBannerSide = 4096;

// The overlay font's description for Courier bold at the given point size.
AString courierSpec(int points)
{
    QFont font("Courier", points);
    font.setWeight(75);
    return fromQString(font.toString());
}

// A texture of w x h used texels drawn over the rectangle, its rows flipped (the pictures are
// stored bottom-up).
void drawFlipped(const AGLTexture &texture, float x0, float y0, float x1, float y1)
{
    const float u = float(texture.width()) / float(texture.paddedWidth());
    const float v = float(texture.height()) / float(texture.paddedHeight());
    glBindTexture(GL_TEXTURE_2D, texture.name());
    glBegin(GL_QUADS);
    glTexCoord2f(0, v);
    glVertex2f(x0, y0);
    glTexCoord2f(u, v);
    glVertex2f(x1, y0);
    glTexCoord2f(u, 0);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y1);
    glEnd();
}

// The box {x0, y0, x1, y1} as the four corners the font's box layout takes.
void boxCorners(double box[12], double x0, double y0, double x1, double y1)
{
    const double corners[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    for (int i = 0; i < 12; ++i) box[i] = corners[i];
}

AString attributeText(AXObject *node, const char *name)
{
    return node->attribute(AString(name), AVariant(AString())).toString();
}

// The text of an element that holds text and no child elements; empty otherwise.
QByteArray elementText(const AXObject *node)
{
    if (!node || node->children.count() != 0) return QByteArray();
    const AString text = node->value.toString();
    return QByteArray(text.constData(), text.length());
}

} // namespace

void QFrontend::drawIdleScreen()
{
    const int iw = width(), ih = height();
    const float W = float(iw), H = float(ih);
    viewSetup(iw, ih, false);
    glClear(GL_COLOR_BUFFER_BIT);

    AXObject *legend = infoTree.find(AString("legend"));
    glColor4f(1, 1, 1, legend ? 0.3f : 0.9f);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);

    if (!logoTexture.isEmpty()) {
        const float w = float(logoTexture.width()), h = float(logoTexture.height());
        const float s = 0.75f * std::min(W / w, H / h);
        const float x0 = (W - s * w) / 2, y0 = (H - s * h) / 2;
        drawFlipped(logoTexture, x0, y0, W - x0, H - y0);
    }
    if (!holidayTexture.isEmpty()) drawFlipped(holidayTexture, 0, H - 256, 256, H);

    overlayFont.fontSpec = courierSpec(16);
    overlayFont.color = 0xFFFFFFFF;
    if (!legend) return;

    const uint32_t noBackground = 0;
    double box[12];
    const AString name = attributeText(legend, "name");
    const float nh = overlayFont.measure(name).height;
    const float titlePosition[2] = {10, 10};
    overlayFont.drawText(name, titlePosition, 1);
    overlayFont.fontSpec = courierSpec(14);

    if (W > 500) {
        AString info = AString("Разработчик: ") + attributeText(legend, "dev") + "\n";
        info += AString("Год: ") + attributeText(legend, "year") + "\n";
        info += AString("Жанр: ") + attributeText(legend, "genre") + "\n";
        info += AString("Число игроков: ") + attributeText(legend, "players") + "\n";
        info += AString("Оценка: ") + attributeText(legend, "mark") + " из 5\n";
        info += AString("Совместимость: ") + attributeText(legend, "emulevel") + "%";
        boxCorners(box, 340, nh + 10, W - 10, nh + 250);
        overlayFont.drawTextBox(info, box, &noBackground, 2, 1);
    }

    // The banner: decoded once per banner text, and only when its header announces a size
    // within the limit.
    const QByteArray banner = elementText(infoTree.find(AString("banner")));
    if (banner != bannerSource) {
        bannerSource = banner;
        bannerTexture.release();
        QByteArray bytes = QByteArray::fromBase64(banner);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= maxBannerSide && size.height() <= maxBannerSide) {
            const QImage image = QGLWidget::convertToGLFormat(reader.read());
            if (!image.isNull())
                bannerTexture.create(image.constBits(), image.width(), image.height(),
                                     unsigned(image.depth()) << 16);
        }
    }
    if (!bannerTexture.isEmpty()) {
        glColor4f(1, 1, 1, 1);
        glEnable(GL_TEXTURE_2D);
        drawFlipped(bannerTexture, 10, nh + 10, 10 + float(bannerTexture.width()),
                    nh + 10 + float(bannerTexture.height()));
    }

    const float y0 = nh + 260;
    float y1 = y0;
    if (AXObject *reports = infoTree.find(AString("bugreport"))) {
        overlayFont.fontSpec = courierSpec(10);
        const ATArray<AXObject *> entries = reports->findAll(AString("entry"));
        AString text;
        for (AXObject *entry : entries)
            text += attributeText(entry, "type") + ":\t" + attributeText(entry, "info") + "\n";
        const float bh = overlayFont.measure(text).height;
        y1 = y0 + bh + (entries.count() ? bh / float(entries.count()) : 0.0f);
        overlayFont.color = 0xFF0000FF;
        boxCorners(box, 10, y0, W - 10, y1);
        overlayFont.drawTextBox(text, box, &noBackground, 12, 1);
        overlayFont.color = 0xFFFFFFFF;
        overlayFont.fontSpec = courierSpec(14);
    }

    if (AXObject *annotation = infoTree.find(AString("annotation")); annotation && H - y1 > 100) {
        const QByteArray packed = QByteArray::fromBase64(elementText(annotation));
        const AData text =
            unpackData(reinterpret_cast<const uint8_t *>(packed.constData()), packed.size(), -1);
        if (!text.isEmpty()) {
            // The text ends at its first zero byte.
            const AString annotationText(reinterpret_cast<const char *>(text.constData()), text.size());
            boxCorners(box, 10, y1, W - 10, H - 10);
            overlayFont.drawTextBox(annotationText, box, &noBackground, 12, 1);
        }
    }
}
