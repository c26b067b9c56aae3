// Fresh names drawn by several threads at once are all distinct; one graph hashed by several
// threads at once gets the hashes it gets on one thread.
#include "omber/semantics/BinarySymbolicExpr.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A balanced graph over 32-bit constants, built without simplification and so not hashed yet.
Ptr balancedSums(std::uint64_t first, int levels) {
    std::vector<Ptr> row;
    for (std::uint64_t i = 0; i < (std::uint64_t(1) << levels); ++i)
        row.push_back(makeInteger(32, first + i));
    while (row.size() > 1) {
        std::vector<Ptr> up;
        for (std::size_t i = 0; i + 1 < row.size(); i += 2)
            up.push_back(Ptr(new Interior(0, OpAdd, row[i], row[i + 1])));
        row.swap(up);
    }
    return row[0];
}

TEST(HashThreads, OneGraphHashedByManyThreadsAtOnce) {
    const int nThreads = 8, levels = 12;
    const std::uint64_t expected = balancedSums(7, levels)->hash();
    for (int round = 0; round < 20; ++round) {
        Ptr shared = balancedSums(7, levels);
        ASSERT_FALSE(shared->isHashed());
        // Only raw pointers cross threads: the reference counts are not shared-safe.
        Node *root = getRawPointer(shared);
        Node *left = getRawPointer(shared->isInteriorNode()->child(0));
        std::atomic<int> ready(0);
        std::vector<std::uint64_t> seen(nThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < nThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < nThreads) {
                }
                // Half start inside the graph, so the walks meet part-way.
                if (t % 2)
                    left->hash();
                seen[t] = root->hash();
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < nThreads; ++t)
            EXPECT_EQ(seen[t], expected) << "round " << round << " thread " << t;
    }
}

} // namespace
