// A seccomp filter that answers chosen system calls at once with a fixed result, without the
// kernel running them: a sleep that returns immediately, a wait that times out at once, a call
// that is missing. It lets the timeout and signal paths of the targets run in milliseconds.
#ifndef TESTS_TESTSUITE_CONTROLLER_SECCOMP_H
#define TESTS_TESTSUITE_CONTROLLER_SECCOMP_H

#include <string>
#include <vector>

namespace TargetControl {

struct SyscallAnswer {
    int number; // the x86-64 system call number
    int error;  // 0: the call returns 0; else it fails with this errno value
};

/** Installs the filter on the calling thread and its future children (after
 *  PR_SET_NO_NEW_PRIVS); every call not listed runs as usual. Returns an empty text on
 *  success, else why the kernel refused. */
std::string installSyscallAnswers(const std::vector<SyscallAnswer> &answers);

} // namespace TargetControl

#endif
