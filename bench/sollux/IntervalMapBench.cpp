// Insert, erase and lookup of the container library's interval map, beside the interval map of
// Boost.ICL doing the same operations on the same intervals.
//
// Both maps keep maximal nodes: touching intervals with equal values join. Inserting overwrites
// what the interval held (the ICL's set), erasing removes every value of the interval.
#include "omber/util/IntervalMap.h"

#include <benchmark/benchmark.h>
#include <boost/icl/interval_map.hpp>

#include <cstdint>
#include <random>
#include <vector>

namespace {

typedef Tindle::Container::Interval<uint64_t> I;

struct TindleMap {
    Tindle::Container::IntervalMap<I, int> map;

    void insert(uint64_t lo, uint64_t hi, int value) { map.insert(I(lo, hi), value); }
    void erase(uint64_t lo, uint64_t hi) { map.erase(I(lo, hi)); }
    int lookup(uint64_t x) const {
        auto found = map.findContaining(x);
        return found == map.nodes().end() ? 0 : found->value();
    }
};

struct IclMap {
    typedef boost::icl::interval_map<uint64_t, int> Map;
    typedef Map::interval_type Interval;
    Map map;

    void insert(uint64_t lo, uint64_t hi, int value) { map.set(std::make_pair(Interval::closed(lo, hi), value)); }
    void erase(uint64_t lo, uint64_t hi) { map.erase(Interval::closed(lo, hi)); }
    int lookup(uint64_t x) const {
        auto found = map.find(x);
        return found == map.end() ? 0 : found->second;
    }
};

struct Op {
    uint64_t lo, hi;
    int value;
};

// Intervals of up to 64 values spread over a range 256 times the node count, values 1 to 3
// so that some neighbours join.
std::vector<Op> randomOps(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const uint64_t span = 256 * static_cast<uint64_t>(n);
    std::vector<Op> ops(n);
    for (Op &op: ops) {
        op.lo = rng() % span;
        op.hi = op.lo + rng() % 64;
        op.value = 1 + static_cast<int>(rng() % 3);
    }
    return ops;
}

template<class M>
void fill(M &m, const std::vector<Op> &ops) {
    for (const Op &op: ops)
        m.insert(op.lo, op.hi, op.value);
}

template<class M>
void BM_Insert(benchmark::State &state) {
    const std::vector<Op> ops = randomOps(state.range(0), 1);
    for (auto _: state) {
        M m;
        fill(m, ops);
        benchmark::DoNotOptimize(m.map);
    }
    state.SetItemsProcessed(state.iterations() * ops.size());
}

template<class M>
void BM_Erase(benchmark::State &state) {
    const std::vector<Op> ops = randomOps(state.range(0), 1);
    const std::vector<Op> erasures = randomOps(state.range(0), 2);
    for (auto _: state) {
        state.PauseTiming();
        M m;
        fill(m, ops);
        state.ResumeTiming();
        for (const Op &op: erasures)
            m.erase(op.lo, op.hi);
        benchmark::DoNotOptimize(m.map);
    }
    state.SetItemsProcessed(state.iterations() * erasures.size());
}

template<class M>
void BM_Lookup(benchmark::State &state) {
    const std::vector<Op> ops = randomOps(state.range(0), 1);
    M m;
    fill(m, ops);
    std::mt19937_64 rng(3);
    std::vector<uint64_t> points(4096);
    for (uint64_t &x: points)
        x = rng() % (256 * static_cast<uint64_t>(state.range(0)));
    for (auto _: state) {
        int sum = 0;
        for (uint64_t x: points)
            sum += m.lookup(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * points.size());
}

BENCHMARK_TEMPLATE(BM_Insert, TindleMap)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK_TEMPLATE(BM_Insert, IclMap)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK_TEMPLATE(BM_Erase, TindleMap)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK_TEMPLATE(BM_Erase, IclMap)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK_TEMPLATE(BM_Lookup, TindleMap)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK_TEMPLATE(BM_Lookup, IclMap)->Arg(1 << 10)->Arg(1 << 14);

} // namespace

BENCHMARK_MAIN();
