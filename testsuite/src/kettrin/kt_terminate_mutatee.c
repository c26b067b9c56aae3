/* The terminate tests: the target links up, says where it is, marks itself passed and spins
 * until the controller kills it (in the stopped variant, after stopping every thread). The
 * entry function never returns, so the resume log holds the name without a result. */
#include "ketr_mutatee_tools.h"

static testlock_t init_lock;

/* A volatile counter keeps the loop observable: an endless loop without side effects may be
 * assumed to end, and a compiler may drop it. */
static volatile unsigned long spin_count = 0;

static int terminate_worker(int index, void *data)
{
    (void)index;
    (void)data;
    /* Held for ever: the main thread never gives the lock back. */
    testLock(&init_lock);
    testUnlock(&init_lock);
    return 0;
}

static int terminate_body(const char *name)
{
    syncloc msg;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(terminate_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    msg.code = SYNCLOC_CODE;
    if (send_message((unsigned char *)&msg, sizeof msg) != 0) {
        output->log(STDERR, "Failed to send syncloc_msg\n");
        return -1;
    }
    test_passes(name);
    for (;;)
        spin_count = spin_count + 1;
    return 0;
}

int kt_terminate_mutatee(void)
{
    return terminate_body("kt_terminate");
}

int kt_terminate_stopped_mutatee(void)
{
    return terminate_body("kt_terminate_stopped");
}
