// The collection's look: the icons of its groups, dumps and problems, drawn from the project's
// own single-colour pictures and tinted with the colours of the skin, and the two colours
// that mark damaged and duplicated dumps. The application shell builds the set from the
// skin's "style.ini" before any collection widget exists; a collection made without it builds
// the set with the default colours.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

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
// One of the collection's pictures (":/res/collection/" + name + ".svg") drawn in one colour.
QIcon tintedIcon(const QString &name, const QColor &color);
