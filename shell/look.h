// The look of the program: a skin directory whose "style.ini" holds five icon colours and two
// list colours, and the program-wide icons built from them. Every mask icon is a compiled-in
// black-on-white drawing; tinting turns black into the opaque skin colour, white into
// transparency and greys into partial cover, so a user recolours the interface by editing one
// small file. The collection, the settings dialog and the main window read these globals.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <cstdint>

// The collection's icons and its two list colours (gIconCd, gIconCart, gIconRom, gIconNvram,
// gIconSaves, gIconState, gIconVideoRecord, gIconDir, gIconFile, the four "no medium" icons,
// gIconSearch, gIconProblem, gIconProblemError, gColorError, gColorDublicate) are built by
// the collection from the same skin colours and by the same tint rule.
#include "collection/lookset.h"

// Drawn in fixed colours.
extern QIcon gIconSwatchRed, gIconSwatchYellow, gIconSwatchGreen, gIconSwatchBlue;
extern QIcon gIconMarkerUp, gIconMarkerDown;

// Tinted masks.
extern QIcon gIconRecord, gIconPower, gIconPowerHelp, gIconPause, gIconPlay, gIconEject, gIconReset,
    gIconHelpGreen, gIconHelp, gIconAudio, gIconConfig, gIconExit, gIconExtraProf, gIconFullscreen,
    gIconInput, gIconLoad, gIconMute, gIconQuickScreen, gIconProf, gIconSave, gIconSaveHelp, gIconScreenshot,
    gIconVideo, gIconZoomIn, gIconZoomOut, gIconDebug, gIconStep, gIconBucket, gIconRemoveSeparator,
    gIconSplitVertical, gIconSplitHorizontal;

// Reads skinDir + "/style.ini" (absent keys and an absent file take the defaults) and builds
// every colour and icon above. Needs a QGuiApplication. A FIFO, a device or a socket in place
// of the file is logged and not opened: the defaults hold.
void loadStyle(const QString &skinDir);
// The style sheet in the file at path: its bytes up to the first NUL byte (or all of them) as
// UTF-8; empty when the file is missing or unreadable. A FIFO, a device or a socket is logged
// and not opened.
QString readStyleSheet(const QString &path);

// A colour 0xRRGGBB made opaque.
QColor opaqueColor(uint32_t rgb);
// A filled circle in a 30 x 30 icon.
QIcon makeSwatchIcon(uint32_t rgb);
// A filled triangle in a 30 x 30 icon, pointing up or down.
QIcon makeMarkerIcon(uint32_t rgb, bool up);
// tintMask, loadTintedIcon and imageAlphaTable, the tint rule of every mask icon, come with
// collection/lookset.h.
