// The simplification driver, its generic rewrites and the arithmetic simplifiers. Every row
// that changes an expression is also proved equal to the unsimplified tree by z3.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicConcrete.h"
#include "SymbolicTreeMaker.h"
#include "SymbolicZ3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using Tindle::Container::BitVector;

// A node as built, without the driver.
Ptr raw(Operator op, const Nodes &children, const std::string &comment = "") {
    // The reference side of the comparisons in these tests: the constructor keeps operator,
    // operands and their order as given, and the width argument 0 has the width derived from the
    // operands.
    return Ptr(new Interior(0, op, children, comment));
}

std::string text(const Ptr &node) {
    std::ostringstream out;
    out << *node;
    return out.str();
}

// A constant of @p nBits bits from its hexadecimal digits, for widths beyond 64.
Ptr hexConstant(std::uint64_t nBits, std::uint64_t high, std::uint64_t low) {
    // The value is high * 2^64 + low. The upper range starts at bit 64 and is nBits - 64 bits
    // long, so nBits must be greater than 64. For example (65, 1, 1) is 2^64 + 1.
    BitVector bits(nBits);
    bits.fromInteger(Tindle::Container::BitRange::baseSize(0, 64), low);
    bits.fromInteger(Tindle::Container::BitRange::baseSize(64, nBits - 64), high);
    return makeConstant(bits);
}

// z3's answer to a != b: unsat means equal for every value of the variables.
z3::check_result differ(const Ptr &a, const Ptr &b, std::string *model = nullptr) {
    z3::context ctx;
    // One translator serves both sides, so that a variable occurring in both becomes the same z3
    // constant. With two separate ones the proof could compare unrelated unknowns.
    TestSupport::Z3Translator tr(ctx);
    z3::solver solver(ctx);
    solver.add(tr.translate(a) != tr.translate(b));
    z3::check_result r = solver.check();
    // A model exists only after a sat answer. It holds variable values for which the two sides
    // differ, which is what a failure message needs.
    if (z3::sat == r && model)
        *model = Z3_model_to_string(ctx, solver.get_model());
    return r;
}

void expectProvedEqual(const Ptr &a, const Ptr &b) {
    std::string model;
    // Only unsat passes; an unknown answer from the solver fails as well as sat does. The model
    // can be streamed here because the macro evaluates its arguments, and so fills the string,
    // before it builds the message.
    EXPECT_EQ(z3::unsat, differ(a, b, &model)) << text(a) << " vs " << text(b) << "\n" << model;
}

// The z3 value of a ground expression with the variables set by @p values.
std::string valueWith(const Ptr &e, const std::vector<std::pair<Ptr, std::string>> &values) {
    z3::context ctx;
    TestSupport::Z3Translator tr(ctx);
    z3::expr term = tr.translate(e);
    z3::expr_vector from(ctx), to(ctx);
    // The two vectors run in parallel, variable and value. Values are decimal strings so that
    // 128-bit ones fit.
    for (const auto &v : values) {
        from.push_back(tr.translate(v.first));
        to.push_back(ctx.bv_val(v.second.c_str(), static_cast<unsigned>(v.first->nBits())));
    }
    // The term becomes a numeral only if each variable in it was given a value; the decimal string
    // can be read only from a numeral.
    return term.substitute(from, to).simplify().get_decimal_string(0);
}

// A mismatch is recorded as a non-fatal failure and null is returned. A caller that goes on to use
// the pointer should therefore stop first with ASSERT_TRUE. The pointer does not keep the node
// alive, so the Ptr must outlive it.
Interior *interior(const Ptr &node) {
    Interior *in = dynamic_cast<Interior *>(getRawPointer(node));
    EXPECT_TRUE(in) << text(node);
    return in;
}

//------------------------------------------------------------------------------------------------
// Driver and generic rewrites
//------------------------------------------------------------------------------------------------

TEST(Driver, IdentityElements) {
    Ptr x32 = makeVariable(32), x8 = makeVariable(8), x128 = makeVariable(128);
    // Comparing raw pointers demands the operand itself, not an equal copy. The cases cover the
    // identity on either side, and both 0 and all ones as the identity.
    EXPECT_EQ(getRawPointer(makeAdd(x32, makeInteger(32, 0))), getRawPointer(x32));
    EXPECT_EQ(getRawPointer(makeOr(makeInteger(32, 0), x32)), getRawPointer(x32));
    EXPECT_EQ(getRawPointer(makeAnd(x8, makeInteger(8, 0xff))), getRawPointer(x8));
    EXPECT_EQ(getRawPointer(makeAdd(x128, makeInteger(128, 0))), getRawPointer(x128));

    // All ones over 128 bits is more than the 64 bits of the identity value.
    BitVector ones(128);
    ones.set();
    Ptr kept = makeAnd(x128, makeConstant(ones));
    ASSERT_TRUE(interior(kept));
    // Two operands remain: the constant was neither dropped nor merged into x.
    EXPECT_EQ(interior(kept)->nChildren(), 2u);

    // Every operand an identity: the identity itself, with the node's comment.
    Ptr zero = Interior::create(0, OpAdd, makeInteger(16, 0), makeInteger(16, 0), "sum");
    ASSERT_TRUE(zero->isNumber());
    EXPECT_EQ(zero->toInt(), 0u);
    // Neither zero had a comment, so this one can only have been put on the result from the node
    // being simplified.
    EXPECT_EQ(zero->comment(), "sum");
}

// The 128-bit constant whose low 64 bits are ones is not the identity of a 128-bit and:
// dropping it turned (and x c) into x, which differs at this x.
TEST(Driver, WideAllOnesIsNoIdentity) {
    // Here c is 2^64 - 1 in 128 bits, so the and clears the upper half of x. Dropping c would be
    // right only for an x below 2^64.
    Ptr x = makeVariable(128);
    Ptr c = hexConstant(128, 0, UINT64_MAX);
    Ptr e = makeAnd(x, c);
    ASSERT_TRUE(interior(e));
    EXPECT_EQ(interior(e)->nChildren(), 2u);
    const std::string at = "340282366920938458722561380488413446144";  // 0xfffffffffffffeff0...0
    // At this x only bits of the upper half are set, so the and gives 0 while x itself is not 0.
    // This shows concretely that the two expressions differ.
    EXPECT_NE(valueWith(x, {{x, at}}), valueWith(raw(OpAnd, {x, c}), {{x, at}}));
    expectProvedEqual(e, raw(OpAnd, {x, c}));
}

TEST(Driver, ProductsWiden) {
    // x * 1 is as wide as both factors: the zero extension of x.
    Ptr x = makeVariable(32);
    // A product is as wide as its factors together, 32 + 32 = 64 bits. Returning x itself for x *
    // 1 would change the width of the expression.
    Ptr e = makeMul(x, makeInteger(32, 1));
    ASSERT_TRUE(interior(e));
    EXPECT_EQ(interior(e)->getOperator(), OpExtend);
    EXPECT_EQ(e->nBits(), 64u);
    EXPECT_EQ(getRawPointer(interior(e)->child(1)), getRawPointer(x));
    // The size constant need only hold the number 64, for which 8 bits are enough.
    EXPECT_EQ(interior(e)->child(0)->nBits(), 8u);
    expectProvedEqual(e, raw(OpMul, {x, makeInteger(32, 1)}));

    // A 256-bit product: the width 256 needs a 32-bit size constant.
    Ptr w = makeVariable(128);
    Ptr wide = makeMul(w, makeInteger(128, 1));
    ASSERT_TRUE(interior(wide));
    EXPECT_EQ(interior(wide)->getOperator(), OpExtend);
    EXPECT_EQ(wide->nBits(), 256u);
    // Eight bits reach only 255, so a size of 256 stored in them would wrap to 0.
    EXPECT_EQ(interior(wide)->child(0)->nBits(), 32u);
    EXPECT_EQ(interior(wide)->child(0)->toInt(), 256u);

    // Two 32-bit constants: one 64-bit constant.
    Ptr k = makeMul(makeInteger(32, 0x10001), makeInteger(32, 0x10000));
    ASSERT_TRUE(k->isNumber());
    EXPECT_EQ(k->nBits(), 64u);
    // 0x10001 * 0x10000 needs 33 bits. Folded in 32 bits it would lose its top bit and give
    // 0x10000.
    EXPECT_EQ(k->toInt(), 0x100010000ull);
}

TEST(Driver, FlatteningAndOrder) {
    Ptr a = makeVariable(16, "", FlagIndet), b = makeVariable(16), c = makeVariable(16, "", 0x10);
    Ptr inner = makeOr(a, b);
    Ptr e = Interior::create(0, OpOr, inner, c, "outer");
    Interior *in = interior(e);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->getOperator(), OpOr);
    Nodes expected = {a, b, c};
    // The order of fresh variables is not assumed. The expected list is sorted with the library's
    // own comparator, so the test checks that the operands were flattened and sorted, not which
    // variable comes first.
    std::sort(expected.begin(), expected.end(), commutative_order);
    ASSERT_EQ(in->nChildren(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(getRawPointer(in->child(i)), getRawPointer(expected[i]));
    // The result carries the flags of operands from both levels: FlagIndet from a, inside the
    // inner or, and 0x10 from c.
    EXPECT_EQ(e->flags(), FlagIndet | 0x10u);
    EXPECT_EQ(e->comment(), "outer");

    // Constants sort last and fold into one; a run is never merged across another operand.
    Ptr v = makeVariable(8);
    Ptr sum = makeAdd(makeAdd(makeInteger(8, 1), v), makeInteger(8, 2));
    // Three steps must work together: the inner sum is flattened, the constants move to the end,
    // and there 1 and 2 become neighbours and fold to 3.
    EXPECT_TRUE(sum->isEquivalentTo(raw(OpAdd, {v, makeInteger(8, 3)}))) << text(sum);
    Ptr split = raw(OpAdd, {makeInteger(16, 1), a, makeInteger(16, 2)});
    // Called directly on an unsorted node, the fold sees 1 and 2 separated by a, so there is no
    // run of constants. The node itself comes back.
    EXPECT_EQ(getRawPointer(interior(split)->foldConstants(AddSimplifier())), getRawPointer(split));
}

TEST(Driver, InvolutionsAndNesting) {
    Ptr x = makeVariable(64);
    // Two inversions or two negations cancel, and the very node x must come back.
    EXPECT_EQ(getRawPointer(makeInvert(makeInvert(x))), getRawPointer(x));
    EXPECT_EQ(getRawPointer(makeNegate(makeNegate(x))), getRawPointer(x));

    // shl0(2, shl0(3, x)): one shift by 5, the sum one bit wider than the amounts, which the
    // shift rules then turn into the low 59 bits of x above five zeros.
    Ptr written = raw(OpShl0, {makeInteger(8, 2), raw(OpShl0, {makeInteger(8, 3), x})});
    Ptr e = makeShl0(makeInteger(8, 2), makeShl0(makeInteger(8, 3), x));
    EXPECT_TRUE(e->isEquivalentTo(
        raw(OpConcat, {raw(OpExtract, {makeInteger(32, 0), makeInteger(32, 59), x}),
                       makeInteger(5, 0)})))
        << text(e);
    // The proof compares with the tree as written, so it covers the merging of the amounts and the
    // later rewrite to a concatenation together.
    expectProvedEqual(e, written);
    Interior *in = interior(written);
    ASSERT_TRUE(in);
    // Called directly on the written tree, this step only merges the two shifts, which makes the
    // sum visible before the shift rules consume it.
    Ptr nested = in->additiveNesting();
    ASSERT_TRUE(interior(nested));
    ASSERT_TRUE(interior(nested)->child(0)->isNumber());
    EXPECT_EQ(interior(nested)->child(0)->toInt(), 5u);
    // Both amounts are 8 bits wide; the ninth bit holds a possible carry.
    EXPECT_EQ(interior(nested)->child(0)->nBits(), 9u);
}

// 200 + 100 does not wrap to 44 in 8 bits: the shift moves every bit out. The 8-bit sum
// differs from the nested shifts at this x.
TEST(Driver, NestedShiftAmountsDoNotWrap) {
    Ptr x = makeVariable(64);
    // The logical shifts by 300 give their fill; the arithmetic one keeps the amount 300.
    for (Operator op : {OpShl0, OpShl1, OpShr0, OpShr1, OpAsr}) {
        SCOPED_TRACE(toStr(op));
        Ptr nested = raw(op, {makeInteger(8, 200), raw(op, {makeInteger(8, 100), x})});
        Ptr e = Interior::create(0, op, makeInteger(8, 200),
                                 Interior::create(0, op, makeInteger(8, 100), x));
        // The fill of an arithmetic shift is the top bit of x, which is unknown, so the result is
        // no constant and the merged amount stays visible. In 8 bits it would be 300 - 256 = 44.
        if (OpAsr == op) {
            ASSERT_TRUE(interior(e));
            ASSERT_TRUE(interior(e)->child(0)->isNumber());
            EXPECT_EQ(interior(e)->child(0)->toInt(), 300u);
        } else {
            ASSERT_TRUE(e->isNumber()) << text(e);
            // The fill is ones for the two shifts that bring in ones and zeros for the other two,
            // over all 64 bits of x.
            EXPECT_EQ(e->toInt(), OpShl1 == op || OpShr1 == op ? UINT64_MAX : 0u);
        }
        expectProvedEqual(e, nested);
    }
    Ptr nested = raw(OpShl0, {makeInteger(8, 200), raw(OpShl0, {makeInteger(8, 100), x})});
    // The amount that an 8-bit sum of 200 and 100 would give, kept as a counterexample.
    Ptr wrapped = raw(OpShl0, {makeInteger(8, 44), x});
    // This x occupies the low 20 bits. Shifted left by 44 they just fit into the top of 64 bits,
    // so the wrapped form is not zero, while the true shift by 300 leaves nothing.
    const std::vector<std::pair<Ptr, std::string>> at = {{x, std::to_string(0xfffdfull)}};
    EXPECT_EQ(valueWith(nested, at), "0");
    EXPECT_NE(valueWith(wrapped, at), "0");
}

TEST(Driver, OperatorsWithoutSteps) {
    Ptr m = makeMemory(32, 8), addr = makeVariable(32), v = makeVariable(8);
    // The sum addr + 0 is reduced to addr while the operand is being made, so the read receives
    // addr itself. The read adds no rewriting of its own.
    Ptr r = makeRead(m, makeAdd(addr, makeInteger(32, 0)));
    ASSERT_TRUE(interior(r));
    EXPECT_EQ(interior(r)->getOperator(), OpRead);
    EXPECT_EQ(getRawPointer(interior(r)->child(1)), getRawPointer(addr));
    Ptr w = makeWrite(m, addr, v);
    EXPECT_EQ(interior(w)->getOperator(), OpWrite);
    EXPECT_EQ(getRawPointer(interior(w)->child(0)), getRawPointer(m));

    // Inequality is only sorted: the constant goes last, x != x stays.
    Ptr five = makeInteger(8, 5);
    Ptr ne = makeNe(five, v);
    ASSERT_TRUE(interior(ne));
    EXPECT_EQ(getRawPointer(interior(ne)->child(0)), getRawPointer(v));
    EXPECT_EQ(getRawPointer(interior(ne)->child(1)), getRawPointer(five));
    // Not folded to false, unlike the equality of a value with itself, which becomes a constant.
    EXPECT_TRUE(interior(makeNe(v, v)));

    // The exclusive or has no identity step.
    Ptr x = makeXor(v, makeInteger(8, 0));
    ASSERT_TRUE(interior(x));
    // Both operands stay, although a zero changes nothing in an exclusive or.
    EXPECT_EQ(interior(x)->nChildren(), 2u);
}

TEST(Driver, StepsAnswerThemselvesWhenNothingChanges) {
    Ptr x = makeVariable(8), y = makeVariable(8);
    // A sum from the factory is already flat and sorted, so none of the steps below has anything
    // to do. Each then returns the very node it was called on, which is how a step reports that
    // nothing changed; an equal copy would not do.
    Ptr sorted = makeAdd(x, y);
    Interior *in = interior(sorted);
    ASSERT_TRUE(in);
    EXPECT_EQ(getRawPointer(in->associative()), in);
    EXPECT_EQ(getRawPointer(in->commutative()), in);
    EXPECT_EQ(getRawPointer(in->identity(0)), in);
    EXPECT_EQ(getRawPointer(in->involutary()), in);
    EXPECT_EQ(getRawPointer(in->additiveNesting()), in);
    EXPECT_EQ(getRawPointer(in->unaryNoOp()), in);
    EXPECT_EQ(getRawPointer(in->rewrite(AddSimplifier())), in);
    EXPECT_EQ(getRawPointer(in->foldConstants(AddSimplifier())), in);
    Ptr neg = makeNegate(x);
    // This step returns the only operand whatever the operator is, even for a negation, where that
    // changes the value. It is therefore right only for operators whose single operand is the
    // result, such as a sum or an and of one term, and the choice is the caller's.
    EXPECT_EQ(getRawPointer(interior(neg)->unaryNoOp()), getRawPointer(x));

    // Deep flattening keeps left-to-right order.
    Ptr z = makeVariable(8), w = makeVariable(8);
    // Operand order carries meaning in a concatenation, so this checks flattening alone: three
    // levels become one list and x, y, z, w keep their places.
    Ptr nested = raw(OpConcat, {raw(OpConcat, {x, raw(OpConcat, {y, z})}), w});
    InteriorPtr flat = interior(nested)->associative();
    ASSERT_EQ(flat->nChildren(), 4u);
    EXPECT_EQ(getRawPointer(flat->child(0)), getRawPointer(x));
    EXPECT_EQ(getRawPointer(flat->child(1)), getRawPointer(y));
    EXPECT_EQ(getRawPointer(flat->child(2)), getRawPointer(z));
    EXPECT_EQ(getRawPointer(flat->child(3)), getRawPointer(w));
}

// The base simplifier answers "no change" to both questions, and so does a simplifier for what
// it does not override: the products fold but have no rewrite, the extraction has no fold.
TEST(Driver, WhatASimplifierDoesNotOverrideChangesNothing) {
    Ptr sum = raw(OpAdd, {makeInteger(8, 1), makeInteger(8, 2)});
    Ptr product = raw(OpMul, {makeInteger(8, 3), makeInteger(8, 5)});
    Ptr extraction = raw(OpExtract, {makeInteger(32, 0), makeInteger(32, 4), makeInteger(8, 0x5a)});
    // Each of the three could be reduced by the right simplifier, so an unchanged node shows that
    // the base class did nothing, not that there was nothing to do.
    for (const Ptr &e : {sum, product, extraction}) {
        EXPECT_EQ(getRawPointer(interior(e)->rewrite(Simplifier())), getRawPointer(e));
        EXPECT_EQ(getRawPointer(interior(e)->foldConstants(Simplifier())), getRawPointer(e));
    }
    EXPECT_EQ(getRawPointer(interior(product)->rewrite(UmulSimplifier())), getRawPointer(product));
    EXPECT_EQ(getRawPointer(interior(product)->rewrite(SmulSimplifier())), getRawPointer(product));
    // The same product that has no rewrite does fold, 3 * 5 = 15.
    EXPECT_EQ(interior(product)->foldConstants(UmulSimplifier())->toInt(), 15u);
    // The extraction simplifier defines no fold, so even two plain constants stay as they are.
    EXPECT_EQ(getRawPointer(interior(sum)->foldConstants(ExtractSimplifier())), getRawPointer(sum));
    // The low 4 bits of 0x5a are 0xa. Extraction works through the rewrite, not through the fold
    // of constant runs.
    EXPECT_EQ(interior(extraction)->rewrite(ExtractSimplifier())->toInt(), 0xau);
}

TEST(Driver, WidthErrorsPassThrough) {
    Ptr x = makeVariable(8);
    // The error about unequal widths must come out of the factory unchanged; the driver neither
    // catches it nor builds a node.
    EXPECT_THROW(makeAdd(x, makeVariable(16)), Exception);
}

//------------------------------------------------------------------------------------------------
// Arithmetic simplifiers
//------------------------------------------------------------------------------------------------

struct Row {
    const char *name;
    std::function<Ptr()> unsimplified;            // the expression as written
    std::function<void(const Ptr &, const Ptr &)> check;  // (made, as written)
};

// The returned check holds copies of its arguments, since it runs long after this call. A row that
// names no comment also demands that the result has none. The fatal assertion leaves only the
// check, so runRows still goes on to the width and the proof.
std::function<void(const Ptr &, const Ptr &)> isConstant(std::uint64_t nBits, std::uint64_t value,
                                                         const std::string &comment = "") {
    return [=](const Ptr &made, const Ptr &) {
        ASSERT_TRUE(made->isNumber()) << text(made);
        EXPECT_EQ(made->nBits(), nBits);
        EXPECT_EQ(made->toInt(), value);
        EXPECT_EQ(made->comment(), comment);
    };
}

// Compares by structure, because the driver may build a new node that merely equals the expected
// one.
std::function<void(const Ptr &, const Ptr &)> isNode(const Ptr &expected) {
    return [=](const Ptr &made, const Ptr &) {
        EXPECT_TRUE(made->isEquivalentTo(expected)) << text(made) << " vs " << text(expected);
    };
}

// Unchanged: the same operator over the same children.
void unchanged(const Ptr &made, const Ptr &written) {
    // The first assertion gives a clear failure if the expression collapsed to a leaf; the second
    // compares the whole tree with the written one.
    ASSERT_TRUE(interior(made));
    EXPECT_TRUE(made->isEquivalentTo(written)) << text(made);
}

// The driver applied to a written tree whose children are already simplified.
Ptr simplified(const Ptr &written) {
    // Repeats the written node through Interior::create with the same operator, children, comment
    // and flags. The children are passed on as they are, so a raw child stays raw unless a rule
    // for this node looks into it.
    Interior *in = interior(written);
    return Interior::create(0, in->getOperator(), in->children(), in->comment(), in->flags());
}

Ptr k8(std::uint64_t v) { return makeInteger(8, v); }

// Each row through the driver, checked, and proved equal to the row as written.
void runRows(const std::vector<Row> &rows) {
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The expression is built here, within the trace for its row, so a failure or an exception
        // while building is reported in the right place.
        Ptr written = row.unsimplified();
        Ptr made = simplified(written);
        row.check(made, written);
        // Checked apart from the proof because a rewrite that changes the width is wrong even
        // where the values agree.
        EXPECT_EQ(made->nBits(), written->nBits());
        expectProvedEqual(made, written);
    }
}

TEST(Arithmetic, Rows) {
    Ptr x = makeVariable(32), y = makeVariable(32), a = makeVariable(16), b = makeVariable(16),
        c = makeVariable(16), x8 = makeVariable(8), y8 = makeVariable(8);
    // Worked values: each x + ~x is -1, so two of them give -2 = 0xfe. As signed numbers 0xfc / 2
    // is -4 / 2 = -2 = 0xfe, unsigned it is 126 = 0x7e. A signed remainder takes the sign of the
    // dividend, -7 mod 2 = -1. A quotient has the dividend's width and a remainder the divisor's,
    // so 16-bit -7 mod 8-bit 4 gives -3 as 8-bit 0xfd. Division by zero is left standing.
    const std::vector<Row> rows = {
        {"dualThenOther", [&] { return raw(OpAdd, {x, makeNegate(x), y}); }, isNode(y)},
        {"dualsToZero", [&] { return raw(OpAdd, {x, makeNegate(x)}, "c"); },
         isConstant(32, 0, "c")},
        {"negationFirst", [&] { return raw(OpAdd, {makeNegate(x), x}); }, isConstant(32, 0)},
        {"complement", [&] { return raw(OpAdd, {x8, makeInvert(x8)}); }, isConstant(8, 0xff)},
        {"twoComplements",
         [&] { return raw(OpAdd, {x8, makeInvert(x8), makeInvert(y8), y8}); },
         isConstant(8, 0xfe)},
        {"negatedSum", [&] { return raw(OpAdd, {makeNegate(makeAdd(a, b)), c}); },
         isNode(Interior::create(0, OpAdd, {makeNegate(a), makeNegate(b), c}))},
        {"foldCarryDropped", [&] { return raw(OpAdd, {k8(0xff), k8(0x02)}); }, isConstant(8, 1)},
        {"negateConstant", [&] { return raw(OpNegate, {k8(3)}); }, isConstant(8, 0xfd)},
        {"product32x32",
         [&] { return raw(OpMul, {makeInteger(32, 0xffffffff), makeInteger(32, 0xffffffff)}); },
         isConstant(64, 0xfffffffe00000001ull)},
        {"product40x32",
         [&] { return raw(OpMul, {makeInteger(40, 3), makeInteger(32, 5)}); },
         [](const Ptr &made, const Ptr &) {
             // The product would be 40 + 32 = 72 bits wide, beyond the 64 bits within which
             // products fold, so both factors remain.
             ASSERT_TRUE(interior(made));
             EXPECT_EQ(interior(made)->nChildren(), 2u);
         }},
        // Signed factors are sign-extended to the product's width.
        {"signedProduct", [&] { return raw(OpSignedMul, {k8(0xff), k8(0x02)}); },
         isConstant(16, 0xfffe)},
        {"signedDiv", [&] { return raw(OpSignedDiv, {k8(0xfc), k8(0x02)}); }, isConstant(8, 0xfe)},
        {"unsignedDiv", [&] { return raw(OpDiv, {k8(0xfc), k8(0x02)}); }, isConstant(8, 0x7e)},
        {"signedMod", [&] { return raw(OpSignedMod, {k8(0xf9), k8(0x02)}); },
         isConstant(8, 0xff)},
        {"unsignedMod", [&] { return raw(OpMod, {k8(0xf9), k8(0x02)}); }, isConstant(8, 0x01)},
        {"divWidths",
         [&] { return raw(OpDiv, {makeInteger(16, 0x1234), k8(0x10)}); }, isConstant(16, 0x123)},
        {"modWidths",
         [&] { return raw(OpSignedMod, {makeInteger(16, 0xfff9), k8(0x04)}); },
         isConstant(8, 0xfd)},
        {"signedDivZero", [&] { return raw(OpSignedDiv, {k8(0xfc), k8(0)}); }, unchanged},
        {"signedModZero", [&] { return raw(OpSignedMod, {k8(0xfc), k8(0)}); }, unchanged},
        {"unsignedDivZero", [&] { return raw(OpDiv, {k8(0xfc), k8(0)}); }, unchanged},
        {"unsignedModZero", [&] { return raw(OpMod, {k8(0xfc), k8(0)}); }, unchanged},
        // The most negative value by -1: the dividend and 0, without overflow.
        {"minByMinusOneDiv",
         [&] {
             // The quotient 2^63 does not fit a signed 64-bit number, and in C++ the plain
             // division would be undefined behavior. The expected result is the wrapped value,
             // which is the dividend again.
             return raw(OpSignedDiv, {makeInteger(64, 0x8000000000000000ull),
                                      makeInteger(64, UINT64_MAX)});
         },
         isConstant(64, 0x8000000000000000ull)},
        {"minByMinusOneMod",
         [&] {
             // The remainder needs the same care, since the C++ operator is undefined for this
             // pair too, although the mathematical remainder is simply 0.
             return raw(OpSignedMod, {makeInteger(64, 0x8000000000000000ull),
                                      makeInteger(64, UINT64_MAX)});
         },
         isConstant(64, 0)},
        {"signExtendConstant", [&] { return raw(OpSignExtend, {k8(16), k8(0x80)}); },
         isConstant(16, 0xff80)},
        {"zeroExtendConstant", [&] { return raw(OpExtend, {k8(16), k8(0x80)}); },
         isConstant(16, 0x0080)},
        {"truncateConstant", [&] { return raw(OpSignExtend, {k8(4), k8(0x9c)}); },
         isConstant(4, 0xc)},
        {"extendToOwnWidth", [&] { return raw(OpExtend, {k8(32), x}); }, isNode(x)},
        {"signExtendToOwnWidth", [&] { return raw(OpSignExtend, {k8(32), x}); }, isNode(x)},
        {"narrowing", [&] { return raw(OpExtend, {k8(16), x}); },
         isNode(raw(OpExtract, {makeInteger(32, 0), makeInteger(32, 16), x}))},
        {"signedNarrowing", [&] { return raw(OpSignExtend, {k8(16), x}); },
         isNode(raw(OpExtract, {makeInteger(32, 0), makeInteger(32, 16), x}))},
        {"wideningVariable", [&] { return raw(OpSignExtend, {k8(64), x}); }, unchanged},
    };
    // The row functions refer to the local variables by reference, so the rows have to run before
    // this scope ends.
    runRows(rows);
}

// The constant folds beside z3's own evaluation of the ground terms, at the edges of widths.
TEST(Arithmetic, ConstantFoldsMatchZ3) {
    // Makes one of six bit patterns at any width, going through BitVector so that 65 and 128 bits
    // work too. At width 1 several coincide: 1, all ones and the minimum are all the single bit 1.
    auto value = [](std::uint64_t nBits, int which) -> Ptr {
        BitVector bits(nBits);
        switch (which) {
            case 0: break;                                   // 0
            case 1: bits.fromInteger(1); break;              // 1
            case 2: bits.set(); break;                       // all ones, -1
            // Only the top bit is set, the most negative signed value: 0x80 in 8 bits.
            case 3: bits.set(Tindle::Container::BitRange::baseSize(nBits - 1, 1)); break;  // min
            case 4:                                          // max
                bits.set();
                // All ones with the top bit cleared, the largest signed value: 0x7f in 8 bits.
                bits.clear(Tindle::Container::BitRange::baseSize(nBits - 1, 1));
                break;
            default: bits.fromInteger(0x9e3779b97f4a7c15ull); break;
        }
        return makeConstant(bits);
    };
    // The widths lie on both sides of a 64-bit word, with one bit as the smallest case and two
    // full words as the largest.
    const std::vector<std::uint64_t> widths = {1, 8, 63, 64, 65, 128};
    int nFolded = 0;
    z3::context ctx;
    for (std::uint64_t w : widths) {
        // The second operand is first as wide as the first and then 8 bits wide, so operators that
        // accept mixed widths are tried with both. For w = 8 the two passes are the same.
        for (std::uint64_t w2 : {w, std::uint64_t(8)}) {
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) {
                    Ptr p = value(w, i), q = value(w2, j);
                    // These operators accept operands of different widths. In the extensions w2 is
                    // the new size, so a 1-bit p is widened to 8 bits while a 128-bit p is cut
                    // down to 8.
                    std::vector<Ptr> written = {
                        raw(OpDiv, {p, q}), raw(OpMod, {p, q}), raw(OpSignedDiv, {p, q}),
                        raw(OpSignedMod, {p, q}), raw(OpMul, {p, q}), raw(OpSignedMul, {p, q}),
                        raw(OpNegate, {p}), raw(OpExtend, {makeInteger(32, w2), p}),
                        raw(OpSignExtend, {makeInteger(32, w2), p})};
                    // Bitwise, concatenation, shifts and rotations (q the amount), bit searches
                    // and comparisons.
                    for (Operator op : {OpInvert, OpZerop, OpLssb, OpMssb})
                        written.push_back(raw(op, {p}));
                    written.push_back(raw(OpConcat, {p, q}));
                    // The amount is the first operand of a shift or rotation, hence q before p.
                    for (Operator op : {OpShl0, OpShl1, OpShr0, OpShr1, OpAsr, OpRol, OpRor})
                        written.push_back(raw(op, {q, p}));
                    // The operators in this group are tried only with operands of equal width.
                    if (w == w2) {
                        for (Operator op : {OpAdd, OpAnd, OpOr, OpXor, OpBooleanAnd,
                                            OpBooleanOr, OpEq, OpSignedGe,
                                            OpSignedGt, OpSignedLe, OpSignedLt, OpGe, OpGt, OpLe,
                                            OpLt})
                            written.push_back(raw(op, {p, q}));
                    }
                    for (const Ptr &e : written) {
                        Ptr made = simplified(e);
                        // Some rows rightly stay expressions, such as a division by zero or a
                        // product wider than 64 bits. They give no constant to compare, so they
                        // are passed over.
                        if (!made->isNumber())
                            continue;
                        ++nFolded;
                        TestSupport::Z3Translator tr(ctx);
                        // There are no variables in the written tree, so z3's simplifier alone
                        // reduces it to a numeral, without a solver run. Decimal strings are
                        // compared because they work at any width.
                        z3::expr reference = tr.translate(e).simplify();
                        ASSERT_TRUE(reference.is_numeral()) << text(e);
                        EXPECT_EQ(tr.translate(made).simplify().get_decimal_string(0),
                                  reference.get_decimal_string(0))
                            << text(e) << " folded to " << text(made);
                        // The concrete evaluator (up to 128 bits) agrees with z3 on the same
                        // rows.
                        if (e->nBits() > 128)
                            continue;
                        // A third, independent computation of the same value. If the fold and z3
                        // disagree, it helps to show which of them is off. Products and
                        // concatenations of two 128-bit operands are 256 bits wide and do not get
                        // here.
                        TestSupport::ConcreteEvaluator eval;
                        EXPECT_EQ(TestSupport::decimal(eval.evaluate(e)),
                                  reference.get_decimal_string(0))
                            << text(e);
                    }
                }
            }
        }
    }
    // Rows that do not fold are skipped, so without this count the test would pass even if nothing
    // folded at all.
    EXPECT_GT(nFolded, 0);
}

//------------------------------------------------------------------------------------------------
// Bitwise, concatenation and extraction simplifiers
//------------------------------------------------------------------------------------------------

// The comment and flags a row's result carries.
std::function<void(const Ptr &, const Ptr &)> carries(std::function<void(const Ptr &, const Ptr &)> check,
                                                      const std::string &comment, unsigned flags) {
    // Runs the wrapped check first and then looks at comment and flags. If the wrapped check is
    // isConstant, it compares the comment too, so a row with a comment has to name it in both
    // places.
    return [=](const Ptr &made, const Ptr &written) {
        check(made, written);
        EXPECT_EQ(made->comment(), comment);
        EXPECT_EQ(made->flags(), flags);
    };
}

// Selects the bits from b up to but not including e, counted from the lowest bit as 0, so the
// result is e - b bits wide. It is built raw, so expected trees are not simplified on the way.
Ptr extract(std::uint64_t b, std::uint64_t e, const Ptr &x) {
    return raw(OpExtract, {makeInteger(32, b), makeInteger(32, e), x});
}

TEST(Bitwise, Rows) {
    Ptr x = makeVariable(8), y = makeVariable(8), a = makeVariable(8), b = makeVariable(8),
        x16 = makeVariable(16), x32 = makeVariable(32);
    // The first operand of a concatenation is the high part: in (concat a b) of two bytes, b is
    // bits 0 to 7 and a is bits 8 to 15. Bits 4 to 12 are thus the low half of a above the high
    // half of b. Nested extractions add their offsets, so 2 to 6 within 8 to 16 is 10 to 14. Bits
    // 4 to 12 of 0x1234 are 0x23.
    const std::vector<Row> rows = {
        {"andZero", [&] { return raw(OpAnd, {x, k8(0)}, "c"); }, isConstant(8, 0, "c")},
        {"andZeroFlags",
         [&] { return raw(OpAnd, {x, makeInteger(8, 0, "", FlagIndet)}); },
         carries(isConstant(8, 0), "", FlagIndet)},
        {"andRepeated", [&] { return raw(OpAnd, {x, x, x}); }, isNode(x)},
        {"andDistinct", [&] { return raw(OpAnd, {x, y}); }, unchanged},
        {"orAllOnes", [&] { return raw(OpOr, {x, k8(0xff)}, "c"); }, isConstant(8, 0xff, "c")},
        {"orRepeatedStays", [&] { return raw(OpOr, {x, x}); }, unchanged},
        {"booleanAndFalse", [&] { return raw(OpBooleanAnd, {makeVariable(1), makeBoolean(false)}); },
         isConstant(1, 0)},
        {"booleanOrTrue", [&] { return raw(OpBooleanOr, {makeVariable(1), makeBoolean(true)}); },
         isConstant(1, 1)},
        {"xorPair",
         [&] { return raw(OpXor, {x, x, y}); },
         [&](const Ptr &made, const Ptr &) {
             // The two x cancel and the exclusive or keeps y as its only operand; it is not
             // replaced by y. This is why the shape is checked by hand and not with isNode(y).
             ASSERT_TRUE(interior(made));
             EXPECT_EQ(interior(made)->getOperator(), OpXor);
             ASSERT_EQ(interior(made)->nChildren(), 1u);
             EXPECT_EQ(getRawPointer(interior(made)->child(0)), getRawPointer(y));
         }},
        {"xorSelf", [&] { return raw(OpXor, {x, x}, "c"); }, isConstant(8, 0, "c")},
        {"xorTwoPairs", [&] { return raw(OpXor, {x, y, x, y}); }, isConstant(8, 0)},
        // No rule removes a zero from an exclusive or (there is no identity step for it either);
        // two zeros fold into one, which stays.
        {"xorZeroStays", [&] { return raw(OpXor, {x, k8(0)}); }, unchanged},
        {"xorZerosFoldToOne",
         [&] { return raw(OpXor, {x, k8(0), k8(0)}); },
         [&](const Ptr &made, const Ptr &) {
             // The two zeros stand next to each other at the end and fold, so three operands
             // become two and the remaining zero stays last.
             ASSERT_TRUE(interior(made));
             EXPECT_EQ(interior(made)->getOperator(), OpXor);
             ASSERT_EQ(interior(made)->nChildren(), 2u);
             EXPECT_EQ(getRawPointer(interior(made)->child(0)), getRawPointer(x));
             EXPECT_TRUE(interior(made)->child(1)->isNumber());
             EXPECT_EQ(interior(made)->child(1)->toInt(), 0u);
         }},
        {"andFold", [&] { return raw(OpAnd, {k8(0x0f), k8(0x3c)}); }, isConstant(8, 0x0c)},
        {"orFold", [&] { return raw(OpOr, {k8(0x0f), k8(0x3c)}); }, isConstant(8, 0x3f)},
        {"xorFold", [&] { return raw(OpXor, {k8(0x0f), k8(0x3c)}); }, isConstant(8, 0x33)},
        {"invertConstant", [&] { return raw(OpInvert, {k8(0x0f)}, "c"); },
         isConstant(8, 0xf0, "c")},
        {"concatFold", [&] { return raw(OpConcat, {k8(0x12), k8(0x34)}); },
         isConstant(16, 0x1234)},
        {"concatFoldFlags",
         [&] { return raw(OpConcat, {makeInteger(8, 0x12, "", FlagIndet), k8(0x34)}); },
         carries(isConstant(16, 0x1234), "", FlagIndet)},
        {"extractConstant", [&] { return extract(4, 12, makeInteger(16, 0x1234)); },
         isConstant(8, 0x23)},
        {"extractWhole", [&] { return extract(0, 16, x16); }, isNode(x16)},
        {"extractPastOperandStays", [&] { return extract(0, 20, x16); }, unchanged},
        {"extractAcrossConcat", [&] { return extract(4, 12, makeConcat(a, b)); },
         isNode(raw(OpConcat, {extract(0, 4, a), extract(4, 8, b)}))},
        {"extractHighPart", [&] { return extract(8, 16, makeConcat(a, b)); }, isNode(a)},
        {"extractLowPart", [&] { return extract(0, 8, makeConcat(a, b)); }, isNode(b)},
        {"extractInsidePart", [&] { return extract(9, 11, makeConcat(a, b)); },
         isNode(extract(1, 3, a))},
        {"extractOfExtract", [&] { return extract(2, 6, extract(8, 16, x16)); },
         isNode(extract(10, 14, x16))},
        {"extractOfExtension", [&] { return extract(0, 8, makeExtend(k8(32), y)); }, isNode(y)},
        {"extractOfSignExtensionStays",
         [&] { return extract(0, 8, raw(OpSignExtend, {k8(32), y})); }, unchanged},
        {"adjacentExtracts", [&] { return raw(OpConcat, {extract(8, 16, x16), extract(0, 8, x16)}); },
         isNode(x16)},
        {"threeAdjacentExtracts",
         [&] {
             // Each piece begins where the next lower one ends, at bits 20 and 4, and together
             // they cover 12 + 16 + 4 = 32 bits. The merged range is then all of x32, which
             // reduces to x32 itself.
             return raw(OpConcat, {extract(20, 32, x32), extract(4, 20, x32), extract(0, 4, x32)});
         },
         isNode(x32)},
        {"extractsOfTwoValuesStay",
         [&] {
             // The bit ranges adjoin, but the second piece comes from a fresh variable, so there
             // is no common value to extract from.
             return raw(OpConcat, {extract(8, 16, x16), extract(0, 8, makeVariable(16))});
         },
         unchanged},
        {"extractsWithAGapStay",
         [&] { return raw(OpConcat, {extract(9, 16, x16), extract(0, 8, x16)}); }, unchanged},
    };
    runRows(rows);
}

// A single piece of a concatenation carries the extraction's comment; the part itself, held by
// the concatenation, keeps its own.
TEST(Bitwise, SinglePieceCarriesTheComment) {
    Ptr a = makeVariable(8, "a"), b = makeInteger(8, 7, "b");
    Ptr cat = makeConcat(a, b);
    Ptr hi = Interior::create(0, OpExtract, makeInteger(32, 8), makeInteger(32, 16), cat, "hi");
    Ptr lo = Interior::create(0, OpExtract, makeInteger(32, 0), makeInteger(32, 8), cat, "lo");
    EXPECT_TRUE(hi->isEquivalentTo(a));
    // The result equals a but has another comment, so it must be a separate node and not the one
    // held by the concatenation.
    EXPECT_EQ(hi->comment(), "hi");
    EXPECT_EQ(lo->toInt(), 7u);
    EXPECT_EQ(lo->comment(), "lo");
    // Nodes are shared, so writing the new comment into the part itself would have changed it for
    // the concatenation and for every other holder.
    EXPECT_EQ(a->comment(), "a");
    EXPECT_EQ(b->comment(), "b");
}

//------------------------------------------------------------------------------------------------
// Shift and rotate simplifiers
//------------------------------------------------------------------------------------------------

TEST(Shifts, Rows) {
    Ptr x = makeVariable(8), y = makeVariable(8), x32 = makeVariable(32), x24 = makeVariable(24);
    Ptr a = makeVariable(8), b = makeVariable(8), x128 = makeVariable(128);
    // 65- and 128-bit amounts: a small value, and a value with a bit set above bit 63.
    Ptr small65 = hexConstant(65, 0, 3), big65 = hexConstant(65, 1, 1);
    // The first is 12, already past the 8 bits it shifts. The second is 0x100 * 2^64 = 2^72, whose
    // low 64 bits are zero; reading only those would turn it into a shift by nothing.
    Ptr small128 = hexConstant(128, 0, 12), big128 = hexConstant(128, 0x100, 0);
    const unsigned F = FlagIndet;
    // An exclusive or with a flagged zero leaves the value alone but makes the node carry the
    // flag, so the rows can check which flags reach a constant result.
    auto flagged = [&](const Ptr &v) { return raw(OpXor, {v, makeInteger(8, 0, "", F)}); };
    // Worked values: 0x01 shifted left by 4 with ones is 0x1f, and 0x80 shifted right by 3 with
    // ones is 0x10 + 0xe0 = 0xf0. Rotation amounts are taken modulo the width, so 12 acts as 4 on
    // 8 bits and turns 0x81 into 0x18, while 16 acts as 0 and returns x. Amounts of at least the
    // width leave only the fill.
    const std::vector<Row> rows = {
        {"shl0Fold", [&] { return raw(OpShl0, {k8(4), k8(0x01)}); }, isConstant(8, 0x10)},
        {"shl1Fold", [&] { return raw(OpShl1, {k8(4), k8(0x01)}); }, isConstant(8, 0x1f)},
        {"shr1Fold", [&] { return raw(OpShr1, {k8(3), k8(0x80)}); }, isConstant(8, 0xf0)},
        {"shl0FoldPastWidth", [&] { return raw(OpShl0, {k8(9), k8(0x01)}); }, isConstant(8, 0)},
        {"shl0ByWidth", [&] { return raw(OpShl0, {k8(8), flagged(x)}, "c"); },
         carries(isConstant(8, 0, "c"), "c", 0)},
        {"shr1ByWidth", [&] { return raw(OpShr1, {k8(8), flagged(x)}, "c"); },
         carries(isConstant(8, 0xff, "c"), "c", F)},
        {"shl0ByZero", [&] { return raw(OpShl0, {k8(0), x}); }, isNode(x)},
        {"shl0By3", [&] { return raw(OpShl0, {k8(3), x}); },
         isNode(raw(OpConcat, {extract(0, 5, x), makeInteger(3, 0)}))},
        {"shr1By3", [&] { return raw(OpShr1, {k8(3), x}); },
         isNode(raw(OpConcat, {makeInteger(3, 7), extract(3, 8, x)}))},
        {"shr0ByWidthLess1", [&] { return raw(OpShr0, {k8(7), x}); },
         isNode(raw(OpConcat, {makeInteger(7, 0), extract(7, 8, x)}))},
        // A fill of ones wider than 64 bits is ones throughout (not the 64-bit value all ones).
        {"shl1By100Of128", [&] { return raw(OpShl1, {k8(100), x128}); },
         isNode(raw(OpConcat, {extract(0, 28, x128), hexConstant(100, 0xfffffffff, UINT64_MAX)}))},
        {"shr1By100Of128", [&] { return raw(OpShr1, {k8(100), x128}); },
         isNode(raw(OpConcat, {hexConstant(100, 0xfffffffff, UINT64_MAX), extract(100, 128, x128)}))},
        // Nested amounts are added one bit wider than the wider of them.
        {"nested32",
         [&] { return raw(OpShl0, {a, raw(OpShl0, {b, x32})}); },
         isNode(raw(OpShl0, {raw(OpAdd, {makeExtend(k8(9), a), makeExtend(k8(9), b)}), x32}))},
        {"nested24",
         [&] { return raw(OpShr0, {a, raw(OpShr0, {b, x24})}); },
         isNode(raw(OpShr0, {raw(OpAdd, {makeExtend(k8(9), a), makeExtend(k8(9), b)}), x24}))},
        {"differentKindsStay", [&] { return raw(OpShl0, {a, raw(OpShl1, {b, x32})}); }, unchanged},
        {"asr4", [&] { return raw(OpAsr, {k8(4), k8(0x80)}); }, isConstant(8, 0xf8)},
        {"asr20", [&] { return raw(OpAsr, {k8(20), k8(0x80)}); }, isConstant(8, 0xff)},
        {"asrPositive", [&] { return raw(OpAsr, {k8(20), k8(0x70)}); }, isConstant(8, 0)},
        {"asrVariableStays", [&] { return raw(OpAsr, {k8(3), x}); }, unchanged},
        {"rol12", [&] { return raw(OpRol, {k8(12), k8(0x81)}); }, isConstant(8, 0x18)},
        {"ror1", [&] { return raw(OpRor, {k8(1), k8(0x01)}); }, isConstant(8, 0x80)},
        {"rol16", [&] { return raw(OpRol, {k8(16), x}); }, isNode(x)},
        {"rol3Stays", [&] { return raw(OpRol, {k8(3), x}); }, unchanged},
        // Amounts wider than 64 bits are read through their bits.
        {"shl0By65BitSmall", [&] { return raw(OpShl0, {small65, k8(0x01)}); }, isConstant(8, 0x08)},
        {"shl0By65BitHuge", [&] { return raw(OpShl0, {big65, y}); }, isConstant(8, 0)},
        {"shr1By128BitHuge", [&] { return raw(OpShr1, {big128, y}); }, isConstant(8, 0xff)},
        {"shr0By128BitSmall", [&] { return raw(OpShr0, {small128, k8(0xf0)}); }, isConstant(8, 0)},
        {"asrBy128BitHuge", [&] { return raw(OpAsr, {big128, k8(0x80)}); }, isConstant(8, 0xff)},
        // 2^64 + 1 = 1 (mod 8) and 2^72 = 0 (mod 8): the remainder of the whole amount.
        {"rolBy65Bit", [&] { return raw(OpRol, {big65, k8(0x81)}); }, isConstant(8, 0x03)},
        {"rorBy128BitMultiple", [&] { return raw(OpRor, {big128, y}); }, isNode(y)},
        {"rorBy65BitStays", [&] { return raw(OpRor, {big65, y}); }, unchanged},
    };
    runRows(rows);
}

// The strengths of nested shifts are added one bit wider than the wider of them, also for a
// power-of-two value width: in 8 bits, 0x18 + 0xe8 wraps to 0 and the shift would keep y.
TEST(Shifts, CombinedStrengthsDoNotWrap) {
    Ptr y = makeVariable(32);
    // As numbers the amounts are 24 and 232, together 256. That is far beyond the 32 bits of y,
    // yet exactly 0 when kept in 8 bits.
    Ptr sa = makeInteger(8, 0x18), sb = makeInteger(8, 0xe8);
    Ptr sum = ShlSimplifier(false).combine_strengths(sa, sb, 32);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->nBits(), 9u);
    EXPECT_EQ(sum->toInt(), 0x100u);
    // A missing strength gives a null result, which means there is nothing to combine.
    EXPECT_FALSE(ShlSimplifier(false).combine_strengths(Ptr(), sb, 32));
    // With a 64-bit strength the sum would need 65 bits, so no combined strength is made.
    EXPECT_FALSE(ShlSimplifier(false).combine_strengths(makeInteger(64, 1), sb, 32));
    // A value width that is no power of two gives the same 9 bits for 8-bit strengths.
    EXPECT_EQ(ShlSimplifier(false).combine_strengths(k8(2), k8(3), 24)->nBits(), 9u);

    Ptr nested = raw(OpShl0, {sa, raw(OpShl0, {sb, y})});
    Ptr combined = raw(OpShl0, {sum, y});
    expectProvedEqual(combined, nested);
    // The shift as it would be if the sum had wrapped to 0, which returns y unchanged.
    Ptr wrapped = raw(OpShl0, {makeInteger(8, 0), y});
    // Any y other than 0 tells the two apart: the true shift clears it, the wrapped one keeps it.
    const std::vector<std::pair<Ptr, std::string>> at = {{y, std::to_string(0x00110000u)}};
    EXPECT_EQ(valueWith(nested, at), "0");
    EXPECT_NE(valueWith(wrapped, at), "0");
}

// The shift rewrite's own merge of nested shifts of one kind, called directly (through the
// driver, additiveNesting merges them first): the strengths are added in W = max(b + 1, n(v))
// bits, each widened by an extension whose size is a 32-bit constant.
TEST(Shifts, NestedShiftsMergedByTheRewrite) {
    Ptr a = makeVariable(8), b = makeVariable(8), x32 = makeVariable(32), x33 = makeVariable(33);
    // Nine bits are the 8 of the strength plus one for the carry.
    auto widened = [](const Ptr &s) { return makeExtend(makeInteger(32, 9), s); };
    for (Operator op : {OpShl0, OpShl1, OpShr0, OpShr1}) {
        // One value width is a power of two and the other is not, and both must be merged in the
        // same way.
        for (const Ptr &x : {x32, x33}) {
            SCOPED_TRACE(std::to_string(op) + " over " + std::to_string(x->nBits()) + " bits");
            // The fill bit is given to the simplifier's constructor, and the direction decides
            // which of the two classes is used, so four operators are served by two classes.
            const bool fill = OpShl1 == op || OpShr1 == op;
            const bool left = OpShl0 == op || OpShl1 == op;
            Ptr nested = raw(op, {a, raw(op, {b, x})});
            Ptr merged = left ? interior(nested)->rewrite(ShlSimplifier(fill))
                              : interior(nested)->rewrite(ShrSimplifier(fill));
            // The expected sum goes through Interior::create because the rewrite's sum is expected
            // in simplified form, with its operands in the driver's order.
            EXPECT_TRUE(merged->isEquivalentTo(
                raw(op, {Interior::create(0, OpAdd, widened(a), widened(b)), x})))
                << text(merged);
            expectProvedEqual(merged, nested);
        }
    }
    // Other kinds inside, or a sum that would need more than 64 bits: not merged.
    Ptr mixed = raw(OpShl0, {a, raw(OpShl1, {b, x32})});
    // The outer shift brings in zeros and the inner one ones, so no single shift can stand for
    // both.
    EXPECT_EQ(getRawPointer(interior(mixed)->rewrite(ShlSimplifier(false))), getRawPointer(mixed));
    Ptr a64 = makeVariable(64), b64 = makeVariable(64);
    // Two 64-bit strengths would need a 65-bit sum, so the nested form is kept.
    Ptr wide = raw(OpShr0, {a64, raw(OpShr0, {b64, x32})});
    EXPECT_EQ(getRawPointer(interior(wide)->rewrite(ShrSimplifier(false))), getRawPointer(wide));
}

//------------------------------------------------------------------------------------------------
// Comparison, conditional, set and bit-search simplifiers
//------------------------------------------------------------------------------------------------

TEST(Comparisons, Rows) {
    Ptr x = makeVariable(8), y = makeVariable(8), c = makeVariable(1);
    const unsigned F = FlagIndet;
    // The byte 0x80 is -128 signed and 128 unsigned, so compared with 1 it is smaller in the
    // signed rows and larger in the unsigned ones. For identical operands only the comparisons
    // that include equality fold; the strict ones stay. In 0x18 the lowest set bit is 3 and the
    // highest 4, and both searches give 0 for a zero operand.
    const std::vector<Row> rows = {
        {"eqConstants", [&] { return raw(OpEq, {k8(5), k8(5)}, "c"); }, isConstant(1, 1, "c")},
        {"eqConstantsDiffer", [&] { return raw(OpEq, {k8(5), k8(6)}); }, isConstant(1, 0)},
        {"eqSame", [&] { return raw(OpEq, {x, x}); }, isConstant(1, 1)},
        {"eqDistinctStays", [&] { return raw(OpEq, {x, y}); }, unchanged},
        {"sgeConstants", [&] { return raw(OpSignedGe, {k8(0x80), k8(0x01)}); }, isConstant(1, 0)},
        {"ugeConstants", [&] { return raw(OpGe, {k8(0x80), k8(0x01)}); }, isConstant(1, 1)},
        {"sgtConstants", [&] { return raw(OpSignedGt, {k8(0x01), k8(0x80)}); }, isConstant(1, 1)},
        {"sltConstants", [&] { return raw(OpSignedLt, {k8(0x80), k8(0x01)}); }, isConstant(1, 1)},
        {"ultConstants", [&] { return raw(OpLt, {k8(0x80), k8(0x01)}); }, isConstant(1, 0)},
        {"uleEqualConstants", [&] { return raw(OpLe, {k8(7), k8(7)}); }, isConstant(1, 1)},
        {"ugtEqualConstants", [&] { return raw(OpGt, {k8(7), k8(7)}); }, isConstant(1, 0)},
        {"sleSame", [&] { return raw(OpSignedLe, {x, x}); }, isConstant(1, 1)},
        {"sgeSame", [&] { return raw(OpSignedGe, {x, x}); }, isConstant(1, 1)},
        {"ugeSame", [&] { return raw(OpGe, {x, x}); }, isConstant(1, 1)},
        {"uleSame", [&] { return raw(OpLe, {x, x}); }, isConstant(1, 1)},
        {"sgtSameStays", [&] { return raw(OpSignedGt, {x, x}); }, unchanged},
        {"sltSameStays", [&] { return raw(OpSignedLt, {x, x}); }, unchanged},
        {"ugtSameStays", [&] { return raw(OpGt, {x, x}); }, unchanged},
        {"ultSameStays", [&] { return raw(OpLt, {x, x}); }, unchanged},
        {"zeropZero", [&] { return raw(OpZerop, {makeInteger(33, 0)}); }, isConstant(1, 1)},
        {"zeropNonZero", [&] { return raw(OpZerop, {k8(0x10)}); }, isConstant(1, 0)},
        {"zeropVariableStays", [&] { return raw(OpZerop, {x}); }, unchanged},
        {"iteTrue", [&] { return raw(OpIte, {makeBoolean(true), x, y}); }, isNode(x)},
        {"iteFalse", [&] { return raw(OpIte, {makeBoolean(false), x, y}); }, isNode(y)},
        {"iteEqualArms", [&] { return raw(OpIte, {c, x, x}); }, isNode(x)},
        {"iteStays", [&] { return raw(OpIte, {c, x, y}); }, unchanged},
        {"lssb", [&] { return raw(OpLssb, {makeInteger(8, 0x18, "", F)}, "c"); },
         carries(isConstant(8, 3, "c"), "c", 0)},
        {"mssb", [&] { return raw(OpMssb, {makeInteger(8, 0x18, "", F)}); },
         carries(isConstant(8, 4), "", 0)},
        {"lssbZero", [&] { return raw(OpLssb, {makeInteger(8, 0, "", F)}); },
         carries(isConstant(8, 0), "", F)},
        {"mssbZero", [&] { return raw(OpMssb, {makeInteger(8, 0, "", F)}); },
         carries(isConstant(8, 0), "", F)},
        {"mssbVariableStays", [&] { return raw(OpMssb, {x}); }, unchanged},
        {"noop", [&] { return raw(OpNoop, {x}); }, isNode(x)},
    };
    runRows(rows);
}

// A wide constant condition never reaches the if-then-else rule: the width rules refuse the
// node first, and nothing is made.
TEST(Comparisons, ConstantConditionMustBeOneBit) {
    EXPECT_THROW(makeIte(k8(1), makeVariable(8), makeVariable(8)), Exception);
}

// Every member of each set equals (z3) some member of the other.
void expectSameMembers(const Ptr &a, const Ptr &b) {
    // The members are compared by meaning and not by position or structure, so reordered or
    // rewritten members still match.
    const Nodes ma = TestSupport::SymbolicTrees::setMembers(a),
                mb = TestSupport::SymbolicTrees::setMembers(b);
    // Looks for a partner in one direction only. The solver is not asked again for a member once a
    // match has been found.
    auto covered = [](const Nodes &from, const Nodes &in) {
        for (const Ptr &m : from) {
            bool found = false;
            for (const Ptr &n : in)
                found = found || z3::unsat == differ(m, n);
            EXPECT_TRUE(found) << text(m);
        }
    };
    // Both directions are needed: the first shows that no member of a was lost, the second that b
    // holds none that a lacks.
    covered(ma, mb);
    covered(mb, ma);
}

TEST(Sets, RepeatsRemoved) {
    Ptr a = makeVariable(8), b = makeVariable(8), c = makeVariable(8);
    struct SetRow {
        const char *name;
        Nodes members;
        std::size_t nResult;  // 1 for a plain member
    };
    // In sumsInTwoOrders both sums are sorted when made and so become equal, leaving one sum and
    // c. In nestedSet the inner set is merged into the outer one and its a then repeats, leaving
    // a, b and c.
    const std::vector<SetRow> rows = {
        {"aba", {a, b, a}, 2},
        {"aa", {a, a}, 1},
        {"a", {a}, 1},
        {"abc", {a, b, c}, 3},
        {"sumsInTwoOrders", {makeAdd(a, b), makeAdd(b, a), c}, 2},
        {"constants", {k8(1), k8(2), k8(1), k8(2)}, 2},
        {"nestedSet", {raw(OpSet, {a, b}), a, c}, 3},
    };
    for (const SetRow &row : rows) {
        SCOPED_TRACE(row.name);
        Ptr written = raw(OpSet, row.members);
        Ptr made = simplified(written);
        // A plain cast instead of interior(), because a single remaining member is a legitimate
        // leaf here and interior() would record a failure for it.
        const Interior *in = dynamic_cast<const Interior *>(getRawPointer(made));
        const bool isSet = in && OpSet == in->getOperator();
        EXPECT_EQ(isSet ? in->nChildren() : 1u, row.nResult) << text(made);
        // A set reduced to one member has to be replaced by that member; a set node with a single
        // child would have the right count but the wrong form.
        EXPECT_EQ(row.nResult > 1, isSet) << text(made);
        expectSameMembers(written, made);
    }
}

TEST(Sets, ToIte) {
    Ptr a = makeVariable(8), b = makeVariable(8), c = makeVariable(8), d = makeVariable(8);
    // An expression that is not a set passes through as the same node.
    EXPECT_EQ(getRawPointer(setToIte(a)), getRawPointer(a));

    // One member: the member itself, though a selector name is still drawn.
    Ptr one = raw(OpSet, {a});
    // Name numbers are handed out in sequence. This variable takes one, the call on the set draws
    // the next for its selector, and the variable made afterwards gets before + 2. Creating any
    // other variable in between would upset the count.
    const std::uint64_t before = makeVariable(1)->isLeafNode()->nameId();
    EXPECT_EQ(getRawPointer(setToIte(one)), getRawPointer(a));
    EXPECT_EQ(makeVariable(1)->isLeafNode()->nameId(), before + 2);

    // {a, b, c}: (ite (eq s 1) a (ite (eq s 2) b c)).
    Ptr chain = setToIte(raw(OpSet, {a, b, c}));
    Interior *top = interior(chain);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->getOperator(), OpIte);
    Interior *cond = interior(top->child(0));
    ASSERT_TRUE(cond);
    EXPECT_EQ(cond->getOperator(), OpEq);
    // The selector is a fresh variable that the call does not return, so it is read back from the
    // first condition. The constant sorts last in the equality, which leaves the selector as child
    // 0.
    Ptr s = cond->child(0);
    ASSERT_TRUE(s->isLeafNode());
    EXPECT_TRUE(s->isLeafNode()->isVariable());
    EXPECT_EQ(s->nBits(), 32u);
    EXPECT_TRUE(chain->isEquivalentTo(
        raw(OpIte, {raw(OpEq, {s, makeInteger(32, 1)}), a,
                    raw(OpIte, {raw(OpEq, {s, makeInteger(32, 2)}), b, c})})))
        << text(chain);

    // For each selector value k = 1 .. n-1 the chain is member k-1; otherwise the last.
    const Nodes members = {a, b, c, d};
    Ptr chain4 = setToIte(raw(OpSet, members));
    Ptr s4 = interior(interior(chain4)->child(0))->child(0);
    // Runs past both ends on purpose. With four members, k = 1, 2 and 3 select a, b and c, while
    // 0, 4 and 5 match no condition and fall through to d.
    for (std::uint64_t k = 0; k <= members.size() + 1; ++k) {
        SCOPED_TRACE(k);
        const Ptr &expected = k >= 1 && k < members.size() ? members[k - 1] : members.back();
        z3::context ctx;
        TestSupport::Z3Translator tr(ctx);
        z3::solver solver(ctx);
        // Fixes the selector to k and leaves the members free, so unsat means the chain equals the
        // expected member whatever values a to d have.
        solver.add(tr.translate(s4) == ctx.bv_val(k, 32));
        solver.add(tr.translate(chain4) != tr.translate(expected));
        EXPECT_EQ(solver.check(), z3::unsat);
    }
}

} // namespace

