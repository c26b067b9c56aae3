// The patching library's two trace channels, relocation and springboards: off until the set-up
// has read the environment (once per process), then on for good where a variable asked for it.
#ifndef TRAVEX_OSTREL_DEBUG_H
#define TRAVEX_OSTREL_DEBUG_H

extern int patch_debug_relocation;
extern int patch_debug_springboard;

/** Reads TRAVEX_DEBUG_RELOCATION / OSTREL_DEBUG_RELOCATION and TRAVEX_DEBUG_SPRINGBOARD /
 *  OSTREL_DEBUG_SPRINGBOARD on its first call; later calls do nothing. Always true. No lock:
 *  run it once before the channels are used. */
bool init_debug_ostrelapi();

/** Print to standard error when the channel is on: 0 when it is off, -1 for a null format,
 *  else the number of characters written. */
int relocation_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));
int springboard_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
