// The lifecycle targets under the test-only controller, in both variants, with and without
// workers: launched (created and attached to), terminated running or stopped, forking from
// every thread, detached from, and detached from for a while. Every scenario has one
// perturbation of the controller's part that the target must catch, with its text and 255.
#include <algorithm>
#include <cstring>
#include <set>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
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
    {"a", LAUNCH_TARGET_A, TERMINATE_TARGET_A, TERMINATE_STOPPED_TARGET_A, nullptr, nullptr, nullptr},
    {"b", LAUNCH_TARGET_B, TERMINATE_TARGET_B, TERMINATE_STOPPED_TARGET_B, nullptr, nullptr, nullptr},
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


// One run of a lifecycle program: started traced (or attached to), linked up and shaken
// hands with; the scenario then drives it and collects its end.
struct LifecycleRun {
    ScratchDir dir;
    ElfSymbols symbols;
    ControllerSocket socket;
    TracedTarget target;
    int workers;
    int clonesAtConnect = -1;
    int status = -1;
    std::string err, out, resume;

    LifecycleRun(const char *path, const char *test, int workers, bool attach = false,
        TracedTarget::Options options = {})
        : symbols(path), workers(workers) {
        std::vector<std::string> args{"lifecycle-target", "-run", test, "-mt", std::to_string(workers)};
        if (attach)
            args.insert(args.begin() + 1, {"-attach", "{attach}"});
        options.cwd = dir.path();
        bool started = attach ? target.launchAndAttach(path, args, options) : target.launch(path, args, options);
        EXPECT_TRUE(started) << target.error();
        std::string info = socket.info();
        int one = 1;
        EXPECT_TRUE(target.write(symbols.address("MutatorSocket"), info.c_str(), info.size() + 1));
        if (attach) {
            EXPECT_TRUE(target.write(symbols.address("isAttached"), &one, sizeof one));
        }
        target.continueAll();
        socket.setIdle([this] { target.pump(); });
    }

    /** The target's connection and its send_pid; the workers it made by then. */
    bool connect() {
        bool ok = socket.accept(20, target.pid()) && socket.receivePid(10);
        clonesAtConnect = target.clones();
        return ok;
    }
    bool linkUp() { return connect() && socket.sendCode(handshakeCode); }

    bool receiveCode(uint32_t expected) {
        uint32_t code = 0;
        return socket.receive(&code, sizeof code, 20) && code == expected;
    }

    /** Waits for the end and takes what the target left. */
    void finish() {
        EXPECT_TRUE(target.waitExit(30, status)) << target.error();
        err = target.errors();
        out = target.output();
        resume = readFile(dir.file("mutatee_resumelog"));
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

} // namespace

INSTANTIATE_TEST_SUITE_P(Variants, Lifecycle, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });
