// Line pruning: ill-formed lines become one "fail", unread temporaries go.
#include "analyser/irform.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

namespace {

TEST(irLinePrune, Cases)
{
    const irTarget target = armLikeTarget();
    const ATArray<AString> *names = &target.registers.names;
    const irInstr fail = makeInstr(irFail);
    const struct {
        irLine in;
        irLine out;
    } cases[] = {
        {makeLine(0, {}), makeLine(0, {})},
        {makeLine(0, {makeInstr(irRet)}), makeLine(0, {makeInstr(irRet)})},
        {makeLine(3, {makeInstr(irRet), makeInstr(irMov, {R(0), R(1)})}), makeLine(3, {fail})},
        {makeLine(0, {makeInstr(irJmp, {I(8)}), makeInstr(irRet)}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irTst)}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irLd, {T(0), R(1), I(4)}), makeInstr(irTst)}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irCall, {I(0x100)}), makeInstr(irTst)}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irMov, {T(1), T(0)})}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irMov, {I(1), R(0)})}), makeLine(0, {fail})},
        {makeLine(0, {makeInstr(irSt, {T(2), R(0), I(4)})}), makeLine(0, {fail})},
        // Redefined before any read: the first definition goes.
        {makeLine(0, {makeInstr(irMov, {T(0), R(1)}), makeInstr(irMov, {T(0), R(2)}),
                      makeInstr(irMov, {R(3), T(0)})}),
         makeLine(0, {makeInstr(irMov, {T(0), R(2)}), makeInstr(irMov, {R(3), T(0)})})},
        // Followed by "tst": kept although nothing reads it.
        {makeLine(0, {makeInstr(irSub, {T(0), R(1), R(2)}), makeInstr(irTst)}),
         makeLine(0, {makeInstr(irSub, {T(0), R(1), R(2)}), makeInstr(irTst)})},
        // Two unread definitions at the start: the second moves into the first's place and is
        // not looked at again in this pass.
        {makeLine(0, {makeInstr(irMov, {T(0), R(1)}), makeInstr(irMov, {T(1), R(2)}),
                      makeInstr(irMov, {R(3), R(4)})}),
         makeLine(0, {makeInstr(irMov, {T(1), R(2)}), makeInstr(irMov, {R(3), R(4)})})},
        // A read through "st" and "jmp" keeps the definitions.
        {makeLine(0, {makeInstr(irAdd, {T(0), R(13), I(4)}), makeInstr(irSt, {R(0), T(0), I(4)}),
                      makeInstr(irMov, {T(1), R(14)}), makeInstr(irJmp, {T(1)})}),
         makeLine(0, {makeInstr(irAdd, {T(0), R(13), I(4)}), makeInstr(irSt, {R(0), T(0), I(4)}),
                      makeInstr(irMov, {T(1), R(14)}), makeInstr(irJmp, {T(1)})})},
    };
    for (const auto &c : cases) {
        irLine line = c.in;
        line.prune();
        EXPECT_EQ(line.text(names), c.out.text(names)) << c.in.text(names).constData();
        EXPECT_EQ(line.cond, c.in.cond);
    }
}

} // namespace
