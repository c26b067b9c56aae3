/* The thread-local-storage test: at each stop in breakpoint_func the controller reads this
 * thread's thread-locals and writes the next expected value into tls_write_char; the thread
 * checks on its next pass that the write landed in its own copy. Linked dynamically, the test
 * also loads test library A and checks the library's copies the same way. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>

#include "ketr_mutatee_tools.h"

#define TLS_PASSES 8

static testlock_t init_lock;

/* Of external linkage, so that the controller finds them by name. */
__thread unsigned char tls_write_char = 64;
__thread int tls_read_int = 0;
__thread int64_t tls_read_long = 0;
volatile int dont_optimize;

static int lib_count = 0;
static void *lib_handle;
static int (*lib_check_tls_write)(unsigned char);
static void (*lib_update_tls_reads)(void);
static int myerror;

__attribute__((noinline, noipa, used)) void breakpoint_func(void)
{
    dont_optimize = dont_optimize + 1;
}

static int count_object(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)info;
    (void)size;
    (void)data;
    lib_count++;
    return 0;
}

/* A statically linked program knows fewer than three objects: itself and at most the vDSO. */
static int am_i_staticlink(void)
{
    if (lib_count == 0)
        dl_iterate_phdr(count_object, NULL);
    return lib_count < 3;
}

static int library_loaded(void)
{
    return lib_check_tls_write != NULL && lib_update_tls_reads != NULL;
}

static int tls_worker(int index, void *data)
{
    int i;
    (void)index;
    (void)data;
    testLock(&init_lock);
    testUnlock(&init_lock);
    for (i = 0; i < TLS_PASSES; i++) {
        if (tls_write_char != 64 + i) {
            output->log(STDERR, "Executable TLS was not the expected value. expected %d was %d\n",
                64 + i, (int)tls_write_char);
            myerror = 1;
        }
        if (library_loaded() && !lib_check_tls_write((unsigned char)(64 + i))) {
            output->log(STDERR, "Library TLS was not the expected value\n");
            myerror = 1;
        }
        if (i > 0) {
            tls_read_int++;
            tls_read_long--;
            if (library_loaded())
                lib_update_tls_reads();
        }
        breakpoint_func();
    }
    return 0;
}

/* A library that does not load, or lacks a function, is never called: the test fails instead. */
static void load_library(void)
{
    lib_handle = dlopen("./libtestA.so", RTLD_LAZY);
    if (lib_handle != NULL) {
        *(void **)&lib_check_tls_write = dlsym(lib_handle, "lib_check_tls_write");
        *(void **)&lib_update_tls_reads = dlsym(lib_handle, "lib_update_tls_reads");
    }
    if (!library_loaded()) {
        output->log(STDERR, "Could not find symbols in library\n");
        lib_check_tls_write = NULL;
        lib_update_tls_reads = NULL;
        myerror = 1;
    }
}

int kt_tls_mutatee(void)
{
    syncloc sync_msg;

    initLock(&init_lock);
    testLock(&init_lock);
    myerror = 0;
    if (!am_i_staticlink())
        load_library();
    if (initKettrinTest(tls_worker, NULL) != 0) {
        output->log(STDERR, "Initialization failed\n");
        return -1;
    }
    if (send_address(getFunctionPtr((unsigned long *)(uintptr_t)breakpoint_func)) != 0) {
        output->log(STDERR, "Failed to send breakpoint addresses\n");
        testUnlock(&init_lock);
        return -1;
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
    tls_worker(0, NULL);
    if (finiKettrinTest(0) != 0) {
        output->log(STDERR, "Finalization failed\n");
        return -1;
    }
    if (lib_handle != NULL)
        dlclose(lib_handle);
    if (myerror)
        return -1;
    test_passes("kt_tls");
    return 0;
}
