// The target's side of the controller link, in-process against a fake controller thread that
// writes MutatorSocket and serves the socket. Each case runs in a forked copy of the test
// program (the link's state is process-wide and some cases end the process). The program is
// built twice, over the C++ and over the C front end's copy of the framework.
#include "LinkTestSupport.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "Seccomp.h"
#include "TargetRun.h"

using namespace TargetControl;
using namespace LinkTest;

namespace {

// The address of a receive buffer, which the handshake's error line shows, as "(P)".
std::string anyAddress(std::string text) {
    // Each search starts one past the last match, so the loop moves on even where no closing
    // bracket follows and the text is left as it is. For example "0 (0x7ffc10) is no" becomes "0
    // (P) is no".
    for (size_t at = text.find("(0x"); at != std::string::npos; at = text.find("(0x", at + 1)) {
        size_t end = text.find(')', at);
        if (end != std::string::npos)
            text.replace(at, end - at + 1, "(P)");
    }
    return text;
}

// Counts this process's threads, each of which has a numbered directory there. The names "." and
// ".." are skipped, and -1 means that the directory could not be opened.
int taskCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// Changes that the body makes to globals such as gargv, workerCalls or signal_fd end with the
// child, so each case starts from the same state. Results come back only as exit status and
// output.
RunResult inChild(const std::function<int()> &body) {
    RunOptions options;
    options.timeoutSeconds = 30;
    return runFunction(body, options);
}

// Nothing announces the information but leaves the connection unaccepted. WrongCode sends
// SYNCLOC_CODE where the handshake code is due, and HangUp closes after reading the pid.
enum class Answer { Handshake, WrongCode, HangUp, Nothing };

using InfoOf = std::function<std::string(const ControllerSocket &)>;

// A controller thread: announces @p infoOf's text (by default its socket's), takes the connection,
// checks send_pid and answers; then runs @p then on the open connection.
struct FakeController {
    // Declared before the thread, so it exists before the thread starts and is destroyed only
    // after the destructor has joined it.
    ControllerSocket socket;
    std::thread thread;
    // This and connected are written by the thread without a lock, so a test may read them only
    // after joining it.
    std::string problem;
    bool connected = false;

    FakeController(Answer answer, std::function<void(ControllerSocket &)> then = nullptr,
                   InfoOf infoOf = nullptr, double delay = 0, size_t pathLength = 0,
                   std::function<void()> beforeAnswer = nullptr)
        : socket(pathLength) {
        // Started in the body, when all members are initialised, since the thread writes to them.
        // The parameters are captured by copy because the thread outlives the constructor call.
        thread = std::thread([=] {
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(delay * 1000)));
            announce(infoOf ? infoOf(socket) : socket.info());
            if (answer == Answer::Nothing)
                return;
            // Target and controller are threads of one process here, so the peer's expected pid is
            // the own one.
            connected = socket.accept(answer == Answer::Handshake ? 5 : 2, getpid());
            if (!connected) {
                problem = socket.error();
                return;
            }
            if (!socket.receivePid(5)) {
                problem = socket.error();
                return;
            }
            // Runs while the target is still waiting for its handshake answer, which lets a test
            // look at the state just before the start completes.
            if (beforeAnswer)
                beforeAnswer();
            if (answer == Answer::HangUp) {
                socket.hangUp();
                return;
            }
            socket.sendCode(answer == Answer::Handshake ? HANDSHAKE_CODE : SYNCLOC_CODE);
            if (then)
                then(socket);
        });
    }
    // Joining a thread twice throws, and here that would end the process. A test that joins early
    // therefore puts a fresh, empty thread in its place.
    ~FakeController() { thread.join(); }
};

TEST(Link, InformationAfterASecond) {
    RunResult r = inChild([] {
        // Taken before the controller thread starts its delay, so the measured time cannot fall
        // below one second unless the target returns too early.
        auto start = std::chrono::steady_clock::now();
        FakeController c(Answer::Handshake, nullptr, nullptr, 1.0);
        int result = initKettrinTest(nullptr, nullptr);
        double took = secondsSince(start);
        c.thread.join();
        c.thread = std::thread([] {});
        printf("%d %d %s\n", result, took >= 1.0 && took < 3.0, c.problem.c_str());
        return 0;
    });
    EXPECT_EQ(r.exitCode(), 0) << r.describe();
    EXPECT_EQ(r.out, "0 1 \n");
    EXPECT_EQ(r.err, "");
}

TEST(Link, NoInformationEndsWith254) {
    // The 3000 sleeps of 10 ms return at once under the filter.
    auto start = std::chrono::steady_clock::now();
    RunResult r = inChild([] {
        // A non-empty result is the reason why the filter could not be installed. The child prints
        // it after "skip", and the parent turns that into a skipped test.
        std::string refused = installSyscallAnswers({{SYS_clock_nanosleep, 0}, {SYS_nanosleep, 0}});
        if (!refused.empty()) {
            printf("skip %s", refused.c_str());
            return 0;
        }
        initKettrinTest(nullptr, nullptr);
        return 1;
    });
    if (r.out.rfind("skip", 0) == 0)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.exitCode(), 254) << r.describe();
    EXPECT_EQ(r.err, "Mutatee timeout\n");
    // Sleeping for real would take 3000 × 10 ms = 30 s, so a short run confirms that the filter
    // was in effect.
    EXPECT_LT(secondsSince(start), 10.0);
}

// One row: the text announced, the socket's path length (0 leaves it to ControllerSocket), the
// controller's behaviour, and the expected result, connection and error output with addresses
// masked.
struct InfoCase {
    const char *what;
    InfoOf info;
    size_t pathLength;
    Answer answer;
    int result;
    bool connects;
    std::string err;
};

TEST(Link, ConnectionAndHandshakeTable) {
    const std::string notConnected = "Error initializing connection to mutator\n";
    const std::string noHandshake = "Could not handshake with server\n";
    // The 108-byte row fills the whole path field of a Unix socket address on Linux, with no room
    // for a terminating zero. In the named_pipe row the receive succeeds without storing anything,
    // so the code it complains about is 0.
    const std::vector<InfoCase> cases = {
        {"handshake", [](const ControllerSocket &s) { return s.info(); }, 0, Answer::Handshake, 0,
         true, ""},
        {"no blank", [](const ControllerSocket &s) { return "un_socket" + s.path(); }, 0,
         Answer::Nothing, -1, false, notConnected},
        {"a name of 108 bytes", [](const ControllerSocket &s) { return s.info(); }, 108,
         Answer::Handshake, 0, true, ""},
        // The socket listens at the 108 bytes that the longer name would be cut to.
        {"a name of 109 bytes", [](const ControllerSocket &s) { return s.info() + "q"; }, 108,
         Answer::Nothing, -1, false, notConnected},
        {"no such socket", [](const ControllerSocket &s) { return s.info() + ".gone"; }, 0,
         Answer::Nothing, -1, false,
         "Failed to connect to server: No such file or directory\n" + notConnected},
        {"named_pipe", [](const ControllerSocket &) { return std::string("named_pipe /x"); }, 0,
         Answer::Nothing, -1, false,
         "Recieved unexpected message.  0 (P) is no beef0002\n" + noHandshake},
        {"an unknown channel type", [](const ControllerSocket &) { return std::string("tcp x"); },
         0, Answer::Nothing, -1, false, "Could not send PID\n" + noHandshake},
        {"a wrong handshake code", [](const ControllerSocket &s) { return s.info(); }, 0,
         Answer::WrongCode, -1, true,
         "Recieved unexpected message.  beef0005 (P) is no beef0002\n" + noHandshake},
        {"the controller hangs up", [](const ControllerSocket &s) { return s.info(); }, 0,
         Answer::HangUp, -1, true,
         "Mutatee unable to recieve message: the controller closed the connection\n"
         "Error recieving message\n" +
             noHandshake},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = inChild([&] {
            int result;
            bool connected = false;
            {
                FakeController fake(c.answer, nullptr, c.info, 0, c.pathLength);
                result = initKettrinTest(nullptr, nullptr);
                fake.thread.join();
                fake.thread = std::thread([] {});
                // With Answer::Nothing the thread never accepted, so a connection made by mistake
                // would still be queued on the socket and is looked for here. In the other cases
                // the thread has recorded it, and the join above makes that readable.
                connected = c.answer == Answer::Nothing ? fake.socket.accept(0.2) : fake.connected;
            }
            printf("%d %d", result, connected);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.result) + " " + std::to_string(c.connects)) << r.describe();
        EXPECT_EQ(anyAddress(r.err), c.err);
    }
}

TEST(Link, NamedPipeMovesNothing) {
    RunResult r = inChild([] {
        // Has to come before getSocketInfo, which waits for this text.
        announce("named_pipe /some/pipe");
        getSocketInfo();
        unsigned char buffer[16];
        // A known pattern, so that a receive that stored even zeros would be noticed.
        memset(buffer, 0x5a, sizeof buffer);
        int sent = send_message(buffer, sizeof buffer);
        int received = recv_message(buffer, sizeof buffer);
        bool untouched = std::all_of(buffer, buffer + sizeof buffer, [](unsigned char b) { return b == 0x5a; });
        // The send and receive above reported 0 before the connection was even set up, and the
        // name is what follows the blank in the announced text.
        printf("%d %d %d %s %s", initMutatorConnection(), sent, received, untouched ? "untouched" : "changed",
               socket_name);
        return 0;
    });
    EXPECT_EQ(r.out, "0 0 0 untouched /some/pipe") << r.describe();
}

volatile sig_atomic_t alarms = 0;
void countAlarm(int) { alarms = alarms + 1; }

TEST(Link, RecordInTwoPartsWithASignalBetween) {
    RunResult r = inChild([] {
        struct sigaction sa {};
        sa.sa_handler = countAlarm; // no SA_RESTART: the receive sees EINTR
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        // Aims the signal at the thread that will be receiving; one sent to the process could be
        // handled by the controller thread.
        pthread_t self = pthread_self();
        threadinfo sent{};
        sent.code = THREADINFO_CODE;
        // Treats the record as seven 64-bit words and gives each after the code its own repeated
        // digit: word 2 is 0x2222222222222222. A part stored at the wrong offset then fails the
        // comparison.
        for (int i = 1; i < 7; ++i)
            (&sent.code)[i] = 0x1111111111111111ull * static_cast<unsigned>(i);
        FakeController c(Answer::Handshake, [&](ControllerSocket &s) {
            // Cuts inside the third word: two words are 16 bytes, and 4 more make 20. The
            // remaining 36 of the 56 bytes follow below.
            s.send(&sent, 20);
            // The pauses give the target time to take the first part and wait for more, so that
            // the signal arrives during that wait and before the rest of the data.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pthread_kill(self, SIGALRM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s.send(reinterpret_cast<char *>(&sent) + 20, sizeof sent - 20);
        });
        if (initKettrinTest(nullptr, nullptr) != 0)
            return 1;
        threadinfo got{};
        int result = recv_message(reinterpret_cast<unsigned char *>(&got), sizeof got);
        printf("%d %d %d", result, memcmp(&got, &sent, sizeof got) == 0, alarms > 0);
        return 0;
    });
    EXPECT_EQ(r.out, "0 1 1") << r.describe();
}

TEST(Link, ControllerClosingMidRecord) {
    RunResult r = inChild([] {
        FakeController c(Answer::Handshake, [](ControllerSocket &s) {
            // The first four bytes are 0xbeef0004 in little-endian order; subtracting 256 makes
            // 0xef and 0xbe fit a signed char. The record has 16 bytes, so 6 are missing when the
            // connection closes.
            char part[10] = {4, 0, 0xef - 256, 0xbe - 256};
            s.send(part, sizeof part);
            s.hangUp();
        });
        if (initKettrinTest(nullptr, nullptr) != 0)
            return 1;
        auto start = std::chrono::steady_clock::now();
        send_addr got{};
        int result = recv_message(reinterpret_cast<unsigned char *>(&got), sizeof got);
        // The time limit checks that the close itself ends the receive, without waiting out the
        // polls.
        printf("%d %d", result, secondsSince(start) < 3.0);
        return 0;
    });
    EXPECT_EQ(r.out, "-1 1") << r.describe();
    EXPECT_EQ(r.err, "Mutatee unable to recieve message: the controller closed the connection\n");
}

TEST(Link, SendingToAClosedControllerFailsWithoutSigpipe) {
    RunResult r = inChild([] {
        FakeController c(Answer::Handshake, [](ControllerSocket &s) { s.hangUp(); });
        if (initKettrinTest(nullptr, nullptr) != 0)
            return 1;
        // After the join the controller has certainly hung up, so no send can race with the close.
        c.thread.join();
        c.thread = std::thread([] {});
        send_addr record{SEND_ADDR_CODE, 0, 0x1234};
        int result = 0;
        // Stops at the first failure; the bound keeps the test finite should every send succeed.
        for (int i = 0; i < 100 && result == 0; ++i)
            result = send_message(reinterpret_cast<unsigned char *>(&record), sizeof record);
        printf("%d", result);
        return 0;
    });
    // An unhandled SIGPIPE would have killed the child, so a normal exit is part of what is
    // tested.
    EXPECT_EQ(r.exitCode(), 0) << r.describe();
    EXPECT_EQ(r.out, "-1");
    EXPECT_EQ(r.err, "Mutatee unable to send message: Broken pipe\n");
}

// One command line and its outcome. The fields fini and workers count only when init is 0, because
// a failed start never gets that far.
struct WorkerCase {
    std::vector<const char *> args;
    int init;
    int fini;
    int workers;
    std::string err;
};

// Atomic because the workers add to it concurrently.
std::atomic<int> workerCalls{0};

// Only the worker with index 1 passes on the value behind data, so a run with "-code 7" has one
// thread returning 7 while the others return 0.
int worker(int index, void *data) {
    workerCalls.fetch_add(1);
    return index == 1 ? *static_cast<int *>(data) : 0;
}

TEST(Link, WorkersTable) {
    // The rows sit on both sides of the limits: 0 and 512 are accepted, while 513, a negative
    // number, a word and a missing number are refused.
    const std::vector<WorkerCase> cases = {
        {{"t"}, 0, 0, 0, ""},
        {{"t", "-mt", "0"}, 0, 0, 0, ""},
        {{"t", "-mt", "4"}, 0, 0, 4, ""},
        {{"t", "-mt", "512"}, 0, 0, 512, ""},
        {{"t", "-mt", "3", "-code", "7"}, 0, -1, 3, "Thread returned unexpected return code 7\n"},
        {{"t", "-mt", "513"}, -1, 0, 0, "Error initializing threads\n"},
        {{"t", "-mt", "-1"}, -1, 0, 0, "Error initializing threads\n"},
        {{"t", "-mt", "abc"}, -1, 0, 0, "Error initializing threads\n"},
        {{"t", "-mt"}, -1, 0, 0, "Error initializing threads\n"},
    };
    for (const WorkerCase &c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "no -mt");
        RunResult r = inChild([&] {
            setArguments(c.args);
            int code = c.args.size() > 4 ? atoi(c.args[4]) : 0;
            int callsAtHandshake = -1, tasksAtHandshake = -1;
            // Where the start is expected to fail, the controller must not wait for a connection,
            // so it only announces.
            FakeController fake(c.init == 0 ? Answer::Handshake : Answer::Nothing, nullptr, nullptr, 0, 0,
                                [&] {
                                    // Gives a worker that wrongly runs before the handshake time
                                    // to be counted.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                    callsAtHandshake = workerCalls.load();
                                    tasksAtHandshake = taskCount();
                                });
            int init = initKettrinTest(worker, &code);
            if (init != 0) {
                fake.thread.join();
                fake.thread = std::thread([] {});
                printf("%d", init);
                return 0;
            }
            // Needed before the two counts taken at the handshake are read, as the controller
            // thread wrote them.
            fake.thread.join();
            fake.thread = std::thread([] {});
            // Must precede the read of workerCalls below: by its return every worker is expected
            // to have run once.
            int fini = finiKettrinTest(0);
            // At the handshake: the main thread, the controller thread and every worker, none
            // of which had run its function yet.
            printf("%d %d %d %d %d", init, fini, callsAtHandshake, tasksAtHandshake - 2,
                   workerCalls.load());
            return 0;
        });
        // "-mt 4" gives "0 0 0 4 4", and "-mt 3 -code 7" gives "0 -1 0 3 3". A refused count gives
        // just "-1".
        std::string expected = c.init != 0 ? std::to_string(c.init)
                                           : "0 " + std::to_string(c.fini) + " 0 " +
                                                 std::to_string(c.workers) + " " +
                                                 std::to_string(c.workers);
        EXPECT_EQ(r.out, expected) << r.describe();
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Link, WorkersThatCannotStartFailTheStart) {
    // No thread can be created: the start fails before any connection is tried.
    RunResult r = inChild([] {
        setArguments({"t", "-mt", "2"});
        // Both calls are refused because a C library may create threads with either. There is no
        // FakeController here, as it would need a thread of its own.
        std::string refused = installSyscallAnswers({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}});
        if (!refused.empty()) {
            printf("skip %s", refused.c_str());
            return 0;
        }
        printf("%d %d", initKettrinTest(worker, nullptr), num_threads);
        return 0;
    });
    if (r.out.rfind("skip", 0) == 0)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.out, "-1 0") << r.describe();
    EXPECT_EQ(r.err, "Error initializing threads\n");
}

TEST(Link, ReceiveGivesUpAfterThreeHundredPolls) {
    struct Case {
        const char *what;
        int error; // what the filtered select answers: 0 a timeout, else a failure
        std::string err;
    } cases[] = {
        {"timeouts", 0, "Timeout waiting for message: "},
        {"an unknown select error", EPERM,
         "WARNING: Unknown error 1 out of select--broken syscall restarting in kernel?\n"
         "Timeout waiting for message: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = inChild([&] {
            // Keeps the connection open and silent, so that the receive fails from its polls and
            // not from a close.
            FakeController fake(Answer::Handshake, [](ControllerSocket &) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
            });
            // The handshake has to be finished before the filter goes in, since it receives a
            // record too.
            if (initKettrinTest(nullptr, nullptr) != 0)
                return 1;
            // Only this thread is filtered.
            std::string refused = installSyscallAnswers(
                {{SYS_select, c.error}, {SYS_pselect6, c.error}});
            if (!refused.empty()) {
                printf("skip %s", refused.c_str());
                return 0;
            }
            auto start = std::chrono::steady_clock::now();
            syncloc got{};
            int result = recv_message(reinterpret_cast<unsigned char *>(&got), sizeof got);
            // The filtered select returns at once, so even 300 polls take well under a second.
            printf("%d %d", result, secondsSince(start) < 1.0);
            return 0;
        });
        if (r.out.rfind("skip", 0) == 0)
            GTEST_SKIP() << r.out;
        EXPECT_EQ(r.out, "-1 1") << r.describe();
        // Only the start is compared, as the rest of the timeout line is not fixed by this test.
        // EPERM is 1 on Linux, hence "error 1".
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // The first newline after the expected start must be the last character, so exactly one
        // line ends there. This also shows that the warning is printed once and not for each of
        // the polls.
        EXPECT_EQ(r.err.find('\n', c.err.size()), r.err.size() - 1) << r.err;
    }
}

TEST(Link, SignalDescriptorIsPingedBeforeConnecting) {
    for (int which : {0, 1, 2}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        RunResult r = inChild([&] {
            // The cases are the pipe's write end, 0 and -1. For the last two the pipe must stay
            // empty.
            signal_fd = which == 0 ? fds[1] : which == 1 ? 0 : -1;
            FakeController fake(Answer::Handshake, nullptr, nullptr, 0.2);
            return initKettrinTest(nullptr, nullptr) == 0 ? 0 : 1;
        });
        // The parent's own write end has to be closed, or the read loop below would never see the
        // end of the pipe and would block.
        close(fds[1]);
        std::string pinged;
        char ch;
        while (read(fds[0], &ch, 1) == 1)
            pinged += ch;
        close(fds[0]);
        EXPECT_EQ(r.exitCode(), 0) << r.describe();
        // Comparing the whole text also catches a second ping.
        EXPECT_EQ(pinged, which == 0 ? "X" : "") << which;
    }
}

TEST(Link, HelpersHandBackTheirAddress) {
    // The value is irrelevant, as only the variable's address is passed and compared.
    unsigned long x = 0;
    EXPECT_EQ(getFunctionPtr(&x), reinterpret_cast<uint64_t>(&x));
    EXPECT_EQ(getTOCValue(&x), reinterpret_cast<uint64_t>(&x));
}

} // namespace
