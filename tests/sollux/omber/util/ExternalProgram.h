// Runs a reference program of the test machine (coreutils, the system Python) with an argument
// vector, no shell in between, feeding it standard input and collecting its standard output.
#ifndef TESTS_EXTERNAL_PROGRAM_H
#define TESTS_EXTERNAL_PROGRAM_H

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

struct ProgramResult {
    int exitStatus = -1; // -1 when the program did not exit normally or could not start
    std::string output;
};

/** With @p quiet the program's standard error goes to /dev/null. */
inline ProgramResult runProgram(const std::vector<std::string> &argv,
                                const std::string &input = "", bool quiet = false) {
    ProgramResult result;
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0)
        return result;
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (quiet) {
            int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0)
                dup2(devNull, 2);
        }
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return result;
    }
    // Write and read at once, so that neither side blocks on a full pipe.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int writeFd = toChild[1];
    if (input.empty()) {
        close(writeFd);
        writeFd = -1;
    }
    while (true) {
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
        if (poll(fds, writeFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (writeFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(writeFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += n;
            if (n < 0 || written == input.size()) {
                close(writeFd);
                writeFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.output.append(buffer, n);
        }
    }
    if (writeFd >= 0)
        close(writeFd);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

/** The system's own Python (standard library only), never a per-user one. */
inline ProgramResult runPython(const std::string &script, const std::string &input = "") {
    return runProgram({"/usr/bin/python3", "-c", script}, input);
}

} // namespace TestSupport

#endif
