/*
 * Translates the list into a small BPF program, with one compare and one return per entry, and
 * installs it as a seccomp filter.
 */
#include "Seccomp.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TargetControl {

std::string installSyscallAnswers(const std::vector<SyscallAnswer> &answers) {
    std::vector<sock_filter> prog;
    // Anything but x86-64 system calls runs untouched.
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // On a match the jump skips the next instruction, the "allow" for foreign architectures.
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const SyscallAnswer &a : answers) {
        // A mismatch skips the return and goes on to the next entry, so the first entry for a
        // number decides.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(a.number), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K,
                                SECCOMP_RET_ERRNO | (static_cast<unsigned>(a.error) & SECCOMP_RET_DATA)));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Without this flag the kernel refuses filters from unprivileged processes. Neither flag nor
    // filter can be undone.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("PR_SET_NO_NEW_PRIVS: ") + strerror(errno);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0)
        return std::string("seccomp: ") + strerror(errno);
    return "";
}

} // namespace TargetControl
