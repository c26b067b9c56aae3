// The small-object pool: size classes of small cells cut from large chunks.
//
// Requests are rounded up to the next cell size (smallestCell, smallestCell + sizeDelta, ...);
// each size class keeps 32 free lists and every allocation and release picks one of them at
// random, which spreads the traffic of many callers over many lists. Requests larger than the
// largest cell go to the global allocator. Cells are never given back while the allocator lives.
//
// Each free list has its own small lock, so that threads may allocate and release at once; a
// single thread sees exactly the lists, chunks and cell order it would see without the locks.
#ifndef TINDLE_POOL_ALLOCATOR_H
#define TINDLE_POOL_ALLOCATOR_H

#include "omber/util/Assert.h"
#include "omber/util/Synchronization.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace Tindle {

template <std::size_t smallestCell, std::size_t sizeDelta, std::size_t nPools, std::size_t chunkSize,
          typename Sync>
class PoolAllocatorBase {
public:
    enum : std::size_t {
        SMALLEST_CELL = smallestCell,
        SIZE_DELTA = sizeDelta,
        N_POOLS = nPools,
        CHUNK_SIZE = chunkSize,
        N_FREE_LISTS = 32,
        LARGEST_CELL = smallestCell + (nPools - 1) * sizeDelta,
    };

private:
    // While a cell is free, its first bytes link it to the next free cell of its list.
    struct FreeCell {
        FreeCell *next;
    };

    // A chunk is chunkSize bytes from the global allocator, cut into cells from its start.
    struct Chunk {
        // Links the chunk's cells in ascending address order and returns the first.
        static FreeCell *fill(void *chunk, std::size_t cellSize) {
            TINDLE_REQUIRE(cellSize >= sizeof(FreeCell));
            TINDLE_REQUIRE(cellSize <= chunkSize);
            std::size_t nCells = chunkSize / cellSize;
            char *base = static_cast<char *>(chunk);
            for (std::size_t i = 0; i + 1 < nCells; ++i)
                reinterpret_cast<FreeCell *>(base + i * cellSize)->next =
                    reinterpret_cast<FreeCell *>(base + (i + 1) * cellSize);
            reinterpret_cast<FreeCell *>(base + (nCells - 1) * cellSize)->next = nullptr;
            return reinterpret_cast<FreeCell *>(base);
        }
    };

    // One free list and the lock that guards it, on a cache line of its own.
    struct alignas(64) FreeList {
        SpinLock lock;
        FreeCell *head = nullptr;
    };

    // One size class.
    class Pool {
        std::size_t cellSize_ = 0;
        FreeList freeLists_[N_FREE_LISTS];
        SpinLock chunkLock_;              // guards the chunk list
        void **chunks_ = nullptr;         // in order of creation
        std::size_t nChunks_ = 0;
        std::size_t chunkCapacity_ = 0;

    public:
        constexpr Pool() {}
        Pool(const Pool &) = delete;
        Pool &operator=(const Pool &) = delete;

        ~Pool() {
            for (std::size_t i = 0; i < nChunks_; ++i)
                ::operator delete(chunks_[i]);
            ::operator delete(chunks_);
        }

        constexpr void init(std::size_t cellSize) {
            assert(cellSize_ == 0);
            cellSize_ = cellSize;
            for (FreeList &list : freeLists_)
                list.head = nullptr;
        }

        std::size_t cellSize() const { return cellSize_; }

        std::size_t nChunks() const {
            std::lock_guard<SpinLock> guard(const_cast<SpinLock &>(chunkLock_));
            return nChunks_;
        }

        void *aquire() {
            std::size_t freeListIdx = fastRandomIndex(N_FREE_LISTS);
            FreeList &list = freeLists_[freeListIdx];
            std::lock_guard<SpinLock> guard(list.lock);
            if (!list.head)
                list.head = newChunk();
            TINDLE_NOT_NULL(freeLists_[freeListIdx].head);
            FreeCell *cell = list.head;
            list.head = cell->next;
            cell->next = nullptr;
            return cell;
        }

        void release(void *cell) {
            FreeList &list = freeLists_[fastRandomIndex(N_FREE_LISTS)];
            std::lock_guard<SpinLock> guard(list.lock);
            FreeCell *freed = static_cast<FreeCell *>(cell);
            freed->next = list.head;
            list.head = freed;
        }

    private:
        // A new chunk, recorded in the chunk list. Should the global allocator fail, the pool
        // is left as it was.
        FreeCell *newChunk() {
            std::lock_guard<SpinLock> guard(chunkLock_);
            if (nChunks_ == chunkCapacity_) {
                std::size_t capacity = chunkCapacity_ ? 2 * chunkCapacity_ : 16;
                void **grown = static_cast<void **>(::operator new(capacity * sizeof(void *)));
                if (nChunks_ > 0)
                    std::memcpy(grown, chunks_, nChunks_ * sizeof(void *));
                ::operator delete(chunks_);
                chunks_ = grown;
                chunkCapacity_ = capacity;
            }
            void *chunk = ::operator new(chunkSize);
            FreeCell *first = Chunk::fill(chunk, cellSize_);
            chunks_[nChunks_++] = chunk;
            return first;
        }
    };

    Pool pools_[nPools];

public:
    constexpr PoolAllocatorBase() {
        for (std::size_t i = 0; i < nPools; ++i)
            pools_[i].init(smallestCell + i * sizeDelta);
    }
    PoolAllocatorBase(const PoolAllocatorBase &) = delete;
    PoolAllocatorBase &operator=(const PoolAllocatorBase &) = delete;

    /** Gives every chunk back to the global allocator, without looking for cells in use. */
    virtual ~PoolAllocatorBase() {}

    /** The size class of a request: the smallest cell that holds it. Requests larger than the
     *  largest cell give nPools or more. */
    static constexpr std::size_t poolNumber(std::size_t size) {
        return size <= smallestCell ? 0 : (size - smallestCell + sizeDelta - 1) / sizeDelta;
    }

    /** Memory for @p size bytes (at least 1). */
    void *allocate(std::size_t size) {
        TINDLE_REQUIRE(size>0);
        std::size_t pn = poolNumber(size);
        return pn < nPools ? pools_[pn].aquire() : ::operator new(size);
    }

    /** Takes back memory that allocate returned for the same @p size. */
    void deallocate(void *addr, std::size_t size) {
        if (!addr)
            return;
        TINDLE_REQUIRE(size>0);
        std::size_t pn = poolNumber(size);
        if (pn < nPools)
            pools_[pn].release(addr);
        else
            ::operator delete(addr);
    }

    /** Bytes per cell of a size class. */
    std::size_t cellSize(std::size_t poolNumber) const { return pools_[poolNumber].cellSize(); }

    /** Chunks a size class has taken so far. */
    std::size_t nChunks(std::size_t poolNumber) const { return pools_[poolNumber].nChunks(); }
};

/** The configuration of the process-wide pool: cells of 8 to 132 bytes in steps of 4, taken from
 *  chunks of 40960 bytes. */
typedef PoolAllocatorBase<8, 4, 32, 40960, MultiThreadedTag> PoolAllocator;

} // namespace Tindle

#endif
