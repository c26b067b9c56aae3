// The floating-point predicates and the effective exponent that the operator set builds from a
// format's fields, against the C library's classification of the same bits.
#include "RecordingOperators.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ConcreteDomain;

namespace {

typedef QvAsmFloatType::BitRange BitRange;

// Both ends of a bit range are included: 0 to 22 is the 23-bit significand and 23 to 30 the 8-bit
// exponent, with the sign in bit 31 and a bias of 127. The last argument says whether the format
// has denormalized numbers; a test below builds a type with false there.
const QvAsmFloatType binary32(BitRange(0, 22), BitRange(23, 30), 31, 127, true);
const QvAsmFloatType binary64(BitRange(0, 51), BitRange(52, 62), 63, 1023, true);

// What the C library says about the bits of one number.
struct Reference {
    int category; // FP_NAN, FP_INFINITE, FP_ZERO, FP_SUBNORMAL or FP_NORMAL
    bool negative;
    // For zeros, infinities and NaNs ilogb gives special values, so checkBits chooses its own
    // expectation for those categories and never reads this field.
    int exponent; // ilogb for normal and denormalized numbers
};

// Keeps only the low 32 bits and copies them bytewise, which reinterprets the pattern without
// converting its value. Pattern 1 is the smallest denormalized float, for which ilogb gives -149.
Reference reference32(std::uint64_t bits) {
    std::uint32_t word = std::uint32_t(bits);
    float f;
    std::memcpy(&f, &word, sizeof f);
    return Reference{std::fpclassify(f), std::signbit(f) != 0, std::ilogb(f)};
}

Reference reference64(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return Reference{std::fpclassify(d), std::signbit(d) != 0, std::ilogb(d)};
}

struct Format {
    const char *name;
    // The operators take the format by pointer, so the object must outlive the test; binary32 and
    // binary64 are namespace constants.
    const QvAsmFloatType *type;
    std::size_t width;
    // Stated separately from the type, so the expected widths and exponents do not come from the
    // object under test.
    std::size_t exponentWidth;
    Reference (*reference)(std::uint64_t);
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, and so
// shows the name instead of the raw bytes of the struct.
void PrintTo(const Format &f, std::ostream *out) {
    *out << f.name;
}

const Format formats[] = {
    {"binary32", &binary32, 32, 8, reference32},
    {"binary64", &binary64, 64, 11, reference64},
};

// The effective exponent as a signed number of its width (one bit more than the field).
std::int64_t signedResult(const SValuePtr &v) {
    const std::size_t w = v->get_width();
    std::int64_t x = std::int64_t(v->get_number());
    // Sign extension by hand: the 9-bit result 0x16b is 363 with bit 8 set, so 363 - 512 = -149. A
    // result with a clear top bit, such as 0x080 = 128, stays as it is.
    if ((x >> (w - 1)) & 1)
        x -= std::int64_t(1) << w;
    return x;
}

// Checks every predicate and the effective exponent on one bit pattern; returns false (after
// reporting) on the first difference.
bool checkBits(BaseSemantics::RiscOperators &ops, const Format &f, std::uint64_t bits) {
    const Reference ref = f.reference(bits);
    SValuePtr a = ops.number_(f.width, bits);
    // Filling the array runs all five predicates before the first comparison, and all of them read
    // the same value a.
    struct Answer {
        const char *what;
        SValuePtr got;
        bool expected;
    } answers[] = {
        {"fpIsNan", ops.fpIsNan(a, f.type), ref.category == FP_NAN},
        {"fpIsInfinity", ops.fpIsInfinity(a, f.type), ref.category == FP_INFINITE},
        {"fpIsZero", ops.fpIsZero(a, f.type), ref.category == FP_ZERO},
        {"fpIsDenormalized", ops.fpIsDenormalized(a, f.type), ref.category == FP_SUBNORMAL},
        {"fpSign", ops.fpSign(a, f.type), ref.negative},
    };
    for (const Answer &answer : answers) {
        // The width is compared as well as the number, because a predicate has to answer with
        // exactly one bit.
        if (answer.got->get_width() != 1 || answer.got->get_number() != (answer.expected ? 1u : 0u)) {
            ADD_FAILURE() << f.name << " " << answer.what << "(0x" << std::hex << bits << ") gave "
                          << *answer.got << ", expected " << answer.expected;
            return false;
        }
    }

    SValuePtr e = ops.fpEffectiveExponent(a, f.type);
    std::int64_t expected;
    // The category decides which rule applies. For binary32, pattern 0x3f800000 is normal and
    // expects 0, pattern 1 is denormalized and expects -149, and an infinity or NaN expects 255 -
    // 127 = 128. For binary64 that last value is 2047 - 1023 = 1024.
    switch (ref.category) {
    case FP_NORMAL:
    case FP_SUBNORMAL:
        expected = ref.exponent;
        break;
    case FP_ZERO:
        expected = 0; // the library's FP_ILOGB0 has no counterpart
        break;
    default:
        // Infinities and NaNs: the all-ones field less the bias, where the library answers
        // INT_MAX or FP_ILOGBNAN.
        expected = (std::int64_t(1) << f.exponentWidth) - 1 - std::int64_t(f.type->exponentBias());
        break;
    }
    // The extra bit is what lets the largest exponent stay positive: 128 needs nine bits as a
    // signed number and would read as -128 in eight.
    if (e->get_width() != f.exponentWidth + 1 || signedResult(e) != expected) {
        ADD_FAILURE() << f.name << " fpEffectiveExponent(0x" << std::hex << bits << ") gave " << *e
                      << ", expected " << std::dec << expected;
        return false;
    }
    return true;
}

class FloatPredicates : public ::testing::TestWithParam<Format> {};

TEST_P(FloatPredicates, BoundariesAgreeWithTheCLibrary) {
    const Format &f = GetParam();
    RiscOperatorsPtr ops = RiscOperators::instance();
    // What is left after the sign and the exponent: 32 - 1 - 8 = 23 bits, or 64 - 1 - 11 = 52.
    const std::size_t significandWidth = f.width - 1 - f.exponentWidth;
    const std::uint64_t significandMask = (std::uint64_t(1) << significandWidth) - 1;
    const std::uint64_t maxExponent = (std::uint64_t(1) << f.exponentWidth) - 1;
    // For binary32 the middle pair is 0x3fffff and 0x400000, on either side of the point where the
    // top significand bit becomes set. With seven significands, two signs and 256 exponents this
    // makes 3584 patterns; binary64 has 28672.
    const std::uint64_t significands[] = {0, 1, 2, significandMask >> 1, (significandMask >> 1) + 1,
                                          significandMask - 1, significandMask};
    // Every exponent, including 0 (zero and denormalized) and all ones (infinity and NaN), with
    // the significands at their edges, for both signs.
    for (std::uint64_t sign = 0; sign < 2; ++sign) {
        for (std::uint64_t exponent = 0; exponent <= maxExponent; ++exponent) {
            for (std::uint64_t significand : significands) {
                std::uint64_t bits = (sign << (f.width - 1)) | (exponent << significandWidth) | significand;
                // Stops at the first bad pattern, so one broken operation does not report
                // thousands of failures.
                ASSERT_TRUE(checkBits(*ops, f, bits));
            }
        }
    }
}

TEST_P(FloatPredicates, RandomValuesAgreeWithTheCLibrary) {
    const Format &f = GetParam();
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The seed is the format's width, so each run meets the same sequence and a failure can be
    // repeated.
    std::mt19937_64 random(f.width);
    const std::size_t significandWidth = f.width - 1 - f.exponentWidth;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        // A shift by 64 would be undefined, so the mask is built only for the narrower format;
        // binary64 uses the whole random word.
        if (f.width < 64)
            bits &= (std::uint64_t(1) << f.width) - 1;
        // Every fourth value gets an exponent field of zero, so that denormalized numbers are
        // met often.
        if (i % 4 == 0)
            bits &= ~(((std::uint64_t(1) << f.exponentWidth) - 1) << significandWidth);
        ASSERT_TRUE(checkBits(*ops, f, bits));
    }
}

TEST_P(FloatPredicates, NamedValues) {
    const Format &f = GetParam();
    RiscOperatorsPtr ops = RiscOperators::instance();
    std::vector<std::uint64_t> named;
    // The width selects the C type whose constants are turned into bit patterns. FLT_MIN / 2 and
    // DBL_MIN / 2 are denormalized, with only the top significand bit set.
    if (f.width == 32) {
        for (float x : {0.0f, -0.0f, 1.0f, -1.5f, FLT_MIN, FLT_MAX, FLT_TRUE_MIN, FLT_MIN / 2,
                        INFINITY, -INFINITY, NAN, -NAN}) {
            std::uint32_t word;
            std::memcpy(&word, &x, sizeof word);
            named.push_back(word);
        }
        // Written as bits because loading a signalling NaN as a float can turn it into a quiet one
        // on some platforms.
        named.push_back(0x7f800001); // signalling NaN
    } else {
        for (double x : {0.0, -0.0, 1.0, -1.5, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, DBL_MIN / 2, HUGE_VAL,
                         -HUGE_VAL, double(NAN)}) {
            std::uint64_t word;
            std::memcpy(&word, &x, sizeof word);
            named.push_back(word);
        }
        named.push_back(0x7ff0000000000001); // signalling NaN
    }
    // Unlike the sweeps above, this loop goes on after a failure, so every named value that
    // disagrees is reported.
    for (std::uint64_t bits : named)
        EXPECT_TRUE(checkBits(*ops, f, bits));
}

// The lambda supplies the last part of each test name, as in
// Formats/FloatPredicates.NamedValues/binary32. These names must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FloatPredicates, ::testing::ValuesIn(formats),
                         [](const ::testing::TestParamInfo<Format> &info) { return std::string(info.param.name); });

////////////////////////////////////////////////////////////////////////////////////////////////
// Which fields are read, and how

typedef std::vector<std::string> Calls;

TEST(FloatPredicateCalls, DenormalizedWithoutGradualUnderflowReadsNoField) {
    // Same layout as binary32 but with the last argument false, so no pattern counts as
    // denormalized.
    const QvAsmFloatType flushing(BitRange(0, 22), BitRange(23, 30), 31, 127, false);
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr denormal = ops->number_(32, 1);
    // Clears the log, so the number_ call that made the operand is not part of the comparison.
    ops->forget();
    SValuePtr result = ops->fpIsDenormalized(denormal, &flushing);
    EXPECT_EQ(ops->calls, (Calls{"boolean_ 0"}));
    EXPECT_EQ(result->get_width(), 1u);
    EXPECT_EQ(result->get_number(), 0u);
}

// The whole log is compared, so adding, dropping or reordering an operation in either method fails
// here even if the result stays right.
TEST(FloatPredicateCalls, NanAndEffectiveExponentAskForTheseOperations) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr one = ops->number_(32, 0x3f800000);
    ops->forget();
    ops->fpIsNan(one, &binary32);
    // The operand is 1.0f, with exponent 0x7f and significand 0. The inverted exponent 0x80 is not
    // zero, so the field is not all ones; the significand is zero, so its inverted test is 0 too,
    // and the final and_ gives 0. Extract takes an exclusive end, hence 23 to 31 for bits 23 to
    // 30.
    EXPECT_EQ(ops->calls, (Calls{"extract 0x3f800000[32] 23 31", "extract 0x3f800000[32] 0 23",
                                 "invert 0x7f[8]", "equalToZero 0x80[8]", "equalToZero 0x0[23]",
                                 "invert 0x1[1]", "and_ 0x0[1] 0x0[1]"}));
    ops->forget();
    // Both candidates are computed before either is chosen: 0x7f - 127 = 0 for a normal number,
    // and -149 plus the index of the highest set significand bit for a denormalized one. The inner
    // ite replaces the latter by 0 when the significand is zero, and the outer ite uses the inner
    // result only when the exponent field is zero.
    SValuePtr e = ops->fpEffectiveExponent(one, &binary32);
    // 1 - 127 - 23 wraps to 0x16b as a 9-bit number.
    EXPECT_EQ(ops->calls,
              (Calls{"extract 0x3f800000[32] 23 31", "extract 0x3f800000[32] 0 23", "unsignedExtend 0x7f[8] 9",
                     "number_ 9 127", "subtract 0x7f[9] 0x7f[9]", "negate 0x7f[9]", "add 0x7f[9] 0x181[9]",
                     "number_ 9 18446744073709551467", "mostSignificantSetBit 0x0[23]",
                     "unsignedExtend 0x0[23] 9", "add 0x16b[9] 0x0[9]", "number_ 9 0", "equalToZero 0x7f[8]",
                     "equalToZero 0x0[23]", "ite 0x1[1] 0x0[9] 0x16b[9]", "ite 0x0[1] 0x0[9] 0x0[9]"}));
    EXPECT_EQ(e->get_number(), 0u);
}

TEST(FloatPredicateCalls, SignReadsOnlyTheSignBit) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    // This is the pattern of negative zero, so the sign has to come from bit 63 and not from
    // comparing the value with zero.
    SValuePtr negative = ops->number_(64, 0x8000000000000000);
    ops->forget();
    EXPECT_EQ(ops->fpSign(negative, &binary64)->get_number(), 1u);
    EXPECT_EQ(ops->calls, (Calls{"extract 0x8000000000000000[64] 63 64"}));
}

TEST(FloatPredicatesDeathTest, NullValueThenNullType) {
    typedef SValuePtr (BaseSemantics::RiscOperators::*Predicate)(const SValuePtr &, const QvAsmFloatType *);
    const Predicate predicates[] = {
        &BaseSemantics::RiscOperators::fpIsNan,      &BaseSemantics::RiscOperators::fpIsDenormalized,
        &BaseSemantics::RiscOperators::fpIsZero,     &BaseSemantics::RiscOperators::fpIsInfinity,
        &BaseSemantics::RiscOperators::fpSign,       &BaseSemantics::RiscOperators::fpEffectiveExponent,
    };
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The first call passes two nulls and must complain about the value; the second passes a real
    // value to reach the check of the type. Each death runs in a child process, so ops stays
    // usable for the next predicate.
    for (Predicate p : predicates) {
        EXPECT_DEATH(((*ops).*p)(SValuePtr(), nullptr), "null pointer: a");
        EXPECT_DEATH(((*ops).*p)(ops->number_(32, 0), nullptr), "null pointer: aType");
    }
}

TEST(FloatPredicatesDeathTest, AnEmptyFieldIsAViolatedPrecondition) {
    // A default-constructed range is empty, which leaves the type without exponent bits.
    const QvAsmFloatType noExponent(BitRange(0, 22), BitRange(), 31, 127, true);
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The expected text is a regular expression, so the parentheses are escaped to match
    // literally.
    EXPECT_DEATH(ops->fpIsZero(ops->number_(32, 0), &noExponent), "forbidden: isEmpty\\(\\)");
}

} // namespace
