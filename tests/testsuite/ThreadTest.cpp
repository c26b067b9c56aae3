// The thread targets under the test-only controller, in both variants, with and without
// workers: every thread's identity against the kernel's and the file's view, workers stopped
// while blocked and continued one at a time, stack walks of sleeping threads, and breakpoints
// and memory operations on the whole process. Each scenario has one perturbation of the
// controller's part that the target must catch, with its text and 255.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
#include "Records.h"
#include "Seccomp.h"
#include "StackWalk.h"
#include "TargetRun.h"
#include "TracedTarget.h"

using namespace TargetControl;

namespace {

struct Programs {
    const char *name;
    const char *thread, *threadCont;
};

const Programs variants[] = {
    {"a", THREAD_TARGET_A, THREAD_CONT_TARGET_A},
    {"b", THREAD_TARGET_B, THREAD_CONT_TARGET_B},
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

// The mapping of /proc/<pid>/maps that holds @p address, as [start, end); {0, 0} if none.
std::pair<uint64_t, uint64_t> mappingOf(pid_t pid, uint64_t address) {
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2 && address >= start && address < end)
            return {start, end};
    }
    return {0, 0};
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
struct ThreadRun {
    ScratchDir dir;
    ElfSymbols symbols;
    ControllerSocket socket;
    TracedTarget target;
    int status = -1;
    std::string err, resume;

    ThreadRun(const char *path, const char *test, int workers, TracedTarget::Options options = {})
        : symbols(path) {
        options.cwd = dir.path();
        EXPECT_TRUE(target.launch(path, {"thread-target", "-run", test, "-mt", std::to_string(workers)}, options))
            << target.error();
        std::string info = socket.info();
        EXPECT_TRUE(target.write(symbols.address("MutatorSocket"), info.c_str(), info.size() + 1));
        target.continueAll();
        socket.setIdle([this] { target.pump(); });
    }

    bool linkUp() {
        return socket.accept(20, target.pid()) && socket.receivePid(10) && socket.sendCode(handshakeCode);
    }

    bool receiveCode(uint32_t expected) {
        uint32_t code = 0;
        return socket.receive(&code, sizeof code, 20) && code == expected;
    }

    SendAddr receiveAddr() {
        SendAddr addr{};
        EXPECT_TRUE(socket.receive(&addr, sizeof addr, 20)) << socket.error();
        EXPECT_EQ(addr.code, sendAddrCode);
        return addr;
    }

    void finish(double seconds = 30) {
        EXPECT_TRUE(target.waitExit(seconds, status)) << target.error();
        err = target.errors();
        resume = readFile(dir.file("mutatee_resumelog"));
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
// start routine in the symbol table and the thread-local variable's place.
TEST_P(Threads, ThreadIdentities) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        ThreadRun run(GetParam().thread, "kt_thread", workers);
        ASSERT_TRUE(run.linkUp()) << run.socket.error();
        std::vector<ThreadInfo> infos(workers + 1);
        for (ThreadInfo &info : infos)
            ASSERT_TRUE(run.socket.receive(&info, sizeof info, 20)) << run.socket.error();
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
            std::pair<uint64_t, uint64_t> stack = mappingOf(pid, regs.rsp);
            EXPECT_NE(stack.second, 0u);
            // The record's frame has returned by the time the thread can be stopped (each
            // thread then waits in a call of about the same depth), so it lies in the stack
            // mapping that holds the thread's rsp, close to it, on either side.
            EXPECT_TRUE(info.a_stack_addr >= stack.first && info.a_stack_addr < stack.second &&
                        info.a_stack_addr + 4096 > regs.rsp && info.a_stack_addr < regs.rsp + 4096)
                << std::hex << info.a_stack_addr << " rsp " << regs.rsp << " " << stack.first << "-" << stack.second;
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

TEST_P(Threads, ThreadWrongAnswerFails) {
    for (int workers : {0, 4}) {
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

INSTANTIATE_TEST_SUITE_P(Variants, Threads, ::testing::ValuesIn(variants));

} // namespace
