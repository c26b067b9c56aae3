// The thread targets under the test-only controller, in both variants, with and without
// workers: every thread's identity against the kernel's and the file's view, workers stopped
// while blocked and continued one at a time, stack walks of sleeping threads, and breakpoints
// and memory operations on the whole process. Each scenario has one perturbation of the
// controller's part that the target must catch, with its text and 255.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
#include "LinkedRun.h"
#include "Records.h"
#include "Seccomp.h"
#include "StackWalk.h"
#include "TargetRun.h"
#include "TracedTarget.h"

using namespace TargetControl;

namespace {

struct Programs {
    const char *name;
    const char *thread, *threadCont, *stat, *groups;
};

const Programs variants[] = {
    {"a", THREAD_TARGET_A, THREAD_CONT_TARGET_A, STAT_TARGET_A, GROUPS_TARGET_A},
    {"b", THREAD_TARGET_B, THREAD_CONT_TARGET_B, STAT_TARGET_B, GROUPS_TARGET_B},
};

constexpr uint64_t threadinfoCode = 0xbeef0007;

struct ThreadInfo {
    uint64_t code, pid, lwp, tid, a_stack_addr, initial_func, tls_addr;
};
static_assert(sizeof(ThreadInfo) == 56, "threadinfo is 56 bytes");

std::string taskFile(pid_t pid, pid_t tid, const char *name) {
    return readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name);
}

char taskState(pid_t pid, pid_t tid) {
    std::string stat = taskFile(pid, tid, "stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

size_t occurrences(const std::string &text, const std::string &word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// Polls the target (servicing its events) until @p done or about five seconds have passed.
template <typename Done> bool pollUntil(TracedTarget &target, Done done) {
    for (int i = 0; i < 5000; ++i) {
        if (done())
            return true;
        target.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// One traced run of a thread program, linked up and shaken hands with.
struct ThreadRun : LinkedRun {
    ThreadRun(const char *path, const char *test, int workers, TracedTarget::Options options = {},
              const std::vector<std::string> &extraArgs = {})
        : LinkedRun(path) {
        options.cwd = dir.path();
        std::vector<std::string> argv = {"thread-target", "-run", test, "-mt", std::to_string(workers)};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        EXPECT_TRUE(target.launch(path, argv, options)) << target.error();
        release();
    }

    /** Accepts the target and answers its pid with the handshake; @p beforeHandshake runs
     *  just before the answer. */
    bool linkUp(const std::function<void()> &beforeHandshake = {}) {
        if (!socket.accept(20, target.pid()) || !socket.receivePid(10))
            return false;
        if (beforeHandshake)
            beforeHandshake();
        return socket.sendCode(handshakeCode);
    }

    /** Sends @p code and closes the link while every thread is stopped, so that whatever the
     *  target sends afterwards finds the link closed. */
    bool answerAndLeave(uint32_t code) {
        bool ok = target.stopAll() && socket.sendCode(code);
        socket.hangUp();
        return target.continueAll() && ok;
    }

    SendAddr receiveAddr() {
        SendAddr addr{};
        EXPECT_TRUE(socket.receive(&addr, sizeof addr, 20)) << socket.error();
        EXPECT_EQ(addr.code, sendAddrCode);
        return addr;
    }
};

void PrintTo(const Programs &programs, std::ostream *os) { *os << "variant " << programs.name; }

class Threads : public ::testing::TestWithParam<Programs> {
protected:
    void SetUp() override {
        std::string refused = TracedTarget::ptraceRefusal();
        if (!refused.empty())
            GTEST_SKIP() << "ptrace is refused here: " << refused;
    }
};

// Every thread's record against the kernel's tasks, its registers, its stack mapping, the
// start routine in the symbol table and the thread-local variable's place. Each thread is held
// for a moment as it enters send_message with its record: the record lies in a frame of the
// sender's, in the stack mapping at or above the rsp it has there.
TEST_P(Threads, ThreadIdentities) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().thread, "kt_thread", workers);
        const uint64_t send = run.symbols.address("send_message");
        ASSERT_NE(send, 0u);
        ASSERT_TRUE(run.linkUp([&] {
            EXPECT_TRUE(run.target.addBreakpoint(send)) << run.target.error();
            run.target.holdAtBreakpoints(true);
        })) << run.socket.error();
        std::map<pid_t, uint64_t> rspAtSend;
        for (int t = 0; t <= workers; ++t) {
            pid_t tid = run.nextHeld();
            ASSERT_NE(tid, 0) << "sender " << t;
            user_regs_struct regs{};
            ASSERT_TRUE(run.target.registers(tid, regs));
            rspAtSend[tid] = regs.rsp;
            ASSERT_TRUE(run.target.continueThread(tid)) << run.target.error();
        }
        run.target.holdAtBreakpoints(false);
        std::vector<ThreadInfo> infos(workers + 1);
        for (ThreadInfo &info : infos)
            ASSERT_TRUE(run.socket.receive(&info, sizeof info, 20)) << run.socket.error();
        EXPECT_EQ(run.target.hits(send), workers + 1);
        ASSERT_TRUE(run.target.stopAll()) << run.target.error();
        pid_t pid = run.target.pid();
        std::vector<pid_t> tasks = TracedTarget::tasksOf(pid);
        uint64_t trampoline = run.symbols.address("ThreadTrampoline");
        ASSERT_NE(trampoline, 0u);
        int initial = 0;
        std::set<uint64_t> lwps;
        for (const ThreadInfo &info : infos) {
            SCOPED_TRACE("lwp " + std::to_string(info.lwp));
            EXPECT_EQ(info.code, threadinfoCode);
            EXPECT_EQ(info.pid, static_cast<uint64_t>(pid));
            ASSERT_NE(std::find(tasks.begin(), tasks.end(), static_cast<pid_t>(info.lwp)), tasks.end());
            lwps.insert(info.lwp);
            user_regs_struct regs{};
            ASSERT_TRUE(run.target.registers(static_cast<pid_t>(info.lwp), regs));
            EXPECT_EQ(info.tid, regs.fs_base);
            ASSERT_EQ(rspAtSend.count(static_cast<pid_t>(info.lwp)), 1u) << "its send was not seen";
            const uint64_t rsp = rspAtSend[static_cast<pid_t>(info.lwp)];
            TracedTarget::Mapping stack = TracedTarget::mappingOf(pid, rsp);
            EXPECT_TRUE(info.a_stack_addr >= rsp && info.a_stack_addr < stack.end)
                << std::hex << info.a_stack_addr << " rsp at the send " << rsp << ", stack " << stack.start << "-"
                << stack.end;
            EXPECT_EQ(TracedTarget::mappingOf(pid, regs.rsp).start, stack.start) << "the thread's own stack";
            if (info.initial_func == 0) {
                ++initial;
                EXPECT_EQ(info.lwp, static_cast<uint64_t>(pid));
            } else {
                EXPECT_EQ(info.initial_func, trampoline);
            }
            EXPECT_EQ(info.tls_addr, run.symbols.tlsAddress("thread_test_tls", regs.fs_base));
        }
        EXPECT_EQ(initial, 1);
        EXPECT_EQ(lwps.size(), infos.size());
        run.target.continueAll();
        ASSERT_TRUE(run.socket.sendCode(synclocCode));
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_thread\n1\n");
        EXPECT_EQ(run.err, "");
    }
}

// A kernel without gettid: every thread reports the process id as its kernel thread id, and the
// run passes.
TEST_P(Threads, ThreadRecordsWithoutGettidCarryThePid) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        TracedTarget::Options options;
        options.beforeExec = [] {
            if (!installSyscallAnswers({{SYS_gettid, ENOSYS}}).empty())
                _exit(124);
        };
        ThreadRun run(GetParam().thread, "kt_thread", workers, options);
        ASSERT_TRUE(run.linkUp()) << run.socket.error();
        for (int i = 0; i <= workers; ++i) {
            ThreadInfo info{};
            ASSERT_TRUE(run.socket.receive(&info, sizeof info, 20)) << run.socket.error();
            EXPECT_EQ(info.lwp, static_cast<uint64_t>(run.target.pid()));
            EXPECT_EQ(info.pid, static_cast<uint64_t>(run.target.pid()));
        }
        ASSERT_TRUE(run.socket.sendCode(synclocCode));
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_thread\n1\n");
    }
}

TEST_P(Threads, ThreadWrongAnswerFails) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE(workers);
        ThreadRun run(GetParam().thread, "kt_thread", workers);
        ASSERT_TRUE(run.linkUp()) << run.socket.error();
        for (int i = 0; i <= workers; ++i) {
            ThreadInfo info{};
            ASSERT_TRUE(run.socket.receive(&info, sizeof info, 20)) << run.socket.error();
        }
        ASSERT_TRUE(run.socket.sendCode(handshakeCode));
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.err, "Recieved unexpected sync message\n");
        EXPECT_EQ(run.resume, "kt_thread\n0\n");
    }
}

// Workers blocked on their locks are stopped, released while stopped, and each exits only
// after its own continue; without workers only allow_exit passes.
void runThreadCont(ThreadRun &run, int workers, uint32_t finalCode) {
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    pid_t pid = run.target.pid();
    if (workers > 0) {
        ASSERT_TRUE(run.receiveCode(handshakeCode)) << run.socket.error();
        std::vector<pid_t> tids = run.target.threads();
        ASSERT_EQ(tids.size(), static_cast<size_t>(workers + 1));
        tids.erase(std::remove(tids.begin(), tids.end(), pid), tids.end());
        EXPECT_TRUE(pollUntil(run.target, [&] {
            return std::all_of(tids.begin(), tids.end(),
                               [&](pid_t tid) { return taskFile(pid, tid, "syscall").rfind("202 ", 0) == 0; });
        }));
        for (pid_t tid : tids)
            ASSERT_TRUE(run.target.stopThread(tid)) << run.target.error();
        ASSERT_TRUE(run.socket.sendCode(handshakeCode));
        ASSERT_TRUE(run.receiveCode(handshakeCode)) << run.socket.error();
        // Released, yet still held by the controller.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (pid_t tid : tids)
            EXPECT_EQ(taskState(pid, tid), 't') << tid;
        std::vector<pid_t> left = tids;
        for (pid_t tid : tids) {
            SCOPED_TRACE(tid);
            std::vector<pid_t> now = TracedTarget::tasksOf(pid);
            for (pid_t other : left)
                EXPECT_NE(std::find(now.begin(), now.end(), other), now.end()) << other;
            ASSERT_TRUE(run.target.continueThread(tid)) << run.target.error();
            left.erase(std::remove(left.begin(), left.end(), tid), left.end());
            EXPECT_TRUE(pollUntil(run.target, [&] {
                std::vector<pid_t> tasks = TracedTarget::tasksOf(pid);
                return std::find(tasks.begin(), tasks.end(), tid) == tasks.end();
            }));
        }
    }
    ASSERT_TRUE(run.socket.sendCode(finalCode));
    run.finish();
}

TEST_P(Threads, ThreadContinue) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().threadCont, "kt_thread_cont", workers);
        runThreadCont(run, workers, allowExitCode);
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_thread_cont\n1\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST_P(Threads, ThreadContinueWrongExitFails) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().threadCont, "kt_thread_cont", workers);
        runThreadCont(run, workers, synclocCode);
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.resume, "kt_thread_cont\n0\n");
        EXPECT_EQ(run.err, "Recieved event that wasn't allow_exit\n");
    }
}

// The frames of the program's own code in a stack, innermost first: from precisionSleep up to
// the thread's entry (main, or ThreadTrampoline for a worker). Outside it the C library's names
// differ between walkers (aliases, how far past main a walk goes).
std::vector<std::string> ownFrames(const std::vector<std::string> &names) {
    auto from = std::find(names.begin(), names.end(), "precisionSleep");
    auto to = std::find_if(from, names.end(), [](const std::string &n) { return n == "main" || n == "ThreadTrampoline"; });
    return to == names.end() ? std::vector<std::string>() : std::vector<std::string>(from, to + 1);
}

// gdb's "thread apply all bt" as function names per thread (LWP), innermost first.
std::map<pid_t, std::vector<std::string>> gdbStacks(const std::string &out) {
    std::map<pid_t, std::vector<std::string>> stacks;
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> *current = nullptr;
    while (std::getline(lines, line)) {
        size_t lwp = line.find("(LWP ");
        if (line.rfind("Thread ", 0) == 0 && lwp != std::string::npos) {
            current = &stacks[static_cast<pid_t>(std::atoi(line.c_str() + lwp + 5))];
            continue;
        }
        if (!current || line.empty() || line[0] != '#')
            continue;
        std::istringstream frame(line);
        std::string number, word;
        frame >> number >> word;
        if (word.rfind("0x", 0) == 0)
            frame >> word >> word; // the pc, then "in"
        current->push_back(word);
    }
    return stacks;
}

// Ten rounds: every thread sleeps until spin_here is written, and meanwhile libdwfl walks each
// one through the test's thread function; once per run gdb, with the controller detached,
// walks every thread through the same frames of the program's own code.
void runStat(ThreadRun &run, int workers) {
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    uint64_t spin = run.receiveAddr().addr;
    EXPECT_EQ(spin, run.symbols.address("spin_here"));
    pid_t pid = run.target.pid();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
        ASSERT_TRUE(run.target.stopAll()) << run.target.error();
        std::string error;
        auto stacks = walkStacks(pid, run.target.threads(), error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(stacks.size(), static_cast<size_t>(workers + 1));
        for (const auto &stack : stacks) {
            SCOPED_TRACE(stack.first);
            EXPECT_TRUE(contains(stack.second, "stat_worker"));
            EXPECT_TRUE(contains(stack.second, stack.first == pid ? "kt_stat_mutatee" : "ThreadTrampoline"));
        }
#ifdef GDB
        if (round == 0) {
            // Every thread in its sleep first: until spin_here is written none leaves it, so
            // both walkers see the same frames.
            for (int tries = 0; tries < 250; ++tries) {
                if (std::all_of(stacks.begin(), stacks.end(),
                                [](const auto &stack) { return !ownFrames(stack.second).empty(); }))
                    break;
                run.target.continueAll();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ASSERT_TRUE(run.target.stopAll()) << run.target.error();
                stacks = walkStacks(pid, run.target.threads(), error);
                ASSERT_EQ(error, "");
            }
            ASSERT_TRUE(run.target.detach()) << run.target.error();
            RunResult gdb = runTarget(GDB, {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex",
                                            "thread apply all bt"});
            auto seen = gdbStacks(gdb.out);
            EXPECT_EQ(seen.size(), stacks.size()) << gdb.describe();
            for (const auto &stack : stacks) {
                SCOPED_TRACE(stack.first);
                EXPECT_FALSE(ownFrames(stack.second).empty());
                EXPECT_EQ(ownFrames(seen[stack.first]), ownFrames(stack.second)) << gdb.out;
            }
            ASSERT_TRUE(run.target.attachAgain()) << run.target.error();
        }
#endif
        uint32_t one = 1;
        ASSERT_TRUE(run.target.write(spin, &one, sizeof one));
        run.target.continueAll();
    }
    run.finish();
}

TEST_P(Threads, StatWalksEveryStack) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().stat, "kt_stat", workers);
        runStat(run, workers);
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_stat\n1\n");
        EXPECT_EQ(run.err, "");
    }
}

// Never written, spin_here keeps every thread waiting until its sleeps run out; a filter that
// makes each 10 ms sleep return at once brings the end near.
TEST_P(Threads, StatWithoutWriteTimesOut) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        TracedTarget::Options options;
        options.beforeExec = [] {
            if (!installSyscallAnswers({{SYS_clock_nanosleep, 0}, {SYS_nanosleep, 0}}).empty())
                _exit(124);
        };
        ThreadRun run(GetParam().stat, "kt_stat", workers, options);
        ASSERT_TRUE(run.linkUp()) << run.socket.error();
        run.receiveAddr();
        ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.resume, "kt_stat\n0\n");
        EXPECT_NE(run.err.find("Timeout waiting for drummel\n"), std::string::npos) << run.err;
    }
}

// Without the filter the target waits out its own minute of 10 ms sleeps before it gives up.
TEST_P(Threads, SlowStatWithoutWriteTimesOutAfterAMinute) {
    ThreadRun run(GetParam().stat, "kt_stat", 0);
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    run.receiveAddr();
    ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
    auto start = std::chrono::steady_clock::now();
    run.finish(120);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(59));
    EXPECT_EQ(exitText(run.status), "exit 255");
    EXPECT_EQ(run.resume, "kt_stat\n0\n");
    EXPECT_NE(run.err.find("Timeout waiting for drummel\n"), std::string::npos) << run.err;
}

// Three exchanges: data read and written, a breakpoint that every thread passes once per
// round, and a peek where nothing is mapped that fails while the target goes on.
void runGroups(ThreadRun &run, int workers, uint32_t firstAnswer) {
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    pid_t pid = run.target.pid();
    uint64_t data = run.receiveAddr().addr, bp = run.receiveAddr().addr, hole = run.receiveAddr().addr;
    EXPECT_EQ(data, run.symbols.address("data"));
    EXPECT_EQ(bp, run.symbols.address("bp_func"));
    EXPECT_EQ(TracedTarget::mappingOf(pid, hole).end, 0u) << std::hex << hole;
    ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
    uint64_t value = 0, written = 9;
    ASSERT_TRUE(run.target.read(data, &value, sizeof value));
    EXPECT_EQ(value, 4u);
    ASSERT_TRUE(run.target.write(data, &written, sizeof written));
    ASSERT_TRUE(run.target.read(data, &value, sizeof value));
    EXPECT_EQ(value, 9u);
    ASSERT_TRUE(run.target.addBreakpoint(bp));
    errno = 0;
    uint64_t peek = 0;
    EXPECT_FALSE(run.target.read(hole, &peek, sizeof peek));
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(run.socket.sendCode(firstAnswer));
    if (firstAnswer == synclocCode)
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
            EXPECT_EQ(run.target.hits(bp), round * (workers + 1));
            ASSERT_TRUE(run.socket.sendCode(synclocCode));
        }
    run.finish();
}

TEST_P(Threads, GroupOperations) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().groups, "kt_groups", workers);
        runGroups(run, workers, synclocCode);
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_groups\n1\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.target.hits(run.symbols.address("bp_func")), 2 * (workers + 1));
    }
}

// bp_func stays a function of its own in the file, called where the source calls it: the
// symbol table has it (and no clone of it), and the worker's calls go to its address.
TEST_P(Threads, GroupsBreakpointFunctionIsCalledOutOfLine) {
    ElfSymbols symbols(GetParam().groups);
    ASSERT_TRUE(symbols.ok()) << symbols.error();
    const uint64_t bp = symbols.address("bp_func");
    ASSERT_NE(bp, 0u);
    RunResult table = runTarget(OBJDUMP, {"objdump", "-t", GetParam().groups});
    ASSERT_EQ(table.exitCode(), 0) << table.describe();
    EXPECT_EQ(occurrences(table.out, "bp_func"), 1u) << "a clone or a second copy";
    RunResult code = runTarget(OBJDUMP, {"objdump", "-d", "--no-show-raw-insn", GetParam().groups});
    std::istringstream lines(code.out);
    std::string line;
    bool inWorker = false;
    int calls = 0, elsewhere = 0;
    while (std::getline(lines, line)) {
        if (line.find(">:") != std::string::npos)
            inWorker = line.find("groups_worker") != std::string::npos;
        else if (inWorker && line.find("\tcall ") != std::string::npos && line.find("bp_func") != std::string::npos)
            ++(std::strtoull(line.substr(line.find("call") + 4).c_str(), nullptr, 16) == bp ? calls : elsewhere);
    }
    EXPECT_GE(calls, 1);
    EXPECT_EQ(elsewhere, 0);
}

TEST_P(Threads, GroupsWrongAnswerFails) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().groups, "kt_groups", workers);
        runGroups(run, workers, handshakeCode);
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.resume, "kt_groups\n0\n");
        EXPECT_EQ(run.err, "Mutatee received unexpected non-sync message\n");
        EXPECT_EQ(run.target.hits(run.symbols.address("bp_func")), 0);
    }
}

void receiveRecords(ThreadRun &run, int workers) {
    for (int i = 0; i <= workers; ++i) {
        ThreadInfo info{};
        ASSERT_TRUE(run.socket.receive(&info, sizeof info, 20)) << run.socket.error();
    }
}

// Both variants of each thread program, run through the same passing exchange with the start-up
// banner asked for: standard output, standard error and the resume log are the same, but for
// the banner's word for the front end that built the program.
TEST(ThreadVariants, LogsDifferOnlyInTheBannerWord) {
    std::string refused = TracedTarget::ptraceRefusal();
    if (!refused.empty())
        GTEST_SKIP() << "ptrace is refused here: " << refused;
    struct Program {
        const char *Programs::*path;
        const char *test;
        std::function<void(ThreadRun &, int)> drive;
    };
    const Program programs[] = {
        {&Programs::thread, "kt_thread",
         [](ThreadRun &run, int workers) {
             ASSERT_TRUE(run.linkUp()) << run.socket.error();
             receiveRecords(run, workers);
             ASSERT_TRUE(run.socket.sendCode(synclocCode));
             run.finish();
         }},
        {&Programs::threadCont, "kt_thread_cont",
         [](ThreadRun &run, int workers) { runThreadCont(run, workers, allowExitCode); }},
        {&Programs::stat, "kt_stat", [](ThreadRun &run, int workers) { runStat(run, workers); }},
        {&Programs::groups, "kt_groups",
         [](ThreadRun &run, int workers) { runGroups(run, workers, synclocCode); }},
    };
    const int workers = 4;
    for (const Program &program : programs) {
        SCOPED_TRACE(program.test);
        struct Logs { std::string out, err, resume; } logs[2];
        for (int v = 0; v < 2; ++v) {
            ThreadRun run(variants[v].*program.path, program.test, workers, {}, {"-verbose"});
            program.drive(run, workers);
            if (HasFatalFailure())
                return;
            EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
            logs[v] = {run.target.output(), run.err, run.resume};
        }
        const std::string banner = "Mutatee thread-target [C++]:\"\"\n";
        EXPECT_EQ(logs[0].out.rfind(banner, 0), 0u) << logs[0].out;
        std::string a = logs[0].out;
        if (a.rfind(banner, 0) == 0)
            a.replace(0, banner.size(), "Mutatee thread-target [C]:\"\"\n");
        EXPECT_EQ(a, logs[1].out);
        EXPECT_EQ(logs[0].err, logs[1].err);
        EXPECT_EQ(logs[0].resume, logs[1].resume);
        EXPECT_EQ(logs[1].resume, std::string(program.test) + "\n1\n");
    }
}

// A controller that goes away at some point of a target's exchange, or answers wrongly: every
// thread learns of it, none is left waiting at a barrier or a lock, and the target ends at once
// with 255 and its texts. Where the target sends next, the link is closed while every thread is
// stopped, so that the send surely finds it closed.
struct ErrorPath {
    const char *name;
    const char *Programs::*program;
    const char *test;
    std::vector<int> workerCounts;
    // The controller's part up to where it goes away or answers wrongly.
    std::function<void(ThreadRun &, int workers)> drive;
    // The target's own texts on standard error, each with how often it comes; -1: at least
    // once and at most once per thread.
    std::vector<std::pair<std::string, int>> texts;
};

const char wasntHandshake[] = "Received event that wasn't handshake\n";
const char wasntAllowExit[] = "Recieved event that wasn't allow_exit\n";

void linkUpAndLeave(ThreadRun &run) {
    ASSERT_TRUE(run.socket.accept(20, run.target.pid()) && run.socket.receivePid(10)) << run.socket.error();
    ASSERT_TRUE(run.answerAndLeave(handshakeCode)) << run.target.error();
}

// The thread-continue target with workers linked up and its first handshake received.
void threadContUpToHandshake(ThreadRun &run) {
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    ASSERT_TRUE(run.receiveCode(handshakeCode)) << run.socket.error();
}

// ... and that handshake answered with @p code, the second handshake received.
void threadContAnswered(ThreadRun &run, uint32_t code) {
    threadContUpToHandshake(run);
    ASSERT_TRUE(run.socket.sendCode(code));
    ASSERT_TRUE(run.receiveCode(handshakeCode)) << run.socket.error();
}

// The groups target linked up, its three addresses taken and its first syncloc received.
void groupsUpToFirstSyncloc(ThreadRun &run) {
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    for (int i = 0; i < 3; ++i)
        run.receiveAddr();
    ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
}

const ErrorPath errorPaths[] = {
    {"thread, gone before the records", &Programs::thread, "kt_thread", {0, 4, 64},
     [](ThreadRun &run, int) { linkUpAndLeave(run); },
     {{"Failed to send threadinfo message\n", -1}, {"Failed to recv sync message\n", 1}}},
    {"thread, gone after the records", &Programs::thread, "kt_thread", {0, 4, 64},
     [](ThreadRun &run, int workers) {
         ASSERT_TRUE(run.linkUp()) << run.socket.error();
         receiveRecords(run, workers);
         run.socket.hangUp();
     },
     {{"Failed to send threadinfo message\n", 0}, {"Failed to recv sync message\n", 1}}},
    {"thread-cont, gone before allow_exit", &Programs::threadCont, "kt_thread_cont", {0},
     [](ThreadRun &run, int) {
         ASSERT_TRUE(run.linkUp()) << run.socket.error();
         run.socket.hangUp();
     },
     {{wasntHandshake, 0}, {wasntAllowExit, 1}}},
    {"thread-cont, gone after the first handshake", &Programs::threadCont, "kt_thread_cont", {4},
     [](ThreadRun &run, int) {
         threadContUpToHandshake(run);
         run.socket.hangUp();
     },
     {{wasntHandshake, 1}, {wasntAllowExit, 1}}},
    {"thread-cont, gone after the second handshake", &Programs::threadCont, "kt_thread_cont", {4},
     [](ThreadRun &run, int) {
         threadContAnswered(run, handshakeCode);
         run.socket.hangUp();
     },
     {{wasntHandshake, 0}, {wasntAllowExit, 1}}},
    {"thread-cont, the first handshake answered wrongly", &Programs::threadCont, "kt_thread_cont", {4},
     [](ThreadRun &run, int) {
         threadContAnswered(run, synclocCode);
         ASSERT_TRUE(run.socket.sendCode(allowExitCode));
     },
     {{wasntHandshake, 1}, {wasntAllowExit, 0}}},
    {"stat, gone before the address", &Programs::stat, "kt_stat", {0, 4},
     [](ThreadRun &run, int) { linkUpAndLeave(run); },
     {{"Send addr code failed", 1}, {"Timeout waiting for drummel\n", 0}}},
    // The first round answered, or the threads would wait out their sleeps.
    {"stat, gone after the first syncloc", &Programs::stat, "kt_stat", {0, 4},
     [](ThreadRun &run, int) {
         ASSERT_TRUE(run.linkUp()) << run.socket.error();
         uint64_t spin = run.receiveAddr().addr;
         ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
         uint32_t one = 1;
         ASSERT_TRUE(run.target.write(spin, &one, sizeof one));
         run.socket.hangUp();
     },
     {{"Send addr code failed", 0}, {"Mutatee unable to send message", 1}, {"Timeout waiting for drummel\n", 0}}},
    {"groups, gone before the addresses", &Programs::groups, "kt_groups", {0, 4},
     [](ThreadRun &run, int) { linkUpAndLeave(run); },
     {{"Send addr code failed", 3}, {"Mutatee failed to send message\n", 0}}},
    {"groups, gone after the first syncloc", &Programs::groups, "kt_groups", {0, 4},
     [](ThreadRun &run, int) {
         groupsUpToFirstSyncloc(run);
         run.socket.hangUp();
     },
     {{"Send addr code failed", 0}, {"Mutatee failed to send message\n", 1}}},
    {"groups, gone after the first answer", &Programs::groups, "kt_groups", {0, 4},
     [](ThreadRun &run, int) {
         groupsUpToFirstSyncloc(run);
         ASSERT_TRUE(run.answerAndLeave(synclocCode)) << run.target.error();
     },
     {{"Mutatee failed to send message\n", 0}, {"Mutatee received unexpected non-sync message\n", 0}}},
    {"groups, the second exchange answered wrongly", &Programs::groups, "kt_groups", {0, 4},
     [](ThreadRun &run, int) {
         groupsUpToFirstSyncloc(run);
         ASSERT_TRUE(run.socket.sendCode(synclocCode));
         ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
         ASSERT_TRUE(run.socket.sendCode(handshakeCode));
     },
     {{"Mutatee failed to send message\n", 0}, {"Mutatee received unexpected non-sync message\n", 1}}},
};

TEST_P(Threads, ErrorPathsEndPromptly) {
    for (const ErrorPath &path : errorPaths)
        for (int workers : path.workerCounts) {
            SCOPED_TRACE(std::string(path.name) + ", -mt " + std::to_string(workers));
            ThreadRun run(GetParam().*path.program, path.test, workers);
            path.drive(run, workers);
            if (HasFatalFailure())
                return;
            // The target's own waits give up only after 30 s or more (the alarm, the receive
            // budget, the stat spin): an end within 10 s is one no wait held up, on a loaded
            // machine too.
            run.finish(10);
            EXPECT_EQ(exitText(run.status), "exit 255") << run.err;
            EXPECT_EQ(run.resume, std::string(path.test) + "\n0\n");
            for (const auto &text : path.texts) {
                size_t seen = occurrences(run.err, text.first);
                if (text.second < 0) {
                    EXPECT_GE(seen, 1u) << text.first << run.err;
                    EXPECT_LE(seen, static_cast<size_t>(workers + 1)) << text.first << run.err;
                } else {
                    EXPECT_EQ(seen, static_cast<size_t>(text.second)) << text.first << run.err;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Variants, Threads, ::testing::ValuesIn(variants));

} // namespace
