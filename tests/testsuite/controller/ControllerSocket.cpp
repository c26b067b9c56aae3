/*
 * Runs the listening side of a Unix stream socket that serves one connection at a time. The
 * constructor makes a temporary folder and listens in it; accept() takes a peer and checks its
 * process id, after which send() and receive() move whole records. Waits with a time limit go
 * through waitReadable(), which also runs the idle callback. Failures are returned as false with
 * the reason in error_; a failed constructor shows as listening() being false.
 */
#include "ControllerSocket.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TargetControl {

namespace {

constexpr uint32_t sendPidCode = 0xbeef0001;

// Milliseconds left until @p deadline, at least 0.
int msLeft(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so with 0.9 ms left the result is already 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::chrono::steady_clock::time_point after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

} // namespace

ControllerSocket::ControllerSocket(size_t pathLength) {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/travex-ctl-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        error_ = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    dir_ = buf.data();
    chmod(dir_.c_str(), 0700);
    path_ = dir_ + "/s";
    sockaddr_un addr{};
    if (pathLength > 0) {
        // Padding can only lengthen the path. "/tmp/travex-ctl-XXXXXX/s" has 24 bytes, so a
        // request for 108 appends 84 letters and one for 20 is refused.
        if (pathLength < path_.size() || pathLength > sizeof addr.sun_path) {
            error_ = "no socket path of that length here";
            return;
        }
        path_.append(pathLength - path_.size(), 'p');
    }
    if (path_.size() > sizeof addr.sun_path) {
        error_ = "socket path too long";
        return;
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    // No terminator is copied. A shorter path ends at the zeroed rest of the field; one of 108
    // bytes fills it, and Linux then takes the end from the address length given to bind.
    memcpy(addr.sun_path, path_.data(), path_.size());
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 4) != 0) {
        error_ = std::string("listen: ") + strerror(errno);
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
    }
}

ControllerSocket::~ControllerSocket() {
    hangUp();
    if (listenFd_ >= 0)
        close(listenFd_);
    // The socket file goes first, since rmdir removes only an empty folder.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

// Returns what poll returned: positive when readable, 0 at the deadline, negative on an error.
// With an idle callback the wait is cut into slices of at most 5 ms, and the callback runs after
// each empty one. The time left is worked out anew each round, so signals and callbacks do not
// extend the limit. The last poll has a timeout of 0 and still notices data that has just arrived.
int ControllerSocket::waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int left = msLeft(deadline);
        int ready = poll(&p, 1, idle_ ? std::min(left, 5) : left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0 || left == 0)
            return ready;
        if (idle_)
            idle_();
    }
}

bool ControllerSocket::accept(double seconds, pid_t expected) {
    if (listenFd_ < 0)
        return false;
    auto deadline = after(seconds);
    if (waitReadable(listenFd_, deadline) <= 0) {
        error_ = "no connection in time";
        return false;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        error_ = std::string("accept: ") + strerror(errno);
        return false;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel recorded these credentials when the peer connected; they are not something the
    // peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (expected != 0 && cred.pid != expected)) {
        error_ = "connection from process " + std::to_string(cred.pid) + ", not the target";
        close(fd);
        return false;
    }
    // The old connection is dropped only now, so a rejected peer leaves it usable.
    hangUp();
    connFd_ = fd;
    peerPid_ = cred.pid;
    return true;
}

bool ControllerSocket::send(const void *record, size_t size) {
    const char *at = static_cast<const char *>(record);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; SIGPIPE would end the
        // test process. A short write continues with the remaining bytes.
        ssize_t n = ::send(connFd_, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = std::string("send: ") + strerror(errno);
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ControllerSocket::receive(void *record, size_t size, double seconds) {
    char *at = static_cast<char *>(record);
    // One deadline covers the whole record, however many pieces it arrives in. After a failure
    // part of it may already be consumed, so the stream no longer stands at a record boundary.
    auto deadline = after(seconds);
    while (size > 0) {
        int ready = waitReadable(connFd_, deadline);
        if (ready <= 0) {
            error_ = ready == 0 ? "no record in time" : std::string("poll: ") + strerror(errno);
            return false;
        }
        ssize_t n = recv(connFd_, at, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n == 0 ? "the target closed the connection" : std::string("recv: ") + strerror(errno);
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ControllerSocket::receivePid(double seconds) {
    uint32_t record[2];
    if (!receive(record, sizeof record, seconds))
        return false;
    // The pid is compared with the one stored by accept(), which must have succeeded first.
    if (record[0] != sendPidCode || static_cast<pid_t>(record[1]) != peerPid_) {
        error_ = "send_pid record of code " + std::to_string(record[0]) + " and pid " +
                 std::to_string(record[1]) + " from process " + std::to_string(peerPid_);
        return false;
    }
    return true;
}

void ControllerSocket::hangUp() {
    if (connFd_ >= 0)
        close(connFd_);
    // Resetting the descriptor makes a second call harmless; peerPid_ keeps its value.
    connFd_ = -1;
}

} // namespace TargetControl
