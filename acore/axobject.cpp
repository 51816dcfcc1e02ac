/*
 * Keeps a tree of named nodes with a value, attributes and owned children, and finds, creates or
 * removes nodes by textual paths. Each child is held twice, in children for the overall order and
 * in childrenByName for lookup, and both must change together; attributeOrder likewise mirrors the
 * keys of attributes. A path is consumed one element at a time by takeStep, which yields a name
 * and a selector; find, node and collect apply these to the children of that name. Only node
 * creates what is missing. Escaping keeps values from being read as path syntax.
 */
#include "acore/axobject.h"

#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A signed decimal: at most one '+' or '-' first, then digits only; a sign alone is 0.
// Returns false for any other text. Values beyond 64 bits set overflow.
bool parseDecimal(const AString &text, int64_t &result, bool &overflow)
{
    // Empty text passes as 0. After an overflow the scan goes on, because a later non-digit must
    // still make the text invalid; result then has no meaning.
    const char *bytes = text.constData();
    int32_t length = text.length();
    int32_t i = 0;
    bool negative = false;
    if (length > 0 && (bytes[0] == '+' || bytes[0] == '-')) {
        negative = bytes[0] == '-';
        i = 1;
    }
    uint64_t magnitude = 0;
    overflow = false;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < length; ++i) {
        if (!isDigit(bytes[i])) return false;
        unsigned digit = unsigned(bytes[i] - '0');
        // Tests before multiplying, so magnitude never passes limit. After 922337203685477580 a
        // digit 8 overflows for a positive number, since (limit - 8) / 10 is 922337203685477579,
        // but fits for a negative one, whose limit is one higher.
        if (magnitude > (limit - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic also gives the lowest 64-bit value, whose magnitude has no
    // positive int64_t.
    result = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first four characters of a piece as a hexadecimal number with an optional sign;
// reading stops before the first other character.
int32_t readEscapeCode(const AString &piece)
{
    // For "002Fb" this reads "002F" and returns 47. A sign counts as one of the four characters,
    // so at most three digits follow it.
    int32_t end = piece.length() < 4 ? piece.length() : 4;
    int32_t i = 0;
    bool negative = false;
    if (end > 0 && (piece.at(0) == '+' || piece.at(0) == '-')) {
        negative = piece.at(0) == '-';
        i = 1;
    }
    int32_t code = 0;
    for (; i < end; ++i) {
        int digit = hexDigit(piece.at(i));
        if (digit < 0) break;
        code = code * 16 + digit;
    }
    return negative ? -code : code;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

AXObject::AXObject() : name("root") {}

AXObject::AXObject(const AString &name) : name(name) {}

AXObject::AXObject(const AXObject &source)
{
    assign(source);
}

AXObject::~AXObject()
{
    // Unlinking comes before clear(true), because unlinkChild finds the index entry by the name
    // that clear would wipe.
    if (parent) parent->unlinkChild(this);
    parent = nullptr;
    clear(true);
}

// A node counts as its own ancestor, which lets assign catch self-assignment with the same test.
bool AXObject::isAncestorOf(const AXObject *other) const
{
    for (const AXObject *up = other; up; up = up->parent)
        if (up == this) return true;
    return false;
}

AXObject &AXObject::assign(const AXObject &source)
{
    // Clearing this node first would destroy a source that lies inside it: copy it out first.
    if (isAncestorOf(&source)) {
        if (&source == this) return *this;
        AXObject detached(source);
        return assign(detached);
    }
    clear(false);
    // An attached node keeps its name, since the parent's index files it under that name.
    if (!parent) name = source.name;
    value = source.value;
    // Copies deeply, one name at a time. The order among children of the same name is kept, so a
    // position in a path selects the matching copy.
    for (int i = 0; i < source.childrenByName.count(); ++i) {
        const ATArray<AXObject *> &list = source.childrenByName.valueAt(i);
        for (int j = 0; j < list.count(); ++j) appendChild(new AXObject(*list[j]));
    }
    attributes = source.attributes;
    attributeOrder = source.attributeOrder;
    return *this;
}

// Takes ownership of child. The name must be final by now and stay unchanged while attached,
// because it is the key under which unlinkChild looks for the node.
void AXObject::appendChild(AXObject *child)
{
    child->parent = this;
    childrenByName[child->name].append(child);
    children.append(child);
}

void AXObject::unlinkChild(AXObject *child)
{
    // Reading through a const reference avoids the writable access that would copy a shared array.
    const ATArray<AXObject *> &all = children;
    for (int i = all.count() - 1; i >= 0; --i) {
        if (all[i] == child) {
            children.removeAt(i);
            break;
        }
    }
    // Looks the name up first, because the writable access below would create an entry for an
    // unknown name.
    int entry = childrenByName.indexOf(child->name);
    if (entry < 0) return;
    ATArray<AXObject *> &list = childrenByName[child->name];
    for (int i = 0; i < list.count(); ++i) {
        if (static_cast<const ATArray<AXObject *> &>(list)[i] == child) {
            list.removeAt(i);
            break;
        }
    }
    // An emptied list is dropped with its key, so the index holds only names that have children.
    // The list reference is dead after this.
    if (list.count() == 0) childrenByName.remove(child->name);
}

void AXObject::destroyChildren()
{
    if (children.count() == 0 && childrenByName.count() == 0) return;
    // Take the whole index at once: every child leaves, so none needs to be searched for.
    ATHash<AString, ATArray<AXObject *>> index = childrenByName;
    childrenByName = ATHash<AString, ATArray<AXObject *>>();
    children.clear(true);
    for (int i = 0; i < index.count(); ++i) {
        const ATArray<AXObject *> &list = index.valueAt(i);
        for (int j = 0; j < list.count(); ++j) {
            // With parent cleared, the child's destructor skips unlinkChild and does not search
            // containers that are already empty.
            list[j]->parent = nullptr;
            delete list[j];
        }
    }
}

// Passing false keeps the name, which assign needs for a node that is still filed in its parent's
// index.
void AXObject::clear(bool alsoName)
{
    attributeOrder.clear(true);
    if (alsoName) name = AString();
    value = AVariant();
    if (attributes.count() > 0) attributes = Predicate();
    destroyChildren();
}

// Replaces the children as well as the value; name and attributes stay.
void AXObject::setText(const AVariant &text)
{
    AVariant kept = text; // text may live inside a child that is about to go
    destroyChildren();
    value = kept;
}

// ---------------------------------------------------------------------------------------------
// Attributes

AVariant &AXObject::attribute(const AString &attributeName, const AVariant &defaultValue)
{
    // Asking for a missing attribute adds it with the default, so even a plain read through this
    // method can change the node.
    if (attributes.indexOf(attributeName) < 0) {
        attributeOrder.append(attributeName);
        attributes.insert(attributeName, defaultValue);
    }
    return attributes[attributeName];
}

AXObject *AXObject::setAttribute(const AString &attributeName, const AVariant &attributeValue)
{
    // An attribute that already exists keeps its place in the order; only its value is replaced.
    if (attributes.indexOf(attributeName) < 0) attributeOrder.append(attributeName);
    attributes.insert(attributeName, attributeValue);
    return this;
}

void AXObject::removeAttribute(const AString &attributeName)
{
    const ATArray<AString> &order = attributeOrder;
    for (int i = 0; i < order.count(); ++i) {
        if (order[i] == attributeName) {
            attributeOrder.removeAt(i);
            attributes.remove(attributeName);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Paths

AString AXObject::splitPath(const AString &path, AString &rest)
{
    // "a/b/c" gives "a" with rest "b/c", while "/a" gives an empty element, which ends a walk. The
    // rest is written before the element is cut out of path, so the two arguments must be
    // different objects.
    int32_t slash = path.indexOf('/');
    if (slash < 0) {
        rest = AString();
        return path;
    }
    rest = path.mid(slash + 1, path.length() - slash - 1);
    return path.mid(0, slash);
}

// Cuts element down to its name and returns how to select: 0 for a plain name, n + 1 for position
// n, -1 for the conditions stored in predicate. "item<2>" gives 3, "item<id=5>" gives -1 with id =
// 5, and "item<>" gives 0.
int64_t AXObject::parsePathElement(AString &element, Predicate &predicate)
{
    int32_t open = element.indexOf('<');
    if (open < 0) return 0;
    int32_t close = open > 0 ? element.indexOf('>', open + 1) : -1;
    // A leading '<' leaves an empty name, which ends the walk. Empty brackets or a missing '>'
    // leave a plain name. Past this point inner has at least one character.
    if (open == 0 || close <= open + 1) {
        element = element.mid(0, open);
        return 0;
    }
    AString inner = element.mid(open + 1, close - open - 1);
    element = element.mid(0, open);

    int64_t position = 0;
    bool overflow = false;
    if (parseDecimal(inner, position, overflow)) {
        if (inner.at(0) == '-' && (position != 0 || overflow))
            return 0; // a negative position selects as a plain name does
        // Stops one short of the maximum so that the + 1 below cannot overflow.
        if (overflow || position >= std::numeric_limits<int64_t>::max() - 1)
            position = std::numeric_limits<int64_t>::max() - 1;
        return position + 1;
    }

    ATArray<AString> pieces = inner.split(',', true);
    for (int i = 0; i < pieces.count(); ++i) {
        ATArray<AString> parts = pieces[i].split('=', false);
        // A condition needs exactly one '=' and a key; others are ignored. A literal '=' or ',' in
        // a value must therefore be escaped.
        if (parts.count() != 2 || parts[0].isEmpty()) continue;
        AString key = parts[0].simplified();
        if (key.isEmpty()) continue;
        predicate.insert(key, unescapeValue(parts[1].trimmed()));
    }
    return predicate.count() > 0 ? -1 : 0;
}

// Every condition must hold, and a missing attribute is compared as an empty variant. With
// addMissing it is also stored on the candidate, even when the match then fails. Values of
// different scalar kinds compare by text, so a stored text "5" satisfies id=5.
bool AXObject::matchPredicate(AXObject *candidate, const Predicate &predicate, bool addMissing)
{
    static const AVariant none;
    for (int i = 0; i < predicate.count(); ++i) {
        const AString &key = predicate.keyAt(i);
        const AVariant *stored = &none;
        int entry = candidate->attributes.indexOf(key);
        if (entry >= 0)
            stored = &candidate->attributes.valueAt(entry);
        else if (addMissing)
            stored = &candidate->attribute(key, none);
        if (!(*stored == predicate.valueAt(i))) return false;
    }
    return true;
}

// Gives a newly created node the attributes it was asked for, so that the same path finds it next
// time.
void AXObject::applyPredicate(const Predicate &predicate)
{
    for (int i = 0; i < predicate.count(); ++i) setAttribute(predicate.keyAt(i), predicate.valueAt(i));
}

namespace {

// One element of a path, parsed.
struct PathStep {
    AString name;
    AXObject::Predicate predicate;
    int64_t selector = 0; // as parsePathElement returns it
};

// Takes the first element off rest. false when the walk ends there (an empty element or an
// empty name).
bool takeStep(AString &rest, PathStep &step)
{
    // A separate variable is needed because splitPath overwrites its second argument before it has
    // finished reading the first.
    AString remaining;
    step.name = AXObject::splitPath(rest, remaining);
    rest = remaining;
    if (step.name.isEmpty()) return false;
    step.selector = AXObject::parsePathElement(step.name, step.predicate);
    // The name can become empty here, as with "<id=5>", where nothing stands before the bracket.
    return !step.name.isEmpty();
}

// The children bearing a name, read-only: a writable access would copy a shared list.
const ATArray<AXObject *> &namedChildren(const AXObject *node, const AString &name)
{
    static const ATArray<AXObject *> noChildren;
    int entry = node->childrenByName.indexOf(name);
    return entry >= 0 ? node->childrenByName.valueAt(entry) : noChildren;
}

} // namespace

// An empty path returns this node, and an empty element ends the walk early, so "a//b" returns the
// node for "a". Any element without a match gives null.
AXObject *AXObject::find(const AString &path) const
{
    const AXObject *current = this;
    AString rest = path;
    while (true) {
        // Must be fresh for each element: parsePathElement only adds to the predicate, so
        // conditions from an earlier element would carry over.
        PathStep step;
        if (!takeStep(rest, step)) return const_cast<AXObject *>(current);
        const ATArray<AXObject *> &list = namedChildren(current, step.name);
        AXObject *chosen = nullptr;
        if (step.selector > 0) {
            if (step.selector - 1 < list.count()) chosen = list[int(step.selector - 1)];
        } else {
            for (int i = 0; i < list.count() && !chosen; ++i)
                if (step.selector == 0 || matchPredicate(list[i], step.predicate)) chosen = list[i];
        }
        if (!chosen) return nullptr;
        current = chosen;
    }
}

// Walks like find but creates whatever is missing, so it never returns null. The new nodes belong
// to the tree.
AXObject *AXObject::node(const AString &path)
{
    AXObject *current = this;
    AString rest = path;
    while (true) {
        PathStep step;
        if (!takeStep(rest, step)) return current;
        // The list is not read again once a child has been appended.
        const ATArray<AXObject *> &list = namedChildren(current, step.name);
        // Counted before anything is appended; the creation loop below depends on the old count.
        const int64_t have = list.count();
        int64_t selector = step.selector;
        if (selector > 0 && selector - 1 >= have && selector - 1 >= maxCreatedPosition)
            selector = 0; // refuse to create that many children
        AXObject *chosen = nullptr;
        if (selector > 0) {
            if (selector - 1 < have) chosen = list[int(selector - 1)];
            // Fills the gap up to the requested position. With 2 children and "x<4>", selector is
            // 5, so n runs over 2, 3 and 4 and the last node created is the one at position 4.
            for (int64_t n = have; n < selector; ++n) {
                chosen = new AXObject(step.name);
                current->appendChild(chosen);
            }
        } else {
            // Passing true means that nodes tested here can gain empty attributes, which find does
            // not cause.
            for (int i = 0; i < have && !chosen; ++i)
                if (selector == 0 || matchPredicate(list[i], step.predicate, true)) chosen = list[i];
            if (!chosen) {
                chosen = new AXObject(step.name);
                current->appendChild(chosen);
                chosen->applyPredicate(step.predicate);
            }
        }
        current = chosen;
    }
}

// Appends every match, branching at each element that selects several children. Unlike find, it
// yields nothing for an empty path, or when an empty element stands before further path text, as
// in "a//b".
void AXObject::collect(const AString &path, ATArray<AXObject *> &found) const
{
    AString rest = path;
    PathStep step;
    if (!takeStep(rest, step)) return;
    const ATArray<AXObject *> &list = namedChildren(this, step.name);
    auto take = [&](AXObject *child) {
        if (rest.isEmpty())
            found.append(child);
        else
            child->collect(rest, found);
    };
    if (step.selector > 0) {
        if (step.selector - 1 < list.count()) take(list[int(step.selector - 1)]);
        return;
    }
    for (int i = 0; i < list.count(); ++i)
        if (step.selector == 0 || matchPredicate(list[i], step.predicate)) take(list[i]);
}

ATArray<AXObject *> AXObject::findAll(const AString &path) const
{
    ATArray<AXObject *> found;
    collect(path, found);
    return found;
}

// Each deleted node unlinks itself from its parent and takes its subtree along. An empty path
// selects nothing, so this node is never deleted here.
void AXObject::removeAll(const AString &path)
{
    // Every element of a path descends one level, so no selected node lies inside another.
    ATArray<AXObject *> doomed = findAll(path);
    for (int i = 0; i < doomed.count(); ++i) delete static_cast<const ATArray<AXObject *> &>(doomed)[i];
}

// Always adds a new child, even beside others of the same name, and creates the nodes of path as
// needed.
AXObject *AXObject::addChild(const AString &childName, const AString &path)
{
    AXObject *target = node(path);
    AXObject *child = new AXObject(childName);
    target->appendChild(child);
    return child;
}

AXObject *AXObject::insertCopy(const AXObject &source, const AString &path)
{
    AXObject *copy = new AXObject(source); // copied before node() may change the tree
    node(path)->appendChild(copy);
    return copy;
}

ATArray<AXObject *> AXObject::childList(const AString &childName) const
{
    // Returned by value, so the caller's list stays as it is when the tree changes. The nodes
    // still belong to this node and can be deleted under it.
    return namedChildren(this, childName);
}

// ---------------------------------------------------------------------------------------------
// Escaping

AString AXObject::escapeChar(int code)
{
    static const char digits[] = "0123456789ABCDEF";
    // Only the low 16 bits are written, always as four digits: '/' becomes "#002F".
    unsigned low = unsigned(code) & 0xFFFF;
    char text[6] = {
        '#', digits[(low >> 12) & 15], digits[(low >> 8) & 15], digits[(low >> 4) & 15], digits[low & 15], 0};
    return AString(text);
}

// Escapes the characters that would end or split a value while a path is parsed. '/' matters even
// inside quotes, because splitPath cuts there before looking at brackets. Zero bytes are dropped.
AString AXObject::escapeValue(const AString &text, bool quote)
{
    AString out;
    if (quote) out += '"';
    const char *bytes = text.constData();
    for (int32_t i = 0; i < text.length(); ++i) {
        char c = bytes[i];
        switch (c) {
        case ',':
        case '=':
        case '>':
        case '"':
        case '/':
        case '#': out += escapeChar(c); break;
        case 0: break;
        default: out += c;
        }
    }
    if (quote) out += '"';
    return out;
}

// Quoted text becomes a text value, an unquoted decimal an integer, and other unquoted text an
// empty variant. Quoted "a#002Fb" splits into "a" and "002Fb", whose first four characters decode
// to '/', giving "a/b".
AVariant AXObject::unescapeValue(const AString &text)
{
    if (text.at(0) == '"') {
        // Removes the first and last characters without checking that the last one is a quote.
        AString body = text.mid(1, text.length() - 2);
        ATArray<AString> pieces = body.split('#', false);
        AString out = pieces.count() > 0 ? pieces[0] : AString();
        for (int i = 1; i < pieces.count(); ++i) {
            const AString &piece = pieces[i];
            if (piece.isEmpty()) {
                // "##" is one "#"; a "#" at the very end is dropped.
                if (i + 1 < pieces.count()) {
                    // The piece after "##" is plain text and not a code, so it is copied whole and
                    // skipped: "a##b" gives "a#b".
                    out += '#';
                    out += pieces[i + 1];
                    ++i;
                }
                continue;
            }
            out.appendUtf8(readEscapeCode(piece)); // 0 adds nothing, negative U+FFFD
            if (piece.length() > 4) out += piece.mid(4, piece.length() - 4);
        }
        return AVariant(out);
    }
    int64_t number = 0;
    bool overflow = false;
    if (!parseDecimal(text, number, overflow)) return AVariant();
    // Digits beyond 64 bits cannot be an integer value; they still compare by text.
    if (overflow) return AVariant(text);
    return AVariant(number);
}

// Replaces %1 to %9 with escaped values; a number with no matching value is copied as it stands.
// No quotes are added, so the pattern must supply them around text values, as in item<id="%1">.
AString AXObject::makePath(const char *pattern, std::initializer_list<AString> values)
{
    AString out;
    if (!pattern) return out;
    for (const char *p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && size_t(p[1] - '1') < values.size()) {
            out += escapeValue(values.begin()[p[1] - '1'], false);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Helpers nothing in the program depends on

void AXObject::moveChildBefore(AXObject *child, AXObject *anchor)
{
    // Changes only children. Positions in paths count within childrenByName and stay as they were.
    if (!child || !anchor || child == anchor || child->parent != this || anchor->parent != this) return;
    const ATArray<AXObject *> &all = children;
    int from = -1;
    int to = -1;
    for (int i = 0; i < all.count(); ++i) {
        if (all[i] == child) from = i;
        if (all[i] == anchor) to = i;
    }
    if (from < 0 || to < 0) return;
    // Removing child from the front moves anchor down by one, hence to - 1: in A B C D, moving A
    // before D gives B C A D. In the other direction anchor's own slot is used: moving D before B
    // gives A D B C.
    if (from < to) {
        for (int i = from; i < to - 1; ++i) children[i] = all[i + 1];
        children[to - 1] = child;
    } else {
        for (int i = from; i > to; --i) children[i] = all[i - 1];
        children[to] = child;
    }
}

namespace {

// Zero-based among siblings of the same name, as paths count them. The node must have a parent.
int positionInList(const AXObject *node)
{
    const ATArray<AXObject *> list = node->parent->childList(node->name);
    for (int i = 0; i < list.count(); ++i)
        if (list[i] == node) return i;
    return -1;
}

} // namespace

// Leaves out the ancestor's own name, giving for example "a<0>/b<2>". If ancestor is not met on
// the way up, the result starts with the root's name.
AString AXObject::relativePath(const AXObject *ancestor, bool withIndex) const
{
    if (this == ancestor) return AString();
    if (!parent) return name;
    AString out = parent->relativePath(ancestor, withIndex);
    if (!out.isEmpty()) out += '/';
    out += name;
    if (withIndex) out += "<" + AString::number(positionInList(this)) + ">";
    return out;
}

// Starts with the root's name, whereas find on the root starts with its children, so the first
// element must go before such a lookup.
AString AXObject::path(bool withIndex) const
{
    if (!parent) return name;
    AString out = parent->path(withIndex) + "/" + name;
    if (withIndex) out += "<" + AString::number(positionInList(this)) + ">";
    return out;
}

// Joins the values of one attribute from the root down; the root itself adds nothing, so ids 1 and
// 2 give "/1/2". A node without the attribute returns an empty text, which also drops everything
// above it from its descendants' paths.
AString AXObject::attributePath(const AString &key) const
{
    int entry = attributes.indexOf(key);
    if (!parent || entry < 0) return AString();
    return parent->attributePath(key) + "/" + attributes.valueAt(entry).toString();
}
