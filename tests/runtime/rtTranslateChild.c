/* Started with the runtime shared object preloaded: tells its parent where RTmemoryMapper is,
 * waits for the first table, translates from several threads while the parent rewrites the table, and on end of input
 * reports how many answers it got and how many belonged to neither table. */
#define _GNU_SOURCE
#include "TranslationTables.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>

static uint64_t (*translate)(uint64_t);
static atomic_int stop;
static atomic_long answers, wrong;

static void *reader(void *unused) {
    (void)unused;
    while (!atomic_load_explicit(&stop, memory_order_relaxed))
        for (int i = 0; i < RTtestProbeCount; ++i) {
            const uint64_t a = RTtestProbes[i];
            const uint64_t got = translate(a);
            if (got != RTtestExpected(RTtestTableA, RTtestSizeA, a) &&
                got != RTtestExpected(RTtestTableB, RTtestSizeB, a))
                atomic_fetch_add(&wrong, 1);
            atomic_fetch_add(&answers, 1);
        }
    return NULL;
}

int main(void) {
    void *table = dlsym(RTLD_DEFAULT, "RTmemoryMapper");
    translate = (uint64_t(*)(uint64_t))dlsym(RTLD_DEFAULT, "RTtranslateMemory");
    if (!table || !translate) {
        printf("no runtime\n");
        return 1;
    }
    printf("%lx\n", (unsigned long)table);
    fflush(stdout);
    /* The parent writes the first table, then says go: until then the table is empty. */
    char buf[64];
    if (!fgets(buf, sizeof buf, stdin))
        return 1;
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i)
        pthread_create(&threads[i], NULL, reader, NULL);
    while (fgets(buf, sizeof buf, stdin)) {
    }
    atomic_store(&stop, 1);
    for (int i = 0; i < 3; ++i)
        pthread_join(threads[i], NULL);
    printf("%ld %ld\n", (long)atomic_load(&answers), (long)atomic_load(&wrong));
    return 0;
}
