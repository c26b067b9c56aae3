/* The thread-continue test: every worker blocks on a lock of its own while the controller
 * stops them; released, they are held only by the controller, which continues them one by one
 * before it lets the process finish. */
#include <stdlib.h>

#include "ketr_mutatee_tools.h"

typedef struct {
    testbarrier_t barrier;
    testlock_t *myLocks;
} local_data;

static int thread_cont_worker(int index, void *data)
{
    local_data *shared = (local_data *)data;
    waitTestBarrier(&shared->barrier);
    testLock(&shared->myLocks[index]);
    testUnlock(&shared->myLocks[index]);
    return 0;
}

static void freeLocalData(local_data *shared)
{
    if (shared == NULL)
        return;
    free(shared->myLocks);
    free(shared);
}

int kt_thread_cont_mutatee(void)
{
    local_data *shared = NULL;
    /* Read as the link reads it, before the link has started the workers. */
    int workers = workerCount();
    int error = 0;
    uint32_t code;
    int i;
    if (workers > 0) {
        shared = (local_data *)malloc(sizeof *shared);
        if (shared != NULL) {
            shared->myLocks = (testlock_t *)malloc(sizeof(testlock_t) * (size_t)workers);
            if (shared->myLocks == NULL) {
                free(shared);
                shared = NULL;
            }
        }
        if (shared == NULL) {
            output->log(STDERR, "Initialization failed\n");
            return -1;
        }
        initBarrier(&shared->barrier, (unsigned int)workers + 1);
        for (i = 0; i < workers; i++) {
            initLock(&shared->myLocks[i]);
            testLock(&shared->myLocks[i]);
        }
    }
    if (initKettrinTest(thread_cont_worker, shared) != 0) {
        output->log(STDERR, "Initialization failed\n");
        freeLocalData(shared);
        return -1;
    }
    if (workers > 0) {
        handshake msg;
        logstatus("initial thread: waiting on barrier\n");
        waitTestBarrier(&shared->barrier);
        msg.code = HANDSHAKE_CODE;
        send_message((unsigned char *)&msg, sizeof msg);
        /* Cleared, so that a failed receive compares zeros, not what was there before. */
        code = 0;
        recv_message((unsigned char *)&code, sizeof code);
        if (code != HANDSHAKE_CODE) {
            output->log(STDERR, "Received event that wasn't handshake\n");
            error = 1;
        }
        logstatus("initial thread: received stop handshake, releasing threads\n");
        for (i = 0; i < workers; i++)
            testUnlock(&shared->myLocks[i]);
        send_message((unsigned char *)&msg, sizeof msg);
        logstatus("initial thread: all threads can be continued\n");
    }
    code = 0;
    recv_message((unsigned char *)&code, sizeof code);
    if (code != ALLOW_EXIT_CODE) {
        output->log(STDERR, "Recieved event that wasn't allow_exit\n");
        error = 1;
    }
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        freeLocalData(shared);
        return -1;
    }
    freeLocalData(shared);
    if (error)
        return -1;
    test_passes("kt_thread_cont");
    return 0;
}
