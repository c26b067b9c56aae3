/* The detach test: once the controller has let go of every thread it sends a syncloc; then
 * each thread in turn sends itself SIGUSR1, and the test passes when the handler has counted
 * them all, which it only does while no tracer takes the signals away. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "ketr_mutatee_tools.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KT_GETTID_NR 186
#define KT_TKILL_NR 200

static testlock_t init_lock;
static volatile sig_atomic_t num_signals = 0;

/* Remembered for good once the kernel answers ENOSYS. */
static volatile int gettid_valid = 1;
static volatile int tkill_present = 1;

static void usr1_handler(int sig)
{
    (void)sig;
    num_signals = num_signals + 1;
}

static void signal_self(void)
{
    long id = -1;
    if (gettid_valid) {
        id = syscall(KT_GETTID_NR);
        if (id == -1 && errno == ENOSYS)
            gettid_valid = 0;
    }
    if (!gettid_valid)
        id = (long)getpid();
    if (tkill_present) {
        if (syscall(KT_TKILL_NR, id, SIGUSR1) == 0)
            return;
        if (errno != ENOSYS)
            return;
        tkill_present = 0;
    }
    kill((pid_t)id, SIGUSR1);
}

static int detach_worker(int index, void *data)
{
    (void)index;
    (void)data;
    testLock(&init_lock);
    signal_self();
    testUnlock(&init_lock);
    return 0;
}

int kt_detach_mutatee(void)
{
    struct sigaction action;
    syncloc sync_msg;

    memset(&action, 0, sizeof action);
    action.sa_handler = usr1_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, NULL);
    num_signals = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(detach_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }

    memset(&sync_msg, 0, sizeof sync_msg);
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recieve sync message\n");
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Incorrect sync code: %x\n", (unsigned)sync_msg.code);
        return -1;
    }

    signal_self();
    testUnlock(&init_lock);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }

    if (num_signals != num_threads + 1) {
        output->log(STDERR, "Incorrect number of signals recieved\n");
        return -1;
    }
    if (send_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to send sync message\n");
        return -1;
    }
    test_passes("kt_detach");
    return 0;
}
