/*
 * Runs a separate probe program with a chosen command line and environment, and compares its two
 * output streams and exit status with what the debug channels should produce. A new process per
 * run matters because the channels read the environment once, so one process could not try several
 * settings. runProbe does the spawning and collecting, and the tests differ in the commands and
 * variables they hand it. Standard output carries the probe's answers, one line per command, while
 * standard error carries what the channels themselves write.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The initial status of -1 does not count as a normal exit, so a run that failed to start also
// fails the WIFEXITED check in the tests.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the probe with exactly the given environment and collects both of its output streams.
ProbeRun runProbe(const std::vector<std::string> &args, const std::vector<std::string> &env,
             bool closeStderr = false) {
    ProbeRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // With descriptor 2 closed the probe's writes to standard error fail, and run.err stays empty.
    if (closeStderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // File actions run in the order they were added, so the pipe ends are closed in the child
    // after they have been duplicated to 1 and 2.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    // The first argument is the program's own path, as main expects in argv[0]. The pointers below
    // are taken once argStore is complete, since a later insertion could move the strings.
    std::vector<std::string> argStore{DATAFLOW_DEBUG_PROBE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    for (std::string &e : envStore)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, DATAFLOW_DEBUG_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would not see end of file when the
    // probe exits and the loop would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << rc;
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    // Both pipes are drained together. Reading one to its end first could leave the probe blocked
    // on the other once that pipe is full.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the finished stream is left
                // out while the other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    waitpid(pid, &run.status, 0);
    return run;
}

const char *const stackMsg = "Enabling Sollux stack analysis debugging\n";
const char *const slicingMsg = "Enabling Sollux slicing debugging\n";
const char *const convertMsg = "Enabling Sollux->OMBER conversion debugging\n";
const char *const expandMsg = "Enabling Sollux symbolic expansion debugging\n";
const char *const livenessMsg = "Enabling Sollux liveness debugging\n";

// One channel with the variable that switches it on, its announcement, the flags line expected
// when it alone is on, and a second channel that must then stay silent.
struct ChannelCase {
    const char *variable;
    const char *channel;
    const char *message;
    const char *flags;
    const char *otherChannel;
};

const ChannelCase channelCases[] = {
    {"DATAFLOW_DEBUG_STACKANALYSIS", "stackanalysis", stackMsg, "10000", "slicing"},
    {"DATAFLOW_DEBUG_SLICING", "slicing", slicingMsg, "01000", "liveness"},
    {"DATAFLOW_DEBUG_CONVERT", "convert", convertMsg, "00100", "expand"},
    {"DATAFLOW_DEBUG_EXPAND", "expand", expandMsg, "00010", "convert"},
    {"DATAFLOW_DEBUG_LIVENESS", "liveness", livenessMsg, "00001", "stackanalysis"},
};

TEST(DataflowDebug, EachVariableSwitchesOnItsChannelAndSaysSoOnce) {
    for (const ChannelCase &cc : channelCases) {
        // Being set is what counts, not the value: an empty string and "0" switch the channel on
        // just as "yes" does.
        for (const char *value : {"", "0", "yes"}) {
            SCOPED_TRACE(std::string(cc.variable) + "=" + value);
            ProbeRun r = runProbe({"query", std::string("print:") + cc.channel,
                              std::string("print:") + cc.otherChannel, "query"},
                             {std::string(cc.variable) + "=" + value, "PATH=/usr/bin:/bin"});
            ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
            // The print on the channel writes "5\n" and returns 2; the other channel stays quiet.
            EXPECT_EQ(r.out, std::string(cc.flags) + "\n2\n0\n" + cc.flags + "\n");
            EXPECT_EQ(r.err, std::string(cc.message) + "5\n");
        }
    }
}

// The environment holds near misses of a real name: one too short, one too long and one in lower
// case. None may switch a channel on.
TEST(DataflowDebug, WithoutVariablesNothingIsWritten) {
    ProbeRun r = runProbe({"print:slicing", "null:slicing", "query"},
                     {"PATH=/usr/bin:/bin", "DATAFLOW_DEBUG=1", "DATAFLOW_DEBUG_SLICINGX=1",
                      "dataflow_debug_slicing=1"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
    // A channel that is off answers 0 even for a null format.
    EXPECT_EQ(r.out, "0\n0\n00000\n");
    EXPECT_EQ(r.err, "");
}

// The variables are listed in the reverse of the expected order, and the first call differs from
// case to case, even a print on the last channel. The announcements still come out for stack
// analysis first and liveness last, once per process.
TEST(DataflowDebug, MessagesComeInChannelOrderWhateverIsCalledFirst) {
    const std::vector<std::string> all = {
        "DATAFLOW_DEBUG_LIVENESS=", "DATAFLOW_DEBUG_EXPAND=1", "DATAFLOW_DEBUG_CONVERT=x",
        "DATAFLOW_DEBUG_SLICING=", "DATAFLOW_DEBUG_STACKANALYSIS="};
    const std::string ordered =
        std::string(stackMsg) + slicingMsg + convertMsg + expandMsg + livenessMsg;
    const struct {
        const char *first;
        const char *firstOut;
    } cases[] = {{"null:liveness", "-1\n"}, {"query", "11111\n"}, {"threads", "11111\n"}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.first);
        ProbeRun r = runProbe({cs.first, "query"}, all);
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
        EXPECT_EQ(r.out, std::string(cs.firstOut) + "11111\n");
        EXPECT_EQ(r.err, ordered);
    }
}

TEST(DataflowDebug, ThreadsStartingTogetherReadTheEnvironmentOnce) {
    // Each round is a new process, so the race for the first reading is run five times. The second
    // "threads" command must add no further announcement.
    for (int round = 0; round < 5; ++round) {
        ProbeRun r = runProbe({"threads", "threads"},
                         {"DATAFLOW_DEBUG_SLICING=", "DATAFLOW_DEBUG_EXPAND="});
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
        EXPECT_EQ(r.out, "01010\n01010\n");
        EXPECT_EQ(r.err, std::string(slicingMsg) + expandMsg);
    }
}

// A null format gives -1 and writes nothing, and the next print on the same channel works as
// usual.
TEST(DataflowDebug, NullFormatOnAChannelThatIsOn) {
    ProbeRun r = runProbe({"null:convert", "print:convert"}, {"DATAFLOW_DEBUG_CONVERT="});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
    EXPECT_EQ(r.out, "-1\n2\n");
    EXPECT_EQ(r.err, std::string(convertMsg) + "5\n");
}

TEST(DataflowDebug, LaterChangesOfTheEnvironmentAreNotSeen) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *out;
        std::string err;
    } cases[] = {
        {{"query", "setenv:DATAFLOW_DEBUG_LIVENESS", "query", "print:liveness"}, {},
         "00000\nset\n00000\n0\n", ""},
        // Set before the first reading, the variable counts.
        {{"setenv:DATAFLOW_DEBUG_LIVENESS", "query"}, {}, "set\n00001\n", livenessMsg},
    };
    for (const auto &cs : cases) {
        ProbeRun r = runProbe(cs.args, cs.env);
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
        EXPECT_EQ(r.out, cs.out);
        EXPECT_EQ(r.err, cs.err);
    }
}

// The channel still counts as on, but its print returns -1 because the write to the closed
// descriptor fails.
TEST(DataflowDebug, UnwritableStandardErrorGivesTheLibraryResult) {
    ProbeRun r = runProbe({"print:expand", "query"}, {"DATAFLOW_DEBUG_EXPAND="}, true);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_EQ(r.out, "-1\n00010\n");
}

} // namespace
