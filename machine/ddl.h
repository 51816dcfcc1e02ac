// DDL: the register-layout texts every state item carries in its attribute "type".
//
// A type text is a list of groups separated by ";". A group is a declaration, optionally
// followed by ":" and a bit-field layout. A declaration is register names followed by a
// width format "W@x": W the register width in bits, x the format letter. "R@12 32" stands for
// R0..R11; a declaration made of the width format alone describes the item's value itself.
//
//     "32:N 1@f,Z 1@f,C 1@f,V 1@f,20,I 1@f,F 1@f,1,M 5@b=16 USER|17 FIQ|18 IRQ|19 SVC"
//
// A layout is alternatives separated by "/", each a list of fields separated by ",",
// taken from the register's most significant bit down: "NAME B@x" with optional value
// names "=0 Idle|16 Busy". A field without a name and value names is an unnamed run.
//
// The debugger reads a type into fields and renders each field's value from the item's
// bytes (little-endian, the item's swizzle not applied).
#pragma once

#include <cstdint>

#include "machine/device.h"

struct ddlField {
    AString group;       // "TOC[3]" for the fields of repetition 3 of a repeated item; else empty
    AString label;       // register name as shown
    uint64_t offset = 0; // first byte of the register within the item
    int32_t width = 0;   // W, in bits
    AString format;      // text after the width format's "@" (the whole width format when it has none)
    AString widthFormat; // the width format as written ("32@h")
    AString layout;      // bit-field layout after the group's ":", blanks around it removed
    bool whole = false;  // declared by the width format alone: the item's (or repetition's) own value
};

// The item path by which the debugger finds an item again: device path, "@", item name.
AString ddlItemPath(const Device *device, const AString &itemName);
// The device and item at an item path below root; null (and *device null) when absent.
devItem *ddlFindItem(Device *root, const AString &itemPath, Device **device = nullptr);

// Reads a type text repeated count times (0 counts as 1; negative gives no fields). A
// malformed group yields nothing and takes no bytes; its error line ("DDL::Error type format ",
// the group's position in the text, the quoted text and the item path) goes to *errors when
// given, and to the debug log. A width that does not read as a number is 0; every register
// takes (width + 7) / 8 bytes, at least one, and its value is read from at most 8 of them.
ATArray<ddlField> ddlReadType(const AString &itemName, const AString &type, int64_t count,
                              const AString &itemPath, ATArray<AString> *errors = nullptr);
// The same from the item's attributes "type" and "count".
ATArray<ddlField> ddlReadItem(const AString &itemName, const devItem &item, const AString &itemPath,
                              ATArray<AString> *errors = nullptr);

// The raw value of a field in bytes (at most 8, little-endian, kept to the low W bits);
// false when the bytes lie beyond the item's size.
bool ddlRawValue(const ddlField &field, const uint8_t *bytes, int64_t size, uint64_t *value);

// The value text of a field: empty when its bytes lie beyond the item.
AString ddlRenderValue(const ddlField &field, const uint8_t *bytes, int64_t size);
AString ddlRenderValue(const ddlField &field, const devItem &item);
// A value text laid out one field per line, alternatives apart by a blank line.
AString ddlTooltip(const AString &valueText);

// A register value without a layout in the format of letter x (the default form for any
// letter outside h, u, s, f, b, r).
AString ddlRenderRegister(uint64_t value, int32_t width, char format);
// A register value through a layout.
AString ddlRenderLayout(uint64_t value, int32_t width, const AString &layout);
