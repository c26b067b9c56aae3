#include "mcs-lock.h"

#include <sched.h>

namespace McsDetail {

// A waiter spins a short while, which is all a held lock costs when every thread has a core of
// its own; after that it gives its core away on every round, since with more runnable threads
// than cores the holder (or the waiter the lock passes to next) may be the one kept waiting for
// it. Nothing ever blocks: the lock is handed over by a store that the waiter must see.
void spinPause(unsigned &spins) {
    const unsigned spinsBeforeYield = 128;
    if (spins < spinsBeforeYield) {
        ++spins;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    sched_yield();
}

} // namespace McsDetail

void mcs_lock(mcs_lock_t *lock, mcs_node_t *me) {
    me->next.store(nullptr, std::memory_order_relaxed);
    // The exchange publishes the cleared link together with the record's place in the queue.
    mcs_node_t *pred = lock->tail.exchange(me, std::memory_order_acq_rel);
    if (!pred)
        return;
    // The flag is raised before the predecessor can see the record, so its hand-over is never
    // overwritten.
    me->waiting.store(true, std::memory_order_relaxed);
    pred->next.store(me, std::memory_order_release);
    unsigned spins = 0;
    while (me->waiting.load(std::memory_order_acquire))
        McsDetail::spinPause(spins);
}

bool mcs_trylock(mcs_lock_t *lock, mcs_node_t *me) {
    me->next.store(nullptr, std::memory_order_relaxed);
    mcs_node_t *expected = nullptr;
    return lock->tail.compare_exchange_strong(expected, me, std::memory_order_acq_rel,
                                              std::memory_order_relaxed);
}

void mcs_unlock(mcs_lock_t *lock, mcs_node_t *me) {
    mcs_node_t *succ = me->next.load(std::memory_order_acquire);
    if (!succ) {
        mcs_node_t *expected = me;
        if (lock->tail.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel,
                                               std::memory_order_relaxed))
            return;
        // A waiter has swapped itself into the tail and is about to link in behind us.
        unsigned spins = 0;
        while (!(succ = me->next.load(std::memory_order_acquire)))
            McsDetail::spinPause(spins);
    }
    succ->waiting.store(false, std::memory_order_release);
}
