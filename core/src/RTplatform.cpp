// The runtime library's platform part (see RTplatform.h).
#include "RTplatform.h"

#include "RTcommon.h"

#include <pthread.h>
#include <sys/mman.h>

extern "C" {

void *map_region(void *hint, int length, int fd) {
    // Without MAP_FIXED the hint is only a wish: a hint over a live mapping gets another
    // place, which the heap's window check then turns down.
    void *result = mmap(hint, static_cast<size_t>(length), PROT_READ | PROT_WRITE | PROT_EXEC,
                        TRAVEXheap_mmapFlags, fd, 0);
    return result == MAP_FAILED ? nullptr : result;
}

int unmap_region(void *addr, int length) {
    return munmap(addr, static_cast<size_t>(length)) == 0;
}

FILE *stOut = stderr;

unsigned long trx_pthread_self(void) {
    return static_cast<unsigned long>(pthread_self());
}

int tc_lock_unlock(tc_lock_t *lock) {
    // The owner goes first: once the word is 0 another thread may take the lock and write its
    // own id, which a later clearing would wipe out.
    __atomic_store_n(&lock->tid, TC_LOCK_NO_OWNER, __ATOMIC_RELAXED);
    __atomic_store_n(&lock->mutex, 0, __ATOMIC_RELEASE);
    return 0;
}

TRAVEXstopThreadCall TRAVEXstopThreadLog[TRAVEXstopThreadLogSize];
int TRAVEXstopThreadCalls = 0;
int TRAVEXBaseInitCalls = 0;

void TRAVEX_stopThread(void *pointAddr, void *callbackId, void *calculation, long entering) {
    if (TRAVEXstopThreadCalls < TRAVEXstopThreadLogSize)
        TRAVEXstopThreadLog[TRAVEXstopThreadCalls] = {pointAddr, callbackId, calculation, entering};
    ++TRAVEXstopThreadCalls;
}

void TRAVEXBaseInit(void) {
    ++TRAVEXBaseInitCalls;
}

} // extern "C"
