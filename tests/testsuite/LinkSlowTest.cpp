// The link's wait for its connection information at full length: taken at 29 seconds, and
// the end with status 254 when none comes in 30.
#include "LinkTestSupport.h"

#include <thread>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "TargetRun.h"

using namespace TargetControl;
using namespace LinkTest;

TEST(LinkSlow, InformationAtTwentyNineSeconds) {
    RunOptions options;
    // The limit has to exceed the 30 s wait under test, or the run would be cut off first.
    options.timeoutSeconds = 60;
    RunResult r = runFunction(
        [] {
            ControllerSocket socket;
            std::string problem;
            std::thread controller([&] {
                // Leaves one second of the wait, which is already running on the main thread.
                std::this_thread::sleep_for(std::chrono::seconds(29));
                announce(socket.info());
                if (!socket.accept(5, getpid()) || !socket.receivePid(5) || !socket.sendCode(HANDSHAKE_CODE))
                    problem = socket.error();
            });
            int result = initKettrinTest(nullptr, nullptr);
            // The join comes before problem is read, because the controller thread writes it
            // without a lock.
            controller.join();
            printf("%d %s", result, problem.c_str());
            return 0;
        },
        options);
    EXPECT_EQ(r.out, "0 ") << r.describe();
}

TEST(LinkSlow, NoInformationInThirtySeconds) {
    RunOptions options;
    options.timeoutSeconds = 60;
    auto start = std::chrono::steady_clock::now();
    // A return from the call would give 0 or 1, so a status of 254 can only mean that the call
    // itself ended the process.
    RunResult r = runFunction([] { return initKettrinTest(nullptr, nullptr) == 0 ? 0 : 1; }, options);
    double took = secondsSince(start);
    EXPECT_EQ(r.exitCode(), 254) << r.describe();
    EXPECT_EQ(r.err, "Mutatee timeout\n");
    EXPECT_GE(took, 30.0);
    // The 15 s above the nominal wait allow for a loaded machine.
    EXPECT_LT(took, 45.0);
}
