// The test-only concrete domain computes exact results: the semantics tests that rely on it
// check the base classes against native arithmetic through it.
#include "ConcreteDomain.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>

using namespace ConcreteDomain;

namespace {

// One row of the table below. `compute` gets the operators and builds its own operands, so a row
// can call a method of the value itself and ignore them, as the copy rows do. `expected` has 64
// bits, so wider results need a test of their own.
struct OperationCase {
    const char *what;
    std::function<SValuePtr(RiscOperators &)> compute;
    std::size_t width;
    std::uint64_t expected;
};

// Shorthand for a number of `nbits` bits. The width comes first, so `n(8, 0x3c)` is the byte 0x3c.
SValuePtr n(std::size_t nbits, std::uint64_t v) {
    return Value::instance(nbits, Bits(v));
}

class ConcreteOperations : public ::testing::TestWithParam<OperationCase> {};

// The width is checked apart from the number, because a result such as 0x34 looks the same at 8
// and at 16 bits.
TEST_P(ConcreteOperations, GiveTheExactResultMaskedToItsWidth) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    SValuePtr result = GetParam().compute(*ops);
    // This has to stop the test on a bottom or undefined result, since the last check asks for a
    // number.
    ASSERT_TRUE(result->is_number());
    EXPECT_EQ(result->get_width(), GetParam().width);
    EXPECT_EQ(result->get_number(), GetParam().expected);
}

// Rows whose numbers need working out: extract takes bits 4 up to but not including 12, so 0xabcd
// gives 0xbc. Concat puts its first operand in the low bits, so 0x34 and 0x2 give 0x234. Rotating
// an 8-bit value by 9 is rotating by 1, while an arithmetic shift by 200 leaves only copies of the
// sign bit, 0xff. The byte 0xf9 is -7 when signed: divided by 2 it gives -3 (0xfd) with remainder
// -1 (0xff). Unsigned it is 249, giving 124 (0x7c). The unsigned remainder has the divisor's
// width, here 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ConcreteOperations,
    ::testing::Values(
        OperationCase{"and", [](RiscOperators &o) { return o.and_(n(8, 0xf0), n(8, 0x3c)); }, 8, 0x30},
        OperationCase{"or", [](RiscOperators &o) { return o.or_(n(8, 0xf0), n(8, 0x0c)); }, 8, 0xfc},
        OperationCase{"xor", [](RiscOperators &o) { return o.xor_(n(8, 0xff), n(8, 0x0f)); }, 8, 0xf0},
        OperationCase{"invert", [](RiscOperators &o) { return o.invert(n(4, 0x5)); }, 4, 0xa},
        OperationCase{"extract", [](RiscOperators &o) { return o.extract(n(16, 0xabcd), 4, 12); }, 8, 0xbc},
        OperationCase{"concat", [](RiscOperators &o) { return o.concat(n(8, 0x34), n(4, 0x2)); }, 12, 0x234},
        OperationCase{"lowest set bit", [](RiscOperators &o) { return o.leastSignificantSetBit(n(8, 0x28)); }, 8, 3},
        OperationCase{"highest set bit", [](RiscOperators &o) { return o.mostSignificantSetBit(n(8, 0x28)); }, 8, 5},
        OperationCase{"highest set bit of zero", [](RiscOperators &o) { return o.mostSignificantSetBit(n(8, 0)); }, 8, 0},
        OperationCase{"rotate left", [](RiscOperators &o) { return o.rotateLeft(n(8, 0x81), n(8, 1)); }, 8, 0x03},
        OperationCase{"rotate right by more than the width", [](RiscOperators &o) { return o.rotateRight(n(8, 0x81), n(8, 9)); }, 8, 0xc0},
        OperationCase{"shift left out", [](RiscOperators &o) { return o.shiftLeft(n(8, 0x81), n(8, 1)); }, 8, 0x02},
        OperationCase{"shift left by the width", [](RiscOperators &o) { return o.shiftLeft(n(8, 0xff), n(8, 8)); }, 8, 0},
        OperationCase{"shift right", [](RiscOperators &o) { return o.shiftRight(n(8, 0x80), n(8, 7)); }, 8, 1},
        OperationCase{"arithmetic shift right", [](RiscOperators &o) { return o.shiftRightArithmetic(n(8, 0x80), n(8, 3)); }, 8, 0xf0},
        OperationCase{"arithmetic shift right by the width", [](RiscOperators &o) { return o.shiftRightArithmetic(n(8, 0x80), n(8, 200)); }, 8, 0xff},
        OperationCase{"zero is zero", [](RiscOperators &o) { return o.equalToZero(n(64, 0)); }, 1, 1},
        OperationCase{"one is not zero", [](RiscOperators &o) { return o.equalToZero(n(64, 1)); }, 1, 0},
        OperationCase{"if true", [](RiscOperators &o) { return o.ite(n(1, 1), n(8, 7), n(8, 9)); }, 8, 7},
        OperationCase{"if false", [](RiscOperators &o) { return o.ite(n(1, 0), n(8, 7), n(8, 9)); }, 8, 9},
        OperationCase{"sign extend negative", [](RiscOperators &o) { return o.signExtend(n(8, 0x80), 16); }, 16, 0xff80},
        OperationCase{"sign extend positive", [](RiscOperators &o) { return o.signExtend(n(8, 0x7f), 16); }, 16, 0x7f},
        OperationCase{"sign extend narrower truncates", [](RiscOperators &o) { return o.signExtend(n(16, 0x1234), 8); }, 8, 0x34},
        OperationCase{"unsigned extend", [](RiscOperators &o) { return o.unsignedExtend(n(8, 0x80), 16); }, 16, 0x80},
        OperationCase{"add wraps", [](RiscOperators &o) { return o.add(n(8, 0xff), n(8, 2)); }, 8, 1},
        OperationCase{"negate", [](RiscOperators &o) { return o.negate(n(8, 1)); }, 8, 0xff},
        OperationCase{"subtract", [](RiscOperators &o) { return o.subtract(n(8, 3), n(8, 5)); }, 8, 0xfe},
        OperationCase{"signed divide truncates toward zero", [](RiscOperators &o) { return o.signedDivide(n(8, 0xf9), n(8, 2)); }, 8, 0xfd},
        OperationCase{"signed divide of the minimum by -1 wraps", [](RiscOperators &o) { return o.signedDivide(n(8, 0x80), n(8, 0xff)); }, 8, 0x80},
        OperationCase{"signed modulo takes the dividend's sign", [](RiscOperators &o) { return o.signedModulo(n(8, 0xf9), n(8, 2)); }, 8, 0xff},
        OperationCase{"unsigned divide", [](RiscOperators &o) { return o.unsignedDivide(n(8, 0xf9), n(8, 2)); }, 8, 0x7c},
        OperationCase{"unsigned modulo", [](RiscOperators &o) { return o.unsignedModulo(n(8, 0xf9), n(4, 2)); }, 4, 1},
        OperationCase{"unsigned multiply is full width", [](RiscOperators &o) { return o.unsignedMultiply(n(8, 0xff), n(8, 0xff)); }, 16, 0xfe01},
        OperationCase{"signed multiply is full width", [](RiscOperators &o) { return o.signedMultiply(n(8, 0xff), n(8, 0xff)); }, 16, 1},
        OperationCase{"copy to a narrower width masks", [](RiscOperators &) { return n(16, 0x1234)->copy(8); }, 8, 0x34},
        OperationCase{"copy keeps the width", [](RiscOperators &) { return n(16, 0x1234)->copy(); }, 16, 0x1234},
        OperationCase{"number is masked", [](RiscOperators &o) { return o.number_(4, 0x1f); }, 4, 0xf}),
    [](const ::testing::TestParamInfo<OperationCase> &info) {
        // GoogleTest wants parameter names of letters, digits and underscores, without duplicates.
        // Two descriptions that differ only in punctuation would collide here: "by -1" becomes
        // "by__1".
        std::string name;
        // The cast matters because `std::isalnum` is undefined for a negative `char`.
        for (const char *c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Bit i of `carries` is the carry out of bit i, not the carry into it. For 0x0f + 0x01, bits 0 to
// 3 each carry out, which gives 0x0f; carries in would give 0x1e.
TEST(ConcreteDomain, AddWithCarriesGivesTheCarryOutOfEveryBit) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    struct Case {
        std::uint64_t a, b, c, sum, carries;
    } cases[] = {
        {0x0f, 0x01, 0, 0x10, 0x0f}, // carries ripple through the low four bits
        {0xff, 0x00, 1, 0x00, 0xff}, // the carry in ripples out of the top
        {0x80, 0x80, 0, 0x00, 0x80}, // only the top bit carries
        {0x55, 0x2a, 0, 0x7f, 0x00},
    };
    for (const Case &c : cases) {
        SValuePtr carries;
        // `carries` goes in empty and is filled by the call. The carry in is a value one bit wide,
        // unlike the two addends.
        SValuePtr sum = ops->addWithCarries(n(8, c.a), n(8, c.b), n(1, c.c), carries);
        EXPECT_EQ(sum->get_number(), c.sum) << std::hex << c.a << "+" << c.b << "+" << c.c;
        EXPECT_EQ(carries->get_number(), c.carries) << std::hex << c.a << "+" << c.b << "+" << c.c;
        EXPECT_EQ(carries->get_width(), 8u);
    }
}

// These checks compare through `bits`, because the expected values do not fit the 64-bit integers
// used in the table.
TEST(ConcreteDomain, ValuesWiderThanSixtyFourBitsKeepTheirHighBits) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The first operand is the low part, so the single bit lands at position 64 and the result is
    // 2^64 + 1, 65 bits wide.
    SValuePtr wide = ops->concat(n(64, 1), n(1, 1));
    EXPECT_EQ(bits(wide), (Bits(1) << 64) | 1);
    EXPECT_EQ(bits(ops->extract(wide, 64, 65)), Bits(1));
    // The comparison holds only if inverting sets all 128 bits; a mask built in 64 bits would lose
    // the upper half.
    SValuePtr all = ops->invert(n(128, 0));
    EXPECT_EQ(bits(all), ~Bits(0));
}

// Undefined and bottom are different states: an undefined value is not a number but is not bottom
// either. Computing with it gives bottom, and so does dividing by zero, even though both operands
// are numbers there.
TEST(ConcreteDomain, NonNumbersMakeBottom) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    SValuePtr u = ops->undefined_(8);
    EXPECT_FALSE(u->is_number());
    EXPECT_FALSE(u->isBottom());
    EXPECT_TRUE(ops->add(u, n(8, 1))->isBottom());
    EXPECT_TRUE(ops->unsignedDivide(n(8, 1), n(8, 0))->isBottom());
    // Bottom still has a width. The operands differ in width here, 8 and 16, and the result has
    // 16.
    EXPECT_EQ(ops->add(u, n(16, 1))->get_width(), 16u);
}

// An empty result means that the merge changes nothing. Merging 5 with 5 is empty, and merging 5
// with 6 gives bottom.
TEST(ConcreteDomain, MergeOfEqualNumbersIsNothingAndOfOthersBottom) {
    SValuePtr five = n(8, 5);
    EXPECT_FALSE(five->createOptionalMerge(n(8, 5), BaseSemantics::MergerPtr(), nullptr));
    Tindle::Optional<SValuePtr> merged =
        five->createOptionalMerge(n(8, 6), BaseSemantics::MergerPtr(), nullptr);
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged.get()->isBottom());
    // Bottom absorbs whatever is merged into it, so merging 5 into it again reports no change. A
    // caller that repeats merges until nothing changes can therefore stop.
    EXPECT_FALSE(merged.get()->createOptionalMerge(five, BaseSemantics::MergerPtr(), nullptr));
}

// The width in brackets is decimal although the number is hex, and a value without a number prints
// its state in the number's place. The 128-bit value must show 32 digits, which checks that the
// upper half is printed too.
TEST(ConcreteDomain, PrintsNumbersInHexWithTheirWidth) {
    std::ostringstream out;
    out << *n(12, 0xabc) << " " << *Value::instance(8, Value::UNDEFINED) << " "
        << *Value::instance(64, Value::BOTTOM) << " " << *Value::instance(128, ~Bits(0));
    EXPECT_EQ(out.str(), "0xabc[12] undefined[8] bottom[64] 0xffffffffffffffffffffffffffffffff[128]");
}

} // namespace
