// A writer thread swaps the table under the guard protocol while readers translate.
#include "RTcommon.h"

#include "TranslationTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Being release stores, none of them can become visible before the ones made earlier: a reader
// that sees a new entry can also see that the first guard has moved.
void store32(int32_t &v, int32_t x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }
void store64(uint64_t &v, uint64_t x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

// Meant for one writer at a time, since the guard is read without synchronization. The guards are
// equal at rest and differ during a change. After a switch from A to B the third entry still holds
// A's range, and only the count of 2 hides it.
void writeTable(const RTtestRange *t, int n) {
    const int32_t g = RTmemoryMapper.guard1 + 1;
    store32(RTmemoryMapper.guard1, g); // the table is changing
    for (int i = 0; i < n; ++i) {
        RTmemoryMapperEntry &e = RTmemoryMapper.entries[i];
        store64(e.lo, t[i].lo);
        store64(e.hi, t[i].hi);
        __atomic_store_n(&e.shift, t[i].shift, __ATOMIC_RELEASE);
    }
    store32(RTmemoryMapper.size, n);
    store32(RTmemoryMapper.guard2, g); // and done
}

TEST(RuntimeTranslateThreads, EveryAnswerBelongsToOneTable) {
    // Installed before any reader starts: with an empty table 0x3000 would come back as 0x3000,
    // while A gives 0 and B gives 0xa000.
    writeTable(RTtestTableA, RTtestSizeA);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, answers{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
                for (int i = 0; i < RTtestProbeCount; ++i) {
                    const uint64_t a = RTtestProbes[i];
                    const uint64_t got = RTtranslateMemory(a);
                    if (got != RTtestExpected(RTtestTableA, RTtestSizeA, a) &&
                        got != RTtestExpected(RTtestTableB, RTtestSizeB, a))
                        ++wrong;
                    ++answers;
                }
        });
    // Swap until the readers have seen plenty of both tables and of changes in between.
    for (long round = 0; round < 20000 || (answers.load() < 200000 && round < 50000000); ++round) {
        if (round % 2)
            writeTable(RTtestTableA, RTtestSizeA);
        else
            writeTable(RTtestTableB, RTtestSizeB);
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << answers.load();
    EXPECT_GT(answers.load(), 0);
}

} // namespace
