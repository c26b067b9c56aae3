// Every bit vector operation on random ranges at random offsets inside larger vectors, checked
// against 128-bit and arbitrary precision numbers. The bits around each range are random too
// and must come out unchanged.
#include "BitVectorReference.h"

#include <gtest/gtest.h>

#include <random>

using namespace BitVectorTesting;

namespace {

// Each test follows one pattern: makeScene builds a vector and a bit-by-bit model of it, the
// operation runs on the vector, and the expected number is worked out with Ref's arithmetic and
// written into the same range of the model. Comparing the whole vector with the whole model then
// checks the result and the untouched surroundings together.
template <class Ref> class BitVectorAgainstNumbers : public ::testing::Test {
protected:
    typedef typename Ref::Num Num;
    // The seed is fixed and every test gets a new fixture, so a failing trial comes back on the
    // next run. Adding or removing a draw changes all the cases after it.
    std::mt19937_64 rng{0x5eed0f0b17ull};

    static constexpr int trialsPerWidth = 8;

    /** One vector with noise around a range of @p width bits whose value is patterned. */
    struct Scene {
        // The vector and the model hold the same bits when a scene is handed out, and value is the
        // number in range. After an operation the test has to bring the model up to date itself.
        BitVector vector;
        BitRange range;
        Bits model;
        Num value;
    };

    Scene makeScene(std::uint64_t width) {
        Scene s;
        // Between 0 and 79 extra bits let the range start at varying offsets. With width 0 and no
        // extra bits the vector is empty, which is a case the operations must accept.
        const std::uint64_t nbits = width + rng() % 80;
        s.vector = randomVector(nbits, rng);
        s.range = randomRange(nbits, width, rng);
        s.model = bitsOf(s.vector);
        fillRandom(s.model, s.range, rng);
        // The patterned range is filled in the model only, so it is copied back to the vector
        // here. The value is read after the fill for the same reason.
        store(s.vector, s.model);
        s.value = readNum<Num>(s.model, s.range);
        return s;
    }

    /** Calls @p check(width) for every width from 0 to the reference's limit, several times. */
    template <class Check> void forEachWidth(Check check) {
        for (std::uint64_t w = 0; w <= Ref::maxWidth; ++w) {
            for (int trial = 0; trial < trialsPerWidth; ++trial) {
                SCOPED_TRACE("width " + std::to_string(w) + ", trial " + std::to_string(trial));
                check(w);
                // Stops at the first failing trial, so one defect does not repeat its message for
                // every later width.
                if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure())
                    return;
            }
        }
    }

    /** A second range of @p width bits, in the same vector as @p s (possibly overlapping) or in
     *  a new one. Returns the vector that holds it. */
    const BitVector &otherOperand(Scene &s, BitVector &other, Bits &otherModel, BitRange &range,
                                  std::uint64_t width) {
        // The same vector can serve only if the range fits into it. On this path other and
        // otherModel stay empty, so callers compare the address of the returned vector with
        // s.vector to choose the model to read.
        if (width <= s.vector.size() && rng() % 2) {
            range = randomRange(s.vector.size(), width, rng);
            return s.vector;
        }
        other = randomVector(width + rng() % 80, rng);
        range = randomRange(other.size(), width, rng);
        otherModel = bitsOf(other);
        fillRandom(otherModel, range, rng);
        // As in makeScene, the pattern is written to the model first and must be stored before the
        // vector is used.
        store(other, otherModel);
        return other;
    }
};

typedef ::testing::Types<Int128, MultiPrecision> References;
TYPED_TEST_SUITE(BitVectorAgainstNumbers, References);

TYPED_TEST(BitVectorAgainstNumbers, SetClearAndInvert) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        switch (this->rng() % 3) {
        case 0:
            s.vector.set(s.range);
            writeNum<Num>(s.model, s.range, TypeParam::ones(w));
            break;
        case 1:
            s.vector.clear(s.range);
            writeNum<Num>(s.model, s.range, Num(0));
            break;
        default:
            s.vector.invert(s.range);
            // Exclusive or with w ones flips the bits of the range and no higher ones: for width
            // 4, 0101 becomes 1010.
            writeNum<Num>(s.model, s.range, Num(s.value ^ TypeParam::ones(w)));
            break;
        }
        EXPECT_TRUE(sameBits(s.vector, s.model)) << describe(s.range);
    });
}

TYPED_TEST(BitVectorAgainstNumbers, ShiftsFillVacatedBits) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        const bool fill = this->rng() & 1;
        // Mostly inside the width, sometimes at it and far beyond.
        const std::uint64_t n = this->rng() % 5 == 0 ? w + this->rng() % 3 * (1ull << 40)
                                                     : this->rng() % (w + 1);
        const Num ones = TypeParam::ones(w);
        Num expected;
        if (this->rng() & 1) {
            s.vector.shiftLeft(s.range, n, fill);
            // A left shift vacates the low n bits. For width 8, n = 3 and fill set, 0xb1 shifts to
            // 0x88 after masking, the vacated bits are 0x07, and the result is 0x8f.
            const Num vacated = fill && n < w ? TypeParam::ones(n) : Num(0);
            // Shifts of w or more are decided without shifting the number, as a built-in integer
            // leaves a shift by its full width or more undefined. The vacated bits belong to the
            // last branch only, because | binds tighter than the conditional.
            expected = n >= w ? (fill ? ones : Num(0)) : Num(Num(s.value << n) & ones) | vacated;
        } else {
            s.vector.shiftRight(s.range, n, fill);
            // A right shift vacates the top n bits. For width 8 and n = 3 they are 0xff ^ 0x1f =
            // 0xe0, so 0xb1 becomes 0x16 | 0xe0 = 0xf6.
            const Num vacated = fill && n < w ? Num(ones ^ TypeParam::ones(w - n)) : Num(0);
            expected = n >= w ? (fill ? ones : Num(0)) : Num(s.value >> n) | vacated;
        }
        writeNum<Num>(s.model, s.range, expected);
        EXPECT_TRUE(sameBits(s.vector, s.model)) << describe(s.range) << " by " << n;
    });
}

TYPED_TEST(BitVectorAgainstNumbers, RotateRightWrapsLowBitsToTop) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        // Counts run up to 3w + 1, which covers several full turns. The + 2 keeps the divisor
        // above zero when w is 0.
        const std::uint64_t n = this->rng() % (3 * w + 2);
        s.vector.rotateRight(s.range, n);
        Num expected = s.value;
        // An empty range would divide by zero here, and a whole number of turns changes nothing.
        // Otherwise m lies between 1 and w - 1: for width 8 and n = 11, m is 3 and 0xb1 becomes
        // 0x16 | 0x20 = 0x36.
        if (w && n % w) {
            const std::uint64_t m = n % w;
            expected = Num(s.value >> m) | Num(Num(s.value << (w - m)) & TypeParam::ones(w));
        }
        writeNum<Num>(s.model, s.range, expected);
        EXPECT_TRUE(sameBits(s.vector, s.model)) << describe(s.range) << " by " << n;
    });
}

TYPED_TEST(BitVectorAgainstNumbers, IncrementDecrementAndNegate) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        const Num ones = TypeParam::ones(w);
        switch (this->rng() % 3) {
        case 0: {
            const bool carry = s.vector.increment(s.range);
            // A carry leaves the range only when all its bits were set, and the value then wraps
            // to 0.
            EXPECT_EQ(carry, s.value == ones);
            writeNum<Num>(s.model, s.range, Num(Num(s.value + 1) & ones));
            break;
        }
        case 1: {
            const bool borrowed = s.vector.decrement(s.range);
            EXPECT_EQ(borrowed, s.value == 0);
            // Adding w ones modulo 2^w subtracts 1 without a negative number: for width 8, 0x10 +
            // 0xff = 0x10f, which masks to 0x0f. From 0 it gives all ones, the case that borrows.
            writeNum<Num>(s.model, s.range, Num(Num(s.value + ones) & ones));
            break;
        }
        default:
            s.vector.negate(s.range);
            // Two's complement, masked again because negating 0 carries out: for width 8, 0xff + 1
            // = 0x100 becomes 0.
            writeNum<Num>(s.model, s.range, Num(Num((s.value ^ ones) + 1) & ones));
            break;
        }
        EXPECT_TRUE(sameBits(s.vector, s.model)) << describe(s.range);
    });
}

TYPED_TEST(BitVectorAgainstNumbers, SearchesGiveVectorIndices) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        // These stay empty when the range has no such bit, which includes the range of width 0.
        Tindle::Optional<std::uint64_t> lowSet, lowClear, highSet;
        for (std::uint64_t i = 0; i < w; ++i) {
            // The searches answer with positions in the vector and not in the range: bit 2 of a
            // range that starts at 5 is reported as 7.
            const std::uint64_t at = s.range.least() + i;
            if (bitOf<Num>(s.value, i)) {
                if (!lowSet)
                    lowSet = at;
                // Overwritten at each set bit, so the last one met, the highest, remains.
                highSet = at;
            } else if (!lowClear) {
                lowClear = at;
            }
        }
        auto same = [](const Tindle::Optional<std::uint64_t> &a,
                       const Tindle::Optional<std::uint64_t> &b) {
            // Two empty answers agree, and the values are compared only when both are present.
            return bool(a) == bool(b) && (!a || a.get() == b.get());
        };
        EXPECT_TRUE(same(s.vector.leastSignificantSetBit(s.range), lowSet)) << describe(s.range);
        EXPECT_TRUE(same(s.vector.leastSignificantClearBit(s.range), lowClear))
            << describe(s.range);
        EXPECT_TRUE(same(s.vector.mostSignificantSetBit(s.range), highSet)) << describe(s.range);
        EXPECT_EQ(s.vector.isAllClear(s.range), !lowSet) << describe(s.range);
        EXPECT_TRUE(sameBits(s.vector, s.model));
    });
}

TYPED_TEST(BitVectorAgainstNumbers, IntegerAndHexadecimalConversion) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        // A range wider than 64 bits yields just its low 64 bits.
        EXPECT_EQ(s.vector.toInteger(s.range), TypeParam::low64(s.value)) << describe(s.range);
        EXPECT_EQ(s.vector.toHex(s.range), hexOf<Num>(s.value, w)) << describe(s.range);

        const std::uint64_t x = this->rng();
        s.vector.fromInteger(s.range, x);
        // The 64-bit x is cut to w bits in a narrower range, and a wider range gets zeros above
        // it.
        writeNum<Num>(s.model, s.range, Num(Num(x) & TypeParam::ones(w)));
        EXPECT_TRUE(sameBits(s.vector, s.model)) << describe(s.range) << " from " << x;
    });
}

TYPED_TEST(BitVectorAgainstNumbers, CopyReadsTheSourceFirst) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        BitVector other;
        Bits otherModel;
        BitRange srcRange;
        const BitVector &src = this->otherOperand(s, other, otherModel, srcRange, w);
        // Taken from the model before the copy runs, so for overlapping ranges the expected value
        // is the source as it was, not one partly overwritten by the copy.
        const Num srcValue = readNum<Num>(&src == &s.vector ? s.model : otherModel, srcRange);
        s.vector.copy(s.range, src, srcRange);
        writeNum<Num>(s.model, s.range, srcValue);
        EXPECT_TRUE(sameBits(s.vector, s.model))
            << describe(srcRange) << " to " << describe(s.range)
            << (&src == &s.vector ? " in one vector" : "");
        // A source in its own vector must come out unchanged. Within one vector the comparison
        // above has already covered it.
        if (&src != &s.vector) {
            EXPECT_TRUE(sameBits(other, otherModel));
        }
    });
}

TYPED_TEST(BitVectorAgainstNumbers, SignExtendWidensAndTruncates) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        // Drawn independently of w, so the source may be narrower than the destination, equally
        // wide or wider.
        const std::uint64_t srcWidth = this->rng() % (TypeParam::maxWidth + 1);
        BitVector other;
        Bits otherModel;
        BitRange srcRange;
        const BitVector &src = this->otherOperand(s, other, otherModel, srcRange, srcWidth);
        const Num srcValue = readNum<Num>(&src == &s.vector ? s.model : otherModel, srcRange);
        // The test of srcWidth keeps srcWidth - 1 from wrapping around for an empty source, which
        // counts as not negative.
        const bool sign = srcWidth && bitOf<Num>(srcValue, srcWidth - 1);
        // The mask alone handles truncation, and ones are added above the source only when
        // widening a negative value: 0xa from 4 to 8 bits becomes 0x0a | 0xf0 = 0xfa.
        Num expected = Num(srcValue & TypeParam::ones(w));
        if (srcWidth < w && sign)
            expected = Num(expected | Num(TypeParam::ones(w) ^ TypeParam::ones(srcWidth)));
        const bool topBit = s.vector.signExtend(s.range, src, srcRange);
        // The returned bit is the top bit of the result and not of the source: 0x80 cut from 8 to
        // 4 bits gives 0, so false is expected.
        EXPECT_EQ(topBit, w != 0 && bitOf<Num>(expected, w - 1));
        writeNum<Num>(s.model, s.range, expected);
        EXPECT_TRUE(sameBits(s.vector, s.model))
            << describe(srcRange) << " to " << describe(s.range)
            << (&src == &s.vector ? " in one vector" : "");
    });
}

TYPED_TEST(BitVectorAgainstNumbers, AddAndBitwiseCombination) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        BitVector other;
        Bits otherModel;
        BitRange srcRange;
        const BitVector &src = this->otherOperand(s, other, otherModel, srcRange, w);
        // Both operands are read before the operation, since the destination may overlap the
        // source and would change it.
        const Num a = readNum<Num>(&src == &s.vector ? s.model : otherModel, srcRange);
        const Num b = s.value;
        Num expected;
        const char *op = "";
        switch (this->rng() % 4) {
        case 0: {
            const bool carryIn = this->rng() & 1;
            bool carryOut = false;
            // The reference supplies the sum, cut to w bits, and sets carryOut, which the return
            // value of the vector's own add must match.
            expected = TypeParam::add(a, b, carryIn, w, carryOut);
            op = carryIn ? "add with carry" : "add";
            EXPECT_EQ(s.vector.add(s.range, src, srcRange, carryIn), carryOut) << op;
            break;
        }
        case 1:
            op = "and";
            s.vector.bitwiseAnd(s.range, src, srcRange);
            expected = a & b;
            break;
        case 2:
            op = "or";
            s.vector.bitwiseOr(s.range, src, srcRange);
            expected = a | b;
            break;
        default:
            op = "xor";
            s.vector.bitwiseXor(s.range, src, srcRange);
            expected = a ^ b;
            break;
        }
        // Only the destination range is rewritten. Source bits outside it keep their old values in
        // the model, so a stray write to them would show when both ranges share a vector.
        writeNum<Num>(s.model, s.range, expected);
        EXPECT_TRUE(sameBits(s.vector, s.model))
            << op << " " << describe(srcRange) << " into " << describe(s.range)
            << (&src == &s.vector ? " in one vector" : "");
    });
}

TYPED_TEST(BitVectorAgainstNumbers, CompareUnsignedAndSignedAcrossWidths) {
    typedef typename TypeParam::Num Num;
    namespace Support = Tindle::Container::BitVectorSupport;
    this->forEachWidth([&](std::uint64_t w) {
        auto s = this->makeScene(w);
        // Narrower, wider and equal widths; values often equal after extension.
        const std::uint64_t w2 = this->rng() % 3 == 0 ? w : this->rng() % (TypeParam::maxWidth + 1);
        BitVector other;
        Bits otherModel;
        BitRange range2;
        const BitVector &second = this->otherOperand(s, other, otherModel, range2, w2);
        // A reference, so that the rewrite below reaches the model that really describes the
        // second operand.
        Bits &model2 = &second == &s.vector ? s.model : otherModel;
        if (&second != &s.vector && this->rng() % 3 == 0) {
            // Make the second operand the first one extended, so the low parts tie.
            const bool sign = w && bitOf<Num>(s.value, w - 1) && (this->rng() & 1);
            // Half of the negative values are extended with zeros instead. For 0xa in 4 bits
            // against 8 bits, 0xfa ties as signed but is larger as unsigned, while 0x0a ties as
            // unsigned but is larger as signed, since 0xa in 4 bits is -6.
            Num v = Num(s.value & TypeParam::ones(w2));
            if (sign && w2 > w)
                v = Num(v | Num(TypeParam::ones(w2) ^ TypeParam::ones(w)));
            writeNum<Num>(model2, range2, v);
            // The vector must receive the new bits before the comparisons read its words. This
            // rewrite is limited to a separate vector, as in a shared one it could alter the first
            // operand.
            store(other, model2);
        }
        const Num a = s.value, b = readNum<Num>(model2, range2);
        const int unsignedOrder = a < b ? -1 : a > b ? 1 : 0;
        // The signed order needs both widths, because they decide which bit of each number is its
        // sign.
        const int signedOrder = TypeParam::signedOrder(a, w, b, w2);
        const BitVector::Word *words2 = second.data();
        EXPECT_EQ(Support::compare(s.vector.data(), s.range, words2, range2), unsignedOrder)
            << describe(s.range) << " with " << describe(range2);
        EXPECT_EQ(Support::compareSigned(s.vector.data(), s.range, words2, range2), signedOrder)
            << describe(s.range) << " with " << describe(range2);
        EXPECT_TRUE(sameBits(s.vector, s.model));
    });
}

// The whole-vector forms, which vectors of up to 128 bits run on machine integers.
TYPED_TEST(BitVectorAgainstNumbers, WholeVectorAddAndShifts) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        const BitVector a = randomVector(w, this->rng), b = randomVector(w, this->rng);
        const Num va = readNum<Num>(bitsOf(a), a.hull()), vb = readNum<Num>(bitsOf(b), b.hull());
        const Num ones = TypeParam::ones(w);
        auto value = [](const BitVector &v) { return readNum<Num>(bitsOf(v), v.hull()); };
        // Checks that the unused bits of the last 32-bit word are zero, which value cannot see
        // because it reads only the bits inside the vector. For w = 40 this is data()[1] >> 8.
        // Multiples of 32 have no unused bits, and skipping them also avoids indexing an empty
        // vector at w = 0.
        auto topClear = [w](const BitVector &v) {
            return w % 32 == 0 || (v.data()[v.dataSize() - 1] >> (w % 32)) == 0;
        };

        const bool carryIn = this->rng() & 1;
        bool carryOut = false;
        const Num sum = TypeParam::add(vb, va, carryIn, w, carryOut);
        BitVector s(a);
        EXPECT_EQ(s.add(b, carryIn), carryOut) << "add";
        EXPECT_EQ(value(s), sum) << "add";
        EXPECT_TRUE(topClear(s)) << "add";
        bool doubledOut = false;
        const Num doubled = TypeParam::add(va, va, carryIn, w, doubledOut);
        BitVector d(a);
        // Source and destination are the same object, so an add that read a word again after
        // writing it would give a wrong sum.
        EXPECT_EQ(d.add(d, carryIn), doubledOut) << "add to itself";
        EXPECT_EQ(value(d), doubled) << "add to itself";

        const bool fill = this->rng() & 1;
        const std::uint64_t n = this->rng() % 5 == 0 ? w + this->rng() % 3 * (1ull << 40)
                                                     : this->rng() % (w + 1);
        BitVector l(a), r(a);
        l.shiftLeft(n, fill);
        r.shiftRight(n, fill);
        // The expected values follow the same rules as for ranges: ones enter at the bottom on a
        // left shift and at the top on a right shift, and counts of w or more leave only fill
        // bits.
        const Num leftVacated = fill && n < w ? TypeParam::ones(n) : Num(0);
        const Num rightVacated = fill && n < w ? Num(ones ^ TypeParam::ones(w - n)) : Num(0);
        EXPECT_EQ(value(l), n >= w ? (fill ? ones : Num(0)) : Num(Num(va << n) & ones) | leftVacated)
            << "left by " << n << (fill ? " with ones" : "");
        EXPECT_EQ(value(r), n >= w ? (fill ? ones : Num(0)) : Num(va >> n) | rightVacated)
            << "right by " << n << (fill ? " with ones" : "");
        EXPECT_TRUE(topClear(l) && topClear(r)) << "shift by " << n;
    });
}

TYPED_TEST(BitVectorAgainstNumbers, WholeVectorComparison) {
    typedef typename TypeParam::Num Num;
    this->forEachWidth([&](std::uint64_t w) {
        BitVector a = randomVector(w, this->rng);
        // The second width is independent of the first, so the vectors often differ in length and
        // the shorter one must be extended for the comparison.
        const std::uint64_t w2 = this->rng() % (TypeParam::maxWidth + 1);
        BitVector b = randomVector(w2, this->rng);
        const Num va = readNum<Num>(bitsOf(a), a.hull()), vb = readNum<Num>(bitsOf(b), b.hull());
        EXPECT_EQ(a.compare(b), va < vb ? -1 : va > vb ? 1 : 0) << w2;
        // The same bits can order differently by width: 0xf is -1 in 4 bits but 15 in 8 bits.
        EXPECT_EQ(a.compareSigned(b), TypeParam::signedOrder(va, w, vb, w2)) << w2;
        // Comparing a vector with itself must give 0 at every width, including the empty vector.
        EXPECT_EQ(a.compare(a), 0);
        EXPECT_EQ(a.compareSigned(a), 0);
    });
}

} // namespace
