/*
 * Starts a program or a function in a forked child, collects its output through two pipes and
 * reports how it ended. Both constructors hand start() the part that runs in the child; finish()
 * then reads until both pipes close, enforces the time limit and reaps the process. The rest
 * provides temporary folders and whole-file reading and writing for tests.
 */
#include "TargetRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TargetControl {

// A timed-out run counts neither as exited nor as signalled, although SIGKILL ended it. The status
// -1 of a failed start fits neither case as well, so exitCode() gives -1 and termSignal() 0.
bool RunResult::exited() const { return !timedOut && WIFEXITED(status); }
int RunResult::exitCode() const { return exited() ? WEXITSTATUS(status) : -1; }
int RunResult::termSignal() const { return !timedOut && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::string exitText(int status) {
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string RunResult::describe() const {
    std::ostringstream s;
    s << (timedOut ? std::string("timed out") : exitText(status));
    s << "\n--- stdout\n" << out << "--- stderr\n" << err;
    return s.str();
}

RunningTarget::RunningTarget(const std::string &path, const std::vector<std::string> &argv,
                             const RunOptions &options)
    : timeout_(options.timeoutSeconds) {
    // The pointers borrow the strings of argv, which outlive start(). The array is built before
    // the fork, leaving the child only the exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    start(options, [&] {
        execv(path.c_str(), args.data());
        _exit(127);
    });
}

RunningTarget::RunningTarget(const std::function<int()> &body, const RunOptions &options)
    : timeout_(options.timeoutSeconds) {
    start(options, [&] {
        int status = body();
        // _exit does not flush stdio, so buffered output would be lost without these calls.
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    });
}

void RunningTarget::start(const RunOptions &options, const std::function<void()> &run) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    // Text still buffered here would be copied into the child by fork and could turn up in its
    // captured output.
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // The copies made by dup2 do not carry close-on-exec, so they survive the exec while the
        // original pipe ends close.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : options.inheritFds) {
            int flags = fcntl(fd, F_GETFD);
            // Changed in the child only; the parent's descriptor keeps its flag.
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.beforeExec)
            options.beforeExec();
        run();
        // Reached only if run() returns; it keeps the child from continuing in the parent's code.
        _exit(127);
    }
    // While the parent held a write end, its reads would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (pid_ < 0) {
        close(outFd_);
        close(errFd_);
        outFd_ = errFd_ = -1;
    }
}

RunningTarget::~RunningTarget() {
    if (pid_ > 0 && !finished_) {
        // Killed first, so that finish() need not wait out the time limit before reaping.
        kill(pid_, SIGKILL);
        finish();
    }
}

RunResult RunningTarget::finish() {
    RunResult result;
    if (pid_ <= 0) {
        result.status = -1;
        result.err = "could not start the target";
        return result;
    }
    // Tells the destructor that the process has been dealt with.
    finished_ = true;
    // The time limit runs from this call, not from the start of the target.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_ * 1000));
    bool killed = false;
    while (outFd_ >= 0 || errFd_ >= 0) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 && !killed) {
            kill(pid_, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        pollfd fds[2];
        int n = 0;
        for (int fd : {outFd_, errFd_})
            if (fd >= 0)
                fds[n++] = pollfd{fd, POLLIN, 0};
        // At most one second per wait, after which the deadline is looked at again.
        int ready = poll(fds, n, killed ? 1000 : static_cast<int>(std::min(left, 1000L)));
        if (ready < 0 && errno != EINTR)
            break;
        // Both pipes are served in each round, so a target that fills one is not blocked while the
        // other is being read.
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            // A reference to the member itself, so that setting it to -1 below takes this pipe out
            // of the next round.
            int &fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
            std::string &text = fds[i].fd == outFd_ ? result.out : result.err;
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                text.append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (int *fd : {&outFd_, &errFd_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    // A target whose descriptors outlive it (a forked grandchild) still ends within the time.
    while (true) {
        // Closed pipes do not prove that the target has ended, since it may close its outputs and
        // run on. Asking without blocking, once a millisecond, keeps the deadline in force.
        pid_t got = waitpid(pid_, &result.status, WNOHANG);
        if (got == pid_ || (got < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(pid_, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        usleep(1000);
    }
    return result;
}

RunResult runTarget(const std::string &path, const std::vector<std::string> &argv,
                    const RunOptions &options) {
    RunningTarget target(path, argv, options);
    return target.finish();
}

RunResult runFunction(const std::function<int()> &body, const RunOptions &options) {
    RunningTarget target(body, options);
    return target.finish();
}

ScratchDir::ScratchDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/travex-target-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(buf.data()) != nullptr)
        path_ = buf.data();
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    // A failed removal returns non-zero, which makes nftw stop the walk.
    return remove(path);
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
    // FTW_PHYS does not follow symbolic links, so what they point to stays.
    if (!path_.empty())
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path, bool *exists) {
    std::ifstream in(path, std::ios::binary);
    // A missing file and an empty one both give empty text; only this flag tells them apart.
    if (exists != nullptr)
        *exists = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace TargetControl
