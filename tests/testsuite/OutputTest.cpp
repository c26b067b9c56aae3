// The output unit in-process: stream routing, the human result line, the database driver and
// the standard-output redirection helpers. Each case runs in a child of its own, since the
// unit's state is process-wide and the cases move descriptors 1 and 2.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../common/ChildRun.h"
#include "TargetRun.h"
#include "mutatee_util.h"

using namespace TargetControl;
using TestSupport::runInChild;

namespace {

// Runs @p body in a child, in @p dir, with standard output and error caught; answers what
// reached each, and what @p body returned, as "out|err|body".
std::string caught(const ScratchDir &dir, const std::function<std::string()> &body) {
    return runInChild([&] {
        if (chdir(dir.path().c_str()) != 0)
            return std::string("chdir failed");
        // Truncated on opening because some tests call this several times with one folder, and
        // text from an earlier call must not be read again.
        int out = open("caught.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("caught.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int savedOut = dup(1), savedErr = dup(2);
        // Text already buffered belongs to the real standard output; left unflushed, it would come
        // out in caught.out.
        fflush(stdout);
        dup2(out, 1);
        dup2(err, 2);
        initOutputDriver();
        std::string result = body();
        // The body's text may still sit in stdio's buffers. It must be written while descriptors 1
        // and 2 lead to the caught files, or it would be missing from the answer.
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        return readFile("caught.out") + "|" + readFile("caught.err") + "|" + result;
    });
}

// @p text with the line numbers of the unit's error prefixes replaced by N.
std::string anyLine(std::string text) {
    const std::string key = "[mutatee_util.c:";
    // Going on from at + 1 skips the prefix just handled; it stays in the text, so searching from
    // at would find it again without end.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t digits = at + key.size(), end = digits;
        // For "[mutatee_util.c:123]" digits is 16 and end stops at 19, so "123" becomes "N". With
        // no digit after the colon, end equals digits and an "N" is inserted.
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        text.replace(digits, end - digits, "N");
    }
    return text;
}

struct RouteCase {
    const char *what;
    std::function<void()> route; // redirections before the text is logged
    output_stream_t stream;
    std::string expected;        // "out|err|log.txt"
};

TEST(OutputStreams, RoutingTable) {
    // STDOUT, LOGINFO and HUMAN start on standard output, STDERR and LOGERR on standard error. A
    // file name moves a stream, "-" takes it back to its standard descriptor, and null drops its
    // text.
    const std::vector<RouteCase> cases = {
        {"stdout at start", [] {}, STDOUT, "t1 t2 ||"},
        {"stderr at start", [] {}, STDERR, "|t1 t2 |"},
        {"loginfo at start", [] {}, LOGINFO, "t1 t2 ||"},
        {"logerr at start", [] {}, LOGERR, "|t1 t2 |"},
        {"human at start", [] {}, HUMAN, "t1 t2 ||"},
        {"to a file, appending", [] { redirectStream(STDOUT, "log.txt"); }, STDOUT, "||t1 t2 "},
        {"to -, then to a file", [] { redirectStream(STDERR, "-"); redirectStream(STDERR, "log.txt"); },
         STDERR, "||t1 t2 "},
        {"to a file, then back to -", [] { redirectStream(LOGERR, "log.txt"); redirectStream(LOGERR, "-"); },
         LOGERR, "|t1 t2 |"},
        {"to null", [] { redirectStream(LOGINFO, nullptr); }, LOGINFO, "||"},
        {"to a file, then null", [] { redirectStream(HUMAN, "log.txt"); redirectStream(HUMAN, nullptr); },
         HUMAN, "||"},
        {"the human log", [] { setHumanLog("log.txt"); }, HUMAN, "||t1 t2 "},
        {"stream 5 is ignored", [] { redirectStream(static_cast<output_stream_t>(5), "log.txt"); },
         static_cast<output_stream_t>(5), "||"},
        // Negative streams are checked in the C variant's copy: C++ has no such enum value.
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string got = caught(dir, [&] {
            c.route();
            output->log(c.stream, "t%d ", 1);
            // A second call shows that the file is appended to: truncating at each write would
            // leave just "t2 ".
            output->log(c.stream, "t%d ", 2);
            return readFile("log.txt");
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(OutputStreams, IgnoredStreamsLeaveTheOthersAlone) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        redirectStream(static_cast<output_stream_t>(5), "log.txt");
        for (int s = 0; s <= 4; ++s)
            output->log(static_cast<output_stream_t>(s), "%d", s);
        return readFile("log.txt");
    });
    // Streams 0, 2 and 4 came out on standard output, 1 and 3 on standard error, and log.txt gave
    // no text, so ignoring stream 5 did not move a neighbour.
    EXPECT_EQ(got, "024|13|");
}

TEST(OutputStreams, UnopenableFileCostsTheTextOnly) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        redirectStream(STDOUT, "no/such/dir");
        // This text must not fall back to standard output; the logerror text after it shows that
        // the error stream still works.
        output->log(STDOUT, "lost\n");
        logerror("kept\n");
        return std::string();
    });
    EXPECT_EQ(anyLine(got), "|[mutatee_util.c:N] - Error opening log output file 'no/such/dir'\nkept\n|");
}

TEST(OutputStreams, LogStatusAndErrorUseStandardRoutingUnderTheDatabaseDriver) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        // From here output stands for the database driver, yet logstatus and logerror must keep to
        // the standard streams.
        initDatabaseOutputDriver();
        logstatus("status\n");
        logerror("error\n");
        output->log(STDOUT, "db\n");
        return readFile("mutatee_dblog");
    });
    EXPECT_EQ(got, "status\n|error\n|db\n");
}

struct HumanCase {
    const char *executable; // null: never set
    // Zero gives "create"; the rows with 1 and 7 both give "attach", so it acts as a truth value.
    int attach;
    // An int rather than test_results_t, so that the table can also hold 9, which is no result.
    int result;
    std::string line;
};

TEST(OutputHumanLine, Table) {
    const std::vector<HumanCase> cases = {
        {"fork-target-a", 0, PASSED, "kt_fork: mutatee: fork-target-a create_mode: create\tresult: PASSED\n"},
        {"fork-target-b", 1, FAILED, "kt_fork: mutatee: fork-target-b create_mode: attach\tresult: FAILED\n"},
        {nullptr, 0, SKIPPED, "kt_fork: mutatee: (unknown) create_mode: create\tresult: SKIPPED\n"},
        {"x", 7, CRASHED, "kt_fork: mutatee: x create_mode: attach\tresult: CRASHED\n"},
        {"x", 0, UNKNOWN, "kt_fork: mutatee: x create_mode: create\tresult: UNKNOWN\n"},
        // A value no result bears writes neither a word nor the line end.
        {"x", 0, 9, "kt_fork: mutatee: x create_mode: create\tresult: "},
    };
    for (const HumanCase &c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        std::string got = caught(dir, [&] {
            setExecutableName(c.executable);
            setUseAttach(c.attach);
            // Takes the line off standard output, hence the two empty parts, "||", ahead of the
            // expected text.
            setHumanLog("human.txt");
            output->setTestName("kt_fork");
            output->logResult(static_cast<test_results_t>(c.result));
            return readFile("human.txt");
        });
        EXPECT_EQ(got, "||" + c.line);
    }
}

TEST(OutputHumanLine, OnStandardOutputByDefault) {
    ScratchDir dir;
    EXPECT_EQ(caught(dir, [] {
                  setExecutableName("fork-target-a");
                  output->setTestName("kt_fork");
                  output->logResult(PASSED);
                  return std::string();
              }),
              "kt_fork: mutatee: fork-target-a create_mode: create\tresult: PASSED\n||");
}

TEST(OutputDatabase, PretestLogReachesThePerTestLog) {
    ScratchDir dir;
    // More than one 4096-byte chunk, and a chunk boundary exactly at the end.
    for (size_t size : {size_t(10), size_t(4096), size_t(8192), size_t(10000)}) {
        SCOPED_TRACE(size);
        std::string pretest(size, 'p');
        writeFile(dir.file("mutatee_dblog"), pretest);
        // The sizes share one folder, so the per-test log of the round before has to go.
        remove(dir.file("dblog.kt_x").c_str());
        std::string got = caught(dir, [] {
            initDatabaseOutputDriver();
            output->log(LOGERR, "before %d\n", 1);
            // Naming the test carries the pretest log over into dblog.kt_x; later text goes there
            // and leaves mutatee_dblog as it was.
            output->setTestName("kt_x");
            output->log(STDOUT, "after\n");
            output->logResult(PASSED);
            output->redirectStream(STDOUT, "elsewhere"); // does nothing
            output->log(HUMAN, "last\n");
            return readFile("mutatee_dblog") + "#" + readFile("dblog.kt_x");
        });
        // "before 1\n" adds 9 bytes, so for size 4096 the text to carry over is 4105 bytes long.
        std::string kept = pretest + "before 1\n";
        EXPECT_EQ(got, "||" + kept + "#" + kept + "after\nRESULT: 1\n\nlast\n");
        EXPECT_NE(access(dir.file("elsewhere").c_str(), F_OK), 0);
    }
}

TEST(OutputDatabase, WithoutPretestLogThePerTestLogStartsEmpty) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        initDatabaseOutputDriver();
        output->setTestName(nullptr); // nothing
        output->setTestName("kt_y");
        bool exists = true;
        readFile("dblog.kt_y", &exists);
        // The per-test log comes into being with the first text, not with the name.
        output->log(STDERR, "text\n");
        return std::string(exists ? "made" : "not made") + "#" + readFile("dblog.kt_y");
    });
    EXPECT_EQ(got, "||not made#text\n");
}

TEST(OutputDatabase, ClosedDriverOnlyWarns) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        initDatabaseOutputDriver();
        output->setTestName("kt_z");
        closeDatabaseOutputDriver();
        // The closed driver can still be called: this call and the next each print one warning and
        // put no text in either log.
        output->log(STDOUT, "x\n");
        output->setTestName("kt_w");
        return readFile("dblog.kt_z") + readFile("dblog.kt_w");
    });
    const std::string warning = "[mutatee_util.c:N] - WARNING: output object not properly initialized\n";
    EXPECT_EQ(anyLine(got), "|" + warning + warning + "|");
}

TEST(OutputFortran, StandardOutputToTheOutputLog) {
    ScratchDir dir;
    std::string got = caught(dir, [] {
        std::string codes;
        outlog = nullptr;
        codes += std::to_string(setupFortranOutput()) + " ";
        char buffer[16];
        outlog = fmemopen(buffer, sizeof buffer, "w"); // no descriptor
        codes += std::to_string(setupFortranOutput()) + " ";
        fclose(outlog);
        codes += std::to_string(cleanupFortranOutput()) + " "; // nothing saved
        outlog = fopen("fortran.log", "w");
        codes += std::to_string(setupFortranOutput()) + " ";
        // Written straight to descriptor 1, past stdio's buffer, so the text lands wherever the
        // descriptor leads at that moment.
        ssize_t n = write(1, "into the log\n", 13);
        codes += std::to_string(cleanupFortranOutput()) + " ";
        n += write(1, "back\n", 5);
        codes += std::to_string(cleanupFortranOutput());
        fclose(outlog);
        return codes + (n == 18 ? "" : " short write") + "#" + readFile("fortran.log");
    });
    // The codes in order: setup without a log, setup with a log that has no descriptor, cleanup
    // with nothing saved, a setup and a cleanup that work, and a second cleanup with nothing left
    // to restore.
    EXPECT_EQ(got, "back\n||-1 -1 -1 0 0 -1#into the log\n");
}

TEST(OutputFortran, FailureCodes) {
    ScratchDir dir;
    // No descriptor left for the saved copy.
    EXPECT_EQ(caught(dir, [] {
                  outlog = fopen("fortran.log", "w");
                  // dup takes the lowest free number, so with 0 to 7 open top is 8. The log must
                  // be opened before this, since it takes a number too.
                  int top = dup(0);
                  close(top);
                  rlimit old{}, limit{static_cast<rlim_t>(top), static_cast<rlim_t>(top)};
                  getrlimit(RLIMIT_NOFILE, &old);
                  // The hard limit stays as it was, because an unprivileged process could not
                  // raise it again.
                  limit.rlim_max = old.rlim_max;
                  setrlimit(RLIMIT_NOFILE, &limit);
                  // A limit of top allows just the numbers below it, which are all in use, so no
                  // copy of descriptor 1 can be made.
                  int code = setupFortranOutput();
                  // Has to be undone before returning, since caught still has files to open.
                  setrlimit(RLIMIT_NOFILE, &old);
                  return std::to_string(code);
              }),
              "||-2");
    // The output log's descriptor is gone.
    EXPECT_EQ(caught(dir, [] {
                  // A number above any the saved copy could take.
                  int fd = open("fortran.log", O_WRONLY | O_CREAT, 0600);
                  dup2(fd, 900);
                  close(fd);
                  outlog = fdopen(900, "w");
                  // Closed behind the stream's back: outlog still reports 900, but nothing is open
                  // there, so the redirection fails.
                  close(900);
                  return std::to_string(setupFortranOutput());
              }),
              "||-3");
    // The saved copy is gone.
    EXPECT_EQ(caught(dir, [] {
                  outlog = fopen("fortran.log", "w");
                  int setup = setupFortranOutput();
                  // Cleanup then has no open descriptor to restore from. Descriptor 1 still leads
                  // to the log, and caught puts it back from its own copy.
                  close(saved_stdout_fd);
                  return std::to_string(setup) + " " + std::to_string(cleanupFortranOutput());
              }),
              "||0 -2");
}

TEST(ScalarCheck, Table) {
    struct Case {
        // passedBefore says whether test_passes is called first. The "**Failed**" heading appears
        // in the second row, where it was, and not in the third, where it was not; the line with
        // the value appears in both.
        int a, value, passedBefore;
        int result;
        std::string logged;
    } cases[] = {
        {3, 3, 1, 1, ""},
        {3, 4, 1, 0, "**Failed** test kt_stub (the check)\n  x = 3, not 4\n"},
        {-1, 4, 0, 0, "  x = -1, not 4\n"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string got = caught(dir, [&] {
            if (c.passedBefore)
                test_passes("kt_stub");
            return std::to_string(verifyScalarValue("x", c.a, c.value, "kt_stub", "the check"));
        });
        EXPECT_EQ(got, "|" + c.logged + "|" + std::to_string(c.result));
    }
}

} // namespace
