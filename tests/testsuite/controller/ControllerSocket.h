// The controller's end of the link to a test target: an AF_UNIX stream socket in a private
// folder (mode 0700), one connection whose peer is checked by its credentials, and whole
// fixed-size records within a time limit.
#ifndef TESTS_TESTSUITE_CONTROLLER_CONTROLLERSOCKET_H
#define TESTS_TESTSUITE_CONTROLLER_CONTROLLERSOCKET_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace TargetControl {

class ControllerSocket {
public:
    /** Listens in a fresh private folder. With @p pathLength the socket's path is padded to
     *  exactly that many bytes (at most the 108 of the address field). */
    explicit ControllerSocket(size_t pathLength = 0);
    ~ControllerSocket();
    ControllerSocket(const ControllerSocket &) = delete;
    ControllerSocket &operator=(const ControllerSocket &) = delete;

    bool listening() const { return listenFd_ >= 0; }
    const std::string &path() const { return path_; }
    /** What the target reads from its connection information: "un_socket <path>". */
    std::string info() const { return "un_socket " + path_; }

    /** Waits up to @p seconds for the target; with @p expected non-zero the peer's process id
     *  must be that one. False on timeout or a stranger, with the reason in error(). */
    bool accept(double seconds, pid_t expected = 0);
    pid_t peerPid() const { return peerPid_; }

    bool send(const void *record, size_t size);
    /** The whole record within @p seconds; false on timeout, a closed peer or an error. */
    bool receive(void *record, size_t size, double seconds);
    /** Receives a send_pid record and checks its code and that its pid is the peer's. */
    bool receivePid(double seconds);
    bool sendCode(uint32_t code) { return send(&code, sizeof code); }
    void hangUp();
    /** Called every few milliseconds while accept or receive waits (a traced target's events
     *  need handling meanwhile). */
    void setIdle(std::function<void()> idle) { idle_ = std::move(idle); }

    const std::string &error() const { return error_; }

private:
    int waitReadable(int fd, std::chrono::steady_clock::time_point deadline);

    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    int connFd_ = -1;
    pid_t peerPid_ = 0;
    std::string error_;
    std::function<void()> idle_;
};

} // namespace TargetControl

#endif
