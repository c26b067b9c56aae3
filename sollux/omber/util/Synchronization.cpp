#include "omber/util/Synchronization.h"

#include <boost/random/mersenne_twister.hpp>

#include <cassert>
#include <sched.h>

namespace Tindle {

namespace {
NullMutex bigMutex_;
}

NullMutex &bigMutex() {
    return bigMutex_;
}

std::uint64_t fastRandomIndex(std::uint64_t n) {
    assert(n > 0);
    // One engine per thread, made on the thread's first draw. The engine's destructor is
    // trivial, so a draw made while the thread's other objects are being destroyed is still
    // sound.
    static thread_local boost::random::mt11213b engine;
    std::uint32_t x = engine();
    return n <= 0xffffffffu ? x % n : x;
}

void SpinLock::waitWhileLocked() {
    for (unsigned spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            sched_yield();
        }
    }
}

} // namespace Tindle
