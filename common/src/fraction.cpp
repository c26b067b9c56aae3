/*
 * Does integer arithmetic on ratios of 64-bit numbers, with 128-bit intermediates for the
 * products. Constructing a fraction derives two limits on its multiplier, and both multiplication
 * routines test against them before they compute or report an overflow. The four ordering
 * operators share one cross-multiplication. A ratio is stored as given, without reduction, and the
 * print format is one setting shared by all streams.
 */
#include "fraction.h"

#include <cassert>
#include <cstdio>
#include <limits>

namespace {

typedef __int128 Wide;

const std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
const std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

bool fitsInt64(Wide v) {
    return v >= int64Min && v <= int64Max;
}

std::int64_t saturate(Wide v) {
    return v > int64Max ? int64Max : v < int64Min ? int64Min : static_cast<std::int64_t>(v);
}

// Signed remainder that stays defined for INT64_MIN % -1.
std::int64_t remainder(std::int64_t a, std::int64_t b) {
    return b == -1 ? 0 : a % b;
}

// Negating in unsigned arithmetic keeps INT64_MIN defined: it gives 2^63, which a signed 64-bit
// integer cannot hold.
std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Sign of x minus y: the values cross-multiplied in 128 bits, denominators made positive.
int compareValues(const fraction &x, const fraction &y) {
    Wide xn = x.getNumer(), xd = x.getDenom(), yn = y.getNumer(), yd = y.getDenom();
    assert(xd != 0 && yd != 0);
    // Multiplying by a negative denominator would reverse the order, so its sign moves to the
    // numerator: 1/-2 against 1/3 becomes -1/2, and -3 < 2 gives -1.
    if (xd < 0) {
        xn = -xn;
        xd = -xd;
    }
    if (yd < 0) {
        yn = -yn;
        yd = -yd;
    }
    Wide left = xn * yd, right = yn * xd;
    return left < right ? -1 : left > right ? 1 : 0;
}

} // namespace

// Euclid's algorithm: (12, 18) goes through (18, 12), (12, 6) and (6, 0) to give 6. The result can
// be negative, as in gcd(4, -2) = -2.
std::int64_t gcd(std::int64_t a, std::int64_t b) {
    while (b != 0) {
        std::int64_t r = remainder(a, b);
        a = b;
        b = r;
    }
    return a;
}

std::int64_t lcd(std::int64_t a, std::int64_t b) {
    // A multiple of 0 is 0; Euclid gives 0 as the divisor here.
    if (a == 0 || b == 0)
        return 0;
    std::int64_t g = gcd(a, b);
    // Dividing before multiplying keeps the product small: for 4 and 6 the divisor is 2, 6 becomes
    // 3, and 4 * 3 gives 12.
    if (b < a)
        a /= g;
    else
        b /= g;
    Wide product = static_cast<Wide>(a) * b;
    if (!fitsInt64(product)) {
        std::fprintf(stderr, "lcd: overflow\n");
        return -1;
    }
    return static_cast<std::int64_t>(product);
}

std::atomic<fraction::ostream_fmt> fraction::curFmt(fraction::sparse);

fraction::fraction(std::int64_t numerator, std::int64_t denominator)
    : numer(numerator), denom(denominator), interimMultOverflowPt(0), finalMultOverflowPt(0) {
    assert(denom != 0);
    calcOverflowPts();
}

void fraction::calcOverflowPts() const {
    // The points bound the magnitude of a multiplier, so a negative numerator or denominator
    // scales by the same points as the positive fraction.
    std::uint64_t n = magnitude(numer);
    std::uint64_t d = magnitude(denom);
    if (n == 0) {
        interimMultOverflowPt = int64Max;
        finalMultOverflowPt = int64Max;
        return;
    }
    // int64Max equals q * n + r, so q is the largest multiplier whose product with n still fits.
    // For 3/2, q is 3074457345618258602 and r is 1.
    std::uint64_t q = static_cast<std::uint64_t>(int64Max) / n;
    std::uint64_t r = static_cast<std::uint64_t>(int64Max) % n;
    interimMultOverflowPt = static_cast<std::int64_t>(q);
    // A ratio below one shrinks its multiplier, so the final result cannot overflow.
    if (static_cast<double>(d) / static_cast<double>(n) > 1.0) {
        finalMultOverflowPt = int64Max;
    } else {
        // This is int64Max * d / n rounded down, put together from q and r; for 3/2 it is 2 * q +
        // 2 / 3 = 6148914691236517204.
        unsigned __int128 point = static_cast<unsigned __int128>(q) * d +
                                  static_cast<unsigned __int128>(r) * d / n;
        finalMultOverflowPt = point > static_cast<unsigned __int128>(int64Max)
                                  ? int64Max
                                  : static_cast<std::int64_t>(point);
    }
}

std::int64_t fraction::multReturnInt64(std::int64_t m) const {
    // Negative multipliers of any size also take this branch, hence the clamp on the result.
    if (m < interimMultOverflowPt)
        return saturate(static_cast<Wide>(m) * numer / denom);
    if (m > finalMultOverflowPt) {
        std::fprintf(stderr, "fraction::multReturnInt64- a final overflow has occurred\n");
        return int64Max;
    }
    // Splitting m divides before it multiplies: with small numbers, 7 times 3/2 has q = 3 and r =
    // 1, so 9 + 3 / 2 gives 10.
    Wide q = static_cast<Wide>(m) / denom;
    Wide r = static_cast<Wide>(m) % denom;
    return saturate(q * numer + r * numer / denom);
}

fraction operator*(const fraction &f, std::int64_t m) {
    if (m < f.getInterimMultOverflowPt()) {
        Wide product = static_cast<Wide>(m) * f.getNumer();
        // A large negative multiplier passes the test above, so the product itself must be checked
        // too.
        if (fitsInt64(product))
            return fraction(static_cast<std::int64_t>(product), f.getDenom());
    }
    if (m > f.getFinalMultOverflowPt())
        std::fprintf(stderr, "fraction::operator*- a final overflow has occurred\n");
    else
        std::fprintf(stderr, "fraction::operator*- an interim overflow has occurred\n");
    return fraction(int64Max, 1);
}

void getFrSpec(std::int64_t numerator, std::int64_t denominator, double &high, double &low,
               int &sign) {
    assert(denominator != 0);
    sign = ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    std::uint64_t n = magnitude(numerator);
    double d = static_cast<double>(magnitude(denominator));
    // Each half of the numerator has at most 32 significant bits and so converts to double
    // exactly. For 4294967297/-2, high is 2147483648, low is 0.5 and sign is -1.
    high = static_cast<double>(n & ~std::uint64_t(0xffffffff)) / d;
    low = static_cast<double>(n & std::uint64_t(0xffffffff)) / d;
}

bool operator>(const fraction &x, const fraction &y) {
    return compareValues(x, y) > 0;
}

bool operator<(const fraction &x, const fraction &y) {
    return compareValues(x, y) < 0;
}

bool operator>=(const fraction &x, const fraction &y) {
    return compareValues(x, y) >= 0;
}

bool operator<=(const fraction &x, const fraction &y) {
    return compareValues(x, y) <= 0;
}

std::ostream &operator<<(std::ostream &s, fraction::ostream_fmt format) {
    fraction::curFmt = format;
    return s;
}

std::ostream &operator<<(std::ostream &s, const fraction &f) {
    s << "(" << f.getNumer() << "/" << f.getDenom();
    if (fraction::curFmt != fraction::sparse)
        s << " - interimOvflw:" << f.getInterimMultOverflowPt()
          << ", finalOvflw: " << f.getFinalMultOverflowPt();
    return s << ")";
}
