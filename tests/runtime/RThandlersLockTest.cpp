/*
 * Runs the runtime's two table handlers over small hand-made tables and checks the lock's results
 * for one thread and for several. The stub functions each append a letter to one shared string, so
 * after a handler returns the string shows which functions ran and in what order. The string is
 * therefore cleared before each handler call. The lock tests look at the return codes, the lock's
 * two fields and a counter that the lock alone protects.
 */
#include "RTcommon.h"
#include "RTplatform.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
std::string ran;
} // namespace

extern "C" {
void rtTestCtorA() { ran += "A"; }
void rtTestCtorB() { ran += "B"; }
void rtTestCtorC() { ran += "C"; }
void rtTestDtorA() { ran += "a"; }
void rtTestDtorB() { ran += "b"; }
}

// The tables the rewriter would put into a program: functions mixed with the place holders 0
// and all ones, each table between its begin and end symbols.
asm(".pushsection .data.rt_test_tables,\"aw\"\n"
    ".balign 8\n"
    ".globl TRAVEXctors_begin\nTRAVEXctors_begin:\n"
    ".quad rtTestCtorA\n.quad 0\n.quad -1\n.quad rtTestCtorB\n.quad rtTestCtorC\n"
    ".globl TRAVEXctors_end\nTRAVEXctors_end:\n"
    ".globl TRAVEXdtors_begin\nTRAVEXdtors_begin:\n"
    ".quad -1\n.quad rtTestDtorA\n.quad 0\n.quad rtTestDtorB\n"
    ".globl TRAVEXdtors_end\nTRAVEXdtors_end:\n"
    ".popsection\n");

namespace {

// The constructor table holds A, 0, all ones, B, C and gives "ABC"; the destructor table holds all
// ones, a, 0, b and gives "ab". Calling either place holder as a function would crash the test.
TEST(RuntimeHandlers, TablesRunInOrderSkippingPlaceHolders) {
    ran.clear();
    TRAVEXBaseInitCalls = 0;
    TRAVEXglobal_ctors_handler();
    EXPECT_EQ(ran, "ABC");
    EXPECT_EQ(TRAVEXBaseInitCalls, 1) << "the library's own start follows the constructors";
    ran.clear();
    TRAVEXglobal_dtors_handler();
    EXPECT_EQ(ran, "ab") << "destructors run in table order";
    // Still 1 from the constructor run: the destructor handler must not start the library again.
    EXPECT_EQ(TRAVEXBaseInitCalls, 1);
}

TEST(RuntimeLock, OwnerReentryGivesMinusTwoAndKeepsTheLock) {
    tc_lock_t lock = {0, TC_LOCK_NO_OWNER};
    ASSERT_EQ(tc_lock_lock(&lock), 0);
    EXPECT_EQ(tc_lock_lock(&lock), -2);
    EXPECT_EQ(lock.mutex, 1);
    EXPECT_EQ(lock.tid, trx_pthread_self());
    tc_lock_unlock(&lock);
    EXPECT_EQ(lock.mutex, 0);
    EXPECT_EQ(lock.tid, TC_LOCK_NO_OWNER);
    // Another thread takes it once it is free.
    int other = 1;
    std::thread([&] {
        other = tc_lock_lock(&lock);
        tc_lock_unlock(&lock);
    }).join();
    EXPECT_EQ(other, 0);
}

TEST(RuntimeLock, ContendedCountStaysExact) {
    tc_lock_t lock = {0, TC_LOCK_NO_OWNER};
    long count = 0;
    const int threads = 4, rounds = 20000;
    std::vector<std::thread> pool;
    int failures = 0;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                if (tc_lock_lock(&lock) != 0) {
                    // Atomic, because a thread whose lock call failed does not hold the lock.
                    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
                    continue;
                }
                // A plain increment on purpose: two threads inside the lock at once could lose a
                // count, and the total would fall short of 4 * 20000 = 80000.
                ++count;
                tc_lock_unlock(&lock);
            }
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count, long(threads) * rounds);
}

} // namespace
