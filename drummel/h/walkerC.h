/* The stack walker for callers in any language: opaque walker and frame handles, frame arrays
 * and texts from the C allocator, 0 for success and -1 for failure (the reason is in the
 * walker's last error). Every array from a walk, every frame from walkSingleFrame or
 * getInitialFrame and every name belongs to the caller, who frees it. */
#ifndef DRUMMEL_WALKERC_H
#define DRUMMEL_WALKERC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *Drumlin_walker;
typedef void *Drumlin_frame;

Drumlin_walker newWalkerLocal(void);
Drumlin_walker newWalkerAttach(int pid);
/** @p argv ends with a null entry and must not be null. */
Drumlin_walker newWalkerCreate(char *exec_name, char **argv);

/** A walk of the default thread: @p out_frames gets a malloc'd array of @p out_count frames
 *  (freed with freeDrumlin), also when the result is -1 because the walk stopped early; with no
 *  frame at all the result is -1 and neither is written. */
int walkStack(Drumlin_walker walker, Drumlin_frame **out_frames, int32_t *out_count);
int walkStackFromFrame(Drumlin_walker walker, Drumlin_frame frame, Drumlin_frame **out_frames,
                       int32_t *out_count);
int walkSingleFrame(Drumlin_walker walker, Drumlin_frame frame, Drumlin_frame *out_frame);
int getInitialFrame(Drumlin_walker walker, Drumlin_frame *out_frame);

uint64_t frameGetReturnAddress(Drumlin_frame frame);
uint64_t frameGetFramePointer(Drumlin_frame frame);
uint64_t frameGetStackPointer(Drumlin_frame frame);
/** @p out_name gets a malloc'd copy (freed with freeName). */
int frameGetName(Drumlin_frame frame, char **out_name);
/** Either place may be null: only what has a place is stored. */
int frameGetLibOffset(Drumlin_frame frame, char **out_libname, uint64_t *out_offset);
int frameIsTopFrame(Drumlin_frame frame);
int frameIsBottomFrame(Drumlin_frame frame);

int freeFrame(Drumlin_frame *frame);
int freeDrumlin(Drumlin_frame *frames, int32_t count);
int freeName(char *name);

#ifdef __cplusplus
}
#endif

#endif
