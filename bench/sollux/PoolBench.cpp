// The small-object pool beside the C library's allocator on the same work: batches of
// same-sized blocks made and released, from one thread and from several at once.
#include "omber/util/SmallObject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int batch = 256;

void touch(void *p) {
    *static_cast<volatile char *>(p) = 1;
}

void BM_PoolBatch(benchmark::State &state) {
    Tindle::PoolAllocator &pool = Tindle::SmallObject::allocator_;
    const std::size_t size = state.range(0);
    std::vector<void *> blocks(batch);
    for (auto _ : state) {
        for (void *&p : blocks) {
            p = pool.allocate(size);
            touch(p);
        }
        for (void *p : blocks)
            pool.deallocate(p, size);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_MallocBatch(benchmark::State &state) {
    const std::size_t size = state.range(0);
    std::vector<void *> blocks(batch);
    for (auto _ : state) {
        for (void *&p : blocks) {
            p = std::malloc(size);
            touch(p);
        }
        for (void *p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// One block at a time: the pattern of a temporary value made and dropped at once.
void BM_PoolPair(benchmark::State &state) {
    Tindle::PoolAllocator &pool = Tindle::SmallObject::allocator_;
    const std::size_t size = state.range(0);
    for (auto _ : state) {
        void *p = pool.allocate(size);
        touch(p);
        pool.deallocate(p, size);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MallocPair(benchmark::State &state) {
    const std::size_t size = state.range(0);
    for (auto _ : state) {
        void *p = std::malloc(size);
        touch(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

#define SIZES Arg(16)->Arg(64)->Arg(128)
BENCHMARK(BM_PoolBatch)->SIZES->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MallocBatch)->SIZES->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_PoolPair)->SIZES->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_MallocPair)->SIZES->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
