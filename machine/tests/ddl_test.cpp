/*
 * Checks the text language that describes how a device's registers lie in an item's bytes, from
 * the reading of a type text to the shown value. ddlReadType turns a type into a flat list of
 * fields, each with its group, label, byte offset and bit width, and ddlRenderValue turns one
 * field and the item's bytes into text. Tables of type, value and expected text run through
 * renderOne, while expectFields compares whole field lists. Further tests cover repeat counts,
 * malformed and random texts, short items and the way from a device to an item path and back.
 */
#include "machine/ddl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

std::vector<uint8_t> littleEndian(uint64_t value, int bytes)
{
    std::vector<uint8_t> out;
    // Lowest byte first: 300 in 4 bytes becomes 2C 01 00 00. The count must not exceed 8, as a
    // 64-bit value cannot be shifted by 64.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// The rendering of the single field of a one-group type over the given bytes.
std::string renderOne(const char *type, const std::vector<uint8_t> &bytes)
{
    const ATArray<ddlField> fields = ddlReadType(AString("X"), AString(type), 1, AString("@X"));
    EXPECT_EQ(fields.count(), 1) << type;
    // ASSERT_EQ needs a function returning void, so this check keeps fields[0] from being read
    // when the list is empty.
    if (fields.count() != 1) return "<no field>";
    return text(ddlRenderValue(fields[0], bytes.data(), int64_t(bytes.size())));
}

TEST(DDL, RegisterRenderings)
{
    struct Case {
        const char *type;
        uint64_t value;
        int bytes;
        const char *expected;
    };
    // The letter after @ picks the form, and without one the hexadecimal, signed and, for a set
    // sign bit, unsigned forms are joined. The sign bit is the top bit of the declared width: 0xF6
    // in 8 bits is 246 - 256 = -10, and 0x0800 in 12 bits is 2048 - 4096 = -2048.
    const Case cases[] = {
        {"32@h", 300, 4, "#0000012c"},
        {"8@h", 0xF6, 1, "#f6"},
        {"8@u", 0xF6, 1, "246"},
        {"8@s", 0xF6, 1, "-10"},
        {"8@f", 0xF6, 1, "true"},
        {"8@f", 0, 1, "false"},
        {"8@b", 0xF6, 1, "11110110b"},
        {"8", 0xF6, 1, "#f6 | -10 | 246"}, // sign bit set: the unsigned form too
        {"8", 5, 1, "#05 | 5"},
        {"8@q", 5, 1, "#05 | 5"}, // an unknown letter is the default form
        {"32", 5, 4, "#00000005 | 5"},
        {"32", 0xFFFFFFFF, 4, "#ffffffff | -1 | 4294967295"},
        {"16@s", 0xFFFE, 2, "-2"},
        {"16@h", 0xFFFE, 2, "#fffe"},
        {"64@h", 0x0123456789ABCDEF, 8, "#0123456789abcdef"},
        {"64@s", 0xFFFFFFFFFFFFFFFF, 8, "-1"},
        {"64@u", 0xFFFFFFFFFFFFFFFF, 8, "18446744073709551615"},
        {"64", 0x8000000000000000, 8, "#8000000000000000 | -9223372036854775808 | 9223372036854775808"},
        {"12@h", 0xFABC, 2, "#abc"}, // kept to the low W bits
        {"12@s", 0x0800, 2, "-2048"},
        {"8@r", 7, 1, "#07 | 7"}, // r only for 32 and 64 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderOne(c.type, littleEndian(c.value, c.bytes)), c.expected) << c.type;

    double real = 3572100.0;
    uint64_t bits;
    std::memcpy(&bits, &real, 8);
    EXPECT_EQ(renderOne("64@r", littleEndian(bits, 8)), "3572100");
    real = 1.0e-7;
    std::memcpy(&bits, &real, 8);
    EXPECT_EQ(renderOne("64@r", littleEndian(bits, 8)), "1e-07");
    // Plain form up to a decimal exponent of 9, exponent form from 10 on.
    real = 1234567890.0;
    std::memcpy(&bits, &real, 8);
    EXPECT_EQ(renderOne("64@r", littleEndian(bits, 8)), "1234567890");
    // Ten significant digits give 1.234567890; the final 1 is lost and the trailing zero is
    // dropped.
    real = 12345678901.0;
    std::memcpy(&bits, &real, 8);
    EXPECT_EQ(renderOne("64@r", littleEndian(bits, 8)), "1.23456789e+10");
    float single = 0.5f;
    uint32_t singleBits;
    std::memcpy(&singleBits, &single, 4);
    EXPECT_EQ(renderOne("32@r", littleEndian(singleBits, 4)), "0.5");
}

TEST(DDL, LayoutRenderings)
{
    // Fields take bits from the top down. In 0x600000D3 the top four bits are 0110, so Z and C
    // show their names and N and V show _; the unnamed widths show ~; the low five bits are 10011
    // = 19, named SVC.
    const char *cpsr =
        "32:N 1@f,Z 1@f,C 1@f,V 1@f,20,I 1@f,F 1@f,1,M 5@b=16 USER|17 FIQ|18 IRQ|19 SVC|23 ABORT|27 UNDEF";
    // A capital F shows nothing for a clear flag, where f shows _. In 0x000000FF, POVER covers
    // bits 8 and 7 and so reads 01, the next three flags are set, and PLUTA takes the low four
    // bits.
    const char *ccb =
        "32:SKIP 1@F,LAST 1@F,NPABS 1@F,SPABS 1@F,PPABS 1@F,LDSIZE 1@F,LDPRS 1@F,LDPIXC 1@F,LDPLUT 1@F,"
        "CCBPRE 1@F,YOXY 1@F,ACSC 1@F,ALSC 1@F,ACW 1@F,ACCW 1@F,TWD 1@F,LCE 1@F,ACE 1@F,1@F,MARIA 1@F,"
        "PXOR 1@F,USEAV 1@F,PACKED 1@F,POVER 2@b,PLUTPOS 1@F,BGND 1@F,NOBLK 1@F,PLUTA 4@h";
    const char *vdp = "R1 8@h:/K 1@b=0 4|1 16,BLK 1@f,IE 1@f,M1 1@f,M2 1@f,1,SP 1@b=0 8|1 16,2X 1@f";
    struct Case {
        const char *type;
        uint64_t value;
        int bytes;
        const char *expected;
    };
    // After a slash the same bits are read again from the top: 171 is 0xAB, so B is 10 and C is
    // 11. For A 6,B 6 over 0xFF, B finds two bits left and is filled up with zeros to 110000 = 48.
    const Case cases[] = {
        {cpsr, 0x600000D3, 4, "_|Z|C|_|~|I|F|~|M=SVC"},
        {cpsr, 0x80000010, 4, "N|_|_|_|~|_|_|~|M=USER"},
        {cpsr, 0x0000001C, 4, "_|_|_|_|~|_|_|~|M=11100b"}, // no name for 28
        {ccb, 0x80000000, 4, "SKIP|POVER=00b|PLUTA=#0"},
        {ccb, 0x000000FF, 4, "POVER=01b|PLUTPOS|BGND|NOBLK|PLUTA=#f"},
        {"32:32@h=0 Idle|16 Busy|48 Pause", 0, 4, "Idle"},
        {"32:32@h=0 Idle|16 Busy|48 Pause", 16, 4, "Busy"},
        {"32:32@h=0 Idle|16 Busy|48 Pause", 48, 4, "Pause"},
        {"32:32@h=0 Idle|16 Busy|48 Pause", 5, 4, "32@h=#00000005"}, // named by its width format,
        {"32:27@F,X 1@f,Z 1@f,V 1@f,N 1@f,C 1@f", 0xFFFFFFF5, 4, "X|_|V|_|C"},
        {"BC 16@h:/B 8@h,C 8@h", 0x1234, 2, "B=#12|C=#34"},
        {"BC 16@h:B 8@h,C 8@h", 0x1234, 2, "B=#12|C=#34"}, // the leading "/" changes nothing
        {vdp, 0xE2, 1, "K=16|BLK|IE|_|_|~|SP=16|_"},
        {"8:1=0 NTSC|1 PAL,7", 0x80, 1, "PAL|~"},
        {"8:1=0 NTSC|1 PAL,7@F", 0x00, 1, "NTSC"},
        {"8:A 8/B 4,C 4", 0xAB, 1, "A=171 .. B=10|C=11"},
        // The separator follows any non-empty text, even before an alternative that shows
        // nothing.
        {"8:A 8/", 0xAB, 1, "A=171 .. "},
        {"8:A 8/B 8@F", 0x00, 1, "A=0 .. "},
        {"8:B 8@F/A 8", 0x00, 1, "A=0"},
        {"8:A 8=1 one|1 uno", 1, 1, "A=uno"},           // a later name for the same number wins
        {"8:A 4=-1 minus|x y,B 4", 0x12, 1, "A=1|B=2"}, // entries that are not numbers are skipped
        // Widths that do not add up are not an error: missing bits read as 0.
        {"8:A 6,B 6", 0xFF, 1, "A=63|B=48"},
        {"8:A 0,B 8", 0x7F, 1, "A=0|B=127"},
        {"8:A 4,,  ,B 4", 0x12, 1, "A=1|B=2"}, // fields of nothing show nothing
        {"8:/", 0x12, 1, ""},
        {"64:HI 32@h,LO 32@h", 0x0123456789ABCDEF, 8, "HI=#01234567|LO=#89abcdef"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderOne(c.type, littleEndian(c.value, c.bytes)), c.expected) << c.type;
}

TEST(DDL, Tooltip)
{
    // The separator between alternatives becomes an empty line together with its blanks.
    EXPECT_EQ(text(ddlTooltip(AString("A=171 .. B=10|C=11"))), "A=171\n\nB=10\nC=11");
    EXPECT_EQ(text(ddlTooltip(AString("#f6 | -10"))), "#f6 \n -10");
}

struct Expected {
    const char *group;
    const char *label;
    uint64_t offset;
    int width;
};

void expectFields(const ATArray<ddlField> &fields, const std::vector<Expected> &expected, const char *type)
{
    // Ends this function, though not the calling test, before the loop can index a list of another
    // length.
    ASSERT_EQ(size_t(fields.count()), expected.size()) << type;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(text(fields[int(i)].group), expected[i].group) << type << " #" << i;
        EXPECT_EQ(text(fields[int(i)].label), expected[i].label) << type << " #" << i;
        EXPECT_EQ(fields[int(i)].offset, expected[i].offset) << type << " #" << i;
        EXPECT_EQ(fields[int(i)].width, expected[i].width) << type << " #" << i;
    }
}

TEST(DDL, ReadingDeclarations)
{
    std::vector<Expected> gpr;
    for (int i = 0; i < 12; ++i) gpr.push_back({"", nullptr, uint64_t(4 * i), 32});
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("R" + std::to_string(i));
    // Pointers are taken after names is complete, because a growing vector may move its strings
    // and leave earlier c_str() results dangling.
    for (int i = 0; i < 12; ++i) gpr[size_t(i)].label = names[size_t(i)].c_str();
    gpr.push_back({"", "IP", 48, 32});
    gpr.push_back({"", "SP", 52, 32});
    gpr.push_back({"", "LR", 56, 32});
    gpr.push_back({"", "PC", 60, 32});
    // R@12 stands for R0 to R11, so IP follows at 12 * 4 = 48. The names in SP LR PC share one
    // width and lie 4 bytes apart.
    const char *gprType = "R@12 32;IP 32;SP LR PC 32@h";
    const ATArray<ddlField> fields = ddlReadType(AString("GPR"), AString(gprType), 1, AString("ARM@GPR"));
    expectFields(fields, gpr, gprType);
    EXPECT_EQ(text(fields[15].format), "h");
    EXPECT_EQ(text(fields[0].format), "32");

    // The layout after the colon belongs to all six names, and each takes 4 bytes, so the last
    // starts at 5 * 4 = 20.
    expectFields(ddlReadType(AString("SPSR"),
                             AString("SPSR_user SPSR_fiq SPSR_irq SPSR_svc SPSR_abt SPSR_und 32:N 1@f,Z 1@f"),
                             1, AString("ARM@SPSR")),
                 {{"", "SPSR_user", 0, 32},
                  {"", "SPSR_fiq", 4, 32},
                  {"", "SPSR_irq", 8, 32},
                  {"", "SPSR_svc", 12, 32},
                  {"", "SPSR_abt", 16, 32},
                  {"", "SPSR_und", 20, 32}},
                 "SPSR");

    expectFields(ddlReadType(AString("Banked"), AString("SP LR 32@h"), 1, AString("ARM@Banked")),
                 {{"", "SP", 0, 32}, {"", "LR", 4, 32}}, "SP LR 32@h");

    const ATArray<ddlField> bytes = ddlReadType(AString("B"), AString("B@32 8"), 1, AString("@B"));
    ASSERT_EQ(bytes.count(), 32);
    EXPECT_EQ(text(bytes[31].label), "B31");
    EXPECT_EQ(bytes[31].offset, 31u);

    expectFields(ddlReadType(AString("R"), AString("R@0 8"), 1, AString("@R")), {{"", "R0", 0, 8}}, "R@0 8");
    // Empty groups are dropped, and a width format left as the sole group takes the item's name.
    expectFields(ddlReadType(AString("T"), AString(";;32@h;"), 1, AString("@T")), {{"", "T", 0, 32}},
                 ";;32@h;");
    // A declaration of the width format alone among several groups yields nothing and moves nothing.
    expectFields(ddlReadType(AString("M"), AString("32@h;A 8"), 1, AString("@M")), {{"", "A", 0, 8}},
                 "32@h;A 8");
    // Odd widths take whole bytes.
    expectFields(ddlReadType(AString("W"), AString("A B 12;C 1"), 1, AString("@W")),
                 {{"", "A", 0, 12}, {"", "B", 2, 12}, {"", "C", 4, 1}}, "A B 12;C 1");

    // The layout text is kept trimmed.
    const ATArray<ddlField> pair =
        ddlReadType(AString("BC"), AString("BC 16@h: /B 8@h,C 8@h "), 1, AString("@BC"));
    ASSERT_EQ(pair.count(), 1);
    EXPECT_EQ(text(pair[0].layout), "/B 8@h,C 8@h");
}

TEST(DDL, RepeatedItems)
{
    // Each repeat holds five one-byte fields, C, T, M, S and F, so 100 repeats give 500. The group
    // number counts from 1, while offsets count from 0.
    const ATArray<ddlField> toc =
        ddlReadType(AString("TOC"), AString("C T 8@h;M S F 8@u"), 100, AString("CD@TOC"));
    ASSERT_EQ(toc.count(), 500);
    EXPECT_EQ(text(toc[0].group), "TOC[1]");
    EXPECT_EQ(text(toc[0].label), "C");
    EXPECT_EQ(text(toc[499].group), "TOC[100]");
    EXPECT_EQ(text(toc[499].label), "F");
    EXPECT_EQ(toc[499].offset, 499u);

    EXPECT_EQ(ddlReadType(AString("X"), AString("A 8"), 0, AString("@X")).count(), 1);  // 0 counts as 1
    EXPECT_EQ(ddlReadType(AString("X"), AString("A 8"), -2, AString("@X")).count(), 0); // negative: none

    // A huge count over groups that yield nothing ends at once, with each error reported
    // once; a huge count of real fields stops at the reader's bound.
    ATArray<AString> errors;
    EXPECT_EQ(ddlReadType(AString("X"), AString("SP LR"), INT64_MAX, AString("@X"), &errors).count(), 0);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(ddlReadType(AString("X"), AString("32@h;8@h"), INT64_MAX, AString("@X")).count(), 0);
    EXPECT_EQ(ddlReadType(AString("X"), AString("A 8"), INT64_MAX, AString("@X")).count(), 65536);

    // Through the item's attributes: "count" as decimal text, and a missing "type".
    uint8_t data[10] = {};
    devItem item;
    item.size = 10;
    item.data = data;
    EXPECT_EQ(ddlReadItem(AString("X"), item, AString("@X")).count(), 0);
    item.attributes[AString("type")] = AVariant(AString("A B 8"));
    item.attributes[AString("count")] = AVariant(AString("5"));
    const ATArray<ddlField> fromItem = ddlReadItem(AString("X"), item, AString("@X"));
    ASSERT_EQ(fromItem.count(), 10);
    EXPECT_EQ(text(fromItem[9].group), "X[5]");
    item.attributes[AString("count")] = AVariant(AString("0"));
    EXPECT_EQ(ddlReadItem(AString("X"), item, AString("@X")).count(), 2);
}

TEST(DDL, MalformedTextsReportAndGoOn)
{
    struct Case {
        const char *type;
        std::vector<std::string> errors;
        size_t fields;
    };
    // An error carries the position of the bad group counted from 0, the whole type text and the
    // item path. The good groups around it still give their fields, so A and B survive in the
    // first two cases.
    const Case cases[] = {
        {"A 8;:::;B 8", {"DDL::Error semi empty 1 \"A 8;:::;B 8\" CPU@Regs"}, 2},
        {"A 8;   :x;B 8", {"DDL::Error declare 1 \"A 8;   :x;B 8\" CPU@Regs"}, 2},
        {"SP LR;A 8", {"DDL::Error type format 0 \"SP LR;A 8\" CPU@Regs"}, 1},
        {"A @8;B x8",
         {"DDL::Error type format 0 \"A @8;B x8\" CPU@Regs",
          "DDL::Error type format 1 \"A @8;B x8\" CPU@Regs"},
         0},
        // Any width that begins with a digit is read: absurd ones only lie beyond the item,
        // words that are no number give width 0.
        {"A 99999999999999999999;B 8", {}, 2},
        {"A 0;B 65;C 128;D 64;E 8h", {}, 5},
        {"R@99999999999 8", {}, 65536}, // absurd counts are bounded
        {"A 8:,,=|=|,/=/", {}, 1},
        {"", {}, 0},
        {";;;", {}, 0},
    };
    for (const Case &c : cases) {
        ATArray<AString> errors;
        const ATArray<ddlField> fields =
            ddlReadType(AString("Regs"), AString(c.type), 1, AString("CPU@Regs"), &errors);
        std::vector<std::string> got;
        for (const AString &e : errors) got.push_back(text(e));
        EXPECT_EQ(got, c.errors) << c.type;
        EXPECT_EQ(size_t(fields.count()), c.fields) << c.type;
        // Every field renders without harm, whatever its offset.
        uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        // The limit matters for the case with 65536 fields. The results are dropped, since only
        // the calls themselves are under test.
        for (int i = 0; i < fields.count() && i < 100; ++i) ddlRenderValue(fields[i], bytes, 4);
    }

    // The offsets of the groups that follow a bad one are unaffected.
    const ATArray<ddlField> fields = ddlReadType(AString("R"), AString("A 8;SP LR;B 16"), 1, AString("@R"));
    ASSERT_EQ(fields.count(), 2);
    EXPECT_EQ(fields[1].offset, 1u);
}

TEST(DDL, RandomTextsFromTheLanguagesAlphabetAreReadAndRenderedSafely)
{
    // Texts made of the separators, digits, letters and blanks the language uses, read
    // and rendered over short items: a fault shows under the sanitizers.
    const char alphabet[] = ";:/,=|@ -0123456789ABfhusbrF~";
    // A fixed seed makes each run build the same texts, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped; the
        // multiplication wraps modulo 2^32, as unsigned arithmetic does.
        return seed >> 8;
    };
    uint8_t bytes[9] = {0x80, 0xFF, 0x01, 0x7F, 0x00, 0xAA, 0x55, 0xC3, 0x3C};
    for (int round = 0; round < 3000; ++round) {
        char type[40];
        const int length = int(next() % 39);
        // The - 1 leaves out the string's closing zero byte, which would cut the text short. At
        // most 38 characters are written, so the terminator fits into 40.
        for (int i = 0; i < length; ++i) type[i] = alphabet[next() % (sizeof alphabet - 1)];
        type[length] = 0;
        ATArray<AString> errors;
        // The count runs from -1 to 2; the widening comes before the subtraction, as an unsigned 0
        // - 1 would give 4294967295.
        const ATArray<ddlField> fields =
            ddlReadType(AString("X"), AString(type), int64_t(next() % 4) - 1, AString("@X"), &errors);
        for (int i = 0; i < fields.count() && i < 64; ++i) {
            // Sizes run from 0 to 9, never beyond the nine bytes that exist.
            const AString value = ddlRenderValue(fields[i], bytes, int64_t(next() % 10));
            ddlTooltip(value);
        }
        ddlRenderLayout(0xFFFFFFFFFFFFFFFFull, int32_t(next() % 80), AString(type));
    }
    SUCCEED();
}

TEST(DDL, FieldsBeyondTheItemShowNothing)
{
    const ATArray<ddlField> fields = ddlReadType(AString("R"), AString("A B 32"), 1, AString("@R"));
    const uint8_t bytes[6] = {1, 0, 0, 0, 2, 0};
    EXPECT_EQ(text(ddlRenderValue(fields[0], bytes, 6)), "#00000001 | 1");
    // B needs bytes 4 to 7 and the item ends after 6 bytes, so nothing is shown, not even the part
    // that exists.
    EXPECT_EQ(text(ddlRenderValue(fields[1], bytes, 6)), "");
    EXPECT_EQ(text(ddlRenderValue(fields[0], nullptr, 6)), "");
}

// A device whose item the debugger finds again by its item path.
class Cpu : public Device {
public:
    explicit Cpu(Device *owner) : Device(AString("Z80"), owner)
    {
        // The type covers the 4 bytes of the array: BC is gpr[0] and SP is gpr[1]. Member
        // initialisers run before the constructor body, so the values are in place.
        registerItem(AString("GPR"), gpr, AString("BC 16@h:/B 8@h,C 8@h;SP 16@h"));
    }
    uint16_t gpr[2] = {0x1234, 0xFFFE};
};

TEST(DDL, ItemPathsFindTheItemAgain)
{
    Device root(AString("SMS"), nullptr);
    Device *bus = new Device(AString("BUS"), &root);
    Cpu *cpu = new Cpu(bus);
    const AString path = ddlItemPath(cpu, AString("GPR"));
    // The path leaves out the root's own name, SMS; ddlFindItem starts from the root it is given.
    EXPECT_EQ(text(path), "BUS/Z80@GPR");
    Device *owner = nullptr;
    devItem *item = ddlFindItem(&root, path, &owner);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(owner, cpu);
    const ATArray<ddlField> fields = ddlReadItem(AString("GPR"), *item, path);
    ASSERT_EQ(fields.count(), 2);
    EXPECT_EQ(text(ddlRenderValue(fields[0], *item)), "B=#12|C=#34");
    EXPECT_EQ(text(ddlRenderValue(fields[1], *item)), "#fffe");

    // Each miss answers null: an unknown item, an unknown device, a text without @ and a missing
    // root.
    EXPECT_EQ(ddlFindItem(&root, AString("BUS/Z80@Nothing")), nullptr);
    EXPECT_EQ(ddlFindItem(&root, AString("NOWHERE@GPR")), nullptr);
    EXPECT_EQ(ddlFindItem(&root, AString("no item path")), nullptr);
    EXPECT_EQ(ddlFindItem(nullptr, path), nullptr);
}

} // namespace
