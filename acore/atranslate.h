// The two process-wide look-up tables: the translation table of user-interface texts and
// the letter-case table that AString::toLower reads.
//
// Both are built before the program's main flow starts and released at exit. They carry no
// lock: use them from the user-interface thread only (toLower only reads its table, which
// never changes after start-up).
#pragma once

#include "acore/astring.h"
#include "acore/athash.h"

#include <cstdint>

// Source text (byte-exact) -> translation. An empty translation marks a text that is known
// but not translated; translate() adds such entries itself.
extern ATHash<AString, AString> gTranslationTable;

// Upper- or title-case code point -> its simple lower-case form, for the letters of the
// Basic Multilingual Plane as of Unicode 6.0.
extern ATHash<int32_t, int32_t> gLowerCaseTable;

// The stored translation when there is a non-empty one, else the text itself. A text not
// yet in the table is added with an empty translation.
AString translate(const AString &text);

// Merges a table of source text -> translation into the global table: known keys get the
// new translation in place, new keys are appended in the given order.
ATHash<AString, AString> &translationEntry(const ATHash<AString, AString> &table);

// A handle sharing the global translation table.
ATHash<AString, AString> translationTable();

// Makes the table a new hash holding every letter-case pair, in ascending order.
void initLowerCaseTable(ATHash<int32_t, int32_t> &table);

// The letter-case pairs the table is built from.
struct LetterCasePair {
    int32_t upper;
    int32_t lower;
};
extern const LetterCasePair kLetterCasePairs[];
extern const int32_t kLetterCasePairCount;
