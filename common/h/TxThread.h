// One POSIX thread, started and joined on a caller's explicit request.
#ifndef COMMON_TXTHREAD_H
#define COMMON_TXTHREAD_H

#include <pthread.h>

class TxThread {
public:
    typedef void (*initial_func_t)(void *);

    TxThread();
    /** Neither joins nor detaches a thread that is still running. */
    ~TxThread();

    /** Starts a thread with default attributes that runs @p func on @p param. False, with
     *  nothing started, when the system cannot create the thread. */
    bool spawn(initial_func_t func, void *param);

    /** Waits for the spawned thread to end. Only after a successful spawn, and never from the
     *  spawned thread itself. True when the wait succeeds. */
    bool join();

    /** The thread's handle as an integer once spawned, else 0. */
    long id();

    /** The calling thread's handle as an integer. */
    static long self();

private:
    pthread_t thrd;
    bool live;
};

#endif
