/* The temporary-detach test: the target runs for about a second, its 10 ms event source
 * counting meanwhile, while the controller detaches and re-attaches; the controller then
 * reads the stored count through the address it was sent. */
#include "ketr_mutatee_tools.h"

#include <string.h>

/* Keeps the workers and the main thread asleep in one shared routine while the controller detaches
   and comes back. init_lock holds the workers at its start until the first sync message is in, the
   address of the count is out and the event source runs. After the join the count is stored, and a
   sync message each way keeps the entry function from returning before the controller has
   answered. */
static testlock_t init_lock;

static int temp_detach_worker(int index, void *data)
{
    int i;
    (void)index;
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    for (i = 0; i < 10; i++)
        precisionSleep(100);
    return 0;
}

int kt_temp_detach_mutatee(void)
{
    /* Volatile, so that the store after the join really reaches memory. It lies on this function's
       stack: the address sent is good only until the function returns. */
    volatile uint64_t eventCount = 0;
    event_source *source;
    syncloc sync_msg;

    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(temp_detach_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }

    memset(&sync_msg, 0, sizeof sync_msg);
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recieve sync message\n");
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Incorrect sync code\n");
        return -1;
    }
    if (send_address((uint64_t)(uintptr_t)&eventCount) != 0) {
        output->log(STDERR, "Failed to send addr message\n");
        return -1;
    }

    source = startEventSource();
    if (source == NULL) {
        output->log(STDERR, "Failed to start event source\n");
        return -1;
    }
    testUnlock(&init_lock);
    /* The main thread takes init_lock again in here, so it must have released it first. */
    temp_detach_worker(0, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    eventCount = getEventCounter();
    if (!stopEventSource(source)) {
        output->log(STDERR, "Failed to stop event source\n");
        return -1;
    }

    sync_msg.code = SYNCLOC_CODE;
    if (send_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to send sync message\n");
        return -1;
    }
    /* The record still holds the code just sent; cleared, it can match below only through what is
       received. */
    memset(&sync_msg, 0, sizeof sync_msg);
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recv sync message\n");
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Event count: %llu\n", (unsigned long long)eventCount);
        output->log(STDERR, "Incorrect sync code\n");
        return -1;
    }
    test_passes("kt_temp_detach");
    return 0;
}
