// The XML reader and the translation reader on arbitrary bytes. The reader's nesting guard
// counts at least the levels TinyXML reaches. A document that is refused leaves the node as
// it was; one that loads prints to a text that loads again and prints the same, so a save of
// it always reads back. The translation reader gets the same bytes as its file.
#include "acore/axobject.h"
#include "acore/detail/axobject_escape.h"
#include "fuzz/fuzz_harness.h"
#include "shell/loadtranslation.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// A private folder for the translation file, removed when the process ends.
const std::string &translationFile()
{
    static const std::string path = [] {
        static std::string folder = "/tmp/stelvar_fuzz_xml.XXXXXX";
        FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
        std::atexit([] {
            std::remove((folder + "/translation.xml").c_str());
            rmdir(folder.c_str());
        });
        return folder + "/translation.xml";
    }();
    return path;
}

} // namespace

int fuzzXml(const uint8_t *data, size_t size)
{
    if (size > (1 << 20)) return 0;
    const AString text(reinterpret_cast<const char *>(data), int32_t(size));

    // The nesting guard never counts fewer levels than TinyXML reaches; TinyXML also keeps
    // the element whose start tag it failed on, one level further down.
    const std::string prepared = axml::prepareSource(reinterpret_cast<const char *>(data), size);
    const int bound = axml::nestingBound(prepared);
    if (bound <= AXObject::maxDocumentDepth) FUZZ_CHECK(axml::parsedDepth(prepared) <= bound + 1);

    AXObject node(AString("Sentinel"));
    node.setAttribute(AString("k"), AVariant(AString("v")));
    node.node(AString("child"))->setText(AVariant(AString("t")));
    const AString before = node.printXml();
    if (!node.parseXml(text)) {
        FUZZ_CHECK(node.printXml() == before);
    } else {
        const AString printed = node.printXml();
        FUZZ_CHECK(!printed.isEmpty());
        AXObject back;
        FUZZ_CHECK(back.parseXml(printed));
        FUZZ_CHECK(back.printXml() == printed);
    }

    FILE *file = std::fopen(translationFile().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    FUZZ_CHECK(loadTranslation(AString(translationFile().c_str())) >= 0);
    return 0;
}

FUZZ_ENTRY(fuzzXml)
