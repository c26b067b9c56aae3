/*
 * Exercises a queue-based exclusive lock, a reader-writer lock and a thread wrapper, both step by
 * step and under load. The stepwise tests bring threads into a known order by polling the locks'
 * own fields, such as a queue tail or the reader counts, and go on once these show the expected
 * state. The load tests let eight threads change plain variables that the lock alone protects,
 * then compare totals after the join. A queue node passed to a lock has to stay in place until the
 * matching unlock returns.
 */
#include "TxThread.h"
#include "mcs-lock.h"
#include "pfq-rwlock.h"

#include "../ChildRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

const int threadCount = 8;
const int roundsPerThread = 20000;

// Waits for a state another thread is about to reach; the tests never wait for a time.
template <class Pred> void awaitState(Pred pred) {
    // There is no time limit, so a state that never arrives makes the test hang instead of fail.
    while (!pred())
        std::this_thread::yield();
}

// Each thread gets its own copy of the body and its index. All threads are joined before the
// return, so a body may capture the caller's locals by reference and the caller may read plain
// results afterwards.
template <class Body> void runThreads(int n, Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back(body, i);
    for (std::thread &t : threads)
        t.join();
}

TEST(McsLock, ExcludesUnderManyThreads) {
    mcs_lock_t lock;
    std::uint64_t counter = 0; // guarded by the lock alone
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    runThreads(threadCount, [&](int) {
        // One node per thread serves all rounds, because it is free for reuse once the unlock
        // returns.
        mcs_node_t me;
        for (int i = 0; i < roundsPerThread; ++i) {
            mcs_lock(&lock, &me);
            // Relaxed order is deliberate: these counters detect overlap without ordering the
            // threads themselves, so the plain counter below depends on the lock for its
            // visibility.
            if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
                overlap = true;
            ++counter;
            inside.fetch_sub(1, std::memory_order_relaxed);
            mcs_unlock(&lock, &me);
        }
    });
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, std::uint64_t(threadCount) * roundsPerThread);
    // A null tail means that nobody holds the lock or waits for it.
    EXPECT_EQ(lock.tail.load(), nullptr);
}

TEST(McsLock, TrylockTakesOnlyAFreeLock) {
    mcs_lock_t lock;
    mcs_node_t a, b;
    ASSERT_TRUE(mcs_trylock(&lock, &a));
    EXPECT_EQ(lock.tail.load(), &a);
    EXPECT_FALSE(mcs_trylock(&lock, &b));
    EXPECT_EQ(lock.tail.load(), &a) << "a failed trylock changes nothing";
    mcs_unlock(&lock, &a);
    EXPECT_EQ(lock.tail.load(), nullptr);
    EXPECT_TRUE(mcs_trylock(&lock, &b));
    mcs_unlock(&lock, &b);
    EXPECT_EQ(lock.tail.load(), nullptr);

    mcs_lock(&lock, &a); // the only holder, uncontended
    EXPECT_EQ(lock.tail.load(), &a);
    mcs_unlock(&lock, &a);
    EXPECT_EQ(lock.tail.load(), nullptr);
}

TEST(McsLock, TrylockMixedWithLockUnderManyThreads) {
    mcs_lock_t lock;
    std::uint64_t counter = 0;
    std::atomic<std::uint64_t> taken{0};
    runThreads(threadCount, [&](int id) {
        mcs_node_t me;
        for (int i = 0; i < roundsPerThread / 4; ++i) {
            // Even ids try and may fail, odd ids wait; the comma expression yields true after the
            // blocking call. The number of successes therefore varies from run to run, which is
            // why it is tallied in taken and not computed.
            bool held = (id % 2 == 0) ? mcs_trylock(&lock, &me) : (mcs_lock(&lock, &me), true);
            if (held) {
                ++counter;
                taken.fetch_add(1, std::memory_order_relaxed);
                // Only a successful attempt may unlock, since a failed trylock never put the node
                // in the queue.
                mcs_unlock(&lock, &me);
            }
        }
    });
    EXPECT_EQ(counter, taken.load());
    EXPECT_EQ(lock.tail.load(), nullptr);
}

// Waiters queue one at a time, each seen in the tail before the next starts, so the order of
// arrival is known without any timing; they must then get the lock in that order.
TEST(McsLock, HandsTheLockOnInArrivalOrder) {
    mcs_lock_t lock;
    mcs_node_t holder;
    mcs_lock(&lock, &holder);

    const int waiters = 5;
    // Sized before any thread starts, so the node addresses stay valid while other nodes point to
    // them.
    std::vector<mcs_node_t> nodes(waiters);
    std::vector<int> order; // guarded by the lock
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&, i] {
            mcs_lock(&lock, &nodes[i]);
            order.push_back(i);
            mcs_unlock(&lock, &nodes[i]);
        });
        // The holder still has the lock, so no waiter can leave and the tail stays at node i until
        // the next thread is started.
        awaitState([&] { return lock.tail.load() == &nodes[i]; });
    }
    mcs_unlock(&lock, &holder);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(lock.tail.load(), nullptr);
}

class PfqRwLock : public ::testing::Test {
protected:
    // Each test gets a new lock on the heap, and SetUp initializes it before the test body runs.
    std::unique_ptr<pfq_rwlock_t> lock{new pfq_rwlock_t};
    void SetUp() override { pfq_rwlock_init(lock.get()); }
    // The reader count starts at bit 8 of readers_in. The low bits carry the writer's state: bit 0
    // is the phase and bit 1 is set while a writer is present. A value of 0x403 would mean four
    // arrivals, a writer present and phase 1.
    std::uint32_t arrivals() const { return lock->readers_in.load() >> 8; }
    bool blocked(int phase) const { return lock->phase_blocked[phase].blocked.load(); }
};

TEST_F(PfqRwLock, FieldsSitInBlocksOfTheirOwn) {
    auto offset = [&](const void *p) {
        return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(lock.get());
    };
    // The list must follow the order of the fields in memory, because each offset is compared with
    // the one before it; a field listed out of order gives a negative distance and fails.
    std::vector<std::ptrdiff_t> offsets = {
        offset(&lock->readers_in),         offset(&lock->readers_out),
        offset(&lock->last_ticket),        offset(&lock->phase_blocked[0]),
        offset(&lock->phase_blocked[1]),   offset(&lock->writer_queue),
        offset(&lock->writer_node)};
    for (size_t i = 1; i < offsets.size(); ++i)
        EXPECT_GE(offsets[i] - offsets[i - 1], 128) << "field " << i;
}

TEST_F(PfqRwLock, InitResetsEveryField) {
    // Every field first gets a value other than its reset value; otherwise the checks could pass
    // on a new lock even if init skipped a field.
    lock->readers_in = 0x1203;
    lock->readers_out = 0x503;
    lock->last_ticket = 7;
    lock->phase_blocked[0].blocked = true;
    lock->phase_blocked[1].blocked = true;
    mcs_node_t node;
    lock->writer_queue.tail = &node;
    lock->writer_node = &node;
    pfq_rwlock_init(lock.get());
    EXPECT_EQ(lock->readers_in.load(), 0u);
    EXPECT_EQ(lock->readers_out.load(), 0u);
    EXPECT_EQ(lock->last_ticket.load(), 0u);
    EXPECT_FALSE(blocked(0));
    EXPECT_FALSE(blocked(1));
    EXPECT_EQ(lock->writer_queue.tail.load(), nullptr);
    EXPECT_EQ(lock->writer_node.load(), nullptr);
}

TEST_F(PfqRwLock, WriterWithoutReadersInsideDoesNotWait) {
    mcs_node_t me;
    // Three rounds cover both phases and the return to the first: the phase bit after each unlock
    // is 1, 0, 1. The reader that enters and leaves first makes the counts nonzero, so the writer
    // has to compare arrivals with departures.
    for (int round = 0; round < 3; ++round) {
        pfq_rwlock_read_lock(lock.get());
        pfq_rwlock_read_unlock(lock.get());
        pfq_rwlock_write_lock(lock.get(), &me); // would spin forever if it waited
        EXPECT_EQ(lock->readers_in.load() & 2, 2u);
        pfq_rwlock_write_unlock(lock.get(), &me);
        EXPECT_EQ(lock->readers_in.load() & 3, std::uint32_t((round + 1) % 2)) << "phase flips";
        EXPECT_EQ(lock->readers_out.load() & 3, std::uint32_t((round + 1) % 2));
    }
    EXPECT_EQ(lock->writer_queue.tail.load(), nullptr);
}

TEST_F(PfqRwLock, ReadersShareTheLock) {
    std::atomic<int> inside{0};
    runThreads(threadCount, [&](int) {
        pfq_rwlock_read_lock(lock.get());
        inside.fetch_add(1);
        // Every reader stays until all are inside: exclusive readers would never get here.
        awaitState([&] { return inside.load() == threadCount; });
        pfq_rwlock_read_unlock(lock.get());
    });
    // With every reader gone and no writer present, the two words agree in their counts and in
    // their low bits.
    EXPECT_EQ(lock->readers_in.load(), lock->readers_out.load());
}

TEST_F(PfqRwLock, WriterWaitsForTheReadersInside) {
    pfq_rwlock_read_lock(lock.get());
    // Both read locks are taken before the writer exists. Taken after its announcement, the second
    // one would wait for the writer, which in turn waits for the first.
    pfq_rwlock_read_lock(lock.get());
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        mcs_node_t me;
        pfq_rwlock_write_lock(lock.get(), &me);
        writing = true;
        pfq_rwlock_write_unlock(lock.get(), &me);
    });
    // The writer sets bit 1 in readers_out as part of announcing itself, so from here on it is
    // inside the write lock call and held up by the two readers.
    awaitState([&] { return (lock->readers_out.load() & 2) != 0; }); // writer announced
    EXPECT_FALSE(writing.load());
    pfq_rwlock_read_unlock(lock.get());
    EXPECT_FALSE(writing.load()) << "one reader is still inside";
    pfq_rwlock_read_unlock(lock.get());
    writer.join();
    EXPECT_TRUE(writing.load());
}

TEST_F(PfqRwLock, ReadersArrivingDuringAWriteWaitForIt) {
    mcs_node_t me;
    pfq_rwlock_write_lock(lock.get(), &me);
    // Bit 0 names the phase this writer uses, and that selects the flag on which arriving readers
    // wait.
    std::uint32_t phase = lock->readers_in.load() & 1;
    EXPECT_TRUE(blocked(phase));
    EXPECT_FALSE(blocked(phase ^ 1));

    std::uint64_t shared = 0; // written by the writer, read by the readers
    const int readers = 4;
    std::atomic<int> entered{0};
    // Each reader writes only its own element, so the vector needs no further protection.
    std::vector<std::uint64_t> seen(readers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i)
        threads.emplace_back([&, i] {
            pfq_rwlock_read_lock(lock.get());
            entered.fetch_add(1);
            seen[i] = shared;
            pfq_rwlock_read_unlock(lock.get());
        });
    // A reader is counted as arrived before it waits, so the count reaches four while all of them
    // are still held outside.
    awaitState([&] { return arrivals() == readers; });
    EXPECT_EQ(entered.load(), 0);
    // Written only after all readers have arrived. A reader that got in too early would record 0,
    // and seeing 42 depends on the write unlock publishing the value to them.
    shared = 42;
    pfq_rwlock_write_unlock(lock.get(), &me);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(seen, std::vector<std::uint64_t>(readers, 42));
    EXPECT_FALSE(blocked(phase));

    // The next writer blocks the other phase.
    pfq_rwlock_write_lock(lock.get(), &me);
    EXPECT_TRUE(blocked(phase ^ 1));
    EXPECT_FALSE(blocked(phase));
    pfq_rwlock_write_unlock(lock.get(), &me);
}

TEST_F(PfqRwLock, WritersServedInArrivalOrder) {
    mcs_node_t holder;
    pfq_rwlock_write_lock(lock.get(), &holder);
    const int writers = 4;
    std::vector<mcs_node_t> nodes(writers);
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            pfq_rwlock_write_lock(lock.get(), &nodes[i]);
            order.push_back(i);
            pfq_rwlock_write_unlock(lock.get(), &nodes[i]);
        });
        // A writer inside the lock keeps its place in the writer queue, so later writers line up
        // behind the holder and the tail shows each arrival.
        awaitState([&] { return lock->writer_queue.tail.load() == &nodes[i]; });
    }
    pfq_rwlock_write_unlock(lock.get(), &holder);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PfqRwLock, WritersExcludeReadersAndWritersUnderManyThreads) {
    std::uint64_t a = 0, b = 0; // a writer changes both; a reader must never see them differ
    std::atomic<int> readersInside{0}, writersInside{0};
    std::atomic<bool> fault{false};
    runThreads(threadCount, [&](int id) {
        mcs_node_t me;
        for (int i = 0; i < roundsPerThread / 4; ++i) {
            if ((i + id) % 4 == 0) {
                pfq_rwlock_write_lock(lock.get(), &me);
                // Each side raises its own counter before it looks at the other's. In the reverse
                // order, a reader and a writer entering together could both read zero and miss the
                // overlap.
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                    fault = true;
                ++a;
                ++b;
                writersInside.fetch_sub(1);
                pfq_rwlock_write_unlock(lock.get(), &me);
            } else {
                pfq_rwlock_read_lock(lock.get());
                readersInside.fetch_add(1);
                if (writersInside.load() != 0 || a != b)
                    fault = true;
                readersInside.fetch_sub(1);
                pfq_rwlock_read_unlock(lock.get());
            }
        }
    });
    EXPECT_FALSE(fault);
    // In each round i, two of the eight ids satisfy (i + id) % 4 == 0, which makes 2 * 5000 =
    // 10000 writes. A thread count that is not a multiple of 4 may break this formula.
    EXPECT_EQ(a, std::uint64_t(threadCount) * (roundsPerThread / 4) / 4);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lock->readers_in.load(), lock->readers_out.load());
}

void addOne(void *p) {
    static_cast<std::atomic<int> *>(p)->fetch_add(1);
}

TEST(TxThreadTest, SpawnRunsTheFunctionAndJoinWaitsForIt) {
    // The vector has its final size from the start, so no TxThread is moved while its thread runs.
    std::vector<TxThread> threads(threadCount);
    std::atomic<int> calls{0};
    for (TxThread &t : threads) {
        EXPECT_EQ(t.id(), 0) << "never spawned";
        ASSERT_TRUE(t.spawn(addOne, &calls));
        EXPECT_NE(t.id(), 0);
        // The id belongs to the new thread, not to the one that called spawn.
        EXPECT_NE(t.id(), TxThread::self());
    }
    for (TxThread &t : threads)
        EXPECT_TRUE(t.join());
    EXPECT_EQ(calls.load(), threadCount);
    EXPECT_NE(threads[0].id(), 0) << "the handle stays after the join";
    EXPECT_EQ(TxThread::self(), static_cast<long>(pthread_self()));
}

void reportSelf(void *p) {
    *static_cast<long *>(p) = TxThread::self();
}

TEST(TxThreadTest, IdIsTheThreadsOwnHandle) {
    TxThread t;
    // A plain long is enough, because it is read only after the join, which orders the thread's
    // write before the read.
    long seenInside = 0;
    ASSERT_TRUE(t.spawn(reportSelf, &seenInside));
    ASSERT_TRUE(t.join());
    EXPECT_EQ(seenInside, t.id());
}

// Argument for checkOwnId: the TxThread that runs it and a tally shared by all the threads.
struct SelfCheck {
    TxThread *thread;
    std::atomic<int> *wrong;
};

void checkOwnId(void *p) {
    SelfCheck *c = static_cast<SelfCheck *>(p);
    // This may run before spawn has returned to its caller, so the id has to be in place before
    // the new thread's function starts.
    if (c->thread->id() != TxThread::self())
        c->wrong->fetch_add(1);
}

TEST(TxThreadTest, ASpawnedThreadSeesItsOwnIdFromItsFirstStep) {
    // The new thread asks its own TxThread at once, racing the spawner's return.
    const int n = 192;
    std::vector<TxThread> threads(n);
    std::vector<SelfCheck> checks(n);
    std::atomic<int> wrong{0};
    for (int i = 0; i < n; ++i) {
        // Filled in before the spawn, since the new thread reads it immediately. Both vectors keep
        // their size, so the stored pointers stay valid.
        checks[i] = SelfCheck{&threads[i], &wrong};
        ASSERT_TRUE(threads[i].spawn(checkOwnId, &checks[i]));
    }
    for (TxThread &t : threads)
        EXPECT_TRUE(t.join());
    EXPECT_EQ(0, wrong.load());
}

// A child whose address space cannot take another thread stack: spawn must say so.
TEST(TxThreadTest, SpawnReportsAThreadThatCannotBeCreated) {
    if (!TestSupport::canBoundMemory())
        GTEST_SKIP() << "the sanitizers' own reservations do not survive an address-space limit";
    std::string text = TestSupport::runWithBoundedMemory(64 * 1024, [] {
        // This runs in the child process, and its result comes back as text. The id is included to
        // show that a refused spawn leaves it at 0; join is not called, as it requires a thread
        // that was spawned.
        TxThread t;
        std::atomic<int> calls{0};
        bool spawned = t.spawn(addOne, &calls);
        return std::string(spawned ? "spawned" : "refused") + " " + std::to_string(t.id());
    });
    EXPECT_EQ(text, "refused 0");
}

// Receives the TxThread that is running it, so the join targets the calling thread.
void joinItself(void *p) {
    static_cast<TxThread *>(p)->join();
}

TEST(TxThreadDeathTest, JoinOnlyAfterSpawnAndFromAnotherThread) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Here the first half of the condition fails, as nothing was spawned. The parentheses are
    // escaped because the expected text is a regular expression.
    EXPECT_DEATH(
        {
            TxThread t;
            t.join();
        },
        "live && pthread_self\\(\\) != thrd");
    // Here the second half fails, inside the spawned thread. The main thread only pauses, so the
    // failed check is what ends the process; the loop covers pause returning after a signal.
    EXPECT_DEATH(
        {
            static TxThread t;
            t.spawn(joinItself, &t);
            for (;;)
                pause();
        },
        "live && pthread_self\\(\\) != thrd");
}

} // namespace
