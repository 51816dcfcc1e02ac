// APath: a file path held as text, normalised and taken apart without touching the file
// system. Both '/' and '\' are separators, so paths of either convention work; a normalised
// path is joined with the first separator it contained (or the stored one when it had none).
#pragma once

#include "acore/astring.h"
#include "acore/atarray.h"

class APath {
public:
    explicit APath(const AString &path = AString(), char separator = '/');

    // Normalises: drops "." components (except a leading one), resolves ".." against the
    // component before it, collapses doubled separators and drops a trailing one. The root of
    // an absolute path is kept: "/../a" gives "/a" and "/" stays "/".
    void setPath(const AString &path);

    // Components between separators: a leading separator gives a leading empty component,
    // two in a row an empty one between them; a trailing separator adds nothing. NUL bytes
    // are skipped.
    static ATArray<AString> split(const AString &path);

    AString fileName() const;         // after the last separator; the whole text without one
    AString dirPath() const;          // before the last separator; empty without one
    AString baseName() const;         // file name up to its first '.'
    AString completeBaseName() const; // file name up to its last '.'
    AString suffix() const;           // file name after its last '.'; empty without one

    AString text;
    char separator;

private:
    int32_t lastSeparator() const;
};
