// Runs a piece of a test in a forked child, for tests that change process-wide state (the
// environment, the working directory, signal dispositions) and must leave the test program as
// it was.
#ifndef TESTS_COMMON_CHILDRUN_H
#define TESTS_COMMON_CHILDRUN_H

#include <cerrno>
#include <functional>
#include <string>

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

} // namespace TestSupport

#endif
