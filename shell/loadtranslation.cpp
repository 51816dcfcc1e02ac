/*
 * Parses the document into a tree, gathers the usable pairs in a local table and hands them over
 * in one step, so a failed load changes nothing shared.
 */
#include "shell/loadtranslation.h"

#include "acore/atranslate.h"
#include "acore/axobject.h"

namespace {

AString childText(const AXObject *element, const char *childName)
{
    const AXObject *child = element->find(AString(childName));
    // A missing child reads as empty text, so the caller's isEmpty checks also drop pairs that
    // lack an element.
    return child ? child->value.toString() : AString();
}

} // namespace

int loadTranslation(const AString &fileName)
{
    AXObject document;
    if (!document.load(fileName)) return 0;
    ATHash<AString, AString> table;
    const ATArray<AXObject *> texts = document.childList(AString("text"));
    for (int i = 0; i < texts.count(); ++i) {
        AString origin = childText(texts[i], "origin");
        AString translation = childText(texts[i], "translation");
        if (!origin.isEmpty() && !translation.isEmpty()) table.insert(origin, translation);
    }
    if (table.count() > 0) translationEntry(table);
    return table.count();
}
