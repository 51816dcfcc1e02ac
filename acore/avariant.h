// AVariant: the framework's tagged value.
//
// It holds nothing, a truth value, a 64-bit integer, an extended-precision real, a text, a
// byte buffer, a map from texts to values, a list of values, or a pointer it does not own.
// Texts, buffers, maps and lists live in separately allocated holders that share their
// copy-on-write blocks: copying a variant never copies container contents, and a change made
// through either side later detaches that side only.
//
// Conversions never fail. Each takes an optional flag that is set true when the stored kind
// is one the conversion accepts and false otherwise; a refused conversion returns a fallback
// (0, false, the empty text, the empty buffer, an empty map, the empty list or null).
// Equality compares equal kinds by value and different scalar kinds (truth value, integer,
// real, text, bytes) by their text form.
#pragma once

#include <cstdint>

#include "acore/adata.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/athash.h"

class AVariant;
using AVariantMap = ATHash<AString, AVariant>;
using AVariantList = ATArray<AVariant>;

class AVariant {
public:
    enum Type : int32_t {
        None = 0,
        Bool = 1,
        Int = 2,
        Real = 3,
        String = 4,
        Data = 5,
        Map = 6,
        List = 7,
        Pointer = 8,
    };

    AVariant() : m_type(None) { m_value.integer = 0; }
    AVariant(const AVariant &other) : AVariant() { *this = other; }
    ~AVariant() { clear(); }

    AVariant(bool value) : m_type(Bool) { m_value.integer = 0, m_value.truth = value; }
    AVariant(int value) : AVariant(int64_t(value)) {}
    AVariant(unsigned value) : AVariant(int64_t(value)) {}
    AVariant(long value) : m_type(Int) { m_value.integer = int64_t(value); }
    AVariant(unsigned long value) : AVariant(long(value)) {}
    AVariant(long long value) : AVariant(long(value)) {}
    AVariant(unsigned long long value) : AVariant(long(value)) {}
    AVariant(float value) : AVariant((long double)value) {}
    AVariant(double value) : AVariant((long double)value) {}
    AVariant(long double value) : m_type(Real) { m_value.real = value; }
    AVariant(const char *text);
    AVariant(const AString &text);
    AVariant(const AData &bytes);
    AVariant(const AVariantMap &map);
    AVariant(const AVariantList &list);
    // Kept as a pointer that the variant never frees.
    AVariant(void *pointer) : m_type(Pointer) { m_value.integer = 0, m_value.pointer = pointer; }

    AVariant &operator=(const AVariant &other);

    // Releases a text, buffer, map or list; the tag becomes None.
    void clear();

    Type type() const { return m_type; }
    bool isNone() const { return m_type == None; }

    int64_t toInt(bool *ok = nullptr) const;
    long double toReal(bool *ok = nullptr) const;
    bool toBool(bool *ok = nullptr) const;
    AString toString(bool *ok = nullptr) const;
    AData toData(bool *ok = nullptr) const;
    // Independent values: changing them detaches them and leaves the variant unchanged.
    AVariantMap toMap(bool *ok = nullptr) const;
    AVariantList toList(bool *ok = nullptr) const;
    // The stored pointer, or the first byte of the stored text (NUL-terminated) or buffer
    // after making it private to this variant; null for the other kinds.
    void *rawData(bool *ok = nullptr);

    bool operator==(const AVariant &other) const;

private:
    Type m_type;
    union {
        bool truth;
        int64_t integer;
        long double real;
        AString *text;
        AData *bytes;
        AVariantMap *map;
        AVariantList *list;
        void *pointer;
    } m_value;

    void assign(const AVariant &other);
};

// Map equality: the same entry count, and every entry of the left map has an entry with an
// equal key and an equal value in the right map (found through the right map's buckets).
// The order of entries does not matter.
bool operator==(const AVariantMap &left, const AVariantMap &right);
