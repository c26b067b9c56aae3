// The process-wide pieces of the utility library reached from several threads at once.
#include "omber/util/Combinatorics.h"
#include "omber/util/LibraryInit.h"

#include "CountingMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const int nthreads = 8;

// Runs body(t) for t = 0 to 7, each thread with its own copy of the callable. The join before the
// return keeps locals that the tests' lambdas capture by reference alive for the threads, and lets
// the caller read them afterwards without a lock.
template <class Body>
void runThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; ++t)
        threads.emplace_back(body, t);
    for (std::thread &t : threads)
        t.join();
}

TEST(UtilityThreads, StartUpCheckPreparesMessagesOnce) {
    std::atomic<int> accepted(0);
    runThreads([&](int) {
        for (int i = 0; i < 100; ++i)
            accepted += Tindle::initializeLibrary(0, 1, 0, false);
    });
    EXPECT_EQ(nthreads * 100, accepted.load());
    EXPECT_EQ(1, TestSupport::messageSetups());
}

TEST(UtilityThreads, SequentialNamesAreNeverHandedOutTwice) {
    const int perThread = 2000;
    std::vector<std::vector<std::string>> names(nthreads);
    runThreads([&](int t) {
        // Thread t appends to names[t] alone, and the outer vector has its full size beforehand,
        // so the lists need no lock.
        for (int i = 0; i < perThread; ++i)
            names[t].push_back(Tindle::generateSequentialName(4));
    });
    std::set<std::string> distinct;
    for (const auto &list : names)
        distinct.insert(list.begin(), list.end());
    // The set drops duplicates, so one repeated name would leave fewer than 8 * 2000 = 16000.
    EXPECT_EQ(std::size_t(nthreads * perThread), distinct.size());
}

TEST(UtilityThreads, CoinFlipsFromManyThreads) {
    std::atomic<int> heads(0), tails(0);
    runThreads([&](int) {
        for (int i = 0; i < 1000; ++i)
            ++(Combinatorics::flip_coin() ? heads : tails);
    });
    EXPECT_EQ(nthreads * 1000, heads + tails);
    EXPECT_GT(heads.load(), 0);
    EXPECT_GT(tails.load(), 0);
}

} // namespace
