// The MCS queue lock against a POSIX mutex, and the phase-fair reader-writer lock against a
// POSIX reader-writer lock and std::shared_mutex, each guarding the same short critical section
// with 1 to 8 threads, and with twice as many threads as the machine has cores, where a waiter
// that spins keeps the holder off its core. The reader-writer runs take the write lock on one
// acquisition in sixteen.
#include "mcs-lock.h"
#include "pfq-rwlock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <shared_mutex>

namespace {

// A few words of shared state touched inside every critical section.
struct alignas(128) Shared {
    std::uint64_t value = 0;
};

Shared guarded;
mcs_lock_t mcsLock;
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pfq_rwlock_t pfqLock;
pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
std::shared_mutex sharedMutex;

const int writeEvery = 16;

void BM_McsLock(benchmark::State &state) {
    mcs_node_t me;
    for (auto _ : state) {
        mcs_lock(&mcsLock, &me);
        benchmark::DoNotOptimize(++guarded.value);
        mcs_unlock(&mcsLock, &me);
    }
}

void BM_PthreadMutex(benchmark::State &state) {
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        benchmark::DoNotOptimize(++guarded.value);
        pthread_mutex_unlock(&mutex);
    }
}

void BM_PfqRwLock(benchmark::State &state) {
    mcs_node_t me;
    unsigned i = 0;
    for (auto _ : state) {
        if (++i % writeEvery == 0) {
            pfq_rwlock_write_lock(&pfqLock, &me);
            benchmark::DoNotOptimize(++guarded.value);
            pfq_rwlock_write_unlock(&pfqLock, &me);
        } else {
            pfq_rwlock_read_lock(&pfqLock);
            benchmark::DoNotOptimize(guarded.value);
            pfq_rwlock_read_unlock(&pfqLock);
        }
    }
}

void BM_PthreadRwLock(benchmark::State &state) {
    unsigned i = 0;
    for (auto _ : state) {
        if (++i % writeEvery == 0) {
            pthread_rwlock_wrlock(&rwlock);
            benchmark::DoNotOptimize(++guarded.value);
        } else {
            pthread_rwlock_rdlock(&rwlock);
            benchmark::DoNotOptimize(guarded.value);
        }
        pthread_rwlock_unlock(&rwlock);
    }
}

void BM_SharedMutex(benchmark::State &state) {
    unsigned i = 0;
    for (auto _ : state) {
        if (++i % writeEvery == 0) {
            std::unique_lock<std::shared_mutex> hold(sharedMutex);
            benchmark::DoNotOptimize(++guarded.value);
        } else {
            std::shared_lock<std::shared_mutex> hold(sharedMutex);
            benchmark::DoNotOptimize(guarded.value);
        }
    }
}

// 1 to 8 threads, then twice as many as this process may run on at once.
void threadCounts(benchmark::internal::Benchmark *b) {
    b->ThreadRange(1, 8);
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    b->Threads(2 * cores)->UseRealTime();
}

} // namespace

BENCHMARK(BM_McsLock)->Apply(threadCounts);
BENCHMARK(BM_PthreadMutex)->Apply(threadCounts);
BENCHMARK(BM_PfqRwLock)->Apply(threadCounts);
BENCHMARK(BM_PthreadRwLock)->Apply(threadCounts);
BENCHMARK(BM_SharedMutex)->Apply(threadCounts);

BENCHMARK_MAIN();
