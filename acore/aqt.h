// Text conversions between the framework's AString and Qt's QString, for the Qt-facing
// subsystems only (frontend, collection, settings, shell, debugger, overlay). The framework
// itself does not use Qt; a subsystem that includes this header links Qt Core itself.
#pragma once

#include <QByteArray>
#include <QString>

#include "acore/astring.h"

// Through UTF-8; the text ends at its first NUL.
inline AString fromQString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return AString(utf8.constData());
}

inline QString toQString(const AString &text)
{
    return QString::fromUtf8(text.constData());
}
