// The simplification driver, its generic rewrites and the arithmetic simplifiers. Every row
// that changes an expression is also proved equal to the unsimplified tree by z3.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicConcrete.h"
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
    return Ptr(new Interior(0, op, children, comment));
}

std::string text(const Ptr &node) {
    std::ostringstream out;
    out << *node;
    return out.str();
}

// A constant of @p nBits bits from its hexadecimal digits, for widths beyond 64.
Ptr hexConstant(std::uint64_t nBits, std::uint64_t high, std::uint64_t low) {
    BitVector bits(nBits);
    bits.fromInteger(Tindle::Container::BitRange::baseSize(0, 64), low);
    bits.fromInteger(Tindle::Container::BitRange::baseSize(64, nBits - 64), high);
    return makeConstant(bits);
}

// z3's answer to a != b: unsat means equal for every value of the variables.
z3::check_result differ(const Ptr &a, const Ptr &b, std::string *model = nullptr) {
    z3::context ctx;
    TestSupport::Z3Translator tr(ctx);
    z3::solver solver(ctx);
    solver.add(tr.translate(a) != tr.translate(b));
    z3::check_result r = solver.check();
    if (z3::sat == r && model)
        *model = Z3_model_to_string(ctx, solver.get_model());
    return r;
}

void expectProvedEqual(const Ptr &a, const Ptr &b) {
    std::string model;
    EXPECT_EQ(z3::unsat, differ(a, b, &model)) << text(a) << " vs " << text(b) << "\n" << model;
}

// The z3 value of a ground expression with the variables set by @p values.
std::string valueWith(const Ptr &e, const std::vector<std::pair<Ptr, std::string>> &values) {
    z3::context ctx;
    TestSupport::Z3Translator tr(ctx);
    z3::expr term = tr.translate(e);
    z3::expr_vector from(ctx), to(ctx);
    for (const auto &v : values) {
        from.push_back(tr.translate(v.first));
        to.push_back(ctx.bv_val(v.second.c_str(), static_cast<unsigned>(v.first->nBits())));
    }
    return term.substitute(from, to).simplify().get_decimal_string(0);
}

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
    EXPECT_EQ(getRawPointer(makeAdd(x32, makeInteger(32, 0))), getRawPointer(x32));
    EXPECT_EQ(getRawPointer(makeOr(makeInteger(32, 0), x32)), getRawPointer(x32));
    EXPECT_EQ(getRawPointer(makeAnd(x8, makeInteger(8, 0xff))), getRawPointer(x8));
    EXPECT_EQ(getRawPointer(makeAdd(x128, makeInteger(128, 0))), getRawPointer(x128));

    // All ones over 128 bits is more than the 64 bits of the identity value.
    BitVector ones(128);
    ones.set();
    Ptr kept = makeAnd(x128, makeConstant(ones));
    ASSERT_TRUE(interior(kept));
    EXPECT_EQ(interior(kept)->nChildren(), 2u);

    // Every operand an identity: the identity itself, with the node's comment.
    Ptr zero = Interior::create(0, OpAdd, makeInteger(16, 0), makeInteger(16, 0), "sum");
    ASSERT_TRUE(zero->isNumber());
    EXPECT_EQ(zero->toInt(), 0u);
    EXPECT_EQ(zero->comment(), "sum");
}

// The 128-bit constant whose low 64 bits are ones is not the identity of a 128-bit and:
// dropping it turned (and x c) into x, which differs at this x.
TEST(Driver, WideAllOnesIsNoIdentity) {
    Ptr x = makeVariable(128);
    Ptr c = hexConstant(128, 0, UINT64_MAX);
    Ptr e = makeAnd(x, c);
    ASSERT_TRUE(interior(e));
    EXPECT_EQ(interior(e)->nChildren(), 2u);
    const std::string at = "340282366920938458722561380488413446144";  // 0xfffffffffffffeff0...0
    EXPECT_NE(valueWith(x, {{x, at}}), valueWith(raw(OpAnd, {x, c}), {{x, at}}));
    expectProvedEqual(e, raw(OpAnd, {x, c}));
}

TEST(Driver, ProductsWiden) {
    // x * 1 is as wide as both factors: the zero extension of x.
    Ptr x = makeVariable(32);
    Ptr e = makeMul(x, makeInteger(32, 1));
    ASSERT_TRUE(interior(e));
    EXPECT_EQ(interior(e)->getOperator(), OpExtend);
    EXPECT_EQ(e->nBits(), 64u);
    EXPECT_EQ(getRawPointer(interior(e)->child(1)), getRawPointer(x));
    EXPECT_EQ(interior(e)->child(0)->nBits(), 8u);
    expectProvedEqual(e, raw(OpMul, {x, makeInteger(32, 1)}));

    // A 256-bit product: the width 256 needs a 32-bit size constant.
    Ptr w = makeVariable(128);
    Ptr wide = makeMul(w, makeInteger(128, 1));
    ASSERT_TRUE(interior(wide));
    EXPECT_EQ(interior(wide)->getOperator(), OpExtend);
    EXPECT_EQ(wide->nBits(), 256u);
    EXPECT_EQ(interior(wide)->child(0)->nBits(), 32u);
    EXPECT_EQ(interior(wide)->child(0)->toInt(), 256u);

    // Two 32-bit constants: one 64-bit constant.
    Ptr k = makeMul(makeInteger(32, 0x10001), makeInteger(32, 0x10000));
    ASSERT_TRUE(k->isNumber());
    EXPECT_EQ(k->nBits(), 64u);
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
    std::sort(expected.begin(), expected.end(), commutative_order);
    ASSERT_EQ(in->nChildren(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(getRawPointer(in->child(i)), getRawPointer(expected[i]));
    EXPECT_EQ(e->flags(), FlagIndet | 0x10u);
    EXPECT_EQ(e->comment(), "outer");

    // Constants sort last and fold into one; a run is never merged across another operand.
    Ptr v = makeVariable(8);
    Ptr sum = makeAdd(makeAdd(makeInteger(8, 1), v), makeInteger(8, 2));
    EXPECT_TRUE(sum->isEquivalentTo(raw(OpAdd, {v, makeInteger(8, 3)}))) << text(sum);
    Ptr split = raw(OpAdd, {makeInteger(16, 1), a, makeInteger(16, 2)});
    EXPECT_EQ(getRawPointer(interior(split)->foldConstants(AddSimplifier())), getRawPointer(split));
}

TEST(Driver, InvolutionsAndNesting) {
    Ptr x = makeVariable(64);
    EXPECT_EQ(getRawPointer(makeInvert(makeInvert(x))), getRawPointer(x));
    EXPECT_EQ(getRawPointer(makeNegate(makeNegate(x))), getRawPointer(x));

    // shl0(2, shl0(3, x)): one shift by 5, the sum one bit wider than the amounts.
    Ptr e = makeShl0(makeInteger(8, 2), makeShl0(makeInteger(8, 3), x));
    ASSERT_TRUE(interior(e));
    EXPECT_EQ(interior(e)->getOperator(), OpShl0);
    ASSERT_TRUE(interior(e)->child(0)->isNumber());
    EXPECT_EQ(interior(e)->child(0)->toInt(), 5u);
    EXPECT_EQ(interior(e)->child(0)->nBits(), 9u);
    EXPECT_EQ(getRawPointer(interior(e)->child(1)), getRawPointer(x));
}

// 200 + 100 does not wrap to 44 in 8 bits: the shift moves every bit out. The 8-bit sum
// differs from the nested shifts at this x.
TEST(Driver, NestedShiftAmountsDoNotWrap) {
    Ptr x = makeVariable(64);
    for (Operator op : {OpShl0, OpShl1, OpShr0, OpShr1, OpAsr}) {
        Ptr nested = raw(op, {makeInteger(8, 200), raw(op, {makeInteger(8, 100), x})});
        Ptr e = Interior::create(0, op, makeInteger(8, 200),
                                 Interior::create(0, op, makeInteger(8, 100), x));
        ASSERT_TRUE(interior(e));
        ASSERT_TRUE(interior(e)->child(0)->isNumber());
        EXPECT_EQ(interior(e)->child(0)->toInt(), 300u);
        expectProvedEqual(e, nested);
    }
    Ptr nested = raw(OpShl0, {makeInteger(8, 200), raw(OpShl0, {makeInteger(8, 100), x})});
    Ptr wrapped = raw(OpShl0, {makeInteger(8, 44), x});
    const std::vector<std::pair<Ptr, std::string>> at = {{x, std::to_string(0xfffdfull)}};
    EXPECT_EQ(valueWith(nested, at), "0");
    EXPECT_NE(valueWith(wrapped, at), "0");
}

TEST(Driver, OperatorsWithoutSteps) {
    Ptr m = makeMemory(32, 8), addr = makeVariable(32), v = makeVariable(8);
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
    EXPECT_TRUE(interior(makeNe(v, v)));

    // The exclusive or has no identity step.
    Ptr x = makeXor(v, makeInteger(8, 0));
    ASSERT_TRUE(interior(x));
    EXPECT_EQ(interior(x)->nChildren(), 2u);
}

TEST(Driver, StepsAnswerThemselvesWhenNothingChanges) {
    Ptr x = makeVariable(8), y = makeVariable(8);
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
    EXPECT_EQ(getRawPointer(interior(neg)->unaryNoOp()), getRawPointer(x));

    // Deep flattening keeps left-to-right order.
    Ptr z = makeVariable(8), w = makeVariable(8);
    Ptr nested = raw(OpConcat, {raw(OpConcat, {x, raw(OpConcat, {y, z})}), w});
    InteriorPtr flat = interior(nested)->associative();
    ASSERT_EQ(flat->nChildren(), 4u);
    EXPECT_EQ(getRawPointer(flat->child(0)), getRawPointer(x));
    EXPECT_EQ(getRawPointer(flat->child(1)), getRawPointer(y));
    EXPECT_EQ(getRawPointer(flat->child(2)), getRawPointer(z));
    EXPECT_EQ(getRawPointer(flat->child(3)), getRawPointer(w));
}

TEST(Driver, WidthErrorsPassThrough) {
    Ptr x = makeVariable(8);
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

std::function<void(const Ptr &, const Ptr &)> isConstant(std::uint64_t nBits, std::uint64_t value,
                                                         const std::string &comment = "") {
    return [=](const Ptr &made, const Ptr &) {
        ASSERT_TRUE(made->isNumber()) << text(made);
        EXPECT_EQ(made->nBits(), nBits);
        EXPECT_EQ(made->toInt(), value);
        EXPECT_EQ(made->comment(), comment);
    };
}

std::function<void(const Ptr &, const Ptr &)> isNode(const Ptr &expected) {
    return [=](const Ptr &made, const Ptr &) {
        EXPECT_TRUE(made->isEquivalentTo(expected)) << text(made) << " vs " << text(expected);
    };
}

// Unchanged: the same operator over the same children.
void unchanged(const Ptr &made, const Ptr &written) {
    ASSERT_TRUE(interior(made));
    EXPECT_TRUE(made->isEquivalentTo(written)) << text(made);
}

// The driver applied to a written tree whose children are already simplified.
Ptr simplified(const Ptr &written) {
    Interior *in = interior(written);
    return Interior::create(0, in->getOperator(), in->children(), in->comment(), in->flags());
}

Ptr k8(std::uint64_t v) { return makeInteger(8, v); }

TEST(Arithmetic, Rows) {
    Ptr x = makeVariable(32), y = makeVariable(32), a = makeVariable(16), b = makeVariable(16),
        c = makeVariable(16), x8 = makeVariable(8), y8 = makeVariable(8);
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
             return raw(OpSignedDiv, {makeInteger(64, 0x8000000000000000ull),
                                      makeInteger(64, UINT64_MAX)});
         },
         isConstant(64, 0x8000000000000000ull)},
        {"minByMinusOneMod",
         [&] {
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
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Ptr written = row.unsimplified();
        Ptr made = simplified(written);
        row.check(made, written);
        EXPECT_EQ(made->nBits(), written->nBits());
        expectProvedEqual(made, written);
    }
}

// The constant folds beside z3's own evaluation of the ground terms, at the edges of widths.
TEST(Arithmetic, ConstantFoldsMatchZ3) {
    auto value = [](std::uint64_t nBits, int which) -> Ptr {
        BitVector bits(nBits);
        switch (which) {
            case 0: break;                                   // 0
            case 1: bits.fromInteger(1); break;              // 1
            case 2: bits.set(); break;                       // all ones, -1
            case 3: bits.set(Tindle::Container::BitRange::baseSize(nBits - 1, 1)); break;  // min
            case 4:                                          // max
                bits.set();
                bits.clear(Tindle::Container::BitRange::baseSize(nBits - 1, 1));
                break;
            default: bits.fromInteger(0x9e3779b97f4a7c15ull); break;
        }
        return makeConstant(bits);
    };
    const std::vector<std::uint64_t> widths = {1, 8, 63, 64, 65, 128};
    int nFolded = 0;
    z3::context ctx;
    for (std::uint64_t w : widths) {
        for (std::uint64_t w2 : {w, std::uint64_t(8)}) {
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) {
                    Ptr p = value(w, i), q = value(w2, j);
                    std::vector<Ptr> written = {
                        raw(OpDiv, {p, q}), raw(OpMod, {p, q}), raw(OpSignedDiv, {p, q}),
                        raw(OpSignedMod, {p, q}), raw(OpMul, {p, q}), raw(OpSignedMul, {p, q}),
                        raw(OpNegate, {p}), raw(OpExtend, {makeInteger(32, w2), p}),
                        raw(OpSignExtend, {makeInteger(32, w2), p})};
                    if (w == w2)
                        written.push_back(raw(OpAdd, {p, q}));
                    for (const Ptr &e : written) {
                        Ptr made = simplified(e);
                        if (!made->isNumber())
                            continue;
                        ++nFolded;
                        TestSupport::Z3Translator tr(ctx);
                        z3::expr reference = tr.translate(e).simplify();
                        ASSERT_TRUE(reference.is_numeral()) << text(e);
                        EXPECT_EQ(tr.translate(made).simplify().get_decimal_string(0),
                                  reference.get_decimal_string(0))
                            << text(e) << " folded to " << text(made);
                        // The concrete evaluator (up to 128 bits) agrees with z3 on the same
                        // rows.
                        if (e->nBits() > 128)
                            continue;
                        TestSupport::ConcreteEvaluator eval;
                        EXPECT_EQ(TestSupport::decimal(eval.evaluate(e)),
                                  reference.get_decimal_string(0))
                            << text(e);
                    }
                }
            }
        }
    }
    EXPECT_GT(nFolded, 0);
}

} // namespace
