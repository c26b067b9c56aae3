// Bit vectors at their edges: empty ranges, widths 0 and 1, word boundaries, shifts by the width
// and beyond, storage kept inside the object or on the heap, and the violated preconditions.
#include "BitVectorReference.h"

#include <gtest/gtest.h>

#include <functional>

using namespace BitVectorTesting;
namespace Support = Tindle::Container::BitVectorSupport;

namespace {

// Puts the low bits of value into a new vector of width bits. Bits of value above the width are
// dropped, so vec(8, 0x1ff) holds 0xff, and in a vector wider than 64 bits the rest stays clear.
BitVector vec(std::uint64_t width, std::uint64_t value) {
    BitVector v(width);
    v.fromInteger(value);
    return v;
}

// Stands for "no such bit", so that one string column of a table can hold either a bit index or
// its absence.
std::string none() { return "none"; }
std::string show(const Tindle::Optional<std::uint64_t> &x) {
    return x ? std::to_string(x.get()) : none();
}

// Zero width has no storage at all: data() is null whether the vector comes from the default
// constructor or from a width of 0 with the fill bit true. Both forms compare equal.
TEST(BitVectorStorage, EmptyVectorHasNoWords) {
    BitVector v;
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_TRUE(v.hull().isEmpty());
    EXPECT_EQ(v.toInteger(), 0u);
    EXPECT_EQ(v.toHex(), "");
    EXPECT_TRUE(v.isAllClear());
    EXPECT_FALSE(v.leastSignificantSetBit());
    BitVector w(0, true);
    EXPECT_EQ(w.data(), nullptr);
    EXPECT_EQ(w.compare(v), 0);
}

// The fill may not spill past the width: 33 bits take two words and the second must be 0x1, not
// 0xffffffff. 129 bits likewise need a fifth word holding a single bit.
TEST(BitVectorStorage, ConstructorSetsExactlyTheWidth) {
    struct Case {
        std::uint64_t width;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {1, {0x1}},
        {32, {0xffffffff}},
        {33, {0xffffffff, 0x1}},
        {128, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}},
        {129, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0x1}},
    };
    for (const Case &c : cases) {
        const BitVector v(c.width, true);
        // Must stop the test on failure, since the loop below reads as many words as the table
        // lists and would run past a shorter array.
        ASSERT_EQ(v.dataSize(), c.words.size()) << c.width;
        for (std::size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(v.data()[i], c.words[i]) << c.width << " word " << i;
        const BitVector clear(c.width, false);
        EXPECT_TRUE(clear.isAllClear()) << c.width;
    }
}

// Narrow vectors keep their words inside the object, wide ones on the heap; every copy, move and
// assignment between the two kinds must leave independent values.
TEST(BitVectorStorage, CopiesAndMovesAreIndependentValues) {
    // Each width is paired with each other one in both orders, so assignments grow, shrink and
    // keep the size of the target.
    const std::uint64_t widths[] = {0, 1, 32, 64, 65, 128, 129, 300};
    // A fixed seed gives the same contents in each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (std::uint64_t wa : widths) {
        for (std::uint64_t wb : widths) {
            SCOPED_TRACE(std::to_string(wa) + " and " + std::to_string(wb));
            const BitVector a = randomVector(wa, rng);
            const Bits bitsA = bitsOf(a);
            BitVector b = randomVector(wb, rng);

            BitVector copy(a);
            // b already holds wb bits of its own, so this assignment has to replace existing
            // contents, unlike the copy construction above it.
            b = a;
            EXPECT_TRUE(sameBits(copy, bitsA));
            EXPECT_TRUE(sameBits(b, bitsA));
            // Skipped for width 0, where both data() pointers are null and the check that they
            // differ would fail.
            if (wa) {
                // If either copy shared words with a, inverting it would show up as a change in a.
                b.invert();
                copy.invert();
                EXPECT_TRUE(sameBits(a, bitsA));
                EXPECT_NE(b.data(), a.data());
            }

            // A separate copy is moved from because a is const and still needed. Neither source
            // nor moved is read after its contents were moved away; only the receiving vector is
            // checked.
            BitVector source(a);
            BitVector moved(std::move(source));
            EXPECT_TRUE(sameBits(moved, bitsA));
            BitVector target = randomVector(wb, rng);
            target = std::move(moved);
            EXPECT_TRUE(sameBits(target, bitsA));
            // Self-assignment has to keep the value; an assignment that gave up its old words
            // before reading the source would lose it.
            target = target;
            EXPECT_TRUE(sameBits(target, bitsA));
        }
    }
}

// Both ends of a range are inclusive, so 0..39 fits 40 bits and 0..40 does not. An empty range
// passes for a vector of any width tried here, even 0, while bit 0 of an empty vector is refused.
// The death messages are regular expressions, hence the escaped parentheses and dots.
TEST(BitVectorStorage, CheckRangeAcceptsEmptyAndInsideRanges) {
    BitVector empty;
    empty.checkRange(BitRange());
    BitVector v(40);
    v.checkRange(BitRange());
    v.checkRange(BitRange(0, 39));
    v.checkRange(BitRange(39));
    EXPECT_DEATH(v.checkRange(BitRange(0, 40)), "required: hull\\(\\)\\.isContaining\\(range\\)");
    EXPECT_DEATH(empty.checkRange(BitRange(0)), "required: hull\\(\\)\\.isContaining\\(range\\)");
}

// The mask is nbits ones moved up by offset: offset 4 with 8 bits gives 0xff << 4 = 0xff0. No bits
// give 0 whatever the offset. The full word is an edge of its own, because shifting a 32-bit value
// by 32 is undefined in C++.
TEST(BitVectorSupport, BitMask) {
    struct Case {
        std::size_t offset, nbits;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {0, 0, 0}, {5, 0, 0}, {0, 1, 0x1}, {31, 1, 0x80000000}, {4, 8, 0xff0}, {0, 32, 0xffffffff},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Support::bitMask<std::uint32_t>(c.offset, c.nbits), c.mask)
            << c.offset << "," << c.nbits;
}

TEST(BitVectorSearch, ResultsAreVectorIndices) {
    struct Case {
        std::uint64_t width;
        std::vector<std::uint64_t> setBits;
        BitRange range;
        std::string leastSet, leastClear, mostSet;
    };
    // Several rows put set bits just outside the range to catch a search that strays. With bits 3
    // and 40 set, 4..39 must find none; with 31, 32, 63 and 64 set, 32..64 must skip 31 and still
    // reach 64 in the third word.
    const Case cases[] = {
        {16, {12}, BitRange(8, 15), "12", "8", "12"},
        {16, {12}, BitRange(0, 7), "none", "0", "none"},
        {70, {3, 40}, BitRange(0, 69), "3", "0", "40"},
        {70, {3, 40}, BitRange(4, 39), "none", "4", "none"},
        {96, {31, 32, 63, 64}, BitRange(32, 64), "32", "33", "64"},
        {64, {}, BitRange(), "none", "none", "none"},
        {1, {0}, BitRange(0), "0", "none", "0"},
    };
    for (const Case &c : cases) {
        BitVector v(c.width);
        for (std::uint64_t i : c.setBits)
            v.set(BitRange(i));
        SCOPED_TRACE(describe(c.range));
        EXPECT_EQ(show(v.leastSignificantSetBit(c.range)), c.leastSet);
        EXPECT_EQ(show(v.leastSignificantClearBit(c.range)), c.leastClear);
        EXPECT_EQ(show(v.mostSignificantSetBit(c.range)), c.mostSet);
        // Being all clear must agree with finding no set bit, which makes an empty range count as
        // all clear.
        EXPECT_EQ(v.isAllClear(c.range), c.leastSet == "none");
    }
    // Every bit set: no clear bit across several words.
    EXPECT_FALSE(BitVector(100, true).leastSignificantClearBit(BitRange(3, 97)));
}

// All rows start from 0x81 in 8 bits. Shifting left by 1 with a set fill drops bit 7 and fills bit
// 0, giving 0x03. A shift by 8 or more leaves only fill bits, while a rotation wraps: 9 acts like
// 1 and gives 0xc0.
TEST(BitVectorShift, ByOneByTheWidthAndBeyond) {
    enum Op { Left, Right, Rotate };
    struct Case {
        Op op;
        std::uint64_t n;
        bool fill;
        std::uint64_t expected;
    };
    // The count 1 << 63 guards against narrowing: cut to 32 bits it would become 0 and leave 0x81
    // instead of 0xff.
    const Case cases[] = {
        {Left, 0, true, 0x81},    {Left, 1, false, 0x02},   {Left, 1, true, 0x03},
        {Left, 7, false, 0x80},   {Left, 8, false, 0x00},   {Left, 8, true, 0xff},
        {Left, 1ull << 63, true, 0xff},
        {Right, 1, true, 0xc0},   {Right, 1, false, 0x40},  {Right, 7, false, 0x01},
        {Right, 8, true, 0xff},   {Right, 9, false, 0x00},
        {Rotate, 0, false, 0x81}, {Rotate, 1, false, 0xc0}, {Rotate, 8, false, 0x81},
        {Rotate, 16, false, 0x81}, {Rotate, 9, false, 0xc0}, {Rotate, 4, false, 0x18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " by " + std::to_string(c.n));
        BitVector v = vec(8, 0x81);
        if (c.op == Left)
            v.shiftLeft(c.n, c.fill);
        else if (c.op == Right)
            v.shiftRight(c.n, c.fill);
        else
            v.rotateRight(c.n);
        EXPECT_EQ(v.toInteger(), c.expected);
    }
}

TEST(BitVectorShift, EmptyRangeAndZeroWidthChangeNothing) {
    BitVector v = vec(64, 0x0123456789abcdefull);
    v.shiftLeft(BitRange(), 3, true);
    v.shiftRight(BitRange(), 3, true);
    v.rotateRight(BitRange(), 3);
    EXPECT_EQ(v.toInteger(), 0x0123456789abcdefull);
    BitVector empty;
    // Rotating zero bits by 5 must not reduce the count modulo the width, which would divide by
    // zero.
    empty.shiftLeft(5, true).shiftRight(5, true).rotateRight(5);
    EXPECT_EQ(empty.size(), 0u);
}

// The source's top bit fills the added positions: 4-bit 0xa becomes 0xfa in 8 bits, and 0x5
// becomes 0x05. In each row the returned flag equals that top bit, also when the destination is
// narrower; an empty source extends as zero.
TEST(BitVectorSignExtend, WidensWithTheTopBitAndTruncates) {
    struct Case {
        std::uint64_t srcWidth, src, dstWidth, expected;
        bool result;
    };
    const Case cases[] = {
        {4, 0xa, 8, 0xfa, true},  {4, 0x5, 8, 0x05, false}, {4, 0xa, 2, 0x2, true},
        {4, 0xa, 4, 0xa, true},   {1, 0x1, 64, ~0ull, true}, {0, 0x0, 8, 0x00, false},
        {33, 0x100000000ull, 40, 0xff00000000ull, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.srcWidth) + " to " + std::to_string(c.dstWidth));
        // Starts with all bits set so that stale ones show: extending 0x5 to 8 bits must clear the
        // upper four, or the result would read 0xf5.
        BitVector dst(c.dstWidth, true);
        EXPECT_EQ(dst.signExtend(vec(c.srcWidth, c.src)), c.result);
        EXPECT_EQ(dst.toInteger(), c.expected);
    }
    // With no destination bits the result is false, although the source's top bit is set.
    BitVector empty;
    EXPECT_FALSE(empty.signExtend(vec(8, 0xff)));
}

TEST(BitVectorConversion, IntegersAndHexadecimalText) {
    EXPECT_EQ(vec(8, 0x1ff).toInteger(), 0xffu);
    // Begins with all ones, so fromInteger has to clear bits 64..99 and not just write the low 64.
    // The 100 bits print as 25 digits.
    BitVector wide(100, true);
    wide.fromInteger(0x1ff);
    EXPECT_EQ(wide.toHex(), "00000000000000000000001ff");
    EXPECT_TRUE(wide.isAllClear(BitRange(64, 99)));
    wide.set(BitRange(64, 99));
    // Bits above 63 are set by now and must not disturb the result, which takes the low 64 bits.
    EXPECT_EQ(wide.toInteger(), 0x1ffu);
    // Bits 60..63 are clear and the 36 bits above them set, so the 40-bit part reads as 36 ones
    // followed by four zeros.
    EXPECT_EQ(wide.toInteger(BitRange(60, 99)), 0xfffffffff0u);

    struct Case {
        std::uint64_t width, value;
        const char *hex;
    };
    // The number of digits follows from the width rounded up to whole digits, not from the value:
    // 5 bits print two digits and 65 bits print seventeen, with leading zeros.
    const Case cases[] = {
        {5, 0x16, "16"}, {8, 0x0a, "0a"}, {1, 0x1, "1"}, {2, 0x2, "2"}, {3, 0x7, "7"},
        {64, 0xfedcba9876543210ull, "fedcba9876543210"}, {65, 0x1, "00000000000000001"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vec(c.width, c.value).toHex(), c.hex) << c.width;

    // A part of a vector starting inside a word.
    BitVector v = vec(64, 0xabcdef12345678ull);
    // Digits are aligned to the start of the range: the value shifted right by 4 ends in f1234567,
    // its low 32 bits.
    EXPECT_EQ(v.toHex(BitRange(4, 35)), "f1234567");
    EXPECT_EQ(Support::toInteger(v.data(), std::uint64_t(0)), 0u);
    EXPECT_EQ(Support::toInteger(v.data(), std::uint64_t(12)), 0x678u);
    EXPECT_EQ(Support::toInteger(v.data(), std::uint64_t(40)), 0xef12345678ull);
    EXPECT_DEATH(Support::toInteger(v.data(), std::uint64_t(65)), "required: nbits <= 64");
}

// Copying bits 0..7 (0xc3) to 4..11 gives 0xac33. A plain copy from the lowest bit up would
// overwrite bits 4..7 before reading them and end with 0xa333, so the order of copying matters.
TEST(BitVectorCopy, OverlappingRangesOfOneVector) {
    struct Case {
        BitRange src, dst;
        std::uint64_t expected;
    };
    // Starting from 0xa5c3, the old bits of src must land in dst whatever the overlap.
    const Case cases[] = {
        {BitRange(0, 7), BitRange(4, 11), 0xac33},
        {BitRange(4, 11), BitRange(0, 7), 0xa55c},
        {BitRange(0, 15), BitRange(0, 15), 0xa5c3},
        {BitRange(), BitRange(), 0xa5c3},
    };
    for (const Case &c : cases) {
        BitVector v = vec(16, 0xa5c3);
        v.copy(c.dst, v, c.src);
        EXPECT_EQ(v.toInteger(), c.expected) << describe(c.src) << " to " << describe(c.dst);
    }
}

// The flag tells whether the range wrapped: all ones to zero for an increment, zero to all ones
// for a decrement. An empty range reports true, as nothing absorbs the carry or borrow.
TEST(BitVectorArithmetic, CarriesAndBorrows) {
    enum Op { Inc, Dec, Neg };
    struct Case {
        Op op;
        std::uint64_t width, value;
        BitRange range;
        std::uint64_t expected;
        bool wrapped;
    };
    // The range 30..33 straddles two words. In 0xbfffffff it holds 2 and becomes 3, giving
    // 0xffffffff with the bits below untouched.
    const Case cases[] = {
        {Inc, 8, 0xff, BitRange(0, 7), 0x00, true},
        {Inc, 8, 0x7f, BitRange(0, 7), 0x80, false},
        {Inc, 64, 0x3c0000000ull, BitRange(30, 33), 0x0, true},
        {Inc, 64, 0xbfffffffull, BitRange(30, 33), 0xffffffffull, false},
        {Inc, 64, 0xffffffffull, BitRange(0, 63), 0x100000000ull, false},
        {Inc, 8, 0x55, BitRange(), 0x55, true},
        {Dec, 8, 0x00, BitRange(0, 7), 0xff, true},
        {Dec, 8, 0x10, BitRange(0, 7), 0x0f, false},
        {Dec, 64, 0x100000000ull, BitRange(0, 63), 0xffffffffull, false},
        {Dec, 8, 0x55, BitRange(), 0x55, true},
        {Neg, 8, 0x01, BitRange(0, 7), 0xff, false},
        {Neg, 8, 0x80, BitRange(0, 7), 0x80, false},
        {Neg, 8, 0x00, BitRange(0, 7), 0x00, false},
        {Neg, 40, 0x1, BitRange(0, 39), 0xffffffffffull, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " of " + std::to_string(c.value) + " " +
                     describe(c.range));
        BitVector v = vec(c.width, c.value);
        if (c.op == Inc)
            EXPECT_EQ(v.increment(c.range), c.wrapped);
        else if (c.op == Dec)
            EXPECT_EQ(v.decrement(c.range), c.wrapped);
        else
            v.negate(c.range);
        EXPECT_EQ(v.toInteger(), c.expected);
    }
}

// The same operands, 1 and 0xffffffff, carry out of 32 bits but only into the second word of 40.
// All ones plus all ones plus a carry gives all ones again, so a carry test that merely looks for
// a sum smaller than an operand would miss it.
TEST(BitVectorArithmetic, AddCarriesAcrossWords) {
    struct Case {
        std::uint64_t width, a, b;
        bool carryIn;
        std::uint64_t sum;
        bool carryOut;
    };
    const Case cases[] = {
        {32, 0x1, 0xffffffff, false, 0x0, true},
        {40, 0x1, 0xffffffff, false, 0x100000000ull, false},
        {32, 0x0, 0xffffffff, true, 0x0, true},
        {32, 0xffffffff, 0xffffffff, true, 0xffffffff, true},
        {1, 0x1, 0x1, false, 0x0, true},
        {5, 0x10, 0x0f, true, 0x00, true},
        {64, ~0ull, 0x1, false, 0x0, true},
        {64, 0x80000000ull, 0x80000000ull, false, 0x100000000ull, false},
    };
    for (const Case &c : cases) {
        // The sum starts as b, and add puts a and the carry on top of it in place.
        BitVector sum = vec(c.width, c.b);
        EXPECT_EQ(sum.add(vec(c.width, c.a), c.carryIn), c.carryOut) << c.width << " " << c.a;
        EXPECT_EQ(sum.toInteger(), c.sum) << c.width << " " << c.a;
    }
}

// Bits 4..7 belong to both ranges, so a result written too early would corrupt the source. For the
// sum, 0xc3 + 0x5c = 0x11f; only 0x1f fits in bits 4..11 and the carry must not reach bit 12,
// giving 0xa1f3.
TEST(BitVectorBitwise, OverlappingRangesCombineOldBits) {
    // Old bits 0..7 of 0xa5c3 are 0xc3, old bits 4..11 are 0x5c.
    struct Case {
        const char *op;
        std::function<void(BitVector &, const BitRange &, const BitRange &)> apply;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"and", [](BitVector &v, const BitRange &d, const BitRange &s) { v.bitwiseAnd(d, v, s); },
         0xa403},
        {"or", [](BitVector &v, const BitRange &d, const BitRange &s) { v.bitwiseOr(d, v, s); },
         0xadf3},
        {"xor", [](BitVector &v, const BitRange &d, const BitRange &s) { v.bitwiseXor(d, v, s); },
         0xa9f3},
        {"add", [](BitVector &v, const BitRange &d, const BitRange &s) { v.add(d, v, s); },
         0xa1f3},
    };
    for (const Case &c : cases) {
        BitVector v = vec(16, 0xa5c3);
        c.apply(v, BitRange(4, 11), BitRange(0, 7));
        EXPECT_EQ(v.toInteger(), c.expected) << c.op;
    }
}

// The narrower operand is widened with zeros for the unsigned order and with its top bit for the
// signed one. 4-bit 0x8 against 8-bit 0xf8 is 8 < 248 unsigned, but -8 = -8 signed. A vector of
// width 0 counts as zero in both.
TEST(BitVectorCompare, UnsignedAndSignedAcrossWidths) {
    struct Case {
        std::uint64_t w1, v1, w2, v2;
        int unsignedOrder, signedOrder;
    };
    const Case cases[] = {
        {4, 0x8, 8, 0x08, 0, -1},  {4, 0x8, 8, 0x18, -1, -1}, {0, 0x0, 8, 0x00, 0, 0},
        {8, 0x01, 0, 0x0, 1, 1},   {4, 0x8, 8, 0xf8, -1, 0},  {4, 0x8, 8, 0xf0, -1, 1},
        {4, 0x7, 8, 0x80, -1, 1},  {8, 0x80, 8, 0xff, -1, -1}, {0, 0x0, 8, 0x80, -1, 1},
        {0, 0x0, 8, 0x01, -1, -1}, {0, 0x0, 0, 0x0, 0, 0},    {1, 0x1, 1, 0x0, 1, -1},
        {1, 0x1, 64, ~0ull, -1, 0}, {33, 0x100000000ull, 64, 0xffffffff00000000ull, -1, 0},
        {64, 0x8000000000000000ull, 64, 0x8000000000000001ull, -1, -1},
        {32, 0x80000000, 64, 0xffffffff7fffffffull, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w1) + "-bit " + std::to_string(c.v1) + " with " +
                     std::to_string(c.w2) + "-bit " + std::to_string(c.v2));
        const BitVector a = vec(c.w1, c.v1), b = vec(c.w2, c.v2);
        EXPECT_EQ(a.compare(b), c.unsignedOrder);
        // Swapping the operands must flip the sign, which also puts the wider vector on the other
        // side.
        EXPECT_EQ(b.compare(a), -c.unsignedOrder);
        EXPECT_EQ(a.compareSigned(b), c.signedOrder);
        EXPECT_EQ(b.compareSigned(a), -c.signedOrder);
    }
}

// Each violation is stored as a function, so it runs only inside EXPECT_DEATH, which executes it
// in a child process and matches the text on standard error. The expected message shows which
// precondition stopped the call.
TEST(BitVectorPreconditions, ViolationsEndTheProcess) {
    struct Case {
        const char *what;
        std::function<void()> violate;
        const char *message;
    };
    const Case cases[] = {
        {"part outside the vector", [] { BitVector(8).set(BitRange(4, 8)); },
         "required: hull\\(\\)\\.isContaining\\(range\\)"},
        {"copy from outside the source",
         [] { BitVector(16).copy(BitRange(0, 7), BitVector(8), BitRange(1, 8)); },
         "required: hull\\(\\)\\.isContaining\\(range\\)"},
        {"copy of different sizes",
         [] { BitVector(16).copy(BitRange(0, 7), BitVector(16), BitRange(0, 8)); },
         "required: range1\\.size\\(\\) == range2\\.size\\(\\)"},
        {"copy of an empty range into a non-empty one",
         [] { BitVector(16).copy(BitRange(0, 7), BitVector(16), BitRange()); },
         "required: \\(range1\\.isEmpty\\(\\) && range2\\.isEmpty\\(\\)\\) \\|\\| "
         "\\(!range1\\.isEmpty\\(\\) && !range2\\.isEmpty\\(\\)\\)"},
        {"add of different widths", [] { BitVector(16).add(BitVector(8)); },
         "required: range1\\.size\\(\\) == range2\\.size\\(\\)"},
        {"copy within one array",
         [] {
             // The two ranges do not overlap, yet the call is refused: the requirement is two
             // distinct arrays, not just distinct bits.
             BitVector v(64);
             Support::nonoverlappingCopy(v.data(), BitRange(0, 7), v.data(), BitRange(8, 15));
         },
         "required: src != dst"},
        {"copy between arrays of different sizes",
         [] {
             BitVector a(64), b(64);
             // 8 bits against 9, with two arrays so that the check for distinct arrays passes
             // first.
             Support::nonoverlappingCopy(a.data(), BitRange(0, 7), b.data(), BitRange(8, 16));
         },
         "required: srcRange\\.size\\(\\)==dstRange\\.size\\(\\)"},
        {"mask wider than a word", [] { Support::bitMask<std::uint32_t>(30, 3); },
         "required: offset \\+ nbits <= bitsPerWord<Word>::value"},
        {"increment without a carry",
         [] {
             Support::Increment<std::uint32_t> inc;
             std::uint32_t w = 0;
             // The carry is pending at the start, so this call is allowed. It turns 0 into 1 and
             // uses the carry up, which makes the next call a violation; a caller has to stop once
             // the carry is gone.
             inc(w, 8);
             inc(w, 8);
         },
         "required: carry"},
        {"decrement without a borrow",
         [] {
             Support::Decrement<std::uint32_t> dec;
             std::uint32_t w = 5;
             // Likewise 5 becomes 4 without borrowing further, so nothing is left for the second
             // call to subtract.
             dec(w, 8);
             dec(w, 8);
         },
         "required: borrowed"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.violate(), c.message) << c.what;
}

} // namespace
