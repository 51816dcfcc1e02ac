// The collection's look: the icons of its groups, dumps and problems, compiled-in mask
// pictures tinted with the colours of the skin by the program's one tint rule, and the two colours
// that mark damaged and duplicated dumps. The application shell builds the set from the
// skin's "style.ini" before any collection widget exists; a collection made without it builds
// the set with the default colours.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <cstdint>

// The skin colours the icons are tinted with ("colors/std", "colors/noico", "colors/help",
// "colors/warning", "colors/error", "colors/dublicate").
struct lookColors {
    QColor std = QColor(0x40, 0x40, 0x40);
    QColor noico = QColor(0xa0, 0xa0, 0xa0);
    QColor help = QColor(0x20, 0x60, 0xc0);
    QColor warning = QColor(0xe0, 0xa0, 0x00);
    QColor error = QColor(0xff, 0x00, 0x00);
    QColor dublicate = QColor(0xc8, 0xc8, 0xc8);
};

extern QIcon gIconCd, gIconCart, gIconRom, gIconNvram, gIconSaves, gIconState, gIconVideoRecord, gIconDir,
    gIconFile;
extern QIcon gIconCdNoIco, gIconCartNoIco, gIconRomNoIco, gIconNvramNoIco;
extern QIcon gIconSearch, gIconProblem, gIconProblemError;
extern QColor gColorError, gColorDublicate;

// (Re)builds every icon and colour above. Needs a QGuiApplication.
void buildLookSet(const lookColors &colors = lookColors());
// buildLookSet with the defaults unless a set was built already.
void ensureLookSet();

// The tint rule every mask icon of the program follows: a mask is a black-on-white picture;
// each pixel takes the colour with alpha 255 - m, m = (red + green + blue) / 3 of the mask,
// so black becomes the opaque colour, white transparency and greys partial cover (the
// mask's own alpha is not read). A null mask gives a null image.
QImage tintMask(const QImage &mask, uint32_t rgb);
// The mask at path (":/res/" + file + ".png") tinted with the colour 0xRRGGBB; a mask that
// does not load gives a null icon.
QIcon loadTintedIcon(const QString &path, uint32_t rgb);
// Source text of a mask's alpha values: per row a tab, then "0x" and the lower-case hex
// alpha followed by a comma per pixel, then a line feed.
QString imageAlphaTable(const QString &path);
