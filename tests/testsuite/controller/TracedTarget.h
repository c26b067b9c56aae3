// A test target under ptrace, driven from the test: started traced from its exec or attached
// to while it waits in attach mode; every thread followed through its clone; memory read and
// written through /proc/<pid>/mem; threads stopped and continued one by one or all together;
// software breakpoints with a stop-the-world step-over and a hit count; signals passed on; the
// target's exit collected. All ptrace requests come from the thread that made the object.
#ifndef TESTS_TESTSUITE_CONTROLLER_TRACEDTARGET_H
#define TESTS_TESTSUITE_CONTROLLER_TRACEDTARGET_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/user.h>

namespace TargetControl {

class TracedTarget {
public:
    struct Options {
        std::string cwd;             // the target's folder; its standard output and error
                                     // go to files "target.out" and "target.err" there
        std::vector<int> inheritFds; // descriptors the target keeps
        bool traceForks = false;     // follow forked children too (PTRACE_O_TRACEFORK)
        std::function<void()> beforeExec; // runs in the child just before the program starts
    };

    /** Empty when this process may trace its children, else why not. */
    static std::string ptraceRefusal();
    /** Empty when the kernel takes a DR0 and DR7 write on a traced child, else why not. */
    static std::string debugRegisterRefusal();

    TracedTarget() = default;
    ~TracedTarget();
    TracedTarget(const TracedTarget &) = delete;
    TracedTarget &operator=(const TracedTarget &) = delete;

    /** Starts @p path under PTRACE_TRACEME and leaves it stopped at its exec. */
    bool launch(const std::string &path, const std::vector<std::string> &argv, const Options &options);
    /** Starts @p path untraced in attach mode: every "{attach}" of @p argv becomes the write
     *  end of a pipe; once the target has written its mark, seizes every thread (until the set
     *  is stable) and leaves them all stopped. */
    bool launchAndAttach(const std::string &path, const std::vector<std::string> &argv,
                         const Options &options);

    /** The kernel's list of a process's threads, traced or not. */
    static std::vector<pid_t> tasksOf(pid_t pid);

    /** A line of /proc/<pid>/maps: [start, end) and its permissions ("rwxp" and the like). */
    struct Mapping {
        uint64_t start = 0, end = 0;
        std::string permissions;
    };
    /** The mapping of process @p pid that holds @p address; all zero and empty when none. */
    static Mapping mappingOf(pid_t pid, uint64_t address);

    pid_t pid() const { return pid_; }
    std::vector<pid_t> threads() const;
    const std::string &error() const { return error_; }

    bool read(uint64_t address, void *buffer, size_t size);
    bool write(uint64_t address, const void *buffer, size_t size);
    bool registers(pid_t tid, user_regs_struct &regs);

    /** Handles what the target reported, without waiting, and lets go every thread that an
     *  event stopped and the test does not hold. */
    void pump();
    bool stopAll();
    bool continueAll();
    /** Stops one thread (the others run on) and holds it until continueThread. */
    bool stopThread(pid_t tid);
    bool continueThread(pid_t tid);

    /** Calls @p function(@p argument) in stopped, held thread @p tid and puts its registers
     *  back, so that a system call it was stopped in restarts when it runs on. The call
     *  returns into an int3 written at @p trapAddress (code that will not run again, such as
     *  the entry point). */
    bool call(pid_t tid, uint64_t function, uint64_t argument, uint64_t trapAddress,
              uint64_t &result);

    /** Watches @p length bytes (1, 2, 4 or 8, @p address aligned to them) in debug register
     *  @p slot (0 to 3) of every thread, all stopped: @p kind 0 for execution (length 1),
     *  1 for writes, 3 for reads and writes. Each hit counts once; DR6 is cleared after it. */
    bool setWatchpoint(int slot, uint64_t address, int kind, int length);
    /** Disables debug register @p slot in every thread, all stopped. */
    bool clearWatchpoint(int slot);
    /** DR7 of stopped thread @p tid (0 when it cannot be read). */
    uint64_t debugControl(pid_t tid);
    int watchHits(int slot) const { return slot >= 0 && slot < 4 ? watchHits_[slot] : 0; }

    /** Stops every thread, takes the breakpoints out and lets the process go untraced; its
     *  exit is still collected by waitExit. */
    bool detach();
    /** Seizes every thread again after detach, and leaves them all stopped. */
    bool attachAgain();

    /** Threads that hit a breakpoint from now on stay stopped, held, until continueThread. */
    void holdAtBreakpoints(bool hold) { holdAtBreakpoints_ = hold; }
    /** One instruction of stopped, held thread @p tid (from a breakpoint it stopped at, the
     *  instruction the int3 covers); the thread stays stopped and held. */
    bool singleStep(pid_t tid);
    /** The held threads stopped at a breakpoint (not yet stepped over), with its address. */
    std::map<pid_t, uint64_t> heldAtBreakpoints() const;
    /** Makes held thread @p tid, stopped at a breakpoint on a function's first instruction,
     *  return from that function at once, as if its body had run: a controller's fault. */
    bool returnFromBreakpoint(pid_t tid);

    /** Forked children from now on stay stopped, held, from their first stop. */
    void holdForkedChildren(bool hold) { holdForkedChildren_ = hold; }
    /** Signal @p sig, when it stops a thread from now on, is taken away instead of passed on. */
    void swallowSignal(int sig) { swallowed_.insert(sig); }

    bool addBreakpoint(uint64_t address);
    int hits(uint64_t address) const;
    int clones() const { return clones_; }
    int forks() const { return forks_; }
    /** Every forked child followed, with its wait status once it has ended (-1 before). */
    const std::map<pid_t, int> &forkedChildren() const { return forked_; }

    /** Pumps until the process has ended, at most @p seconds; then its wait status. */
    bool waitExit(double seconds, int &status);
    std::string output() const;
    std::string errors() const;

private:
    struct Task {
        pid_t process = 0;          // the thread group: the target or a forked child
        bool stopped = false;
        bool stopRequested = false; // a SIGSTOP of ours is on its way
        bool held = false;
        int pendingSignal = 0;
        uint64_t atBreakpoint = 0;
    };

    bool seizeAll();
    bool handle(pid_t tid, int status);
    bool waitStopped(pid_t tid);
    bool requestStop(pid_t tid);
    bool resume(pid_t tid);
    bool stepOver(pid_t tid);
    bool stepInstruction(pid_t tid);
    bool stopWorld(pid_t except, pid_t process);
    bool writeIn(pid_t process, uint64_t address, const void *buffer, size_t size);
    bool insert(pid_t process, uint64_t address);
    bool remove(pid_t process, uint64_t address);

    pid_t pid_ = -1;
    int memFd_ = -1;
    bool exited_ = false;
    int exitStatus_ = 0;
    int clones_ = 0;
    int forks_ = 0;
    bool holdAtBreakpoints_ = false;
    bool holdForkedChildren_ = false;
    long options_ = 0;
    std::map<pid_t, int> childMem_; // /proc/<pid>/mem of forked children
    std::string cwd_;
    std::map<pid_t, Task> tasks_;
    std::set<pid_t> early_; // threads whose first stop came before their clone event
    std::map<uint64_t, uint8_t> breakpoints_; // address -> the byte the int3 replaced
    std::map<uint64_t, int> hits_;
    std::set<int> swallowed_;
    std::map<pid_t, int> forked_;
    int watchHits_[4] = {0, 0, 0, 0};
    std::string error_;
};

} // namespace TargetControl

#endif
