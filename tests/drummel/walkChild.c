/* A process that waits in its own leaf under mid, top and main, for the walks of real stacks.
 * With an argument it first starts a second thread that waits too. */
#include <pthread.h>
#include <unistd.h>

volatile int keep_waiting = 1;

/* The empty statements after each call keep the calls from becoming jumps. */
__attribute__((noinline)) void leaf(void) {
    while (keep_waiting) {
    }
}

__attribute__((noinline)) void mid(void) {
    leaf();
    __asm__ volatile("");
}

__attribute__((noinline)) void top(void) {
    mid();
    __asm__ volatile("");
}

static void *other_thread(void *arg) {
    (void)arg;
    while (keep_waiting)
        sleep(1);
    return 0;
}

int main(int argc, char **argv) {
    (void)argv;
    if (argc > 1) {
        pthread_t t;
        pthread_create(&t, 0, other_thread, 0);
    }
    top();
    __asm__ volatile("");
    return 0;
}
