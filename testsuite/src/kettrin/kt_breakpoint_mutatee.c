/* The breakpoint test: the target hands the controller four function addresses, at which it
 * plants breakpoints, and every thread then runs each function sixteen times. Each call counts
 * in the calling thread's own cell, so a hit that the controller failed to step over (and so
 * skipped the function's body) shows as a short count. */
#include <assert.h>
#include <stdint.h>

#include "ketr_mutatee_tools.h"

#define BP_ROUNDS 16

static testlock_t init_lock;
static int func_counts[4][MAX_POSSIBLE_THREADS];

/* Called by address and watched by the controller: they must stay real, separate calls. */
__attribute__((noinline, noipa, used)) void bp0(int index) { func_counts[0][index]++; }
__attribute__((noinline, noipa, used)) void bp1(int index) { func_counts[1][index]++; }
__attribute__((noinline, noipa, used)) void bp2(int index) { func_counts[2][index]++; }
__attribute__((noinline, noipa, used)) void bp3(int index) { func_counts[3][index]++; }

static int breakpoint_worker(int index, void *data)
{
    int i;
    assert(num_threads == 0 || (index >= 0 && index < num_threads));
    assert(data == NULL);
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    for (i = 0; i < BP_ROUNDS; i++) {
        bp0(index);
        bp1(index);
        bp2(index);
        bp3(index);
    }
    return 0;
}

int kt_breakpoint_mutatee(void)
{
    void (*const funcs[4])(int) = {bp0, bp1, bp2, bp3};
    syncloc sync_msg;
    int counted, t, f;

    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(breakpoint_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    for (f = 0; f < 4; f++) {
        if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)funcs[f])) != 0) {
            output->log(STDERR, "Failed to send breakpoint addresses\n");
            testUnlock(&init_lock);
            return -1;
        }
    }
    if (recv_message((unsigned char *)&sync_msg, sizeof sync_msg) != 0) {
        output->log(STDERR, "Failed to recieve sync message\n");
        testUnlock(&init_lock);
        return -1;
    }
    if (sync_msg.code != SYNCLOC_CODE) {
        output->log(STDERR, "Recieved unexpected non-sync message\n");
        testUnlock(&init_lock);
        return -1;
    }
    testUnlock(&init_lock);
    if (num_threads == 0) {
        breakpoint_worker(0, NULL);
        counted = 1;
    } else {
        counted = num_threads;
    }
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    for (t = 0; t < counted; t++)
        for (f = 0; f < 4; f++)
            if (func_counts[f][t] != BP_ROUNDS) {
                output->log(STDERR, "bp%d does not have enough executions\n", f);
                return -1;
            }
    test_passes("kt_breakpoint");
    return 0;
}
