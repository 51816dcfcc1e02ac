// The annotation document of one medium: an AXObject tree saved as XML, one file per medium
// identity (see annotationFileName in libraryconfig.h).
//
//   root                 "ver" = "2.8" when the collection or the editor stamps it
//     legend             "name", "dev", "year", "genre", "mark" 0-5, "emulevel" 0-100, "players" 1-8
//     banner             base64 of a picture (PNG when written here; any format Qt reads)
//     annotation         base64 of the packed UTF-8 free text; absent when the text is empty
//     bugreport
//       entry            "type", "info": one problem report each
//
// Everything else in a document is kept as it is by the helpers here. Reading is defensive:
// a banner is decoded only when its picture header announces at most 4096 x 4096 pixels, and
// the free text is unpacked with an output bound, so a hostile file costs little memory.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

class AXObject;

inline constexpr const char *annotationVersion = "2.8";
// Largest banner picture decoded, in each dimension.
inline constexpr int annotationBannerLimit = 4096;
// Largest free text unpacked, in bytes.
inline constexpr int annotationTextLimit = 16 << 20;

struct annotationProblem {
    QString type;
    QString info;
};

// PNG at default quality, base64 without line breaks, as the text of "banner" (created when
// missing, earlier text replaced).
void setAnnotationBanner(AXObject &document, const QImage &picture);
// The first "banner" child of the root, or null.
AXObject *annotationBannerElement(const AXObject &document);
// The picture of a "banner" text; a null image when it is not a picture or its header announces
// a side above sideLimit.
QImage decodeAnnotationBanner(const QByteArray &base64Text, int sideLimit = annotationBannerLimit);
QImage annotationBanner(const AXObject &document);

// Removes every "annotation" and, for a non-empty text, appends a new one with the packed text.
void setAnnotationText(AXObject &document, const QString &text);
// The free text; empty when there is none or the stream is damaged.
QString annotationText(const AXObject &document);

// Entries of "bugreport" with both "type" and "info", in document order.
QList<annotationProblem> annotationProblems(const AXObject &document);
// Removes every "bugreport" and writes the entries again (no "bugreport" for an empty list).
void setAnnotationProblems(AXObject &document, const QList<annotationProblem> &problems);

// The text of the element (its value when it has no children; empty otherwise).
QByteArray elementText(const AXObject *element);
