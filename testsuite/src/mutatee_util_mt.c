/* Thin wrappers over POSIX threads, locks and barriers for the test targets. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "mutatee_util.h"

#include <sched.h>

/* Every thread of a target is created with one attribute set, made once. */
static pthread_attr_t thread_attr;
/* Lets threads that spawn at the same moment share one initialisation of thread_attr. */
static pthread_once_t thread_attr_once = PTHREAD_ONCE_INIT;

static void makeThreadAttr(void)
{
    pthread_attr_init(&thread_attr);
    pthread_attr_setscope(&thread_attr, PTHREAD_SCOPE_SYSTEM);
}

/* Returns 0 when the thread cannot be created, so check the result before passing it to
   joinThread. */
thread_t spawnNewThread(void *(*start)(void *), void *param)
{
    thread_t thread;
    pthread_once(&thread_attr_once, makeThreadAttr);
    if (pthread_create(&thread, &thread_attr, start, param) != 0)
        return (thread_t)0;
    return thread;
}

void *joinThread(thread_t thread)
{
    /* Stays null if the join fails, so a null result can also mean that the thread function
       returned null. */
    void *result = NULL;
    pthread_join(thread, &result);
    return result;
}

void initThreads(void)
{
}

void initLock(testlock_t *lock)
{
    pthread_mutex_init(lock, NULL);
}

void testLock(testlock_t *lock)
{
    pthread_mutex_lock(lock);
}

void testUnlock(testlock_t *lock)
{
    pthread_mutex_unlock(lock);
}

void initBarrier(testbarrier_t *barrier, unsigned int count)
{
    pthread_barrier_init(barrier, NULL, count);
}

void waitTestBarrier(testbarrier_t *barrier)
{
    /* One waiting thread gets a special nonzero value from POSIX here; it is dropped, so no thread
       can tell itself apart by it. */
    pthread_barrier_wait(barrier);
}

thread_t threadSelf(void)
{
    return pthread_self();
}

int threads_equal(thread_t a, thread_t b)
{
    return pthread_equal(a, b) ? 1 : 0;
}

unsigned long thread_int(thread_t thread)
{
    /* The cast relies on pthread_t being an integer or pointer type, as it is on Linux. */
    return (unsigned long)thread;
}

void schedYield(void)
{
    sched_yield();
}
