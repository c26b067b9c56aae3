// Constant folding on bit vectors beside fixed-width multiprecision integers doing the same work:
// add, a fresh sum (copy then add, as folding a constant makes a new value), shift and compare
// at 64, 128 and 1024 bits.
#include "omber/util/BitVector.h"

#include <benchmark/benchmark.h>
#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <random>

namespace {

using Tindle::Container::BitVector;
namespace mp = boost::multiprecision;

template <unsigned N>
using Fixed = mp::number<mp::cpp_int_backend<N, N, mp::unsigned_magnitude, mp::unchecked, void>>;

template <unsigned N> BitVector randomVector(std::mt19937_64 &rng) {
    BitVector v(N);
    for (std::size_t i = 0; i < v.dataSize(); ++i)
        v.data()[i] = std::uint32_t(rng());
    return v;
}

template <unsigned N> Fixed<N> toFixed(const BitVector &v) {
    Fixed<N> x = 0;
    for (std::size_t i = v.dataSize(); i-- > 0;)
        x = (x << 32) | Fixed<N>(v.data()[i]);
    return x;
}

template <unsigned N> void BitVectorAdd(benchmark::State &state) {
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
        a.shiftRight(3, true);
        benchmark::DoNotOptimize(a.data());
    }
}

template <unsigned N> void MultiprecisionShiftRight(benchmark::State &state) {
    std::mt19937_64 rng(1);
    Fixed<N> a = toFixed<N>(randomVector<N>(rng));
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
    vb.data()[0] ^= 1;
    const Fixed<N> a = toFixed<N>(va), b = toFixed<N>(vb);
    for (auto _ : state)
        benchmark::DoNotOptimize(a.compare(b));
}

#define BIT_VECTOR_PAIR(name)                                                                     \
    BENCHMARK_TEMPLATE(BitVector##name, 64);                                                      \
    BENCHMARK_TEMPLATE(Multiprecision##name, 64);                                                 \
    BENCHMARK_TEMPLATE(BitVector##name, 128);                                                     \
    BENCHMARK_TEMPLATE(Multiprecision##name, 128);                                                \
    BENCHMARK_TEMPLATE(BitVector##name, 1024);                                                    \
    BENCHMARK_TEMPLATE(Multiprecision##name, 1024)

BIT_VECTOR_PAIR(Add);
BIT_VECTOR_PAIR(FreshSum);
BIT_VECTOR_PAIR(ShiftLeft);
BIT_VECTOR_PAIR(ShiftRight);
BIT_VECTOR_PAIR(Compare);

} // namespace

BENCHMARK_MAIN();
