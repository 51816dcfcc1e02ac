/*
 * Turns the identity attributes of a Dump element into checked text and derives from it a display
 * line, an annotation file name, a binary signature and element paths. readDumpIdentity copies the
 * attributes and stores the verdict of identityKnown beside them. annotationFileName and
 * identitySignature rely on that flag and do not test the texts again, so code that fills a
 * dumpIdentityText itself must set the flag through identityKnown. No state is kept between calls.
 */
#include "collection/libraryconfig.h"

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "media/dumpfiletree.h"

QString attributeText(AXObject *element, const char *name)
{
    return toQString(element->attribute(name).toString());
}

// Upper-case A to F is rejected, so a digest has one accepted spelling and its text can serve
// directly in comparisons and file names.
static bool isHexDigest(const QString &text, int length)
{
    if (text.size() != length) return false;
    for (QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool identityKnown(const QString &size, const QString &md5, const QString &sh1, const QString &fastMd5)
{
    // At most 18 digits: every such number fits a signed 64-bit size.
    if (size.isEmpty() || size.size() > 18) return false;
    for (QChar c : size)
        if (c < '0' || c > '9') return false;
    // A text such as "000" passes the digit loop and is rejected here.
    if (size.toLongLong() <= 0) return false;
    // Each digest byte takes two hex digits: a 16-byte MD5 is 32 characters.
    if (!isHexDigest(md5, 2 * dumpSignature::Md5Length)) return false;
    if (!isHexDigest(sh1, 2 * dumpSignature::Sha1Length)) return false;
    return fastMd5.isEmpty() || isHexDigest(fastMd5, 2 * dumpSignature::Md5Length);
}

dumpIdentityText readDumpIdentity(AXObject *dump)
{
    dumpIdentityText identity;
    // A null dump gives empty texts with known false, which annotationFileName answers with an
    // empty name and identitySignature with false.
    if (!dump) return identity;
    identity.size = attributeText(dump, "size");
    identity.md5 = attributeText(dump, "md5");
    identity.sh1 = attributeText(dump, "sh1");
    identity.fastMd5 = attributeText(dump, "fast-md5");
    identity.known = identityKnown(identity.size, identity.md5, identity.sh1, identity.fastMd5);
    return identity;
}

QString identityLine(const dumpIdentityText &identity)
{
    // The three texts are substituted in one pass, so a "%2" inside a stored value is not expanded
    // again.
    return toQString(translate("размер:%1 md5:%2 sha1:%3")).arg(identity.size, identity.md5, identity.sh1);
}

QString annotationFileName(const QString &appDir, const QString &platform, const QString &slotId,
                           const dumpIdentityText &identity)
{
    if (!identity.known) return QString();
    return appDir + '/' + platform + '/' + slotId + '/' + identity.md5 + '.' + identity.sh1 + '.' +
           identity.size + QStringLiteral(".anno");
}

bool identitySignature(const dumpIdentityText &identity, dumpSignature &signature)
{
    if (!identity.known) return false;
    signature.size = identity.size.toLongLong();
    signature.md5 = AData::fromHex(fromQString(identity.md5));
    signature.sha1 = AData::fromHex(fromQString(identity.sh1));
    // Unlike the other two digests, this text may be empty even for a known identity.
    signature.fastMd5 = AData::fromHex(fromQString(identity.fastMd5));
    return true;
}

static QString escaped(const QString &value)
{
    return toQString(AXObject::escapeValue(fromQString(value), false));
}

QString dumpElementPath(const QString &platform, const QString &slotId, const QString &path)
{
    return QStringLiteral("Platform-") + platform + '/' + slotId + QStringLiteral("/Dump<path=\"") +
           escaped(path) + QStringLiteral("\">");
}

QString recordElementPath(const QString &platform, const QString &path)
{
    return QStringLiteral("Platform-") + platform + QStringLiteral("/Records/Rec<path=\"") + escaped(path) +
           QStringLiteral("\">");
}

QString identityElementPath(const QString &platform, const QString &slotId, const dumpSignature &signature)
{
    // The values are decimal or hex digits, so they need no escaping, unlike the paths above.
    // fastMd5 takes no part in the match.
    return QStringLiteral("Platform-%1/%2/Dump<size=\"%3\", sh1=\"%4\", md5=\"%5\">")
        .arg(platform, slotId, QString::number(signature.size), toQString(signature.sha1.toHex(false, false)),
             toQString(signature.md5.toHex(false, false)));
}

QString stackFileName(const QString &game)
{
    if (game.isEmpty()) return QStringLiteral("default.states");
    return toQString(fitHostName(fromQString(game), AString(".states")));
}

QString fittedSibling(const QString &path, const QString &suffix)
{
    // Without a slash this is -1, so the folder part is empty and the name is the whole path. For
    // "a/b.bin" and ".x" it is 1: folder "a/", name "b.bin", result "a/b.bin.x" when the name
    // fits.
    const int slash = path.lastIndexOf('/');
    const QString name = path.mid(slash + 1);
    return path.left(slash + 1) + toQString(fitHostName(fromQString(name), fromQString(suffix)));
}
