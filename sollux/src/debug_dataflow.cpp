/*
 * Writes data-flow debugging text to standard error, on separate channels that environment
 * variables switch on. One macro makes a query and a printf-like function for each channel. Both
 * first make sure that the environment has been read, which happens once per process for all
 * channels together, and then consult their own flag.
 */
#include "debug_dataflow.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

int df_debug_stackanalysis = 0;
int df_debug_slicing = 0;
int df_debug_convert = 0;
int df_debug_expand = 0;
int df_debug_liveness = 0;

struct Channel {
    int *flag;
    const char *variable;
    const char *message;
};

// In the order in which their messages appear.
const Channel channels[] = {
    {&df_debug_stackanalysis, "DATAFLOW_DEBUG_STACKANALYSIS",
     "Enabling Sollux stack analysis debugging\n"},
    {&df_debug_slicing, "DATAFLOW_DEBUG_SLICING", "Enabling Sollux slicing debugging\n"},
    {&df_debug_convert, "DATAFLOW_DEBUG_CONVERT", "Enabling Sollux->OMBER conversion debugging\n"},
    {&df_debug_expand, "DATAFLOW_DEBUG_EXPAND", "Enabling Sollux symbolic expansion debugging\n"},
    {&df_debug_liveness, "DATAFLOW_DEBUG_LIVENESS", "Enabling Sollux liveness debugging\n"},
};

// The argument is not used: one reading serves every channel.
void check_debug_flag(int &) {
    // The first query or print on any channel triggers the reading, so variables set later have no
    // effect. Threads arriving meanwhile wait in call_once and then see the finished flags.
    static std::once_flag initialized;
    std::call_once(initialized, [] {
        for (const Channel &c : channels) {
            // Presence alone switches a channel on; the value is never looked at.
            if (std::getenv(c.variable)) {
                std::fputs(c.message, stderr);
                set_debug_flag(*c.flag);
            }
        }
    });
}

// Returns 0 when the channel is off, -1 for a null format on a channel that is on, and otherwise
// vfprintf's result. The flag is tested first, so a null format on a silent channel gives 0.
int vprint(int &flag, const char *format, va_list args) {
    check_debug_flag(flag);
    if (!flag)
        return 0;
    if (!format)
        return -1;
    return std::vfprintf(stderr, format, args);
}

} // namespace

void set_debug_flag(int &flag) { flag = 1; }

// The result is held in a variable so that va_end runs before the return. Callers' arguments are
// evaluated even when the channel is off; the query lets them skip costly ones.
#define DATAFLOW_DEBUG_CHANNEL(query, print, flag)                                              \
    int query() {                                                                               \
        check_debug_flag(flag);                                                                 \
        return flag;                                                                            \
    }                                                                                           \
    int print(const char *format, ...) {                                                        \
        va_list args;                                                                           \
        va_start(args, format);                                                                 \
        int result = vprint(flag, format, args);                                                \
        va_end(args);                                                                           \
        return result;                                                                          \
    }

DATAFLOW_DEBUG_CHANNEL(df_debug_stackanalysis_on, stackanalysis_printf_int, df_debug_stackanalysis)
DATAFLOW_DEBUG_CHANNEL(df_debug_slicing_on, slicing_printf_int, df_debug_slicing)
DATAFLOW_DEBUG_CHANNEL(df_debug_convert_on, convert_printf_int, df_debug_convert)
DATAFLOW_DEBUG_CHANNEL(df_debug_expand_on, expand_printf_int, df_debug_expand)
DATAFLOW_DEBUG_CHANNEL(df_debug_liveness_on, liveness_printf_int, df_debug_liveness)
