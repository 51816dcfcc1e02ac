/*
 * Converts between the elements of an annotation document and Qt values: a picture, a free text
 * and a list of problem reports. Picture and text are binary once encoded, so both are stored as
 * base64; the text is turned into UTF-8 and packed first, and reading undoes these steps in
 * reverse. Nothing is kept between calls, as all state lives in the document passed in. Readers
 * look at the first element of a name only.
 */
#include "collection/annotation.h"

#include <QBuffer>
#include <QImageReader>

#include "acore/apack.h"
#include "acore/aqt.h"
#include "acore/axobject.h"

QByteArray elementText(const AXObject *element)
{
    if (!element || element->children.count() > 0 || element->value.isNone()) return QByteArray();
    const AString text = element->value.toString();
    // Copies the characters, since the string they come from is a local.
    return QByteArray(text.constData(), text.length());
}

static AXObject *firstChild(const AXObject &document, const char *name)
{
    ATArray<AXObject *> list = document.childList(name);
    return list.count() > 0 ? list[0] : nullptr;
}

void setAnnotationBanner(AXObject &document, const QImage &picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png", -1);
    const QByteArray text = png.toBase64();
    AXObject *banner = firstChild(document, "banner");
    // An existing banner is refilled where it stands, while the free text and the problem reports
    // are removed and added anew.
    if (!banner) banner = document.addChild("banner");
    banner->setText(AString(text.constData(), text.size()));
}

AXObject *annotationBannerElement(const AXObject &document)
{
    return firstChild(document, "banner");
}

QImage decodeAnnotationBanner(const QByteArray &base64Text, int sideLimit)
{
    // This array must outlive the buffer, which reads from it without a copy.
    QByteArray bytes = QByteArray::fromBase64(base64Text);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the picture's header; a picture that does not tell it, or that
    // announces more than the limit, is not decoded at all.
    const QSize size = reader.size();
    // With the default limit a 4097 x 16 picture is refused and a 4096 x 4096 one is decoded,
    // about 64 MiB at four bytes per pixel.
    if (!size.isValid() || size.width() > sideLimit || size.height() > sideLimit) return QImage();
    return reader.read();
}

QImage annotationBanner(const AXObject &document)
{
    AXObject *banner = annotationBannerElement(document);
    return banner ? decodeAnnotationBanner(elementText(banner)) : QImage();
}

void setAnnotationText(AXObject &document, const QString &text)
{
    // Removal comes before the empty test, so setting an empty text clears the old one.
    document.removeAll("annotation");
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) return;
    const AData packed = packData(reinterpret_cast<const uint8_t *>(utf8.constData()), utf8.size());
    const QByteArray base64 =
        QByteArray(reinterpret_cast<const char *>(packed.constData()), packed.size()).toBase64();
    document.addChild("annotation")->setText(AString(base64.constData(), base64.size()));
}

QString annotationText(const AXObject &document)
{
    AXObject *element = firstChild(document, "annotation");
    if (!element) return QString();
    const QByteArray packed = QByteArray::fromBase64(elementText(element));
    if (packed.isEmpty()) return QString();
    // The expected size bounds what the codec may produce; a real free text is far smaller.
    const AData bytes =
        unpackData(reinterpret_cast<const uint8_t *>(packed.constData()), packed.size(), annotationTextLimit);
    if (bytes.isEmpty() || bytes.size() > annotationTextLimit) return QString();
    const char *chars = reinterpret_cast<const char *>(bytes.constData());
    // Stops at the first zero byte or at the end of the data, so no terminator is needed: the
    // bytes "Hi" followed by two zeros give length 2.
    const int length = int(qstrnlen(chars, uint(bytes.size())));
    return QString::fromUtf8(chars, length);
}

QList<annotationProblem> annotationProblems(const AXObject &document)
{
    QList<annotationProblem> problems;
    AXObject *report = firstChild(document, "bugreport");
    if (!report) return problems;
    ATArray<AXObject *> entries = report->childList("entry");
    for (int i = 0; i < entries.count(); ++i) {
        AXObject *entry = entries[i];
        // Tests that both attributes are present, not that they hold text.
        if (entry->attributes.indexOf("type") < 0 || entry->attributes.indexOf("info") < 0) continue;
        problems.append(
            {toQString(entry->attribute("type").toString()), toQString(entry->attribute("info").toString())});
    }
    return problems;
}

void setAnnotationProblems(AXObject &document, const QList<annotationProblem> &problems)
{
    document.removeAll("bugreport");
    for (const annotationProblem &problem : problems) {
        // The parent is named with each entry instead of being added beforehand, so an empty list
        // leaves no "bugreport" behind.
        AXObject *entry = document.addChild("entry", "bugreport");
        entry->setAttribute("type", fromQString(problem.type));
        entry->setAttribute("info", fromQString(problem.info));
    }
}
