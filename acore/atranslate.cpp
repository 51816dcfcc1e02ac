// Translation table and letter-case table.
#include "acore/atranslate.h"

const LetterCasePair kLetterCasePairs[] = {
#include "acore/lettercase_table.inc"
};
const int32_t kLetterCasePairCount = int32_t(sizeof kLetterCasePairs / sizeof kLetterCasePairs[0]);

void initLowerCaseTable(ATHash<int32_t, int32_t> &table)
{
    table = ATHash<int32_t, int32_t>();
    for (int32_t i = 0; i < kLetterCasePairCount; ++i)
        table[kLetterCasePairs[i].upper] = kLetterCasePairs[i].lower;
}

namespace {

ATHash<int32_t, int32_t> builtLowerCaseTable()
{
    ATHash<int32_t, int32_t> table;
    initLowerCaseTable(table);
    return table;
}

} // namespace

// Both tables are built ahead of the ordinary static objects of other units, so code that
// runs during their construction may already translate texts or lower-case them; they are
// destroyed after those objects for the same reason.
__attribute__((init_priority(200))) ATHash<AString, AString> gTranslationTable;
__attribute__((init_priority(200))) ATHash<int32_t, int32_t> gLowerCaseTable = builtLowerCaseTable();

AString translate(const AString &text)
{
    gTranslationTable.detach();
    int i = gTranslationTable.indexOf(text);
    if (i < 0) i = gTranslationTable.addEntry(text);
    const AString &translation = gTranslationTable.valueAt(i);
    return translation.length() > 0 ? translation : text;
}

ATHash<AString, AString> &translationEntry(const ATHash<AString, AString> &table)
{
    gTranslationTable.insertAll(table);
    return gTranslationTable;
}

ATHash<AString, AString> translationTable()
{
    return gTranslationTable;
}
