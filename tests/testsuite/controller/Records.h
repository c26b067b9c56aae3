// The link's record codes and the records the controller's tests read, laid out as the
// targets send them (host byte order, no framing).
#ifndef TESTS_TESTSUITE_CONTROLLER_RECORDS_H
#define TESTS_TESTSUITE_CONTROLLER_RECORDS_H

#include <cstdint>

namespace TargetControl {

constexpr uint32_t handshakeCode = 0xbeef0002;
constexpr uint32_t allowExitCode = 0xbeef0003;
constexpr uint32_t sendAddrCode = 0xbeef0004;
constexpr uint32_t synclocCode = 0xbeef0005;
constexpr uint32_t forkinfoCode = 0xbeef0006;

struct SendAddr {
    uint32_t code;
    uint32_t dummy;
    uint64_t addr;
};
static_assert(sizeof(SendAddr) == 16, "send_addr is 16 bytes");

struct ForkInfo {
    uint32_t code;
    uint32_t pid;
    uint32_t is_threaded;
    uint32_t is_done;
};
static_assert(sizeof(ForkInfo) == 16, "forkinfo is 16 bytes");

} // namespace TargetControl

#endif
