// One process-wide record, not per thread: concurrent walkers overwrite each other's. Its two
// fields are atomic so that doing so is no data race.
#include "drummelErrors.h"

#include <atomic>

namespace Travex {
namespace Drummel {

namespace {
std::atomic<unsigned> lastCode{0};
std::atomic<const char *> lastMessage{nullptr};
} // namespace

void setLastError(unsigned code, const char *msg) {
    lastCode.store(code, std::memory_order_relaxed);
    lastMessage.store(msg, std::memory_order_relaxed);
}

void clearLastError() {
    setLastError(0, "");
}

unsigned getLastError() {
    return lastCode.load(std::memory_order_relaxed);
}

const char *getLastErrorMsg() {
    return lastMessage.load(std::memory_order_relaxed);
}

} // namespace Drummel
} // namespace Travex
