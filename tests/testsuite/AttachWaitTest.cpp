// Attach mode with nobody attaching: the target writes its one mark, waits about 30 seconds
// for the controller and gives up with status 255. Both variants wait side by side.
#include <chrono>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TargetPaths.h"
#include "TargetRun.h"

using namespace TargetControl;

TEST(AttachWait, NobodyAttachesWithinThirtySeconds) {
    struct Waiting {
        std::unique_ptr<ScratchDir> dir;
        int readFd;
        std::unique_ptr<RunningTarget> target;
    };
    std::vector<Waiting> runs;
    // One clock start, taken before the first launch, serves both runs, so each measured time also
    // includes launching the targets and draining any earlier run.
    auto start = std::chrono::steady_clock::now();
    for (const Variant &v : stubVariants) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Waiting w{std::make_unique<ScratchDir>(), fds[0], nullptr};
        RunOptions options;
        options.cwd = w.dir->path();
        options.inheritFds = {fds[1]};
        options.timeoutSeconds = 60;
        w.target = std::make_unique<RunningTarget>(
            v.path, std::vector<std::string>{"stub-target", "-attach", std::to_string(fds[1]), "-run", "kt_stub"},
            options);
        // The parent must drop its copy of the write end, or the read loop below would never see
        // end of file, even after the target exits.
        close(fds[1]);
        runs.push_back(std::move(w));
    }
    for (Waiting &w : runs) {
        std::string marks;
        char c;
        // Blocks until every copy of the write end is closed, so the first run's loop can absorb
        // most of the wait; a read error also ends it.
        while (read(w.readFd, &c, 1) == 1)
            marks += c;
        close(w.readFd);
        EXPECT_EQ(marks, "T");
        RunResult r = w.target->finish();
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exitCode(), 255) << r.describe();
        EXPECT_GE(waited, 29.0);
        // Waits run one after the other would put the second run near 60 seconds, past this bound;
        // overlapping ones both end near 30.
        EXPECT_LT(waited, 45.0);
        std::string pid = std::to_string(w.target->pid());
        EXPECT_EQ(r.out, "mutatee " + pid + ": Waiting for mutator to attach...\n"
                         "mutatee: mutator attach problem, failing...\n");
        EXPECT_EQ(r.err, "");
        // The test was never run.
        EXPECT_NE(access((w.dir->path() + "/mutatee_resumelog").c_str(), F_OK), 0);
    }
}
