// The escaped form of the XML files (described in acore/axobject.h), between the tree's bytes
// and the text TinyXML reads and prints, and the reader's nesting guard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "acore/astring.h"

namespace axml {

enum class Field { Name, Attribute, Text };

// What TinyXML is given to print for a name, an attribute value or an element text.
std::string escapeField(const AString &text, Field field);
// The inverse of escapeField on what TinyXML read.
AString unescapeField(const char *value, Field field);
// The text TinyXML parses, made from a file's bytes: cut at the first zero byte, without a
// leading byte-order mark, well-formed UTF-8 throughout (every other byte, and the characters
// TinyXML would skip as white space, escaped).
std::string prepareSource(const char *bytes, size_t size);

// The nesting guard, for checking it against TinyXML: the deepest element nesting the reader's
// scan finds in a prepared text, and the deepest TinyXML reaches in it (counting the elements
// it read before any error). Only texts whose bound is within the reader's limit may be given
// to parsedDepth, which parses without the guard.
int nestingBound(std::string_view source);
int parsedDepth(const std::string &source);

} // namespace axml
