// The small-object pool: size classes, chunks, free lists and the random index behind them.
#include "omber/util/PoolAllocator.h"
#include "omber/util/Synchronization.h"

#include <boost/random/mersenne_twister.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using Tindle::PoolAllocator;

namespace {
// Blocks from the global allocator not yet given back, counted by the operators below.
std::atomic<long> liveBlocks{0};
} // namespace

// The replacements below pair malloc with free. GCC sees the free after inlining a
// replaced operator new into a caller and warns of a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    ++liveBlocks;
    return p;
}
namespace {
void releaseBlock(void *p) noexcept {
    if (p)
        --liveBlocks;
    std::free(p);
}
} // namespace
void operator delete(void *p) noexcept { releaseBlock(p); }
void operator delete(void *p, std::size_t) noexcept { releaseBlock(p); }

namespace {

// Every thread draws from its own engine, starting at the engine's first output; a new thread
// is therefore a fresh start for the draws the pool makes in it.
template <class F> void inFreshThread(F body) {
    std::thread thread(body);
    thread.join();
}

std::size_t chunksOfAllPools(const PoolAllocator &pool) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < PoolAllocator::N_POOLS; ++i)
        n += pool.nChunks(i);
    return n;
}

struct SizeClassRow {
    std::size_t request, pool, cellSize;
};

TEST(PoolAllocator, RequestsTakeTheSmallestCellThatHoldsThem) {
    const SizeClassRow rows[] = {
        {1, 0, 8},     {8, 0, 8},     {9, 1, 12},     {12, 1, 12},    {13, 2, 16},
        {16, 2, 16},   {17, 3, 20},   {128, 30, 128}, {129, 31, 132}, {132, 31, 132},
    };
    for (const SizeClassRow &row : rows) {
        auto pool = std::make_unique<PoolAllocator>();
        void *p = pool->allocate(row.request);
        std::memset(p, 0xab, row.request);
        EXPECT_EQ(pool->cellSize(row.pool), row.cellSize) << row.request;
        EXPECT_EQ(pool->nChunks(row.pool), 1u) << row.request;
        EXPECT_EQ(chunksOfAllPools(*pool), 1u) << row.request;
        pool->deallocate(p, row.request);
    }
}

TEST(PoolAllocator, LargeRequestsBypassThePools) {
    auto pool = std::make_unique<PoolAllocator>();
    for (std::size_t size : {133, 134, 4096, 1 << 20}) {
        void *p = pool->allocate(size);
        std::memset(p, 0xcd, size);
        pool->deallocate(p, size);   // back to the global allocator (the leak check would see it)
    }
    EXPECT_EQ(chunksOfAllPools(*pool), 0u);
}

TEST(PoolAllocator, ReleasingNullDoesNothing) {
    auto pool = std::make_unique<PoolAllocator>();
    pool->deallocate(nullptr, 0);
    pool->deallocate(nullptr, 12);
    EXPECT_EQ(chunksOfAllPools(*pool), 0u);
}

// The allocator takes a chunk exactly when the drawn free list is empty, hands a fresh chunk's
// cells out in ascending address order, and cuts floor(40960 / cell size) cells from a chunk.
// The test replays the draws with its own engine and checks every address and chunk count.
struct ChunkRow {
    std::size_t request, cellSize, cellsPerChunk;
};

TEST(PoolAllocator, ChunksAreCutIntoCellsForTheDrawnList) {
    const ChunkRow rows[] = {{8, 8, 5120}, {12, 12, 3413}, {130, 132, 310}};
    for (const ChunkRow &row : rows) {
        inFreshThread([&row] {
            auto pool = std::make_unique<PoolAllocator>();
            const std::size_t pn = PoolAllocator::poolNumber(row.request);
            boost::random::mt11213b replay;
            std::vector<std::size_t> picks(PoolAllocator::N_FREE_LISTS, 0);
            std::vector<char *> last(PoolAllocator::N_FREE_LISTS, nullptr);
            std::size_t expectedChunks = 0;
            // Enough allocations for every list to empty its first chunk.
            const std::size_t n = row.cellsPerChunk * PoolAllocator::N_FREE_LISTS * 5 / 4;
            for (std::size_t i = 0; i < n; ++i) {
                char *cell = static_cast<char *>(pool->allocate(row.request));
                std::size_t list = replay() % PoolAllocator::N_FREE_LISTS;
                if (picks[list]++ % row.cellsPerChunk == 0) {
                    ++expectedChunks;   // the list was empty: a new chunk, though others hold cells
                } else if (cell != last[list] + row.cellSize) {
                    ADD_FAILURE() << "cell " << i << " of size " << row.cellSize
                                  << " is not the next one of its chunk";
                    return;
                }
                last[list] = cell;
                if (pool->nChunks(pn) != expectedChunks) {
                    ADD_FAILURE() << "after " << i + 1 << " cells of size " << row.cellSize << ": "
                                  << pool->nChunks(pn) << " chunks, expected " << expectedChunks;
                    return;
                }
            }
        });
    }
}

TEST(PoolAllocator, HandedOutCellsBeginWithZeroBytes) {
    inFreshThread([] {
        auto pool = std::make_unique<PoolAllocator>();
        std::vector<void *> live;
        for (int round = 0; round < 20000; ++round) {
            void *p = pool->allocate(24);
            std::uint64_t head;
            std::memcpy(&head, p, sizeof head);
            if (head != 0) {
                ADD_FAILURE() << "cell " << round << " starts with " << std::hex << head;
                return;
            }
            std::memset(p, 0xee, 24);   // dirty it, so that reused cells are checked too
            live.push_back(p);
            if (round % 3 == 2) {
                pool->deallocate(live.front(), 24);
                live.erase(live.begin());
            }
        }
        for (void *p : live)
            pool->deallocate(p, 24);
    });
}

TEST(PoolAllocator, ReleasedCellsAreReused) {
    inFreshThread([] {
        auto pool = std::make_unique<PoolAllocator>();
        for (int round = 0; round < 1000000; ++round)
            pool->deallocate(pool->allocate(40), 40);
        // Cells come back, spread over the lists: no list ever needs a second chunk.
        EXPECT_LE(pool->nChunks(PoolAllocator::poolNumber(40)), std::size_t(PoolAllocator::N_FREE_LISTS));
    });
}

// The free cells of a thread that ended serve the threads after it.
TEST(PoolAllocator, CellsOfAnEndedThreadAreReused) {
    auto pool = std::make_unique<PoolAllocator>();
    const std::size_t n = 1000000, pn = PoolAllocator::poolNumber(8);
    std::vector<void *> cells(n);
    inFreshThread([&] {
        for (void *&p : cells)
            p = pool->allocate(8);
    });
    inFreshThread([&] {   // released by another thread than the one that took them
        for (void *p : cells)
            pool->deallocate(p, 8);
    });
    const std::size_t before = pool->nChunks(pn);
    ASSERT_GE(before, n / (PoolAllocator::CHUNK_SIZE / 8));
    inFreshThread([&] {
        for (void *&p : cells)
            p = pool->allocate(8);
    });
    // The lists may keep up to a chunk's worth of cells each unused; anything more would be
    // memory lost with the thread that released it.
    EXPECT_LE(pool->nChunks(pn), before + PoolAllocator::N_FREE_LISTS);
    for (void *p : cells)
        pool->deallocate(p, 8);
}

// A thread's lists in a pool of its own go when the pool goes, not only when the thread ends:
// a thread that makes and drops many pools keeps nothing of them.
TEST(PoolAllocator, ListsOfDestroyedPoolsAreNotKept) {
    auto makeAndDrop = [] {
        auto pool = std::make_unique<PoolAllocator>();
        pool->deallocate(pool->allocate(8), 8);
    };
    makeAndDrop();
    const long before = liveBlocks;
    for (int i = 0; i < 1000; ++i)
        makeAndDrop();
    EXPECT_LE(liveBlocks - before, 8);
}

class PoolAllocatorDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PoolAllocatorDeath, ZeroByteRequests) {
    PoolAllocator *pool = new PoolAllocator;
    EXPECT_DEATH(pool->allocate(0), "assertion failed: required: size>0");
    void *p = pool->allocate(8);
    EXPECT_DEATH(pool->deallocate(p, 0), "assertion failed: required: size>0");
    pool->deallocate(p, 8);
    delete pool;
}

#ifdef TINDLE_POOL_POISONS_FREE_CELLS
// Reads one byte of a cell after its release, which the sanitizer must stop.
void readAfterRelease(std::size_t size, std::size_t at) {
    PoolAllocator pool;
    void *keep = pool.allocate(size);   // a neighbour still in use
    unsigned char *p = static_cast<unsigned char *>(pool.allocate(size));
    pool.deallocate(p, size);
    volatile unsigned char byte = p[at];
    (void)byte;
    pool.deallocate(keep, size);
}
#endif

TEST_F(PoolAllocatorDeath, UseOfAReleasedCellIsReported) {
#ifndef TINDLE_POOL_POISONS_FREE_CELLS
    GTEST_SKIP() << "free cells are poisoned only under the address sanitizer";
#else
    // Every size class of 8-byte multiples, at the link and at the cell's last byte.
    for (std::size_t size = 8; size <= PoolAllocator::LARGEST_CELL; size += 8) {
        EXPECT_DEATH(readAfterRelease(size, 0), "use-after-poison") << size;
        EXPECT_DEATH(readAfterRelease(size, size - 1), "use-after-poison") << size;
    }
    // A cell taken again is whole once more.
    PoolAllocator pool;
    for (int round = 0; round < 1000; ++round) {
        unsigned char *p = static_cast<unsigned char *>(pool.allocate(64));
        std::memset(p, round, 64);
        pool.deallocate(p, 64);
    }
#endif
}

// Configurations whose cells cannot hold a link, or do not fit a chunk.
TEST_F(PoolAllocatorDeath, CellsThatDoNotFit) {
    typedef Tindle::PoolAllocatorBase<4, 4, 2, 64, Tindle::MultiThreadedTag> TinyCells;
    typedef Tindle::PoolAllocatorBase<8, 64, 2, 64, Tindle::MultiThreadedTag> HugeCells;
    EXPECT_DEATH(TinyCells().allocate(1), "required: cellSize >= sizeof\\(FreeCell\\)");
    EXPECT_DEATH(HugeCells().allocate(70), "required: cellSize <= chunkSize");
}

struct IndexRow {
    std::uint64_t n;
    bool reduced;   // whether the draw is taken modulo n
};

// The first draws of a thread follow the engine's default sequence: the same in every run.
TEST(FastRandomIndex, FollowsTheDefaultSequence) {
    const IndexRow rows[] = {{32, true},
                             {1, true},
                             {1000, true},
                             {0xffffffffull, true},
                             {0x100000000ull, false},
                             {~0ull, false}};
    for (const IndexRow &row : rows) {
        inFreshThread([&row] {
            boost::random::mt11213b reference;
            for (int i = 0; i < 2000; ++i) {
                std::uint64_t x = reference();
                std::uint64_t expected = row.reduced ? x % row.n : x;
                std::uint64_t got = Tindle::fastRandomIndex(row.n);
                if (got != expected) {
                    ADD_FAILURE() << "draw " << i << " for n=" << row.n << ": " << got << " not "
                                  << expected;
                    return;
                }
            }
        });
    }
}

// The same in a process that has drawn nothing yet, from its main thread.
TEST(FastRandomIndexDeath, FirstDrawsOfAFreshProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            boost::random::mt11213b reference;
            for (int i = 0; i < 100; ++i)
                if (Tindle::fastRandomIndex(32) != reference() % 32)
                    std::_Exit(1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FastRandomIndexDeath, ZeroIsNotAnIndexRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Tindle::fastRandomIndex(0), "n > 0");
}

} // namespace
