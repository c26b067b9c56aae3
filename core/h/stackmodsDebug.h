// The stack-modification debug channel of the instrumentation library.
#ifndef TRAVEX_CORE_STACKMODSDEBUG_H
#define TRAVEX_CORE_STACKMODSDEBUG_H

#include <cstdio>

/** Set to have the stack-modification messages written. */
extern int trx_debug_stackmods;
/** Where the messages go (standard error unless a caller points it elsewhere). */
extern std::FILE *trx_stackmods_stream;

/** Writes only while trx_debug_stackmods is set; answers what fprintf answers, else 0. */
int stackmods_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
