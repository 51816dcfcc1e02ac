/*
 * Turns a textual description of a device item's registers into a list of fields, and turns the
 * item's bytes into readable text for each field. Reading comes first: a type text is split into
 * groups at ";", each group is parsed once, and its registers are laid out one after another for
 * every repetition, with byte offsets. Rendering then takes one such field, fetches its
 * little-endian value from the bytes and prints it either by its format letter or through its bit
 * layout. Parsing keeps no state between calls, and malformed groups are reported and left out
 * while the others still count.
 */
#include "machine/ddl.h"

#include "acore/alog.h"

#include <cstdio>
#include <cstring>

namespace {

// Pieces of text between separators; empty pieces are kept or dropped.
ATArray<AString> split(const AString &text, char separator, bool dropEmpty)
{
    // With empty pieces kept, "a,,b" gives "a", "" and "b"; with them dropped, only "a" and "b".
    ATArray<AString> pieces;
    int32_t start = 0;
    const int32_t length = text.length();
    for (;;) {
        int32_t end = text.indexOf(separator, start);
        if (end < 0) end = length;
        const AString piece = text.mid(start, end - start);
        if (!(dropEmpty && piece.isEmpty())) pieces.append(piece);
        // The end is tested after the piece is stored, so an empty text still yields one empty
        // piece when these are kept. parseLayoutField relies on that when it takes the first piece
        // without a check.
        if (end >= length) break;
        start = end + 1;
    }
    return pieces;
}

// Pieces between runs of blanks, empty pieces dropped.
ATArray<AString> tokens(const AString &text)
{
    ATArray<AString> result;
    const int32_t length = text.length();
    int32_t i = 0;
    while (i < length) {
        while (i < length && isBlankChar(uint8_t(text.at(i)))) ++i;
        const int32_t start = i;
        while (i < length && !isBlankChar(uint8_t(text.at(i)))) ++i;
        // Trailing blanks leave start at the end of the text, where there is no token to store.
        if (i > start) result.append(text.mid(start, i - start));
    }
    return result;
}

// A decimal number (an optional leading "-" when allowed), nothing else. Large numbers
// saturate; they only ever make a field lie beyond its item.
bool parseDecimal(const AString &text, int64_t *value, bool allowSign)
{
    const int32_t length = text.length();
    int32_t i = 0;
    bool negative = false;
    if (allowSign && i < length && text.at(i) == '-') {
        negative = true;
        ++i;
    }
    // An empty text or a lone "-" is refused, and on any refusal the caller's value is left
    // untouched.
    if (i >= length) return false;
    int64_t result = 0;
    for (; i < length; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9') return false;
        // Once the result reaches 2^40, further digits are still checked but no longer added, so
        // the multiplication cannot overflow 64 bits however long the number is.
        if (result < (int64_t(1) << 40)) result = result * 10 + (c - '0');
    }
    *value = negative ? -result : result;
    return true;
}

int64_t decimalOrZero(const AString &text)
{
    int64_t value = 0;
    return parseDecimal(text, &value, false) ? value : 0;
}

// Splits a width format "W@x" into the text before the first "@" and the text after it (the
// whole width format for both when there is no "@").
void splitWidthFormat(const AString &widthFormat, AString *before, AString *after)
{
    // "16@h" gives "16" and "h". A plain "16" gives "16" twice, so its format begins with a digit,
    // which matches no format letter and leads to the default form.
    const int32_t at = widthFormat.indexOf('@');
    if (at < 0) {
        *before = widthFormat;
        *after = widthFormat;
        return;
    }
    *before = widthFormat.mid(0, at);
    *after = widthFormat.mid(at + 1, widthFormat.length() - at - 1);
}

// Widths are clamped for the arithmetic: a register holds at most 64 bits.
int32_t clampWidth(int64_t w)
{
    return w < 0 ? 0 : (w > (int64_t(1) << 24) ? int32_t(1) << 24 : int32_t(w));
}

int64_t registerBytes(int32_t width)
{
    // Rounds up to whole bytes, so 12 bits take 2. Width 0 still takes 1, which keeps offsets
    // moving from register to register.
    const int64_t n = (int64_t(width) + 7) / 8;
    return n < 1 ? 1 : n;
}

uint64_t maskBits(int64_t bits)
{
    // Both ends are handled apart because shifting a 64-bit value by 64 or by a negative amount is
    // undefined in C++.
    if (bits <= 0) return 0;
    if (bits >= 64) return ~uint64_t(0);
    return (uint64_t(1) << bits) - 1;
}

// value >> shift for any shift; a negative shift moves left.
uint64_t shiftRight(uint64_t value, int64_t shift)
{
    // Such shifts would be undefined in C++; every bit has left the word by then, so the result is
    // 0.
    if (shift >= 64 || shift <= -64) return 0;
    return shift >= 0 ? value >> shift : value << -shift;
}

AString hexText(uint64_t value, int64_t digits)
{
    char buffer[24];
    // At least one and at most 16 digits are padded with zeros, which fits the buffer with its
    // terminator. The width is a minimum: a larger value is printed in full, not cut.
    const int width = int(digits > 16 ? 16 : (digits < 1 ? 1 : digits));
    std::snprintf(buffer, sizeof buffer, "%0*llx", width, static_cast<unsigned long long>(value));
    return AString(buffer);
}

AString binaryText(uint64_t value, int64_t digits)
{
    int used = 1;
    while (used < 64 && (value >> used) != 0) ++used;
    // Digits pad but never truncate: 5 with 8 digits gives "00000101", and with 2 digits still
    // "101". The cap of 64 keeps the text within the buffer.
    const int64_t total = digits > used ? (digits > 64 ? 64 : digits) : used;
    char buffer[72];
    for (int64_t i = 0; i < total; ++i) buffer[i] = ((value >> (total - 1 - i)) & 1) ? '1' : '0';
    buffer[total] = 0;
    return AString(buffer);
}

AString unsignedText(uint64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    return AString(buffer);
}

AString signedText(int64_t value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    return AString(buffer);
}

int64_t signExtend(uint64_t value, int32_t width)
{
    if (width <= 0) return 0;
    if (width >= 64) return int64_t(value);
    const uint64_t sign = uint64_t(1) << (width - 1);
    value &= maskBits(width);
    // Flipping the sign bit and subtracting it again copies it upwards. For width 4, 15 becomes 7
    // and then -1, while 5 becomes 13 and then 5 again.
    return int64_t((value ^ sign) - sign);
}

AString realText(double value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return AString(buffer);
}

void report(const char *error, int position, const AString &type, const AString &itemPath,
            ATArray<AString> *errors)
{
    const AString line = AString(error) + signedText(position) + " \"" + type + "\" " + itemPath;
    // The list is optional; the log gets the line in either case.
    if (errors) errors->append(line);
    aLog(line);
}

// One group of a type text, parsed once for all repetitions.
struct Group {
    // For "A B 16@h:LAYOUT" the names are "A" and "B", the width format is "16@h", the width 16,
    // the format "h" and the layout "LAYOUT".
    ATArray<AString> names; // register names; empty for a declaration of the width format alone
    AString widthFormat;
    int32_t width = 0;
    AString format;
    AString layout;
};

bool parseGroup(const AString &text, int position, const AString &type, Group *group, const AString &itemPath,
                ATArray<AString> *errors)
{
    // The first piece is the declaration and the second the layout; further pieces are ignored.
    // Empty pieces are dropped, so a group made only of colons has no pieces and is reported as
    // semi empty.
    const ATArray<AString> parts = split(text, ':', true);
    if (parts.isEmpty()) {
        report("DDL::Error semi empty ", position, type, itemPath, errors);
        return false;
    }
    ATArray<AString> declaration = tokens(parts[0]);
    if (declaration.isEmpty()) {
        report("DDL::Error declare ", position, type, itemPath, errors);
        return false;
    }
    group->widthFormat = declaration[declaration.count() - 1].trimmed();
    // The last word must start with a digit, so a group that lists names but forgets the width is
    // refused instead of losing its last name.
    if (group->widthFormat.isEmpty() || group->widthFormat.at(0) < '0' || group->widthFormat.at(0) > '9') {
        report("DDL::Error type format ", position, type, itemPath, errors);
        return false;
    }
    AString widthText;
    splitWidthFormat(group->widthFormat, &widthText, &group->format);
    // A width word that does not read as a number ("8h") gives width 0: the register still
    // takes a one-byte slot and shows in the default form.
    group->width = clampWidth(decimalOrZero(widthText));
    group->layout = parts.count() > 1 ? parts[1].trimmed() : AString();
    declaration.removeRange(declaration.count() - 1, 1);
    group->names = declaration;
    return true;
}

ddlField makeField(const AString &group, const AString &label, uint64_t offset, const Group &g)
{
    ddlField field;
    field.group = group;
    field.label = label;
    field.offset = offset;
    field.width = g.width;
    field.format = g.format;
    field.widthFormat = g.widthFormat;
    field.layout = g.layout;
    // Without names the field stands for the item itself and not for one register in it.
    field.whole = g.names.isEmpty();
    return field;
}

// One field of a layout alternative.
struct LayoutField {
    // The last token holds the width format and the first is the name. A field with one token has
    // no name of its own.
    ATArray<AString> tokens;
    ATArray<int64_t> numbers; // value names, later entries first looked up last
    ATArray<AString> valueNames;
    int64_t bits = 0;
    char letter = 0;

    const AString *nameOf(uint64_t value) const
    {
        // Searched from the end, so when a number is listed twice the later name wins.
        for (int i = numbers.count() - 1; i >= 0; --i)
            if (uint64_t(numbers[i]) == value) return &valueNames[i];
        return nullptr;
    }
};

LayoutField parseLayoutField(const AString &text)
{
    LayoutField field;
    // In "MODE 2@h=0 off|1 on" the part before "=" gives the tokens "MODE" and "2@h", and the part
    // after it pairs 0 with "off" and 1 with "on".
    const ATArray<AString> parts = split(text, '=', false);
    field.tokens = tokens(parts[0]);
    if (parts.count() > 1) {
        const ATArray<AString> entries = split(parts[1], '|', false);
        for (int i = 0; i < entries.count(); ++i) {
            const AString &entry = entries[i];
            const int32_t blank = entry.indexOfAny(0, " \t\n\v\f\r");
            const AString numberText = (blank < 0 ? entry : entry.mid(0, blank)).trimmed();
            const AString name =
                blank < 0 ? entry.trimmed() : entry.mid(blank + 1, entry.length() - blank - 1).trimmed();
            int64_t number = 0;
            // An entry without a readable number is skipped, so both lists grow together and share
            // their indices.
            if (!parseDecimal(numberText, &number, true)) continue;
            field.numbers.append(number);
            field.valueNames.append(name);
        }
    }
    if (!field.tokens.isEmpty()) {
        AString widthText, format;
        splitWidthFormat(field.tokens[field.tokens.count() - 1], &widthText, &format);
        field.bits = clampWidth(decimalOrZero(widthText));
        field.letter = format.isEmpty() ? 0 : format.at(0);
    }
    return field;
}

AString renderAlternative(uint64_t value, int32_t width, const AString &alternative)
{
    AString text;
    // Fields are taken from the most significant bit down. For width 8, value 0xA5 and "HI 4@h,LO
    // 4@h", the first shift is 8 - 0 - 4 = 4 and gives 0xa, the second is 0 and gives 5, so the
    // text is "HI=#a|LO=#5".
    int64_t taken = 0;
    const ATArray<AString> fields = split(alternative, ',', false);
    for (int i = 0; i < fields.count(); ++i) {
        const LayoutField field = parseLayoutField(fields[i]);
        if (field.tokens.isEmpty()) continue; // a field of blanks shows nothing and takes no bits
        // A lone width without value names is padding: its bits are counted so that later fields
        // stay aligned, and it shows as "~" unless its letter is "F".
        const bool named = field.tokens.count() > 1 || !field.numbers.isEmpty();
        if (!named) {
            taken += field.bits;
            if (field.letter != 'F') {
                if (!text.isEmpty()) text += '|';
                text += '~';
            }
            continue;
        }
        const uint64_t v = shiftRight(value, int64_t(width) - taken - field.bits) & maskBits(field.bits);
        taken += field.bits;
        const AString &name = field.tokens[0];
        // A matching value name takes precedence over the format letter; the letter only decides
        // how unlisted values look.
        if (const AString *valueName = field.nameOf(v)) {
            if (!text.isEmpty()) text += '|';
            if (field.tokens.count() == 1)
                text += *valueName;
            else
                text += name + "=" + *valueName;
            continue;
        }
        switch (field.letter) {
        // "F" shows the name of a set flag and nothing for a clear one, while "f" keeps the place
        // of a clear flag with "_".
        case 'F':
            if (v != 0) text += (text.isEmpty() ? AString() : AString("|")) + name;
            break;
        case 'f': text += (text.isEmpty() ? AString() : AString("|")) + (v != 0 ? name : AString("_")); break;
        case 'h':
            text +=
                (text.isEmpty() ? AString() : AString("|")) + name + "=#" + hexText(v, (field.bits + 3) / 4);
            break;
        case 'b':
            text +=
                (text.isEmpty() ? AString() : AString("|")) + name + "=" + binaryText(v, field.bits) + "b";
            break;
        default: text += (text.isEmpty() ? AString() : AString("|")) + name + "=" + unsignedText(v); break;
        }
    }
    return text;
}

} // namespace

AString ddlItemPath(const Device *device, const AString &itemName)
{
    // A null device gives an empty device path, so the result is just "@" and the item name.
    return (device ? device->fullPath() : AString()) + "@" + itemName;
}

devItem *ddlFindItem(Device *root, const AString &itemPath, Device **device)
{
    // Cleared first, so each failing return leaves the caller with a null device. The returned
    // item lives in the owner's registry and is not the caller's to free.
    if (device) *device = nullptr;
    const int32_t at = itemPath.indexOf('@');
    if (!root || at < 0) return nullptr;
    Device *owner = root->findChild(itemPath.mid(0, at));
    if (!owner) return nullptr;
    const AString itemName = itemPath.mid(at + 1, itemPath.length() - at - 1);
    Device::Registry *registry = owner->registry();
    if (!registry || registry->indexOf(itemName) < 0) return nullptr;
    if (device) *device = owner;
    return &(*registry)[itemName];
}

ATArray<ddlField> ddlReadType(const AString &itemName, const AString &type, int64_t count,
                              const AString &itemPath, ATArray<AString> *errors)
{
    // For item "regs", type "A B@2 16@h" and count 2, the first repetition gives A at 0, B0 at 2
    // and B1 at 4 in group "regs[1]"; the second continues at 6, 8 and 10 in "regs[2]".
    ATArray<ddlField> fields;
    // A count of 0 means a single item, while a negative one gives no fields.
    if (count == 0) count = 1;
    if (count < 0) return fields;

    ATArray<Group> groups;
    const ATArray<AString> groupTexts = split(type, ';', true);
    for (int i = 0; i < groupTexts.count(); ++i) {
        Group group;
        if (parseGroup(groupTexts[i], i, type, &group, itemPath, errors)) groups.append(group);
    }
    // Counts the group texts and not the parsed groups, so a group that failed to parse still
    // makes this false.
    const bool singleGroup = groupTexts.count() == 1;

    // Every real field takes at least one byte of the item; the bound only stops absurd
    // counts in a malformed text from exhausting memory.
    const int64_t fieldLimit = 65536;
    uint64_t offset = 0;
    for (int64_t r = 1; r <= count && fields.count() < fieldLimit; ++r) {
        // Every repetition reads the same groups: when one yields nothing, all do, and a
        // huge count must not spin through empty repetitions.
        if (r == 2 && fields.isEmpty()) break;
        const AString group = count > 1 ? itemName + "[" + signedText(r) + "]" : AString();
        for (int g = 0; g < groups.count(); ++g) {
            const Group &decl = groups[g];
            if (decl.names.isEmpty()) {
                // A width format without names is shown only when it is the whole type; next to
                // other groups it adds no field and takes no bytes.
                if (singleGroup) fields.append(makeField(group, count > 1 ? group : itemName, offset, decl));
                continue;
            }
            const uint64_t bytes = uint64_t(registerBytes(decl.width));
            for (int t = 0; t < decl.names.count() && fields.count() < fieldLimit; ++t) {
                const AString &token = decl.names[t];
                const int32_t at = token.indexOf('@');
                if (at < 0) {
                    fields.append(makeField(group, token, offset, decl));
                    offset += bytes;
                    continue;
                }
                const AString stem = token.mid(0, at);
                int64_t repeat = decimalOrZero(token.mid(at + 1, token.length() - at - 1));
                // A missing or unreadable repeat number counts as 1, so "B@" still gives the
                // register "B0".
                if (repeat < 1) repeat = 1;
                for (int64_t k = 0; k < repeat && fields.count() < fieldLimit; ++k) {
                    fields.append(makeField(group, stem + signedText(k), offset, decl));
                    offset += bytes;
                }
            }
        }
    }
    return fields;
}

ATArray<ddlField> ddlReadItem(const AString &itemName, const devItem &item, const AString &itemPath,
                              ATArray<AString> *errors)
{
    const int typeIndex = item.attributes.indexOf(AString("type"));
    // An item without a type has no fields and that is no error; a missing count means one
    // repetition.
    if (typeIndex < 0) return ATArray<ddlField>();
    const int countIndex = item.attributes.indexOf(AString("count"));
    const int64_t count = countIndex < 0 ? 1 : item.attributes.valueAt(countIndex).toInt();
    return ddlReadType(itemName, item.attributes.valueAt(typeIndex).toString(), count, itemPath, errors);
}

bool ddlRawValue(const ddlField &field, const uint8_t *bytes, int64_t size, uint64_t *value)
{
    const int64_t n = registerBytes(field.width);
    // Subtracting the offset from the size, once it is known not to exceed it, avoids the
    // wrap-around that adding offset and length could cause. On failure the value is not written.
    if (!bytes || size < 0 || field.offset > uint64_t(size) || uint64_t(n) > uint64_t(size) - field.offset)
        return false;
    uint64_t raw = 0;
    // A register wider than 64 bits must fit the item whole, yet only its lowest 8 bytes are read.
    const int64_t used = n > 8 ? 8 : n;
    // Bytes are little-endian, so going from the last to the first turns 34 12 into 0x1234.
    for (int64_t i = used - 1; i >= 0; --i) raw = (raw << 8) | bytes[field.offset + uint64_t(i)];
    *value = raw & maskBits(field.width);
    return true;
}

AString ddlRenderRegister(uint64_t value, int32_t width, char format)
{
    value &= maskBits(width);
    switch (format) {
    case 'h': return AString("#") + hexText(value, (int64_t(width) + 3) / 4);
    case 'u': return unsignedText(value);
    case 's': return signedText(signExtend(value, width));
    case 'f': return AString(value != 0 ? "true" : "false");
    case 'b': return binaryText(value, width) + "b";
    case 'r':
        // Only 32 and 64 bits can be read as a real number; other widths leave the switch and get
        // the default form.
        if (width == 32) {
            const uint32_t bits = uint32_t(value);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return realText(f);
        }
        if (width == 64) {
            double d;
            std::memcpy(&d, &value, sizeof d);
            return realText(d);
        }
        break;
    default: break;
    }
    // The default form joins hexadecimal and signed decimal, and adds the unsigned number only
    // when the top bit is set and the two decimals differ: 0xF0 in 8 bits gives "#f0 | -16 | 240".
    AString text = ddlRenderRegister(value, width, 'h') + " | " + ddlRenderRegister(value, width, 's');
    if (width > 0 && width <= 64 && ((value >> (width - 1)) & 1))
        text += AString(" | ") + unsignedText(value);
    return text;
}

AString ddlRenderLayout(uint64_t value, int32_t width, const AString &layout)
{
    AString text;
    // Each alternative decodes the same full value again from its top bit; they are different
    // views, not consecutive parts.
    const ATArray<AString> alternatives = split(layout, '/', false);
    for (int i = 0; i < alternatives.count(); ++i) {
        // The separator goes before every alternative that follows a non-empty text, even
        // when that alternative itself shows nothing.
        if (!text.isEmpty()) text += " .. ";
        text += renderAlternative(value, width, alternatives[i]);
    }
    return text;
}

AString ddlRenderValue(const ddlField &field, const uint8_t *bytes, int64_t size)
{
    uint64_t raw = 0;
    // A register that does not lie wholly within the bytes gives an empty text.
    if (!ddlRawValue(field, bytes, size, &raw)) return AString();
    // A layout takes precedence over the format letter, which is used only when there is none.
    if (field.layout.isEmpty())
        return ddlRenderRegister(raw, field.width, field.format.isEmpty() ? 0 : field.format.at(0));
    return ddlRenderLayout(raw, field.width, field.layout);
}

AString ddlRenderValue(const ddlField &field, const devItem &item)
{
    return ddlRenderValue(field, item.data, item.size);
}

AString ddlTooltip(const AString &valueText)
{
    AString text = valueText;
    // Puts alternatives in separate paragraphs and their fields on separate lines, so "A=1|B .. C"
    // shows A=1 above B, then a blank line, then C.
    text.replace(AString(" .. "), AString("\n\n"));
    text.replace('|', '\n');
    return text;
}
