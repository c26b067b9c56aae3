#include "drummelErrors.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace Travex {
namespace Drummel {

// The flag stays a plain int for those who read it by name; every access here is atomic, so
// that walkers in several threads may print while another switches debugging.
int trx_debug_drummel = 0;

namespace {
std::atomic<FILE *> channel{nullptr};
std::once_flag firstPrint;
} // namespace

void setDebug(bool enable) {
    __atomic_store_n(&trx_debug_drummel, enable ? 1 : 0, __ATOMIC_RELAXED);
}

void setDebugChannel(FILE *c) {
    channel.store(c, std::memory_order_relaxed);
}

FILE *getDebugChannel() {
    return channel.load(std::memory_order_relaxed);
}

// The environment is read at the first print, so a channel chosen before it is kept and the
// variable can still switch debugging on.
int sw_printf(const char *format, ...) {
    std::call_once(firstPrint, [] {
        if (std::getenv("TRAVEX_DEBUG_DRUMMEL"))
            setDebug(true);
        FILE *none = nullptr;
        channel.compare_exchange_strong(none, stderr, std::memory_order_relaxed);
    });
    if (!__atomic_load_n(&trx_debug_drummel, __ATOMIC_RELAXED))
        return 0;
    if (!format)
        return -1;
    FILE *out = getDebugChannel();
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
    return n;
}

} // namespace Drummel
} // namespace Travex
