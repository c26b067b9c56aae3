#include "CountingMessages.h"

#include "omber/util/Message.h"

#include <atomic>

namespace {
std::atomic<int> setups(0);
}

// A test program that links this file takes this definition, not the library's stand-in.
void Tindle::Message::initializeLibrary() {
    ++setups;
}

int TestSupport::messageSetups() {
    return setups.load();
}
