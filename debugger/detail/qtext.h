// Text between the framework's UTF-8 strings and Qt's strings, in one place for the widgets.
#pragma once

#include <QByteArray>
#include <QString>

#include "acore/astring.h"

inline QString toQText(const AString &text)
{
    return QString::fromUtf8(text.constData(), text.length());
}

inline AString fromQText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return AString(bytes.constData(), int32_t(bytes.size()));
}
