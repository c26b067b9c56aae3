/* A test body that only exercises the framework: it passes at once, or fails when the target
 * was given "-fail" (the framework skips arguments it does not know). */
#include "mutatee_util.h"

#include <string.h>

int kt_stub_mutatee(void)
{
    int i;
    for (i = 1; i < gargc; i++)
        if (strcmp(gargv[i], "-fail") == 0) {
            logerror("stub asked to fail\n");
            return -1;
        }
    test_passes("kt_stub");
    return 0;
}
