#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acore/adata.h"
#include "acore/axobject.h"
#include "acore/detail/axobject_escape.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

std::string str(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

class AXObjectXml : public ScratchDir {
protected:
    // An independent well-formedness check of a written file.
    bool wellFormed(const std::string &name) const
    {
        std::string command = "xmllint --noout '" + file(name) + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    // Saves, checks the written bytes against printXml, and loads the file back.
    AXObject saveAndLoad(const AXObject &tree, const std::string &name = "doc.xml")
    {
        EXPECT_EQ(tree.save(path(name)), 0);
        EXPECT_EQ(get(name), str(tree.printXml()));
        EXPECT_TRUE(wellFormed(name)) << get(name);
        AXObject back(AString("unused"));
        EXPECT_TRUE(back.load(path(name)));
        return back;
    }
};

const AString &text(const AXObject *node, const char *key)
{
    static AString missing("<missing>");
    int entry = node->attributes.indexOf(AString(key));
    if (entry < 0) return missing;
    static AString holder;
    holder = node->attributes.valueAt(entry).toString();
    return holder;
}

TEST_F(AXObjectXml, GoldenLayout)
{
    AXObject root;
    root.node(AString("Window"))->setAttribute(AString("x"), AVariant(int64_t(10)));
    EXPECT_EQ(str(root.printXml()), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                    "<root>\n"
                                    "    <Window x=\"10\" />\n"
                                    "</root>\n");
    std::string standalone = str(root.printXml(true));
    EXPECT_EQ(standalone.substr(0, standalone.find('\n')),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>");

    AXObject config(AString("Config"));
    AXObject *options = config.node(AString("Global/Platform-3DO/Options"));
    options->node(AString("Item<index=\"keep-aspect\">"))->setAttribute(AString("value"), AVariant(true));
    options->node(AString("Item<index=\"volume\">"))->setText(AVariant(int64_t(-3)));
    config.node(AString("Global/Empty"))->setText(AVariant(AString()));
    config.node(AString("Global/Text"))->setText(AVariant(AString("a & b < c > d ' \" e")));
    config.node(AString("Library"))
        ->setAttribute(AString("q"), AVariant(AString("say \"hi\"")))
        ->setAttribute(AString("none"), AVariant());
    EXPECT_EQ(str(config.printXml()), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                      "<Config>\n"
                                      "    <Global>\n"
                                      "        <Platform-3DO>\n"
                                      "            <Options>\n"
                                      "                <Item index=\"keep-aspect\" value=\"true\" />\n"
                                      "                <Item index=\"volume\">-3</Item>\n"
                                      "            </Options>\n"
                                      "        </Platform-3DO>\n"
                                      "        <Empty></Empty>\n"
                                      "        <Text>a &amp; b &lt; c &gt; d &apos; &quot; e</Text>\n"
                                      "    </Global>\n"
                                      "    <Library q='say &quot;hi&quot;' none=\"\" />\n"
                                      "</Config>\n");
    AXObject back = saveAndLoad(config);
    EXPECT_EQ(str(back.printXml()), str(config.printXml()));
}

TEST_F(AXObjectXml, ValueTypesBecomeTexts)
{
    AXObject root;
    root.setAttribute(AString("bool"), AVariant(true));
    root.setAttribute(AString("int"), AVariant(int64_t(-9223372036854775807LL - 1)));
    root.setAttribute(AString("real"), AVariant(0.5));
    const unsigned char bytes[] = {0x00, 0xFF, 0x1A};
    root.setAttribute(AString("bytes"), AVariant(AData(bytes, 3)));
    root.setAttribute(AString("none"), AVariant()); // written empty, read back as the empty text
    root.node(AString("r"))->setText(AVariant(100.0));
    AXObject back = saveAndLoad(root);
    EXPECT_EQ(str(text(&back, "none")), "");
    EXPECT_EQ(str(text(&back, "bool")), "true");
    EXPECT_EQ(str(text(&back, "int")), "-9223372036854775808");
    EXPECT_EQ(str(text(&back, "real")), "0.5");
    EXPECT_EQ(str(text(&back, "bytes")), "00ff1a");
    EXPECT_EQ(str(back.find(AString("r"))->value.toString()), "100");
    for (int i = 0; i < back.attributes.count(); ++i)
        EXPECT_EQ(back.attributes.valueAt(i).type(), AVariant(AString()).type());
    EXPECT_EQ(back.find(AString("r"))->value.type(), AVariant(AString()).type());
}

TEST_F(AXObjectXml, EmptyElementAgainstEmptyText)
{
    AXObject root;
    root.node(AString("none"));
    root.node(AString("empty"))->setText(AVariant(AString()));
    AXObject *both = root.node(AString("both"));
    both->setText(AVariant(AString("dropped")));
    both->addChild(AString("child"));
    AXObject back = saveAndLoad(root);
    EXPECT_TRUE(back.find(AString("none"))->value.isNone());
    AXObject *empty = back.find(AString("empty"));
    EXPECT_FALSE(empty->value.isNone());
    EXPECT_EQ(empty->value.toString().length(), 0);
    EXPECT_TRUE(back.find(AString("both"))->value.isNone());
    EXPECT_NE(back.find(AString("both/child")), nullptr);
}

TEST_F(AXObjectXml, EmptyElementDetectionInAwkwardSources)
{
    struct Case {
        const char *source;
        std::vector<bool> none; // for the root's children, in order: value none?
    };
    const Case cases[] = {
        {"<r><a/><a></a><a /><a>x</a></r>", {true, false, true, false}},
        {"<r><a x=\"/>\"></a><b y='>'/></r>", {false, true}},
        {"<r><!-- <c/> --><a></a><![CDATA[<d/>]]><b/></r>", {false, true}},
        {"<r>\r\n\t<a\tx=\"1\"\r\n/>\r\n\t<b></b></r>", {true, false}},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE r>\n<?pi stuff?>\n<r><a></a><b/></r>",
         {false, true}},
        {"<r>\xD0\x96\xD0\x96<a></a>\xE2\x82\xAC<b/><c>\xD0\x96</c></r>", {false, true, false}},
        {"\xEF\xBB\xBF<r><a/><b></b></r>", {true, false}}, // byte-order mark
        {"<r><a b=x/><c></c></r>", {true, false}},         // unquoted value ends at '/'
        {"<r><a><!-- only a comment --></a><b><![CDATA[]]></b></r>", {false, false}},
        {"<r><x:a/><x:b></x:b></r>", {true, false}},
    };
    for (const Case &c : cases) {
        AXObject root;
        ASSERT_TRUE(root.parseXml(AString(c.source))) << c.source;
        ASSERT_EQ(root.children.count(), int(c.none.size())) << c.source;
        for (size_t i = 0; i < c.none.size(); ++i)
            EXPECT_EQ(root.children[int(i)]->value.isNone(), c.none[i]) << c.source << " child " << i;
    }
}

TEST_F(AXObjectXml, TextAndWhitespace)
{
    AXObject root;
    // Blanks the reader would condense or drop come back as they were.
    const char *blankTexts[] = {"  two  blanks ", " ",     "\n",     "\t \t",
                                "a \tb",          " lead", "trail ", "one space"};
    for (int k = 0; k < 8; ++k) root.addChild(AString("blank"))->setText(AVariant(AString(blankTexts[k])));
    root.node(AString("controls"))->setText(AVariant(AString("line\nfeed\ttab\rcr")));
    root.node(AString("utf8"))->setText(AVariant(AString("Жизнь €")));
    root.setAttribute(AString("spaced"), AVariant(AString("  kept  as is ")));
    root.setAttribute(AString("quotes"), AVariant(AString("it's \"both\"")));
    root.setAttribute(AString("tab"), AVariant(AString("a\tb")));
    AXObject back = saveAndLoad(root);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(str(back.childList(AString("blank"))[k]->value.toString()), blankTexts[k]) << k;
    EXPECT_NE(get("doc.xml").find("<blank>one space</blank>"), std::string::npos);
    EXPECT_EQ(str(back.find(AString("controls"))->value.toString()), "line\nfeed\ttab\rcr");
    EXPECT_EQ(str(back.find(AString("utf8"))->value.toString()), "Жизнь €");
    EXPECT_EQ(str(text(&back, "spaced")), "  kept  as is ");
    EXPECT_EQ(str(text(&back, "quotes")), "it's \"both\"");
    EXPECT_EQ(str(text(&back, "tab")), "a\tb");
    EXPECT_NE(get("doc.xml").find("quotes='it&apos;s &quot;both&quot;'"), std::string::npos);

    // Literal white space in a file is condensed; references survive; entities decode.
    AXObject parsed;
    ASSERT_TRUE(parsed.parseXml(
        AString("<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\" x  y \"><t>\n   one\n\ttwo  "
                "</t><u>&#x416;&amp;&#10;</u><v>   </v><c><![CDATA[ raw <x> ]]></c></r>")));
    EXPECT_EQ(str(text(&parsed, "a")), " x  y ");
    EXPECT_EQ(str(parsed.find(AString("t"))->value.toString()), "one two");
    EXPECT_EQ(str(parsed.find(AString("u"))->value.toString()), "Ж&\n");
    EXPECT_EQ(str(parsed.find(AString("v"))->value.toString()), "");
    EXPECT_FALSE(parsed.find(AString("v"))->value.isNone());
    EXPECT_EQ(str(parsed.find(AString("c"))->value.toString()), " raw <x> ");
}

TEST_F(AXObjectXml, StructureAndOrder)
{
    put("doc.xml", "<?xml version=\"1.0\"?>\n<Top z=\"1\" a=\"2\" m=\"3\">\n  text beside children\n  <b/>\n "
                   " <!-- note -->\n  <a k=\"v\">x</a>\n  <b>y</b>\n</Top>\n<Second/>\n");
    AXObject root;
    ASSERT_TRUE(root.load(path("doc.xml")));
    EXPECT_EQ(str(root.name), "Top");
    ASSERT_EQ(root.attributeOrder.count(), 3);
    EXPECT_EQ(str(root.attributeOrder[0]), "z");
    EXPECT_EQ(str(root.attributeOrder[2]), "m");
    EXPECT_TRUE(root.value.isNone()); // text beside child elements is dropped
    ASSERT_EQ(root.children.count(), 3);
    EXPECT_EQ(str(root.children[0]->name), "b");
    EXPECT_EQ(str(root.children[1]->name), "a");
    EXPECT_EQ(str(root.find(AString("b<1>"))->value.toString()), "y");
    EXPECT_EQ(str(root.printXml()), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                    "<Top z=\"1\" a=\"2\" m=\"3\">\n"
                                    "    <b />\n"
                                    "    <a k=\"v\">x</a>\n"
                                    "    <b>y</b>\n"
                                    "</Top>\n");

    // A declaration alone: true and an empty node.
    put("decl.xml", "<?xml version=\"1.0\"?>\n");
    EXPECT_TRUE(root.load(path("decl.xml")));
    EXPECT_EQ(root.children.count(), 0);
    EXPECT_EQ(root.attributes.count(), 0);
    EXPECT_EQ(str(root.name), "Top");
}

TEST_F(AXObjectXml, BadInputGivesFalseAndLeavesTheTree)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    const std::string cases[] = {
        "",
        "   \n\t  ",
        "<root><a x=\"1\"><b>",       // truncated
        "<root><a></b></root>",       // mismatched
        "<root a='1' a='2'/>",        // repeated attribute
        "<root><a x=\"1></a></root>", // unterminated quote
        "<root></root2>",             // wrong end tag
        "<root><!-- never closed</root>",
        "<root><![CDATA[ never closed</root>",
        "<root><a b=\"1\" / ></root>",
        std::string("\x00\x01\x02\xFF\xFE<r/>", 9), // binary: the text ends at the first NUL
        "\x89PNG\r\n\x1A\n\x01\x02\x03",
        "plain text, not XML",
        deep, // nesting far beyond any document of the program
    };
    for (const std::string &content : cases) {
        put("bad.xml", content);
        AXObject root(AString("Kept"));
        root.node(AString("old/child"))->setAttribute(AString("x"), AVariant(int64_t(1)));
        root.setText(AVariant(AString("value")));
        root.setAttribute(AString("a"), AVariant(int64_t(1)));
        const std::string before = str(root.printXml());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(root.load(path("bad.xml"))) << content.substr(0, 40);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("bad.xml"), std::string::npos);
        EXPECT_EQ(str(root.printXml()), before);
    }

    // A directory is not a document.
    fs::create_directory(file("folder"));
    AXObject root;
    root.node(AString("x"));
    EXPECT_FALSE(root.load(path("folder")));
    EXPECT_EQ(root.children.count(), 1);

    // A missing file leaves the tree as it was.
    root.node(AString("y"));
    EXPECT_FALSE(root.load(path("missing.xml")));
    EXPECT_NE(root.find(AString("y")), nullptr);
    EXPECT_EQ(str(root.name), "root");
}

TEST_F(AXObjectXml, ModerateNestingLoads)
{
    std::string nested;
    for (int i = 0; i < 500; ++i) nested += "<a>";
    for (int i = 0; i < 500; ++i) nested += "</a>";
    put("nested.xml", nested);
    AXObject root;
    ASSERT_TRUE(root.load(path("nested.xml")));
    std::string deepest;
    for (int i = 0; i < 498; ++i) deepest += "a/";
    deepest += "a";
    AXObject *leaf = root.find(AString(deepest.c_str()));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->value.toString().length(), 0);
    EXPECT_FALSE(leaf->value.isNone());
}

TEST_F(AXObjectXml, SaveFailuresLeaveFilesAlone)
{
    AXObject tree;
    tree.node(AString("Library/Dump"))->setAttribute(AString("path"), AVariant(AString("/games/a.iso")));

    put("config.xml", "<old/>");
    fs::create_directory(file("folder"));

    EXPECT_EQ(tree.save(path("missing/config.xml")), -1);
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_EQ(tree.save(path("config.xml/inner.xml")), -1); // a file used as a folder
    EXPECT_EQ(get("config.xml"), "<old/>");
    EXPECT_EQ(tree.save(path("folder")), -1); // a folder at the target
    EXPECT_TRUE(fs::is_directory(file("folder")));
    EXPECT_EQ(entries(), (std::set<std::string>{"config.xml", "folder"}));

    // A successful save replaces the old content completely.
    EXPECT_EQ(tree.save(path("config.xml")), 0);
    EXPECT_EQ(get("config.xml"), str(tree.printXml()));
    EXPECT_TRUE(wellFormed("config.xml"));
    EXPECT_EQ(entries(), (std::set<std::string>{"config.xml", "folder"}));
}

TEST_F(AXObjectXml, RoundTripIsStable)
{
    AXObject config(AString("stelvar"));
    for (int i = 0; i < 50; ++i) {
        AString fileName = AString::format("/games/Disc %d, \"special\" #%d/<image>.iso", i, i);
        AXObject *dump =
            config.node(AXObject::makePath("Library/Platform-3DO/Dump<path=\"%1\">", {fileName}));
        dump->setAttribute(AString("size"), AVariant(int64_t(i) * 1000003));
        dump->node(AString("Note"))->setText(AVariant(AString::format("note %d & more", i)));
    }
    AXObject back = saveAndLoad(config);
    ASSERT_EQ(back.findAll(AString("Library/Platform-3DO/Dump")).count(), 50);
    AString wanted =
        AXObject::makePath("Library/Platform-3DO/Dump<path=\"%1\", size=%2>",
                           {AString("/games/Disc 7, \"special\" #7/<image>.iso"), AString::number(7000021)});
    AXObject *seven = back.find(wanted);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(str(seven->find(AString("Note"))->value.toString()), "note 7 & more");
    EXPECT_EQ(back.save(path("again.xml")), 0);
    EXPECT_EQ(get("again.xml"), get("doc.xml"));
}

TEST_F(AXObjectXml, LoadIntoChildKeepsItsName)
{
    put("part.xml", "<Other k=\"v\"><x/></Other>");
    AXObject root;
    AXObject *slot = root.node(AString("Slot"));
    ASSERT_TRUE(slot->load(path("part.xml")));
    EXPECT_EQ(str(slot->name), "Slot");
    EXPECT_EQ(root.find(AString("Slot/x")), slot->children[0]);
    EXPECT_EQ(str(text(slot, "k")), "v");
}

// ---- hostile and unlucky files ----

// The same tree: names, attributes in order, values as texts, children in order.
void expectSameTree(const AXObject &a, const AXObject &b, const std::string &where = "/")
{
    ASSERT_EQ(str(a.name), str(b.name)) << where;
    ASSERT_EQ(a.attributeOrder.count(), b.attributeOrder.count()) << where;
    for (int k = 0; k < a.attributeOrder.count(); ++k) {
        const AString &key = a.attributeOrder[k];
        ASSERT_EQ(str(key), str(b.attributeOrder[k])) << where;
        ASSERT_EQ(str(a.attributes.valueAt(a.attributes.indexOf(key)).toString()),
                  str(b.attributes.valueAt(b.attributes.indexOf(key)).toString()))
            << where << " attribute " << str(key);
    }
    ASSERT_EQ(a.value.isNone(), b.value.isNone()) << where;
    ASSERT_EQ(str(a.value.toString()), str(b.value.toString())) << where;
    ASSERT_EQ(a.children.count(), b.children.count()) << where;
    for (int k = 0; k < a.children.count(); ++k)
        expectSameTree(*a.children[k], *b.children[k], where + str(a.children[k]->name) + "/");
}

std::string nested(const std::string &open, const std::string &close, int levels)
{
    std::string text;
    for (int k = 0; k < levels; ++k) text += open;
    for (int k = 0; k < levels; ++k) text += close;
    return text;
}

// Every byte TinyXML takes as the start of a name opens an element, also 0x7F and the bytes
// from 0x80 up; nesting of any of them is refused before it can exhaust the stack.
TEST_F(AXObjectXml, DeepNestingIsRefusedWhateverTheName)
{
    const std::string names[] = {
        "\x7F",         "\x80", "\xFF", "\xC3\xA9", "a", "_", "\xF3\xB0\x80\x81",
        "\xEF\xBB\xBF", // a byte-order mark where a name starts
    };
    for (const std::string &name : names) {
        AXObject root(AString("Kept"));
        root.setAttribute(AString("k"), AVariant(AString("v")));
        const std::string before = str(root.printXml());
        EXPECT_FALSE(root.parseXml(AString(nested("<" + name + ">", "</" + name + ">", 40000).c_str())));
        EXPECT_EQ(str(root.printXml()), before);
    }
    // A declaration read as TinyXML reads one: its version value in quotes hides a '>' and an
    // end tag, which must not count as closing an element.
    std::string hidden = "<r>";
    for (int k = 0; k < 40000; ++k) hidden += "<a><?xml version=\"></a>\"?>";
    AXObject root;
    EXPECT_FALSE(root.parseXml(AString(hidden.c_str())));
    // TinyXML reads a character reference up to the next ';' and checks only the digits after
    // the last 'x' or '#' before it: in text and in attribute values such a reference hides
    // end tags.
    const std::string references[] = {"<a>&#x</a>x;", "<a>&#</a>#;", "<a x=\"&#x\"></a><b y='x;'>"};
    for (const std::string &reference : references) {
        std::string content = "<r>";
        for (int k = 0; k < 40000; ++k) content += reference;
        EXPECT_FALSE(root.parseXml(AString(content.c_str()))) << reference;
    }
    // At the limit a document still loads.
    EXPECT_TRUE(root.parseXml(AString(nested("<\x7F>", "</\x7F>", AXObject::maxDocumentDepth).c_str())));
    EXPECT_FALSE(root.parseXml(AString(nested("<\x7F>", "</\x7F>", AXObject::maxDocumentDepth + 1).c_str())));
}

// References that TinyXML fails on, all reaching for the same far ';': each is looked at once,
// so a large document of them is refused as quickly as any other.
TEST_F(AXObjectXml, FailingReferencesAreReadOnce)
{
    std::string content = "<r>";
    for (int k = 0; k < 200000; ++k) content += "&#xZ";
    content += std::string(200000, '1') + ";</r>";
    AXObject root;
    EXPECT_FALSE(root.parseXml(AString(content.c_str())));
}

// A text cut inside a character: TinyXML would step over the terminating zero. The reader
// gives it an exactly sized block, so AddressSanitizer sees any read past it.
TEST_F(AXObjectXml, TextCutInsideACharacter)
{
    const std::string cut[] = {"<a>\xE1", "<a>\xF0\x9F", "<a x=\"\xE1", "<\xE1",
                               "<a>\xC3", "\xE1",        "<a>&\xE1"};
    for (const std::string &content : cut) {
        put("cut.xml", content);
        AXObject root;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(root.load(path("cut.xml"))) << content;
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(root.parseXml(AString(content.c_str()))) << content;
    }
    // Whole documents with such bytes load with the bytes as they were.
    put("whole.xml", "<a x=\"\xE1\">\xF0\x9F</a>");
    AXObject root;
    ASSERT_TRUE(root.load(path("whole.xml")));
    EXPECT_EQ(str(text(&root, "x")), "\xE1");
    EXPECT_EQ(str(root.value.toString()), "\xF0\x9F");
}

// Bytes that are not UTF-8, and texts the printer or the reader would change, come back as
// they were; the written file stays well-formed XML.
TEST_F(AXObjectXml, AnyBytesSurviveSaveAndLoad)
{
    const char *values[] = {
        "caf\xE9",                                // a Latin-1 file name
        "\xDF&b",                                 // a lone lead byte before an entity
        "&#x41; &#65; &amp;",                     // references written as text
        "&#x",                                    // a reference cut short
        "\xF3\xB0\x80\x81 \xF3\xB0\x84\x80",      // the escape characters themselves
        "\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF",   // byte-order mark and noncharacters
        "\x01\x08\x0B\x0C\x1F\x7F",               // controls XML does not allow, and DEL
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", // overlong, surrogate, beyond U+10FFFF
        "\x80\xBF\xFE\xFF",
    };
    AXObject tree(AString("Config"));
    for (const char *value : values) {
        AXObject *item = tree.addChild(AString("item"));
        item->setAttribute(AString("path"), AVariant(AString(value)));
        item->setText(AVariant(AString(value)));
    }
    AXObject back = saveAndLoad(tree);
    expectSameTree(tree, back);

    // Names: every byte, the empty name, and what TinyXML would not read as a name.
    const char *names[] = {"",      "1st", "-x",      "a b", "caf\xE9",          "\x7F",
                           "x\x7F", "<>",  "a=\"b\"", ":",   "\xC3\xA9t\xC3\xA9"};
    AXObject named(AString("caf\xE9 root"));
    for (const char *name : names) {
        named.addChild(AString(name))->setAttribute(AString(name), AVariant(AString(name)));
        named.setAttribute(AString(name), AVariant(int64_t(1)));
    }
    ASSERT_EQ(named.save(path("names.xml")), 0);
    AXObject namedBack;
    ASSERT_TRUE(namedBack.load(path("names.xml")));
    expectSameTree(named, namedBack);
}

// A document that declares ISO-8859-1, and one that holds Latin-1 bytes under a UTF-8
// declaration (what earlier saves wrote): the bytes reach the tree unchanged, and a save
// of that tree loads back to it.
TEST_F(AXObjectXml, Latin1DocumentsKeepTheirBytes)
{
    const std::string declarations[] = {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>", ""};
    for (const std::string &declaration : declarations) {
        put("latin1.xml",
            declaration +
                "\n<Config>\n    <Dump path=\"/jeux/caf\xE9.iso\">\xE0 la carte</Dump>\n</Config>\n");
        AXObject config;
        ASSERT_TRUE(config.load(path("latin1.xml"))) << declaration;
        EXPECT_EQ(str(text(config.find(AString("Dump")), "path")), "/jeux/caf\xE9.iso");
        EXPECT_EQ(str(config.find(AString("Dump"))->value.toString()), "\xE0 la carte");
        AXObject back = saveAndLoad(config, "saved.xml");
        expectSameTree(config, back);
        EXPECT_EQ(back.save(path("again.xml")), 0);
        EXPECT_EQ(get("again.xml"), get("saved.xml"));
    }
}

// Random trees, random bytes in names, attributes and texts, deep and wide: each loads back
// unchanged from what save writes, and prints the same again.
TEST_F(AXObjectXml, RandomTreesSurviveSaveAndLoad)
{
    std::mt19937 random(30);
    const char *pieces[] = {" ",
                            "  ",
                            "\t",
                            "\n",
                            "\r",
                            "&",
                            "&#x",
                            "&#x41;",
                            "<",
                            ">",
                            "\"",
                            "'",
                            "]]>",
                            "<!--",
                            "\xC3\xA9",
                            "\xE2\x82\xAC",
                            "\xF0\x9F\x98\x80",
                            "\xF3\xB0\x80\x80",
                            "\xF3\xB0\x84\x80",
                            "\xEF\xBB\xBF",
                            "\x7F",
                            "_",
                            "-",
                            ".",
                            ":",
                            "0",
                            "x"};
    auto bytes = [&](int most) {
        std::string out;
        const int length = int(random() % unsigned(most + 1));
        while (int(out.size()) < length) {
            switch (random() % 3) {
            case 0: out += char(1 + random() % 255); break;
            case 1: out += char(0x20 + random() % 0x5F); break;
            default: out += pieces[random() % (sizeof pieces / sizeof *pieces)];
            }
        }
        return AString(out.c_str());
    };
    auto fill = [&](AXObject *node, int children) {
        const int attributeCount = int(random() % 4);
        for (int k = 0; k < attributeCount; ++k) node->setAttribute(bytes(6), AVariant(bytes(12)));
        for (int k = 0; k < children; ++k) {
            AXObject *child = node->addChild(bytes(6));
            if (random() % 3 == 0) child->setText(AVariant(bytes(16)));
            const int childAttributes = int(random() % 3);
            for (int a = 0; a < childAttributes; ++a) child->setAttribute(bytes(5), AVariant(bytes(10)));
        }
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        AXObject tree(bytes(8));
        // Wide: up to a few hundred nodes over a few levels.
        fill(&tree, int(random() % 40));
        for (int k = 0; k < tree.children.count(); ++k)
            if (tree.children[k]->value.isNone() && random() % 2) fill(tree.children[k], int(random() % 8));
        // Deep: a chain down to the deepest level a document may have.
        AXObject *chain = &tree;
        const int depth = round % 10 == 0 ? AXObject::maxDocumentDepth - 1 : int(random() % 60);
        for (int level = 0; level < depth; ++level) {
            chain = chain->addChild(bytes(4));
            if (random() % 4 == 0) chain->setAttribute(bytes(4), AVariant(bytes(8)));
        }
        if (random() % 2) chain->setText(AVariant(bytes(20)));

        ASSERT_EQ(tree.save(path("random.xml")), 0);
        AXObject back(AString("unused"));
        ASSERT_TRUE(back.load(path("random.xml")));
        expectSameTree(tree, back);
        EXPECT_EQ(str(back.printXml()), get("random.xml"));
    }
}

// A tree deeper than a document may be is not written; the old file stays.
TEST_F(AXObjectXml, TooDeepTreesAreNotWritten)
{
    AXObject tree;
    AXObject *chain = &tree;
    for (int level = 1; level < AXObject::maxDocumentDepth; ++level) chain = chain->addChild(AString("d"));
    chain->setText(AVariant(AString("deepest")));
    EXPECT_EQ(tree.save(path("deep.xml")), 0);
    chain->addChild(AString("one-more"))->setText(AVariant(AString("x")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree.save(path("deep.xml")), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("deep.xml"), std::string::npos);
    EXPECT_TRUE(tree.printXml().isEmpty());
    AXObject back;
    ASSERT_TRUE(back.load(path("deep.xml")));
    EXPECT_EQ(back.findAll(AString("d")).count(), 1);
}

// A FIFO or a device named like a document is refused at once, with a message.
TEST_F(AXObjectXml, FifosAndDevicesAreNotRead)
{
    ASSERT_EQ(mkfifo(file("fifo.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/zero.xml");
    for (const char *name : {"fifo.xml", "zero.xml"}) {
        AXObject root;
        root.node(AString("kept"));
        testing::internal::CaptureStderr();
        auto loading = std::async(std::launch::async, [&] { return root.load(path(name)); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Release a reader stuck on the FIFO before failing.
            close(open(file(name).c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << name << " was waited on";
        }
        EXPECT_FALSE(loading.get()) << name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos)
            << name;
        EXPECT_NE(root.find(AString("kept")), nullptr);
    }
}

// Saves killed at random moments: the file always loads as one of the saved trees, and the
// next save leaves no temporary of the killed writers behind.
TEST_F(AXObjectXml, KilledSavesLeaveNothingBehind)
{
    AXObject tree(AString("Config"));
    for (int k = 0; k < 200; ++k)
        tree.addChild(AString("Dump"))
            ->setAttribute(AString("path"), AVariant(AString::format("/games/%d.iso", k)));
    ASSERT_EQ(tree.save(path("config.xml")), 0);
    std::mt19937 random(5);
    for (int kill = 0; kill < 30; ++kill) {
        const pid_t child = fork();
        if (child == 0) {
            while (true) tree.save(path("config.xml"));
        }
        usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    AXObject survived;
    ASSERT_TRUE(survived.load(path("config.xml")));
    expectSameTree(tree, survived);
    ASSERT_EQ(tree.save(path("config.xml")), 0);
    EXPECT_EQ(entries(), (std::set<std::string>{"config.xml"}));
}

// An independent check: Qt replaces every ill-formed sequence, so only well-formed UTF-8
// comes back unchanged.
bool wellFormedUtf8(const std::string &text)
{
    const QByteArray bytes(text.data(), int(text.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// TinyXML steps over a character by the length its first byte announces: what it is given
// is well-formed UTF-8 whatever the file held, so no step crosses the terminating zero. The
// escapes bring back the file's bytes, and a name comes out as one TinyXML reads whole.
TEST(AXObjectEscapedForm, SourceAndFieldsOfRandomBytes)
{
    std::mt19937 random(7);
    const uint8_t leads[] = {0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0,
                             0xF3, 0xF4, 0xF5, 0x80, 0xBF, 0xFF, 0x7F};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int length = int(random() % 12);
        for (int k = 0; k < length; ++k)
            bytes += char(random() % 2 ? leads[random() % sizeof leads] : 1 + random() % 255);
        if (bytes.find("\xF3\xB0") != std::string::npos) continue; // a literal escape: read as one
        SCOPED_TRACE(testing::PrintToString(bytes));

        const std::string prepared = axml::prepareSource(bytes.data(), bytes.size());
        ASSERT_TRUE(wellFormedUtf8(prepared));
        ASSERT_EQ(prepared.find('\0'), std::string::npos);
        std::string expected = bytes.substr(0, bytes.find('\0'));
        if (expected.rfind("\xEF\xBB\xBF", 0) == 0) expected.erase(0, 3);
        ASSERT_EQ(str(axml::unescapeField(prepared.c_str(), axml::Field::Text)), expected);

        const AString text(bytes.c_str());
        for (axml::Field field : {axml::Field::Name, axml::Field::Attribute, axml::Field::Text}) {
            const std::string escaped = axml::escapeField(text, field);
            ASSERT_TRUE(wellFormedUtf8(escaped));
            ASSERT_EQ(str(axml::unescapeField(escaped.c_str(), field)), str(text));
        }
        const std::string name = axml::escapeField(text, axml::Field::Name);
        const auto nameByte = [](unsigned char c) {
            return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
        };
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_' ||
                    static_cast<unsigned char>(name[0]) >= 0x80);
        ASSERT_TRUE(std::all_of(name.begin(), name.end(), nameByte));
    }
}

} // namespace
