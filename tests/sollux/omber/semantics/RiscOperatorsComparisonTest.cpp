// The comparisons that the operator set builds from the domain's bit operations: their answers
// against native comparisons, and the operations they ask the domain for, in order.
#include "RecordingOperators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace ConcreteDomain;

namespace {

// Tests the comparisons by their answers and by the steps they take. The table kinds pairs each
// comparison with a native reference; checkPair runs the whole table on one pair of numbers, and
// the 8-bit test walks the same table by index with references of its own. The order tests use a
// recording operator set instead: they make the operands, clear the record, run one comparison and
// compare the recorded calls with an expected list put together from shared pieces.
typedef std::vector<std::string> Calls;
// A pointer to a member of the base class, so one table serves both the plain and the recording
// operator set.
typedef SValuePtr (BaseSemantics::RiscOperators::*Comparison)(const SValuePtr &, const SValuePtr &);

struct ComparisonKind {
    const char *name;
    Comparison op;
    // The last argument is the operands' width. Only the signed references use it, to find the
    // sign bit; the unsigned ones rely on operands already cut to the width.
    std::function<bool(std::uint64_t, std::uint64_t, std::size_t)> native;
};

// Reads the low nbits of v as a signed number.
__int128 asSigned(std::uint64_t v, std::size_t nbits) {
    __int128 x = v;
    // A set sign bit means the value is 2^nbits too large: 0x80 at 8 bits is 128 - 256 = -128, and
    // 1 at one bit is 1 - 2 = -1. The width must be from 1 to 64, or the shift of v is undefined.
    if (nbits < 128 && ((v >> (nbits - 1)) & 1))
        x -= __int128(1) << nbits;
    return x;
}

// References for widths up to 64 bits: unsigned and signed comparisons in 128-bit arithmetic.
const ComparisonKind kinds[] = {
    {"isEqual", &BaseSemantics::RiscOperators::isEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return a == b; }},
    {"isNotEqual", &BaseSemantics::RiscOperators::isNotEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return a != b; }},
    {"isUnsignedLessThan", &BaseSemantics::RiscOperators::isUnsignedLessThan,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return (unsigned __int128)a < b; }},
    {"isUnsignedLessThanOrEqual", &BaseSemantics::RiscOperators::isUnsignedLessThanOrEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return (unsigned __int128)a <= b; }},
    {"isUnsignedGreaterThan", &BaseSemantics::RiscOperators::isUnsignedGreaterThan,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return (unsigned __int128)a > b; }},
    {"isUnsignedGreaterThanOrEqual", &BaseSemantics::RiscOperators::isUnsignedGreaterThanOrEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t) { return (unsigned __int128)a >= b; }},
    {"isSignedLessThan", &BaseSemantics::RiscOperators::isSignedLessThan,
     [](std::uint64_t a, std::uint64_t b, std::size_t w) { return asSigned(a, w) < asSigned(b, w); }},
    {"isSignedLessThanOrEqual", &BaseSemantics::RiscOperators::isSignedLessThanOrEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t w) { return asSigned(a, w) <= asSigned(b, w); }},
    {"isSignedGreaterThan", &BaseSemantics::RiscOperators::isSignedGreaterThan,
     [](std::uint64_t a, std::uint64_t b, std::size_t w) { return asSigned(a, w) > asSigned(b, w); }},
    {"isSignedGreaterThanOrEqual", &BaseSemantics::RiscOperators::isSignedGreaterThanOrEqual,
     [](std::uint64_t a, std::uint64_t b, std::size_t w) { return asSigned(a, w) >= asSigned(b, w); }},
};

// Compares every kind on (a, b); returns the number of mismatches and reports the first few.
int checkPair(BaseSemantics::RiscOperators &ops, std::uint64_t a, std::uint64_t b, std::size_t nbits) {
    // Counts within one call, so the limit of five messages below applies to each pair and not to
    // a whole test.
    int mismatches = 0;
    SValuePtr va = ops.number_(nbits, a), vb = ops.number_(nbits, b);
    for (const ComparisonKind &kind : kinds) {
        SValuePtr result = (ops.*kind.op)(va, vb);
        const bool expected = kind.native(a, b, nbits);
        // is_number is asked before get_number, so a result that is not a number is reported as a
        // mismatch without its number being read.
        if (result->get_width() != 1 || !result->is_number() || result->get_number() != (expected ? 1u : 0u)) {
            if (++mismatches <= 5)
                ADD_FAILURE() << kind.name << "(" << std::hex << a << ", " << b << ") at " << std::dec
                              << nbits << " bits gave " << *result << ", expected " << expected;
        }
    }
    return mismatches;
}

// Covers all 65536 pairs, so at this width nothing depends on the choice of samples.
TEST(RiscOperatorsComparisons, AllPairsOfEightBitNumbersAgreeWithNativeComparisons) {
    // The references here are C++'s own comparisons of 8-bit integers.
    typedef std::function<bool(std::uint8_t, std::uint8_t)> Native;
    // Entry k is the reference for kinds[k], so both lists must keep the same order.
    const Native native[] = {
        [](std::uint8_t a, std::uint8_t b) { return a == b; },
        [](std::uint8_t a, std::uint8_t b) { return a != b; },
        [](std::uint8_t a, std::uint8_t b) { return a < b; },
        [](std::uint8_t a, std::uint8_t b) { return a <= b; },
        [](std::uint8_t a, std::uint8_t b) { return a > b; },
        [](std::uint8_t a, std::uint8_t b) { return a >= b; },
        [](std::uint8_t a, std::uint8_t b) { return std::int8_t(a) < std::int8_t(b); },
        [](std::uint8_t a, std::uint8_t b) { return std::int8_t(a) <= std::int8_t(b); },
        [](std::uint8_t a, std::uint8_t b) { return std::int8_t(a) > std::int8_t(b); },
        [](std::uint8_t a, std::uint8_t b) { return std::int8_t(a) >= std::int8_t(b); },
    };
    // Catches a kind added to one list only. It compares lengths, so a changed order would show up
    // as mismatches instead.
    static_assert(sizeof native / sizeof native[0] == sizeof kinds / sizeof kinds[0], "one per kind");
    RiscOperatorsPtr ops = RiscOperators::instance();
    int mismatches = 0;
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            SValuePtr va = ops->number_(8, a), vb = ops->number_(8, b);
            for (std::size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
                // Named first: the undefined-behaviour sanitizer's bounds check of GCC 12 reads
                // a wrong index when the member pointer is taken from kinds[k] inside the call.
                const Comparison op = kinds[k].op;
                SValuePtr result = ((*ops).*op)(va, vb);
                const std::uint64_t expected = native[k](std::uint8_t(a), std::uint8_t(b)) ? 1 : 0;
                if (result->get_width() != 1 || result->get_number() != expected) {
                    // This counter spans the whole test: every mismatch is counted, but at most
                    // five are printed, which keeps a broken comparison from flooding the log.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << kinds[k].name << "(" << a << ", " << b << ") gave " << *result;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Numbers of full word width, where a comparison by subtraction needs a 65th bit.
TEST(RiscOperatorsComparisons, SixtyFourBitNumbersAgreeWith128BitArithmetic) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // Neighbours of zero, of the signed boundary and of the largest number. All 81 ordered pairs
    // are tried, equal ones included.
    const std::uint64_t edges[] = {0, 1, 2, 0x7ffffffffffffffe, 0x7fffffffffffffff, 0x8000000000000000,
                                   0x8000000000000001, 0xfffffffffffffffe, 0xffffffffffffffff};
    int mismatches = 0;
    for (std::uint64_t a : edges) {
        for (std::uint64_t b : edges)
            mismatches += checkPair(*ops, a, b, 64);
    }
    // With a fixed seed this generator gives the same sequence on every run, so a failing pair can
    // be found again.
    std::mt19937_64 random(20261221);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t a = random(), b = random();
        // Every third pair shares its high half, so that the low bits decide.
        if (i % 3 == 0)
            b = (a & 0xffffffff00000000) | (b & 0xffffffff);
        mismatches += checkPair(*ops, a, b, 64);
        // Two random 64-bit numbers are almost never equal, so equality is tested on purpose; here
        // isEqual and the comparisons that include equality must give 1.
        mismatches += checkPair(*ops, a, a, 64);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(RiscOperatorsComparisons, OtherWidthsAgreeToo) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    std::mt19937_64 random(7);
    int mismatches = 0;
    // Runs from a single bit, where the signed values are just 0 and -1, past both sides of 32 up
    // to 63.
    for (std::size_t nbits : {1, 2, 3, 16, 31, 32, 33, 63}) {
        // Valid only for widths below 64, since a shift by 64 is undefined; width 64 has a test of
        // its own. For 3 bits the mask is 7.
        const std::uint64_t mask = (std::uint64_t(1) << nbits) - 1;
        for (int i = 0; i < 500; ++i)
            mismatches += checkPair(*ops, random() & mask, random() & mask, nbits);
    }
    EXPECT_EQ(mismatches, 0);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// The operations asked for, in order

struct OrderCase {
    const char *what;
    Comparison op;
    std::uint64_t a, b;
    std::uint64_t expected;
    // The complete list in order, starting with the comparison itself. Each entry is the
    // operation's name, then its operands as value[width], then plain numbers such as bit
    // positions or a new width.
    Calls calls;
};

void PrintTo(const OrderCase &c, std::ostream *out) {
    *out << c.what;
}

class ComparisonCallOrder : public ::testing::TestWithParam<OrderCase> {};

// Pins the order as well as the set of operations, so rearranging two independent steps in a
// comparison fails here even if the answer stays right.
TEST_P(ComparisonCallOrder, AsksTheDomainForTheseOperations) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr a = ops->number_(8, GetParam().a), b = ops->number_(8, GetParam().b);
    // Clears the record after the operands are made, so that the list begins with the comparison.
    ops->forget();
    SValuePtr result = ((*ops).*GetParam().op)(a, b);
    EXPECT_EQ(ops->calls, GetParam().calls);
    EXPECT_EQ(result->get_width(), 1u);
    EXPECT_EQ(result->get_number(), GetParam().expected);
}

// 3 ^ 5 = 6, and 6 is not zero, so the answer is 0.
const Calls equal35 = {"isEqual 0x3[8] 0x5[8]", "xor_ 0x3[8] 0x5[8]", "equalToZero 0x6[8]"};
// Both operands get one extra bit, and the top bit of the difference is the borrow. In 9 bits -5
// is 512 - 5 = 0x1fb, and 3 + 0x1fb = 0x1fe has bit 8 set, so 3 is less than 5.
const Calls less35 = {"isUnsignedLessThan 0x3[8] 0x5[8]", "unsignedExtend 0x3[8] 9",
                      "unsignedExtend 0x5[8] 9",          "subtract 0x3[9] 0x5[9]",
                      "negate 0x5[9]",                    "add 0x3[9] 0x1fb[9]",
                      "extract 0x1fe[9] 8 9"};
// Takes the sign bits first, then subtracts in 9 bits after extending b before a. The first and_
// combines a sign bit with an inverted one and gives 0. The inverted xor_ gives 1 because the
// signs agree, and with the difference's top bit 1 the second and_ gives 1, so the final or_
// answers 1.
const Calls signedLess35 = {"isSignedLessThan 0x3[8] 0x5[8]",
                            "extract 0x3[8] 7 8",
                            "extract 0x5[8] 7 8",
                            "signExtend 0x5[8] 9",
                            "signExtend 0x3[8] 9",
                            "subtract 0x3[9] 0x5[9]",
                            "negate 0x5[9]",
                            "add 0x3[9] 0x1fb[9]",
                            "extract 0x1fe[9] 8 9",
                            "invert 0x0[1]",
                            "and_ 0x0[1] 0x1[1]",
                            "xor_ 0x0[1] 0x0[1]",
                            "invert 0x0[1]",
                            "and_ 0x1[1] 0x1[1]",
                            "or_ 0x0[1] 0x1[1]"};

// Joins the pieces in the order given. Single calls are passed as one-element lists, so they mix
// freely with the shared sequences.
Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The rows show how the comparisons build on each other: greater-than inverts less-or-equal, and
// greater-or-equal inverts less-than. Less-or-equal asks for equality first, yet passes it as the
// second operand of or_, and it computes both parts even when one would decide. In the reversed
// row 5 + 0x1fd wraps to 2 in 9 bits, bit 8 is clear and the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ComparisonCallOrder,
    ::testing::Values(
        OrderCase{"isEqual", &BaseSemantics::RiscOperators::isEqual, 3, 5, 0, equal35},
        OrderCase{"isNotEqual", &BaseSemantics::RiscOperators::isNotEqual, 3, 5, 1,
                  concat({{"isNotEqual 0x3[8] 0x5[8]"}, equal35, {"invert 0x0[1]"}})},
        OrderCase{"isUnsignedLessThan", &BaseSemantics::RiscOperators::isUnsignedLessThan, 3, 5, 1, less35},
        OrderCase{"isUnsignedLessThanReversed", &BaseSemantics::RiscOperators::isUnsignedLessThan, 5, 3, 0,
                  {"isUnsignedLessThan 0x5[8] 0x3[8]", "unsignedExtend 0x5[8] 9", "unsignedExtend 0x3[8] 9",
                   "subtract 0x5[9] 0x3[9]", "negate 0x3[9]", "add 0x5[9] 0x1fd[9]", "extract 0x2[9] 8 9"}},
        OrderCase{"isUnsignedLessThanOrEqual", &BaseSemantics::RiscOperators::isUnsignedLessThanOrEqual, 3, 5, 1,
                  concat({{"isUnsignedLessThanOrEqual 0x3[8] 0x5[8]"}, equal35, less35, {"or_ 0x1[1] 0x0[1]"}})},
        OrderCase{"isUnsignedGreaterThan", &BaseSemantics::RiscOperators::isUnsignedGreaterThan, 3, 5, 0,
                  concat({{"isUnsignedGreaterThan 0x3[8] 0x5[8]", "isUnsignedLessThanOrEqual 0x3[8] 0x5[8]"},
                          equal35, less35, {"or_ 0x1[1] 0x0[1]", "invert 0x1[1]"}})},
        OrderCase{"isUnsignedGreaterThanOrEqual", &BaseSemantics::RiscOperators::isUnsignedGreaterThanOrEqual, 3,
                  5, 0, concat({{"isUnsignedGreaterThanOrEqual 0x3[8] 0x5[8]"}, less35, {"invert 0x1[1]"}})},
        OrderCase{"isSignedLessThan", &BaseSemantics::RiscOperators::isSignedLessThan, 3, 5, 1, signedLess35},
        OrderCase{"isSignedLessThanOrEqual", &BaseSemantics::RiscOperators::isSignedLessThanOrEqual, 3, 5, 1,
                  concat({{"isSignedLessThanOrEqual 0x3[8] 0x5[8]"}, equal35, signedLess35, {"or_ 0x1[1] 0x0[1]"}})},
        OrderCase{"isSignedGreaterThan", &BaseSemantics::RiscOperators::isSignedGreaterThan, 3, 5, 0,
                  concat({{"isSignedGreaterThan 0x3[8] 0x5[8]", "isSignedLessThanOrEqual 0x3[8] 0x5[8]"}, equal35,
                          signedLess35, {"or_ 0x1[1] 0x0[1]", "invert 0x1[1]"}})},
        OrderCase{"isSignedGreaterThanOrEqual", &BaseSemantics::RiscOperators::isSignedGreaterThanOrEqual, 3, 5, 0,
                  concat({{"isSignedGreaterThanOrEqual 0x3[8] 0x5[8]"}, signedLess35, {"invert 0x1[1]"}})}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.what); });

struct SignCase {
    std::uint64_t a, b, expected;
};

// Pairs whose order changes when the top bit is read as a sign. The difference of 0x80 and 0x7f is
// -128 - 127 = -255, which does not fit into 8 signed bits, so a subtraction at the operands' own
// width would have the wrong sign.
TEST(RiscOperatorsComparisons, SignedLessThanAcrossTheSignBoundary) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    const SignCase cases[] = {
        {0x80, 0x01, 1}, // negative against positive
        {0x7f, 0x80, 0}, // largest positive against smallest negative
        {0x80, 0x7f, 1},
        {0xff, 0x00, 1}, // -1 < 0
        {0x80, 0x80, 0},
        {0xfe, 0xff, 1}, // -2 < -1
    };
    for (const SignCase &c : cases) {
        SValuePtr result = ops->isSignedLessThan(ops->number_(8, c.a), ops->number_(8, c.b));
        EXPECT_EQ(result->get_number(), c.expected) << std::hex << c.a << " < " << c.b;
    }
}

// Each operand is widened by one bit from its own width, to 9 and 17 bits, and the answer is the
// top bit of the wider result. Here -5 is 0x1fffb in 17 bits, and 3 + 0x1fffb = 0x1fffe has bit 16
// set.
TEST(RiscOperatorsComparisons, UnsignedLessThanDoesNotCompareWidths) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr a = ops->number_(8, 3), b = ops->number_(16, 5);
    ops->forget();
    SValuePtr result = ops->isUnsignedLessThan(a, b);
    EXPECT_EQ(ops->calls, (Calls{"isUnsignedLessThan 0x3[8] 0x5[16]", "unsignedExtend 0x3[8] 9",
                                 "unsignedExtend 0x5[16] 17", "subtract 0x3[9] 0x5[17]", "negate 0x5[17]",
                                 "add 0x3[9] 0x1fffb[17]", "extract 0x1fffe[17] 16 17"}));
    EXPECT_EQ(result->get_number(), 1u);
    // The other direction, 5 against 3, leaves 2 after the wrap, so bit 16 is clear.
    EXPECT_EQ(ops->isUnsignedLessThan(ops->number_(8, 5), ops->number_(16, 3))->get_number(), 0u);
}

// Unlike the unsigned comparison, the signed one requires equal widths and must check that before
// it asks the domain for anything.
TEST(RiscOperatorsComparisonsDeathTest, SignedLessThanRefusesDifferentWidthsBeforeAnyOperation) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr a = ops->number_(8, 3), b = ops->number_(16, 5);
    // Switched on only after the operands exist, so that creating them adds no lines to the output
    // that the pattern below matches from its very start.
    ops->echo = true;
    // Only the recorder's own line for the call may come before the report.
    EXPECT_DEATH(ops->isSignedLessThan(a, b),
                 "^call isSignedLessThan 0x3\\[8\\] 0x5\\[16\\]\n[^\n]*assertion failed: "
                 "required: a->get_width\\(\\) == b->get_width\\(\\)");
}

} // namespace
