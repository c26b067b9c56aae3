// 64-bit fractions with precomputed overflow points, for scaling integers (cycle counts, rates)
// without overflowing on the way.
#ifndef COMMON_FRACTION_H
#define COMMON_FRACTION_H

#include <atomic>
#include <cstdint>
#include <ostream>

/** Greatest common divisor by Euclid's algorithm. */
std::int64_t gcd(std::int64_t a, std::int64_t b);

/** Least common multiple; -1, after a message on standard error, when it does not fit. */
std::int64_t lcd(std::int64_t a, std::int64_t b);

class fraction {
public:
    /** The print format: the short form "(n/d)" or the long form with the overflow points. */
    enum ostream_fmt { sparse = 0, verbose = 1 };
    /** The format of every later print of a fraction, process-wide; set by streaming a
     *  format. Threads may set it while others print. */
    static std::atomic<ostream_fmt> curFmt;

    fraction() : fraction(0, 1) {}
    /** The denominator must not be 0. */
    explicit fraction(std::int64_t numerator, std::int64_t denominator = 1);

    std::int64_t getNumer() const { return numer; }
    std::int64_t getDenom() const { return denom; }
    /** The largest multiplier that scales the numerator without overflow. */
    std::int64_t getInterimMultOverflowPt() const { return interimMultOverflowPt; }
    /** The largest multiplier for which the scaled value of the fraction still fits. */
    std::int64_t getFinalMultOverflowPt() const { return finalMultOverflowPt; }

    /** Recomputes the two overflow points from the numerator and the denominator. */
    void calcOverflowPts() const;

    /** The fraction times @p m, rounded toward zero; INT64_MAX, after a message on standard
     *  error, when the result does not fit. */
    std::int64_t multReturnInt64(std::int64_t m) const;

private:
    std::int64_t numer;
    std::int64_t denom;
    mutable std::int64_t interimMultOverflowPt;
    mutable std::int64_t finalMultOverflowPt;
};

/** The fraction (m * numerator) / denominator; INT64_MAX / 1, after a message on standard
 *  error, when the numerator would overflow. */
fraction operator*(const fraction &f, std::int64_t m);

/** Splits @p numerator / @p denominator for comparison: @p sign the product of the signs (0
 *  counting as positive), @p high and @p low the magnitude's upper and lower 32 bits each
 *  divided by the denominator's magnitude. */
void getFrSpec(std::int64_t numerator, std::int64_t denominator, double &high, double &low,
               int &sign);

// Exact comparisons of the values, whatever the representation: 2/4 == 1/2 for all of them.
bool operator>(const fraction &x, const fraction &y);
bool operator<(const fraction &x, const fraction &y);
bool operator>=(const fraction &x, const fraction &y);
bool operator<=(const fraction &x, const fraction &y);

std::ostream &operator<<(std::ostream &s, fraction::ostream_fmt format);
std::ostream &operator<<(std::ostream &s, const fraction &f);

#endif
