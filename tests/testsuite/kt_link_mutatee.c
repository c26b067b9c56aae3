/* A test body for the controller's own tests: it links up with its workers held, sends the
 * address of a value and of a thread-local, waits for a syncloc, and passes when the controller
 * has written 42 into the value meanwhile. Every thread calls link_bp once. It ends with
 * status 255 and the count of link_call's calls in the log when that count is not the one
 * given as "-calls <n>" (0 by default). With "-fork" the main thread then forks a child that
 * calls link_bp and ends with status 4, which the parent checks. */
#include "ketr_mutatee_tools.h"

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

volatile int link_value = 0;
__thread int link_tls = 0x5a;

__attribute__((noinline, noipa, used)) void link_bp(void)
{
    __asm__ volatile("" ::: "memory");
}

/* Called by the controller from outside, in a thread it has stopped. */
volatile int link_calls = 0;

__attribute__((noinline, noipa, used)) int link_call(int x)
{
    link_calls = link_calls + 1;
    return x * 3 + 1;
}

static int link_worker(int index, void *data)
{
    (void)index;
    (void)data;
    link_bp();
    return 0;
}

static int hasArgument(const char *option)
{
    int i;
    for (i = 1; i < gargc; i++)
        if (strcmp(gargv[i], option) == 0)
            return 1;
    return 0;
}

static int sendAddress(const volatile void *address)
{
    send_addr msg;
    msg.code = SEND_ADDR_CODE;
    msg.dummy = 0;
    msg.addr = (uint64_t)(uintptr_t)address;
    return send_message((unsigned char *)&msg, sizeof msg);
}

int kt_link_mutatee(void)
{
    syncloc sync;
    int error = 0;
    if (initKettrinTest(link_worker, NULL) != 0) {
        logerror("Initialization failed\n");
        return -1;
    }
    if (sendAddress(&link_value) != 0 || sendAddress(&link_tls) != 0) {
        logerror("Failed to send addresses\n");
        error = 1;
    }
    memset(&sync, 0, sizeof sync);
    if (recv_message((unsigned char *)&sync, sizeof sync) != 0 || sync.code != SYNCLOC_CODE) {
        logerror("Did not receive the sync\n");
        error = 1;
    }
    link_bp();
    if (hasArgument("-fork")) {
        int status = 0;
        pid_t child = fork();
        if (child == 0) {
            link_bp();
            _exit(4);
        }
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 4) {
            logerror("The child did not exit with 4: status %d\n", status);
            error = 1;
        }
    }
    if (link_value != 42) {
        logerror("The controller did not write the value: %d\n", link_value);
        error = 1;
    }
    {
        int expected = 0;
        int i;
        for (i = 1; i + 1 < gargc; i++)
            if (strcmp(gargv[i], "-calls") == 0)
                expected = atoi(gargv[i + 1]);
        if (link_calls != expected) {
            logerror("link_call was called %d times\n", link_calls);
            error = 1;
        }
    }
    if (finiKettrinTest(0) != 0)
        error = 1;
    if (!error)
        test_passes("kt_link");
    return error ? -1 : 0;
}
