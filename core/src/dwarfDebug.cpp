#include "dwarfDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Travex {
namespace DwarfTravex {

int dwarf_printf_int(const char *format, ...) {
    // Read at every call: the channel is for rare diagnostics, and tests switch it on late.
    if (!std::getenv("TRAVEX_DEBUG_DWARF"))
        return 0;
    char line[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return n;
    // One write, so that the line stays whole beside other threads' output.
    std::fputs(line, stderr);
    std::fflush(stderr);
    return n;
}

} // namespace DwarfTravex
} // namespace Travex
