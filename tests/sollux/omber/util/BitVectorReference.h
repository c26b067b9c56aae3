// What the bit vector tests check against: a plain bit-per-element model of a whole vector, and
// two number types that give the expected value of every operation on a range. The model reads
// and writes a vector's words directly, so it shares no code with the vector.
#ifndef TESTS_BIT_VECTOR_REFERENCE_H
#define TESTS_BIT_VECTOR_REFERENCE_H

#include "omber/util/BitVector.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace BitVectorTesting {

using Tindle::Container::BitRange;
using Tindle::Container::BitVector;

typedef std::vector<bool> Bits;

inline Bits bitsOf(const BitVector &v) {
    Bits bits(v.size());
    for (std::uint64_t i = 0; i < v.size(); ++i)
        bits[i] = (v.data()[i / 32] >> (i % 32)) & 1;
    return bits;
}

/** Every bit equal to the model, and the unused bits of the last word still clear. */
inline ::testing::AssertionResult sameBits(const BitVector &v, const Bits &expected) {
    if (v.size() != expected.size())
        return ::testing::AssertionFailure() << "width " << v.size() << ", expected "
                                             << expected.size();
    const Bits actual = bitsOf(v);
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "bit " << i << " is " << actual[i];
    }
    if (v.size() % 32 && (v.data()[v.size() / 32] >> (v.size() % 32)) != 0)
        return ::testing::AssertionFailure() << "bits above the width are set";
    return ::testing::AssertionSuccess();
}

/** Writes @p bits into the words of @p v (same width). */
inline void store(BitVector &v, const Bits &bits) {
    for (std::uint64_t i = 0; i < bits.size(); ++i) {
        std::uint32_t &w = v.data()[i / 32];
        w = bits[i] ? (w | (1u << (i % 32))) : (w & ~(1u << (i % 32)));
    }
}

/** Random contents for a range: patterns that end carry chains and sign tests early or late
 *  come as often as uniformly random bits. */
inline void fillRandom(Bits &bits, const BitRange &range, std::mt19937_64 &rng) {
    if (range.isEmpty())
        return;
    const std::uint64_t lo = range.least(), n = range.size();
    const std::uint64_t special = lo + rng() % n;
    const int mode = rng() % 6;
    for (std::uint64_t i = lo; i < lo + n; ++i) {
        switch (mode) {
        case 0: bits[i] = false; break;
        case 1: bits[i] = true; break;
        case 2: bits[i] = i == special; break;
        case 3: bits[i] = i != special; break;
        default: bits[i] = rng() & 1; break;
        }
    }
}

inline BitVector randomVector(std::uint64_t nbits, std::mt19937_64 &rng) {
    BitVector v(nbits);
    Bits bits(nbits);
    fillRandom(bits, BitRange::baseSize(0, nbits), rng);
    // Uniform noise outside whatever range a test picks later.
    for (std::uint64_t i = 0; i < nbits; ++i) {
        if (rng() % 3 == 0)
            bits[i] = rng() & 1;
    }
    store(v, bits);
    return v;
}

/** A random range of @p width bits inside @p nbits bits. */
inline BitRange randomRange(std::uint64_t nbits, std::uint64_t width, std::mt19937_64 &rng) {
    return BitRange::baseSize(rng() % (nbits - width + 1), width);
}

typedef unsigned __int128 u128;
typedef boost::multiprecision::cpp_int BigInt;

/** Expected values as unsigned 128-bit numbers. */
struct Int128 {
    typedef u128 Num;
    static constexpr std::uint64_t maxWidth = 128;
    static Num ones(std::uint64_t w) { return w >= 128 ? ~u128(0) : (u128(1) << w) - 1; }
    static std::uint64_t low64(const Num &v) { return std::uint64_t(v); }
    static int signedOrder(const Num &a, std::uint64_t wa, const Num &b, std::uint64_t wb) {
        const __int128 sa = __int128(wa && (a >> (wa - 1)) & 1 ? a | ~ones(wa) : a);
        const __int128 sb = __int128(wb && (b >> (wb - 1)) & 1 ? b | ~ones(wb) : b);
        return sa < sb ? -1 : sa > sb ? 1 : 0;
    }
    /** (a + b + carryIn) mod 2^w and the carry out. */
    static Num add(const Num &a, const Num &b, bool carryIn, std::uint64_t w, bool &carryOut) {
        const Num s1 = a + b;
        const Num s2 = s1 + (carryIn ? 1 : 0);
        if (w == 128)
            carryOut = s1 < a || s2 < s1;
        else
            carryOut = (s2 >> w) & 1;
        return s2 & ones(w);
    }
};

/** Expected values as arbitrary precision numbers, for widths past 128. */
struct MultiPrecision {
    typedef BigInt Num;
    static constexpr std::uint64_t maxWidth = 333;
    static Num ones(std::uint64_t w) { return (BigInt(1) << w) - 1; }
    static std::uint64_t low64(const Num &v) {
        return static_cast<std::uint64_t>(v & BigInt(~std::uint64_t(0)));
    }
    static BigInt asSigned(const Num &v, std::uint64_t w) {
        return w && bit_test(v, w - 1) ? v - (BigInt(1) << w) : v;
    }
    static int signedOrder(const Num &a, std::uint64_t wa, const Num &b, std::uint64_t wb) {
        const BigInt sa = asSigned(a, wa), sb = asSigned(b, wb);
        return sa < sb ? -1 : sa > sb ? 1 : 0;
    }
    static Num add(const Num &a, const Num &b, bool carryIn, std::uint64_t w, bool &carryOut) {
        const BigInt s = a + b + (carryIn ? 1 : 0);
        carryOut = bit_test(s, w);
        return s & ones(w);
    }
};

template <class Num> Num readNum(const Bits &bits, const BitRange &range) {
    Num v = 0;
    if (range.isEmpty())
        return v;
    for (std::uint64_t i = range.greatest() + 1; i-- > range.least();)
        v = (v << 1) | Num(bits[i] ? 1 : 0);
    return v;
}

template <class Num> void writeNum(Bits &bits, const BitRange &range, const Num &v) {
    for (std::uint64_t i = 0; i < range.size(); ++i)
        bits[range.least() + i] = ((v >> i) & 1) != 0;
}

template <class Num> bool bitOf(const Num &v, std::uint64_t i) { return ((v >> i) & 1) != 0; }

template <class Num> std::string hexOf(const Num &v, std::uint64_t w) {
    std::string s;
    for (std::uint64_t d = (w + 3) / 4; d-- > 0;)
        s += "0123456789abcdef"[static_cast<unsigned>((v >> (4 * d)) & 15)];
    return s;
}

inline std::string describe(const BitRange &r) {
    return r.isEmpty() ? std::string("[]")
                       : "[" + std::to_string(r.least()) + "," + std::to_string(r.greatest()) + "]";
}

} // namespace BitVectorTesting

#endif
