/* The single-step test: the controller breaks at run_all_funcs and steps every thread through
 * the chain func1 to func5, which it knows by their addresses. Each function loops on a
 * volatile global, so a controller that disturbs the memory while stepping changes the sum. */
#include <stdint.h>

#include "ketr_mutatee_tools.h"

static testlock_t init_lock;
/* Of external linkage: the controller finds it by name, and the C library has a local of the
 * same name. */
volatile int global = 3;
static int myerror;

typedef int (*chain_func)(int);

/* Function number k adds the integers from 3(k - 1) up to, not including, global + 3(k - 1),
 * reading global afresh at every comparison. */
#define CHAIN_FUNC(name, k)                                                                    \
    __attribute__((noinline, noipa, used)) int name(int value)                                \
    {                                                                                          \
        int i;                                                                                 \
        for (i = 3 * ((k) - 1); i < global + 3 * ((k) - 1); i++)                              \
            value += i;                                                                        \
        return value;                                                                          \
    }
CHAIN_FUNC(func1, 1)
CHAIN_FUNC(func2, 2)
CHAIN_FUNC(func3, 3)
CHAIN_FUNC(func4, 4)
CHAIN_FUNC(func5, 5)

static chain_func funcs[5];

__attribute__((noinline, noipa, used)) void run_all_funcs(void)
{
    int result = funcs[4](funcs[3](funcs[2](funcs[1](funcs[0](0)))));
    if (result != 105) {
        output->log(STDERR, "Computation failed\n");
        myerror = 1;
    }
}

static int singlestep_worker(int index, void *data)
{
    (void)index;
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    run_all_funcs();
    return 0;
}

int kt_singlestep_mutatee(void)
{
    syncloc sync_msg;
    int f;

    myerror = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(singlestep_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        testUnlock(&init_lock);
        return -1;
    }
    funcs[0] = func1;
    funcs[1] = func2;
    funcs[2] = func3;
    funcs[3] = func4;
    funcs[4] = func5;
    if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)run_all_funcs)) != 0) {
        output->log(STDERR, "Failed to send addr message for initial breakpoint func\n");
        testUnlock(&init_lock);
        return -1;
    }
    for (f = 0; f < 5; f++)
        if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)funcs[f])) != 0) {
            output->log(STDERR, "Failed to send addr message\n");
            testUnlock(&init_lock);
            return -1;
        }
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recv sync message\n");
        testUnlock(&init_lock);
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Received unexpected sync message (singlestep)\n");
        testUnlock(&init_lock);
        return -1;
    }
    testUnlock(&init_lock);
    run_all_funcs();
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    sync_msg.code = SYNCLOC_CODE;
    if (send_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to send sync message\n");
        return -1;
    }
    if (myerror)
        return -1;
    test_passes("kt_singlestep");
    return 0;
}
