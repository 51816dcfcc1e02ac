// Reading and writing AXObject trees as XML 1.0 files in UTF-8, through TinyXML.
//
// TinyXML reads <a/> and <a></a> alike, but the tree needs the difference: an empty-element
// tag is a node without a value, a start tag followed by its end tag a node whose value is the
// empty text. The reader therefore scans the source text itself for the start tags, in
// document order, and pairs them with the elements TinyXML built.
#include "acore/axobject.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "acore/afile.h"

namespace {

// Address stored as user data on elements written as empty-element tags.
char emptyElementMark;

struct StartTag {
    size_t nameStart;
    size_t nameLength;
    bool empty;
};

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Offset just past the first occurrence of terminator at or after from; length when none.
size_t skipPast(const std::string_view text, size_t from, const char *terminator)
{
    size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + std::strlen(terminator);
}

// Lists the element start tags of a document in document order, telling for each whether it
// ends in "/>". Comments, CDATA sections, declarations, processing instructions and end tags
// are stepped over the way the parser steps over them. Returns false when elements nest
// deeper than the limit: such a document is refused before the recursive parser sees it.
bool scanStartTags(const std::string_view text, std::vector<StartTag> &tags, int maxDepth)
{
    const size_t n = text.size();
    int depth = 0;
    size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view tail = text.substr(i);
        if (tail.starts_with("<!--")) {
            i = skipPast(text, i + 4, "-->");
            continue;
        }
        if (tail.starts_with("<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
            continue;
        }
        unsigned char first = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
        bool startsElement =
            (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first >= 0x80;
        if (!startsElement) {
            if (first == '/' && depth > 0) --depth;
            i = skipPast(text, i + 1, ">");
            continue;
        }
        StartTag tag{i + 1, 0, false};
        size_t j = i + 1;
        while (j < n && !isXmlBlank(text[j]) && text[j] != '/' && text[j] != '>') ++j;
        tag.nameLength = j - tag.nameStart;
        // Attributes: a value in quotes may hold '>' and '/'; an unquoted value ends at a
        // blank, '/' or '>'.
        while (j < n && text[j] != '>') {
            if (text[j] != '=') {
                ++j;
                continue;
            }
            ++j;
            while (j < n && isXmlBlank(text[j])) ++j;
            if (j < n && (text[j] == '"' || text[j] == '\'')) {
                size_t close = text.find(text[j], j + 1);
                j = close == std::string_view::npos ? n : close + 1;
            } else {
                while (j < n && !isXmlBlank(text[j]) && text[j] != '/' && text[j] != '>') ++j;
            }
        }
        tag.empty = j < n && text[j - 1] == '/';
        tags.push_back(tag);
        if (!tag.empty && ++depth > maxDepth) return false;
        i = j + 1;
    }
    return true;
}

// Marks the elements that were written as empty-element tags, pairing the parsed elements in
// document order with the scanned start tags. Pairing stops at the first name that differs.
void markEmptyElements(TiXmlDocument &document, const std::string_view text,
                       const std::vector<StartTag> &tags)
{
    size_t next = 0;
    TiXmlNode *at = document.FirstChild();
    while (at) {
        if (TiXmlElement *element = at->ToElement()) {
            if (next >= tags.size()) return;
            const StartTag &tag = tags[next++];
            if (text.substr(tag.nameStart, tag.nameLength) != std::string_view(element->Value())) return;
            if (tag.empty) element->SetUserData(&emptyElementMark);
        }
        // Pre-order walk: down first, then along, then up and along.
        if (at->FirstChild()) {
            at = at->FirstChild();
            continue;
        }
        while (at && !at->NextSibling()) at = at->Parent() == &document ? nullptr : at->Parent();
        if (at) at = at->NextSibling();
    }
}

} // namespace

bool AXObject::load(const AString &fileName)
{
    AFile file(fileName);
    if (!file.open(AFile::Read)) return false;
    // Read in pieces up to the reported size: a bogus size (a directory, a device) must not
    // turn into one huge allocation.
    int64_t expected = file.size();
    std::string bytes;
    char buffer[65536];
    bool readable = true;
    while (int64_t(bytes.size()) < expected) {
        int64_t want = expected - int64_t(bytes.size());
        int got = file.read(buffer, int(want < int64_t(sizeof buffer) ? want : int64_t(sizeof buffer)));
        if (got < 0) {
            readable = false;
            break;
        }
        if (got == 0) break;
        if (bytes.size() + size_t(got) > size_t(INT32_MAX - 1)) {
            readable = false;
            break;
        }
        bytes.append(buffer, size_t(got));
    }
    file.close();
    clear(false);
    return parseXml(readable ? AString(bytes.data(), int32_t(bytes.size())) : AString());
}

bool AXObject::parseXml(const AString &text)
{
    clear(false);
    const std::string_view source(text.constData(), size_t(text.length()));
    std::vector<StartTag> tags;
    if (!scanStartTags(source, tags, maxDocumentDepth)) return false;
    TiXmlDocument document;
    document.Parse(text.constData(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) return false;
    markEmptyElements(document, source, tags);
    return fromTiXml(document.FirstChildElement());
}

bool AXObject::fromTiXml(const TiXmlElement *element)
{
    if (!element) return true;
    // A node filed under its parent keeps its name, so the parent's index stays right.
    if (!parent) name = AString(element->Value());
    if (element->Value()[0] == 0) return true;
    for (const TiXmlAttribute *attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next()) {
        if (attribute->Name()[0] == 0) break;
        setAttribute(AString(attribute->Name()), AVariant(AString(attribute->Value())));
    }
    if (const TiXmlElement *child = element->FirstChildElement()) {
        for (; child; child = child->NextSiblingElement())
            addChild(AString(child->Value()))->fromTiXml(child);
    } else if (element->GetUserData() != &emptyElementMark) {
        const TiXmlNode *first = element->FirstChild();
        const TiXmlText *text = first ? first->ToText() : nullptr;
        setText(AVariant(AString(text ? text->Value() : "")));
    }
    return true;
}

bool AXObject::toTiXml(TiXmlElement *element) const
{
    for (int i = 0; i < attributeOrder.count(); ++i) {
        const AString &key = attributeOrder[i];
        int entry = attributes.indexOf(key);
        AString text = entry >= 0 ? attributes.valueAt(entry).toString() : AString();
        element->SetAttribute(key.constData(), text.constData());
    }
    if (children.count() > 0 || value.isNone()) {
        for (int i = 0; i < children.count(); ++i) {
            const AXObject *child = children[i];
            TiXmlElement *written = new TiXmlElement(child->name.constData());
            child->toTiXml(written);
            element->LinkEndChild(written);
        }
    } else {
        element->LinkEndChild(new TiXmlText(value.toString().constData()));
    }
    return true;
}

AString AXObject::printXml(bool standalone) const
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", standalone ? "yes" : ""));
    TiXmlElement *root = new TiXmlElement(name.constData());
    toTiXml(root);
    document.LinkEndChild(root);
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return AString(printer.CStr(), int32_t(printer.Size()));
}

int AXObject::writeXml(const AString &fileName, bool standalone) const
{
    // The configuration holds the user's whole collection: the old file is replaced only by a
    // complete new one.
    AString text = printXml(standalone);
    return AFile::writeAtomic(fileName, text.constData(), text.length()) ? 0 : -1;
}

int AXObject::save(const AString &fileName, bool standalone) const
{
    return writeXml(fileName, standalone);
}
