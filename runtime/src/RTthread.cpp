// A spin lock that knows its owner.
#include "RTcommon.h"
#include "RTplatform.h"

extern "C" int tc_lock_lock(tc_lock_t *lock) {
    const unsigned long me = trx_pthread_self();
    // Read outside the lock only to catch re-entry: the owner's own last store is the one
    // that can match, so a relaxed read is enough.
    if (__atomic_load_n(&lock->tid, __ATOMIC_RELAXED) == me)
        return -2;
    while (__atomic_exchange_n(&lock->mutex, 1, __ATOMIC_SEQ_CST) != 0) {
    }
    __atomic_store_n(&lock->tid, me, __ATOMIC_RELAXED);
    return 0;
}
