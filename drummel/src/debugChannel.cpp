#include "drummelErrors.h"

#include <cstdarg>
#include <cstdlib>

namespace Travex {
namespace Drummel {

int trx_debug_drummel = 0;

namespace {
FILE *channel = nullptr;
bool printed = false;
} // namespace

void setDebug(bool enable) {
    trx_debug_drummel = enable ? 1 : 0;
}

void setDebugChannel(FILE *c) {
    channel = c;
}

FILE *getDebugChannel() {
    return channel;
}

// The environment is read at the first print, so a channel chosen before it is kept and the
// variable can still switch debugging on.
int sw_printf(const char *format, ...) {
    if (!printed) {
        printed = true;
        if (std::getenv("TRAVEX_DEBUG_DRUMMEL"))
            trx_debug_drummel = 1;
        if (!channel)
            channel = stderr;
    }
    if (!trx_debug_drummel)
        return 0;
    if (!format)
        return -1;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(channel, format, args);
    va_end(args);
    std::fflush(channel);
    return n;
}

} // namespace Drummel
} // namespace Travex
