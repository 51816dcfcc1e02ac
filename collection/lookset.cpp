/*
 * Fills the shared icons and colours by tinting compiled-in mask pictures. buildLookSet registers
 * the resources, then sends each row of its table through loadTintedIcon, which loads the mask,
 * applies tintMask and wraps the result. The icons are globals and stay null until that has run; a
 * rebuild assigns new ones, while copies taken earlier keep the old look.
 */
#include "collection/lookset.h"

#include <QImage>
#include <QPixmap>

QIcon gIconCd, gIconCart, gIconRom, gIconNvram, gIconSaves, gIconState, gIconVideoRecord, gIconDir, gIconFile;
QIcon gIconCdNoIco, gIconCartNoIco, gIconRomNoIco, gIconNvramNoIco;
QIcon gIconSearch, gIconProblem, gIconProblemError;
QColor gColorError(0xff, 0x00, 0x00), gColorDublicate(0xc8, 0xc8, 0xc8);

// Set by buildLookSet and read by ensureLookSet, so the defaults do not replace a set that was
// already built.
static bool lookBuilt = false;

// The resources of a static library are registered by hand; the name is the .qrc's.
static void registerResources()
{
    // The macro declares a function of the global namespace, so this call must stay outside the
    // anonymous namespace below.
    Q_INIT_RESOURCE(collection);
}

namespace {

QImage loadMask(const QString &path)
{
    QImage image(path);
    if (image.isNull()) return image;
    // This format fixes the byte order in memory as red, green, blue, alpha on every host, which
    // maskLevel and the pixel loops index by.
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// The grey level of a mask pixel; 0 black .. 255 white.
inline int maskLevel(const uchar *pixel)
{
    return (int(pixel[0]) + int(pixel[1]) + int(pixel[2])) / 3;
}

uint32_t rgbOf(const QColor &color)
{
    // QColor::rgb() carries alpha in the top byte; the mask leaves 0xRRGGBB.
    return uint32_t(color.rgb()) & 0xffffff;
}

} // namespace

QImage tintMask(const QImage &mask, uint32_t rgb)
{
    if (mask.isNull()) return QImage();
    QImage image = mask.convertToFormat(QImage::Format_RGBA8888);
    const uchar red = uchar(rgb >> 16), green = uchar(rgb >> 8), blue = uchar(rgb);
    for (int y = 0; y < image.height(); ++y) {
        // scanLine detaches shared pixel data, so the caller's mask stays unchanged even if the
        // conversion returned the same image.
        uchar *pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            // Must be read before the colour overwrites the mask bytes. A pixel of 200, 100, 0 has
            // level 100 and gets alpha 155.
            const int level = maskLevel(pixel);
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = uchar(255 - level);
        }
    }
    return image;
}

QIcon loadTintedIcon(const QString &path, uint32_t rgb)
{
    const QImage image = tintMask(loadMask(path), rgb);
    if (image.isNull()) return QIcon();
    return QIcon(QPixmap::fromImage(image));
}

QString imageAlphaTable(const QString &path)
{
    // A mask that does not load has height 0, so the result is an empty string.
    const QImage image = loadMask(path);
    QString text;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *pixel = image.constScanLine(y);
        text += QLatin1Char('\t');
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            text += QStringLiteral("0x") + QString::number(255 - maskLevel(pixel), 16) + QLatin1Char(',');
        text += QLatin1Char('\n');
    }
    return text;
}

void buildLookSet(const lookColors &colors)
{
    registerResources();
    // One mask file can serve several icons that differ only in colour. The rows hold references
    // into colors, which is valid because the table lives no longer than the call.
    const struct {
        QIcon *icon;
        const char *file;
        const QColor &color;
    } masks[] = {
        {&gIconVideoRecord, "videorc", colors.std},
        {&gIconCart, "cart", colors.std},
        {&gIconCd, "cd", colors.std},
        {&gIconCdNoIco, "cd", colors.noico},
        {&gIconCartNoIco, "cart", colors.noico},
        {&gIconDir, "dir", colors.std},
        {&gIconFile, "file", colors.std},
        {&gIconNvram, "nvram", colors.std},
        {&gIconNvramNoIco, "nvram", colors.noico},
        {&gIconProblem, "problem", colors.warning},
        {&gIconProblemError, "problem", colors.error},
        {&gIconRom, "rom", colors.std},
        {&gIconRomNoIco, "rom", colors.noico},
        {&gIconSaves, "saves", colors.std},
        {&gIconSearch, "search", colors.help},
        {&gIconState, "state", colors.std},
    };
    for (const auto &mask : masks)
        *mask.icon = loadTintedIcon(
            QStringLiteral(":/res/") + QLatin1String(mask.file) + QStringLiteral(".png"), rgbOf(mask.color));
    gColorError = colors.error;
    gColorDublicate = colors.dublicate;
    lookBuilt = true;
}

void ensureLookSet()
{
    // The colours of an existing set are not compared with the defaults; whatever was built first
    // stays.
    if (!lookBuilt) buildLookSet();
}
