// Making edges from many threads at once: the record list loses and repeats none, also while a
// walker reads it.
#include "CFGFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace Travex;
using namespace Travex::Varnel;

// Eight workers each add 100000 edges between the same two blocks through one factory while a
// ninth thread walks the list. After every thread is joined, the list is checked against the
// pointers the workers kept.
TEST(CFGFactoryThreads, ConcurrentEdgesLandInTheListEachOnce) {
    const unsigned threads = 8, perThread = 100000;
    CodeSource source(Arch_x86_64);
    CodeObject obj(&source);
    CFGFactory fact;
    Function *f = fact._mkfunc(0x1000, HINT, "f", &obj, nullptr, &source);
    Block *a = fact._mkblock(f, nullptr, 0x1000);
    Block *b = fact._mkblock(f, nullptr, 0x1010);

    std::vector<std::vector<Edge *>> made(threads);
    std::atomic<bool> done{false};
    std::atomic<unsigned> walks{0};
    // A walker meets records whose link is still being stored and waits for it.
    std::thread walker([&] {
        // The acquire load pairs with the release store made after the workers are joined, so the
        // walks overlap the insertions.
        while (!done.load(std::memory_order_acquire)) {
            unsigned n = 0;
            // Reading object in each record makes the walker touch what a record carries, not just
            // its link.
            for (auto *r = fact.edgeRecords(); r; r = CFGFactory::nextRecord(r))
                n += r->object != nullptr;
            walks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each worker fills only its own vector, and the outer one already has its full size,
            // so no lock is needed here.
            made[t].reserve(perThread);
            // The remainder cycles through the edge type values 0 to 9.
            for (unsigned i = 0; i < perThread; ++i)
                made[t].push_back(fact._mkedge(a, b, static_cast<EdgeTypeEnum>(i % 10)));
        });
    for (std::thread &w : workers)
        w.join();
    done.store(true, std::memory_order_release);
    walker.join();

    // The set drops repeats, so its size equals the record count of 800000 only if no edge is
    // listed twice.
    std::unordered_set<Edge *> listed;
    std::size_t records = 0;
    for (auto *r = fact.edgeRecords(); r; r = CFGFactory::nextRecord(r)) {
        ++records;
        listed.insert(r->object);
    }
    EXPECT_EQ(records, std::size_t(threads) * perThread);
    EXPECT_EQ(listed.size(), records) << "an edge is listed twice";
    for (const auto &v : made)
        for (Edge *e : v)
            ASSERT_EQ(listed.count(e), 1u);
    EXPECT_GT(walks.load(), 0u);
}
