// AXObject: the in-memory document tree behind every stored document of the program (the
// configuration, annotations, disc file-system caches, the translation input).
//
// A node has a name, one value, attributes kept in first-set order and children that it owns,
// kept in sibling order and indexed by name. Nodes are reached through slash-separated paths
// whose elements may carry a predicate in angle brackets:
//
//   Window                      the first child named Window
//   Device<2>                   the third child named Device (positions count from 0)
//   Dump<size="12", md5="ab">   the first Dump whose attributes equal every pair
//
// A predicate value is a decimal integer or a double-quoted text in which the comma, equals
// sign, greater-than sign, double quote, slash and number sign are written as "#" and four
// upper-case hexadecimal digits. Values that come from outside (file names, titles) must be
// put into paths through makePath, which escapes them.
//
// node() finds or creates; find() and findAll() never change the tree.
//
// XML files are UTF-8. A node's value is written only when it has no children. A tree may
// hold any bytes but zero in its names, attribute values and texts; what a file cannot carry
// literally is written in an escaped form that the reader turns back into the same bytes, so
// every saved tree loads back unchanged:
//
//   - the byte b is written as the character U+F0000 + b, four bytes in UTF-8
//     (F3 B0 8x xx). This is done for every byte outside a well-formed UTF-8 sequence, for
//     each byte of a character XML does not allow (control characters but tab, line feed and
//     carriage return; U+FFFE, U+FFFF), of the byte-order mark U+FEFF and of a character in
//     U+F0000..U+F0100 itself; in names for every ASCII byte a name cannot hold there; in
//     element text for the blanks the reader would condense or drop (leading, trailing and
//     repeated spaces, a text of white space only); and for a "&" that starts "&#x".
//   - an empty name is written as U+F0100.
//
// These are private-use characters no ordinary text carries; one that does occur in a tree
// is written escaped like any other, so the form never collides with ordinary text. The
// reader applies the same form to the bytes of a file that are not well-formed UTF-8 (a
// Latin-1 file, a file cut inside a character): they reach the tree as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"
#include "acore/avariant.h"

class TiXmlElement;

class AXObject {
public:
    using Predicate = ATHash<AString, AVariant>;

    // A position in a path at or above this is refused by node() when the node does not have
    // that many children yet: it would create them all, and a value from a configuration or
    // a file name can reach a path. No document of the program lists that many elements of
    // one name under one node. Such an element then selects as a plain name does; find()
    // still reaches existing children at any position.
    static constexpr int64_t maxCreatedPosition = 65536;
    // Documents nested deeper than this are refused by the XML reader, trees deeper than this
    // by the writer.
    static constexpr int maxDocumentDepth = 1024;

    AXObject();
    explicit AXObject(const AString &name);
    AXObject(const AXObject &source);
    AXObject &operator=(const AXObject &source) { return assign(source); }
    // Unlinks the node from its parent and destroys its subtree.
    ~AXObject();

    // Deep copy. A parentless node takes the source's name; a child keeps its own. Children
    // come out grouped by name, in the order of the source's name index.
    AXObject &assign(const AXObject &source);

    // ---- tree ----
    AXObject *node(const AString &path);
    AXObject *find(const AString &path) const;
    ATArray<AXObject *> findAll(const AString &path) const;
    void removeAll(const AString &path);
    // A new empty child under node(path), also when one of that name exists already.
    AXObject *addChild(const AString &childName, const AString &path = AString());
    // A deep copy of source, keeping its name, under node(path).
    AXObject *insertCopy(const AXObject &source, const AString &path = AString());
    // Destroys every child, then stores the value; attributes and name stay.
    void setText(const AVariant &text);
    // Removes attributes, children and value (and the name when alsoName is set); the node
    // keeps its place in its parent.
    void clear(bool alsoName = false);
    // Children named childName, in their list order (shares the index's list).
    ATArray<AXObject *> childList(const AString &childName) const;

    // ---- attributes ----
    // Get-or-create: a missing name is stored with defaultValue. The reference is valid
    // until the attributes next change.
    AVariant &attribute(const AString &attributeName, const AVariant &defaultValue = AVariant());
    AXObject *setAttribute(const AString &attributeName, const AVariant &attributeValue);
    void removeAttribute(const AString &attributeName);

    // ---- paths ----
    // The text before the first "/"; rest receives the text after it (empty without "/").
    static AString splitPath(const AString &path, AString &rest);
    // Rewrites element to its bare name. Returns N + 1 for a position N, -1 for a predicate
    // with at least one entry (filled into predicate), 0 for a plain name.
    static int64_t parsePathElement(AString &element, Predicate &predicate);
    // True when the node's attributes equal every entry; a missing attribute counts as none.
    // With addMissing the tested node gains every missing key it was tested for, as a none
    // value (node() does this; find() and findAll() do not).
    static bool matchPredicate(AXObject *candidate, const Predicate &predicate, bool addMissing = false);
    // setAttribute of every entry, in the predicate's order.
    void applyPredicate(const Predicate &predicate);

    static AString escapeValue(const AString &text, bool quote);
    static AString escapeChar(int code);
    static AVariant unescapeValue(const AString &text);

    // Builds a path from a pattern and outside values: "%1" to "%9" are replaced by the
    // values escaped for use inside a predicate, e.g.
    //   makePath("Platform-%1/Dump<path=\"%2\">", {platform, fileName})
    // A "%" not followed by the number of a given value stays as it is.
    static AString makePath(const char *pattern, std::initializer_list<AString> values);

    // Moves child so that it stands immediately before anchor in the sibling order.
    void moveChildBefore(AXObject *child, AXObject *anchor);
    AString relativePath(const AXObject *ancestor, bool withIndex) const;
    AString path(bool withIndex) const;
    AString attributePath(const AString &key) const;

    // ---- XML files ----
    // Replaces this node's content with the file's root element (a parentless node also takes
    // its name). false, with the node unchanged, when the file is missing, is not a regular
    // file (a FIFO or a device is never waited on), is larger than 256 MiB, cannot be read,
    // does not parse or nests deeper than maxDocumentDepth; each but a missing file is
    // logged. The text ends at its first zero byte.
    bool load(const AString &fileName);
    // Writes this node as a document. 0 when the file was replaced, -1 when it could not be
    // (the old file, if any, is then left as it was). Before the old file is replaced the new
    // text is read back and compared with the tree; a tree deeper than maxDocumentDepth is
    // not written. Temporaries left by a writer killed while saving the same file are
    // removed.
    int save(const AString &fileName, bool standalone = false) const;
    int writeXml(const AString &fileName, bool standalone = false) const;
    // The printed document, as save() writes it; empty for a tree deeper than
    // maxDocumentDepth.
    AString printXml(bool standalone = false) const;
    // load() on a text in memory.
    bool parseXml(const AString &text);
    bool fromTiXml(const TiXmlElement *element);
    bool toTiXml(TiXmlElement *element) const;

    // ---- fields (read them directly; change the tree only through the operations) ----
    AXObject *parent = nullptr;
    AString name;
    AVariant value;
    Predicate attributes;
    ATHash<AString, ATArray<AXObject *>> childrenByName;
    ATArray<AString> attributeOrder;
    ATArray<AXObject *> children;

private:
    bool parseSource(const char *bytes, size_t size);
    // Moves source's content into this node, which loses its own; source is left empty.
    void takeContent(AXObject &source);
    void appendChild(AXObject *child);
    void unlinkChild(AXObject *child);
    void destroyChildren();
    bool isAncestorOf(const AXObject *other) const;
    void collect(const AString &path, ATArray<AXObject *> &found) const;
};
