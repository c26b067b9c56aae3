// The start-up of a test target, run as a program: its options, log files, resume log and
// exit statuses, in both variants. The two variants must print the same, but for the word of
// the banner.
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TargetPaths.h"
#include "TargetRun.h"

using namespace TargetControl;

namespace {

// Passed to the target as argv[0] whichever variant runs. The banner and the unknown-name message
// both repeat it, so one expected text serves both programs although their real paths differ.
const char *const program = "bin/stub-target";
// The "{lang}" mark is filled in by forVariant just before a comparison, giving "[C++]" for
// variant a and "[C]" for variant b.
const std::string banner = "Mutatee bin/stub-target [{lang}]:\"\"\n";
const std::string passed = "All tests passed.\n";
const std::string notValid =
    "nosuch is not a valid test for this mutatee: bin/stub-target, max_tests = 1\n";

// One command line and all that is checked about it. A field left out of a row takes its default:
// an omitted err demands an empty standard error, while omitted file lists check nothing.
struct Row {
    const char *what;
    // Without argv[0]. An argument that is exactly "{fd}" becomes the number of the pipe's write
    // end, which is not known until the row runs.
    std::vector<std::string> args;
    int status;
    std::string out = {};
    std::string err = {};
    // Files to lay out before the run, and what must be found after it ("" and absent:
    // exists = false).
    std::vector<std::pair<std::string, std::string>> before = {};
    // Each file must exist and match in full, with "{lang}" filled in as for the streams.
    std::vector<std::pair<std::string, std::string>> after = {};
    std::vector<std::string> absent = {};
};

const std::vector<Row> &rows() {
    // In the resume log a run adds the test's name, then 1 for a pass or 0 for a failure. The log
    // is appended to: starting from "kt_stub\n0\n", a passing run leaves
    // "kt_stub\n0\nkt_stub\n1\n". An unknown name leaves no entry, so the row with that name alone
    // expects no log.
    static const std::vector<Row> table = {
        {"no arguments", {}, 0, banner, "no tests specified, exiting\n", {}, {}, {"mutatee_resumelog"}},
        {"-log last", {"-log"}, 255, "", "Missing log file name\n"},
        {"-attach last", {"-attach"}, 255, "",
         "attach usage\nUsage: mutatee [-attach <fd>] [-verbose] -run <num> ..\n"},
        {"-label last", {"-run", "kt_stub", "-label"}, 255, "",
         "-label must be followed by a label string\n", {}, {}, {"mutatee_resumelog"}},
        {"-humanlog last", {"-humanlog"}, 255, "",
         "-humanlog must be followed by a file name or '-'\n"},
        {"-resumelog last", {"-resumelog"}, 255, "", "-resumelog must be followed by a file name\n"},
        {"-uniqueid last", {"-uniqueid"}, 255, "", "-uniqueid must be followed by a number\n"},
        {"-signal_file last", {"-signal_file"}, 255, "",
         "-signal_file must be followed by a file name\n"},
        {"-signal_fd last", {"-signal_fd"}, 255, "",
         "-signal_fd must be followed by a descriptor number\n"},
        {"-signal_fd 0", {"-signal_fd", "0", "-run", "kt_stub"}, 255, "",
         "Invalid signal_fd value 0\n", {}, {}, {"mutatee_resumelog"}},
        {"-signal_fd abc", {"-signal_fd", "abc"}, 255, "", "Invalid signal_fd value abc\n"},
        {"-signal_fd -1 is accepted", {"-signal_fd", "-1", "-run", "kt_stub"}, 0, passed, "",
         {}, {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"unknown name", {"-run", "nosuch"}, 0, passed, notValid, {}, {}, {"mutatee_resumelog"}},
        {"unknown name, then the known one", {"-run", "nosuch", "kt_stub"}, 0, passed, notValid,
         {}, {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"the name twice runs once", {"-run", "kt_stub", "kt_stub"}, 0, passed, "", {},
         {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"-run name -verbose", {"-run", "kt_stub", "-verbose"}, 0, banner + passed, "", {},
         {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"-runall", {"-runall"}, 0, passed, "", {}, {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"arguments that select nothing", {"-verbose", "stray", "-mt", "4"}, 0, banner + passed, "",
         {}, {}, {"mutatee_resumelog"}},
        {"a failing test", {"-run", "kt_stub", "-fail"}, 255, "", "stub asked to fail\n", {},
         {{"mutatee_resumelog", "kt_stub\n0\n"}}},
        {"the resume log appends across runs", {"-run", "kt_stub"}, 0, passed, "",
         {{"mutatee_resumelog", "kt_stub\n0\n"}}, {{"mutatee_resumelog", "kt_stub\n0\nkt_stub\n1\n"}}},
        {"-resumelog names the log", {"-resumelog", "other", "-run", "kt_stub"}, 0, passed, "", {},
         {{"other", "kt_stub\n1\n"}}, {"mutatee_resumelog"}},
        {"an unwritable resume log", {"-resumelog", "no/such/dir", "-run", "kt_stub"}, 0, "",
         "Could not write to resume log\n"},
        {"-log -", {"-log", "-", "-run", "kt_stub", "-verbose"}, 0, banner + passed, "", {},
         {{"mutatee_resumelog", "kt_stub\n1\n"}}, {"-"}},
        {"-log to a file", {"-log", "run.log", "-run", "kt_stub", "-fail", "-verbose"}, 255, "", "",
         {{"run.log", "earlier\n"}}, {{"run.log", "earlier\n" + banner + "stub asked to fail\n"}}},
        {"an unwritable -log", {"-log", "no/such/dir", "-run", "kt_stub"}, 255, "",
         "Error opening log file no/such/dir\n", {}, {}, {"mutatee_resumelog"}},
        {"-signal_file truncates", {"-signal_file", "sig", "-run", "kt_stub"}, 0, passed, "",
         {{"sig", "old text"}}, {{"sig", ""}}},
        {"-signal_file creates", {"-signal_file", "sig"}, 0, passed, "", {}, {{"sig", ""}}},
        {"an uncreatable -signal_file", {"-signal_file", "no/such/dir"}, 255, "",
         "Could not create signal file no/such/dir\n"},
        {"-print-labels", {"-print-labels", "-run", "kt_stub"}, 0, "@kt_stub@\n" + passed, ""},
        {"-label replaces the label", {"-label", "mine", "-print-labels", "-run", "kt_stub"}, 0,
         "mine\n" + passed, ""},
        {"-print-labels without a selected test", {"-print-labels"}, 0, passed, ""},
        {"-dboutput copies the pretest log",
         {"-dboutput", "-run", "nosuch", "-run", "kt_stub", "-fail"}, 255, "", "stub asked to fail\n",
         {{"mutatee_dblog", "before\n"}},
         {{"mutatee_dblog", "before\n" + notValid},
          {"dblog.kt_stub", "before\n" + notValid},
          {"mutatee_resumelog", "kt_stub\n0\n"}}},
        {"-dboutput without a pretest log", {"-dboutput", "-run", "kt_stub"}, 0, passed, "", {},
         {}, {"mutatee_dblog", "dblog.kt_stub"}},
        {"-humanlog: no result line is ever written", {"-humanlog", "human", "-run", "kt_stub"}, 0,
         passed, "", {}, {}, {"human"}},
        {"-attach to a closed descriptor", {"-attach", "99", "-run", "kt_stub"}, 255, "",
         "*ERROR*: Writing to pipe\n", {}, {}, {"mutatee_resumelog"}},
        {"-attach -customattach never waits", {"-attach", "{fd}", "-customattach", "-run", "kt_stub"},
         0, passed, "", {}, {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"-attach -delayedattach never waits", {"-attach", "{fd}", "-delayedattach", "-run", "kt_stub"},
         0, passed, "", {}, {{"mutatee_resumelog", "kt_stub\n1\n"}}},
        {"-uniqueid", {"-uniqueid", "12", "-run", "kt_stub"}, 0, passed, ""},
    };
    return table;
}

class TargetOptions : public ::testing::TestWithParam<Variant> {};

// Failed expectations let the loop go on to later rows, but a failed ASSERT ends the table for
// this variant.
TEST_P(TargetOptions, TableOfRuns) {
    const Variant &v = GetParam();
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, because the logs append and a file left by one row would
        // change what the next one finds.
        ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        for (const auto &f : row.before)
            writeFile(dir.file(f.first), f.second);
        // The attach descriptor of the rows that give one: a pipe that stays empty, since
        // neither attach form here writes its mark.
        int pipeFds[2];
        // Made for every row, though few name it, so that the check for an attach mark below
        // covers the whole table.
        ASSERT_EQ(pipe(pipeFds), 0);
        std::vector<std::string> argv{program};
        for (const std::string &a : row.args)
            argv.push_back(a == "{fd}" ? std::to_string(pipeFds[1]) : a);
        RunOptions options;
        options.cwd = dir.path();
        // The command line names the descriptor by number, so it must be open under that same
        // number in the target.
        options.inheritFds = {pipeFds[1]};
        // Some rows demand that the target does not wait for an attach; the limit is there for a
        // run that does wait.
        options.timeoutSeconds = 20;
        RunResult r = runTarget(v.path, argv, options);
        // The parent's own write end has to go before the read: while a write end is open, an
        // empty pipe does not report end of file.
        close(pipeFds[1]);
        // Should some process still hold the write end, the read then fails at once with -1
        // instead of blocking the test.
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        char mark;
        // 0 is end of file with nothing written. A mark would give 1, and a write end still open
        // elsewhere -1, so both fail here.
        EXPECT_EQ(read(pipeFds[0], &mark, 1), 0) << "an attach mark was written";
        close(pipeFds[0]);

        EXPECT_EQ(r.exitCode(), row.status) << r.describe();
        EXPECT_EQ(r.out, forVariant(row.out, v));
        EXPECT_EQ(r.err, forVariant(row.err, v));
        for (const auto &f : row.after) {
            // Needed for rows such as "-signal_file creates", whose expected content is empty:
            // comparing text alone could not tell an empty file from a missing one.
            bool exists = false;
            EXPECT_EQ(readFile(dir.file(f.first), &exists), forVariant(f.second, v)) << f.first;
            EXPECT_TRUE(exists) << f.first;
        }
        for (const std::string &name : row.absent)
            EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name << " exists";
    }
}

// The generator turns the variant's name into the test's suffix, as in
// Variants/TargetOptions.TableOfRuns/a. googletest wants these suffixes unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Variants, TargetOptions, ::testing::ValuesIn(stubVariants),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
