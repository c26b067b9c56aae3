/*
 * Drives a child process through ptrace and /proc. A start leaves the child stopped, at its exec
 * or after its running threads were seized. Wait reports mostly go through handle, which updates
 * tasks_, the shared record of whether a thread is stopped, held by the test, at a breakpoint or
 * owed a signal. pump collects ready reports and resumes stopped threads that are not held, so the
 * test must keep calling it or waitExit for the target to progress. Resuming from an int3 puts the
 * original byte back for one step while the other threads of that process stand still.
 */
#include "TracedTarget.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TargetControl {

namespace {

// TRACECLONE makes the kernel attach new threads by itself; EXITKILL kills the target if the test
// program dies, so no stopped process is left behind.
constexpr long traceOptions = PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;

// PEEKUSER and POKEUSER address a tracee's registers by byte offset into struct user; with 8-byte
// longs, DR7 lies 56 bytes after DR0.
long debugRegisterOffset(int index) {
    return static_cast<long>(offsetof(struct user, u_debugreg) + index * sizeof(long));
}

// DR7's bits for one slot: local enable, the access kind and the length code.
uint64_t dr7Bits(int slot, int kind, int length) {
    // The length codes are not in size order: 1, 2, 8 and 4 bytes give 0, 1, 2 and 3. Slot 1, kind
    // 3, length 8 gives 0x4 | 0x300000 | 0x800000 = 0xb00004.
    uint64_t lengthCode = length == 1 ? 0 : length == 2 ? 1 : length == 8 ? 2 : 3;
    return (1ull << (2 * slot)) | (static_cast<uint64_t>(kind) << (16 + 4 * slot)) |
           (lengthCode << (18 + 4 * slot));
}

// Reads errno, so it must come right after the failed call, before another call can change it.
std::string reason(const char *what) { return std::string(what) + ": " + strerror(errno); }

// The thread group of @p tid, from /proc (the thread itself when that cannot be read).
pid_t tgidOf(pid_t tid) {
    // The number follows the five characters of "Tgid:"; atoi skips the white space between them.
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<pid_t>(atoi(line.c_str() + 5));
    return tid;
}

// Signals one thread of a group; kill would address the process as a whole, and any of its threads
// could take the signal.
int tgkill(pid_t pid, pid_t tid, int sig) { return static_cast<int>(syscall(SYS_tgkill, pid, tid, sig)); }

// The child's side of a start: standard streams to files in its folder, then the program.
[[noreturn]] void startChild(const std::string &path, const std::vector<std::string> &argv,
                             const TracedTarget::Options &options, bool traced) {
    // Failures leave through _exit, which skips the exit handlers and stdio buffers copied from
    // the test program by fork. The code tells the step: 126 for the folder, 125 for tracing, 127
    // for the exec.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    // The output names are relative, so these opens must follow the chdir to land in the target's
    // folder.
    int null = open("/dev/null", O_RDONLY);
    int out = open("target.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open("target.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Clearing close-on-exec here changes the child's descriptor table alone; the test program's
    // own flags stay. A number that is not open fails F_GETFD and is passed over.
    for (int fd : options.inheritFds) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (options.beforeExec)
        options.beforeExec();
    // Asked for after beforeExec, so signals raised in that hook do not become ptrace stops. From
    // here a successful execv stops the child with SIGTRAP, which launch waits for.
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit(125);
    execv(path.c_str(), args.data());
    _exit(127);
}

} // namespace

// A child stopped under PTRACE_TRACEME, for probing what the kernel allows; -1 when there is
// none (why in @p refused).
static pid_t stoppedProbe(std::string &refused) {
    // The child stops itself with SIGSTOP once it is traced, so the parent can make ptrace
    // requests on it. If tracing is refused it exits with 1 instead, and the wait below has then
    // already reaped it.
    pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    if (child < 0) {
        refused = reason("fork");
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) {
        refused = "PTRACE_TRACEME refused";
        return -1;
    }
    return child;
}

// Reaps the killed child as well, so that its end cannot turn up later in a waitpid(-1) made for a
// real target.
static void endProbe(pid_t child) {
    int status;
    kill(child, SIGKILL);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
}

// Thread ids are the entry names of the task folder; "." and ".." are skipped. The result is empty
// when the folder cannot be opened, as when the process is gone.
std::vector<pid_t> TracedTarget::tasksOf(pid_t pid) {
    std::vector<pid_t> tids;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                tids.push_back(static_cast<pid_t>(atoi(e->d_name)));
        closedir(d);
    }
    return tids;
}

// The end address is outside the mapping: for a line "1000-2000 r-xp", 0x1fff matches and 0x2000
// does not. The width 7 in the scan leaves room for the terminating zero in the 8-byte buffer.
TracedTarget::Mapping TracedTarget::mappingOf(pid_t pid, uint64_t address) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char permissions[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, permissions) == 3 && address >= start &&
            address < end)
            return {start, end, permissions};
    }
    return {};
}

std::string TracedTarget::ptraceRefusal() {
    std::string refused;
    pid_t child = stoppedProbe(refused);
    if (child < 0)
        return refused;
    // PEEKUSER returns the word it read, so -1 can be valid data; only errno, cleared beforehand,
    // tells a failure.
    errno = 0;
    ptrace(PTRACE_PEEKUSER, child, nullptr, nullptr);
    if (errno != 0)
        refused = reason("PTRACE_PEEKUSER");
    endProbe(child);
    return refused;
}

std::string TracedTarget::debugRegisterRefusal() {
    static int watched;
    std::string refused;
    pid_t child = stoppedProbe(refused);
    if (child < 0)
        return refused;
    // The forked child has the same address layout, so the address of this static is valid there
    // too, and an int is aligned to the 4 bytes watched.
    uint64_t address = reinterpret_cast<uint64_t>(&watched);
    // A 4-byte write watch in slot 0: 0x1 | 0x10000 | 0xc0000 = 0xd0001. It is read back below to
    // see that the kernel kept it.
    uint64_t dr7 = dr7Bits(0, 1, 4);
    if (ptrace(PTRACE_POKEUSER, child, debugRegisterOffset(0), address) != 0 ||
        ptrace(PTRACE_POKEUSER, child, debugRegisterOffset(7), dr7) != 0)
        refused = reason("PTRACE_POKEUSER of a debug register");
    else if (static_cast<uint64_t>(ptrace(PTRACE_PEEKUSER, child, debugRegisterOffset(7), nullptr)) != dr7)
        refused = "DR7 does not read back";
    endProbe(child);
    return refused;
}

TracedTarget::~TracedTarget() {
    if (pid_ > 0 && !exited_) {
        // SIGKILL ends stopped threads too. The other threads are reaped without blocking, with
        // __WALL because clone children may be left out of a plain wait; then the wait for the
        // leader blocks, repeated only when a signal interrupts it.
        kill(pid_, SIGKILL);
        std::vector<pid_t> tids = threads();
        int status;
        for (pid_t tid : tids)
            if (tid != pid_)
                waitpid(tid, &status, __WALL | WNOHANG);
        while (waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
        }
    }
    if (memFd_ >= 0)
        close(memFd_);
    for (const auto &entry : childMem_)
        close(entry.second);
}

bool TracedTarget::launch(const std::string &path, const std::vector<std::string> &argv,
                          const Options &options) {
    cwd_ = options.cwd;
    pid_ = fork();
    if (pid_ == 0)
        startChild(path, argv, options, true);
    if (pid_ < 0) {
        error_ = reason("fork");
        return false;
    }
    int status = 0;
    // A child that failed before its exec reports an exit here instead of the SIGTRAP. The message
    // holds the raw wait status, so exit code 127 shows as 127 * 256 = 32512.
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
        error_ = "the target did not stop at its exec (status " + std::to_string(status) + ")";
        return false;
    }
    // Set while the target is still at its exec, before it can start a thread or fork unseen.
    options_ = traceOptions | (options.traceForks ? PTRACE_O_TRACEFORK : 0);
    if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr, options_) != 0) {
        error_ = reason("PTRACE_SETOPTIONS");
        return false;
    }
    // Held from the start, so that pump leaves the target at its exec until the test lets it go.
    tasks_[pid_].process = pid_;
    tasks_[pid_].stopped = true;
    tasks_[pid_].held = true;
    memFd_ = open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
    return memFd_ >= 0 || (error_ = reason("open mem"), false);
}

bool TracedTarget::launchAndAttach(const std::string &path, const std::vector<std::string> &argv,
                                   const Options &options) {
    cwd_ = options.cwd;
    int fds[2];
    // Both ends close on exec. startChild clears the flag on the write end alone, through
    // inheritFds, so the target does not keep the read end.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = reason("pipe");
        return false;
    }
    std::vector<std::string> args = argv;
    for (std::string &a : args)
        if (a == "{attach}")
            a = std::to_string(fds[1]);
    options_ = traceOptions | (options.traceForks ? PTRACE_O_TRACEFORK : 0);
    Options withPipe = options;
    withPipe.inheritFds.push_back(fds[1]);
    pid_ = fork();
    if (pid_ == 0)
        startChild(path, args, withPipe, false);
    // The test's copy of the write end must go before the read: while it is open, a target that
    // died without writing would never give end of file, and the read would hang.
    close(fds[1]);
    char mark = 0;
    ssize_t got;
    while ((got = ::read(fds[0], &mark, 1)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    if (pid_ < 0 || got != 1 || mark != 'T') {
        error_ = "no attach mark from the target";
        return false;
    }
    // The mark shows that the target is running its own code, so what is seized is the new program
    // and not the fork before its exec.
    if (!seizeAll())
        return false;
    memFd_ = open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
    return memFd_ >= 0 || (error_ = reason("open mem"), false);
}

bool TracedTarget::seizeAll() {
    // Seize until no thread is left out: the target may still be starting threads.
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t tid : tasksOf(pid_)) {
            if (tasks_.count(tid) != 0)
                continue;
            // PTRACE_SEIZE takes the options at once and does not stop the thread. The stop comes
            // from PTRACE_INTERRUPT below, after a pass over the thread list has found nobody new.
            if (ptrace(PTRACE_SEIZE, tid, nullptr, options_) != 0) {
                error_ = reason("PTRACE_SEIZE");
                return false;
            }
            // Entering the thread in tasks_ also keeps the next pass from seizing it twice.
            tasks_[tid].process = pid_;
            tasks_[tid].held = true;
            grew = true;
        }
    }
    for (auto &entry : tasks_) {
        if (ptrace(PTRACE_INTERRUPT, entry.first, nullptr, nullptr) != 0) {
            error_ = reason("PTRACE_INTERRUPT");
            return false;
        }
        entry.second.stopRequested = true;
    }
    // Works on a copy of the ids, since waitStopped takes reports of other threads too, and these
    // may add or erase tasks.
    std::vector<pid_t> tids = threads();
    for (pid_t tid : tids)
        if (!waitStopped(tid))
            return false;
    return true;
}

bool TracedTarget::attachAgain() {
    // detach empties tasks_, so a leftover entry means that threads are still traced. The memory
    // descriptor stays open over the detach and is used again.
    if (!tasks_.empty() || exited_) {
        error_ = "not detached";
        return false;
    }
    return seizeAll();
}

// Returns a copy, safe to walk while reports change tasks_. With forks traced, it holds the
// threads of forked children too.
std::vector<pid_t> TracedTarget::threads() const {
    std::vector<pid_t> tids;
    for (const auto &entry : tasks_)
        tids.push_back(entry.first);
    return tids;
}

// A short transfer, as at the edge of a mapping, counts as failure, though part of the buffer may
// be filled by then. This reaches the target's own memory, not a forked child's.
bool TracedTarget::read(uint64_t address, void *buffer, size_t size) {
    return pread(memFd_, buffer, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
}

// Writes through /proc/<pid>/mem get past the page protection, which is how an int3 can go into
// read-only code.
bool TracedTarget::write(uint64_t address, const void *buffer, size_t size) {
    return pwrite(memFd_, buffer, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
}

// The thread must be in a ptrace stop; the request fails for a running one.
bool TracedTarget::registers(pid_t tid, user_regs_struct &regs) {
    return ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0;
}

// Records what one wait reported. False when the report was about a thread we did not know
// and could not place.
bool TracedTarget::handle(pid_t tid, int status) {
    // The end of a forked child is kept in forked_ for the test. When the target's leader ends,
    // the whole process has ended, so no task is left to follow.
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        auto child = forked_.find(tid);
        if (child != forked_.end())
            child->second = status;
        tasks_.erase(tid);
        if (tid == pid_) {
            exited_ = true;
            exitStatus_ = status;
            tasks_.clear();
        }
        return true;
    }
    if (!WIFSTOPPED(status))
        return true;
    // A ptrace event sits above the stop signal: a clone event arrives as 0x3057f, which gives
    // signal 5 (SIGTRAP) and event 3. A plain signal stop has event 0.
    int sig = WSTOPSIG(status);
    int event = status >> 16;
    auto known = tasks_.find(tid);
    if (known == tasks_.end()) {
        // A new thread's (or forked child's) first stop, ahead of its parent's event.
        early_.insert(tid);
        // The entry is made complete here, already stopped, and the later parent's event finds the
        // id in early_ and leaves it alone. A thread id equal to its group id marks a forked child
        // rather than a thread.
        Task &t = tasks_[tid];
        t.process = tgidOf(tid);
        t.stopped = true;
        if (t.process == tid) {
            forked_.emplace(tid, -1);
            t.held = holdForkedChildren_;
        }
        return true;
    }
    Task &task = known->second;
    task.stopped = true;
    if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK) {
        unsigned long child = 0;
        ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child);
        pid_t newTid = static_cast<pid_t>(child);
        if (event == PTRACE_EVENT_CLONE)
            ++clones_;
        else {
            ++forks_;
            forked_.emplace(newTid, -1);
        }
        // When the first stop has been seen already, the task must not be made again: that would
        // mark a stopped thread as running and wait for a stop that never comes. emplace above
        // likewise keeps a status already recorded.
        if (early_.erase(newTid) == 0) {
            Task &t = tasks_[newTid];
            t.stopRequested = true; // its first stop is still to come
            t.process = event == PTRACE_EVENT_CLONE ? task.process : newTid;
            t.held = event == PTRACE_EVENT_FORK && holdForkedChildren_;
        }
        return true;
    }
    // A stop we asked for carries no signal for the target. A SIGSTOP nobody here requested falls
    // through and is passed on.
    if (event == PTRACE_EVENT_STOP || (sig == SIGSTOP && task.stopRequested)) {
        task.stopRequested = false;
        return true;
    }
    if (sig == SIGTRAP && event == 0) {
        user_regs_struct regs;
        // After an int3 the instruction pointer is one past it: a breakpoint at 0x401000 stops
        // with rip 0x401001. rip stays that way until stepOver or returnFromBreakpoint sets it.
        if (registers(tid, regs) && breakpoints_.count(regs.rip - 1) != 0) {
            task.atBreakpoint = regs.rip - 1;
            ++hits_[task.atBreakpoint];
            if (holdAtBreakpoints_)
                task.held = true;
            return true;
        }
        // The low four bits of DR6 name the slots that fired: 0101 counts a hit for slots 0 and 2.
        // The processor does not clear them, so without the write of 0 below the next trap would
        // count them again.
        long dr6 = ptrace(PTRACE_PEEKUSER, tid, debugRegisterOffset(6), nullptr);
        if ((dr6 & 0xf) != 0) {
            for (int slot = 0; slot < 4; ++slot)
                if (dr6 & (1l << slot))
                    ++watchHits_[slot];
            ptrace(PTRACE_POKEUSER, tid, debugRegisterOffset(6), 0);
            return true;
        }
    }
    // Kept until resume, which delivers it. SIGTRAP is dropped because it comes from tracing and
    // would by default kill the target.
    task.pendingSignal = sig == SIGTRAP || swallowed_.count(sig) != 0 ? 0 : sig;
    return true;
}

// Returns true as well when the thread is gone, so callers must look it up again. Reports of other
// threads arriving meanwhile are handled, not lost; WNOHANG with a short sleep lets the ten-second
// limit take effect.
bool TracedTarget::waitStopped(pid_t tid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stopped for any reason will do: a SIGSTOP of ours still on its way is swallowed when it
    // is reported, after the thread has run on.
    while (tasks_.count(tid) != 0 && !tasks_[tid].stopped) {
        int status;
        pid_t got = waitpid(-1, &status, __WALL | WNOHANG);
        if (got > 0) {
            handle(got, status);
            continue;
        }
        if (got < 0 && errno != EINTR) {
            error_ = reason("waitpid");
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "thread " + std::to_string(tid) + " did not stop";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Threads are looked up anew after every wait: any wait may report one gone.
bool TracedTarget::requestStop(pid_t tid) {
    auto it = tasks_.find(tid);
    if (it == tasks_.end() || it->second.stopped)
        return true;
    // With a stop already on its way no second SIGSTOP is sent; the extra one would be reported
    // later with no request to match and be passed on to the target.
    if (!it->second.stopRequested) {
        it->second.stopRequested = true;
        if (tgkill(it->second.process, tid, SIGSTOP) != 0) {
            if (errno != ESRCH)
                return false;
            tasks_.erase(tid); // ended; its exit report is on its way
            return true;
        }
    }
    return waitStopped(tid);
}

// Stops every thread but @p except, of @p process only when it is not 0.
bool TracedTarget::stopWorld(pid_t except, pid_t process) {
    // Walks a copy of the ids and looks each up again, since requestStop handles reports that may
    // erase tasks.
    std::vector<pid_t> tids = threads();
    for (pid_t tid : tids) {
        auto it = tasks_.find(tid);
        if (tid == except || it == tasks_.end() || (process != 0 && it->second.process != process))
            continue;
        if (!requestStop(tid))
            return false;
    }
    return true;
}

bool TracedTarget::writeIn(pid_t process, uint64_t address, const void *buffer, size_t size) {
    // Process 0 and the target itself use memFd_. A forked child's memory file is opened at its
    // first use and stays in childMem_ until the destructor closes it.
    if (process == pid_ || process == 0)
        return write(address, buffer, size);
    auto it = childMem_.find(process);
    if (it == childMem_.end()) {
        int fd = open(("/proc/" + std::to_string(process) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        it = childMem_.emplace(process, fd).first;
    }
    return pwrite(it->second, buffer, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
}

// A forked child has its own copy of the code, int3 bytes included.
bool TracedTarget::insert(pid_t process, uint64_t address) {
    // int3 is a single byte, so one saved byte per breakpoint is enough, however long the
    // instruction it covers.
    uint8_t int3 = 0xcc;
    return writeIn(process, address, &int3, 1);
}

bool TracedTarget::remove(pid_t process, uint64_t address) {
    // The address must be in breakpoints_: operator[] would otherwise add an entry holding 0 and
    // write that into the code.
    return writeIn(process, address, &breakpoints_[address], 1);
}

// Moves a thread over the breakpoint it stopped at with every other thread stopped, so that
// none runs past the spot while the original byte is back.
bool TracedTarget::stepOver(pid_t tid) {
    Task &task = tasks_[tid];
    uint64_t address = task.atBreakpoint;
    task.atBreakpoint = 0;
    std::map<pid_t, bool> wasStopped;
    // Noted before the world is stopped, to tell afterwards which threads this step stopped and
    // which were stopped already.
    for (const auto &entry : tasks_)
        wasStopped[entry.first] = entry.second.stopped;
    // Copied out first, because a report taken in stopWorld may erase the task that the reference
    // points to.
    pid_t process = task.process;
    if (!stopWorld(tid, process))
        return false;
    user_regs_struct regs;
    if (!registers(tid, regs))
        return false;
    // Back from one past the int3 to the instruction itself, which then runs whole from its
    // original byte. The int3 returns right after that one step, before other threads are let go.
    regs.rip = address;
    if (ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0 || !remove(process, address))
        return false;
    if (!stepInstruction(tid) || !insert(process, address))
        return false;
    // The threads this step stopped run on; those stopped before stay as they were.
    for (const auto &entry : wasStopped)
        if (!entry.second && entry.first != tid && tasks_.count(entry.first) != 0 &&
            !tasks_[entry.first].held)
            resume(entry.first);
    return true;
}

bool TracedTarget::resume(pid_t tid) {
    auto it = tasks_.find(tid);
    if (it == tasks_.end() || !it->second.stopped)
        return true;
    // The step comes first, since continuing with the int3 in place would leave rip inside the
    // instruction. It takes wait reports, so the task is looked up again, and a signal that
    // arrived during the step is delivered by the continue below.
    if (it->second.atBreakpoint != 0 && !stepOver(tid))
        return false;
    it = tasks_.find(tid);
    if (it == tasks_.end())
        return true;
    Task &again = it->second;
    int signal = again.pendingSignal;
    again.pendingSignal = 0;
    if (ptrace(PTRACE_CONT, tid, nullptr, signal) != 0)
        return errno == ESRCH; // gone meanwhile
    again.stopped = false;
    return true;
}

// Takes all ready reports before resuming anyone, so that held flags and breakpoint stops are up
// to date. The ids are checked again in the loop, as a resume with a step-over can itself see
// threads end.
void TracedTarget::pump() {
    int status;
    pid_t got;
    while ((got = waitpid(-1, &status, __WALL | WNOHANG)) > 0)
        handle(got, status);
    std::vector<pid_t> tids = threads();
    for (pid_t tid : tids)
        if (tasks_.count(tid) != 0 && tasks_[tid].stopped && !tasks_[tid].held)
            resume(tid);
}

bool TracedTarget::stopAll() {
    // Ready reports are handled first; the held flags then go up before the stops, so a later pump
    // does not set these threads running again.
    pump();
    for (auto &entry : tasks_)
        entry.second.held = true;
    return stopWorld(0, 0);
}

bool TracedTarget::continueAll() {
    // Lifts the holds on forked children and on threads held at breakpoints too; pump then does
    // the resuming, step-overs included.
    for (auto &entry : tasks_)
        entry.second.held = false;
    pump();
    return true;
}

// False for an unknown thread, but true when a known one ends while it is being stopped.
bool TracedTarget::stopThread(pid_t tid) {
    if (tasks_.count(tid) == 0)
        return false;
    tasks_[tid].held = true;
    return requestStop(tid);
}

bool TracedTarget::continueThread(pid_t tid) {
    if (tasks_.count(tid) == 0)
        return false;
    tasks_[tid].held = false;
    return resume(tid);
}

std::map<pid_t, uint64_t> TracedTarget::heldAtBreakpoints() const {
    std::map<pid_t, uint64_t> held;
    for (const auto &entry : tasks_)
        if (entry.second.held && entry.second.stopped && entry.second.atBreakpoint != 0)
            held[entry.first] = entry.second.atBreakpoint;
    return held;
}

bool TracedTarget::returnFromBreakpoint(pid_t tid) {
    auto it = tasks_.find(tid);
    if (it == tasks_.end() || !it->second.held || it->second.atBreakpoint == 0) {
        error_ = "the thread is not held at a breakpoint";
        return false;
    }
    // At a function's first instruction the return address is on top of the stack.
    user_regs_struct regs;
    // Does what a ret instruction does: rip takes the word at rsp and rsp moves up by 8. rax is
    // left alone, so the caller sees whatever value it held as the result.
    uint64_t returnAddress = 0;
    if (!registers(tid, regs) || !read(regs.rsp, &returnAddress, sizeof returnAddress))
        return false;
    regs.rip = returnAddress;
    regs.rsp += sizeof returnAddress;
    if (ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0)
        return false;
    // Without this, the next resume would step over the breakpoint, setting rip back to the
    // function just left. The int3 itself stays for later calls.
    it->second.atBreakpoint = 0;
    return true;
}

bool TracedTarget::call(pid_t tid, uint64_t function, uint64_t argument, uint64_t trapAddress,
                        uint64_t &result) {
    auto it = tasks_.find(tid);
    if (it == tasks_.end() || !it->second.stopped || !it->second.held) {
        error_ = "the calling thread is not stopped";
        return false;
    }
    user_regs_struct saved, regs;
    uint8_t original, int3 = 0xcc;
    // The saved byte goes back after the call. The int3 is where the function returns to, and so
    // marks its end.
    if (!registers(tid, saved) || !read(trapAddress, &original, 1) || !write(trapAddress, &int3, 1)) {
        error_ = "cannot prepare the call";
        return false;
    }
    regs = saved;
    // Below the red zone, 16-byte aligned at the call; the return address makes it 8 off at
    // the function's entry, as after a call instruction.
    uint64_t sp = ((saved.rsp - 256) & ~0xfull) - 8;
    write(sp, &trapAddress, sizeof trapAddress);
    regs.rsp = sp;
    regs.rip = function;
    regs.rdi = argument;
    regs.rax = 0;
    regs.orig_rax = static_cast<unsigned long long>(-1); // no system call to restart into the call
    bool ok = ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0 &&
              ptrace(PTRACE_CONT, tid, nullptr, 0) == 0;
    while (ok) {
        int status;
        pid_t got;
        // Waits for this thread alone; reports of others stay queued with the kernel for the next
        // pump.
        while ((got = waitpid(tid, &status, __WALL)) < 0 && errno == EINTR) {
        }
        if (got != tid || !WIFSTOPPED(status)) {
            handle(tid, status);
            error_ = "the thread ended during the call";
            return false;
        }
        int sig = WSTOPSIG(status);
        // Only the int3 at the trap address means that the function returned. After another stop
        // the call is continued without delivering the signal, so no handler of the target runs in
        // the middle of it.
        if (sig == SIGTRAP && registers(tid, regs) && regs.rip == trapAddress + 1)
            break;
        if (sig == SIGSTOP && tasks_[tid].stopRequested)
            tasks_[tid].stopRequested = false;
        else
            tasks_[tid].pendingSignal = sig; // for after the call
        ok = ptrace(PTRACE_CONT, tid, nullptr, 0) == 0;
    }
    // The function's return value, from the registers read at the final trap; it counts only when
    // the method returns true.
    result = regs.rax;
    write(trapAddress, &original, 1);
    ok = ok && ptrace(PTRACE_SETREGS, tid, nullptr, &saved) == 0;
    if (!ok)
        error_ = reason("the call");
    return ok;
}

bool TracedTarget::setWatchpoint(int slot, uint64_t address, int kind, int length) {
    // The processor needs the address aligned to the length: 0x1004 will do for 4 bytes but not
    // for 8. Execution watches take length 1 alone.
    bool lengthOk = length == 1 || length == 2 || length == 4 || length == 8;
    if (slot < 0 || slot > 3 || !lengthOk || address % static_cast<uint64_t>(length) != 0 ||
        (kind != 0 && kind != 1 && kind != 3) || (kind == 0 && length != 1)) {
        error_ = "no such watchpoint";
        return false;
    }
    // Debug registers belong to a thread, not to the process, so the watch is written into each
    // known thread.
    for (const auto &entry : tasks_) {
        pid_t tid = entry.first;
        if (!entry.second.stopped) {
            error_ = "watchpoints are set with every thread stopped";
            return false;
        }
        // For slot 1 the mask is 0xc | 0xf00000 = 0xf0000c; clearing it first keeps an old kind or
        // length from mixing with the new one, and other slots stay as they are.
        uint64_t mask = (3ull << (2 * slot)) | (0xfull << (16 + 4 * slot)); // every bit of the slot
        uint64_t dr7 = static_cast<uint64_t>(ptrace(PTRACE_PEEKUSER, tid, debugRegisterOffset(7), nullptr));
        dr7 = (dr7 & ~mask) | dr7Bits(slot, kind, length);
        // The address first: the kernel checks an enabled slot against it.
        if (ptrace(PTRACE_POKEUSER, tid, debugRegisterOffset(slot), address) != 0 ||
            ptrace(PTRACE_POKEUSER, tid, debugRegisterOffset(7), dr7) != 0) {
            error_ = reason("PTRACE_POKEUSER");
            return false;
        }
    }
    return true;
}

bool TracedTarget::clearWatchpoint(int slot) {
    if (slot < 0 || slot > 3) {
        error_ = "no such watchpoint";
        return false;
    }
    // Slots other than this one go on watching: for slot 2 only bits 4 and 5 (0x30) are cleared.
    // The hit count is kept.
    for (const auto &entry : tasks_) {
        if (!entry.second.stopped) {
            error_ = "watchpoints are cleared with every thread stopped";
            return false;
        }
        // Only the enable bits: the kernel checks the kind and length of a disabled slot too,
        // and zeros (an execute watch) do not fit a data address left in it.
        uint64_t dr7 = debugControl(entry.first) & ~(3ull << (2 * slot));
        if (ptrace(PTRACE_POKEUSER, entry.first, debugRegisterOffset(7), dr7) != 0) {
            error_ = reason("PTRACE_POKEUSER");
            return false;
        }
    }
    return true;
}

uint64_t TracedTarget::debugControl(pid_t tid) {
    // Cleared first because a register value of -1 cannot be told from an error by the result
    // alone.
    errno = 0;
    long dr7 = ptrace(PTRACE_PEEKUSER, tid, debugRegisterOffset(7), nullptr);
    return errno != 0 ? 0 : static_cast<uint64_t>(dr7);
}

bool TracedTarget::detach() {
    // PTRACE_DETACH needs a stopped thread. The original bytes go back before anyone runs on,
    // since an int3 met without a tracer would kill the process with SIGTRAP.
    if (!stopAll())
        return false;
    for (const auto &bp : breakpoints_)
        write(bp.first, &bp.second, 1);
    breakpoints_.clear();
    bool ok = true;
    // The request stands before "&& ok", so the remaining threads are still detached after one
    // fails. Each takes its pending signal along.
    for (const auto &entry : tasks_)
        ok = ptrace(PTRACE_DETACH, entry.first, nullptr, entry.second.pendingSignal) == 0 && ok;
    tasks_.clear();
    return ok || (error_ = reason("PTRACE_DETACH"), false);
}

bool TracedTarget::singleStep(pid_t tid) {
    auto it = tasks_.find(tid);
    if (it == tasks_.end() || !it->second.stopped || !it->second.held) {
        error_ = "the stepping thread is not stopped";
        return false;
    }
    // At a breakpoint rip is past the int3, so a bare step would start in mid-instruction;
    // stepOver moves it back and steps the original.
    if (it->second.atBreakpoint != 0)
        return stepOver(tid);
    return stepInstruction(tid) || (error_ = "the thread ended while stepping", false);
}

// One instruction of a stopped thread. A stop of ours reported before the step means the step
// is still to be made; any other signal is kept for when the thread runs on.
bool TracedTarget::stepInstruction(pid_t tid) {
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, tid, nullptr, 0) != 0)
            return false;
        int status;
        pid_t got;
        while ((got = waitpid(tid, &status, __WALL)) < 0 && errno == EINTR) {
        }
        // The thread ended instead of stepping; handle records that, so its task may be gone when
        // this returns.
        if (got != tid || !WIFSTOPPED(status)) {
            handle(tid, status);
            return false;
        }
        if (WSTOPSIG(status) == SIGTRAP)
            return true;
        if (WSTOPSIG(status) == SIGSTOP && tasks_[tid].stopRequested)
            tasks_[tid].stopRequested = false;
        else
            tasks_[tid].pendingSignal = WSTOPSIG(status);
    }
}

bool TracedTarget::addBreakpoint(uint64_t address) {
    uint8_t original;
    // Reading again would save the int3 itself as the original byte. An existing breakpoint
    // therefore keeps its byte and its count.
    if (breakpoints_.count(address) != 0)
        return true;
    if (!read(address, &original, 1))
        return false;
    breakpoints_[address] = original;
    // Counting starts anew when an address is set again after detach, which drops breakpoints but
    // keeps their counts readable.
    hits_[address] = 0;
    return insert(pid_, address);
}

// An address that never had a breakpoint gives 0.
int TracedTarget::hits(uint64_t address) const {
    auto it = hits_.find(address);
    return it == hits_.end() ? 0 : it->second;
}

bool TracedTarget::waitExit(double seconds, int &status) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // Pumping is what keeps the target running here, but a thread the test holds stays stopped and
    // can use up the time. On a timeout status is left untouched.
    while (!exited_) {
        pump();
        if (exited_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "the target did not end in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    status = exitStatus_;
    return true;
}

// A file that cannot be opened gives an empty text, the same as an empty file.
static std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TracedTarget::output() const {
    // An empty folder means the test's current one, as startChild then skips its chdir; the two
    // must agree on where the files are.
    return fileText((cwd_.empty() ? "." : cwd_) + "/target.out");
}

std::string TracedTarget::errors() const {
    return fileText((cwd_.empty() ? "." : cwd_) + "/target.err");
}

} // namespace TargetControl
