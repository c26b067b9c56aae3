/*
 * Formats debug messages onto a chosen stream, or stderr when none is set, returning 0 while
 * switched off.
 */
#include "stackmodsDebug.h"

#include <cstdarg>

int trx_debug_stackmods = 0;
std::FILE *trx_stackmods_stream = nullptr;

int stackmods_printf_int(const char *format, ...) {
    if (!trx_debug_stackmods) return 0;
    std::va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(trx_stackmods_stream ? trx_stackmods_stream : stderr, format, ap);
    va_end(ap);
    return n;
}
