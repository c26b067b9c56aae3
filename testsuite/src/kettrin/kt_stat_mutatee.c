/* The stat test: ten times over, all threads sleep in short steps while the controller walks
 * their stacks, until the controller writes spin_here. */
#include "ketr_mutatee_tools.h"

static testlock_t init_lock;
static volatile uint32_t spin_here = 0;
static testbarrier_t barrier;
static int error = 0;

static int stat_worker(int index, void *data)
{
    int round;
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    for (round = 0; round < 10; round++) {
        int sleeps = 0;
        spin_here = 0;
        waitTestBarrier(&barrier);
        if (index == -1) {
            syncloc msg;
            msg.code = SYNCLOC_CODE;
            if (send_message((unsigned char *)&msg, sizeof msg) != 0)
                error = 1;
        }
        /* Every thread looks at error only once the main thread has sent, so an error ends all
         * of them and none waits at a barrier the others never reach. */
        waitTestBarrier(&barrier);
        if (error)
            return 0;
        while (spin_here == 0) {
            precisionSleep(10);
            if (sleeps++ > 6000) {
                output->log(STDERR, "Timeout waiting for drummel\n");
                error = 1;
                return -1;
            }
        }
        waitTestBarrier(&barrier);
    }
    return 0;
}

int kt_stat_mutatee(void)
{
    error = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(stat_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    if (send_address((uint64_t)(uintptr_t)&spin_here) != 0) {
        output->log(STDERR, "Send addr code failed");
        error = 1;
    }
    initBarrier(&barrier, (unsigned int)num_threads + 1);
    testUnlock(&init_lock);
    stat_worker(-1, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    if (error)
        return -1;
    test_passes("kt_stat");
    return 0;
}
