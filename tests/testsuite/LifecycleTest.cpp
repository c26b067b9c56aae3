// The lifecycle targets under the test-only controller, in both variants, with and without
// workers: launched (created and attached to), terminated running or stopped, forking from
// every thread, detached from, and detached from for a while. Every scenario has one
// perturbation of the controller's part that the target must catch, with its text and 255.
#include <algorithm>
#include <cstring>
#include <functional>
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
#include "TargetRun.h"
#include "TracedTarget.h"

using namespace TargetControl;

namespace {

// One variant's build of every lifecycle program.
struct Programs {
    const char *name;
    const char *launch, *terminate, *terminateStopped, *fork, *detach, *tempDetach;
};

const Programs variants[] = {
    {"a", LAUNCH_TARGET_A, TERMINATE_TARGET_A, TERMINATE_STOPPED_TARGET_A, FORK_TARGET_A,
     DETACH_TARGET_A, TEMP_DETACH_TARGET_A},
    {"b", LAUNCH_TARGET_B, TERMINATE_TARGET_B, TERMINATE_STOPPED_TARGET_B, FORK_TARGET_B,
     DETACH_TARGET_B, TEMP_DETACH_TARGET_B},
};

std::string taskFile(pid_t pid, pid_t tid, const char *name) {
    return readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name);
}

// The state letter of /proc/<pid>/task/<tid>/stat (after the parenthesised command).
char taskState(pid_t pid, pid_t tid) {
    std::string stat = taskFile(pid, tid, "stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}


bool untraced(pid_t pid, pid_t tid) {
    return taskFile(pid, tid, "status").find("\nTracerPid:\t0\n") != std::string::npos;
}

// One run of a lifecycle program: started traced (or attached to), linked up and shaken
// hands with; the scenario then drives it and collects its end.
struct LifecycleRun : LinkedRun {
    int workers;
    int clonesAtConnect = -1;
    std::string out;

    LifecycleRun(const char *path, const char *test, int workers, bool attach = false,
        TracedTarget::Options options = {})
        : LinkedRun(path), workers(workers) {
        std::vector<std::string> args{"lifecycle-target", "-run", test, "-mt", std::to_string(workers)};
        if (attach)
            args.insert(args.begin() + 1, {"-attach", "{attach}"});
        options.cwd = dir.path();
        bool started = attach ? target.launchAndAttach(path, args, options) : target.launch(path, args, options);
        EXPECT_TRUE(started) << target.error();
        release([&] {
            int one = 1;
            if (attach) {
                EXPECT_TRUE(target.write(symbols.address("isAttached"), &one, sizeof one));
            }
        });
    }

    /** The target's connection and its send_pid; the workers it made by then. */
    bool connect() {
        bool ok = socket.accept(20, target.pid()) && socket.receivePid(10);
        clonesAtConnect = target.clones();
        return ok;
    }
    bool linkUp() { return connect() && socket.sendCode(handshakeCode); }

    /** Waits for the end and takes what the target left, its standard output too. */
    void finish() {
        LinkedRun::finish();
        out = target.output();
    }
};

void PrintTo(const Programs &programs, std::ostream *os) { *os << "variant " << programs.name; }

class Lifecycle : public ::testing::TestWithParam<Programs> {
protected:
    void SetUp() override {
        std::string refused = TracedTarget::ptraceRefusal();
        if (!refused.empty())
            GTEST_SKIP() << "ptrace is refused here: " << refused;
    }
};

// The handshake is the whole exchange; the workers exist before the target connects.
TEST_P(Lifecycle, Launch) {
    for (bool attach : {false, true})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(attach ? "attach" : "create") + " -mt " + std::to_string(workers));
            LifecycleRun run(GetParam().launch, "kt_launch", workers, attach);
            ASSERT_TRUE(run.linkUp()) << run.socket.error();
            EXPECT_EQ(run.clonesAtConnect, workers);
            run.finish();
            EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
            EXPECT_EQ(run.resume, "kt_launch\n1\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.clonesAtConnect, run.target.clones());
        }
}

// A controller that never shakes hands: the target's wait for the record times out at once
// under a filter that makes every select poll come back empty.
TEST_P(Lifecycle, LaunchWithoutHandshakeFails) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        TracedTarget::Options options;
        options.beforeExec = [] {
            if (!installSyscallAnswers({{SYS_pselect6, 0}, {SYS_select, 0}}).empty())
                _exit(124);
        };
        LifecycleRun run(GetParam().launch, "kt_launch", workers, false, options);
        ASSERT_TRUE(run.connect()) << run.socket.error();
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.err, "Timeout waiting for message: Success\nError recieving message\n"
                           "Could not handshake with server\nInitialization failed\n");
        EXPECT_EQ(run.resume, "kt_launch\n0\n");
    }
}

// The target says where it is and spins; killed, running or with every thread stopped, it
// leaves its name in the resume log and no result.
TEST_P(Lifecycle, Terminate) {
    for (bool stopped : {false, true})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(stopped ? "stopped" : "running") + " -mt " + std::to_string(workers));
            const char *test = stopped ? "kt_terminate_stopped" : "kt_terminate";
            LifecycleRun run(stopped ? GetParam().terminateStopped : GetParam().terminate, test, workers);
            ASSERT_TRUE(run.linkUp()) << run.socket.error();
            ASSERT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
            if (stopped) {
                ASSERT_TRUE(run.target.stopAll()) << run.target.error();
                std::vector<pid_t> tids = TracedTarget::tasksOf(run.target.pid());
                EXPECT_EQ(tids.size(), static_cast<size_t>(workers + 1));
                for (pid_t tid : tids)
                    EXPECT_EQ(taskState(run.target.pid(), tid), 't') << tid;
            } else {
                // Still running: the main thread spins on, outside any system call.
                EXPECT_EQ(taskState(run.target.pid(), run.target.pid()), 'R');
            }
            kill(run.target.pid(), SIGKILL);
            run.finish();
            EXPECT_EQ(exitText(run.status), "signal 9");
            EXPECT_EQ(run.resume, std::string(test) + "\n");
            EXPECT_EQ(run.err, "");
        }
}

// What the controller sees of one fork run.
struct ForkOutcome {
    std::vector<ForkInfo> records;
    int hits = 0;
    std::map<pid_t, int> children; // every traced child and its wait status
};

// The target sends bp_func's address, where the breakpoint goes; after the syncloc every
// thread forks a child that passes it, and one forkinfo per thread index comes back.
ForkOutcome runFork(LifecycleRun &run, const std::function<void()> &afterSync = {}) {
    ForkOutcome o;
    SendAddr addr{};
    EXPECT_TRUE(run.linkUp()) << run.socket.error();
    EXPECT_TRUE(run.socket.receive(&addr, sizeof addr, 20)) << run.socket.error();
    EXPECT_EQ(addr.code, sendAddrCode);
    EXPECT_EQ(addr.addr, run.symbols.address("bp_func"));
    EXPECT_TRUE(run.target.addBreakpoint(addr.addr));
    EXPECT_TRUE(run.socket.sendCode(synclocCode));
    if (afterSync)
        afterSync();
    for (;;) {
        ForkInfo info{};
        if (!run.socket.receive(&info, sizeof info, 20))
            break; // the target has given up
        o.records.push_back(info);
        if (info.is_done != 0 || o.records.size() > 512)
            break;
    }
    run.finish();
    o.hits = run.target.hits(addr.addr);
    o.children = run.target.forkedChildren();
    return o;
}

TEST_P(Lifecycle, Fork) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE(workers);
        TracedTarget::Options options;
        options.traceForks = true;
        LifecycleRun run(GetParam().fork, "kt_fork", workers, false, options);
        ForkOutcome o = runFork(run);
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.resume, "kt_fork\n1\n");
        EXPECT_EQ(run.err, "");
        // One child per thread, each through the breakpoint once and ended with 4.
        EXPECT_EQ(o.children.size(), static_cast<size_t>(workers + 1));
        EXPECT_EQ(o.hits, workers + 1);
        for (const auto &child : o.children)
            EXPECT_EQ(exitText(child.second), "exit 4") << child.first;
        ASSERT_EQ(o.records.size(), static_cast<size_t>(std::max(workers, 1)));
        std::set<uint32_t> pids;
        for (size_t i = 0; i < o.records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(o.records[i].code, forkinfoCode);
            EXPECT_EQ(o.records[i].is_threaded, 0u);
            EXPECT_EQ(o.records[i].is_done, i + 1 == o.records.size() ? 1u : 0u);
            EXPECT_EQ(o.children.count(static_cast<pid_t>(o.records[i].pid)), 1u) << o.records[i].pid;
            pids.insert(o.records[i].pid);
        }
        EXPECT_EQ(pids.size(), o.records.size());
    }
}

// Forks not followed: the children inherit the int3 untraced and die of it.
TEST_P(Lifecycle, ForkWithoutTracingForksFails) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        LifecycleRun run(GetParam().fork, "kt_fork", workers);
        ForkOutcome o = runFork(run);
        EXPECT_EQ(exitText(run.status), "exit 255");
        // Every thread's child; with workers, their failures end the test before any record.
        std::string expected;
        for (int i = 0; i <= workers; ++i)
            expected += "Child received unexpected signal: " + std::to_string(SIGTRAP) + "\n";
        for (int i = 0; i < workers; ++i)
            expected += "Thread returned unexpected return code -1\n";
        if (workers > 0)
            expected += "Finalization failed\n";
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(o.records.size(), workers == 0 ? 1u : 0u);
        EXPECT_EQ(run.resume, "kt_fork\n0\n");
        EXPECT_TRUE(o.children.empty());
        EXPECT_EQ(o.hits, 0);
    }
}

// A child that dies before it writes its flag leaves its parent a short read.
TEST_P(Lifecycle, ForkChildDyingBeforeItWritesFails) {
    TracedTarget::Options options;
    options.traceForks = true;
    LifecycleRun run(GetParam().fork, "kt_fork", 0, false, options);
    run.target.holdForkedChildren(true);
    ForkOutcome o = runFork(run, [&run] {
        for (int i = 0; i < 5000 && run.target.forkedChildren().empty(); ++i) {
            run.target.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(run.target.forkedChildren().size(), 1u);
        kill(run.target.forkedChildren().begin()->first, SIGKILL);
    });
    EXPECT_EQ(exitText(run.status), "exit 255");
    EXPECT_EQ(run.err, "read: Broken pipe\n");
    EXPECT_EQ(run.resume, "kt_fork\n0\n");
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(o.records[0].pid, 0u);
    ASSERT_EQ(o.children.size(), 1u);
    EXPECT_EQ(exitText(o.children.begin()->second), "signal 9");
}

// Detached from every thread, the target counts one SIGUSR1 per thread and sends the syncloc
// back. Kept traced with the signal taken away, it counts none.
TEST_P(Lifecycle, Detach) {
    for (bool detach : {true, false})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(detach ? "detached" : "swallowing") + " -mt " + std::to_string(workers));
            LifecycleRun run(GetParam().detach, "kt_detach", workers);
            ASSERT_TRUE(run.linkUp()) << run.socket.error();
            pid_t pid = run.target.pid();
            if (detach) {
                ASSERT_TRUE(run.target.detach()) << run.target.error();
                std::vector<pid_t> tids = TracedTarget::tasksOf(pid);
                EXPECT_EQ(tids.size(), static_cast<size_t>(workers + 1));
                for (pid_t tid : tids)
                    EXPECT_TRUE(untraced(pid, tid)) << tid;
            } else {
                run.target.swallowSignal(SIGUSR1);
            }
            ASSERT_TRUE(run.socket.sendCode(synclocCode));
            bool back = run.receiveCode(synclocCode);
            run.finish();
            if (detach) {
                EXPECT_TRUE(back) << run.socket.error();
                EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.resume, "kt_detach\n1\n");
            } else {
                EXPECT_FALSE(back);
                EXPECT_EQ(exitText(run.status), "exit 255");
                EXPECT_EQ(run.err, "Incorrect number of signals recieved\n");
                EXPECT_EQ(run.resume, "kt_detach\n0\n");
            }
        }
}

// Without gettid and tkill the target signals itself through kill of its process id, and
// its one signal still counts.
TEST_P(Lifecycle, DetachWithoutGettidAndTkill) {
    TracedTarget::Options options;
    options.beforeExec = [] {
        if (!installSyscallAnswers({{186, ENOSYS}, {200, ENOSYS}}).empty())
            _exit(124);
    };
    LifecycleRun run(GetParam().detach, "kt_detach", 0, false, options);
    ASSERT_TRUE(run.linkUp()) << run.socket.error();
    ASSERT_TRUE(run.target.detach()) << run.target.error();
    ASSERT_TRUE(run.socket.sendCode(synclocCode));
    EXPECT_TRUE(run.receiveCode(synclocCode)) << run.socket.error();
    run.finish();
    EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
    EXPECT_EQ(run.resume, "kt_detach\n1\n");
}

// Detached for about a second, the target counts its 10 ms events on its own; re-attached,
// the controller reads the count where the target said it would be.
// Answered with @p answer at the end; a code other than syncloc makes the target show its count.
void temporaryDetach(const Programs &programs, uint32_t answer) {
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        LifecycleRun run(programs.tempDetach, "kt_temp_detach", workers);
        ASSERT_TRUE(run.linkUp()) << run.socket.error();
        pid_t pid = run.target.pid();
        ASSERT_TRUE(run.target.detach()) << run.target.error();
        ASSERT_TRUE(run.socket.sendCode(synclocCode));
        SendAddr addr{};
        ASSERT_TRUE(run.socket.receive(&addr, sizeof addr, 20)) << run.socket.error();
        EXPECT_EQ(addr.code, sendAddrCode);
        if (!run.receiveCode(synclocCode)) {
            run.finish();
            FAIL() << run.socket.error() << "\n" << exitText(run.status) << "\n" << run.err;
        }
        ASSERT_TRUE(run.target.attachAgain()) << run.target.error();
        std::vector<pid_t> tids = TracedTarget::tasksOf(pid);
        EXPECT_EQ(run.target.threads().size(), tids.size());
        for (pid_t tid : tids)
            EXPECT_FALSE(untraced(pid, tid)) << tid;
        uint64_t count = 0;
        ASSERT_TRUE(run.target.read(addr.addr, &count, sizeof count));
        EXPECT_GE(count, 50u);
        EXPECT_LE(count, 150u);
        run.target.continueAll();
        ASSERT_TRUE(run.socket.sendCode(answer));
        run.finish();
        if (answer == synclocCode) {
            EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.resume, "kt_temp_detach\n1\n");
        } else {
            EXPECT_EQ(exitText(run.status), "exit 255");
            EXPECT_EQ(run.err, "Event count: " + std::to_string(count) + "\nIncorrect sync code\n");
            EXPECT_EQ(run.resume, "kt_temp_detach\n0\n");
        }
    }
}

TEST_P(Lifecycle, TemporaryDetach) {
    temporaryDetach(GetParam(), synclocCode);
}

TEST_P(Lifecycle, TemporaryDetachWithAnotherAnswerFails) {
    temporaryDetach(GetParam(), allowExitCode);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Variants, Lifecycle, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });
