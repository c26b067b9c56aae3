/* Test library A: functions and variables that outside callers call, change by instrumentation
 * or expect never to be called, and the library-side thread-local values of the thread-local
 * storage test. Its thread-locals keep the default global-dynamic model, so that a controller
 * reaches them through the module's own block. */
#include <stdio.h>

#define LIBA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

LIBA_EXPORT int relocation_test_variable1 = 5;
LIBA_EXPORT int relocation_test_variable2 = 6;

LIBA_EXPORT __thread unsigned char lib_tls_write_char = 64;
LIBA_EXPORT __thread int lib_tls_read_int = 0;
LIBA_EXPORT __thread long long lib_tls_read_long = 0;

LIBA_EXPORT int call21_1(void)
{
    printf("This function was not meant to be called!\n");
    return -1;
}

LIBA_EXPORT int call22_4(int a) { return a + 2200400; }
LIBA_EXPORT int call22_5a(int a) { return a + 2200510; }
LIBA_EXPORT int call22_6(int a) { return a + 2200600; }

/* 32-bit products: computed unsigned so that a wrapped product is defined. */
LIBA_EXPORT int relocation_test_function1(int a)
{
    return (int)((unsigned)a * (unsigned)relocation_test_variable1);
}

LIBA_EXPORT int relocation_test_function2(int a)
{
    return (int)((unsigned)a * (unsigned)relocation_test_variable2);
}

LIBA_EXPORT void test1_14_call2_libA(int *var) { *var = 2; }

LIBA_EXPORT int lib_check_tls_write(unsigned char expected)
{
    return lib_tls_write_char == expected;
}

LIBA_EXPORT void lib_update_tls_reads(void)
{
    lib_tls_read_int++;
    lib_tls_read_long--;
}

#ifdef __cplusplus
}
#endif
