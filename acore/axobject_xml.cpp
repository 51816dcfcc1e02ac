// Reading and writing AXObject trees as XML 1.0 files in UTF-8, through TinyXML.
//
// TinyXML reads <a/> and <a></a> alike, but the tree needs the difference: an empty-element
// tag is a node without a value, a start tag followed by its end tag a node whose value is the
// empty text. The reader therefore scans the source text itself for the start tags, in
// document order, and pairs them with the elements TinyXML built. The same scan bounds the
// nesting: TinyXML parses elements recursively, so a document nested deep enough would
// exhaust the stack.
//
// TinyXML steps over a UTF-8 character by the length its first byte announces, also over a
// terminating zero, and it reads a lone byte as one character only in its legacy encoding.
// The reader hands it well-formed UTF-8 only: every byte that is not part of a well-formed
// sequence is replaced by its escape (see axobject.h) before TinyXML sees the text, and turned
// back into the same byte in the tree.
#include "acore/axobject.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml.h>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/detail/axobject_escape.h"

namespace {

// Address stored as user data on elements written as empty-element tags.
char emptyElementMark;

// Larger files are refused unread: no document of the program comes near this.
constexpr int64_t maxDocumentBytes = int64_t(256) << 20;

// ---------------------------------------------------------------------------------------------
// UTF-8 and the escape form

constexpr uint32_t escapeBase = 0xF0000;    // escapeBase + b stands for the byte b
constexpr uint32_t emptyNameCode = 0xF0100; // an empty element or attribute name

// Length (1 to 4) of the well-formed UTF-8 sequence starting at s[i], 0 when s[i] starts none;
// code receives the code point.
int utf8Sequence(const unsigned char *s, size_t n, size_t i, uint32_t &code)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        code = c;
        return 1;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
        if (c == 0xE0) low = 0xA0;  // no overlong forms
        if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
        if (c == 0xF0) low = 0x90;  // no overlong forms
        if (c == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (n - i < size_t(length)) return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = s[i + size_t(k)];
        if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

void appendUtf8(std::string &out, uint32_t code)
{
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
}

void appendEscape(std::string &out, unsigned char byte)
{
    appendUtf8(out, escapeBase + byte);
}

// Characters that must not appear literally: the escape range itself, what XML 1.0 does not
// allow, and the byte-order mark and the two noncharacters TinyXML skips as white space.
bool needsEscape(uint32_t code)
{
    if (code >= escapeBase && code <= emptyNameCode) return true;
    if (code < 0x20) return code != '\t' && code != '\n' && code != '\r';
    return code == 0xFEFF || code == 0xFFFE || code == 0xFFFF;
}

// The white space TinyXML condenses in element text (the C library's isspace).
bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes TinyXML takes as the start of a name, and inside one.
bool isNameStart(unsigned char c)
{
    return isAsciiLetter(c) || c == '_' || c >= 0x7F;
}

bool isNameByte(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

} // namespace

namespace axml {

// The text TinyXML is given for a name, an attribute value or an element text: every byte
// outside a well-formed sequence, every character that needsEscape, and what the field cannot
// carry literally is escaped; TinyXML's printer encodes the rest.
std::string escapeField(const AString &text, Field field)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.constData());
    const size_t n = size_t(text.length());
    std::string out;
    if (field == Field::Name && n == 0) {
        appendUtf8(out, emptyNameCode);
        return out;
    }
    // Element text loses its leading and trailing white space and runs of blanks when read,
    // and a text of white space only is dropped: such blanks are escaped. The printer writes
    // tabs and line ends as character references, which the reader keeps.
    const bool onlyBlanks = field == Field::Text && n > 0 && std::all_of(s, s + n, isBlank);
    size_t i = 0;
    while (i < n) {
        uint32_t code = 0;
        const int length = utf8Sequence(s, n, i, code);
        bool escape = length == 0 || needsEscape(code);
        if (!escape && length == 1) {
            const unsigned char c = s[i];
            if (field == Field::Name) {
                escape = !(out.empty() ? isAsciiLetter(c) || c == '_' : isNameByte(c) && c != 0x7F);
            } else {
                // The printer passes "&#x" through as the start of a character reference.
                escape = c == '&' && i + 2 < n && s[i + 1] == '#' && s[i + 2] == 'x';
                if (field == Field::Text && isBlank(c))
                    escape = escape || onlyBlanks ||
                             (c == ' ' && (i == 0 || i + 1 == n || s[i - 1] == ' ' || s[i + 1] == ' '));
            }
        }
        if (escape) {
            for (int k = 0; k < std::max(length, 1); ++k) appendEscape(out, s[i + size_t(k)]);
        } else {
            out.append(reinterpret_cast<const char *>(s + i), size_t(length));
        }
        i += size_t(std::max(length, 1));
    }
    return out;
}

// The inverse of escapeField on what TinyXML read. The escape of the byte 0 and, outside a
// name of its own, the empty-name mark stay as they are: the tree holds no zero bytes.
AString unescapeField(const char *value, Field field)
{
    const auto *s = reinterpret_cast<const unsigned char *>(value);
    const size_t n = std::strlen(value);
    std::string out;
    if (field == Field::Name && n == 4) {
        std::string mark;
        appendUtf8(mark, emptyNameCode);
        if (mark == value) return AString();
    }
    // 0xF3 never continues a sequence, so a match is always a whole character.
    for (size_t i = 0; i < n;) {
        if (s[i] == 0xF3 && n - i >= 4 && s[i + 1] == 0xB0 && (s[i + 2] & 0xFC) == 0x80 &&
            (s[i + 3] & 0xC0) == 0x80) {
            const unsigned char byte = uint8_t(((s[i + 2] & 3) << 6) | (s[i + 3] & 0x3F));
            if (byte != 0) {
                out += char(byte);
                i += 4;
                continue;
            }
        }
        out += char(s[i++]);
    }
    return AString(out.data(), int32_t(out.size()));
}

// The text TinyXML parses: cut at the first zero byte (the end of the text for TinyXML as for
// every C string), without a leading byte-order mark, bytes outside well-formed sequences
// and the characters TinyXML skips as white space escaped.
std::string prepareSource(const char *bytes, size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    size_t n = 0;
    while (n < size && s[n] != 0) ++n;
    size_t i = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF ? 3 : 0;
    std::string out;
    out.reserve(n);
    while (i < n) {
        uint32_t code = 0;
        const int length = utf8Sequence(s, n, i, code);
        if (length == 0) {
            appendEscape(out, s[i++]);
        } else if (code == 0xFEFF || code == 0xFFFE || code == 0xFFFF) {
            for (int k = 0; k < length; ++k) appendEscape(out, s[i++]);
        } else {
            out.append(bytes + i, size_t(length));
            i += size_t(length);
        }
    }
    return out;
}

} // namespace axml

namespace {

using axml::escapeField;
using axml::Field;
using axml::prepareSource;
using axml::unescapeField;

// ---------------------------------------------------------------------------------------------
// The start-tag scan

struct StartTag {
    size_t nameStart;
    size_t nameLength;
    bool empty;
};

bool startsWith(std::string_view text, size_t at, const char *prefix, bool ignoreCase = false)
{
    const size_t length = std::strlen(prefix);
    if (text.size() - at < length) return false;
    for (size_t k = 0; k < length; ++k) {
        char c = text[at + k];
        if (ignoreCase && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[k]) return false;
    }
    return true;
}

// Offset just past the first occurrence of terminator at or after from; the length when none.
size_t skipPast(std::string_view text, size_t from, const char *terminator)
{
    const size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + std::strlen(terminator);
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where TinyXML's reading of a character starting with '&' ends. A numeric reference runs to
// the next ';' anywhere ahead, and only the characters after the last 'x' (or '#') before
// that ';' are checked to be digits, so "&#x</a>x;" is one reference that hides an end tag.
// Where TinyXML fails on a reference it stops parsing, and the scan just steps over the '&'.
// The scan moves forward only; each ';' is found and checked once, so it stays linear.
class ReferenceReader {
public:
    explicit ReferenceReader(std::string_view text) : text(text) {}

    size_t skip(size_t at)
    {
        const size_t n = text.size();
        if (at + 2 >= n || text[at + 1] != '#') return at + 1; // a named entity or a lone '&'
        const bool hex = text[at + 2] == 'x';
        const size_t from = at + (hex ? 3 : 2);
        if (!searched || (semicolon != std::string_view::npos && semicolon < from)) find(from);
        if (semicolon == std::string_view::npos) return at + 1;
        const size_t stop = hex ? hexStop : decimalStop;
        return stop != std::string_view::npos && text[stop] == (hex ? 'x' : '#') ? semicolon + 1 : at + 1;
    }

private:
    // The first ';' at or after from, and where the runs of digits before it begin.
    void find(size_t from)
    {
        searched = true;
        semicolon = text.find(';', from);
        if (semicolon == std::string_view::npos) return;
        size_t q = semicolon;
        while (q > 0 && isHexDigit(text[q - 1])) --q;
        hexStop = q > 0 ? q - 1 : std::string_view::npos;
        q = semicolon;
        while (q > 0 && isDecimalDigit(text[q - 1])) --q;
        decimalStop = q > 0 ? q - 1 : std::string_view::npos;
    }

    std::string_view text;
    bool searched = false;
    size_t semicolon = std::string_view::npos;
    size_t hexStop = 0;
    size_t decimalStop = 0;
};

// The end of a quoted value whose opening quote is at text[at]: the next such quote that no
// reference hides.
size_t skipQuoted(std::string_view text, size_t at, ReferenceReader &references)
{
    const char quote = text[at++];
    while (at < text.size() && text[at] != quote) at = text[at] == '&' ? references.skip(at) : at + 1;
    return std::min(at + 1, text.size());
}

size_t skipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && isBlank(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

size_t skipName(std::string_view text, size_t at)
{
    while (at < text.size() && isNameByte(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// An attribute after its name: blanks, '=', blanks and the value, quoted (which may hold '<'
// and '>') or not (ending at a blank, '/' or '>').
size_t skipAttributeValue(std::string_view text, size_t at, ReferenceReader &references)
{
    at = skipBlanks(text, at);
    if (at >= text.size() || text[at] != '=') return at;
    at = skipBlanks(text, at + 1);
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) return skipQuoted(text, at, references);
    while (at < text.size() && !isBlank(static_cast<unsigned char>(text[at])) && text[at] != '/' &&
           text[at] != '>')
        ++at;
    return at;
}

// An XML declaration, from just after "<?xml", as TinyXML reads one: the values of version,
// encoding and standalone are read as attributes (so a '>' inside their quotes does not end
// it), any other word up to a blank or '>'.
size_t skipDeclaration(std::string_view text, size_t at, ReferenceReader &references)
{
    while (at < text.size()) {
        if (text[at] == '>') return at + 1;
        at = skipBlanks(text, at);
        if (startsWith(text, at, "version", true) || startsWith(text, at, "encoding", true) ||
            startsWith(text, at, "standalone", true)) {
            at = skipAttributeValue(text, skipName(text, at), references);
        } else {
            while (at < text.size() && text[at] != '>' && !isBlank(static_cast<unsigned char>(text[at])))
                ++at;
        }
    }
    return at;
}

// Lists the element start tags of a document in document order, telling for each whether it
// ends in "/>". Everything else is stepped over the way TinyXML steps over it; where TinyXML
// would stop with an error the scan goes on, which can only count more elements. Returns
// false when elements nest deeper than the limit: such a document is refused before the
// recursive parser sees it.
bool scanStartTags(std::string_view text, std::vector<StartTag> &tags, int maxDepth, int *deepest = nullptr)
{
    const size_t n = text.size();
    ReferenceReader references(text);
    int depth = 0;
    size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            i = text[i] == '&' ? references.skip(i) : i + 1;
            continue;
        }
        if (startsWith(text, i, "<?xml", true)) {
            i = skipDeclaration(text, i + 5, references);
            continue;
        }
        if (startsWith(text, i, "<!--")) {
            i = skipPast(text, i + 4, "-->");
            continue;
        }
        if (startsWith(text, i, "<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
            continue;
        }
        const unsigned char first = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (!isNameStart(first)) {
            if (first == '/' && depth > 0) --depth;
            i = skipPast(text, i + 1, ">");
            continue;
        }
        StartTag tag{i + 1, 0, false};
        size_t j = skipName(text, i + 1);
        tag.nameLength = j - tag.nameStart;
        bool open = false;
        while (j < n) {
            j = skipBlanks(text, j);
            if (j >= n) break;
            if (text[j] == '>') {
                open = true;
                ++j;
                break;
            }
            if (text[j] == '/') {
                tag.empty = j + 1 < n && text[j + 1] == '>';
                j += tag.empty ? 2 : 1;
                if (tag.empty) break;
                continue;
            }
            const size_t nameEnd = skipName(text, j);
            j = nameEnd > j ? skipAttributeValue(text, nameEnd, references) : j + 1;
        }
        tags.push_back(tag);
        if (open && ++depth > maxDepth) return false;
        if (deepest) *deepest = std::max(*deepest, depth);
        i = j;
    }
    return true;
}

// Marks the elements that were written as empty-element tags, pairing the parsed elements in
// document order with the scanned start tags. Pairing stops at the first name that differs.
void markEmptyElements(TiXmlDocument &document, std::string_view text, const std::vector<StartTag> &tags)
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

// Levels of nodes below node, counted without recursion.
int depthBelow(const AXObject *node, int limit)
{
    struct Level {
        const AXObject *node;
        int next;
    };
    std::vector<Level> stack{{node, 0}};
    int deepest = 0;
    while (!stack.empty()) {
        Level &top = stack.back();
        if (top.next >= top.node->children.count()) {
            stack.pop_back();
            continue;
        }
        const AXObject *child = top.node->children[top.next++];
        stack.push_back({child, 0});
        deepest = std::max(deepest, int(stack.size()) - 1);
        if (deepest > limit) return deepest;
    }
    return deepest;
}

// Whether a tree read back from its printed text is the tree that was printed: values are
// compared as texts, a node's value only where it has no children (only then is it written).
bool sameAsPrinted(const AXObject &printed, const AXObject &read)
{
    std::vector<std::pair<const AXObject *, const AXObject *>> pending{{&printed, &read}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (!(a->name == b->name) || a->children.count() != b->children.count() ||
            a->attributeOrder.count() != b->attributeOrder.count())
            return false;
        for (int k = 0; k < a->attributeOrder.count(); ++k) {
            const AString &key = a->attributeOrder[k];
            if (!(key == b->attributeOrder[k])) return false;
            const int left = a->attributes.indexOf(key);
            const int right = b->attributes.indexOf(key);
            if (right < 0) return false;
            const AString leftText = left >= 0 ? a->attributes.valueAt(left).toString() : AString();
            if (!(leftText == b->attributes.valueAt(right).toString())) return false;
        }
        if (a->children.count() == 0) {
            if (a->value.isNone() != b->value.isNone()) return false;
            if (!(a->value.toString() == b->value.toString())) return false;
        }
        for (int k = 0; k < a->children.count(); ++k) pending.push_back({a->children[k], b->children[k]});
    }
    return true;
}

} // namespace

int axml::nestingBound(std::string_view source)
{
    std::vector<StartTag> tags;
    int deepest = 0;
    scanStartTags(source, tags, INT_MAX, &deepest);
    return deepest;
}

int axml::parsedDepth(const std::string &source)
{
    TiXmlDocument document;
    document.Parse(source.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // A document that fails keeps the nodes read before the failure.
    std::vector<std::pair<const TiXmlNode *, int>> pending{{&document, 0}};
    int deepest = 0;
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlElement *child = node->FirstChildElement(); child;
             child = child->NextSiblingElement())
            pending.push_back({child, depth + 1});
    }
    return deepest;
}

bool AXObject::load(const AString &fileName)
{
    AFile file(fileName);
    if (!file.open(AFile::Read | AFile::RegularOnly)) {
        if (AFile::exists(fileName)) {
            if (!AFile::isRegularFile(fileName))
                aLog("XML: \"" + fileName + "\" is not a regular file; not read");
            else
                aLog("XML: \"" + fileName + "\" cannot be opened");
        }
        return false;
    }
    // Read in pieces up to the reported size, so a wrong size never turns into one huge
    // allocation.
    const int64_t expected = file.size();
    if (expected < 0 || expected > maxDocumentBytes) {
        aLog("XML: \"" + fileName + "\" is too large; not read");
        return false;
    }
    std::string bytes;
    char buffer[65536];
    while (int64_t(bytes.size()) < expected) {
        const int64_t want = std::min<int64_t>(expected - int64_t(bytes.size()), int64_t(sizeof buffer));
        const int got = file.read(buffer, int(want));
        if (got < 0) {
            aLog("XML: \"" + fileName + "\" cannot be read");
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, size_t(got));
    }
    file.close();
    if (!parseSource(bytes.data(), bytes.size())) {
        aLog("XML: \"" + fileName + "\" is not a readable document; not loaded");
        return false;
    }
    return true;
}

bool AXObject::parseXml(const AString &text)
{
    return parseSource(text.constData(), size_t(text.length()));
}

bool AXObject::parseSource(const char *bytes, size_t size)
{
    const std::string prepared = prepareSource(bytes, size);
    const std::string_view source(prepared);
    std::vector<StartTag> tags;
    if (!scanStartTags(source, tags, maxDocumentDepth)) return false;

    // TinyXML reads up to the terminating zero: it gets a block of exactly the text and that
    // zero, nothing beyond.
    std::unique_ptr<char[]> terminated(new char[prepared.size() + 1]);
    std::memcpy(terminated.get(), prepared.data(), prepared.size());
    terminated[prepared.size()] = 0;

    TiXmlDocument document;
    document.Parse(terminated.get(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    markEmptyElements(document, source, tags);

    // A document without a root element (a declaration alone) empties the node.
    const TiXmlElement *root = document.FirstChildElement();
    AXObject read(name);
    if (!read.fromTiXml(root)) return false;
    takeContent(read);
    return true;
}

void AXObject::takeContent(AXObject &source)
{
    clear(false);
    if (!parent) name = source.name;
    value = source.value;
    attributes = source.attributes;
    attributeOrder = source.attributeOrder;
    children = source.children;
    childrenByName = source.childrenByName;
    for (int k = 0; k < children.count(); ++k) children[k]->parent = this;
    source.children = ATArray<AXObject *>();
    source.childrenByName = ATHash<AString, ATArray<AXObject *>>();
}

bool AXObject::fromTiXml(const TiXmlElement *element)
{
    if (!element) return true;
    // A node filed under its parent keeps its name, so the parent's index stays right.
    if (!parent) name = unescapeField(element->Value(), Field::Name);
    if (element->Value()[0] == 0) return true;
    for (const TiXmlAttribute *attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next()) {
        if (attribute->Name()[0] == 0) break;
        setAttribute(unescapeField(attribute->Name(), Field::Name),
                     AVariant(unescapeField(attribute->Value(), Field::Attribute)));
    }
    if (const TiXmlElement *child = element->FirstChildElement()) {
        for (; child; child = child->NextSiblingElement())
            addChild(unescapeField(child->Value(), Field::Name))->fromTiXml(child);
    } else if (element->GetUserData() != &emptyElementMark) {
        const TiXmlNode *first = element->FirstChild();
        const TiXmlText *text = first ? first->ToText() : nullptr;
        setText(AVariant(unescapeField(text ? text->Value() : "", Field::Text)));
    }
    return true;
}

bool AXObject::toTiXml(TiXmlElement *element) const
{
    for (int i = 0; i < attributeOrder.count(); ++i) {
        const AString &key = attributeOrder[i];
        int entry = attributes.indexOf(key);
        AString text = entry >= 0 ? attributes.valueAt(entry).toString() : AString();
        element->SetAttribute(escapeField(key, Field::Name), escapeField(text, Field::Attribute));
    }
    if (children.count() > 0 || value.isNone()) {
        for (int i = 0; i < children.count(); ++i) {
            const AXObject *child = children[i];
            TiXmlElement *written = new TiXmlElement(escapeField(child->name, Field::Name));
            child->toTiXml(written);
            element->LinkEndChild(written);
        }
    } else {
        element->LinkEndChild(new TiXmlText(escapeField(value.toString(), Field::Text)));
    }
    return true;
}

AString AXObject::printXml(bool standalone) const
{
    // Printing recurses once per level, and the reader refuses deeper documents anyway.
    if (depthBelow(this, maxDocumentDepth - 1) > maxDocumentDepth - 1) return AString();
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", standalone ? "yes" : ""));
    TiXmlElement *root = new TiXmlElement(escapeField(name, Field::Name));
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
    // complete new one, and only by one that reads back as this tree.
    const AString text = printXml(standalone);
    if (text.isEmpty()) {
        aLogf("XML: \"%s\" not written: the tree nests deeper than %d levels", fileName.constData(),
              maxDocumentDepth);
        return -1;
    }
    AXObject back;
    if (!back.parseXml(text) || !sameAsPrinted(*this, back)) {
        aLog("XML: \"" + fileName + "\" not written: the printed text does not read back as the tree");
        return -1;
    }
    if (!AFile::writeAtomic(fileName, text.constData(), text.length())) {
        aLog("XML: \"" + fileName + "\" cannot be written");
        return -1;
    }
    return 0;
}

int AXObject::save(const AString &fileName, bool standalone) const
{
    return writeXml(fileName, standalone);
}
