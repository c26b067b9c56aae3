/* The hardware-breakpoint test: the target hands the controller eight addresses, and in eight
 * phases every thread touches one of them eight times in one way (reads, writes, both, or
 * execution, also of a copy of x_bp placed in data); the controller watches the phase's address
 * with its debug registers and counts. One barrier keeps every thread in the same phase. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ketr_mutatee_tools.h"

#define HW_REPEATS 8

static testlock_t init_lock;

/* Of external linkage, so that the controller finds them by name. */
volatile uint32_t rw_bp = 0;
volatile uint32_t r_bp = 0;
volatile uint32_t w_bp = 0;
volatile uint32_t rwx_bp[512];
volatile uint64_t r2_bp = 0;
volatile uint64_t w2_bp = 0;
static testbarrier_t *barrier;
static int had_error;

/* x_bp's code, up to x2_bp, is copied into rwx_bp: they stay in this order and free of
 * anything placed between them. */
__attribute__((noinline, noipa, used)) int x_bp(void) { return 4; }
__attribute__((noinline, noipa, used)) int x2_bp(void) { return 5; }

static void open_phase(int index)
{
    syncloc msg;
    if (index == -1 && !had_error) {
        if (recv_message((unsigned char *)&msg, sizeof msg) != 0) {
            output->log(STDERR, "Failed to receive sync message\n");
            had_error = 1;
        } else if (msg.code != SYNCLOC_CODE) {
            output->log(STDERR, "Received unexpected non-sync message\n");
            had_error = 1;
        }
    }
    waitTestBarrier(barrier);
}

static void close_phase(int index)
{
    syncloc msg;
    waitTestBarrier(barrier);
    if (index == -1 && !had_error) {
        msg.code = SYNCLOC_CODE;
        if (send_message((unsigned char *)&msg, sizeof msg) != 0)
            output->log(STDERR, "Could not send sync message\n");
    }
}

static int hw_worker(int index, void *data)
{
    int (*rwx_func)(void) = NULL;
    volatile uint8_t *r2_bytes = (volatile uint8_t *)&r2_bp;
    volatile uint8_t *w2_bytes = (volatile uint8_t *)&w2_bp;
    uint64_t sum = 0;
    int i;
    (void)data;
    *(void **)&rwx_func = (void *)rwx_bp;
    testLock(&init_lock);
    testUnlock(&init_lock);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        rw_bp = rw_bp + 1;
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        sum += r_bp;
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        w_bp = 1;
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        sum += (uint64_t)x_bp();
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        sum += (uint64_t)rwx_func();
    waitTestBarrier(barrier);
    for (i = 0; i < HW_REPEATS; i++)
        sum += rwx_bp[0];
    for (i = 0; i < HW_REPEATS; i++)
        rwx_bp[0] = 1;
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        sum += r2_bytes[7];
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++) {
        w2_bytes[7] = 1;
        sum += w2_bp;
    }
    close_phase(index);

    open_phase(index);
    for (i = 0; i < HW_REPEATS; i++)
        sum += (uint64_t)x2_bp();
    close_phase(index);
    (void)sum;
    return 0;
}

/* Every page the copy spans becomes executable, not only the first: a copy that crosses a page
 * end would otherwise run into a page that is not. */
static int make_rwx_copy(void)
{
    uintptr_t from = (uintptr_t)x_bp, to = (uintptr_t)x2_bp;
    uintptr_t low = from < to ? from : to, high = from < to ? to : from;
    size_t size = high - low;
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = (uintptr_t)rwx_bp & ~(page - 1);
    uintptr_t end = ((uintptr_t)rwx_bp + sizeof rwx_bp + page - 1) & ~(page - 1);
    if (size > sizeof rwx_bp)
        size = sizeof rwx_bp;
    memcpy((void *)rwx_bp, (const void *)low, size);
    if (mprotect((void *)start, end - start, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        output->log(STDERR, "Failed to mprotect rwx_page: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int kt_hw_breakpoint_mutatee(void)
{
    uint64_t addresses[8];
    int i;

    had_error = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(hw_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    if (make_rwx_copy() != 0)
        return -1;
    barrier = (testbarrier_t *)calloc(1, sizeof *barrier);
    initBarrier(barrier, (unsigned)num_threads + 1);
    addresses[0] = (uint64_t)(uintptr_t)&rw_bp;
    addresses[1] = (uint64_t)(uintptr_t)&r_bp;
    addresses[2] = (uint64_t)(uintptr_t)&w_bp;
    addresses[3] = getFunctionPtr((unsigned long *)(uintptr_t)x_bp);
    addresses[4] = (uint64_t)(uintptr_t)rwx_bp;
    addresses[5] = (uint64_t)(uintptr_t)&r2_bp;
    addresses[6] = (uint64_t)(uintptr_t)&w2_bp;
    addresses[7] = getFunctionPtr((unsigned long *)(uintptr_t)x2_bp);
    for (i = 0; i < 8; i++) {
        if (send_address(addresses[i]) != 0) {
            output->log(STDERR, "Failed to send breakpoint addresses\n");
            testUnlock(&init_lock);
            return -1;
        }
    }
    testUnlock(&init_lock);
    hw_worker(-1, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    if (had_error)
        return -1;
    test_passes("kt_hw_breakpoint");
    return 0;
}
