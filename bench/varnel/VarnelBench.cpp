/*
 * Times two operations, each next to a simpler peer: finding the loops of one large generated
 * graph, and creating edges from one to eight threads at once. The loop pair draws on a single
 * graph built on first use. The edge pair works through global pointers that thread 0 fills before
 * its timed loop and clears after it; the other threads may use them only inside the loop, whose
 * start and end the benchmark library synchronises across threads.
 */
#include "LoopAnalyzer.h"
#include "support/NaturalLoops.h"
#include "support/SyntheticCfg.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

const unsigned blocks = 100000;

const Testing::Digraph &graph() {
    // Static, so both loop benchmarks see the same graph; blocks / 50 comes to 2000.
    static const Testing::Digraph g = Testing::randomReducible(blocks, blocks / 50, 7);
    return g;
}

void BM_AnalyzeLoops(benchmark::State &state) {
    Testing::SyntheticCfg cfg;
    // Building the blocks and edges stays outside the timing, while each iteration makes a new
    // analyzer over the same function.
    cfg.build(graph());
    std::size_t loops = 0;
    for (auto _ : state) {
        LoopAnalyzer la(cfg.func);
        la.analyzeLoops();
        loops = cfg.func->loops().size();
    }
    state.counters["loops/run"] = double(Testing::naturalLoops(graph()).size());
    benchmark::DoNotOptimize(loops);
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_AnalyzeLoops)->Unit(benchmark::kMillisecond);

// The peer: the same loops from the dominator tree (graph, tree, natural-loop bodies, nesting).
void BM_BoostDominatorLoops(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<Testing::NaturalLoop> loops = Testing::naturalLoops(graph());
        benchmark::DoNotOptimize(loops.data());
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_BoostDominatorLoops)->Unit(benchmark::kMillisecond);

// The iteration count applies to each thread, so the run with 8 threads creates 1,600,000 edges.
const unsigned edgesPerThread = 200000;

// The members are built in the order written, which obj relies on when it takes the address of
// source. Every edge made in the benchmarks joins the same two blocks, a to b.
struct Shared {
    CodeSource source{Arch_x86_64};
    CodeObject obj{&source};
    CFGFactory fact;
    Block *a = nullptr, *b = nullptr;
    Shared() {
        Function *f = fact._mkfunc(0x1000, HINT, "f", &obj, nullptr, &source);
        a = fact._mkblock(f, nullptr, 0x1000);
        b = fact._mkblock(f, nullptr, 0x1010);
    }
};
Shared *shared = nullptr;

void BM_FactoryMkedge(benchmark::State &state) {
    if (state.thread_index() == 0)
        shared = new Shared;
    for (auto _ : state)
        benchmark::DoNotOptimize(shared->fact._mkedge(shared->a, shared->b, DIRECT));
    if (state.thread_index() == 0) {
        delete shared;
        shared = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used so that the rate reflects how long all threads together took.
BENCHMARK(BM_FactoryMkedge)->ThreadRange(1, 8)->Iterations(edgesPerThread)->UseRealTime();

// The peer: every edge pushed onto one vector under one mutex.
struct LockedList {
    std::mutex lock;
    std::vector<Edge *> edges;
    // These edges come from plain new rather than the factory, so the list has to delete them
    // itself.
    ~LockedList() {
        for (Edge *e : edges)
            delete e;
    }
};
LockedList *locked = nullptr;

void BM_MutexVectorMkedge(benchmark::State &state) {
    if (state.thread_index() == 0) {
        shared = new Shared;
        locked = new LockedList;
    }
    for (auto _ : state) {
        // Allocation happens before the lock is taken, so the threads queue only for the push.
        Edge *e = new Edge(shared->a, shared->b, DIRECT);
        std::lock_guard<std::mutex> g(locked->lock);
        locked->edges.push_back(e);
    }
    if (state.thread_index() == 0) {
        // The edges go first, while the blocks they refer to still exist.
        delete locked;
        delete shared;
        locked = nullptr;
        shared = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexVectorMkedge)->ThreadRange(1, 8)->Iterations(edgesPerThread)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
