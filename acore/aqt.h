// The one bridge between the framework's AString and Qt's QString, for the Qt-facing
// subsystems only (frontend, collection, settings, shell, debugger, overlay). The framework
// itself does not use Qt; a subsystem that includes this header links Qt Core itself.
//
// Both ways go through UTF-8 and the text ends at its first NUL. An AString is built the same
// way from bytes with a length (it cuts at the first NUL), and every C interface it is handed
// to (file names, OpenGL, the log) sees only the text up to the NUL; keeping the same rule here
// means a text shown in a widget is exactly the text the rest of the program works with, and a
// round trip through Qt gives back the same AString. Invalid UTF-8 becomes U+FFFD, as Qt
// decodes it.
#pragma once

#include <QByteArray>
#include <QString>

#include "acore/astring.h"
#include "acore/atranslate.h"

inline AString fromQString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return AString(utf8.constData());
}

inline QString toQString(const AString &text)
{
    return QString::fromUtf8(text.constData());
}

// A user-interface text of the program's own (Russian) looked up in the translation table.
inline QString tr8(const char *text)
{
    return toQString(translate(AString(text)));
}
