// The MCS queue lock: a spin lock in which every waiter spins on its own record and the lock
// passes to the waiters in the order they arrived.
//
// The caller owns the record of each holder or waiter and keeps it alive, unshared, until the
// matching mcs_unlock has returned. Nothing here allocates, sleeps or fails; critical sections
// must be short. A long wait gives the processor away on every round (sched_yield) but never
// blocks in the kernel.
#ifndef COMMON_MCS_LOCK_H
#define COMMON_MCS_LOCK_H

#include <atomic>

struct mcs_node_s {
    /** The record of the waiter queued behind this one; null when none. */
    std::atomic<mcs_node_s *> next{nullptr};
    /** True while the record's owner must keep spinning. */
    std::atomic<bool> waiting{false};
};
typedef struct mcs_node_s mcs_node_t;

struct mcs_lock_t {
    /** The record of the last queued holder or waiter; null when the lock is free. */
    std::atomic<mcs_node_s *> tail{nullptr};
};

/** Returns once the caller, with the record @p me, holds @p lock. */
void mcs_lock(mcs_lock_t *lock, mcs_node_t *me);

/** Takes @p lock only when it is free; never waits. */
bool mcs_trylock(mcs_lock_t *lock, mcs_node_t *me);

/** Releases @p lock, handing it to the next waiter if there is one. */
void mcs_unlock(mcs_lock_t *lock, mcs_node_t *me);

namespace McsDetail {
/** One step of a spin wait: a processor pause for the first steps of a wait, a turn given
 *  to other threads (sched_yield) on every step after them, so that with more runnable
 *  threads than processors the holder, or the waiter the lock passes to, gets a processor
 *  soon. @p spins counts the steps of one wait and starts at 0. */
void spinPause(unsigned &spins);
} // namespace McsDetail

#endif
