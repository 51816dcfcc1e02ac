#include "acore/avariant.h"

#include <cmath>
#include <limits>

namespace {

inline void report(bool *ok, bool value)
{
    if (ok) *ok = value;
}

// floor(x + 0.5) in extended precision, as the truncations below compute it. False for a
// NaN, an infinity or a result outside the signed 64-bit range.
bool roundReal(long double x, int64_t *result)
{
    long double rounded;
    if (x >= 0) {
        rounded = truncl(x + 0.5L);
    } else {
        const long double c = truncl(x - 1);
        rounded = c + truncl((x - c) + 0.5L);
    }
    // -2^63 and 2^63; a NaN fails both tests.
    if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L)) return false;
    *result = int64_t(rounded);
    return true;
}

// Decimal digits with an optional leading sign; the accumulator wraps modulo 2^64. A text
// that holds anything else is read up to the offending character and is not ok.
int64_t parseInteger(const AString &text, bool *ok)
{
    const char *p = text.constData();
    const int32_t n = text.length();
    uint64_t value = 0;
    bool negative = false;
    bool complete = true;
    for (int32_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + uint64_t(c - '0');
        } else if (i == 0 && c == '-') {
            negative = true;
        } else if (i == 0 && c == '+') {
        } else {
            complete = false;
            break;
        }
    }
    report(ok, complete);
    return int64_t(negative ? 0 - value : value);
}

// Digits and the first point build the number; a minus sign anywhere negates it; every other
// character is skipped. Always ok.
long double parseReal(const AString &text)
{
    const char *p = text.constData();
    const int32_t n = text.length();
    long double sum = 0, divisor = 1;
    bool negative = false, afterPoint = false;
    for (int32_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            sum = sum * 10 + (c - '0');
            if (afterPoint) divisor *= 10;
        }
    }
    const long double value = sum / divisor;
    return negative ? -value : value;
}

// The 64-bit double nearest to x. From the largest double plus half its step on, the
// processor's conversion rounds to an infinity; give that result without relying on an
// out-of-range conversion.
double toDouble(long double x)
{
    const long double overflow = (long double)std::numeric_limits<double>::max() + ldexpl(1, 970);
    if (x >= overflow) return std::numeric_limits<double>::infinity();
    if (x <= -overflow) return -std::numeric_limits<double>::infinity();
    return double(x);
}

bool listsEqual(const AVariantList &left, const AVariantList &right)
{
    const int n = left.count();
    if (n != right.count()) return false;
    for (int i = 0; i < n; ++i)
        if (!(left[i] == right[i])) return false;
    return true;
}

} // namespace

bool operator==(const AVariantMap &left, const AVariantMap &right)
{
    if (left.sharesBlockWith(right)) return true;
    if (left.count() != right.count()) return false;
    const uint32_t mask = uint32_t(right.bucketCount() - 1);
    for (int i = 0; i < left.count(); ++i) {
        const AString &key = left.keyAt(i);
        const AVariant &value = left.valueAt(i);
        const ATArray<int> &bucket = right.bucket(int(hashOfKey(key) & mask));
        bool found = false;
        for (int slot = 0; slot < bucket.count() && !found; ++slot) {
            const int index = bucket[slot];
            found = right.keyAt(index) == key && right.valueAt(index) == value;
        }
        if (!found) return false;
    }
    return true;
}

AVariant::AVariant(const char *text) : m_type(String)
{
    m_value.text = new AString(text);
}

AVariant::AVariant(const AString &text) : m_type(String)
{
    m_value.text = new AString(text);
}

AVariant::AVariant(const AData &bytes) : m_type(Data)
{
    m_value.bytes = new AData(bytes);
}

AVariant::AVariant(const AVariantMap &map) : m_type(Map)
{
    m_value.map = new AVariantMap(map);
}

AVariant::AVariant(const AVariantList &list) : m_type(List)
{
    m_value.list = new AVariantList(list);
}

void AVariant::clear()
{
    switch (m_type) {
    case String: delete m_value.text; break;
    case Data: delete m_value.bytes; break;
    case Map: delete m_value.map; break;
    case List: delete m_value.list; break; // the array destroys its elements last to first
    default: break;
    }
    m_type = None;
    m_value.integer = 0;
}

AVariant &AVariant::operator=(const AVariant &other)
{
    if (this == &other) return *this;
    if (m_type == Map || m_type == List) {
        // other may live inside this variant's own map or list: keep it alive while this
        // payload is released.
        const AVariant source(other);
        assign(source);
    } else {
        assign(other);
    }
    return *this;
}

namespace {

// Points holder at a holder of its own (a new one unless reuse) and assigns the source's
// container to it, which shares the source's block or copies into a private one.
template <typename T>
void assignHolder(T *&holder, bool reuse, const T &source)
{
    if (!reuse) holder = new T();
    *holder = source;
}

} // namespace

void AVariant::assign(const AVariant &other)
{
    if (m_type != other.m_type) clear();
    const bool reuse = m_type == other.m_type;
    switch (other.m_type) {
    case String: assignHolder(m_value.text, reuse, *other.m_value.text); break;
    case Data: assignHolder(m_value.bytes, reuse, *other.m_value.bytes); break;
    case Map: assignHolder(m_value.map, reuse, *other.m_value.map); break;
    case List: assignHolder(m_value.list, reuse, *other.m_value.list); break;
    default: m_value = other.m_value; break;
    }
    m_type = other.m_type;
}

int64_t AVariant::toInt(bool *ok) const
{
    switch (m_type) {
    case Bool: report(ok, true); return m_value.truth ? 1 : 0;
    case Int: report(ok, true); return m_value.integer;
    case Real: {
        int64_t rounded = 0;
        report(ok, roundReal(m_value.real, &rounded));
        return rounded;
    }
    case String: return parseInteger(*m_value.text, ok);
    default: report(ok, false); return 0;
    }
}

long double AVariant::toReal(bool *ok) const
{
    switch (m_type) {
    case Bool: report(ok, true); return m_value.truth ? 1 : 0;
    case Int: report(ok, true); return (long double)m_value.integer;
    case Real: report(ok, true); return m_value.real;
    case String: report(ok, true); return parseReal(*m_value.text);
    default: report(ok, false); return 0;
    }
}

bool AVariant::toBool(bool *ok) const
{
    switch (m_type) {
    case Bool: report(ok, true); return m_value.truth;
    case Int: report(ok, true); return m_value.integer != 0;
    case Real: {
        int64_t rounded = 0;
        const bool valid = roundReal(m_value.real, &rounded);
        report(ok, valid);
        return valid && rounded != 0;
    }
    case String: report(ok, true); return *m_value.text == "true";
    default: report(ok, false); return false;
    }
}

AString AVariant::toString(bool *ok) const
{
    switch (m_type) {
    case Bool: report(ok, true); return AString(m_value.truth ? "true" : "false");
    case Int: report(ok, true); return AString::format("%lld", (long long)m_value.integer);
    case Real: report(ok, true); return AString::format("%.20g", toDouble(m_value.real));
    case String: report(ok, true); return *m_value.text;
    case Data: report(ok, true); return m_value.bytes->toHex(false, false);
    default: report(ok, false); return AString();
    }
}

AData AVariant::toData(bool *ok) const
{
    switch (m_type) {
    case String: report(ok, true); return AData::fromHex(*m_value.text);
    case Data: report(ok, true); return *m_value.bytes;
    default: report(ok, false); return AData();
    }
}

AVariantMap AVariant::toMap(bool *ok) const
{
    report(ok, m_type == Map);
    return m_type == Map ? *m_value.map : AVariantMap();
}

AVariantList AVariant::toList(bool *ok) const
{
    report(ok, m_type == List);
    return m_type == List ? *m_value.list : AVariantList();
}

void *AVariant::rawData(bool *ok)
{
    switch (m_type) {
    case Pointer: report(ok, true); return m_value.pointer;
    case Data:
        report(ok, true);
        m_value.bytes->detach();
        return m_value.bytes->data();
    case String:
        report(ok, true);
        m_value.text->detach();
        return m_value.text->data();
    default: report(ok, false); return nullptr;
    }
}

bool AVariant::operator==(const AVariant &other) const
{
    if (m_type == other.m_type) {
        switch (m_type) {
        case None: return true;
        case Bool: return m_value.truth == other.m_value.truth;
        case Int: return m_value.integer == other.m_value.integer;
        case Real: return m_value.real == other.m_value.real;
        case String: return *m_value.text == *other.m_value.text;
        case Data: return *m_value.bytes == *other.m_value.bytes;
        case Map: return *m_value.map == *other.m_value.map;
        case List: return listsEqual(*m_value.list, *other.m_value.list);
        case Pointer: return m_value.pointer == other.m_value.pointer;
        }
        return false;
    }
    auto scalar = [](Type t) { return t >= Bool && t <= Data; };
    if (!scalar(m_type) || !scalar(other.m_type)) return false;
    return toString() == other.toString();
}
