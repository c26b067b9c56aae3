/* The groups test: all threads run in step while the controller works on the whole process -
 * on data, on code that every thread calls, and on memory where nothing is mapped. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ketr_mutatee_tools.h"

static testlock_t init_lock;
static testbarrier_t barrier;
static int error = 0;
/* What went wrong in the current exchange, one flag per step: a thread that has passed the
 * barrier after the send must not see a failure of the receive that follows it, or it would end
 * while the others wait for it at the next barrier. */
static int send_failed = 0;
static int recv_failed = 0;
static volatile int do_nothing = 0;
static uint64_t data = 0;

/* The controller's breakpoint goes here: kept out of line, unanalysed and in the file, so that
 * every call really lands on it. */
__attribute__((noinline, noipa, used)) void bp_func(void)
{
    do_nothing = do_nothing + 1;
}

/* Returns 0 when the thread goes on, 1 when an error ends it. */
static int exchange(int index)
{
    syncloc msg;
    waitTestBarrier(&barrier);
    if (index == -1) {
        msg.code = SYNCLOC_CODE;
        if (send_message((unsigned char *)&msg, sizeof msg) != 0)
            send_failed = error = 1;
    }
    /* Every thread looks at a step's flag only after the barrier that follows the step, so an
     * error ends all of them and none waits at a barrier the others never reach. */
    waitTestBarrier(&barrier);
    if (send_failed)
        return 1;
    if (index == -1) {
        if (recv_message((unsigned char *)&msg, sizeof msg) != 0) {
            output->log(STDERR, "Mutatee failed to send message\n");
            recv_failed = error = 1;
        } else if (msg.code != SYNCLOC_CODE) {
            output->log(STDERR, "Mutatee received unexpected non-sync message\n");
            recv_failed = error = 1;
        }
    }
    waitTestBarrier(&barrier);
    if (recv_failed)
        return 1;
    waitTestBarrier(&barrier);
    return 0;
}

static int groups_worker(int index, void *unused)
{
    int round;
    (void)unused;
    testLock(&init_lock);
    testUnlock(&init_lock);
    if (exchange(index))
        return 0;
    for (round = 0; round < 2; round++) {
        bp_func();
        if (exchange(index))
            return 0;
    }
    return 0;
}

static int sendAddr(uint64_t addr)
{
    if (send_address(addr) != 0) {
        output->log(STDERR, "Send addr code failed");
        send_failed = error = 1;
        return -1;
    }
    return 0;
}

int kt_groups_mutatee(void)
{
    long page;
    void *unmapped;
    int fd;
    error = send_failed = recv_failed = 0;
    initLock(&init_lock);
    testLock(&init_lock);
    if (initKettrinTest(groups_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    initBarrier(&barrier, (unsigned int)num_threads + 1);
    data = 4;
    sendAddr((uint64_t)(uintptr_t)&data);
    sendAddr((uint64_t)(uintptr_t)bp_func);
    /* A page mapped and given back at once: nothing lies there when its address is sent. */
    page = sysconf(_SC_PAGESIZE);
    fd = open("/dev/zero", O_RDONLY);
    if (fd == -1) {
        perror("Error opening dev zero");
        output->log(STDERR, "Failed to open /dev/zero");
        return -1;
    }
    unmapped = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (unmapped == MAP_FAILED) {
        perror("mmap failure");
        output->log(STDERR, "Failed to mmap memory\n");
        return -1;
    }
    if (munmap(unmapped, (size_t)page) != 0) {
        output->log(STDERR, "Failed to unmap memory\n");
        return -1;
    }
    sendAddr((uint64_t)(uintptr_t)unmapped);
    testUnlock(&init_lock);
    groups_worker(-1, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    if (error)
        return -1;
    test_passes("kt_groups");
    return 0;
}
