// The symbolic-evaluation operator set: the node each operation builds (code, size, child
// order, constant widths), the trees of add with carries, and, through a small evaluator of
// trees over constants, agreement of add with carries and the operations derived from it with
// native 128-bit arithmetic.
#include "SymEvalTestSupport.h"
#include "TreeEvaluator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Travex::AST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;

// Checks the symbolic operator set from two sides. The shape tables run one operation on small
// constants and compare the text of the tree it builds, together with the width the value reports.
// The evaluation tests build the same kind of trees, reduce them to a number with evaluate and
// compare that with arithmetic on native integers, cut to the width under test. Both rest on
// operators, which makes a set without a machine state; the memory and creation tests build their
// own states, and the death table pins the text printed when an operand, prototype or state does
// not fit.
typedef unsigned __int128 u128;

// The set is made from a prototype value alone, so it has no current state. That is enough for
// operations that only build nodes; readMemory and writeMemory on such a set stop the program, as
// the last rows of the death table expect.
BS::RiscOperatorsPtr operators() {
    return SE::RiscOperatorsAST::instance(SE::SValue::instance(64, 0));
}

// ---------------------------------------------------------------------------------------------
// Node shapes

/** Operands: a = 1 of 32 bits, b = 2 of 32 bits, c = 3 of 8 bits. */
struct ShapeCase {
    // Also becomes the suffix of the test's name, so it must be unique within the table and made
    // of letters, digits and underscores only.
    const char *what;
    std::function<BS::SValuePtr(BS::RiscOperators &, const BS::SValuePtr &, const BS::SValuePtr &,
                                const BS::SValuePtr &)>
        op;
    // The width the value reports, which is kept apart from the tree: extracting 8 bits gives a
    // node of size 8 whose value still reports 64.
    std::size_t width;
    // Expected text. A constant reads as value:width, so <1:32> is the operand a, and each child
    // in a node is followed by a comma, the last one too.
    std::string tree;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ShapeCase &c, std::ostream *out) { *out << c.what; }

class OperatorShapes : public ::testing::TestWithParam<ShapeCase> {};

// Width and tree are checked separately because neither follows from the other: unsignedExtend to
// 33 bits changes the width and leaves the tree <1:32> as it was.
TEST_P(OperatorShapes, BuildsItsNode) {
    BS::RiscOperatorsPtr ops = operators();
    // Three different values make a swapped or dropped child visible in the text, and the 8-bit c
    // shows that shift counts and conditions keep their own width.
    BS::SValuePtr a = ops->number_(32, 1), b = ops->number_(32, 2), c = ops->number_(8, 3);
    BS::SValuePtr v = GetParam().op(*ops, a, b, c);
    EXPECT_EQ(v->get_width(), GetParam().width);
    EXPECT_EQ(textOf(v), GetParam().tree);
}

// Wraps an expression over ops, a, b and c in a lambda of the type ShapeCase::op takes. The casts
// to void keep rows that use fewer operands free of warnings. Commas in the body must stand inside
// parentheses, or the preprocessor would split it into several arguments.
#define OP(body)                                                                                   \
    [](BS::RiscOperators & ops, const BS::SValuePtr &a, const BS::SValuePtr &b,                    \
       const BS::SValuePtr &c) -> BS::SValuePtr {                                                  \
        (void)a;                                                                                   \
        (void)b;                                                                                   \
        (void)c;                                                                                   \
        return body;                                                                               \
    }

// One row per operation. In extractReversed the size is 0 - 8 in 64 bits, which is 2^64 - 8 =
// 18446744073709551608. For undefined_(16) the requested 16 is the constant's value, while the
// constant and the reported width are both 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, OperatorShapes,
    ::testing::Values(
        ShapeCase{"and", OP(ops.and_(a, b)), 64, "<and>(<1:32>,<2:32>,)"},
        ShapeCase{"or", OP(ops.or_(a, b)), 64, "<or>(<1:32>,<2:32>,)"},
        ShapeCase{"xor", OP(ops.xor_(a, b)), 64, "<xor>(<1:32>,<2:32>,)"},
        ShapeCase{"invert", OP(ops.invert(a)), 64, "<invert>(<1:32>,)"},
        ShapeCase{"extract", OP(ops.extract(a, 0, 8)), 64, "<extract:8>(<1:32>,<0:64>,<8:64>,)"},
        // The size wraps without a check when the bounds are reversed.
        ShapeCase{"extractReversed", OP(ops.extract(a, 8, 0)), 64,
                  "<extract:18446744073709551608>(<1:32>,<8:64>,<0:64>,)"},
        ShapeCase{"concat", OP(ops.concat(a, b)), 64, "<concat>(<1:32>,<2:32>,)"},
        ShapeCase{"lsb", OP(ops.leastSignificantSetBit(a)), 64, "<LSB?>(<1:32>,)"},
        ShapeCase{"msb", OP(ops.mostSignificantSetBit(a)), 64, "<MSB?>(<1:32>,)"},
        ShapeCase{"rotateLeft", OP(ops.rotateLeft(a, c)), 64, "<rotL>(<1:32>,<3:8>,)"},
        ShapeCase{"rotateRight", OP(ops.rotateRight(a, c)), 64, "<rotR>(<1:32>,<3:8>,)"},
        ShapeCase{"shiftLeft", OP(ops.shiftLeft(a, c)), 64, "<shl>(<1:32>,<3:8>,)"},
        ShapeCase{"shiftRight", OP(ops.shiftRight(a, c)), 64, "<shr>(<1:32>,<3:8>,)"},
        ShapeCase{"shiftRightArithmetic", OP(ops.shiftRightArithmetic(a, c)), 64,
                  "<shrA>(<1:32>,<3:8>,)"},
        ShapeCase{"equalToZero", OP(ops.equalToZero(a)), 64, "<eqZero?>(<1:32>,)"},
        ShapeCase{"ite", OP(ops.ite(c, a, b)), 64, "<if>(<3:8>,<1:32>,<2:32>,)"},
        ShapeCase{"signExtend", OP(ops.signExtend(a, 64)), 64, "<signExtend>(<1:32>,<64:64>,)"},
        ShapeCase{"add", OP(ops.add(a, b)), 64, "<add>(<1:32>,<2:32>,)"},
        ShapeCase{"negate", OP(ops.negate(a)), 64, "<negate>(<1:32>,)"},
        ShapeCase{"signedDivide", OP(ops.signedDivide(a, b)), 64, "<sDiv>(<1:32>,<2:32>,)"},
        ShapeCase{"signedModulo", OP(ops.signedModulo(a, b)), 64, "<sMod>(<1:32>,<2:32>,)"},
        ShapeCase{"signedMultiply", OP(ops.signedMultiply(a, b)), 64, "<sMult>(<1:32>,<2:32>,)"},
        ShapeCase{"unsignedDivide", OP(ops.unsignedDivide(a, b)), 64, "<uDiv>(<1:32>,<2:32>,)"},
        ShapeCase{"unsignedModulo", OP(ops.unsignedModulo(a, b)), 64, "<uMod>(<1:32>,<2:32>,)"},
        ShapeCase{"unsignedMultiply", OP(ops.unsignedMultiply(a, b)), 64,
                  "<uMult>(<1:32>,<2:32>,)"},
        // Operations of the base built on the ones above.
        ShapeCase{"subtract", OP(ops.subtract(a, b)), 64, "<add>(<1:32>,<negate>(<2:32>,),)"},
        ShapeCase{"isEqual", OP(ops.isEqual(a, b)), 64, "<eqZero?>(<xor>(<1:32>,<2:32>,),)"},
        ShapeCase{"unsignedExtend", OP(ops.unsignedExtend(a, 33)), 33, "<1:32>"},
        // Values from numbers and the prototype's constructors.
        ShapeCase{"number", OP(ops.number_(16, 7)), 16, "<7:16>"},
        ShapeCase{"booleanTrue", OP(ops.boolean_(true)), 1, "<1:1>"},
        ShapeCase{"booleanFalse", OP(ops.boolean_(false)), 1, "<0:1>"},
        ShapeCase{"undefined", OP(ops.undefined_(16)), 32, "<16:32>"},
        ShapeCase{"unspecified", OP(ops.unspecified_(16)), 64, "<0>"},
        ShapeCase{"bottom", OP(ops.bottom_(16)), 64, "<1>"}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.what); });

#undef OP

// Compares node addresses rather than texts: an operand's tree becomes the child itself, not an
// equal copy. The condition of ite is child 0 and the value for false is child 2.
TEST(RiscOperatorsAST, OperandsShareTheirTreesWithTheNode) {
    BS::RiscOperatorsPtr ops = operators();
    BS::SValuePtr a = ops->number_(32, 1), b = ops->number_(32, 2), c = ops->number_(1, 1);
    AST::Ptr sum = treeOf(ops->add(a, b));
    EXPECT_EQ(sum->child(0).get(), treeOf(a).get());
    EXPECT_EQ(sum->child(1).get(), treeOf(b).get());
    AST::Ptr choice = treeOf(ops->ite(c, a, b));
    EXPECT_EQ(choice->child(0).get(), treeOf(c).get());
    EXPECT_EQ(choice->child(2).get(), treeOf(b).get());
    // Nothing is computed: two constants still give a node.
    EXPECT_EQ(sum->getID(), AST::V_OmberAST);
    EXPECT_EQ(static_cast<const OmberAST &>(*sum).val().op, OMBEROperation::opAdd);
}

// ---------------------------------------------------------------------------------------------
// Trees of add with carries

struct CarryShapeCase {
    const char *what;
    // Factories rather than finished values, so that each test makes its operands with its own
    // operator set when it runs, not while the table is being built.
    std::function<BS::SValuePtr(BS::RiscOperators &)> a, b;
    std::string sum, carries;
};

void PrintTo(const CarryShapeCase &c, std::ostream *out) { *out << c.what; }

class AddWithCarriesShape : public ::testing::TestWithParam<CarryShapeCase> {};

// The carry in is true for every row, which is the <1:1> found in all the expected trees.
TEST_P(AddWithCarriesShape, ExtractsSumAndCarries) {
    BS::RiscOperatorsPtr ops = operators();
    BS::SValuePtr a = GetParam().a(*ops), b = GetParam().b(*ops);
    // Starts out null and is filled in by the call through a reference. The ASSERT below ends the
    // test if it stays null, before textOf would have to read it.
    BS::SValuePtr carries;
    BS::SValuePtr sum = ops->addWithCarries(a, b, ops->boolean_(true), carries);
    EXPECT_EQ(textOf(sum), GetParam().sum);
    ASSERT_TRUE(carries);
    EXPECT_EQ(textOf(carries), GetParam().carries);
    // Both results report 64 bits even in the row whose trees extract only 8.
    EXPECT_EQ(sum->get_width(), 64u);
    EXPECT_EQ(carries->get_width(), 64u);
}

// The carries are bits 1 up to, but not including, width + 1 of a ^ b ^ (a + b + c). In the first
// row the sum is 5 + 6 + 1 = 12, and 5 ^ 6 ^ 12 = 15; bits 1 to 8 of that are 7, the carries out
// of bits 0, 1 and 2. At 64 bits the last carry is bit 64 of the sum, which a 64-bit word could
// not hold.
INSTANTIATE_TEST_SUITE_P(
    Table, AddWithCarriesShape,
    ::testing::Values(
        // Widths come from a: 8 bits for a number of 8 bits.
        CarryShapeCase{"numbers", [](BS::RiscOperators &o) { return o.number_(8, 5); },
                       [](BS::RiscOperators &o) { return o.number_(8, 6); },
                       "<extract:8>(<add>(<5:8>,<add>(<6:8>,<1:1>,),),<0:64>,<8:64>,)",
                       "<extract:8>(<xor>(<5:8>,<xor>(<6:8>,<add>(<5:8>,<add>(<6:8>,<1:1>,),),),),"
                       "<1:64>,<9:64>,)"},
        // Operands made by operations report 64 bits, whatever their trees.
        CarryShapeCase{"fromOperations",
                       [](BS::RiscOperators &o) { return o.negate(o.number_(8, 5)); },
                       [](BS::RiscOperators &o) { return o.invert(o.number_(8, 6)); },
                       "<extract:64>(<add>(<negate>(<5:8>,),<add>(<invert>(<6:8>,),<1:1>,),),"
                       "<0:64>,<64:64>,)",
                       "<extract:64>(<xor>(<negate>(<5:8>,),<xor>(<invert>(<6:8>,),<add>(<negate>("
                       "<5:8>,),<add>(<invert>(<6:8>,),<1:1>,),),),),<1:64>,<65:64>,)"}),
    [](const ::testing::TestParamInfo<CarryShapeCase> &info) {
        return std::string(info.param.what);
    });

// ---------------------------------------------------------------------------------------------
// Evaluation of trees over constants

u128 mask(unsigned width) { return SemanticsHarness::lowBits(width); }

/** The value of a tree over constants, computed in 128 bits so that no carry out of a 64-bit
 *  operation is lost. With a @p word of 64 every node's value is cut to 64 bits instead, as an
 *  evaluator with 64-bit words would see it. */
u128 evaluate(const AST::Ptr &t, unsigned word = 128) {
    // The set of leaves is empty because the trees evaluated here are built from constants alone.
    SemanticsHarness::TreeEvaluator evaluator{SemanticsHarness::Leaves()};
    // Only the value 64 selects the cut reading; any other word, the default 128 included, is
    // evaluated wide.
    u128 v = evaluator.evaluate(t, word == 64 ? SemanticsHarness::Reading::Word64
                                              : SemanticsHarness::Reading::Wide);
    // What the evaluator could not handle becomes a failure of the running test. The value is
    // returned all the same, so the caller's own comparison still takes place.
    for (const std::string &problem : evaluator.problems())
        ADD_FAILURE() << problem;
    return v;
}

/** Edge values of a width and a few from a fixed generator. */
std::vector<std::uint64_t> samples(unsigned width) {
    // The largest unsigned number of the width. The mask is computed in 128 bits and fits into 64
    // for widths up to 64.
    const std::uint64_t m = std::uint64_t(mask(width));
    // At 8 bits these are 0, 1, 2, 127, 128, 254 and 255: both ends of the unsigned range and both
    // sides of the sign change.
    std::vector<std::uint64_t> v = {0, 1, 2, m >> 1, (m >> 1) + 1, m - 1, m};
    // The seed depends only on the width, so every run tests the same values. The multiplications
    // wrap modulo 2^64, which is well defined for unsigned numbers.
    std::uint64_t x = 0x9e3779b97f4a7c15u * width;
    for (int i = 0; i < 5; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        // The lowest bits of a generator with a power-of-two modulus repeat after few steps, so
        // they are shifted out. At 64 bits the values from here therefore stay below 2^57; the
        // edge values above cover the top of the range.
        v.push_back((x >> 7) & m);
    }
    return v;
}

const unsigned allWidths[] = {8, 16, 32, 64};

// Each width has 12 samples, so 144 ordered pairs are tried, each with and without a carry in.
TEST(RiscOperatorsASTEvaluation, AddWithCarriesAgreesWithNativeArithmetic) {
    BS::RiscOperatorsPtr ops = operators();
    for (unsigned w : allWidths) {
        for (std::uint64_t a : samples(w)) {
            for (std::uint64_t b : samples(w)) {
                for (unsigned cin : {0u, 1u}) {
                    BS::SValuePtr carries;
                    BS::SValuePtr sum = ops->addWithCarries(ops->number_(w, a), ops->number_(w, b),
                                                            ops->boolean_(cin != 0), carries);
                    // Widened before adding: at 64 bits the sum can need 65 bits, and the carry
                    // would be lost in a 64-bit addition.
                    const u128 exact = u128(a) + b + cin;
                    // Carry out of bit i: the carry of the sum of the bits up to i.
                    u128 expectedCarries = 0;
                    // Adds only the bits up to i and reads bit i + 1 of that sum. For 5 + 6 + 1
                    // the partial sums are 2, 4 and 12, each with the bit just above its range
                    // set, so the carries are binary 111; at i = 3 the sum is still 12 and bit 4
                    // is clear.
                    for (unsigned i = 0; i < w; ++i) {
                        u128 low = (u128(a) & mask(i + 1)) + (u128(b) & mask(i + 1)) + cin;
                        expectedCarries |= ((low >> (i + 1)) & 1) << i;
                    }
                    SCOPED_TRACE(::testing::Message() << "w=" << w << " a=" << a << " b=" << b
                                                      << " c=" << cin);
                    // The evaluated tree is not masked here, so the extract at its root must
                    // itself have cut the sum to w bits. EXPECT_TRUE is used because streams
                    // cannot print a 128-bit integer; the trace above names the operands instead.
                    EXPECT_TRUE(evaluate(treeOf(sum)) == (exact & mask(w)));
                    EXPECT_TRUE(evaluate(treeOf(carries)) == expectedCarries);
                }
            }
        }
    }
}

/** A derived operation, its native counterpart over w-bit operands, and the widths it is
 *  checked at. */
struct DerivedCase {
    const char *what;
    std::function<BS::SValuePtr(BS::RiscOperators &, const BS::SValuePtr &, const BS::SValuePtr &)>
        op;
    // Takes both operands and their width. It may return bits above the result's width, since the
    // test cuts them off: at 8 bits 0 - 1 comes back as 128 ones and is compared as 255.
    std::function<u128(std::uint64_t, std::uint64_t, unsigned)> native;
    unsigned resultWidth; // 0: the operands' width
    std::vector<unsigned> widths;
};

void PrintTo(const DerivedCase &c, std::ostream *out) { *out << c.what; }

class DerivedOperations : public ::testing::TestWithParam<DerivedCase> {};

// Both sides are cut to the result's width before they are compared, so only the bits that belong
// to the result count.
TEST_P(DerivedOperations, AgreeWithNativeArithmetic) {
    const DerivedCase &c = GetParam();
    BS::RiscOperatorsPtr ops = operators();
    for (unsigned w : c.widths) {
        const unsigned rw = c.resultWidth ? c.resultWidth : w;
        for (std::uint64_t a : samples(w)) {
            for (std::uint64_t b : samples(w)) {
                BS::SValuePtr v = c.op(*ops, ops->number_(w, a), ops->number_(w, b));
                // Needed for sums as well as for inverted bits: the add node does not cut its
                // result, so 255 + 1 at 8 bits evaluates to 256, which is 0 here.
                u128 got = evaluate(treeOf(v)) & mask(rw);
                u128 want = c.native(a, b, w) & mask(rw);
                // The message prints the low 64 bits, which is the whole value because no result
                // in the table is wider than that.
                EXPECT_TRUE(got == want) << "w=" << w << " a=" << a << " b=" << b << " got "
                                         << std::uint64_t(got) << " want " << std::uint64_t(want);
            }
        }
    }
}

// Reads the low w bits as two's complement: the sign bit is moved to bit 63, and the right shift
// copies it back down. At 8 bits 0x80 becomes -128 and 0x7f stays 127. The width must be at least
// 1, since a shift by 64 is undefined.
std::int64_t sgn(std::uint64_t v, unsigned w) {
    return w == 64 ? std::int64_t(v) : std::int64_t(v << (64 - w)) >> (64 - w);
}

#define OP2(body)                                                                                  \
    [](BS::RiscOperators & ops, const BS::SValuePtr &a, const BS::SValuePtr &b) -> BS::SValuePtr { \
        return body;                                                                               \
    }
// The operands arrive as 64-bit numbers, so a body that needs the carry or the borrow has to widen
// one of them itself. A comparison converts from bool to 0 or 1.
#define NATIVE(body) [](std::uint64_t a, std::uint64_t b, unsigned w) -> u128 { (void)w; return body; }

// Defined above the table because every row copies it when the table is built.
const std::vector<unsigned> widths = {8, 16, 32, 64};

// Arithmetic rows use result width 0, so they follow the operands; comparisons use 1 and are
// judged by bit 0 alone. The signed rows differ from the unsigned ones where the sign bit is set:
// at 8 bits 128 < 127 is false unsigned, but true once sgn reads 128 as -128.
INSTANTIATE_TEST_SUITE_P(
    Table, DerivedOperations,
    ::testing::Values(
        DerivedCase{"add", OP2(ops.add(a, b)), NATIVE(u128(a) + b), 0, widths},
        DerivedCase{"subtract", OP2(ops.subtract(a, b)), NATIVE(u128(a) - b), 0, widths},
        DerivedCase{"isEqual", OP2(ops.isEqual(a, b)), NATIVE(a == b), 1, widths},
        DerivedCase{"isNotEqual", OP2(ops.isNotEqual(a, b)), NATIVE(a != b), 1, widths},
        DerivedCase{"isUnsignedLessThan", OP2(ops.isUnsignedLessThan(a, b)), NATIVE(a < b), 1,
                    widths},
        DerivedCase{"isUnsignedLessThanOrEqual", OP2(ops.isUnsignedLessThanOrEqual(a, b)),
                    NATIVE(a <= b), 1, widths},
        DerivedCase{"isUnsignedGreaterThan", OP2(ops.isUnsignedGreaterThan(a, b)), NATIVE(a > b),
                    1, widths},
        DerivedCase{"isUnsignedGreaterThanOrEqual", OP2(ops.isUnsignedGreaterThanOrEqual(a, b)),
                    NATIVE(a >= b), 1, widths},
        DerivedCase{"isSignedLessThan", OP2(ops.isSignedLessThan(a, b)),
                    NATIVE(sgn(a, w) < sgn(b, w)), 1, widths},
        DerivedCase{"isSignedLessThanOrEqual", OP2(ops.isSignedLessThanOrEqual(a, b)),
                    NATIVE(sgn(a, w) <= sgn(b, w)), 1, widths},
        DerivedCase{"isSignedGreaterThan", OP2(ops.isSignedGreaterThan(a, b)),
                    NATIVE(sgn(a, w) > sgn(b, w)), 1, widths},
        DerivedCase{"isSignedGreaterThanOrEqual", OP2(ops.isSignedGreaterThanOrEqual(a, b)),
                    NATIVE(sgn(a, w) >= sgn(b, w)), 1, widths},
        DerivedCase{"iteOnEqual", OP2(ops.ite(ops.isEqual(a, b), a, b)), NATIVE(a == b ? a : b), 0,
                    widths}),
    [](const ::testing::TestParamInfo<DerivedCase> &info) { return std::string(info.param.what); });

#undef OP2
#undef NATIVE

// Evaluates each comparison twice, with wide and with 64-bit words, and expects the same bit from
// both. A tree that depended on a carry beyond bit 63 would pass the first and fail the second.
TEST(RiscOperatorsASTEvaluation, UnsignedComparisonsHoldAtTheEdgesOfEveryWidth) {
    typedef BS::SValuePtr (BS::RiscOperators::*Comparison)(const BS::SValuePtr &,
                                                           const BS::SValuePtr &);
    struct Kind {
        const char *what;
        Comparison op;
        // Compares the cut operands as plain 64-bit numbers, which is the right reference for
        // unequal widths too, since unsigned values keep their meaning when widened with zeros.
        std::function<bool(std::uint64_t, std::uint64_t)> native;
    };
    const Kind kinds[] = {
        {"<", &BS::RiscOperators::isUnsignedLessThan, std::less<std::uint64_t>()},
        {"<=", &BS::RiscOperators::isUnsignedLessThanOrEqual, std::less_equal<std::uint64_t>()},
        {">", &BS::RiscOperators::isUnsignedGreaterThan, std::greater<std::uint64_t>()},
        {">=", &BS::RiscOperators::isUnsignedGreaterThanOrEqual,
         std::greater_equal<std::uint64_t>()},
    };
    // Each edge is cut to the operand's width; operands of two widths are compared as well,
    // since the comparisons do not require equal widths.
    const std::uint64_t edges[] = {0, 1, 0x7fffffffffffffff, 0x8000000000000000,
                                   0xffffffffffffffff};
    // The last two pairs differ in width, with the narrow operand once on the left and once on the
    // right.
    const std::pair<unsigned, unsigned> widthPairs[] = {{1, 1},  {8, 8},  {32, 32},
                                                        {64, 64}, {8, 32}, {64, 1}};
    BS::RiscOperatorsPtr ops = operators();
    for (const auto &wp : widthPairs) {
        for (std::uint64_t ea : edges) {
            for (std::uint64_t eb : edges) {
                // Cutting can make edges coincide: at 8 bits 0x7fffffffffffffff and
                // 0xffffffffffffffff both become 0xff, and 0x8000000000000000 becomes 0.
                const std::uint64_t a = std::uint64_t(ea & mask(wp.first));
                const std::uint64_t b = std::uint64_t(eb & mask(wp.second));
                for (const Kind &kind : kinds) {
                    const Comparison op = kind.op;
                    BS::SValuePtr v =
                        ((*ops).*op)(ops->number_(wp.first, a), ops->number_(wp.second, b));
                    SCOPED_TRACE(::testing::Message()
                                 << std::hex << a << "[" << std::dec << wp.first << "] "
                                 << kind.what << " " << std::hex << b << "[" << std::dec
                                 << wp.second << "]");
                    // A one-bit result: the bits above bit 0 of an inverted one mean nothing.
                    const u128 want = kind.native(a, b) ? 1 : 0;
                    EXPECT_TRUE((evaluate(treeOf(v)) & 1) == want);
                    EXPECT_TRUE((evaluate(treeOf(v), 64) & 1) == want);
                }
            }
        }
    }
    // The less-than itself is still one bit extracted from a wider tree, at the operands' top.
    AST::Ptr less = treeOf(ops->isUnsignedLessThan(ops->number_(64, 0), ops->number_(64, 1)));
    // An ASSERT, because the casts below are valid only for a node of this kind.
    ASSERT_EQ(less->getID(), AST::V_OmberAST);
    EXPECT_EQ(static_cast<const OmberAST &>(*less).val().op, OMBEROperation::opExtract);
    EXPECT_EQ(static_cast<const OmberAST &>(*less).val().size, 1u);
    // Child 1 of an extract is its lower bound. Bit 63 is the top bit of the 64-bit operands, so
    // the answer can be read without a 65th bit.
    EXPECT_EQ(less->child(1)->format(), "<63:64>");
}

// ---------------------------------------------------------------------------------------------
// Memory access and creation

TEST(RiscOperatorsAST, MemoryReadIgnoresSegmentAndCondition) {
    SE::ResultMap results;
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    // The 0x400 given here reappears as the 400 in the expected register name. Registers and
    // memory share one prototype value.
    SE::StateASTPtr state = SE::StateAST::instance(
        results, 0x400, Travex::Arch_ppc64, Travex::Brennac::Instruction(),
        SE::RegisterStateASTPPC64::instance(proto, RegisterDictionary::dictionary_powerpc()),
        SE::MemoryStateAST::instance(proto, proto));
    // Built from a state rather than from a prototype, because the reads below need registers and
    // memory to go to.
    BS::RiscOperatorsPtr ops = SE::RiscOperatorsAST::instance(state);
    BS::SValuePtr address = ops->readRegister(RegisterDescriptor(powerpc_regclass_gpr, 3, 0, 64));
    // A default descriptor stands for no segment, the other one names a real register; the
    // expected text is the same for both.
    for (const RegisterDescriptor &segment :
         {RegisterDescriptor(), RegisterDescriptor(powerpc_regclass_gpr, 1, 0, 64)}) {
        for (bool cond : {false, true}) {
            // The size of the read follows the 16 given to undefined_, not the width that value
            // reports, which is 32 according to the shape table.
            BS::SValuePtr v = ops->readMemory(segment, address, ops->undefined_(16),
                                              ops->boolean_(cond));
            // The second child is <1:1> in all four rounds, also when the condition passed in is
            // false.
            EXPECT_EQ(textOf(v), "<deref:16>(<V(ppc64::r3:400)>,<1:1>,)");
        }
    }
}

// create is called through the base class, so the casts below check that the new object belongs to
// this domain and is not a plain base set.
TEST(RiscOperatorsAST, CreateMakesOperatorSetsOfThisDomain) {
    omber::BinaryAnalysis::SMTSolver solverObject;
    omber::BinaryAnalysis::SMTSolver *solver = &solverObject;
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    BS::RiscOperatorsPtr prototype = SE::RiscOperatorsAST::instance(proto);
    BS::RiscOperatorsPtr fromValue = prototype->create(proto, solver);
    EXPECT_TRUE(boost::dynamic_pointer_cast<SE::RiscOperatorsAST>(fromValue));
    // Only the pointer's identity is compared, so a local solver object is enough.
    EXPECT_EQ(fromValue->solver(), solver);
    EXPECT_EQ(fromValue->protoval(), proto);
    // Holds only if the object is owned by the shared pointer that create returned.
    EXPECT_EQ(fromValue->shared_from_this(), fromValue);
    // A set made from a value starts without a state; the one made from a state further down must
    // hold exactly that state.
    EXPECT_FALSE(fromValue->currentState());

    SE::ResultMap results;
    BS::StatePtr state = SE::StateAST::instance(
        results, 0, Travex::Arch_aarch64, Travex::Brennac::Instruction(),
        SE::RegisterStateASTARM64::instance(proto, nullptr), SE::MemoryStateAST::instance(proto, proto));
    BS::RiscOperatorsPtr fromState = prototype->create(state);
    EXPECT_TRUE(boost::dynamic_pointer_cast<SE::RiscOperatorsAST>(fromState));
    EXPECT_EQ(fromState->currentState(), state);
    // No prototype is passed in this time: it has to come out of the state, as the very object the
    // registers and memory were given.
    EXPECT_EQ(fromState->protoval(), proto);
}

class RiscOperatorsASTDeath : public ::testing::TestWithParam<DeathCase> {};

TEST_P(RiscOperatorsASTDeath, StopsWithItsText) {
    // In this style the child process runs the test program again from the start instead of
    // continuing from a plain fork, which stays reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the parent survives it. The expected text is a
    // regular expression searched for in the child's error output.
    EXPECT_DEATH(GetParam().run(), GetParam().expected);
}

// Most rows hand in a value of another class or a null pointer and expect the name of the pointer
// that was found null. A foreign operand gives the same text as a null one.
INSTANTIATE_TEST_SUITE_P(
    Table, RiscOperatorsASTDeath,
    ::testing::Values(
        DeathCase{"nullProtoval", [] { SE::RiscOperatorsAST::instance(BS::SValuePtr()); },
                     "null pointer: protoval_"},
        DeathCase{"foreignProtoval", [] { SE::RiscOperatorsAST::instance(ForeignValue::instance()); },
                     "null pointer: retval"},
        DeathCase{"nullState", [] { SE::RiscOperatorsAST::instance(BS::StatePtr()); },
                     "null pointer: state"},
        DeathCase{"stateWithForeignProtoval",
                     [] {
                         BS::SValuePtr p = ForeignValue::instance();
                         // The prototype is foreign here as well, but it reaches the operator set
                         // by way of a state, so this covers the other instance overload.
                         SE::RiscOperatorsAST::instance(BS::State::instance(
                             BS::RegisterStatePtr(new ForeignRegisters(p)),
                             BS::MemoryStatePtr(new ForeignMemory(p))));
                     },
                     "null pointer: retval"},
        DeathCase{"foreignFirstOperand",
                     [] { operators()->add(ForeignValue::instance(), operators()->number_(8, 1)); },
                     "null pointer: retval"},
        DeathCase{"foreignSecondOperand",
                     [] { operators()->xor_(operators()->number_(8, 1), ForeignValue::instance()); },
                     "null pointer: retval"},
        DeathCase{"foreignThirdOperand",
                     [] {
                         BS::RiscOperatorsPtr ops = operators();
                         // The first two operands are valid, so the stop can only come from the
                         // third.
                         ops->ite(ops->boolean_(true), ops->number_(8, 1), ForeignValue::instance());
                     },
                     "null pointer: retval"},
        DeathCase{"nullOperand", [] { operators()->negate(BS::SValuePtr()); },
                     "null pointer: retval"},
        // Without a current state the shared pointer's own check stops the read.
        DeathCase{"readWithoutState",
                     [] {
                         BS::RiscOperatorsPtr ops = operators();
                         // All four arguments are valid, so only the missing state is left to stop
                         // the read. The expected text is the condition that Boost's shared_ptr
                         // asserts when a null pointer is dereferenced.
                         ops->readMemory(RegisterDescriptor(), ops->number_(64, 0),
                                         ops->undefined_(8), ops->boolean_(true));
                     },
                     "px != 0"},
        DeathCase{"writeWithoutState",
                     [] {
                         BS::RiscOperatorsPtr ops = operators();
                         ops->writeMemory(RegisterDescriptor(), ops->number_(64, 0),
                                          ops->number_(8, 1), ops->boolean_(true));
                     },
                     "px != 0"}),
    [](const ::testing::TestParamInfo<DeathCase> &info) { return std::string(info.param.what); });

} // namespace
