// The DSP tools: number texts, instrument names, the disassembler, the ".dasm" listing, the
// translator and the ".deco" text, and the compiled-in files they made.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dsp3do/dsp_instrument_file.h"
#include "dsp3do/dsp_tools.h"
#include "dsp3do/tests/dsp_test_instruments.h"

namespace {

using namespace dspasm;

// The length is passed explicitly, so the whole AString is compared, not just the part up to a
// first zero byte.
std::string text(const AString &s)
{
    return std::string(s.constData(), size_t(s.length()));
}

// A path that cannot be opened gives an empty string, not an error, so a caller that compares two
// files must also check that the text is not empty. Binary mode keeps the bytes as they are on
// disk.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Builds a relocation record (kind 0) for one code word. The defaults, flags 2 and a 10-bit field,
// are what TestInstrument::fileCode writes for the head of a data chain. The tests vary the flags:
// bit 0 keeps the head word's own value in the texts instead of the name, and 0x100 adds "_status"
// to the name.
dspRelocRecord reloc(int word, const char *name, uint16_t flags = 2, uint8_t bits = 10)
{
    dspRelocRecord r;
    r.kind = 0;
    r.type = 1;
    r.flags = flags;
    r.fieldBits = bits;
    r.word = word;
    r.name = name;
    return r;
}

// Three helpers are checked: numberText keeps all 32 bits, u16ToText cuts its value to 16 bits
// first, and paddedNumberText adds a minimum width. The listing and the instrument names are built
// from such texts, so a change here also changes the generated files.
TEST(DspNumberText, DigitsInEveryBase)
{
    struct Case {
        uint32_t value;
        int base;
        bool upper;
        const char *expected;
    } cases[] = {
        {0xFFFF, 16, true, "FFFF"},
        {0xFFFF, 16, false, "ffff"},
        {255, 2, false, "11111111"},
        {35, 36, true, "Z"},
        {36, 36, true, "10"},
        {10, 1, true, "1010"}, // base below 2 counts as 2
        {10, 50, false, "a"},  // above 36 as 36
        {0, 16, true, "0"},
        {0xFFFFFFFFu, 16, true, "FFFFFFFF"}, // the 32-bit form keeps every digit
        {0xFFFFFFFFu, 32, true, "3VVVVVV"},
        {uint16_t(0x1FFFF), 16, true, "FFFF"}, // a 16-bit value passes its low half
    };
    for (const Case &c : cases) EXPECT_EQ(text(numberText(c.value, c.base, c.upper)), c.expected) << c.value;
    struct Short {
        // The value is an int so that negative and too large numbers reach u16ToText uncut:
        // 0x12345 loses its top digit and becomes 2345, and -1 becomes FFFF. In the base 40 row
        // the base drops to 36, and 71 = 1 * 36 + 35 gives 1Z.
        int value, base, upper;
        const char *expected;
    } shortCases[] = {
        {3, 10, 0, "3"},                             // a platform version as the recorder writes it
        {0x12345, 16, 1, "2345"},                    // only the low 16 bits
        {-1, 16, 2, "FFFF"},                         // any non-zero upper means upper case
        {0xBEEF, 16, 0, "beef"},  {6, 1, 0, "110"},  // base 1 or less counts as 2
        {6, -4, 0, "110"},        {71, 40, 1, "1Z"}, // above 36 as 36
        {0x10000, 10, 0, "0"},
    };
    for (const Short &c : shortCases)
        EXPECT_EQ(text(u16ToText(c.value, c.base, c.upper)), c.expected) << c.value << " base " << c.base;
    // The width is a minimum, not a limit. 0xFFFF in width 5 gains a leading zero even though the
    // fill argument is a space, while the seven digits of 0x102FC00 below pass through width 5
    // uncut. Pattern masks with large flags depend on that.
    EXPECT_EQ(text(paddedNumberText(0x2FC00, 5, 16, ' ', true)), "2FC00");
    EXPECT_EQ(text(paddedNumberText(0xFFFF, 5, 16, ' ', true)), "0FFFF");
    EXPECT_EQ(text(paddedNumberText(0x102FC00, 5, 16, '0', true)), "102FC00");
    EXPECT_EQ(text(paddedNumberText(7, 0, 10, '0', true)), "7");
}

// A name has three parts joined by underscores: the cleaned title, the number of code words and a
// hash of those words in base 32. Here that is add, 6 and 3MDB7BH, so an edit to any code word
// gives the instrument a new name.
TEST(DspInstrumentName, TitleCountAndBase32Hash)
{
    // These are the words addInstrument() produces with its operand fields at zero: the ADD, three
    // operands, the Sleep in the link position and the closing NOP. Other tests and the generated
    // file names use the same hash.
    const uint16_t code[] = {0x6627, 0x8000, 0x8000, 0x8000, 0x8380, 0x8000};
    EXPECT_EQ(text(dspInstrumentName(AString("add"), code, 6)), "add_6_3MDB7BH");
    // The hash is the CRC register before its final complement, over the words low byte first.
    const uint8_t bytes[] = {0x27, 0x66, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0x83, 0x00, 0x80};
    // zlib returns the register already complemented, so ~crc below undoes that last step. The
    // cast comes first because zlib's result type can be 64 bits wide, and a complement taken at
    // that width would set the upper half too.
    const uint32_t crc = uint32_t(crc32(0, bytes, sizeof(bytes)));
    EXPECT_EQ(text(numberText(~crc, 32, true)), "3MDB7BH");

    // The title becomes part of a C++ identifier, a file name and text inside comments, so the
    // extension is cut and other characters turn into underscores. In "../x" the two dots and the
    // slash each become one, giving "___x".
    struct Case {
        const char *title;
        const char *part;
    } titles[] = {
        {"mixer.dsp", "mixer"}, {".dsp", "_dsp"}, // a leading dot is no extension
        {"../x", "___x"},       {"*/", "__"},     // never a path, never the end of a comment
        {"a\nb c", "a_b_c"},    {"DSPPDHDR", "DSPPDHDR"},
    };
    for (const Case &c : titles) EXPECT_EQ(text(dspInstrumentTitle(AString(c.title))), c.part) << c.title;
    // An empty title gives an empty name, but ".x" still gives one, because a leading dot is
    // replaced rather than taken as the start of an extension.
    EXPECT_TRUE(dspInstrumentName(AString(""), code, 6).isEmpty());
    EXPECT_TRUE(dspInstrumentName(AString(".x"), code, 6).length() > 0);
}

// Operands past the end of the code read as the word 0x8380. That is why a lone MOV shows the
// source [0x380], the low ten bits of that word, and why decoding at a position past the end gives
// "Sleep".
TEST(DspDisassembler, InstructionTexts)
{
    struct Case {
        std::vector<uint16_t> code;
        // The braces list what each input latch is loaded with. A trailing operand that no input
        // takes becomes the destination at the front, as [0x2] does in the multiplier row with
        // address(1) and address(2).
        const char *expected;
        // The number of words by which the position must advance. It can exceed the words given:
        // the lone MOV has one word but counts 2, since its source is consumed even past the end.
        int length;
    } cases[] = {
        {{0x6627, 0x8000, 0x8000, 0x8000},
         "[0x0] <= Y <= (A1<<4)+(A2<<4) CLIP { A1<=[0x0], A2<=[0x0], BS<=0x7 }",
         4},
        {{0x8380}, "Sleep", 1},
        {{movToAddress(5)}, "MOV [0x5], [0x380]", 2}, // the source read past the end
        {{movToAddress(5), 0xDFFF}, "MOV [0x5], 0xFFFF", 2},
        {{movToRegister(3, true), reg1(4)}, "MOV [[R(0x3)]], [R(0x4)]", 2},
        {{movToRegister(3), reg2(1, 2)}, "MOV [R(0x3)], !!!UNDEF!!!", 2},
        {{arith(0, 0, 0, 0, 0, 8), 0xC003}, "Y <= @Y LSL 3 { BS<=0x3 }", 2}, // constant shift operand
        {{arith(0, 0, 0, 0, 0, 2)}, "Y <= @Y LSL 2 { BS<=0x2 }", 1},
        {{arith(0, 1, 3, 0, 4, 0)}, "Y <= ((M2*M1)>>11)-Y { BS<=0x0 }", 1}, // M1 needed, none read
        {{arith(2, 0, 3, 0, 5, 0), address(1), address(2)},
         "[0x2] <= Y <= (C?(((-32768)*M1)>>11):0)-(C<<4) { M1<=[0x1], BS<=0x0 }",
         3},
        {{arith(1, 0, 1, 0, 15, 25), reg2(1, 2)},
         "[R(0x2)] <= Y <= ~((A1<<4)^Y) LSR 16 { A1<=[R(0x1)], BS<=0x19 }",
         2},
        {{branchIf(30, 0x12)}, "BranchIf (!X) 0x12", 1},
        {{branchIf(8, 0)}, "BranchIf (all zero) 0x0", 1},
        {{rbase(5)}, "^RBASE(!x4) <= 0x5", 1},
        {{kBranchAccume}, "BranchAccume Y[13:4]", 1},
        {{branchFrom(3)}, "?BranchFrom 0x3", 1},
        {{0x9400}, "NOP (NU1)", 1},
    };
    for (const Case &c : cases) {
        // The position is both input and output: decoding starts there, and it is left on the next
        // instruction, which lets a caller walk through the code by calling in a loop.
        int pos = 0;
        EXPECT_EQ(text(dspInstructionText(c.code.data(), int(c.code.size()), pos)), c.expected);
        EXPECT_EQ(pos, c.length) << c.expected;
    }
    int pos = 3;
    const uint16_t one[] = {kNop};
    EXPECT_EQ(text(dspInstructionText(one, 1, pos)), "Sleep"); // past the end
}

// The full text is compared on purpose, spaces and tabs included. Each pattern pair is a code word
// and its mask: 0x0FFFF means that all 16 bits must match, while 0x2FC00 is flags 2 above 0xFC00,
// which leaves out the 10-bit relocated field.
TEST(DspListing, GoldenAddListingResourceBlockDefinesAndPattern)
{
    // Six words give a words define of 4, because the last two, the link word and the NOP after
    // it, belong to the listing but not to the pattern.
    const uint16_t code[] = {0x6627, 0x8000, 0x8000, 0x8000, 0x8380, 0x8000};
    dspRelocRecord records[] = {reloc(1, "in1"), reloc(2, "in2"), reloc(3, "out"), dspRelocRecord()};
    // Kind 1 makes this a resource record, printed with only its type and argument. Its type 8
    // marks the clock count, so the argument 6 becomes the value of the clocks define.
    records[3].kind = 1;
    records[3].type = 8;
    records[3].arg = 6;
    records[3].name = "ticks";
    const std::string listing = text(makeDasmText(code, 6, AString("add_6_3MDB7BH"), records, 4));
    EXPECT_EQ(listing, "//000: 6627 8000 8000 8000           [out] <= Y <= (A1<<4)+(A2<<4) CLIP { A1<=[in1], "
                       "A2<=[in2], BS<=0x7 }\n"
                       "//004: 8380                          Sleep\n"
                       "//005: 8000                          NOP\n"
                       "\n\n/*****************************************************\n"
                       "T:0001, F:0002, M:000A, A:0000, V:0001  in1\n"
                       "T:0001, F:0002, M:000A, A:0000, V:0002  in2\n"
                       "T:0001, F:0002, M:000A, A:0000, V:0003  out\n"
                       "T:0008, A:0006  ticks\n"
                       "*****************************************************/\n"
                       "\n#define\tdsp3do_clocks_add_6_3MDB7BH\t6"
                       "\n#define\tdsp3do_words_add_6_3MDB7BH\t4"
                       "\n\nconst uint32 _dsp_3do_pattern_add_6_3MDB7BH[]=\n{\n"
                       "\t/*000*/ 0x6627, 0x0FFFF, 0x8000, 0x2FC00, 0x8000, 0x2FC00, 0x8000, 0x2FC00\n"
                       "};\n");
    // Without records: the listing alone.
    EXPECT_EQ(text(makeDasmText(code, 6, AString("x"), nullptr, 0)).find("#define"), std::string::npos);
}

// These texts depend on the code length N, on chain links and on record flags. The words define is
// N - 2 even when that is negative, and a chain is followed through the low bits of the words it
// links.
TEST(DspListing, EdgeCasesOfPatternsAndNames)
{
    // N = 1: no pattern line, words define -1.
    const uint16_t one[] = {kNop};
    // A resource record is passed so that the block with the defines is printed at all; with no
    // records makeDasmText stops after the listing.
    dspRelocRecord resource;
    resource.kind = 1;
    resource.name = "r";
    const std::string tiny = text(makeDasmText(one, 1, AString("t"), &resource, 1));
    EXPECT_NE(tiny.find("dsp3do_words_t\t-1"), std::string::npos);
    EXPECT_NE(tiny.find("[]=\n{\n};\n"), std::string::npos);

    // A chain head with flags 3 prints its value, the chained word the name; a 0x102 head's mask
    // has seven digits; a relocation of type 8 leaves the clock count alone.
    const uint16_t code[] = {
        arith(2, 0, 1, 2, 2, 0), 0x8003, 0x8000, arith(1, 0, 1, 0, 0, 0), 0x8000, kNop, kNop};
    dspRelocRecord records[] = {reloc(1, "gain", 3), reloc(4, "vol", 0x102)};
    records[1].type = 8;
    records[1].arg = 99;
    const std::string listing = text(makeDasmText(code, 7, AString("c"), records, 2));
    // The head at word 1 holds the link 3, so the chain goes on at word 3 and skips word 2. The
    // second operand therefore is in no chain and prints as the plain address 0x0.
    EXPECT_NE(listing.find("A1<=[0x3], A2<=[0x0]"), std::string::npos);
    EXPECT_NE(listing.find("A1<=[vol_status]"), std::string::npos);
    // The mask prefix is the record's flags: 3 gives 0x3FC00 for the head, while word 2 keeps the
    // full 0x0FFFF. In the same way flags 0x102 give 0x102FC00 for word 4.
    EXPECT_NE(listing.find("0x8003, 0x3FC00, 0x8000, 0x0FFFF"), std::string::npos);
    EXPECT_NE(listing.find("0x8000, 0x102FC00"), std::string::npos);
    // The count stays 0 because only a record of kind 1 can supply it. The second record has type
    // 8 and argument 99 but is a relocation.
    EXPECT_NE(listing.find("dsp3do_clocks_c\t0"), std::string::npos);

    // An instruction that runs past N - 2 ends its line with a comma; the word at index 3 is the
    // chained one, shown by name.
    const uint16_t across[] = {arith(3, 0, 1, 2, 2, 0), 0x8000, 0x8000, 0x8000, kNop};
    dspRelocRecord last = reloc(3, "z");
    const std::string wide = text(makeDasmText(across, 5, AString("w"), &last, 1));
    // With N = 5 the pattern limit is 3, yet the ADD occupies words 0 to 3. The instruction is
    // printed whole, so word 3 still gets its pair, and the comma after it remains because the
    // limit was passed.
    EXPECT_NE(wide.find("0x8000, 0x2FC00,\n};\n"), std::string::npos);
}

// The operand count field is 0 here, but the instruction needs inputs, and five operand words are
// consumed: the next line starts at 006. Three feed A1, A2 and BS, the fourth is the destination,
// and address(5) shows up only in the word columns.
TEST(DspListing, SixWordInstructionFillsEveryColumn)
{
    const uint16_t six[] = {
        arith(0, 0, 1, 2, 2, 8), address(1), address(2), address(3), address(4), address(5), kNop, kNop};
    // Six words of four digits, each followed by a space, fill all 30 characters before the
    // instruction text. Shorter instructions are padded to the same width, so this row shows that
    // no extra space is added when the columns are full.
    std::string columns;
    for (int i = 0; i < 6; ++i) columns += text(paddedNumberText(six[i], 4, 16, '0', true)) + " ";
    EXPECT_EQ(text(makeDasmText(six, 8, AString("six"), nullptr, 0)),
              "//000: " + columns +
                  "[0x4] <= Y <= (A1<<4)+(A2<<4) BS { A1<=[0x1], A2<=[0x2], BS<=[0x3] }\n"
                  "//006: 8000                          NOP\n"
                  "//007: 8000                          NOP\n");
}

// The shortest complete routine: a NOP costs one clock, and a Sleep clears Work and returns
// without charging any. The last two of the four words are not translated; the closing lines
// instead load nrc from word 2 and set PC to location + 3, as if the first of them had just been
// fetched.
TEST(DspTranslator, DemoTextLineByLine)
{
    const uint16_t code[] = {0x8000, 0x8380, 0x0000, 0x0000};
    EXPECT_EQ(text(makeDecoText(code, 4, AString("demo_4_K0"), nullptr, 0)),
              "int dsp3DO::demo_4_K0(uint32 location)\n{\n\n\tint32 aluA,aluB;\n\n"
              "//label_0x0:\n\tDSPPCNT--;\n\n"
              "//label_0x1:\n\tWork=false;\n\treturn 0;\n\n"
              "\tnrc=NMem[location+0x2];\n\tPC=location+0x3;\n\treturn 0;\n\n}\n\n"
              "const uint32 entrylist_demo_4_K0[]={0};\n\n");
}

// A branch inside the instrument becomes a goto, and the word in its shadow is translated into the
// taken path. The target also has to be reachable from outside, so it gets a case in the switch at
// the top and a place in the entry list after the leading 0.
TEST(DspTranslator, InternalLoopWithSliceCheckAndShadow)
{
    // The branch at word 5 goes back to word 2, and the RBASE at word 6 sits in its shadow, so the
    // taken path must set RBASEx4 to 3 << 2 before it jumps.
    const uint16_t code[] = {kNop, kNop, kNop, kNop, kNop, branchIf(21, 2), rbase(3), kNop, kNop, kNop};
    const std::string deco = text(makeDecoText(code, 10, AString("loop_10_X"), nullptr, 0));
    EXPECT_NE(deco.find("\tswitch(PC-location)\n\t{\n\tcase 0x2:\n\t\tgoto label_0x2;\n\t}\n\n"),
              std::string::npos);
    EXPECT_NE(deco.find("\nlabel_0x2:\n"), std::string::npos);
    // A backward branch could loop without returning, so it first compares the clocks used since
    // tmp_clock with 568. Past that it leaves with PC at the target, just_branch set and the
    // shadow word 6 in nrc, not yet run, and the label 0x2 case resumes the loop on a later call.
    // The uint16 cast keeps the difference right when the counter wraps.
    EXPECT_NE(
        deco.find(
            "\tDSPPCNT--;\n"
            "\tif((brunch_rom[flags.X|(flags.Z<<1)|(flags.V<<2)|(flags.N<<3)|(flags.C<<4)]>>(21))&1)\n\t{\n"
            "\t\tif((uint16)(tmp_clock-DSPPCNT)>568){\n"
            "\t\t\tPC=location+0x2;\n\t\t\tjust_branch=true;\n\t\t\tDSPPCNT--;\n"
            "\t\t\tnrc=NMem[location+0x6];\n\t\t\treturn 0;\n\n\t\t}\n"
            "\t\tDSPPCNT--;\n\t\tRBASEx4=(0x3)<<2;\n\t\tgoto label_0x2;\n\t}\n"),
        std::string::npos)
        << deco;
    EXPECT_NE(deco.find("entrylist_loop_10_X[]={0, 0x2};"), std::string::npos);

    // An Rts in the shadow of an internal branch transfers again, with the target word as its own
    // shadow, as the interpreter fetches it.
    const uint16_t rts[] = {kNop, kNop, branchIf(13, 0), kRts, kNop, kNop, kNop};
    // The first transfer goes to word 0 and the Rts in its shadow then transfers to RBSR. Word 0
    // ends up as the shadow of the second transfer, hence nrc is loaded from location + 0x0.
    EXPECT_NE(text(makeDecoText(rts, 7, AString("r"), nullptr, 0))
                  .find("\t\tDSPPCNT--;\n\t\tPC=RBSR;\n\t\tjust_branch=true;\n\t\tnrc=NMem[location+0x0];\n"),
              std::string::npos);

    // A forward branch has no slice check; a branch to the first word lists 0 twice.
    const uint16_t forward[] = {branchIf(13, 0), kNop, jump(3), kNop, kNop, kNop};
    const std::string f = text(makeDecoText(forward, 6, AString("f"), nullptr, 0));
    EXPECT_NE(f.find("[]={0, 0x0, 0x3};"), std::string::npos);
    EXPECT_NE(f.find("\tcase 0x0:\n"), std::string::npos);
    // The branch at word 0 targets itself, so only the text after its block is searched for the
    // forward Jump at word 2. If that block were not found, npos + 1 wraps to 0 and the whole text
    // is searched instead, which makes the check stricter.
    EXPECT_EQ(f.find("tmp_clock", f.find("goto label_0x0;\n\t}") + 1), std::string::npos);
}

// A Call leaves the routine, and the code it reaches returns to the word after it, so that word
// must be an entry even though no branch inside targets it. The flag checks show that only flags a
// later instruction can read are computed.
TEST(DspTranslator, EntriesCallsExitsAndFlagNeeds)
{
    // A Call as the last real record labels the end marker; its return point is an entry.
    const uint16_t calls[] = {kNop, call(0x200), kNop, kNop};
    // The Call at word 1 saves location + 2 in RBSR. Word 2 is already the end of the translated
    // part, so the label goes in front of the closing nrc line, and without it the return could
    // not be resumed.
    const std::string c = text(makeDecoText(calls, 4, AString("c"), nullptr, 0));
    EXPECT_NE(c.find("\tPC=location+0x200;\n\tjust_branch=true;\n\tDSPPCNT--;\n\tRBSR=location+0x2;\n"),
              std::string::npos);
    EXPECT_NE(c.find("label_0x2:\n\tnrc=NMem[location+0x2];\n"), std::string::npos);
    EXPECT_NE(c.find("[]={0, 0x2};"), std::string::npos);

    // Flags: before a Sleep all five are kept (as the interpreter keeps them); before an
    // add-with-carry only C; a branch's arithmetic word is charged its stall clocks.
    const uint16_t flags[] = {
        arith(1, 0, 1, 0, 2, 0), address(0x100), arith(1, 0, 1, 0, 3, 0), address(0x101), kSleep, kNop, kNop};
    const std::string f = text(makeDecoText(flags, 7, AString("f"), nullptr, 0));
    // Splits the text at the second arithmetic word: before this point only the first ADD may set
    // flags, after it the one that runs into the Sleep.
    const size_t second = f.find("//label_0x2:");
    EXPECT_NE(f.find("flags.C=ADDCFLAG"), std::string::npos);
    EXPECT_EQ(f.substr(0, second).find("flags.Z="), std::string::npos);
    EXPECT_NE(f.find("flags.X=", second), std::string::npos);
    // The ADD takes two words and so two clocks, and two more are charged because the next
    // instruction is a branch that waits for its flags: 2 + 2 = 4. The table in AnalysisEdgeCases
    // shows the plain 2 in front of a Jump, which reads no flags.
    const uint16_t stall[] = {arith(1, 0, 1, 0, 2, 0), address(0x100), branchIf(13, 0x300), kNop, kNop, kNop};
    EXPECT_NE(text(makeDecoText(stall, 6, AString("s"), nullptr, 0)).find("DSPPCNT-=4;"), std::string::npos);

    // Only the body is rewritten, not the name.
    const std::string named = text(makeDecoText(flags, 7, AString("a_X_C"), nullptr, 0));
    EXPECT_NE(named.find("int dsp3DO::a_X_C(uint32 location)"), std::string::npos);
    EXPECT_NE(named.find("entrylist_a_X_C[]"), std::string::npos);
}

// Operand reads can have side effects, so one that feeds no input must still be carried out, or
// the state would drift from that of the interpreter.
TEST(DspTranslator, ResultGoesWhereTheInterpreterWritesItAndLeftOversAreRead)
{
    // Three operands are given but only A1 is needed. The first feeds it, the last, 0x102,
    // receives the result as iram[0x2], and 0x101 between them is left over and must not be
    // written.
    const uint16_t code[] = {arith(3, 0, 1, 0, 2, 0), address(0x100), address(0x101),
                             address(0x102),          kNop,           kNop};
    const std::string d = text(makeDecoText(code, 6, AString("d"), nullptr, 0));
    EXPECT_NE(d.find("\tiram[0x2]=((uint32)_Y)>>16;\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("iram[0x1]="), std::string::npos);
    // Complementing Y needs no operand, yet address 0xEA is a random read. The call stays with its
    // value dropped so that the generator advances exactly as in the interpreter; the end-to-end
    // test compares the seeds.
    const uint16_t random[] = {arith(1, 0, 0, 0, 9, 0), address(0xEA), kNop, kNop};
    EXPECT_NE(text(makeDecoText(random, 4, AString("r"), nullptr, 0)).find("\t(void)fastrand();\n"),
              std::string::npos);
    // A write to 0x3ED goes through iwriteh and not straight into the output memory, unlike the
    // plain address 0x310 tested further down.
    const uint16_t sema[] = {movToAddress(0x3ED), rightImmediate(5), kNop, kNop};
    EXPECT_NE(text(makeDecoText(sema, 4, AString("s"), nullptr, 0)).find("\tiwriteh(0x3ED,0x5);\n"),
              std::string::npos);
}

// Refusal is reported as an empty text, so callers must test for it before they use the result.
TEST(DspTranslator, RefusesCodeItCannotTranslate)
{
    // The branch at word 2 targets word 1, which is the operand of the ADD at word 0. No label can
    // be placed there, as the translator only labels the first word of an instruction.
    const uint16_t code[] = {arith(1, 0, 1, 0, 0, 0), address(0x100), branchIf(13, 1), kNop, kNop, kNop};
    EXPECT_TRUE(makeDecoText(code, 2, AString("n"), nullptr, 0).isEmpty()); // fewer than three words
    EXPECT_TRUE(makeDecoText(code, 6, AString("m"), nullptr, 0).isEmpty()); // target inside an instruction
    const dspRelocRecord outside = reloc(9, "v");
    EXPECT_TRUE(makeDecoText(code, 6, AString("o"), &outside, 1).isEmpty());
    // The same array passes with a length of 3: the ADD fills words 0 and 1, and the branch at
    // word 2 is then only the word loaded into nrc at the end, so its target does not matter.
    EXPECT_FALSE(makeDecoText(code, 3, AString("ok"), nullptr, 0).isEmpty());
}

// Links come from the instrument file, so a chain may loop or point outside the code. A walk has
// to stop at a word it has already seen, or these calls would not return.
TEST(DspTranslator, CyclicChainsEnd)
{
    // Word 1 links to 2 and 2 back to 1.
    const uint16_t code[] = {arith(2, 0, 1, 2, 2, 0), 0x8002, 0x8001, kNop, kNop};
    const dspRelocRecord chain = reloc(1, "v");
    // A loop counts as valid because each of its links stays inside the code.
    EXPECT_TRUE(dspRelocationsValid(code, 5, &chain, 1));
    EXPECT_FALSE(makeDecoText(code, 5, AString("c"), &chain, 1).isEmpty());
    EXPECT_NE(text(makeDasmText(code, 5, AString("c"), &chain, 1)).find("A1<=[v], A2<=[v]"),
              std::string::npos);
    // Word 1 now links to word 9 while the code has five words. The validity check rejects that,
    // but the listing must still run to its end and print the pattern.
    const uint16_t beyond[] = {arith(2, 0, 1, 2, 2, 0), 0x8009, 0x8001, kNop, kNop};
    EXPECT_FALSE(dspRelocationsValid(beyond, 5, &chain, 1));
    EXPECT_NE(text(makeDasmText(beyond, 5, AString("b"), &chain, 1)).find("_dsp_3do_pattern_b"),
              std::string::npos);
}

// Tables cover every condition, operation and shift code, so a changed entry in the disassembler
// shows up with its index in the failure message.
TEST(DspDisassembler, ControlWordsConditionsOperationsAndShiftNames)
{
    struct Case {
        std::vector<uint16_t> code;
        const char *expected;
    } cases[] = {
        {{kNop}, "NOP"},
        {{0x8300}, "NOP (NU2)"},
        {{kRts}, "^Rts"},
        {{regi(5)}, "^REGi <= 0x5"},
        {{opMask(0x1F)}, "^OP_MASK <= 0x1F"},
        {{jump(0x3FF)}, "Jump 0x3FF"},
        {{call(0x10)}, "Call 0x10"},
        {{movToAddress(5, true), leftImmediate(0x1000)}, "MOV [[0x5]], 0x1000"}, // no suffix on numbers
        {{movToRegister(2), address(0x1A, true)}, "MOV [R(0x2)], [[0x1A]]"},
        {{arith(1, 0, 3, 0, 8, 0), address(1)}, "Y <= (((Y>>4)*M1)>>11) { M1<=[0x1], BS<=0x10 }"},
        {{arith(0, 0, 0, 0, 0, 8), 0xC008}, "Y <= @Y RRX { BS<=0x8 }"}, // folded constant shift 8
        {{arith(0, 0, 0, 0, 0, 8), address(3)}, "Y <= @Y BS { BS<=[0x3] }"},
    };
    for (const Case &c : cases) {
        int pos = 0;
        EXPECT_EQ(text(dspInstructionText(c.code.data(), int(c.code.size()), pos)), c.expected);
    }
    // Conditions 8 to 23 name when the branch is taken, 24 to 31 its complement.
    static const char *const kConditions[24] = {
        "all zero", "V",          "N",   "N&V",     "not all zero", "Z",    "C",  "C&Z",
        "false",    "!V",         "!N",  "!N&!V",   "false",        "!Z",   "!C", "!C&!Z",
        "!(N^V)",   "!((N^V)|Z)", "N^V", "(N^V)|Z", "!C|Z",         "C&!Z", "!X", "X"};
    // The table starts at condition 8, so the index is k - 8: 13 picks entry 5, "Z", and 21 picks
    // entry 13, "!Z".
    for (int k = 8; k < 32; ++k) {
        const uint16_t word = branchIf(k, 0x12);
        int pos = 0;
        EXPECT_EQ(text(dspInstructionText(&word, 1, pos)),
                  std::string("BranchIf (") + kConditions[k - 8] + ") 0x12")
            << k;
    }
    // Every ALU operation over A1 and A2; operations 8 to 15 carry bit 4 of the shift code.
    static const char *const kOperations[16] = {
        "@(A1<<4)",        "-(A2<<4)",           "(A1<<4)+(A2<<4)", "(A1<<4)+(C<<4)",
        "(A1<<4)-(A2<<4)", "(A1<<4)-(C<<4)",     "(A1<<4)+1",       "(A1<<4)-1",
        "(A1<<4)",         "~(A1<<4)",           "(A1<<4)&(A2<<4)", "~((A1<<4)&(A2<<4))",
        "(A1<<4)|(A2<<4)", "~((A1<<4)|(A2<<4))", "(A1<<4)^(A2<<4)", "~((A1<<4)^(A2<<4))"};
    for (int op = 0; op < 16; ++op) {
        // Both operands are supplied for all 16 operations, so the braces list A1 and A2 even
        // where the operation ignores one of them, such as the complement of A1.
        const uint16_t code[] = {arith(2, 0, 1, 2, op, 0), address(1), address(2)};
        int pos = 0;
        EXPECT_EQ(text(dspInstructionText(code, 3, pos)), std::string("Y <= ") + kOperations[op] +
                                                              " { A1<=[0x1], A2<=[0x2], BS<=0x" +
                                                              (op < 8 ? "0" : "10") + " }")
            << op;
    }
    // Shift names by the five-bit shift code (8 and 24 need an operand and appear only folded).
    static const char *const kShifts[32] = {
        "",      " LSL 1",  " LSL 2", " LSL 3", " LSL 4", " LSL 5", " LSL 8", " CLIP",
        nullptr, " ASR 16", " ASR 8", " ASR 5", " ASR 4", " ASR 3", " ASR 2", " ASR 1",
        "",      " LSL 1",  " LSL 2", " LSL 3", " LSL 4", " LSL 5", " LSL 8", " CLIP",
        nullptr, " LSR 16", " LSR 8", " LSR 5", " LSR 4", " LSR 3", " LSR 2", " LSR 1"};
    for (int s = 0; s < 32; ++s) {
        if (!kShifts[s]) continue;
        // The shift field has only four bits; the fifth comes from choosing an operation of 8 or
        // above. For s = 25 the word uses operation 8 and field 9, which gives LSR 16 and
        // BS<=0x19. Operation 0 prints its operand with an @ and operation 8 without, hence the
        // two prefixes below.
        const uint16_t word = arith(0, 0, 0, 0, s < 16 ? 0 : 8, s & 15);
        int pos = 0;
        EXPECT_EQ(text(dspInstructionText(&word, 1, pos)), std::string("Y <= ") + (s < 16 ? "@Y" : "Y") +
                                                               kShifts[s] + " { BS<=0x" +
                                                               text(numberText(uint32_t(s), 16, true)) + " }")
            << s;
    }
}

// A relocated operand prints the resource's name where its number would stand, and an ending tells
// which part of the word is meant.
TEST(DspListing, RelocatedOperandsShowResourceNames)
{
    // Register fields are numbered from the end of the word: in reg2(1, 2) the first register,
    // read into A1, is R2 and the last, the destination, is R1. With reg3 the read one is R3.
    // Immediates end in 'Sign12 or 'LS3 depending on whether they are sign-extended or shifted
    // left by 3.
    struct Case {
        std::vector<uint16_t> code;
        int word;
        uint16_t flags;
        const char *expected;
    } cases[] = {
        {{arith(1, 0, 1, 0, 0, 0), reg1(2)}, 1, 0, "Y <= @(A1<<4) { A1<=[R(gain.R1)], BS<=0x0 }"},
        {{arith(1, 0, 1, 0, 0, 0), reg2(1, 2)},
         1,
         0,
         "[R(gain.R1)] <= Y <= @(A1<<4) { A1<=[R(gain.R2)], BS<=0x0 }"},
        {{arith(1, 0, 1, 0, 0, 0), reg3(1, 2, 3)},
         1,
         0,
         "[R(gain.R2)] <= Y <= @(A1<<4) { A1<=[R(gain.R3)], BS<=0x0 }"},
        {{arith(1, 0, 1, 0, 0, 0), 0xDFFF}, 1, 0x100, "Y <= @(A1<<4) { A1<=gain_status'Sign12, BS<=0x0 }"},
        {{arith(1, 0, 1, 0, 0, 0), leftImmediate(0x100)}, 1, 0, "Y <= @(A1<<4) { A1<=gain'LS3, BS<=0x0 }"},
        {{arith(1, 0, 1, 0, 0, 0), 0xDFFF}, 1, 1, "Y <= @(A1<<4) { A1<=0xFFFF, BS<=0x0 }"}, // bit 0: unnamed
        {{movToAddress(5), reg1(4)}, 1, 0, "MOV [0x5], [R(gain)]"}, // MOV sources take no ending
        {{movToAddress(5), reg1(4)}, 0, 0x100, "MOV [gain_status], [R(0x4)]"},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> code = c.code;
        // The two added NOPs take the place of the link word and its follower, which keeps the
        // tested instruction inside the part that is covered by the pattern.
        code.insert(code.end(), {kNop, kNop});
        dspRelocRecord record = reloc(c.word, "gain", c.flags);
        const std::string listing =
            text(makeDasmText(code.data(), int(code.size()), AString("g"), &record, 1));
        // The added line end makes the match run to the end of the listing line, so extra text
        // after the instruction is caught too.
        EXPECT_NE(listing.find(std::string(c.expected) + "\n"), std::string::npos) << c.expected << "\n"
                                                                                   << listing;
    }
}

// An operand without a relocation record is fixed when the text is made, so its address is
// resolved to an array or function right there. One with a record is known only after loading, so
// the routine reads its field from NMem at run time and goes through ireadh or iwriteh.
TEST(DspTranslator, OperandTextsForRelocatedAndFixedAddresses)
{
    // Code with `words` at `at`, NOPs before, two NOPs after; one relocation record on `relocated`.
    auto deco = [](int at, std::vector<uint16_t> words, int relocated) {
        // The leading NOPs move the instruction so that larger offsets appear in the text: with
        // `at` 0x11 the operand lies at word 0x12 and is read from NMem[location+0x12].
        std::vector<uint16_t> code(size_t(at), kNop);
        code.insert(code.end(), words.begin(), words.end());
        code.insert(code.end(), {kNop, kNop});
        // Flags 0 leave bit 0 clear, so the head word itself counts as relocated and not as a
        // constant.
        const dspRelocRecord record = reloc(relocated, "v", 0);
        return text(makeDecoText(code.data(), int(code.size()), AString("t"),
                                 relocated >= 0 ? &record : nullptr, relocated >= 0 ? 1 : 0));
    };
    // The `relocated` field is an index into the whole code, leading NOPs included, so it is `at`
    // + 1 for an operand; -1 passes no record.
    struct Case {
        int at;
        std::vector<uint16_t> words;
        int relocated;
        const char *expected;
    } cases[] = {
        {0x11,
         {arith(1, 0, 1, 0, 0, 0), address(0)},
         0x12,
         "\t_A1=(ireadh(((NMem[location+0x12])&0x3FF)));\n"},
        {0, {arith(1, 0, 1, 0, 0, 0), reg1(3, true)}, -1, "\t_A1=(ireadh(ireadh(RegAddress(0x3))));\n"},
        {0x1F,
         {arith(1, 0, 1, 0, 0, 0), reg2(1, 2)},
         0x20,
         "\t_A1=(ireadh(RegAddress(((((NMem[location+0x20])>>5))&0xF))));\n"},
        {0x1F,
         {arith(1, 0, 1, 0, 0, 0), reg2(1, 2)},
         0x20,
         "\tiwriteh(RegAddress(((NMem[location+0x20])&0xF)),((uint32)_Y)>>16);\n"},
        {6,
         {arith(1, 0, 1, 0, 0, 0), rightImmediate(5)},
         7,
         "\t_A1=(dspExSign12(((NMem[location+0x7])&0x1FFF)));\n"},
        {6, {arith(1, 0, 1, 0, 0, 0), leftImmediate(8)}, 7, "\t_A1=((((NMem[location+0x7])&0x1FFF)<<3));\n"},
        {0, {arith(1, 0, 1, 0, 0, 0), rightImmediate(0x1FFF)}, -1, "\t_A1=(0xFFFF);\n"},
    };
    for (const Case &c : cases) {
        const std::string d = deco(c.at, c.words, c.relocated);
        EXPECT_NE(d.find(c.expected), std::string::npos) << c.expected << "\n" << d;
    }
    // Constant data addresses read by a MOV into IRam 0x100 (the source word is at index 1).
    struct Fixed {
        // Addresses 0x05 and 0x85 read the same input word. Address 0xEE gives the program counter
        // after the MOV, location + 2, since the MOV takes words 0 and 1. Address 0x310 reads as 0
        // although a write to it reaches the output memory.
        uint16_t address;
        const char *read;
    } reads[] = {
        {0x05, "eiram[0x5]"},        {0x85, "eiram[0x5]"},
        {0xD3, "EInFIFOStat(0x3)"},  {0xDD, "0"},
        {0xE2, "EOutFIFOStat(0x2)"}, {0xEA, "fastrand()"},
        {0xEB, "AudioOutStatus()"},  {0xEC, "Sema4Status()"},
        {0xED, "Sema4Data()"},       {0xEE, "(location+0x2)"},
        {0xEF, "DSPPCNT"},           {0xF1, "EInFIFOStore(0x1, 0x71)"},
        {0x1FF, "iram[0xFF]"},       {0x310, "0"},
    };
    for (const Fixed &f : reads) {
        // The destination 0x100 is the first word of internal memory, which is why every expected
        // text assigns to iram[0x0].
        const std::string d = deco(0, {movToAddress(0x100), address(f.address)}, -1);
        EXPECT_NE(d.find(std::string("\tiram[0x0]=") + f.read + ";\n"), std::string::npos) << f.read << "\n"
                                                                                           << d;
    }
    // Constant data addresses written by a MOV of the constant 5.
    struct Write {
        // Writes below 0x100 have no effect and leave only the bare value as a statement. Writing
        // 0x3EE stores the word first and then raises the interrupt.
        uint16_t address;
        const char *write;
    } writes[] = {
        {0x50, "0x5; //addr<0x100 - no write"},
        {0x1FF, "iram[0xFF]=0x5"},
        {0x3EE, "eoram[0xEE]=0x5; GenerateInterrupt()"},
        {0x3F2, "EOutFIFO(0x2,0x5)"},
        {0x3FD, "0x5; //Flush Output Fifo"},
        {0x310, "eoram[0x10]=0x5"},
    };
    for (const Write &w : writes) {
        const std::string d = deco(0, {movToAddress(w.address), rightImmediate(5)}, -1);
        // The match includes the clock line: a MOV costs one clock per word, so 2. Where the
        // expected text ends in a // note, the semicolon added here falls inside that note, and
        // the statement has already been closed by its own.
        EXPECT_NE(d.find(std::string("\t") + w.write + ";\n\tDSPPCNT-=2;\n"), std::string::npos)
            << w.write << "\n"
            << d;
    }
    // An indirect source costs a clock more; a constant indirect address is read first.
    EXPECT_NE(deco(0, {movToAddress(0x101), address(0x102, true)}, -1)
                  .find("\tiram[0x1]=ireadh(iram[0x2]);\n\tDSPPCNT-=3;\n"),
              std::string::npos);
}

// The second arithmetic word in each case reads no flags and sets its own, so the first one needs
// none and its operation appears as one direct expression.
TEST(DspTranslator, OperationAndShiftTexts)
{
    // The operation over A1 and A2 when no flag needs the ALU inputs (the next arithmetic word
    // reads none).
    const std::string A = "(((int32)_A1)<<16)", B = "(((int32)_A2)<<16)";
    // Operands sit in the upper 16 bits and the result keeps 20, hence the mask 0xfffff000. The
    // carry is added at bit 16, the lowest bit of A1, but operation 6 adds 0x1000, the lowest bit
    // that is kept. Operations 0 and 8 give the same text.
    const std::string kDirect[16] = {A,
                                     "-" + B,
                                     A + "+" + B,
                                     A + "+(flags.C<<16)",
                                     A + "-" + B,
                                     A + "-(flags.C<<16)",
                                     A + "+0x1000",
                                     A + "-0x1000",
                                     A,
                                     "(~" + A + ")&0xfffff000",
                                     A + "&" + B,
                                     "(~(" + A + "&" + B + "))&0xfffff000",
                                     A + "|" + B,
                                     "(~(" + A + "|" + B + "))&0xfffff000",
                                     A + "^" + B,
                                     "(~(" + A + "^" + B + "))&0xfffff000"};
    for (int op = 0; op < 16; ++op) {
        const uint16_t code[] = {arith(2, 0, 1, 2, op, 0), address(0x101), address(0x102),
                                 arith(0, 0, 0, 0, 0, 0),  kNop,           kNop};
        const std::string d = text(makeDecoText(code, 6, AString("o"), nullptr, 0));
        // Matches the loads, the operation and the clocks as one run of lines, so any flag line
        // between them would fail the test. The three clocks are the ADD word and its two
        // operands.
        EXPECT_NE(d.find("\t_A1=(iram[0x1]);\n\t_A2=(iram[0x2]);\n\t_Y=(" + kDirect[op] +
                         ")&0xfffff000;\n\tDSPPCNT-=3;\n"),
                  std::string::npos)
            << op << "\n"
            << d;
    }
    // Constant shifts by the five-bit code; the result is shifted after the flags are taken.
    for (int s = 0; s < 32; ++s) {
        if ((s & 15) == 8) continue;
        // The code is split as in the disassembler test: s = 26 becomes operation 8 with field 10,
        // and s = 10 becomes operation 0 with field 10.
        const uint16_t code[] = {arith(0, 0, 0, 0, s < 16 ? 0 : 8, s & 15), arith(0, 0, 0, 0, 0, 0), kNop,
                                 kNop};
        const std::string d = text(makeDecoText(code, 4, AString("s"), nullptr, 0));
        static const char *const kLow[16] = {nullptr, "<<1",  "<<2", "<<3", "<<4", "<<5", "<<8", nullptr,
                                             nullptr, ">>16", ">>8", ">>5", ">>4", ">>3", ">>2", ">>1"};
        std::string expected;
        const int low = s & 15;
        // Right shifts differ by the top bit of the code: below 16 the signed _Y is shifted and
        // keeps its sign, from 16 on the uint32 cast shifts in zeros. Left shifts and CLIP read
        // the same in both halves.
        if (low == 7)
            expected = "\t_Y=dspCLIP(_Y,flags.V,flags.N);\n";
        else if (low >= 9 && s >= 16)
            expected = std::string("\t_Y=((uint32)(_Y))") + kLow[low] + ";\n";
        else if (low != 0)
            expected = std::string("\t_Y=(_Y)") + kLow[low] + ";\n";
        // Cuts the text before the second instruction, whose own _Y line would otherwise be found
        // by the check for codes without a shift.
        const size_t first = d.find("//label_0x1:");
        const std::string block = d.substr(0, first);
        if (!expected.empty()) {
            EXPECT_NE(block.find(expected + "\tDSPPCNT-=1;\n"), std::string::npos) << s << "\n" << block;
        }
        if (low == 0) { // no shift line
            // The first _Y line is the operation itself, so the search starts one character after
            // it and must find no second.
            EXPECT_EQ(block.find("\t_Y=", block.find("\t_Y=") + 1), std::string::npos) << s;
        }
    }
    // RRX comes from a folded constant shift operand.
    const uint16_t rrx[] = {arith(0, 0, 0, 0, 0, 8), rightImmediate(8), arith(0, 0, 0, 0, 0, 0), kNop, kNop};
    EXPECT_NE(text(makeDecoText(rrx, 5, AString("r"), nullptr, 0)).find("\t_Y=dspRRX(_Y,flags.C);\n"),
              std::string::npos);
}

// Each row is a small program aimed at one decision of the translator: which words get labels and
// entries, when a branch stays inside, which flags are computed and which operands are constants.
TEST(DspTranslator, AnalysisEdgeCases)
{
    struct Case {
        const char *what;
        // Most rows close with two NOPs for the end marker. What comes before them decides whether
        // a branch is the last real record: the row with BranchIf at word 2 of five leaves through
        // PC instead of using a goto.
        std::vector<uint16_t> code;
        int relocated; // word of a relocation record, or -1
        // Used only when `relocated` is 0 or more. The same Call word shows the effect of bit 0:
        // flags 1 keep the constant target location + 0x3, while flags 0 read it from
        // NMem[location+0x1] & 0x3FF. In both rows word 3 becomes an entry, unlike in the row
        // without a record.
        uint16_t flags;
        // Several of these span lines on purpose, because the order matters: flags are taken from
        // the unshifted result, then the shift is applied, then the clocks are charged. For the
        // BranchFrom row the goto leads to word 3, though word 1, the Jump's own target, stays in
        // the entry list.
        std::vector<const char *> present;
        // Text that would show the other choice, such as "_BS=" for a folded shift operand, or
        // "tmp_clock" for a branch that leaves the routine and so needs no slice check.
        std::vector<const char *> absent;
    } cases[] = {
        {"condition 16 is no branch",
         {branchIf(16, 1), kNop, kNop, kNop},
         -1,
         0,
         {"//label_0x0:\n\tDSPPCNT--;\n\n//label_0x1:", "[]={0};"},
         {"if("}},
        {"condition 8 branches",
         {branchIf(8, 1), kNop, kNop, kNop},
         -1,
         0,
         {">>(8))&1)\n", "[]={0, 0x1};"},
         {}},
        {"BranchFrom after a Jump moves its target",
         {jump(1), branchFrom(3), kNop, kNop, kNop, kNop},
         -1,
         0,
         {"\tgoto label_0x3;\n", "[]={0, 0x1, 0x3};", "\nlabel_0x3:\n"},
         {"--;\n\tgoto label_0x1;"}},
        {"constant Call out: only its return point",
         {kNop, call(3), kNop, kNop, kNop, kNop, kNop},
         -1,
         0,
         {"\tPC=location+0x3;\n", "[]={0, 0x2};"},
         {}},
        {"unnamed Call word: constant target, still an entry",
         {kNop, call(3), kNop, kNop, kNop, kNop, kNop},
         1,
         1,
         {"\tPC=location+0x3;\n", "[]={0, 0x2, 0x3};"},
         {}},
        {"relocated Call word: target read from code memory",
         {kNop, call(3), kNop, kNop, kNop, kNop, kNop},
         1,
         0,
         {"\tPC=NMem[location+0x1]&0x3FF;\n", "[]={0, 0x2, 0x3};"},
         {}},
        {"no stall charge before a Jump",
         {arith(1, 0, 1, 0, 2, 0), address(0x100), jump(5), kNop, kNop, kNop, kNop},
         -1,
         0,
         {"\tDSPPCNT-=2;\n"},
         {"DSPPCNT-=4;"}},
        {"MOVs between an add and an add with carry: only C",
         {arith(1, 0, 1, 0, 2, 0), address(0x100), movToAddress(0x101), address(0x102),
          arith(1, 0, 1, 0, 3, 0), address(0x103), arith(0, 0, 0, 0, 0, 0), kNop, kNop},
         -1,
         0,
         {"\t_Y=(aluA+aluB)&0xfffff000;\n\tflags.C=ADDCFLAG(aluA,aluB,_Y);\n\tDSPPCNT-=2;\n\n//label_0x2:\n"},
         {}},
        {"an Rts and then a branch: all five",
         {arith(1, 0, 1, 0, 2, 0), address(0x100), kRts, branchIf(13, 0), kNop, kNop},
         -1,
         0,
         {"\tflags.C=ADDCFLAG(aluA,aluB,_Y);\n\tflags.V=ADDVFLAG(aluA,aluB,_Y);\n\tif(((uint32)_Y)>>16)flags."
          "Z=0; else "
          "flags.Z=1;\n\tif(_Y<0)flags.N=1; else flags.N=0;\n\tif(_Y&0xf000)flags.X=0; else flags.X=1;\n"},
         {}},
        {"constant shift operand 7 folds into CLIP",
         {arith(1, 0, 1, 0, 0, 8), address(0x100), rightImmediate(7), arith(0, 0, 0, 0, 0, 0), kNop, kNop},
         -1,
         0,
         {"\tflags.V=0;\n\tif(_Y<0)flags.N=1; else "
          "flags.N=0;\n\t_Y=dspCLIP(_Y,flags.V,flags.N);\n\tDSPPCNT-=3;\n"},
         {"_BS="}},
        {"relocated shift operand takes the BS slot",
         {arith(1, 0, 1, 0, 0, 8), address(0x100), rightImmediate(7), arith(0, 0, 0, 0, 0, 0), kNop, kNop},
         2,
         0,
         {"\t_BS=(dspExSign12(((NMem[location+0x2])&0x1FFF)));\n",
          "\t_Y=dspBShift(_Y,_BS,flags.V,flags.C,flags.N);\n"},
         {"dspCLIP"}},
        {"multiplier alone reads no operand word",
         {arith(0, 0, 3, 0, 8, 0), kSleep, kNop, kNop},
         -1,
         0,
         {"\t_Y=(((((_Y>>16)*((int32)_M1))<<1)&0xfffff000))&0xfffff000;\n", "//label_0x1:\n\tWork=false;\n"},
         {"_M1=("}},
        {"a BranchIf as the last real record leaves",
         {kNop, kNop, branchIf(13, 0), kNop, kNop},
         -1,
         0,
         {"\t\tPC=location+0x0;\n\t\tjust_branch=true;\n\t\tDSPPCNT--;\n\t\tnrc=NMem[location+0x3];"
          "\n\t\treturn 0;\n\n\t}\n"},
         {"DSPPCNT--;\n\t\tgoto", "tmp_clock"}},
        {"a Jump to its own word checks the slice",
         {kNop, jump(1), kNop, kNop, kNop},
         -1,
         0,
         {"\tif((uint16)(tmp_clock-DSPPCNT)>568){\n\t\tPC=location+0x1;\n", "\tgoto label_0x1;\n"},
         {}},
        {"a relocated branch target leaves through code memory",
         {kNop, branchIf(13, 0), kNop, kNop, kNop},
         1,
         0,
         {"\t\tPC=NMem[location+0x1]&0x3FF;\n"},
         {"DSPPCNT--;\n\t\tgoto"}},
        {"REGi and OP_MASK in a branch shadow",
         {kNop, branchIf(13, 0), regi(3), opMask(5), branchIf(13, 0), opMask(5), kNop, kNop, kNop},
         -1,
         0,
         {"\t\tDSPPCNT--;\n\t\tREGi=(0x3);\n\t\tgoto label_0x0;\n",
          "\t\tDSPPCNT--;\n\t\tflags.OP_MASK=(0x5);\n\t\tgoto label_0x0;\n",
          "//label_0x2:\n\tREGi=(0x3);\n\tDSPPCNT--;\n\n",
          "//label_0x3:\n\tflags.OP_MASK=(0x5);\n\tDSPPCNT--;\n\n"},
         {}},
        {"BranchAccume leaves",
         {kNop, kBranchAccume, kNop, kNop, kNop},
         -1,
         0,
         {"\tPC=(_Y>>16)&0x3ff;\n\tjust_branch=true;\n\tDSPPCNT--;\n\tnrc=NMem[location+0x2];\n\treturn "
          "0;\n\n"},
         {}},
        {"a MOV from a register pair is marked invalid",
         {movToRegister(3), reg2(1, 2), kNop, kNop, kNop},
         -1,
         0,
         {"//label_0x0:\n\t!!!;\n\n"},
         {}},
        {"chain head named: head and chained word read from code memory",
         {arith(2, 0, 1, 2, 2, 0), 0x8002, 0x8000, kNop, kNop},
         1,
         2,
         {"\t_A1=(ireadh(((NMem[location+0x1])&0x3FF)));\n\t_A2=(ireadh(((NMem[location+0x2])&0x3FF)));\n"},
         {}},
        {"chain head unnamed (bit 0): head constant, chained word relocated",
         {arith(2, 0, 1, 2, 2, 0), 0x8002, 0x8000, kNop, kNop},
         1,
         3,
         {"\t_A1=(eiram[0x2]);\n\t_A2=(ireadh(((NMem[location+0x2])&0x3FF)));\n"},
         {}},
        {"three words: one record",
         {arith(1, 0, 1, 0, 0, 0), address(0x100), kNop},
         -1,
         0,
         {"//label_0x0:\n", "\tnrc=NMem[location+0x2];\n\tPC=location+0x3;\n"},
         {"label_0x1"}},
    };
    for (const Case &c : cases) {
        // With `relocated` at -1 this record holds a word outside the code, so it must not be
        // passed on: the call below hands over a null pointer and a count of 0 instead.
        const dspRelocRecord record = reloc(c.relocated, "v", c.flags);
        const std::string d =
            text(makeDecoText(c.code.data(), int(c.code.size()), AString("e"),
                              c.relocated >= 0 ? &record : nullptr, c.relocated >= 0 ? 1 : 0));
        for (const char *p : c.present)
            EXPECT_NE(d.find(p), std::string::npos) << c.what << ": " << p << "\n" << d;
        for (const char *p : c.absent)
            EXPECT_EQ(d.find(p), std::string::npos) << c.what << ": " << p << "\n" << d;
    }
}

// The compiled-in files are what the tools make from the instrument file the test suite builds.
TEST(DspGeneratedFiles, MatchTheToolsOutputForTheBuiltInInstruments)
{
    // mkdtemp writes the chosen name over the X characters, so both templates must be writable
    // arrays and not pointers to literals. The strings further down are copied only after the
    // calls, when they hold the real names.
    char inputTemplate[] = "/tmp/dsp_in_XXXXXX";
    char outputTemplate[] = "/tmp/dsp_out_XXXXXX";
    ASSERT_NE(mkdtemp(inputTemplate), nullptr);
    ASSERT_NE(mkdtemp(outputTemplate), nullptr);
    const std::string in = inputTemplate, out = outputTemplate;
    for (const TestInstrument &t : dsptest::instrumentSet("builtin")) {
        const auto bytes = t.file();
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete on disk before makeOptimazers reads the folder.
        std::ofstream(in + "/" + t.title + ".ins", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The output folder is the first argument and the input folder the second. The test goes no
    // further if the tools report failure.
    ASSERT_TRUE(makeOptimazers(AString(out.c_str()), AString(in.c_str())));
    const std::string generated = std::string(STELVAR_SOURCE_DIR) + "/dsp3do/generated/";
    // The first two names carry the word count and hash of the built-in instrument. A change to
    // addInstrument() therefore needs new names in this list as well as newly generated files in
    // the source tree.
    for (const char *file :
         {"add_6_3MDB7BH.dasm", "add_6_3MDB7BH.deco", "dsp_3do_instruments.h", "dsp_3do_instruments.cpp",
          "dsp_3do_instruments_reg.cpp", "dsp_3do_instruments_dec.h"}) {
        const std::string made = readFile(out + "/" + file);
        // readFile returns an empty text for a file that cannot be opened, so without this check
        // two unreadable files would compare as equal.
        EXPECT_FALSE(made.empty()) << file;
        // A difference is recorded without ending the test, so the remaining files are still
        // compared and the temporary ones removed.
        EXPECT_EQ(made, readFile(generated + file)) << file;
        std::remove((out + "/" + file).c_str());
    }
    for (const TestInstrument &t : dsptest::instrumentSet("builtin"))
        std::remove((in + "/" + t.title + ".ins").c_str());
    // On POSIX systems remove() deletes a directory only when it is empty, so the files in both
    // folders have to go first.
    std::remove(in.c_str());
    std::remove(out.c_str());
}

} // namespace
