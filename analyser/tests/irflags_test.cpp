// Tri-state flags and conditions, checked against every concrete flag assignment.
#include "analyser/irform.h"
#include "analyser/tests/irtest.h"

#include <gtest/gtest.h>

namespace {

// A state whose flag register knows the flags given as 0 or 1 and not those given as -1.
irState stateWith(const irFunction &f, int n, int z, int c, int v)
{
    irState state;
    state.reset(f.registers);
    f.setFlagN(state, n);
    f.setFlagZ(state, z);
    f.setFlagC(state, c);
    f.setFlagV(state, v);
    return state;
}

bool holds(int64_t cond, int n, int z, int c, int v)
{
    switch (cond) {
    case irEq: return z;
    case irNe: return !z;
    case irCs: return c;
    case irCc: return !c;
    case irMi: return n;
    case irPl: return !n;
    case irVs: return v;
    case irVc: return !v;
    case irHi: return c && !z;
    case irLs: return !c || z;
    case irGe: return n == v;
    case irLt: return n != v;
    case irGt: return !z && n == v;
    case irLe: return z || n != v;
    }
    return false;
}

TEST(irFlags, ReadAndWrite)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    irState state;
    state.reset(f.registers);
    int c, v, z, n;
    f.flagStates(state, 0, &c, &v, &z, &n);
    EXPECT_EQ(c, -1);
    f.setFlagZ(state, 1);
    EXPECT_EQ(state.values[16].kind, irValue::Known);
    EXPECT_EQ(state.values[16].known, 0x40000000u);
    EXPECT_EQ(state.values[16].value, 0x40000000u);
    f.setFlagZ(state, -1); // the only known bit goes: the value turns unknown
    EXPECT_EQ(state.values[16].kind, irValue::Unknown);
    f.setFlagC(state, -1); // nothing changes on an unknown value
    EXPECT_EQ(state.values[16].kind, irValue::Unknown);
    EXPECT_TRUE(f.isFlagRegister(16));
    EXPECT_FALSE(f.isFlagRegister(0));
}

TEST(irFlags, SpecialCases)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    const int U = -1;
    const struct {
        int64_t cond, knownCond;
        int n, z, c, v;
        int expected;
    } cases[] = {
        {irEq, irEq, U, U, U, U, 1},   {irHi, irHi, U, U, U, U, 1},
        {irGt, irGe, 1, 0, U, U, 1}, // N copied into V
        {irLe, 0, 1, U, U, 1, -1},     {irLe, 0, 1, 0, U, 1, 0},
        {irAlways, 0, 1, 1, 1, 1, -1}, {15, 0, 1, 1, 1, 1, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f.evalCondition(c.cond, stateWith(f, c.n, c.z, c.c, c.v), c.knownCond), c.expected)
            << c.cond << " knowing " << c.knownCond;
}

TEST(irFlags, TargetWithoutFlagsDecidesOnlyByTheKnownCondition)
{
    irTarget target = armLikeTarget();
    target.flagC = target.flagZ = target.flagN = target.flagV = irFlagRef();
    irFunction f(target, 0, irDecoder());
    irState state;
    state.reset(f.registers);
    f.setFlagZ(state, 1); // nowhere to write
    EXPECT_EQ(state.values[16].kind, irValue::Undefined);
    EXPECT_EQ(f.evalCondition(irEq, state, 0), -1);
    EXPECT_EQ(f.evalCondition(irHi, state, irLs), 0);
    EXPECT_EQ(f.evalCondition(irLs, state, irLs), 1);
    EXPECT_EQ(f.evalCondition(irGe, state, irGt), 1);
}

// For every partial knowledge of the flags and every known condition, a decided result must be
// the condition's value under every flag assignment that agrees with what is known and makes
// the known condition hold; flagStates may only state flags that all such assignments share.
TEST(irFlags, SoundAgainstBruteForce)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    int decided = 0;
    for (int knowledge = 0; knowledge < 81; ++knowledge) {
        int tri[4];
        for (int i = 0, k = knowledge; i < 4; ++i, k /= 3) tri[i] = k % 3 - 1; // -1, 0, 1
        const irState state = stateWith(f, tri[0], tri[1], tri[2], tri[3]);
        for (int64_t knownCond = 0; knownCond <= 14; ++knownCond) {
            int c, v, z, n;
            f.flagStates(state, knownCond, &c, &v, &z, &n);
            const int stated[4] = {n, z, c, v};
            for (int bits = 0; bits < 16; ++bits) {
                const int flag[4] = {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
                bool consistent = true;
                for (int i = 0; i < 4; ++i) consistent &= tri[i] < 0 || tri[i] == flag[i];
                if (!consistent || (knownCond != 0 && !holds(knownCond, flag[0], flag[1], flag[2], flag[3])))
                    continue;
                for (int i = 0; i < 4; ++i) {
                    ASSERT_TRUE(stated[i] < 0 || stated[i] == flag[i])
                        << "flag " << i << " knowledge " << knowledge << " knowing " << knownCond;
                }
                for (int64_t cond = 1; cond <= 14; ++cond) {
                    const int result = f.evalCondition(cond, state, knownCond);
                    if (result < 0) continue;
                    ++decided;
                    ASSERT_EQ(result, int(holds(cond, flag[0], flag[1], flag[2], flag[3])))
                        << "cond " << cond << " knowledge " << knowledge << " knowing " << knownCond;
                }
            }
        }
    }
    EXPECT_GT(decided, 10000);
}

// With every flag known, every condition is decided.
TEST(irFlags, CompleteKnowledgeDecidesEverything)
{
    irFunction f(armLikeTarget(), 0, irDecoder());
    for (int bits = 0; bits < 16; ++bits) {
        const int n = bits & 1, z = (bits >> 1) & 1, c = (bits >> 2) & 1, v = (bits >> 3) & 1;
        const irState state = stateWith(f, n, z, c, v);
        for (int64_t cond = 1; cond <= 14; ++cond)
            EXPECT_EQ(f.evalCondition(cond, state, 0), int(holds(cond, n, z, c, v))) << cond << " " << bits;
    }
}

} // namespace
