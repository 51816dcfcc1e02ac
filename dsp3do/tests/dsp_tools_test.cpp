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
#include "dsp_test_instruments.h"

namespace {

using namespace dspasm;

std::string text(const AString& s) { return std::string(s.constData(), size_t(s.length())); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

dspRelocRecord reloc(int word, const char* name, uint16_t flags = 2, uint8_t bits = 10) {
  dspRelocRecord r;
  r.kind = 0;
  r.type = 1;
  r.flags = flags;
  r.fieldBits = bits;
  r.word = word;
  r.name = name;
  return r;
}

TEST(DspNumberText, DigitsInEveryBase) {
  struct Case {
    uint32_t value;
    int base;
    bool upper;
    const char* expected;
  } cases[] = {
      {0xFFFF, 16, true, "FFFF"},
      {0xFFFF, 16, false, "ffff"},
      {255, 2, false, "11111111"},
      {35, 36, true, "Z"},
      {36, 36, true, "10"},
      {10, 1, true, "1010"},   // base below 2 counts as 2
      {10, 50, false, "a"},    // above 36 as 36
      {0, 16, true, "0"},
      {0xFFFFFFFFu, 16, true, "FFFFFFFF"},  // the 32-bit form keeps every digit
      {0xFFFFFFFFu, 32, true, "3VVVVVV"},
      {uint16_t(0x1FFFF), 16, true, "FFFF"},  // a 16-bit value passes its low half
  };
  for (const Case& c : cases) EXPECT_EQ(text(numberText(c.value, c.base, c.upper)), c.expected) << c.value;
  EXPECT_EQ(text(paddedNumberText(0x2FC00, 5, 16, ' ', true)), "2FC00");
  EXPECT_EQ(text(paddedNumberText(0xFFFF, 5, 16, ' ', true)), "0FFFF");
  EXPECT_EQ(text(paddedNumberText(0x102FC00, 5, 16, '0', true)), "102FC00");
  EXPECT_EQ(text(paddedNumberText(7, 0, 10, '0', true)), "7");
}

TEST(DspInstrumentName, TitleCountAndBase32Hash) {
  const uint16_t code[] = {0x6627, 0x8000, 0x8000, 0x8000, 0x8380, 0x8000};
  EXPECT_EQ(text(dspInstrumentName(AString("add"), code, 6)), "add_6_3MDB7BH");
  // The hash is the CRC register before its final complement, over the words low byte first.
  const uint8_t bytes[] = {0x27, 0x66, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x80, 0x83, 0x00, 0x80};
  const uint32_t crc = uint32_t(crc32(0, bytes, sizeof(bytes)));
  EXPECT_EQ(text(numberText(~crc, 32, true)), "3MDB7BH");

  struct Case {
    const char* title;
    const char* part;
  } titles[] = {
      {"mixer.dsp", "mixer"}, {".dsp", "_dsp"},   // a leading dot is no extension
      {"../x", "___x"},       {"*/", "__"},       // never a path, never the end of a comment
      {"a\nb c", "a_b_c"},    {"DSPPDHDR", "DSPPDHDR"},
  };
  for (const Case& c : titles) EXPECT_EQ(text(dspInstrumentTitle(AString(c.title))), c.part) << c.title;
  EXPECT_TRUE(dspInstrumentName(AString(""), code, 6).isEmpty());
  EXPECT_TRUE(dspInstrumentName(AString(".x"), code, 6).length() > 0);
}

TEST(DspDisassembler, InstructionTexts) {
  struct Case {
    std::vector<uint16_t> code;
    const char* expected;
    int length;
  } cases[] = {
      {{0x6627, 0x8000, 0x8000, 0x8000}, "[0x0] <= Y <= (A1<<4)+(A2<<4) CLIP { A1<=[0x0], A2<=[0x0], BS<=0x7 }", 4},
      {{0x8380}, "Sleep", 1},
      {{movToAddress(5)}, "MOV [0x5], [0x380]", 2},  // the source read past the end
      {{movToAddress(5), 0xDFFF}, "MOV [0x5], 0xFFFF", 2},
      {{movToRegister(3, true), reg1(4)}, "MOV [[R(0x3)]], [R(0x4)]", 2},
      {{movToRegister(3), reg2(1, 2)}, "MOV [R(0x3)], !!!UNDEF!!!", 2},
      {{arith(0, 0, 0, 0, 0, 8), 0xC003}, "Y <= @Y LSL 3 { BS<=0x3 }", 2},  // constant shift operand
      {{arith(0, 0, 0, 0, 0, 2)}, "Y <= @Y LSL 2 { BS<=0x2 }", 1},
      {{arith(0, 1, 3, 0, 4, 0)}, "Y <= ((M2*M1)>>11)-Y { BS<=0x0 }", 1},  // M1 needed, none read
      {{arith(2, 0, 3, 0, 5, 0), address(1), address(2)}, "[0x2] <= Y <= (C?(((-32768)*M1)>>11):0)-(C<<4) { M1<=[0x1], BS<=0x0 }", 3},
      {{arith(1, 0, 1, 0, 15, 25), reg2(1, 2)}, "[R(0x2)] <= Y <= ~((A1<<4)^Y) LSR 16 { A1<=[R(0x1)], BS<=0x19 }", 2},
      {{branchIf(30, 0x12)}, "BranchIf (!X) 0x12", 1},
      {{branchIf(8, 0)}, "BranchIf (all zero) 0x0", 1},
      {{rbase(5)}, "^RBASE(!x4) <= 0x5", 1},
      {{kBranchAccume}, "BranchAccume Y[13:4]", 1},
      {{branchFrom(3)}, "?BranchFrom 0x3", 1},
      {{0x9400}, "NOP (NU1)", 1},
  };
  for (const Case& c : cases) {
    int pos = 0;
    EXPECT_EQ(text(dspInstructionText(c.code.data(), int(c.code.size()), pos)), c.expected);
    EXPECT_EQ(pos, c.length) << c.expected;
  }
  int pos = 3;
  const uint16_t one[] = {kNop};
  EXPECT_EQ(text(dspInstructionText(one, 1, pos)), "Sleep");  // past the end
}

TEST(DspListing, GoldenAddListingResourceBlockDefinesAndPattern) {
  const uint16_t code[] = {0x6627, 0x8000, 0x8000, 0x8000, 0x8380, 0x8000};
  dspRelocRecord records[] = {reloc(1, "in1"), reloc(2, "in2"), reloc(3, "out"), dspRelocRecord()};
  records[3].kind = 1;
  records[3].type = 8;
  records[3].arg = 6;
  records[3].name = "ticks";
  const std::string listing = text(makeDasmText(code, 6, AString("add_6_3MDB7BH"), records, 4));
  EXPECT_EQ(listing,
            "//000: 6627 8000 8000 8000           [out] <= Y <= (A1<<4)+(A2<<4) CLIP { A1<=[in1], A2<=[in2], BS<=0x7 }\n"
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

TEST(DspListing, EdgeCasesOfPatternsAndNames) {
  // N = 1: no pattern line, words define -1.
  const uint16_t one[] = {kNop};
  dspRelocRecord resource;
  resource.kind = 1;
  resource.name = "r";
  const std::string tiny = text(makeDasmText(one, 1, AString("t"), &resource, 1));
  EXPECT_NE(tiny.find("dsp3do_words_t\t-1"), std::string::npos);
  EXPECT_NE(tiny.find("[]=\n{\n};\n"), std::string::npos);

  // A chain head with flags 3 prints its value, the chained word the name; a 0x102 head's mask
  // has seven digits; a relocation of type 8 leaves the clock count alone.
  const uint16_t code[] = {arith(2, 0, 1, 2, 2, 0), 0x8003, 0x8000, arith(1, 0, 1, 0, 0, 0), 0x8000, kNop, kNop};
  dspRelocRecord records[] = {reloc(1, "gain", 3), reloc(4, "vol", 0x102)};
  records[1].type = 8;
  records[1].arg = 99;
  const std::string listing = text(makeDasmText(code, 7, AString("c"), records, 2));
  EXPECT_NE(listing.find("A1<=[0x3], A2<=[0x0]"), std::string::npos);
  EXPECT_NE(listing.find("A1<=[vol_status]"), std::string::npos);
  EXPECT_NE(listing.find("0x8003, 0x3FC00, 0x8000, 0x0FFFF"), std::string::npos);
  EXPECT_NE(listing.find("0x8000, 0x102FC00"), std::string::npos);
  EXPECT_NE(listing.find("dsp3do_clocks_c\t0"), std::string::npos);

  // An instruction that runs past N - 2 ends its line with a comma; the word at index 3 is the
  // chained one, shown by name.
  const uint16_t across[] = {arith(3, 0, 1, 2, 2, 0), 0x8000, 0x8000, 0x8000, kNop};
  dspRelocRecord last = reloc(3, "z");
  const std::string wide = text(makeDasmText(across, 5, AString("w"), &last, 1));
  EXPECT_NE(wide.find("0x8000, 0x2FC00,\n};\n"), std::string::npos);
}

TEST(DspTranslator, DemoTextLineByLine) {
  const uint16_t code[] = {0x8000, 0x8380, 0x0000, 0x0000};
  EXPECT_EQ(text(makeDecoText(code, 4, AString("demo_4_K0"), nullptr, 0)),
            "int dsp3DO::demo_4_K0(uint32 location)\n{\n\n\tint32 aluA,aluB;\n\n"
            "//label_0x0:\n\tDSPPCNT--;\n\n"
            "//label_0x1:\n\tWork=false;\n\treturn 0;\n\n"
            "\tnrc=NMem[location+0x2];\n\tPC=location+0x3;\n\treturn 0;\n\n}\n\n"
            "const uint32 entrylist_demo_4_K0[]={0};\n\n");
}

TEST(DspTranslator, InternalLoopWithSliceCheckAndShadow) {
  const uint16_t code[] = {kNop, kNop, kNop, kNop, kNop, branchIf(21, 2), rbase(3), kNop, kNop, kNop};
  const std::string deco = text(makeDecoText(code, 10, AString("loop_10_X"), nullptr, 0));
  EXPECT_NE(deco.find("\tswitch(PC-location)\n\t{\n\tcase 0x2:\n\t\tgoto label_0x2;\n\t}\n\n"), std::string::npos);
  EXPECT_NE(deco.find("\nlabel_0x2:\n"), std::string::npos);
  EXPECT_NE(deco.find("\tDSPPCNT--;\n"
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
  EXPECT_NE(text(makeDecoText(rts, 7, AString("r"), nullptr, 0))
                .find("\t\tDSPPCNT--;\n\t\tPC=RBSR;\n\t\tjust_branch=true;\n\t\tnrc=NMem[location+0x0];\n"),
            std::string::npos);

  // A forward branch has no slice check; a branch to the first word lists 0 twice.
  const uint16_t forward[] = {branchIf(13, 0), kNop, jump(3), kNop, kNop, kNop};
  const std::string f = text(makeDecoText(forward, 6, AString("f"), nullptr, 0));
  EXPECT_NE(f.find("[]={0, 0x0, 0x3};"), std::string::npos);
  EXPECT_NE(f.find("\tcase 0x0:\n"), std::string::npos);
  EXPECT_EQ(f.find("tmp_clock", f.find("goto label_0x0;\n\t}") + 1), std::string::npos);
}

TEST(DspTranslator, EntriesCallsExitsAndFlagNeeds) {
  // A Call as the last real record labels the end marker; its return point is an entry.
  const uint16_t calls[] = {kNop, call(0x200), kNop, kNop};
  const std::string c = text(makeDecoText(calls, 4, AString("c"), nullptr, 0));
  EXPECT_NE(c.find("\tPC=location+0x200;\n\tjust_branch=true;\n\tDSPPCNT--;\n\tRBSR=location+0x2;\n"), std::string::npos);
  EXPECT_NE(c.find("label_0x2:\n\tnrc=NMem[location+0x2];\n"), std::string::npos);
  EXPECT_NE(c.find("[]={0, 0x2};"), std::string::npos);

  // Flags: before a Sleep all five are kept (as the interpreter keeps them); before an
  // add-with-carry only C; a branch's arithmetic word is charged its stall clocks.
  const uint16_t flags[] = {arith(1, 0, 1, 0, 2, 0), address(0x100), arith(1, 0, 1, 0, 3, 0), address(0x101),
                            kSleep, kNop, kNop};
  const std::string f = text(makeDecoText(flags, 7, AString("f"), nullptr, 0));
  const size_t second = f.find("//label_0x2:");
  EXPECT_NE(f.find("flags.C=ADDCFLAG"), std::string::npos);
  EXPECT_EQ(f.substr(0, second).find("flags.Z="), std::string::npos);
  EXPECT_NE(f.find("flags.X=", second), std::string::npos);
  const uint16_t stall[] = {arith(1, 0, 1, 0, 2, 0), address(0x100), branchIf(13, 0x300), kNop, kNop, kNop};
  EXPECT_NE(text(makeDecoText(stall, 6, AString("s"), nullptr, 0)).find("DSPPCNT-=4;"), std::string::npos);

  // Only the body is rewritten, not the name.
  const std::string named = text(makeDecoText(flags, 7, AString("a_X_C"), nullptr, 0));
  EXPECT_NE(named.find("int dsp3DO::a_X_C(uint32 location)"), std::string::npos);
  EXPECT_NE(named.find("entrylist_a_X_C[]"), std::string::npos);
}

TEST(DspTranslator, ResultGoesWhereTheInterpreterWritesItAndLeftOversAreRead) {
  const uint16_t code[] = {arith(3, 0, 1, 0, 2, 0), address(0x100), address(0x101), address(0x102), kNop, kNop};
  const std::string d = text(makeDecoText(code, 6, AString("d"), nullptr, 0));
  EXPECT_NE(d.find("\tiram[0x2]=((uint32)_Y)>>16;\n"), std::string::npos) << d;
  EXPECT_EQ(d.find("iram[0x1]="), std::string::npos);
  const uint16_t random[] = {arith(1, 0, 0, 0, 9, 0), address(0xEA), kNop, kNop};
  EXPECT_NE(text(makeDecoText(random, 4, AString("r"), nullptr, 0)).find("\t(void)fastrand();\n"), std::string::npos);
  const uint16_t sema[] = {movToAddress(0x3ED), rightImmediate(5), kNop, kNop};
  EXPECT_NE(text(makeDecoText(sema, 4, AString("s"), nullptr, 0)).find("\tiwriteh(0x3ED,0x5);\n"), std::string::npos);
}

TEST(DspTranslator, RefusesCodeItCannotTranslate) {
  const uint16_t code[] = {arith(1, 0, 1, 0, 0, 0), address(0x100), branchIf(13, 1), kNop, kNop, kNop};
  EXPECT_TRUE(makeDecoText(code, 2, AString("n"), nullptr, 0).isEmpty());  // fewer than three words
  EXPECT_TRUE(makeDecoText(code, 6, AString("m"), nullptr, 0).isEmpty());  // target inside an instruction
  const dspRelocRecord outside = reloc(9, "v");
  EXPECT_TRUE(makeDecoText(code, 6, AString("o"), &outside, 1).isEmpty());
  EXPECT_FALSE(makeDecoText(code, 3, AString("ok"), nullptr, 0).isEmpty());
}

TEST(DspTranslator, CyclicChainsEnd) {
  // Word 1 links to 2 and 2 back to 1.
  const uint16_t code[] = {arith(2, 0, 1, 2, 2, 0), 0x8002, 0x8001, kNop, kNop};
  const dspRelocRecord chain = reloc(1, "v");
  EXPECT_TRUE(dspRelocationsValid(code, 5, &chain, 1));
  EXPECT_FALSE(makeDecoText(code, 5, AString("c"), &chain, 1).isEmpty());
  EXPECT_NE(text(makeDasmText(code, 5, AString("c"), &chain, 1)).find("A1<=[v], A2<=[v]"), std::string::npos);
  const uint16_t beyond[] = {arith(2, 0, 1, 2, 2, 0), 0x8009, 0x8001, kNop, kNop};
  EXPECT_FALSE(dspRelocationsValid(beyond, 5, &chain, 1));
  EXPECT_NE(text(makeDasmText(beyond, 5, AString("b"), &chain, 1)).find("_dsp_3do_pattern_b"), std::string::npos);
}

// The compiled-in files are what the tools make from the instrument file the test suite builds.
TEST(DspGeneratedFiles, MatchTheToolsOutputForTheBuiltInInstruments) {
  char inputTemplate[] = "/tmp/dsp_in_XXXXXX";
  char outputTemplate[] = "/tmp/dsp_out_XXXXXX";
  ASSERT_NE(mkdtemp(inputTemplate), nullptr);
  ASSERT_NE(mkdtemp(outputTemplate), nullptr);
  const std::string in = inputTemplate, out = outputTemplate;
  for (const TestInstrument& t : dsptest::instrumentSet("builtin")) {
    const auto bytes = t.file();
    std::ofstream(in + "/" + t.title + ".ins", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                       std::streamsize(bytes.size()));
  }
  ASSERT_TRUE(makeOptimazers(AString(out.c_str()), AString(in.c_str())));
  const std::string generated = std::string(STELVAR_SOURCE_DIR) + "/dsp3do/generated/";
  for (const char* file : {"add_6_3MDB7BH.dasm", "add_6_3MDB7BH.deco", "dsp_3do_instruments.h",
                           "dsp_3do_instruments.cpp", "dsp_3do_instruments_reg.cpp", "dsp_3do_instruments_dec.h"}) {
    const std::string made = readFile(out + "/" + file);
    EXPECT_FALSE(made.empty()) << file;
    EXPECT_EQ(made, readFile(generated + file)) << file;
    std::remove((out + "/" + file).c_str());
  }
  for (const TestInstrument& t : dsptest::instrumentSet("builtin")) std::remove((in + "/" + t.title + ".ins").c_str());
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
