// Runs a piece of a test in a forked child, for tests that change process-wide state (the
// environment, the working directory, signal dispositions) and must leave the test program as
// it was.
#ifndef TESTS_COMMON_CHILDRUN_H
#define TESTS_COMMON_CHILDRUN_H

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

/** Runs @p body in a child and returns the text it returned. A child that crashes or exits
 *  otherwise than through @p body gives "child failed" followed by its wait status. */
inline std::string runInChild(const std::function<std::string()> &body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string text = body();
        const char *p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                _exit(2);
            p += n;
            left -= static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed " + std::to_string(status);
    return text;
}

/** True when the address space can be bounded here: the sanitizers reserve their shadow memory
 *  up front and cannot run under a bound. */
inline bool canBoundMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

/** Runs @p body as runInChild does, with the child's address space bounded to what it has
 *  mapped plus @p extraBytes: a thread stack or a reader of a device that never ends then meets
 *  its out-of-memory path at once instead of filling the machine. */
inline std::string runWithBoundedMemory(std::size_t extraBytes, const std::function<std::string()> &body) {
    return runInChild([&] {
        unsigned long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages == 0)
            return std::string("no /proc/self/statm");
        const rlim_t bound = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = bound;
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return std::string("setrlimit failed");
        return body();
    });
}

} // namespace TestSupport

#endif
