// Fresh names drawn by several threads at once are all distinct.
#include "omber/semantics/BinarySymbolicExpr.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;

TEST(NameCounterThreads, FreshNamesAreDistinct) {
    const int nThreads = 8, perThread = 2000;
    std::vector<std::vector<std::uint64_t>> ids(nThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each thread has its own leaves; only the counter is shared.
                Ptr leaf = (i % 3) ? makeVariable(32) : makeMemory(32, 8);
                ids[t].push_back(leaf->isLeafNode()->nameId());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<std::uint64_t> all;
    for (const std::vector<std::uint64_t> &some : ids) {
        for (std::size_t i = 1; i < some.size(); ++i)
            EXPECT_LT(some[i - 1], some[i]);  // each thread sees the counter grow
        all.insert(some.begin(), some.end());
    }
    EXPECT_EQ(all.size(), std::size_t(nThreads * perThread));
}

} // namespace
