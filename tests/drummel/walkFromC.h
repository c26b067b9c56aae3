/* Walks through the C interface from a unit compiled as C. */
#ifndef TESTS_DRUMMEL_WALKFROMC_H
#define TESTS_DRUMMEL_WALKFROMC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WALK_NAME_SIZE 256

struct WalkedFrame {
    uint64_t ra, fp, sp;
    int top, bottom;
    char name[WALK_NAME_SIZE]; /* empty when the frame has no name */
};

/* walkStack of @p walker into at most @p max frames; the number of frames, or -1 when the walk
 * answered -1 without frames. *answer gets walkStack's result. */
int walkWholeStack(void *walker, struct WalkedFrame *frames, int max, int *answer);
/* The same frames, one walkSingleFrame at a time from getInitialFrame. */
int walkOneByOne(void *walker, struct WalkedFrame *frames, int max);

#ifdef __cplusplus
}
#endif

#endif
