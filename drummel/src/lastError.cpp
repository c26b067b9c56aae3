// One process-wide record, not per thread: concurrent walkers overwrite each other's.
#include "drummelErrors.h"

namespace Travex {
namespace Drummel {

namespace {
unsigned lastCode = 0;
const char *lastMessage = nullptr;
} // namespace

void setLastError(unsigned code, const char *msg) {
    lastCode = code;
    lastMessage = msg;
}

void clearLastError() {
    lastCode = 0;
    lastMessage = "";
}

unsigned getLastError() {
    return lastCode;
}

const char *getLastErrorMsg() {
    return lastMessage;
}

} // namespace Drummel
} // namespace Travex
