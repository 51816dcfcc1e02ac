#include "shell/look.h"

#include "collection/lookset.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QSettings>
#include <cstring>
#include <memory>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/aqt.h"

QIcon gIconSwatchRed, gIconSwatchYellow, gIconSwatchGreen, gIconSwatchBlue;
QIcon gIconMarkerUp, gIconMarkerDown;

// The icons of the collection's entries (discs, dumps, storage, states, recordings, folders,
// search and problems) and the two list colours are the collection's own set; the skin's
// colours reach it through buildLookSet.
QIcon gIconRecord, gIconPower, gIconPowerHelp, gIconPause, gIconPlay, gIconEject, gIconReset, gIconHelpGreen,
    gIconHelp, gIconAudio, gIconConfig, gIconExit, gIconExtraProf, gIconFullscreen, gIconInput, gIconLoad,
    gIconMute, gIconQuickScreen, gIconProf, gIconSave, gIconSaveHelp, gIconScreenshot, gIconVideo,
    gIconZoomIn, gIconZoomOut, gIconDebug, gIconStep, gIconBucket, gIconRemoveSeparator, gIconSplitVertical,
    gIconSplitHorizontal;

namespace {

constexpr int kDrawnIconSize = 30;

// The skin colours, in the order the file is read.
enum SkinColour { Help, Std, Error, Warning, NoIco, Dublicate, SkinColourCount };

struct SkinKey {
    const char *key;
    const char *defaultText;
};

constexpr SkinKey kSkinKeys[SkinColourCount] = {
    {"colors/help", "ff00"},      {"colors/std", "ff"},  {"colors/error", "ff0000"},
    {"colors/warning", "ff8000"}, {"colors/noico", "0"}, {"colors/dublicate", "C8C8C8"},
};

struct MaskIcon {
    QIcon *icon;
    const char *file;
    SkinColour colour;
};

// In the order the icons are made.
const MaskIcon kMaskIcons[] = {
    {&gIconRecord, "record", Error},
    {&gIconPower, "power", Std},
    {&gIconPowerHelp, "power", Help},
    {&gIconPause, "pause", Std},
    {&gIconPlay, "play", Std},
    {&gIconEject, "eject", Std},
    {&gIconReset, "reset", Std},
    {&gIconHelpGreen, "help", Help},
    {&gIconHelp, "help", Std},
    {&gIconAudio, "audio", Std},
    {&gIconConfig, "config", Std},
    {&gIconExit, "exit", Error},
    {&gIconExtraProf, "extraprof", Std},
    {&gIconFullscreen, "fullscreen", Std},
    {&gIconInput, "input", Std},
    {&gIconLoad, "load", Std},
    {&gIconMute, "mute", Std},
    {&gIconQuickScreen, "quikscreen", Std},
    {&gIconProf, "prof", Std},
    {&gIconSave, "save", Std},
    {&gIconSaveHelp, "save", Help},
    {&gIconScreenshot, "screenshot", Std},
    {&gIconVideo, "video", Std},
    {&gIconZoomIn, "zoom_in", Std},
    {&gIconZoomOut, "zoom_out", Std},
    {&gIconDebug, "debug", Std},
    {&gIconStep, "step", Std},
    {&gIconBucket, "buket", Std},
    {&gIconRemoveSeparator, "remsep", Std},
    {&gIconSplitVertical, "riz_ver", Std},
    {&gIconSplitHorizontal, "riz_hor", Std},
};

// A pixmap and a painter with a solid pen and brush of the colour, for the drawn icons.
template <class Draw>
QIcon drawIcon(uint32_t rgb, Draw draw)
{
    QPixmap pixmap(kDrawnIconSize, kDrawnIconSize);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const QColor colour = opaqueColor(rgb);
        painter.setPen(QPen(colour, 1, Qt::SolidLine));
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        draw(painter);
    }
    return QIcon(pixmap);
}

} // namespace

QColor opaqueColor(uint32_t rgb)
{
    return QColor(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff), 255);
}

QIcon makeSwatchIcon(uint32_t rgb)
{
    return drawIcon(rgb, [](QPainter &painter) { painter.drawEllipse(QRect(5, 5, 20, 20)); });
}

QIcon makeMarkerIcon(uint32_t rgb, bool up)
{
    return drawIcon(rgb, [up](QPainter &painter) {
        QPolygon triangle;
        if (up)
            triangle << QPoint(5, 25) << QPoint(15, 5) << QPoint(25, 25);
        else
            triangle << QPoint(5, 5) << QPoint(15, 25) << QPoint(25, 5);
        painter.drawPolygon(triangle, Qt::OddEvenFill);
    });
}

// The drawings live in a static library: nothing would pull their registration into the
// program without this reference.
static void registerLookResources()
{
    Q_INIT_RESOURCE(shell);
}

namespace {

// Whether a skin file may be opened: a FIFO, a device or a socket in its place (also through
// a link) would hold up the start or act on the device, so it is refused before any open.
bool readableSkinFile(const QString &path)
{
    if (!AFile::isSpecialFile(fromQString(path))) return true;
    aLog("Skin: \"" + fromQString(path) + "\" is not a regular file; not read");
    return false;
}

} // namespace

QString readStyleSheet(const QString &path)
{
    if (!readableSkinFile(path)) return QString();
    AFile file(fromQString(path));
    if (!file.open(AFile::Read | AFile::RegularOnly)) return QString();
    const AData bytes = readFileData(&file, -1);
    const char *text = reinterpret_cast<const char *>(bytes.constData());
    const void *end = std::memchr(text, 0, size_t(bytes.size()));
    return QString::fromUtf8(text, end ? int(static_cast<const char *>(end) - text) : bytes.size());
}

void loadStyle(const QString &skinDir)
{
    registerLookResources();
    const QString iniPath = skinDir + QStringLiteral("/style.ini");
    std::unique_ptr<QSettings> style;
    if (readableSkinFile(iniPath)) style = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    uint32_t colours[SkinColourCount];
    for (int i = 0; i < SkinColourCount; ++i) {
        const QString fallback = QLatin1String(kSkinKeys[i].defaultText);
        const QString text =
            style ? style->value(QLatin1String(kSkinKeys[i].key), fallback).toString() : fallback;
        bool ok = false;
        const uint value = text.toUInt(&ok, 16);
        colours[i] = ok ? uint32_t(value) & 0xffffff : 0;
    }
    lookColors collection;
    collection.std = opaqueColor(colours[Std]);
    collection.noico = opaqueColor(colours[NoIco]);
    collection.help = opaqueColor(colours[Help]);
    collection.warning = opaqueColor(colours[Warning]);
    collection.error = opaqueColor(colours[Error]);
    collection.dublicate = opaqueColor(colours[Dublicate]);

    gIconSwatchRed = makeSwatchIcon(0xff0000);
    gIconSwatchYellow = makeSwatchIcon(0xffff00);
    gIconSwatchGreen = makeSwatchIcon(0x00ff00);
    gIconSwatchBlue = drawIcon(0x0000ff, [](QPainter &painter) { painter.drawRect(QRect(5, 5, 20, 20)); });
    gIconMarkerUp = makeMarkerIcon(0x00ff00, true);
    gIconMarkerDown = makeMarkerIcon(0xff7f00, false);

    buildLookSet(collection);
    for (const MaskIcon &mask : kMaskIcons)
        *mask.icon =
            loadTintedIcon(QStringLiteral(":/res/") + QLatin1String(mask.file) + QStringLiteral(".png"),
                           colours[mask.colour]);
}
