// The runtime's table lookup beside std::upper_bound over the same 1024 ranges, and its
// owner-aware spin lock beside a POSIX spin lock guarding the same short critical section
// with 1, 2 and 8 threads.
#include "RTcommon.h"
#include "RTplatform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <pthread.h>
#include <vector>

namespace {

const int ranges = RTmemoryMapperCapacity;
std::vector<uint64_t> probes;

void fillTable() {
    // Filled probes mark the table as done, so the second benchmark reuses it.
    if (!probes.empty())
        return;
    // Ranges ascend without overlap, as a binary search needs, and fill the lower half of each
    // 0x1000 step: entry 1 runs from 0x101000 up to 0x101800 with shift 0x2000000. Probes in the
    // upper halves hit no range.
    for (int i = 0; i < ranges; ++i)
        RTmemoryMapper.entries[i] = {0x100000 + uint64_t(i) * 0x1000, 0x100000 + uint64_t(i) * 0x1000 + 0x800,
                                     int64_t(i + 1) << 24, 0};
    RTmemoryMapper.size = ranges;
    uint64_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        // The product wraps modulo 2^64. The fixed seed gives the same probes each run, and the
        // shift by 20 below drops the low bits, which repeat soonest in such a generator.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        probes.push_back(0x100000 + (x >> 20) % (uint64_t(ranges) * 0x1000));
    }
}

void BM_RTtranslateMemory(benchmark::State &state) {
    fillTable();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RTtranslateMemory(probes[i]));
        i = (i + 1) % probes.size();
    }
}

// The same answer from the standard search over the same entries.
void BM_UpperBound(benchmark::State &state) {
    fillTable();
    const RTmemoryMapperEntry *begin = RTmemoryMapper.entries, *end = begin + RTmemoryMapper.size;
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t a = probes[i];
        // Finds the first entry that starts above a, so only the one before it can hold a.
        const RTmemoryMapperEntry *e = std::upper_bound(
            begin, end, a, [](uint64_t v, const RTmemoryMapperEntry &r) { return v < r.lo; });
        uint64_t out = a;
        // For 0x101810 the entry before ends at 0x101800, so the address stays as it is. The test
        // against begin comes first because there is no entry before it to read.
        if (e != begin && a < (e - 1)->hi)
            out = (e - 1)->shift == -1 ? 0 : a + uint64_t((e - 1)->shift);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % probes.size();
    }
}

// The alignment gives the counter 128 bytes to itself, so neighbouring variables do not share its
// cache line.
struct alignas(128) Shared {
    uint64_t value = 0;
};
Shared guarded;
tc_lock_t tcLock = {0, TC_LOCK_NO_OWNER};
pthread_spinlock_t spin;
// Initialised before main, thus before a benchmark thread can take the lock.
const int spinReady = pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);

void BM_TcLock(benchmark::State &state) {
    for (auto _ : state) {
        tc_lock_lock(&tcLock);
        benchmark::DoNotOptimize(++guarded.value);
        tc_lock_unlock(&tcLock);
    }
}

void BM_PthreadSpin(benchmark::State &state) {
    benchmark::DoNotOptimize(spinReady);
    for (auto _ : state) {
        pthread_spin_lock(&spin);
        benchmark::DoNotOptimize(++guarded.value);
        pthread_spin_unlock(&spin);
    }
}

} // namespace

BENCHMARK(BM_RTtranslateMemory);
BENCHMARK(BM_UpperBound);
BENCHMARK(BM_TcLock)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_PthreadSpin)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
