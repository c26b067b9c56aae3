/* The fork test: every thread, the main thread included, forks one child under fork_lock and
 * collects it; each child calls bp_func, where the controller has its breakpoint, and exits
 * with 4. The controller then gets one forkinfo record per thread index. */
#include "ketr_mutatee_tools.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef struct {
    pid_t pid;
    int is_threaded;
} fork_result_t;

static testlock_t init_lock;
static testlock_t fork_lock;
static fork_result_t fork_results[MAX_POSSIBLE_THREADS];
static unsigned max_forker = 0;
static int myerror = 0;
volatile int kt_fork_here = 0;

/* The controller plants its breakpoint at the address sent; it must stay a call of its own. */
__attribute__((noinline, noipa, used)) void bp_func(void)
{
    kt_fork_here = kt_fork_here + 1;
}

static int fork_worker(int index, void *data)
{
    int fds[2];
    int is_threaded = 0;
    int status = 0;
    ssize_t got;
    pid_t child;
    (void)data;

    testLock(&init_lock);
    testUnlock(&init_lock);

    if (pipe(fds) != 0) {
        perror("pipe");
        myerror = 1;
        return -1;
    }
    testLock(&fork_lock);
    if ((unsigned)index > max_forker)
        max_forker = (unsigned)index;
    child = fork();
    if (child == 0) {
        int flag = 0;
        close(fds[0]);
        if (write(fds[1], &flag, sizeof flag) != (ssize_t)sizeof flag)
            perror("write");
        close(fds[1]);
        bp_func();
        /* _exit, not exit: exit would flush the parent's stdio buffers once more here. */
        _exit(4);
    }
    testUnlock(&fork_lock);
    if (child < 0) {
        perror("fork");
        myerror = 1;
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    close(fds[1]);
    do
        got = read(fds[0], &is_threaded, sizeof is_threaded);
    while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got != (ssize_t)sizeof is_threaded) {
        /* A child that died before writing leaves a short read. */
        if (got >= 0)
            errno = EPIPE;
        perror("read");
        myerror = 1;
        waitpid(child, &status, 0);
        return -1;
    }
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        myerror = 1;
        return -1;
    }
    if (WIFSIGNALED(status)) {
        output->log(STDERR, "Child received unexpected signal: %d\n", WTERMSIG(status));
        myerror = 1;
        return -1;
    }
    if (!WIFEXITED(status)) {
        output->log(STDERR, "Unexpected waitpid return: %x\n", (unsigned)status);
        myerror = 1;
        return -1;
    }
    if (WEXITSTATUS(status) != 4) {
        output->log(STDERR, "Bad return code from child process\n");
        myerror = 1;
        return -1;
    }
    /* Entry 0 has two writers, the first worker and the main thread: one whole entry wins. */
    testLock(&fork_lock);
    fork_results[index].pid = child;
    fork_results[index].is_threaded = is_threaded;
    testUnlock(&fork_lock);
    return 0;
}

int kt_fork_mutatee(void)
{
    syncloc sync_msg;
    unsigned i;

    initLock(&fork_lock);
    initLock(&init_lock);
    testLock(&init_lock);
    memset(fork_results, 0, sizeof fork_results);
    max_forker = 0;
    myerror = 0;
    if (initKettrinTest(fork_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        testUnlock(&init_lock);
        return -1;
    }

    if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)bp_func)) != 0) {
        output->log(STDERR, "Failed to send addr message\n");
        return -1;
    }
    memset(&sync_msg, 0, sizeof sync_msg);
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

    testUnlock(&init_lock);
    fork_worker(0, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }

    for (i = 0; i <= max_forker; i++) {
        forkinfo info;
        testLock(&fork_lock);
        info.pid = (uint32_t)fork_results[i].pid;
        info.is_threaded = (uint32_t)fork_results[i].is_threaded;
        testUnlock(&fork_lock);
        info.code = FORKINFO_CODE;
        info.is_done = i == max_forker ? 1 : 0;
        if (send_message((unsigned char *)&info, sizeof info) != 0) {
            output->log(STDERR, "Failed to send fork message\n");
            return -1;
        }
    }
    if (myerror)
        return -1;
    test_passes("kt_fork");
    return 0;
}
