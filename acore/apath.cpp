/*
 * Reduces a path to normal form purely as text, then answers questions about its parts by
 * searching that text. The constructor hands its argument to setPath, which splits it, rebuilds
 * the list of components and joins them into text. The name queries rescan text at each call, so
 * they follow a direct change to that field too.
 */
#include "acore/apath.h"

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isDot(const AString &component)
{
    return component.length() == 1 && component.at(0) == '.';
}

bool isDotDot(const AString &component)
{
    return component.length() == 2 && component.at(0) == '.' && component.at(1) == '.';
}

} // namespace

APath::APath(const AString &path, char separator) : separator(separator)
{
    setPath(path);
}

ATArray<AString> APath::split(const AString &path)
{
    ATArray<AString> parts;
    AString current;
    const char *bytes = path.constData();
    for (int32_t i = 0; i < path.length(); ++i) {
        char c = bytes[i];
        // Dropped before any comparison, so a '.', a NUL and another '.' make up a ".." component.
        if (c == 0) continue;
        if (isSeparator(c)) {
            parts.append(current);
            current = AString();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) parts.append(current);
    return parts;
}

void APath::setPath(const AString &path)
{
    char joiner = separator;
    int32_t firstSeparator = path.indexOfAny(0, "/\\");
    if (firstSeparator >= 0) joiner = path.at(firstSeparator);

    ATArray<AString> parts = split(path);
    ATArray<AString> kept;
    // The first component goes in unexamined, which lets a leading "." or ".." survive.
    if (parts.count() > 0) kept.append(parts[0]);
    // An empty first component is the root of an absolute path: nothing climbs above it.
    bool absolute = parts.count() > 0 && parts[0].isEmpty();

    for (int32_t i = 1; i < parts.count(); ++i) {
        const AString &component = parts[i];
        if (isDotDot(component)) {
            int32_t last = kept.count() - 1;
            // With nothing left to cancel, ".." has to stay: "a/../../b" empties the list at the
            // first "..", keeps the second and gives "../b".
            if (last < 0 || isDotDot(kept[last]))
                kept.append(component);
            else if (!(absolute && last == 0))
                kept.removeAt(last); // the last element: removal only shortens the list
        } else if (isDot(component)) {
            // Reached only after ".." has emptied the list: "a/../." gives ".".
            if (kept.count() == 0) kept.append(component);
        } else if (!component.isEmpty()) {
            kept.append(component);
        }
    }

    AString joined;
    for (int32_t i = 0; i < kept.count(); ++i) {
        if (i > 0 && joiner != 0) joined += joiner;
        joined += kept[i];
    }
    // Joining the single empty component adds no separator, so "/" would otherwise become empty
    // text.
    if (absolute && kept.count() == 1 && joiner != 0) joined += joiner; // the root alone
    text = joined;
}

int32_t APath::lastSeparator() const
{
    const char *bytes = text.constData();
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (isSeparator(bytes[i])) return i;
    return -1;
}

AString APath::fileName() const
{
    int32_t cut = lastSeparator();
    if (cut < 0) return text;
    return text.mid(cut + 1, text.length() - cut - 1);
}

AString APath::dirPath() const
{
    int32_t cut = lastSeparator();
    if (cut < 0) return AString();
    // The separator is left out, so "/a" gives empty text just as "a" does.
    return text.mid(0, cut);
}

AString APath::baseName() const
{
    AString name = fileName();
    int32_t dot = name.indexOf('.');
    return dot < 0 ? name : name.mid(0, dot);
}

AString APath::completeBaseName() const
{
    AString name = fileName();
    // For "a.tar.gz" this cuts at the second dot, giving "a.tar", where baseName gives "a".
    int32_t dot = name.lastIndexOf(name.length(), '.');
    return dot < 0 ? name : name.mid(0, dot);
}

AString APath::suffix() const
{
    AString name = fileName();
    int32_t dot = name.lastIndexOf(name.length(), '.');
    return dot < 0 ? AString() : name.mid(dot + 1, name.length() - dot - 1);
}
