/*
 * Copies the frames of a walk into plain structs, using the C interface alone. One function takes
 * the whole stack as an array and the other steps from frame to frame. Both release the frames
 * they were given.
 */
#include "walkFromC.h"

#include "walkerC.h"

#include <string.h>

static void describe(Drumlin_frame f, struct WalkedFrame *out) {
    char *name = 0;
    out->ra = frameGetReturnAddress(f);
    out->fp = frameGetFramePointer(f);
    out->sp = frameGetStackPointer(f);
    out->top = frameIsTopFrame(f);
    out->bottom = frameIsBottomFrame(f);
    out->name[0] = '\0';
    if (frameGetName(f, &name) == 0) {
        strncpy(out->name, name, WALK_NAME_SIZE - 1);
        /* strncpy adds no terminator when the name fills the space, so names are cut to 255
           characters. */
        out->name[WALK_NAME_SIZE - 1] = '\0';
        freeName(name);
    }
}

int walkWholeStack(void *walker, struct WalkedFrame *frames, int max, int *answer) {
    Drumlin_frame *array = 0;
    int32_t count = 0;
    int i;
    *answer = walkStack(walker, &array, &count);
    /* The array decides, not the answer: a failed walk can still hand out frames that must be
       freed. */
    if (!array)
        return -1;
    for (i = 0; i < count && i < max; ++i)
        describe(array[i], &frames[i]);
    /* Takes the full count, even if max cut the copying short. */
    freeDrumlin(array, count);
    return i;
}

int walkOneByOne(void *walker, struct WalkedFrame *frames, int max) {
    Drumlin_frame current = 0;
    int n = 0;
    if (getInitialFrame(walker, &current) != 0)
        return -1;
    while (n < max) {
        Drumlin_frame next = 0;
        describe(current, &frames[n++]);
        if (frameIsBottomFrame(current) || walkSingleFrame(walker, current, &next) != 0)
            break;
        /* Freed only after the step that starts from it. On leaving the loop, current is still
           owned and is freed below. */
        freeFrame(&current);
        current = next;
    }
    freeFrame(&current);
    return n;
}
