// Constant folding on bit vectors beside fixed-width multiprecision integers and GMP's integers
// doing the same work: add, a fresh sum (copy then add, as folding a constant makes a new value),
// shift and compare at 64, 128 and 1024 bits. GMP, like a bit vector, learns the width only at
// run time, so its rows cut every result back to the width as the vector's arithmetic does.
#include "omber/util/BitVector.h"

#include <benchmark/benchmark.h>
#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <random>

#ifdef TRAVEX_BENCH_WITH_GMP
#include <gmp.h>
#endif

namespace {

using Tindle::Container::BitVector;
namespace mp = boost::multiprecision;

// Equal minimum and maximum widths with no allocator keep the value inside the object, and
// unchecked unsigned arithmetic wraps modulo 2^N.
template <unsigned N>
using Fixed = mp::number<mp::cpp_int_backend<N, N, mp::unsigned_magnitude, mp::unchecked, void>>;

// Writes the words directly, which leaves no stray bits above the width as long as N is a multiple
// of 32, as 64, 128 and 1024 are.
template <unsigned N> BitVector randomVector(std::mt19937_64 &rng) {
    BitVector v(N);
    for (std::size_t i = 0; i < v.dataSize(); ++i)
        v.data()[i] = std::uint32_t(rng());
    return v;
}

// Builds the value from the highest word down, since word 0 is the lowest: words {1, 2} give 2,
// then 2 << 32 | 1, which is 0x200000001.
template <unsigned N> Fixed<N> toFixed(const BitVector &v) {
    Fixed<N> x = 0;
    for (std::size_t i = v.dataSize(); i-- > 0;)
        x = (x << 32) | Fixed<N>(v.data()[i]);
    return x;
}

template <unsigned N> void BitVectorAdd(benchmark::State &state) {
    // The benchmarks all seed with 1 and draw their operands in the same order, so the rows of one
    // operation and width start from equal values.
    std::mt19937_64 rng(1);
    BitVector a = randomVector<N>(rng), b = randomVector<N>(rng);
    for (auto _ : state) {
        a.add(b);
        benchmark::DoNotOptimize(a.data());
    }
}

template <unsigned N> void MultiprecisionAdd(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Fixed<N> a = toFixed<N>(randomVector<N>(rng)), b = toFixed<N>(randomVector<N>(rng));
    for (auto _ : state) {
        a += b;
        benchmark::DoNotOptimize(a);
    }
}

template <unsigned N> void BitVectorFreshSum(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const BitVector a = randomVector<N>(rng), b = randomVector<N>(rng);
    for (auto _ : state) {
        // The copy belongs inside the loop: making the new value is part of what is measured.
        BitVector sum(a);
        sum.add(b);
        benchmark::DoNotOptimize(sum.data());
    }
}

template <unsigned N> void MultiprecisionFreshSum(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const Fixed<N> a = toFixed<N>(randomVector<N>(rng)), b = toFixed<N>(randomVector<N>(rng));
    for (auto _ : state) {
        Fixed<N> sum = a + b;
        benchmark::DoNotOptimize(sum);
    }
}

template <unsigned N> void BitVectorShiftLeft(benchmark::State &state) {
    std::mt19937_64 rng(1);
    BitVector a = randomVector<N>(rng);
    for (auto _ : state) {
        a.shiftLeft(3);
        // Puts set bits back at the low end. Without them 22 shifts by 3 would empty a 64-bit
        // value, and the loop would go on shifting zeros.
        a.data()[0] |= 5;
        benchmark::DoNotOptimize(a.data());
    }
}

template <unsigned N> void MultiprecisionShiftLeft(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Fixed<N> a = toFixed<N>(randomVector<N>(rng));
    for (auto _ : state) {
        a <<= 3;
        a |= 5;
        benchmark::DoNotOptimize(a);
    }
}

template <unsigned N> void BitVectorShiftRight(benchmark::State &state) {
    std::mt19937_64 rng(1);
    BitVector a = randomVector<N>(rng);
    for (auto _ : state) {
        // The true fills the three vacated high bits with ones, so the value does not run down to
        // zero.
        a.shiftRight(3, true);
        benchmark::DoNotOptimize(a.data());
    }
}

template <unsigned N> void MultiprecisionShiftRight(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Fixed<N> a = toFixed<N>(randomVector<N>(rng));
    // The shift operator brings in zeros, so the ones come from a mask of the top three bits: for
    // N = 64, 0xE000000000000000. Making the mask is not timed, applying it is.
    const Fixed<N> fill = ~(~Fixed<N>(0) >> 3);
    for (auto _ : state) {
        a >>= 3;
        a |= fill;
        benchmark::DoNotOptimize(a);
    }
}

// Equal high words, so the comparison walks down to the low end.
template <unsigned N> void BitVectorCompare(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const BitVector a = randomVector<N>(rng);
    BitVector b(a);
    b.data()[0] ^= 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}

template <unsigned N> void MultiprecisionCompare(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const BitVector va = randomVector<N>(rng);
    BitVector vb(va);
    // Flipped before the conversion, so this row compares the same pair as BitVectorCompare.
    vb.data()[0] ^= 1;
    const Fixed<N> a = toFixed<N>(va), b = toFixed<N>(vb);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}

#ifdef TRAVEX_BENCH_WITH_GMP
// An mpz_t holding a vector's value, released at the end of the scope.
struct Gmp {
    mpz_t z;
    Gmp() { mpz_init(z); }
    explicit Gmp(const BitVector &v) {
        mpz_init(z);
        // The -1 means least significant word first, as in toFixed; the two zeros choose the
        // machine's byte order and no unused bits in a word.
        mpz_import(z, v.dataSize(), -1, sizeof(BitVector::Word), 0, 0, v.data());
    }
    ~Gmp() { mpz_clear(z); }
    // A copied mpz_t would share its limbs, and both destructors would free them.
    Gmp(const Gmp &) = delete;
    Gmp &operator=(const Gmp &) = delete;
};

template <unsigned N> void GmpAdd(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Gmp a(randomVector<N>(rng)), b(randomVector<N>(rng));
    for (auto _ : state) {
        mpz_add(a.z, a.z, b.z);
        // Keeps the low N bits. GMP integers grow as needed, so without the cut the running sum
        // would pass the width.
        mpz_tdiv_r_2exp(a.z, a.z, N);
        benchmark::DoNotOptimize(a.z);
    }
}

template <unsigned N> void GmpFreshSum(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const Gmp a(randomVector<N>(rng)), b(randomVector<N>(rng));
    for (auto _ : state) {
        // Initialised and cleared on each pass, so GMP's memory handling is part of the time.
        Gmp sum;
        mpz_add(sum.z, a.z, b.z);
        mpz_tdiv_r_2exp(sum.z, sum.z, N);
        benchmark::DoNotOptimize(sum.z);
    }
}

template <unsigned N> void GmpShiftLeft(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Gmp a(randomVector<N>(rng)), five;
    mpz_set_ui(five.z, 5);
    for (auto _ : state) {
        mpz_mul_2exp(a.z, a.z, 3);
        mpz_tdiv_r_2exp(a.z, a.z, N);
        mpz_ior(a.z, a.z, five.z);
        benchmark::DoNotOptimize(a.z);
    }
}

template <unsigned N> void GmpShiftRight(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Gmp a(randomVector<N>(rng));
    // The same mask as in MultiprecisionShiftRight: all ones, shifted right by three with zeros
    // coming in, then inverted, leaves the top three bits.
    Gmp fill(BitVector(N, true).shiftRight(3).invert());
    for (auto _ : state) {
        // The value is not negative, so truncating division by 8 equals a logical shift.
        mpz_tdiv_q_2exp(a.z, a.z, 3);
        mpz_ior(a.z, a.z, fill.z);
        benchmark::DoNotOptimize(a.z);
    }
}

template <unsigned N> void GmpCompare(benchmark::State &state) {
    std::mt19937_64 rng(1);
    const BitVector va = randomVector<N>(rng);
    BitVector vb(va);
    vb.data()[0] ^= 1;
    const Gmp a(va), b(vb);
    for (auto _ : state)
        benchmark::DoNotOptimize(mpz_cmp(a.z, b.z));
}
#define GMP_ROW(name, n) BENCHMARK_TEMPLATE(Gmp##name, n)
#else
// Expands to a declaration without effect, so that the semicolons after GMP_ROW still end
// something when GMP is left out.
#define GMP_ROW(name, n) static_assert(true, "")
#endif

// Pastes name onto each prefix, so a new operation needs a BitVector, a Multiprecision and, with
// GMP, a Gmp template ending in that name. The last row has no semicolon: the use supplies it.
#define BIT_VECTOR_PAIR(name)                                                                     \
    BENCHMARK_TEMPLATE(BitVector##name, 64);                                                      \
    BENCHMARK_TEMPLATE(Multiprecision##name, 64);                                                 \
    GMP_ROW(name, 64);                                                                            \
    BENCHMARK_TEMPLATE(BitVector##name, 128);                                                     \
    BENCHMARK_TEMPLATE(Multiprecision##name, 128);                                                \
    GMP_ROW(name, 128);                                                                           \
    BENCHMARK_TEMPLATE(BitVector##name, 1024);                                                    \
    BENCHMARK_TEMPLATE(Multiprecision##name, 1024);                                               \
    GMP_ROW(name, 1024)

BIT_VECTOR_PAIR(Add);
BIT_VECTOR_PAIR(FreshSum);
BIT_VECTOR_PAIR(ShiftLeft);
BIT_VECTOR_PAIR(ShiftRight);
BIT_VECTOR_PAIR(Compare);

} // namespace

BENCHMARK_MAIN();
