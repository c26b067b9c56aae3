// Children that wait in a known call chain, and the references that walk their stacks: libdw's
// unwinder (libdwfl) and gdb's backtrace. Each reference attaches and detaches again, so that
// the next one can attach (a process has one tracer at a time).
#ifndef TESTS_SUPPORT_LIVESTACKS_H
#define TESTS_SUPPORT_LIVESTACKS_H

#include "../sollux/omber/util/ExternalProgram.h"
#include "DwflSession.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <elfutils/libdwfl.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

/** A child running @p path with @p args, killed and reaped with the object. */
class WaitingChild {
public:
    WaitingChild(const std::string &path, const std::vector<std::string> &args, unsigned settleMs = 300) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv{const_cast<char *>(path.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        usleep(settleMs * 1000); // into its wait
    }
    ~WaitingChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    WaitingChild(const WaitingChild &) = delete;
    WaitingChild &operator=(const WaitingChild &) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

struct ReferenceFrame {
    std::uint64_t pc; // the return address below the top frame
    std::string name; // empty when unknown
};

/** A libdwfl session attached to @p pid (local files only, no debuginfod server); null when it
 *  could not attach. dwfl_end detaches. */
inline Dwfl *attachLibdwfl(pid_t pid) {
    unsetenv("DEBUGINFOD_URLS");
    return attachDwfl(pid, false);
}

/** libdwfl's walk of the main thread of @p pid; empty when it could not attach. */
inline std::vector<ReferenceFrame> libdwflWalk(pid_t pid) {
    std::vector<ReferenceFrame> frames;
    Dwfl *dwfl = attachLibdwfl(pid);
    if (!dwfl)
        return frames;
    struct Collect {
        Dwfl *dwfl;
        std::vector<ReferenceFrame> *frames;
    } collect{dwfl, &frames};
    dwfl_getthread_frames(
        dwfl, pid,
        [](Dwfl_Frame *state, void *arg) -> int {
            auto *c = static_cast<Collect *>(arg);
            Dwarf_Addr pc = 0;
            const char *name = nullptr;
            if (!frameFunction(c->dwfl, state, pc, name))
                return DWARF_CB_ABORT;
            c->frames->push_back({pc, name ? name : ""});
            return DWARF_CB_OK;
        },
        &collect);
    dwfl_end(dwfl); // detaches
    return frames;
}

/** gdb's backtrace of the main thread of @p pid, inline frames left out; frame 0 has pc 0 when
 *  gdb prints no address for it. Empty when gdb could not attach. */
inline std::vector<ReferenceFrame> gdbBacktrace(pid_t pid) {
    std::vector<ReferenceFrame> frames;
    std::string out = runProgram({"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex",
                                  "thread 1", "-ex", "bt"})
                          .output;
    // "thread 1" prints that thread's frame 0 before the backtrace: each "#0" starts anew.
    std::istringstream in(out);
    std::string line;
    static const std::regex row(R"(^#(\d+)\s+(?:(0x[0-9a-f]+) in )?(\S+) \()");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, row))
            continue;
        // An inline frame shares its caller's pc; gdb gives it no address of its own.
        if (m[1] != "0" && !m[2].matched)
            continue;
        if (m[1] == "0")
            frames.clear();
        frames.push_back({m[2].matched ? std::stoull(m[2], nullptr, 16) : 0, m[3]});
    }
    return frames;
}

} // namespace TestSupport

#endif
