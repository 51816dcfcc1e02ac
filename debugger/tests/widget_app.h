// One QApplication for a test program, on the offscreen platform unless told otherwise.
#pragma once

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acore/astring.h"

// The fonts of the fonts-dejavu-core package, where Debian installs them.
inline constexpr const char *kTestFontFolder = "/usr/share/fonts/truetype/dejavu/";
inline constexpr const char *kTestFonts[] = {"DejaVuSans.ttf",     "DejaVuSans-Bold.ttf",
                                             "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                                             "DejaVuSerif.ttf",    "DejaVuSerif-Bold.ttf"};

// The widgets draw in "Courier". Which font that is, and so every glyph's size and pixels,
// would depend on the fonts a machine has: the font configuration of the tests hides every
// installed font, the DejaVu fonts are loaded from their files, and Courier is DejaVu Sans
// Mono. True when every font file was loaded.
inline bool loadTestFonts()
{
    bool all = true;
    for (const char *font : kTestFonts)
        all = QFontDatabase::addApplicationFont(QString(kTestFontFolder) + font) >= 0 && all;
    QFont::insertSubstitution(QStringLiteral("Courier"), QStringLiteral("DejaVu Sans Mono"));
    return all;
}

inline QApplication *widgetApp()
{
    static int argc = 1;
    static char name[] = "debugger_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("FONTCONFIG_FILE", STELVAR_TEST_DATA_DIR "/fonts.conf", 1);
        auto *made = new QApplication(argc, argv);
        if (!loadTestFonts())
            std::fprintf(stderr, "The fonts of fonts-dejavu-core are missing (tools/setup.sh)\n");
        return made;
    }();
    return app;
}

inline std::string str(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

inline std::string str(const QString &text)
{
    return text.toStdString();
}
