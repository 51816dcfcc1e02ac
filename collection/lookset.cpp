#include "collection/lookset.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon gIconCd, gIconCart, gIconRom, gIconNvram, gIconSaves, gIconState, gIconVideoRecord, gIconDir, gIconFile;
QIcon gIconCdNoIco, gIconCartNoIco, gIconRomNoIco, gIconNvramNoIco;
QIcon gIconSearch, gIconProblem, gIconProblemError;
QColor gColorError(0xff, 0x00, 0x00), gColorDublicate(0xc8, 0xc8, 0xc8);

static bool lookBuilt = false;

// The resources of a static library are registered by hand; the name is the .qrc's.
static void registerResources()
{
    Q_INIT_RESOURCE(collection);
}

QIcon tintedIcon(const QString &name, const QColor &color)
{
    QSvgRenderer renderer(QStringLiteral(":/res/collection/") + name + QStringLiteral(".svg"));
    QIcon icon;
    if (!renderer.isValid()) return icon;
    // The pictures are drawn in black with partly transparent details; the colour replaces
    // the black and keeps the coverage.
    for (int side : {16, 32, 64}) {
        QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        renderer.render(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), color);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

void buildLookSet(const lookColors &colors)
{
    registerResources();
    gIconCd = tintedIcon("cd", colors.std);
    gIconCart = tintedIcon("cart", colors.std);
    gIconRom = tintedIcon("rom", colors.std);
    gIconNvram = tintedIcon("nvram", colors.std);
    gIconSaves = tintedIcon("saves", colors.std);
    gIconState = tintedIcon("state", colors.std);
    gIconVideoRecord = tintedIcon("videorc", colors.std);
    gIconDir = tintedIcon("dir", colors.std);
    gIconFile = tintedIcon("file", colors.std);
    gIconCdNoIco = tintedIcon("cd", colors.noico);
    gIconCartNoIco = tintedIcon("cart", colors.noico);
    gIconRomNoIco = tintedIcon("rom", colors.noico);
    gIconNvramNoIco = tintedIcon("nvram", colors.noico);
    gIconSearch = tintedIcon("search", colors.help);
    gIconProblem = tintedIcon("problem", colors.warning);
    gIconProblemError = tintedIcon("problem", colors.error);
    gColorError = colors.error;
    gColorDublicate = colors.dublicate;
    lookBuilt = true;
}

void ensureLookSet()
{
    if (!lookBuilt) buildLookSet();
}
