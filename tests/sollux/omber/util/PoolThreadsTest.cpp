// Many threads allocating from and releasing to the process-wide pool at once, and releasing
// cells that other threads allocated. Every block carries its owner's pattern; a cell handed to
// two owners at once shows up as a broken pattern (and as a data race under the thread checker).
#include "omber/util/SmallObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Block {
    unsigned char *bytes;
    std::size_t size;
    unsigned char pattern;
};

void fill(const Block &b) {
    std::memset(b.bytes, b.pattern, b.size);
}

bool intact(const Block &b) {
    for (std::size_t i = 0; i < b.size; ++i)
        if (b.bytes[i] != b.pattern)
            return false;
    return true;
}

TEST(PoolThreads, ConcurrentAllocationAndRelease) {
    Tindle::PoolAllocator &pool = Tindle::SmallObject::allocator_;
    const int nThreads = 8;
    const int opsPerThread = 40000;
    std::mutex exchangeMutex;
    std::vector<Block> exchange;   // blocks handed from one thread to another
    std::atomic<int> broken(0);

    auto worker = [&](int id) {
        std::mt19937 rng(id);
        std::vector<Block> live;
        for (int op = 0; op < opsPerThread; ++op) {
            unsigned r = rng();
            if (live.size() < 64 && (r & 1)) {
                std::size_t size = 1 + r % 160;   // some beyond the largest cell
                Block b{static_cast<unsigned char *>(pool.allocate(size)), size,
                        static_cast<unsigned char>(id * 31 + op)};
                fill(b);
                live.push_back(b);
            } else if (!live.empty()) {
                Block b = live.back();
                live.pop_back();
                if (!intact(b))
                    ++broken;
                if (r & 2) {
                    std::lock_guard<std::mutex> guard(exchangeMutex);
                    exchange.push_back(b);
                } else {
                    pool.deallocate(b.bytes, b.size);
                }
            }
            if ((r & 0x3c) == 0) {
                std::lock_guard<std::mutex> guard(exchangeMutex);
                if (!exchange.empty()) {
                    live.push_back(exchange.back());
                    exchange.pop_back();
                }
            }
        }
        for (const Block &b : live) {
            if (!intact(b))
                ++broken;
            pool.deallocate(b.bytes, b.size);
        }
    };

    std::vector<std::thread> threads;
    for (int id = 0; id < nThreads; ++id)
        threads.emplace_back(worker, id);
    for (std::thread &t : threads)
        t.join();
    for (const Block &b : exchange) {
        if (!intact(b))
            ++broken;
        pool.deallocate(b.bytes, b.size);
    }
    EXPECT_EQ(broken.load(), 0);
}

// Threads make and drop pools of their own while all of them also use one shared pool: a
// thread forgets its lists in the pools that are gone while other threads destroy theirs.
TEST(PoolThreads, PoolsMadeAndDroppedInManyThreads) {
    Tindle::PoolAllocator shared;
    std::atomic<int> broken{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 300; ++i) {
            Tindle::PoolAllocator own;
            Block mine{static_cast<unsigned char *>(own.allocate(24)), 24,
                       static_cast<unsigned char>(id)};
            Block common{static_cast<unsigned char *>(shared.allocate(40)), 40,
                         static_cast<unsigned char>(id + 100)};
            fill(mine);
            fill(common);
            if (!intact(mine) || !intact(common))
                ++broken;
            own.deallocate(mine.bytes, mine.size);
            shared.deallocate(common.bytes, common.size);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 8; ++id)
        threads.emplace_back(worker, id);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
