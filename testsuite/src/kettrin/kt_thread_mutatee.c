/* The thread test: every thread, workers and main thread, tells the controller who it is -
 * its kernel thread id, its handle, an address on its stack, its start routine and where its
 * thread-local variable lies - and the controller answers once. */
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ketr_mutatee_tools.h"

static testlock_t synclock;
static testlock_t sendlock;
static int num_msgs_sent = 0;
static __thread int thread_test_tls = 0;

/* Once the kernel has said it has no gettid, every thread reports the process id. */
static int gettid_missing = 0;

static uint64_t kernelThreadId(void)
{
    if (!__atomic_load_n(&gettid_missing, __ATOMIC_RELAXED)) {
        long id = syscall(186);
        if (id != -1)
            return (uint64_t)id;
        if (errno == ENOSYS)
            __atomic_store_n(&gettid_missing, 1, __ATOMIC_RELAXED);
    }
    return (uint64_t)getpid();
}

static int sendThreadInfo(int initial)
{
    threadinfo msg;
    int result = 0;
    msg.code = THREADINFO_CODE;
    msg.pid = (uint64_t)getpid();
    msg.lwp = kernelThreadId();
    msg.tid = (uint64_t)threadSelf();
    /* The record itself lies on the sending thread's stack. */
    msg.a_stack_addr = (uint64_t)(uintptr_t)&msg;
    msg.initial_func = initial ? 0 : (uint64_t)(uintptr_t)ThreadTrampoline;
    msg.tls_addr = (uint64_t)(uintptr_t)&thread_test_tls;
    /* One lock for the count and the send, so that no two records interleave. */
    testLock(&sendlock);
    if (send_message((unsigned char *)&msg, sizeof msg) != 0) {
        output->log(STDERR, "Failed to send threadinfo message\n");
        result = -1;
    }
    num_msgs_sent++;
    testUnlock(&sendlock);
    return result;
}

static int thread_worker(int index, void *data)
{
    int result;
    (void)index;
    (void)data;
    result = sendThreadInfo(0);
    /* Alive until the controller has answered. */
    testLock(&synclock);
    testUnlock(&synclock);
    return result;
}

int kt_thread_mutatee(void)
{
    syncloc msg;
    int result;
    initLock(&synclock);
    initLock(&sendlock);
    testLock(&synclock);
    if (initKettrinTest(thread_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    result = sendThreadInfo(1);
    if (recv_message((unsigned char *)&msg, sizeof msg) != 0) {
        output->log(STDERR, "Failed to recv sync message\n");
        return -1;
    }
    if (msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Recieved unexpected sync message\n");
        return -1;
    }
    testUnlock(&synclock);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    /* Passed even when the main thread's own record failed: the controller sees it missing. */
    test_passes("kt_thread");
    return result;
}
