/*
 * Switches two trace channels on from the environment and prints to standard error through one
 * shared helper. The set-up writes the two flags, and each print function passes its own flag to
 * the helper, so nothing is printed before the set-up has run unless a flag is set directly.
 */
#include "ostrel_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int patch_debug_relocation = 0;
int patch_debug_springboard = 0;

namespace {

bool initialized = false;

// Only presence counts: a variable set to 0 or to nothing still turns the channel on.
bool present(const char *a, const char *b) { return std::getenv(a) != nullptr || std::getenv(b) != nullptr; }

int channelPrintf(int on, const char *format, va_list args) {
    // Tested before the format, so a null format on a channel that is off gives 0, not -1.
    if (!on)
        return 0;
    if (!format)
        return -1;
    return std::vfprintf(stderr, format, args);
}

} // namespace

bool init_debug_ostrelapi() {
    if (initialized)
        return true;
    initialized = true;
    if (present("TRAVEX_DEBUG_RELOCATION", "OSTREL_DEBUG_RELOCATION")) {
        std::fprintf(stderr, "Enabling TravexAPI relocation debug\n");
        patch_debug_relocation = 1;
    }
    if (present("TRAVEX_DEBUG_SPRINGBOARD", "OSTREL_DEBUG_SPRINGBOARD")) {
        std::fprintf(stderr, "Enabling TravexAPI springboard debug\n");
        patch_debug_springboard = 1;
    }
    return true;
}

int relocation_printf_int(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = channelPrintf(patch_debug_relocation, format, args);
    va_end(args);
    return n;
}

int springboard_printf_int(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = channelPrintf(patch_debug_springboard, format, args);
    va_end(args);
    return n;
}
