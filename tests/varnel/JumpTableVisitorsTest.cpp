/*
 * Checks the visitors that walk jump-table address expressions, mostly through tables of small
 * hand-built trees. Short helpers make the constants, variables and operations; a tree is then
 * walked with accept, and the visitor's public flags or bounds are read afterwards. Those findings
 * stay in the visitor, so the table tests make a new one for each row. The format tests ask
 * whether a table base and an index are recognised. The bound tests first fill a BoundFact with
 * known intervals, hand it to a BoundCalcVisitor and compare the interval found for the root.
 */
#include "JumpTableVisitors.h"
#include "support/IntervalOps.h"
#include "support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Travex;
using Sollux::ConstantAST;
using Sollux::OMBEROperation;
using Sollux::OmberAST;
using Sollux::VariableAST;

namespace {

const Address kTable = 0x4000; // inside the fixture's data
const Address kOutside = 0x9000000;

AST::Ptr K(std::uint64_t v) { return ConstantAST::create(v, 64); }
AST::Ptr V(MachRegister r) { return VariableAST::create(AbsRegion(Absloc(r)), 0); }
AST::Ptr Op(OMBEROperation::Op op, AST::Ptr a) { return OmberAST::create(OMBEROperation(op), a); }
AST::Ptr Op(OMBEROperation::Op op, AST::Ptr a, AST::Ptr b) {
    return OmberAST::create(OMBEROperation(op), a, b);
}
AST::Ptr Op3(OMBEROperation::Op op, AST::Ptr a, AST::Ptr b, AST::Ptr c) {
    return OmberAST::create(OMBEROperation(op), a, b, c);
}
AST::Ptr Deref(AST::Ptr a) { return OmberAST::create(OMBEROperation(OMBEROperation::opDeref, 64), a); }
const auto Add = OMBEROperation::opAdd;
const auto Shl = OMBEROperation::opShl;
const auto UMult = OMBEROperation::opUMult;
const auto SMult = OMBEROperation::opSMult;
const auto Invert = OMBEROperation::opInvert;

// Gives the program one data region, 0x4000 up to 0x4100, so that kTable is an address the program
// holds while kOutside is not.
struct Fixture {
    Fixture() { g.source.addRegion(".rodata", kTable, std::vector<unsigned char>(0x100), false); }
    Testing::SyntheticCfg g;
};

// Each row gives a tree and the three flags expected after the walk. The rows differ in where the
// base constant stands relative to the index, because the result depends on it: a multiply by 1
// counts as an index once a base was found, but not before, while a multiply by 2 counts even
// without a base.
TEST(JumpTableFormatVisitor, Shapes) {
    const AST::Ptr i = V(x86_64::rdi), j = V(x86_64::rsi);
    struct {
        const char *what;
        AST::Ptr e;
        bool incorrect, base, index;
        MachRegister indexReg;
    } rows[] = {
        {"base plus index shifted", Deref(Op(Add, K(kTable), Op(Shl, i, K(3)))), false, true, true, x86_64::rdi},
        {"index shifted plus base", Deref(Op(Add, Op(Shl, i, K(3)), K(kTable))), false, true, true, x86_64::rdi},
        {"base outside the program", Deref(Op(Add, K(kOutside), Op(Shl, i, K(3)))), true, false, false, MachRegister()},
        {"nested memory read", Deref(Op(Add, K(kTable), Deref(Op(Shl, i, K(3))))), true, false, false, MachRegister()},
        {"multiply by 1 after the base", Deref(Op(Add, K(kTable), Op(UMult, K(1), i))), false, true, true, x86_64::rdi},
        {"multiply by 1 before any base", Deref(Op(SMult, i, K(1))), false, false, false, MachRegister()},
        {"multiply by 2 before any base", Deref(Op(SMult, i, K(2))), false, false, true, x86_64::rdi},
        {"negated index", Deref(Op(Add, K(kTable), Op(Add, Op(Invert, Op(Shl, i, K(2))), K(1)))), false, true, true, x86_64::rdi},
        {"index outside any memory read", Op(Add, K(kTable), Op(Shl, i, K(3))), false, false, false, MachRegister()},
        {"only the first add is examined", Deref(Op(Add, Op(Add, K(kOutside), j), Op(Add, K(kTable), Op(Shl, i, K(3))))), false, false, true, x86_64::rdi},
    };
    for (auto &row : rows) {
        // A new graph and visitor for each row, so that flags set by one tree cannot leak into the
        // next.
        Fixture f;
        JumpTableFormatVisitor v(f.g.block(0x1000));
        row.e->accept(&v);
        EXPECT_EQ(v.incorrectFormat, row.incorrect) << row.what;
        EXPECT_EQ(v.foundTableBase, row.base) << row.what;
        EXPECT_EQ(v.foundIndex, row.index) << row.what;
        // Rows that expect no index carry a default register only to fill the column, so the
        // region is compared just where an index is due.
        if (row.index) {
            EXPECT_EQ(v.indexRegion, AbsRegion(Absloc(row.indexReg))) << row.what;
        }
    }
}

// Calls the predicate directly, without a walk. A plain variable and a shifted variable qualify; a
// shift of a sum and a lone constant do not.
TEST(JumpTableFormatVisitor, PotentialIndexing) {
    Fixture f;
    JumpTableFormatVisitor v(f.g.block(0x1000));
    const AST::Ptr i = V(x86_64::rdi);
    EXPECT_TRUE(v.PotentialIndexing(i));
    EXPECT_TRUE(v.PotentialIndexing(Op(Shl, i, K(3))));
    EXPECT_FALSE(v.PotentialIndexing(Op(Shl, Op(Add, i, K(1)), K(3))));
    // Inverting and adding 1 is two's complement negation: for i = 5, ~5 + 1 = -5. Adding 2 gives
    // -4, which is no negation of i, so the next line expects a refusal.
    EXPECT_TRUE(v.PotentialIndexing(Op(Add, Op(Invert, i), K(1))));
    EXPECT_FALSE(v.PotentialIndexing(Op(Add, Op(Invert, i), K(2))));
    EXPECT_FALSE(v.PotentialIndexing(K(5)));
}

TEST(JumpCondVisitor, FindsAnInversionAnywhere) {
    JumpCondVisitor with, without;
    // The inversion sits two levels below the root, in the right operand of the inner add, so a
    // visitor that looked only at the root or its direct children would miss it.
    Op(Add, V(x86_64::rax), Op(Add, Op(Invert, V(x86_64::rcx)), K(1)))->accept(&with);
    Op(Add, V(x86_64::rax), K(1))->accept(&without);
    EXPECT_TRUE(with.invertFound);
    EXPECT_FALSE(without.invertFound);
}

TEST(AbsRegion, CopySharesItsTree) {
    AbsRegion r(Absloc(x86_64::rax));
    r.setTree(K(4));
    AbsRegion copy(r);
    // Compares the raw pointers, not the contents: an equal but separately built tree would fail
    // here.
    EXPECT_EQ(copy.tree().get(), r.tree().get());
}

TEST(ASTVisitor, DefaultSlotsVisitNothing) {
    // A visitor that overrides nothing returns an empty pointer for every kind.
    ASTVisitor plain;
    EXPECT_FALSE(K(1)->accept(&plain));
    EXPECT_FALSE(V(x86_64::rax)->accept(&plain));
    EXPECT_FALSE(Op(Add, K(1), K(2))->accept(&plain));
    EXPECT_FALSE(Sollux::BottomAST::create(true)->accept(&plain));
}

// --- the bound of an expression under a fact ---------------------------------------------------

typedef StridedInterval SI;
// Stands for "no bound" in the expected column, where the visitor returns a null pointer. It works
// because no row expects a real interval with these values; a new row must not use them either.
const SI noBound(-7, -7, -7);

// Unlike K, lets the caller choose the width in bits, which decides where the sign bit of the
// constant lies.
AST::Ptr KW(std::uint64_t v, std::uint64_t w) { return ConstantAST::create(v, w); }
AST::Ptr Sized(OMBEROperation::Op op, std::uint64_t size, AST::Children c) {
    return OmberAST::create(OMBEROperation(op, size), c);
}

// Each row is evaluated against the same five facts, with heuristics on or off. Worked examples:
// nine + 4 moves {1, 0, 9} to {1, 4, 13}; inverting nine gives ~9 = -10 up to ~0 = -1; small << 2
// gives stride 4 from 0 to 12; nine * 4 is {4, 0, 36}, and shifting that right by 2 brings back
// {1, 0, 9}.
TEST(BoundCalcVisitor, Table) {
    const AST::Ptr nine = V(x86_64::rax);   // bounded {1, 0, 9} by the fact
    const AST::Ptr free = V(x86_64::rbx);   // not bounded
    const AST::Ptr small = V(x86_64::rcx);  // {1, 0, 3}
    // 2^62 + 2^62 is 2^63, one more than a signed 64-bit value can hold, so the upper end of wide
    // + wide cannot be represented.
    const AST::Ptr wide = V(x86_64::rdx);   // {1, 0, 2^62}, sums of two wrap
    // rsi alone has no fact, so 5 can only come from the fact on the whole sum. With 2 added on
    // top, the expected result is 5 + 2 = 7.
    const AST::Ptr stored = Op(Add, V(x86_64::rsi), K(1)); // the fact bounds this very sum
    // The address read from is unbounded, so a bound can come only from the size of the read: 8
    // bits hold 0 to 255. That step is taken with heuristics on and not otherwise.
    const AST::Ptr byteRead = Sized(OMBEROperation::opDeref, 8, {free});
    const AST::Ptr wordRead = Sized(OMBEROperation::opDeref, 32, {free});
    const AST::Ptr storedRead = Sized(OMBEROperation::opDeref, 32, {small});
    struct {
        const char *what;
        AST::Ptr e;
        bool heuristic;
        SI expected;
    } rows[] = {
        {"8-bit 0xff sign-extends", KW(0xff, 8), false, SI(-1)},
        {"8-bit 0x7f", KW(0x7f, 8), false, SI(0x7f)},
        {"1-bit 1 stays", KW(1, 1), false, SI(1)},
        {"32-bit 0x80000000", KW(0x80000000u, 32), false, SI(INT32_MIN)},
        {"63-bit top bit", KW(std::uint64_t(1) << 62, 63), false, SI(-(std::int64_t(1) << 62))},
        {"64-bit unchanged", KW(UINT64_MAX, 64), false, SI(-1)},
        {"width 0 unchanged", KW(0xff, 0), false, SI(0xff)},
        {"width above 64 unchanged", KW(0xff, 128), false, SI(0xff)},
        {"bounded variable", nine, false, SI(1, 0, 9)},
        {"free variable", free, false, noBound},
        {"add", Op(Add, nine, K(4)), false, SI(1, 4, 13)},
        {"add of a free variable", Op(Add, free, K(4)), false, noBound},
        {"and with a constant, heuristics on", Op(OMBEROperation::opAnd, free, K(15)), true, SI(1, 0, 15)},
        {"and with a constant, heuristics off", Op(OMBEROperation::opAnd, free, K(15)), false, noBound},
        {"and of two free variables is top", Op(OMBEROperation::opAnd, free, free), true, noBound},
        {"or", Op(OMBEROperation::opOr, small, K(8)), false, SI(1, 0, 15)},
        {"or of a range not from 0 is top", Op(OMBEROperation::opOr, Op(Add, small, K(4)), K(8)), false, noBound},
        {"invert", Op(Invert, nine), false, SI(1, -10, -1)},
        {"shl", Op(Shl, small, K(2)), false, SI(4, 0, 12)},
        {"rotL as shl", Op(OMBEROperation::opRotL, small, K(2)), false, SI(4, 0, 12)},
        {"shr", Op(OMBEROperation::opShr, Op(UMult, nine, K(4)), K(2)), false, SI(1, 0, 9)},
        {"rotR as shr", Op(OMBEROperation::opRotR, Op(UMult, nine, K(4)), K(2)), false, SI(1, 0, 9)},
        {"uMult", Op(UMult, small, K(8)), false, SI(8, 0, 24)},
        {"sMult", Op(SMult, K(8), small), false, SI(8, 0, 24)},
        {"one-byte read, heuristics on", byteRead, true, SI(1, 0, 255)},
        {"one-byte read, heuristics off", byteRead, false, noBound},
        {"four-byte read", wordRead, true, noBound},
        {"four-byte read the fact bounds", storedRead, false, SI(1, 0, 3)},
        {"if joins its arms", Op3(OMBEROperation::opIf, free, small, K(7)), false, SI(1, 0, 7)},
        {"if with an unbounded arm", Op3(OMBEROperation::opIf, K(1), small, free), false, noBound},
        {"a stored bound of the whole expression wins", stored, false, SI(5)},
        {"a stored bound wins over its children", Op(Add, Op(Add, V(x86_64::rsi), K(1)), K(2)), false, SI(7)},
        {"a top result is not recorded", Op(Add, Op(Add, wide, wide), K(0)), false, noBound},
        {"xor has no row", Op(OMBEROperation::opXor, small, K(1)), false, noBound},
        {"an unbounded operand leaves the parent unbounded", Op(Add, Op(OMBEROperation::opExtract, small), K(1)), false, noBound},
    };
    for (const auto &row : rows) {
        // The facts are built again for each row, so no row depends on what an earlier one left
        // behind.
        BoundFact f;
        f.GenFact(nine, new SI(1, 0, 9), false);
        f.GenFact(small, new SI(1, 0, 3), false);
        f.GenFact(wide, new SI(1, 0, std::int64_t(1) << 62), false);
        // A freshly built tree, not the pointer used in the rows. The lookup must therefore match
        // by structure, which the "stored bound" rows rely on; the 32-bit read on the next line is
        // built anew for the same reason.
        f.GenFact(Op(Add, V(x86_64::rsi), K(1)), new SI(5), false);
        f.GenFact(Sized(OMBEROperation::opDeref, 32, {V(x86_64::rcx)}), new SI(1, 0, 3), false);
        BoundCalcVisitor v(f, row.heuristic);
        row.e->accept(&v);
        const SI *b = v.GetResultBound(row.e);
        // A null result is turned into noBound first, so a missing bound shows up as a mismatch
        // with the row's name instead of a null dereference.
        EXPECT_EQ(b ? *b : noBound, row.expected) << row.what;
    }
}

TEST(BoundCalcVisitor, AStoredBoundStopsTheWalk) {
    BoundFact f;
    const AST::Ptr inner = V(x86_64::rax);
    const AST::Ptr sum = Op(Add, inner, K(1));
    // Without the fact on the sum, this one would give {1, 1, 10}. The expected 3 thus shows which
    // of the two was used.
    f.GenFact(inner, new SI(1, 0, 9), false);
    f.GenFact(Op(Add, V(x86_64::rax), K(1)), new SI(3), false);
    BoundCalcVisitor v(f, false);
    sum->accept(&v);
    EXPECT_EQ(*v.GetResultBound(sum), SI(3));
    EXPECT_EQ(v.GetResultBound(inner), nullptr) << "the children are not visited";
    // One entry, the sum: neither the variable nor the constant 1 below it was recorded.
    EXPECT_EQ(v.bounds.size(), 1u);
    // The intervals are the visitor's own: the fact's stay as they were.
    v.GetResultBound(sum)->Add(SI(1));
    // The visitor's interval is now 3 + 1 = 4; had the two shared one object, the fact would read
    // 4 as well.
    EXPECT_EQ(*f.GetBound(sum), SI(3));
}

TEST(BoundCalcVisitor, ASharedSubtreeIsStoredOnce) {
    BoundFact f;
    const AST::Ptr i = V(x86_64::rax);
    f.GenFact(i, new SI(1, 0, 9), false);
    const AST::Ptr shared = Op(Shl, i, K(1));
    const AST::Ptr e = Op(Add, shared, shared);
    BoundCalcVisitor v(f, false);
    e->accept(&v);
    // {1, 0, 9} shifted left by 1 is {2, 0, 18}, and that added to itself is {2, 0, 36}. Both
    // operands of the add are the same node, so the shift is reached by two paths but counts once
    // below.
    EXPECT_EQ(*v.GetResultBound(e), SI(2, 0, 36));
    EXPECT_EQ(v.bounds.size(), 4u) << "i, the constant 1, the shared shl and the sum";
}

TEST(BoundCalcVisitor, ConstantDebugLine) {
    BoundFact f;
    BoundCalcVisitor v(f, false);
    trx_debug_initialized = true;
    // The level is a global, so it is set back to 0 right after the capture, before the check, to
    // keep later tests quiet.
    trx_debug_parsing = 1;
    testing::internal::CaptureStderr();
    KW(0xff, 8)->accept(&v);
    const std::string out = testing::internal::GetCapturedStderr();
    trx_debug_parsing = 0;
    // The line shows the value after sign extension: 0xff in 8 bits prints as -1, not 255.
    EXPECT_EQ(out, "\t\tGet a constant -1\n");
}

} // namespace
