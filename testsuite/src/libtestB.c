/* Test library B: variables that instrumentation snippets read and change, and functions whose
 * callers check which definition of a name the binding order gives them. */
#include <stdint.h>
#include <stdio.h>

#define LIBB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

LIBB_EXPORT int snip_change_shlib_var = 20;

LIBB_EXPORT int32_t snip_ref_shlib_var1 = 5;
LIBB_EXPORT int64_t snip_ref_shlib_var2 = 5;
LIBB_EXPORT char snip_ref_shlib_var3 = 'e';
LIBB_EXPORT int64_t snip_ref_shlib_var4 = 5;
LIBB_EXPORT float snip_ref_shlib_var5 = 550000.0f;
LIBB_EXPORT double snip_ref_shlib_var6 = 5.5e50;
LIBB_EXPORT int16_t snip_ref_shlib_var7 = 0x3333;

/* The line its callers see in the message is fixed, wherever the check sits in this file. */
#define SNIP_CHECK_LINE 61

LIBB_EXPORT int check_snip_change_shlib_var(void)
{
    if (snip_change_shlib_var != 777) {
        fprintf(stderr, "%s[%d]:  bad value for check_snip_change_shlib_var = %d, not 777\n",
            __FILE_NAME__, SNIP_CHECK_LINE, snip_change_shlib_var);
        return 0;
    }
    return 1;
}

LIBB_EXPORT int call22_5b(int a) { return a + 2200520; }

LIBB_EXPORT int cbll21_1(void)
{
    return printf("This function was not meant to be called!\n");
}

LIBB_EXPORT int cbll22_1(void) { return cbll21_1(); }
LIBB_EXPORT int acbll22_1(void) { return cbll21_1(); }
LIBB_EXPORT int call21_1(void) { return cbll21_1(); }

#ifdef __cplusplus
}
#endif
