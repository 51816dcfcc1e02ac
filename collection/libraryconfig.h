// The "Library" subtree of the configuration, as far as several parts of the collection read
// it the same way: the identity a "Dump" element carries, its text forms (the identity line
// of the tree, the name of the annotation file) and its conversion to a dumpSignature.
//
//   Library/Platform-<p>/<slot>                   "expanded", "attach", "last-path"
//   Library/Platform-<p>/<slot>/Dump              "path", "size", "fast-md5", "md5", "sh1", "corrupted"
//   Library/Platform-<p>/Machine-Save-States      "expanded"
//   Library/Platform-<p>/Records                  "expanded", "last-path"
//   Library/Platform-<p>/Records/Rec              "path"
//   Library/ErrorAccess                           sink for items without an element
//
// A dump's identity is known only when "size" is a positive decimal number and "md5" and
// "sh1" are digests of full length in lower-case hexadecimal ("fast-md5" empty or a full MD5).
// Storage dumps and dumps whose hashing has not finished have none; everything keyed on the
// identity (duplicate marks, the annotation file) leaves such dumps out, since their empty
// or damaged texts would otherwise make unrelated dumps look alike.
#pragma once

#include <QString>

#include "media/dumpsignature.h"

class AXObject;

struct dumpIdentityText {
    QString size, md5, sh1, fastMd5;
    bool known = false;
};

// An attribute of element as text (empty when it has none).
QString attributeText(AXObject *element, const char *name);

// Reads "size", "md5", "sh1" and "fast-md5" of a Dump element through the attribute lookup
// (which stores a missing one empty, as every reader of the subtree does).
dumpIdentityText readDumpIdentity(AXObject *dump);
// The well-formedness test of the texts (see above).
bool identityKnown(const QString &size, const QString &md5, const QString &sh1, const QString &fastMd5);

// translate("размер:%1 md5:%2 sha1:%3") with the texts as stored.
QString identityLine(const dumpIdentityText &identity);

// appDir/platform/slot/md5.sh1.size.anno; empty when the identity is not known, so that no
// two dumps without identity ever share one annotation.
QString annotationFileName(const QString &appDir, const QString &platform, const QString &slotId,
                           const dumpIdentityText &identity);

// The identity a known text form stands for; false (signature untouched) when it is not known.
bool identitySignature(const dumpIdentityText &identity, dumpSignature &signature);

// The path of a dump or recording element: "Platform-<p>/<slot>/Dump<path=\"...\">" and
// "Platform-<p>/Records/Rec<path=\"...\">", the path escaped as an element value.
QString dumpElementPath(const QString &platform, const QString &slotId, const QString &path);
QString recordElementPath(const QString &platform, const QString &path);
// "Platform-<p>/<slot>/Dump<size=\"%1\", sh1=\"%2\", md5=\"%3\">": the dump a state names.
QString identityElementPath(const QString &platform, const QString &slotId, const dumpSignature &signature);

// The file name of a game's state stack: "<game>.states", "default.states" without a game. A
// game name too long for a host file name is cut to fit, within its characters and marked
// by sixteen digits of the SHA-1 of the whole name (fitHostName), so every game keeps a stack
// of its own.
QString stackFileName(const QString &game);
// The path of a file the program names after another: folder and name of path with suffix
// after the name, the name fitted to the host as stack names are (fitHostName), so the file
// can be made whatever the length of path's name; a name that fits is path + suffix exactly.
QString fittedSibling(const QString &path, const QString &suffix);
