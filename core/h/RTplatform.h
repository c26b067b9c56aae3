// The runtime library's platform part, as far as its heap, translation, shadow bookkeeping,
// global handlers and thread lock call it: mappings, the output stream, thread ids, the lock
// release, the stop callback and the library's own initialisation.
#ifndef CORE_RTPLATFORM_H
#define CORE_RTPLATFORM_H

#include <cstdio>

struct tc_lock_t;

extern "C" {

/** A new mapping of @p length bytes, placed at @p hint when that range is free and wherever
 *  the kernel likes otherwise (never over a live mapping); 0 when none can be made. */
void *map_region(void *hint, int length, int fd);
/** Removes a mapping; non-zero on success, 0 on failure (errno tells why). */
int unmap_region(void *addr, int length);

/** The runtime library's output stream. */
extern FILE *stOut;

/** An id of the calling thread, different between live threads and never 0. */
unsigned long trx_pthread_self(void);

/** Releases a lock taken with tc_lock_lock: the owner first, then the word. */
int tc_lock_unlock(tc_lock_t *lock);

/** The stop callback of the shadow bookkeeping; each call is recorded. */
void TRAVEX_stopThread(void *pointAddr, void *callbackId, void *calculation, long entering);
/** The runtime library's own initialisation; each call is recorded. */
void TRAVEXBaseInit(void);

/** One recorded call of TRAVEX_stopThread. */
struct TRAVEXstopThreadCall {
    void *pointAddr;
    void *callbackId;
    void *calculation;
    long entering;
};
enum { TRAVEXstopThreadLogSize = 64 };
/** The calls recorded so far (the first TRAVEXstopThreadLogSize of them are kept). */
extern TRAVEXstopThreadCall TRAVEXstopThreadLog[TRAVEXstopThreadLogSize];
extern int TRAVEXstopThreadCalls;
extern int TRAVEXBaseInitCalls;

} // extern "C"

#endif
