// AString operations that read the bytes as text: formatting, digits, blanks, tokens, UTF-8.
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/atranslate.h"

#include <cstdio>
#include <cstring>

namespace {

// U+FFFD takes the place of a negative code point in appendUtf8, of a code with bit 31 set in
// fromUcs4 and of a malformed sequence in utf8DecodeAt.
constexpr int32_t kReplacementCharacter = 0xFFFD;

// Counts the shifts needed to reach zero, so 0 gives 0 and 0x20AC gives 14. appendUtf8 picks the
// sequence length from this number.
int significantBits(uint32_t value)
{
    int bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Byte of an 8-bit name from a media file system -> code point. The lower half is ASCII and
// most of the upper half is ISO 8859-1; these bytes differ.
struct NameCodeException {
    uint8_t byte;
    uint16_t codePoint;
};
constexpr NameCodeException kNameCodeExceptions[] = {
    {0x80, 0x00A0}, {0x81, 0x00A8}, {0x82, 0x00B4}, {0x83, 0x00B8}, {0x84, 0x00D7},
    {0x85, 0x00F7}, {0xA0, 0x0161}, {0xA4, 0x00FD}, {0xA8, 0x00A4}, {0xB4, 0x00DD},
    {0xB8, 0x0160}, {0xD0, 0x00F0}, {0xD7, 0x0152}, {0xDD, 0x0178}, {0xDE, 0x00FE},
    {0xF0, 0x00D0}, {0xF7, 0x0153}, {0xFD, 0x00FF}, {0xFE, 0x00DE}, {0xFF, 0x20AC},
};

struct NameCodeTable {
    uint16_t codes[256];
    constexpr NameCodeTable() : codes()
    {
        // Identity comes first and the exceptions overwrite it; in the other order the exceptions
        // would be lost.
        for (int i = 0; i < 256; ++i) codes[i] = uint16_t(i);
        for (const NameCodeException &e : kNameCodeExceptions) codes[e.byte] = e.codePoint;
    }
};
constexpr NameCodeTable kNameCodes;

// Index of the first and of the last non-blank byte; first > last when every byte is blank.
void nonBlankBounds(const AString &s, int32_t &first, int32_t &last)
{
    const auto *text = reinterpret_cast<const uint8_t *>(s.constData());
    first = 0;
    // An empty text gives first 0 and last -1, so callers' test for first > last covers it as well
    // as the all-blank text.
    last = s.length() - 1;
    while (first < s.length() && isBlankChar(text[first])) ++first;
    while (last >= 0 && isBlankChar(text[last])) --last;
}

} // namespace

// Space and the control bytes 9 to 13 count, whatever the locale. Zero and bytes from 0x80 up are
// not blank, so trimming cannot cut into a UTF-8 sequence.
bool isBlankChar(uint8_t c)
{
    return c == 32 || (c >= 9 && c <= 13);
}

AString AString::format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    AString result = vformat(format, args);
    va_end(args);
    return result;
}

AString AString::vformat(const char *format, va_list args)
{
    if (!format) return AString();
    va_list measureArgs;
    // Measuring consumes an argument list, so it runs on a copy and leaves args intact for the
    // pass that writes.
    va_copy(measureArgs, args);
    const int n = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    // A formatting error (or a length past the 32-bit limit) gives the empty text.
    if (n < 0 || int64_t(n) > INT32_MAX - 64) return AString();
    AString result;
    result.regrow(n);
    // The extra byte is for the terminating zero, which neither n nor capacity() includes.
    const int written = std::vsnprintf(result.m_block->chars(), size_t(result.capacity()) + 1, format, args);
    if (written < 0) return AString();
    // vsnprintf returns the length the full text needs, even when it had to cut it, so the length
    // is held to what the block can store.
    result.setLength(written < result.capacity() ? written : result.capacity());
    return result;
}

AString AString::unsignedNumber(uint32_t value, int32_t radix, bool upper)
{
    static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // A radix of 0 would divide by zero and 1 would never bring the value down to 0. The upper
    // limit keeps the index inside the 36 digits.
    if (radix < 2) radix = 2;
    if (radix > 36) radix = 36;
    const char *digits = upper ? kUpper : kLower;
    char buffer[32]; // 32 binary digits at most
    int n = 0;
    // The test comes last so that 0 still yields one digit. Digits arrive lowest first: 26 in
    // radix 16 stores 'A', then '1', and the loop below reverses them to "1A".
    do {
        buffer[n++] = digits[value % uint32_t(radix)];
        value /= uint32_t(radix);
    } while (value != 0);
    AString text;
    for (int i = n - 1; i >= 0; --i) text += buffer[i];
    return text;
}

AString AString::number(int32_t value, int32_t radix, bool upper)
{
    // The magnitude of the most negative value still fits the unsigned form.
    const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    const AString digits = unsignedNumber(magnitude, radix, upper);
    return value < 0 ? AString("-") + digits : digits;
}

AString AString::number(char value, int32_t width, int32_t radix, char fill, bool upper)
{
    // Plain char may be unsigned on some platforms; the cast makes byte 0xFF mean -1 on all of
    // them.
    const int8_t signedValue = int8_t(value);
    const uint32_t magnitude = signedValue < 0 ? uint32_t(-int32_t(signedValue)) : uint32_t(signedValue);
    const AString digits = unsignedNumber(magnitude, radix, upper);
    const int32_t sign = signedValue < 0 ? 1 : 0;
    if (width < 1) width = 1;
    // The width includes the sign, and the padding goes between sign and digits: -5 with width 4
    // and fill '0' has padding 2 and gives "-005". Longer numbers are not cut.
    const int32_t padding = width - sign - digits.length();
    AString text(signedValue < 0 ? "-" : "");
    if (padding > 0) text.fill(fill, sign, padding);
    return text + digits;
}

AString AString::trimmed() const
{
    int32_t start, end;
    nonBlankBounds(*this, start, end);
    if (start > end) return AString();
    return mid(start, end - start + 1);
}

AString AString::simplified() const
{
    int32_t start, end;
    nonBlankBounds(*this, start, end);
    if (start > end) return AString();
    const auto *text = reinterpret_cast<const uint8_t *>(constData());
    AString result;
    // Simplifying never lengthens the text, so the span between the bounds is enough room.
    result.regrow(end - start + 1);
    result.setLength(0);
    bool inBlankRun = false;
    for (int32_t i = start; i <= end; ++i) {
        const uint8_t c = text[i];
        if (isBlankChar(c)) {
            if (!inBlankRun) result += ' ';
            inBlankRun = true;
        } else {
            // A zero byte is dropped but still ends the blank run, so blanks on both sides of it
            // leave two spaces.
            if (c != 0) result += char(c);
            inBlankRun = false;
        }
    }
    return result;
}

namespace {

// Returns the text before the separator at index n (-1: none) and leaves the text after it.
AString cutAt(AString &s, int32_t n)
{
    if (n < 0) n = s.length();
    const AString token = s.mid(0, n);
    // Just one separator is consumed, so cutting ",b" returns an empty token and leaves "b".
    s = s.mid(n + 1, s.length() - n - 1);
    return token;
}

} // namespace

AString AString::cutToken(char separator)
{
    return cutAt(*this, indexOf(separator));
}

AString AString::cutToken(const char *separators)
{
    return cutAt(*this, indexOfAny(0, separators));
}

ATArray<AString> AString::split(char separator, bool skipEmpty) const
{
    ATArray<AString> pieces;
    int32_t start = 0;
    while (true) {
        int32_t end = indexOf(separator, start);
        if (end < 0) end = length();
        // With skipEmpty false, "a,,b" gives "a", "" and "b", and an empty text gives one empty
        // piece; with it true, the empty pieces disappear.
        if (end > start || !skipEmpty) pieces.append(mid(start, end - start));
        if (end >= length()) break;
        start = end + 1;
    }
    return pieces;
}

AString &AString::appendUtf8(int32_t codePoint)
{
    if (codePoint < 0) codePoint = kReplacementCharacter;
    // Code point zero appends nothing, so callers cannot embed a zero byte this way.
    if (codePoint == 0) return *this;
    const uint32_t cp = uint32_t(codePoint);
    const int bits = significantBits(cp);
    char bytes[6];
    int count;
    if (bits <= 7) {
        bytes[0] = char(cp);
        count = 1;
    } else {
        // Following bytes carry 6 bits each; the lead byte holds the rest under its marker.
        count = bits <= 11 ? 2 : bits <= 16 ? 3 : bits <= 21 ? 4 : bits <= 26 ? 5 : 6;
        static constexpr uint8_t kLeadMarkers[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // For 0x20AC, 14 bits need 3 bytes: the lead is 0xE0 | 0x2 = 0xE2, and the loop adds 0x82
        // and 0xAC.
        bytes[0] = char(kLeadMarkers[count] | (cp >> (6 * (count - 1))));
        for (int k = 1; k < count; ++k) bytes[k] = char(0x80 | ((cp >> (6 * (count - 1 - k))) & 0x3F));
    }
    appendBytes(bytes, size_t(count));
    return *this;
}

AString AString::fromUcs4(const uint32_t *codes, int32_t count)
{
    AString result;
    if (!codes) return result;
    // A negative count is never decremented, so the text then runs up to a zero code. A positive
    // count is an upper limit, and a zero code still ends the text early.
    for (; count != 0; codes++) {
        const uint32_t code = *codes;
        if (code == 0) break;
        result.appendUtf8((code & 0x80000000u) ? kReplacementCharacter : int32_t(code));
        if (count > 0) --count;
    }
    return result;
}

AString AString::fromLocal8(const char *text)
{
    AString result;
    if (!text) return result;
    for (const auto *p = reinterpret_cast<const uint8_t *>(text); *p; ++p) {
        // One input byte can grow to three: 0xFF maps to 0x20AC, which is stored as 0xE2 0x82
        // 0xAC.
        const uint16_t cp = kNameCodes.codes[*p];
        if (cp) result.appendUtf8(cp);
    }
    return result;
}

int32_t utf8DecodeAt(const AString &text, int32_t pos, uint32_t *codePoint)
{
    const int32_t length = text.length();
    // Out of range returns 0 and leaves *codePoint untouched, so a loop that advances by the
    // result must check the position itself.
    if (pos < 0 || pos >= length) return 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.constData());
    const uint8_t lead = bytes[pos];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    // The count of leading one bits of the lead byte is the sequence's length; a
    // continuation byte (one leading one) or 0xFE/0xFF (seven or eight) never starts one.
    int32_t count = 0;
    while (count < 8 && (lead & (0x80 >> count))) ++count;
    // A bad or truncated sequence consumes only its first byte, so decoding resumes at the very
    // next one.
    if (count < 2 || count > 6 || pos + count > length) {
        *codePoint = kReplacementCharacter;
        return 1;
    }
    // Keeps the payload bits below the length marker: for lead 0xE2, count is 3, the mask is 0x0F
    // and the value starts as 2.
    uint32_t value = lead & (0x7Fu >> count);
    for (int32_t k = 1; k < count; ++k) {
        const uint8_t next = bytes[pos + k];
        if ((next & 0xC0) != 0x80) {
            *codePoint = kReplacementCharacter;
            return 1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    *codePoint = value;
    return count;
}

AString AString::toLower() const
{
    const int32_t n = length();
    AString result;
    int32_t i = 0;
    while (i < n) {
        uint32_t decoded = 0;
        // Since i < n, this advances by at least 1 and the loop ends. Malformed bytes come out as
        // U+FFFD, so the result can be longer than the source.
        i += utf8DecodeAt(*this, i, &decoded);
        int32_t codePoint = int32_t(decoded);
        if (codePoint < 0x80) {
            // ASCII letters are the table's own entries A..Z -> a..z; no need to search it.
            if (codePoint >= 'A' && codePoint <= 'Z') codePoint += 'a' - 'A';
        } else {
            // A code point without an entry gives a negative index and is kept unchanged.
            const int entry = gLowerCaseTable.indexOf(codePoint);
            if (entry >= 0) codePoint = gLowerCaseTable.valueAt(entry);
        }
        result.appendUtf8(codePoint);
    }
    return result;
}
