/* The inferior-call test: the target hands the controller irpc_calltarg and the counter it
 * bumps, and waits; the controller calls the function in its threads (the main thread blocked
 * in its receive, the workers on the start lock) and then sends the syncloc. */
#include <stdint.h>

#include "ketr_mutatee_tools.h"

static testlock_t init_lock;
static testlock_t val_lock;
/* Of external linkage, so that the controller finds them by name. */
volatile uint32_t val = 0;
int busywait = 0;
static int done = 0;
static int myerror = 0;

/* Inferior calls may run on several threads at once. */
__attribute__((noinline, noipa, used)) int irpc_calltarg(void)
{
    testLock(&val_lock);
    val = val + 1;
    testUnlock(&val_lock);
    return 4;
}

static int irpc_worker(int index, void *data)
{
    (void)index;
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    return 0;
}

int kt_irpc_mutatee(void)
{
    syncloc sync_msg;

    myerror = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    initLock(&val_lock);
    if (initKettrinTest(irpc_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        testUnlock(&init_lock);
        return -1;
    }
    if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)irpc_calltarg)) != 0 ||
        send_address(getTOCValue((unsigned long *)(uintptr_t)irpc_calltarg)) != 0) {
        output->log(STDERR, "Failed to send func addr message\n");
        return -1;
    }
    if (send_address((uint64_t)(uintptr_t)&val) != 0) {
        output->log(STDERR, "Failed to send val addr message\n");
        return -1;
    }
    if (send_address((uint64_t)(uintptr_t)&busywait) != 0) {
        output->log(STDERR, "Failed to send busywait addr message\n");
        return -1;
    }
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recv sync message\n");
        testUnlock(&init_lock);
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Recieved unexpected sync message\n");
        testUnlock(&init_lock);
        return -1;
    }
    done = 1;
    testUnlock(&init_lock);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    if (myerror)
        return -1;
    test_passes("kt_irpc");
    return 0;
}
