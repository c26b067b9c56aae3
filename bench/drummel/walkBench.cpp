/*
 * Times three unwinders walking a stack from the same recursion depth, and a check for a call
 * before a return address. atDepth recurses first and runs the whole timing loop at the bottom, so
 * building the stack is not timed. The walker and glibc's backtrace look at their own thread,
 * libdwfl at a forked child. The walk rows report their frame counts, so that their coverage can
 * be compared.
 */
#include "DrmProcessState.h"
#include "DrmWalker.h"
#include "callchecker.h"
#include "walkerC.h"

#include "../../tests/support/LiveStacks.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int depth = 20;

// Runs @p body at the bottom of a stack of @p d more frames of its own.
__attribute__((noinline)) void atDepth(int d, const std::function<void()> &body) {
    if (d == 0)
        body();
    else
        atDepth(d - 1, body);
    // Keeps the recursive call from being the last action: as a tail call it could reuse the
    // frame, and the stack would not grow.
    __asm__ volatile("");
}

void BM_DrummelWalk(benchmark::State &state) {
    Drumlin_walker walker = newWalkerLocal();
    atDepth(depth, [&] {
        for (auto _ : state) {
            Drumlin_frame *frames = nullptr;
            int32_t count = 0;
            walkStack(walker, &frames, &count);
            benchmark::DoNotOptimize(count);
            // The frames handed back are released within the iteration, so the time covers both
            // walk and release.
            freeDrumlin(frames, count);
            state.counters["frames"] = count;
        }
    });
    delete static_cast<Travex::Drummel::Walker *>(walker);
}
BENCHMARK(BM_DrummelWalk);

void BM_GlibcBacktrace(benchmark::State &state) {
    atDepth(depth, [&] {
        void *frames[256];
        for (auto _ : state) {
            int count = backtrace(frames, 256);
            benchmark::DoNotOptimize(count);
            state.counters["frames"] = count;
        }
    });
}
BENCHMARK(BM_GlibcBacktrace);

// libdwfl cannot unwind the process it runs in: a child forked at the same depth holds the
// same stack, and each iteration unwinds it (attached once).
void BM_LibdwflWalk(benchmark::State &state) {
    atDepth(depth, [&] {
        pid_t child = fork();
        if (child == 0) {
            // pause returns after a handled signal, so the loop keeps the child from running on
            // into the parent's code.
            for (;;)
                pause();
        }
        // Gives the child 100 ms to settle in pause before it is attached.
        usleep(100 * 1000);
        Dwfl *dwfl = TestSupport::attachLibdwfl(child);
        bool ready = dwfl != nullptr;
        if (!ready)
            state.SkipWithError("libdwfl could not attach");
        else
            for (auto _ : state) {
                int count = 0;
                dwfl_getthread_frames(
                    dwfl, child,
                    [](Dwfl_Frame *, void *arg) -> int {
                        ++*static_cast<int *>(arg);
                        return DWARF_CB_OK;
                    },
                    &count);
                benchmark::DoNotOptimize(count);
                state.counters["frames"] = count;
            }
        if (dwfl)
            dwfl_end(dwfl);
        kill(child, SIGKILL);
        int status;
        // Reaps the killed child, so repeated runs of this function leave no zombies behind.
        waitpid(child, &status, 0);
    });
}
BENCHMARK(BM_LibdwflWalk);

void BM_IsPrevInstrACall(benchmark::State &state) {
    std::unique_ptr<Travex::Drummel::ProcessState> self(Travex::Drummel::ProcessState::createLocal());
    Travex::Drummel::CallChecker checker(self.get());
    // An address just after a real call, the one that entered this function.
    Travex::Address ra = reinterpret_cast<Travex::Address>(__builtin_return_address(0));
    for (auto _ : state) {
        Travex::Address target = 0;
        benchmark::DoNotOptimize(checker.isPrevInstrACall(ra, target));
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_IsPrevInstrACall);

} // namespace

BENCHMARK_MAIN();
