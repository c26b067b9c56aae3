// The narrowing of conditional-jump edges against the processor: every pair of operands for
// which `cmp; jcc` (run natively) follows an edge must lie in what that edge tells about them.
//
// Operands are not negative as signed 64-bit numbers: the facts of a condition that bound a
// value from above start at 0, signed conditions too, so they speak only about values from 0 to
// 2^63 - 1. Constants take every 64-bit value: one with its top bit set is above every operand
// as an unsigned number and below every one as a signed number.
#include "BoundFactData.h"
#include "support/FlagPredicates.h"
#include "support/IntervalOps.h"
#include "support/TreeBuilders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)

using namespace Travex;
using namespace TreeBuilders;
using namespace FlagPredicates;
using Travex::Varnel::COND_NOT_TAKEN;
using Travex::Varnel::COND_TAKEN;

namespace {

const std::uint64_t MAX = INT64_MAX;

// Whether `cmp a, b` followed by the jump goes to its target.
typedef bool (*Jcc)(std::uint64_t a, std::uint64_t b);

#define TRAVEX_JCC(mnemonic)                                                                       \
    bool mnemonic##Taken(std::uint64_t a, std::uint64_t b) {                                      \
        unsigned char taken;                                                                      \
        asm("cmpq %2, %1\n\t" #mnemonic " 1f\n\tmovb $0, %0\n\tjmp 2f\n1:\n\tmovb $1, %0\n2:"    \
            : "=&q"(taken)                                                                        \
            : "r"(a), "r"(b)                                                                      \
            : "cc");                                                                              \
        return taken;                                                                             \
    }
TRAVEX_JCC(jb)
TRAVEX_JCC(jbe)
TRAVEX_JCC(jl)
TRAVEX_JCC(jle)
TRAVEX_JCC(jnb)
TRAVEX_JCC(jnbe)
TRAVEX_JCC(jnl)
TRAVEX_JCC(jnle)
TRAVEX_JCC(jnz)
TRAVEX_JCC(jz)
#undef TRAVEX_JCC

struct Row {
    unsigned id;
    Jcc taken;    // the condition of the taken edge
    Jcc notTaken; // the jump whose not-taken edge this one's is
};
// The PowerPC and AArch64 branches read as jbe when taken and as jnbe when not taken.
const Row rows[] = {
    {e_jb, jbTaken, jbTaken},       {e_jnae, jbTaken, jbTaken},     {e_jbe, jbeTaken, jbeTaken},
    {e_jl, jlTaken, jlTaken},       {e_jle, jleTaken, jleTaken},    {e_jnb, jnbTaken, jnbTaken},
    {e_jae, jnbTaken, jnbTaken},    {e_jnbe, jnbeTaken, jnbeTaken}, {e_jnl, jnlTaken, jnlTaken},
    {e_jnle, jnleTaken, jnleTaken}, {e_jnz, jnzTaken, jnzTaken},    {e_jz, jzTaken, jzTaken},
    {power_op_bc, jbeTaken, jnbeTaken}, {aarch64_op_b_cond, jbeTaken, jnbeTaken},
};

bool follows(const Row &r, Varnel::EdgeTypeEnum edge, std::uint64_t a, std::uint64_t b) {
    return edge == COND_TAKEN ? r.taken(a, b) : !r.notTaken(a, b);
}

bool holds(BoundFact::RelationType t, std::uint64_t a, std::uint64_t b) {
    const std::int64_t sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
    switch (t) {
    case BoundFact::Equal: return a == b;
    case BoundFact::NotEqual: return a != b;
    case BoundFact::UnsignedLess: return a < b;
    case BoundFact::UnsignedGreater: return a > b;
    case BoundFact::UnsignedLessOrEqual: return a <= b;
    case BoundFact::UnsignedGreaterOrEqual: return a >= b;
    case BoundFact::SignedLess: return sa < sb;
    case BoundFact::SignedGreater: return sa > sb;
    case BoundFact::SignedLessOrEqual: return sa <= sb;
    case BoundFact::SignedGreaterOrEqual: return sa >= sb;
    }
    return false;
}

struct Operands {
    Operands() : rng(20261227) {}
    std::uint64_t any() { return rng() & MAX; }
    std::uint64_t small() { return rng() % 1000; }

    std::vector<std::uint64_t> constants() {
        std::vector<std::uint64_t> cs = {0, 1, 2, 255, MAX - 1, MAX, MAX + 1, MAX + 2, ~std::uint64_t(1),
                                         ~std::uint64_t(0)};
        for (int i = 0; i < 24; ++i)
            cs.push_back(any());
        for (int i = 0; i < 6; ++i)
            cs.push_back(rng() | ~MAX);
        for (int i = 0; i < 16; ++i)
            cs.push_back(small());
        return cs;
    }
    // The edge values around c, values near it and random ones, all from 0 to MAX (for a c
    // above MAX, values near MAX).
    std::vector<std::uint64_t> valuesAround(std::uint64_t c) {
        if (c > MAX)
            c = MAX;
        std::vector<std::uint64_t> vs = {0, c, MAX};
        if (c > 0)
            vs.push_back(c - 1);
        if (c < MAX)
            vs.push_back(c + 1);
        for (int i = 0; i < 60; ++i) {
            const std::uint64_t d = small();
            if (c >= d)
                vs.push_back(c - d);
            if (MAX - c >= d)
                vs.push_back(c + d);
        }
        for (int i = 0; i < 100; ++i)
            vs.push_back(any());
        return vs;
    }

    std::mt19937_64 rng;
};

TEST(ConditionalJumpCpu, ValuesThatFollowAnEdgeLieInItsInterval) {
    Operands gen;
    const AST::Ptr x = V(x86_64::rax);
    const std::vector<std::uint64_t> constants = gen.constants();
    unsigned followed = 0;
    for (const Row &row : rows) {
        for (Varnel::EdgeTypeEnum edge : {COND_TAKEN, COND_NOT_TAKEN}) {
            for (bool constantFirst : {true, false}) {
                // Without a bound before the jump, and with the bound of every operand.
                for (bool bounded : {false, true}) {
                    for (std::uint64_t c : constants) {
                        BoundFact f;
                        if (constantFirst)
                            compare(f, K(c, 64), x);
                        else
                            compare(f, x, K(c, 64));
                        if (bounded)
                            f.GenFact(x, new StridedInterval(1, 0, static_cast<std::int64_t>(MAX)), false);
                        ASSERT_TRUE(f.ConditionalJumpBound(jump(row.id), edge));
                        const StridedInterval *b = f.GetBound(x);
                        if (!b)
                            continue;
                        for (std::uint64_t v : gen.valuesAround(c)) {
                            const std::uint64_t a = constantFirst ? c : v, o = constantFirst ? v : c;
                            if (!follows(row, edge, a, o))
                                continue;
                            ++followed;
                            EXPECT_TRUE(IntervalOps::member(static_cast<std::int64_t>(v), *b))
                                << "id " << row.id << " edge " << edge << (constantFirst ? " cmp c, v" : " cmp v, c")
                                << " c " << c << " v " << v << " bound " << b->format();
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(followed, 100000u) << "the operands exercise the edges";
}

TEST(ConditionalJumpCpu, RelationsHoldForOperandsThatFollowAnEdge) {
    Operands gen;
    const AST::Ptr x = V(x86_64::rax), y = V(x86_64::rbx);
    for (const Row &row : rows) {
        for (Varnel::EdgeTypeEnum edge : {COND_TAKEN, COND_NOT_TAKEN}) {
            BoundFact f;
            compare(f, x, y);
            ASSERT_TRUE(f.ConditionalJumpBound(jump(row.id), edge));
            ASSERT_EQ(f.relations.size(), 1u) << row.id;
            const BoundFact::Relation &r = f.relations[0];
            ASSERT_TRUE(r.left == x && r.right == y) << row.id;
            unsigned followed = 0;
            for (std::uint64_t c : gen.constants()) {
                for (std::uint64_t v : gen.valuesAround(c)) {
                    if (!follows(row, edge, v, c))
                        continue;
                    ++followed;
                    EXPECT_TRUE(holds(r.type, v, c)) << "id " << row.id << " edge " << edge << " relation "
                                                     << r.type << " " << v << ", " << c;
                }
            }
            EXPECT_GT(followed, 0u) << row.id << " edge " << edge;
        }
    }
}

} // namespace

#endif
