// The ARMv3 decoder over a program assembled by binutils: one line per instruction form.
#include "analyser/armdecoder.h"
#include "analyser/tests/armprogram.h"

#include <gtest/gtest.h>

namespace {

// Decodes a fixture program word by word and compares the printed text of each line with a table
// whose rows follow the fixture's order, so row i is the word at address 4 * i. Each decoded line
// is also pruned again and must keep its text. The second test gives the decoder an image that
// ends in the middle of a word and asks for addresses around it. Register names come from the
// decoder's own target, so both tests pass it to the printing.
TEST(armDecoder, LinesOfEveryForm)
{
    // A fixture that cannot be opened loads as an empty vector, which the size check below turns
    // into a failure before anything is decoded.
    const std::vector<uint8_t> code = loadArmProgram("decode");
    const irTarget target = armDecoder::target();
    // Source text of each instruction of the fixture, in order, and its line.
    const struct {
        // Shown only when a row fails; nothing checks it against the fixture's bytes.
        const char *source;
        // The first three characters hold the condition, blank when there is none, and numbers are
        // hexadecimal: "asr #32" becomes "#20".
        const char *line;
    } cases[] = {
        {"mov r0, #1", "   mov r0,#1;"},
        {"movs r1, r2", "   mov r1,r2; tst;"},
        {"adds r3, r4, #0x10", "   add r3,r4,#10; tst;"},
        {"sub r5, r6, r7, lsl #3", "   shl t0,r7,#3; sub r5,r6,t0;"},
        {"rsb r0, r1, #0", "   sub r0,#0,r1;"},
        {"ands r0, r1, r2, lsr #1", "   shr t0,r2,#1; tst; and r0,r1,t0; tst;"},
        {"eor r0, r1, r2, asr #32", "   sha t0,r2,#20; xor r0,r1,t0;"},
        {"orr r0, r1, r2, ror #8", "   ror t0,r2,#8; orr r0,r1,t0;"},
        {"bic r0, r1, #0xFF", "   not t0,#FF; and r0,r1,t0;"},
        {"mvn r0, r1", "   not r0,r1;"},
        {"cmp r0, #4", "   sub t0,r0,#4; tst;"},
        {"cmn r0, r1", "   add t0,r0,r1; tst;"},
        {"tst r0, #0x80000000", "   ror t0,#2,#2; tst; and t1,r0,t0; tst;"},
        {"teq r0, r1", "   xor t0,r0,r1; tst;"},
        {"adc r0, r1, r2", "   adc r0,r1,r2;"},
        {"sbc r0, r1, r2", "   sbc r0,r1,r2;"},
        {"rsc r0, r1, r2", "   sbc r0,r2,r1;"},
        {"add r0, r1, r2, lsl r3", "   and t0,r3,#FF; shl t1,r2,t0; add r0,r1,t1;"},
        {"movs r0, r1, rrx", "   and t0,psr,#20000000; shl t0,t0,#2; ror t3,r1,#1; tst; shr t1,r1,#1; orr "
                             "t2,t1,t0; mov r0,t2; tst;"},
        {"mul r0, r1, r2", "   mul r0,r1,r2;"},
        {"mla r0, r1, r2, r3", "   mul t0,r1,r2; add t1,t0,r3; mov r0,t1;"},
        {"ldr r0, [r1]", "   ld r0,[r1],#4;"},
        {"ldr r0, [r1, #4]!", "   add t0,r1,#4; ld r0,[t0],#4; mov r1,t0;"},
        {"ldrb r0, [r1], #-1", "   sub t0,r1,#1; ld r0,[r1],#1; mov r1,t0;"},
        {"str r0, [r1, r2, lsl #2]", "   shl t0,r2,#2; add t1,r1,t0; st r0,[t1],#4;"},
        {"ldr r0, 1f", "   ld r0,[#94],#4;"},
        {"stmfd sp!, {r4-r5, lr}", "   sub t0,sp,#C; sub t1,sp,#8; sub t2,sp,#4; st r4,[t0],#4; st "
                                   "r5,[t1],#4; st lr,[t2],#4; sub sp,sp,#C;"},
        {"ldmia r0, {r1, r2}", "   mov t0,r0; add t1,r0,#4; ld r1,[t0],#4; ld r2,[t1],#4;"},
        {"swp r0, r1, [r2]", "   ld t0,[r2],#4; st r1,[r2],#4; mov r0,t0;"},
        {"mrs r0, cpsr", "   mov r0,psr;"},
        {"msr cpsr_f, r0", "   mov psr,r0;"},
        {"bl 1f", "   call #94; mov lr,#80;"},
        {"swi 0x123", "   call #123;"},
        {"moveq pc, lr", "eq.ret;"},
        {"ldr pc, [r0]", "   ld t0,[r0],#4; jmp t0;"},
        {"mov pc, r1", "   mov t0,r1; jmp t0;"},
        {"cdp p1, 0, c0, c0, c0, 0", "   fail;"},
        {".word 0", "eq.and r0,r0,r0;"},
    };
    // One word per row. The 38 rows take 0x98 bytes, so the label "1" on the last word is #94, and
    // "bl" in row 31, at 0x7C, leaves #80 in lr. Adding a row in the middle changes such expected
    // texts too.
    ASSERT_EQ(code.size(), sizeof cases / sizeof cases[0] * 4);
    armDecoder decoder(code.data(), int(code.size()), 0);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const irLine line = decoder.decode(4 * i, 4 * i);
        EXPECT_EQ(line.text(&target.registers.names), AString(cases[i].line)) << cases[i].source;
        // Every line the decoder makes is already in its pruned form.
        irLine pruned = line;
        // Pruning works in place, hence the copy.
        pruned.prune();
        EXPECT_EQ(pruned.text(&target.registers.names), AString(cases[i].line)) << cases[i].source;
    }
}

TEST(armDecoder, OutsideTheImage)
{
    // Big-endian bytes: one whole "mov r0, #1" and the first half of a second word.
    const uint8_t code[] = {0xE3, 0xA0, 0x00, 0x01, 0xE1, 0xA0};
    armDecoder decoder(code, int(sizeof code), 0x1000);
    const irTarget target = armDecoder::target();
    EXPECT_EQ(decoder.decode(0x1000, 0x1000).text(&target.registers.names), AString("   mov r0,#1;"));
    // In turn: the word just below the image; an address whose four bytes are all inside but which
    // is not a multiple of 4; a word with only two bytes left; and the last word of the address
    // space, where address + 4 wraps to 0 and would slip past an end check made by addition.
    for (const uint64_t address : {uint64_t(0xFFC), uint64_t(0x1002), uint64_t(0x1004), ~uint64_t(3)})
        EXPECT_EQ(decoder.decode(address, 0x1000).text(&target.registers.names), AString("   fail;"))
            << address;
}

} // namespace
