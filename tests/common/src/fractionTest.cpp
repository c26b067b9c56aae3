/*
 * Checks 64-bit integer ratio arithmetic, chiefly where a product or a sign change stops fitting
 * in 64 bits. Most tests walk a table of inputs with literal expected results and stream the
 * inputs into the failure text, so that a failing row can be found. Two overflow points tie the
 * fraction tests together: they are checked by themselves first, and the multiplication tests then
 * use multipliers at those points and just past them. Overflow is reported on stderr, so that
 * stream is captured and compared whole. The print format is shared by the whole process.
 */
#include "fraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>

namespace {

const std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
const std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

// Zero leaves the other operand unchanged, so gcd(0, 5) is 5. The result is not forced positive:
// MIN with -1 gives -1.
TEST(Fraction, Gcd) {
    const std::int64_t cases[][3] = {
        {0, 5, 5}, {5, 0, 5}, {12, 18, 6}, {18, 12, 6}, {7, 13, 1}, {MAX, MAX, MAX},
        {MIN, -1, -1}, // no trap on INT64_MIN % -1
    };
    for (auto &c : cases)
        EXPECT_EQ(gcd(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

TEST(Fraction, Lcd) {
    // The pair in the last row shares no factor, so its lcd is the full product,
    // 9223372012704246007, which still lies just below MAX.
    const std::int64_t cases[][3] = {
        {4, 6, 12}, {6, 4, 12}, {0, 5, 0}, {5, 0, 0}, {0, 0, 0}, {1, 1, 1}, {7, 7, 7},
        {MAX, 1, MAX}, {3037000499, 3037000493, 3037000499LL * 3037000493LL},
    };
    for (auto &c : cases)
        EXPECT_EQ(lcd(c[0], c[1]), c[2]) << c[0] << ", " << c[1];

    ::testing::internal::CaptureStderr();
    // Neither pair shares a factor, so the results would be 2 * MAX and 9223372037000249951, both
    // above MAX. Each call returns -1 and writes one line, hence two lines in the captured text.
    EXPECT_EQ(lcd(MAX, 2), -1);
    EXPECT_EQ(lcd(3037000507, 3037000493), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lcd: overflow\nlcd: overflow\n");
}

TEST(Fraction, OverflowPoints) {
    // The interim point is the largest m for which numerator * m still fits, the final point the
    // largest for which the quotient does, capped at MAX. For 3/2 they are MAX / 3 =
    // 3074457345618258602 and two thirds of MAX = 6148914691236517204. The magnitude of MIN is
    // 2^63, one more than MAX, so only a multiplier of 0 fits and both points are 0.
    const std::int64_t cases[][4] = {
        // numerator, denominator, interim, final
        {3, 2, 3074457345618258602, 6148914691236517204},
        {2, 1, 4611686018427387903, 4611686018427387903},
        {1, 3, MAX, MAX},
        {0, 7, MAX, MAX},
        {1, 1, MAX, MAX},
        {7, 7, 1317624576693539401, MAX},
        {MAX, 1, 1, 1},
        {MAX, MAX, 1, MAX},
        // the points bound a multiplier's magnitude, whatever the signs
        {-3, 2, 3074457345618258602, 6148914691236517204},
        {3, -2, 3074457345618258602, 6148914691236517204},
        {-1, -3, MAX, MAX},
        {MIN, 1, 0, 0},
    };
    for (auto &c : cases) {
        fraction f(c[0], c[1]);
        EXPECT_EQ(f.getInterimMultOverflowPt(), c[2]) << c[0] << "/" << c[1];
        EXPECT_EQ(f.getFinalMultOverflowPt(), c[3]) << c[0] << "/" << c[1];
    }
    fraction zero;
    EXPECT_EQ(zero.getNumer(), 0);
    EXPECT_EQ(zero.getDenom(), 1);
    EXPECT_EQ(zero.getInterimMultOverflowPt(), MAX);
}

TEST(Fraction, MultReturnInt64) {
    // Between the two points numerator * m no longer fits in 64 bits, yet the result must still be
    // exact: 3 * 6148914691236517203 / 2 is 9223372036854775804.5, which is cut to ...804.
    const std::int64_t cases[][4] = {
        // numerator, denominator, m, result
        {3, 2, 10, 15},
        {3, 2, 3074457345618258601, 4611686018427387901}, // below the interim point
        {3, 2, 3074457345618258602, 4611686018427387903}, // at the interim point
        {3, 2, 6148914691236517203, 9223372036854775804},
        {3, 2, 6148914691236517204, 9223372036854775806}, // at the final point
        {0, 5, MAX - 1, 0},
        {0, 5, 12345, 0},
        {1, 3, MAX, 3074457345618258602},
        {2, 1, 4611686018427387903, MAX - 1},
        {3, 2, -3, -4}, // toward zero
        {-3, 2, 10, -15},
        {-3, 2, -10, 15},
        {3, -2, 6148914691236517204, -9223372036854775806},
        {1, -1, MIN, MAX}, // saturates instead of overflowing
    };
    for (auto &c : cases)
        EXPECT_EQ(fraction(c[0], c[1]).multReturnInt64(c[2]), c[3])
            << c[0] << "/" << c[1] << " * " << c[2];
}

TEST(Fraction, MultReturnInt64ReportsFinalOverflow) {
    ::testing::internal::CaptureStderr();
    // One past the final point the true value is 9223372036854775807.5. Cut to an integer that is
    // MAX itself, so the returned value alone does not reveal the overflow; the message does.
    EXPECT_EQ(fraction(3, 2).multReturnInt64(6148914691236517205), MAX);
    EXPECT_EQ(fraction(2, 1).multReturnInt64(MAX), MAX);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "fraction::multReturnInt64- a final overflow has occurred\n"
              "fraction::multReturnInt64- a final overflow has occurred\n");
}

TEST(Fraction, MultiplyByInteger) {
    // The product is not reduced: 3/2 * 10 stays 30/2, and its overflow points are those of the
    // new numerator and denominator.
    fraction f = fraction(3, 2) * 10;
    EXPECT_EQ(f.getNumer(), 30);
    EXPECT_EQ(f.getDenom(), 2);
    EXPECT_EQ(f.getInterimMultOverflowPt(), fraction(30, 2).getInterimMultOverflowPt());
    EXPECT_EQ(f.getFinalMultOverflowPt(), fraction(30, 2).getFinalMultOverflowPt());

    // The operator already reports an interim overflow at the interim point itself, although 3 *
    // 3074457345618258602 is MAX - 1. multReturnInt64 accepts the same multiplier and returns an
    // exact result.
    struct Case {
        std::int64_t m;
        const char *message;
    } cases[] = {
        {3074457345618258602, "fraction::operator*- an interim overflow has occurred\n"},
        {6148914691236517205, "fraction::operator*- a final overflow has occurred\n"},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStderr();
        fraction g = fraction(3, 2) * c.m;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        // Both kinds of overflow leave the same value, MAX/1, whose interim point is 1.
        EXPECT_EQ(g.getNumer(), MAX);
        EXPECT_EQ(g.getDenom(), 1);
        EXPECT_EQ(g.getInterimMultOverflowPt(), 1);
    }
}

TEST(Fraction, GetFrSpec) {
    // The quotient's magnitude is split into two doubles. (2^40 + 6) / 4 gives 2^38 in high and
    // 1.5 in low, while 2.5 goes into low entirely. The sign comes from both operands even when
    // the value is zero, so 0/-3 yields -1.
    struct Case {
        std::int64_t n, d;
        int sign;
        double high, low;
    } cases[] = {
        {-5, 2, -1, 0.0, 2.5},
        {5, -2, -1, 0.0, 2.5},
        {-5, -2, 1, 0.0, 2.5},
        {0, 3, 1, 0.0, 0.0},
        {0, -3, -1, 0.0, 0.0},
        {(std::int64_t(1) << 40) + 6, 4, 1, double(std::int64_t(1) << 38), 1.5},
        {MIN, 1, -1, 9223372036854775808.0, 0.0},
    };
    for (const Case &c : cases) {
        // No row expects these starting values, so an output that is left unwritten fails the
        // test.
        double high = -1, low = -1;
        int sign = 0;
        getFrSpec(c.n, c.d, high, low, sign);
        EXPECT_EQ(sign, c.sign) << c.n << "/" << c.d;
        EXPECT_EQ(high, c.high) << c.n << "/" << c.d;
        EXPECT_EQ(low, c.low) << c.n << "/" << c.d;
    }
}

TEST(Fraction, ComparisonsAreExact) {
    struct Case {
        fraction x, y;
        bool gt, lt, ge, le;
    } cases[] = {
        {fraction(2, 4), fraction(1, 2), false, false, true, true},
        {fraction(1, 2), fraction(1, 2), false, false, true, true},
        {fraction(1, 3), fraction(1, 2), false, true, false, true},
        {fraction(1, 2), fraction(1, 3), true, false, true, false},
        {fraction(-1, 2), fraction(1, 3), false, true, false, true},
        {fraction(1, -2), fraction(-1, 2), false, false, true, true},
        {fraction(-1, -2), fraction(1, 2), false, false, true, true},
        {fraction(0, 5), fraction(0, -3), false, false, true, true},
        {fraction(MAX, 1), fraction(MAX - 1, 1), true, false, true, false},
        // Too close for doubles: MAX/(MAX-1) < (MAX-1)/(MAX-2).
        {fraction(MAX, MAX - 1), fraction(MAX - 1, MAX - 2), false, true, false, true},
        {fraction(MIN, 1), fraction(MIN + 1, 1), false, true, false, true},
    };
    for (const Case &c : cases) {
        // Built before the comparisons so that all four failure messages can name the same pair.
        std::ostringstream name;
        name << c.x << " vs " << c.y;
        EXPECT_EQ(c.x > c.y, c.gt) << name.str();
        EXPECT_EQ(c.x < c.y, c.lt) << name.str();
        EXPECT_EQ(c.x >= c.y, c.ge) << name.str();
        EXPECT_EQ(c.x <= c.y, c.le) << name.str();
    }
}

TEST(Fraction, PrintFormats) {
    std::ostringstream s;
    // The first fraction is expected in the short form, so the format must be sparse when this
    // test starts.
    s << fraction(3, 2) << " " << fraction::verbose << fraction(3, 2) << " " << fraction(0, 1);
    EXPECT_EQ(fraction::curFmt, fraction::verbose);
    std::ostringstream later; // the format holds for every later print
    // This stream is never given the verbose manipulator itself; it prints the long form because
    // the setting belongs to the class and not to a stream. Switching to sparse here also restores
    // the format for tests that run afterwards.
    later << fraction(2, 1) << fraction::sparse << fraction(2, 1);
    EXPECT_EQ(s.str(), "(3/2) (3/2 - interimOvflw:3074457345618258602, finalOvflw: "
                       "6148914691236517204) (0/1 - interimOvflw:9223372036854775807, "
                       "finalOvflw: 9223372036854775807)");
    EXPECT_EQ(later.str(), "(2/1 - interimOvflw:4611686018427387903, finalOvflw: "
                           "4611686018427387903)(2/1)");
    EXPECT_EQ(fraction::curFmt, fraction::sparse);
}

TEST(FractionDeathTest, ZeroDenominatorIsAViolatedPrecondition) {
    EXPECT_DEATH(fraction(1, 0), "denom != 0");
    double high, low;
    int sign;
    EXPECT_DEATH(getFrSpec(1, 0, high, low, sign), "denominator != 0");
}

} // namespace
