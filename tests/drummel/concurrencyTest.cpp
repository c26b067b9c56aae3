/*
 * Runs local stack walks in four threads at once, while the same threads store and read the last
 * error and switch the debug output on and off. A thread counts a failure when its walk is too
 * short or lacks the function that made it. The counter is atomic and is judged after the threads
 * have been joined.
 */
#include "DrmWalker.h"
#include "drummelErrors.h"
#include "walkerC.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The names of a local walk, through the C interface.
__attribute__((noinline)) std::vector<std::string> walkNames() {
    std::unique_ptr<Travex::Drummel::Walker> walker(
        static_cast<Travex::Drummel::Walker *>(newWalkerLocal()));
    Drumlin_frame *frames = nullptr;
    int32_t count = 0;
    std::vector<std::string> names;
    if (walkStack(walker.get(), &frames, &count) != 0)
        names.push_back("walk failed");
    // A failed walk may leave no array. The names then hold just "walk failed", which the caller
    // counts as a failure for having fewer than three entries.
    for (int32_t i = 0; frames && i < count; ++i) {
        char *name = nullptr;
        // A frame without a name keeps its place with an empty string. The pointer is reset for
        // each frame, so no name is freed twice.
        names.push_back(frameGetName(frames[i], &name) == 0 ? name : "");
        freeName(name);
    }
    if (frames)
        freeDrumlin(frames, count);
    return names;
}

// Walkers in several threads share the files' DWARF views, the symbol readers, the last error
// and the debug channel.
TEST(DrummelThreads, LocalWalksLastErrorAndDebugLinesAtOnce) {
    FILE *channel = std::tmpfile();
    Travex::Drummel::setDebugChannel(channel);
    Travex::Drummel::setDebug(true);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                std::vector<std::string> names = walkNames();
                bool foundCaller = false;
                for (const std::string &n : names)
                    foundCaller |= n.find("walkNames") != std::string::npos;
                if (names.size() < 3 || !foundCaller)
                    ++failures;
                Travex::Drummel::setLastError(static_cast<unsigned>(t), "thread");
                (void)Travex::Drummel::getLastError();
                (void)Travex::Drummel::getLastErrorMsg();
                // Halfway through, threads 0 and 2 switch the output on and threads 1 and 3 switch
                // it off, so the setting changes while other threads may be printing.
                if (round == 5)
                    Travex::Drummel::setDebug(t % 2 == 0);
            }
        });
    for (std::thread &t : threads)
        t.join();
    Travex::Drummel::setDebug(false);
    EXPECT_EQ(failures.load(), 0);
    // The threads store different codes but the same text, so this holds whichever thread stored
    // last. It also shows that an error set in another thread is visible here.
    EXPECT_EQ(std::string(Travex::Drummel::getLastErrorMsg()), "thread");
    std::fclose(channel);
}

} // namespace
