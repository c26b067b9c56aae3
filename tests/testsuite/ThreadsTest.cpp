// The thread, lock and barrier wrappers under several threads.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "mutatee_util.h"

namespace {

// One round's state, kept on the test's stack and handed to its workers by pointer, so they must
// be joined before it goes out of scope.
struct Shared {
    testbarrier_t barrier;
    testlock_t lock;
    std::atomic<int> arrived{0};
    int guarded = 0;
    int workers = 0;
};

void *worker(void *p) {
    Shared *s = static_cast<Shared *>(p);
    // Counted before the wait, so whoever gets past the barrier sees the full number: with four
    // workers, five.
    s->arrived.fetch_add(1);
    waitTestBarrier(&s->barrier);
    // Nobody leaves the barrier before everyone, the main thread included, reached it.
    int seen = s->arrived.load();
    for (int i = 0; i < 1000; ++i) {
        testLock(&s->lock);
        // A plain read and write with no atomic: an increment is lost if the lock ever lets two
        // threads in.
        s->guarded = s->guarded + 1;
        testUnlock(&s->lock);
        if (i % 100 == 0)
            schedYield();
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(seen));
}

TEST(ThreadHelpers, BarrierForWorkersAndMain) {
    for (int n : {1, 4, 16}) {
        SCOPED_TRACE(n);
        Shared s;
        s.workers = n;
        initThreads();
        initBarrier(&s.barrier, static_cast<unsigned>(n + 1));
        initLock(&s.lock);
        std::vector<thread_t> threads;
        for (int i = 0; i < n; ++i) {
            thread_t t = spawnNewThread(worker, &s);
            ASSERT_NE(thread_int(t), 0u);
            EXPECT_EQ(threads_equal(t, threadSelf()), 0);
            threads.push_back(t);
        }
        // Main counts itself before waiting too; otherwise a released worker could return n
        // instead of n + 1.
        s.arrived.fetch_add(1);
        waitTestBarrier(&s.barrier);
        // Joining orders the workers' writes before the read of guarded and ends their use of the
        // barrier before it is destroyed.
        for (thread_t t : threads)
            EXPECT_EQ(reinterpret_cast<intptr_t>(joinThread(t)), n + 1);
        EXPECT_EQ(s.guarded, n * 1000);
        pthread_barrier_destroy(&s.barrier);
    }
}

void *reportSelf(void *p) {
    *static_cast<thread_t *>(p) = threadSelf();
    return nullptr;
}

TEST(ThreadHelpers, Identity) {
    EXPECT_EQ(threads_equal(threadSelf(), threadSelf()), 1);
    EXPECT_EQ(thread_int(threadSelf()), static_cast<unsigned long>(pthread_self()));
    thread_t seen{};
    thread_t t = spawnNewThread(reportSelf, &seen);
    joinThread(t);
    // Read only after the join, which makes the thread's write to seen visible here.
    EXPECT_EQ(threads_equal(seen, t), 1);
    EXPECT_EQ(threads_equal(seen, threadSelf()), 0);
}

} // namespace
