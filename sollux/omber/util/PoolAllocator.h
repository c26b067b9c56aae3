// The small-object pool: size classes of small cells cut from large chunks.
//
// Requests are rounded up to the next cell size (smallestCell, smallestCell + sizeDelta, ...);
// each size class keeps 32 free lists and every allocation and release picks one of them at
// random. Requests larger than the largest cell go to the global allocator. Cells are never
// given back while the allocator lives: a pool's memory only grows.
//
// Threads: every thread has its own 32 free lists per size class, drawn from by its own random
// engine, so allocation and release take no lock; only taking a new chunk does. A thread alone
// therefore sees exactly the lists, chunks and cell order of an allocator without threads. A
// cell may be released by another thread than the one that took it; it then joins the
// releasing thread's lists. The free cells of a thread that ends are kept by the pool, which
// hands them, a chunk's worth at a time, to the lists that run empty before it takes new chunks.
//
// Under the address sanitizer, free cells whose size is a multiple of 8 (so that they start and
// end on its 8-byte granules) are poisoned: a use of a pooled object after its release is
// reported. The allocator itself opens a free cell's link only while it reads or writes it.
#ifndef TINDLE_POOL_ALLOCATOR_H
#define TINDLE_POOL_ALLOCATOR_H

#if defined(__SANITIZE_ADDRESS__)
#define TINDLE_POOL_POISONS_FREE_CELLS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINDLE_POOL_POISONS_FREE_CELLS 1
#endif
#endif
#ifdef TINDLE_POOL_POISONS_FREE_CELLS
#include <sanitizer/asan_interface.h>
#endif

#include "omber/util/Assert.h"
#include "omber/util/Synchronization.h"

#include <algorithm>
#include <atomic>
#include "alwaysAssert.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Tindle {

/** Selects the constructor of the process-wide pool, which is built during constant
 *  initialisation and lives for as long as the process. */
struct ProcessWidePoolTag {};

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
    // While a cell is free, its first 8 bytes link it to the next free cell of its list. Cells
    // of a size that is not a multiple of 8 are not 8-aligned, so the link is read and written
    // bytewise (which compiles to a plain move).
    struct FreeCell {
        unsigned char link[sizeof(void *)];
    };
    static FreeCell *nextOf(const FreeCell *cell) {
        FreeCell *next;
        std::memcpy(&next, cell, sizeof next);
        return next;
    }
    static void setNext(FreeCell *cell, FreeCell *next) { std::memcpy(cell, &next, sizeof next); }
    // One size class's free lists in one thread.
    struct FreeLists {
        FreeCell *heads[N_FREE_LISTS];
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
                setNext(reinterpret_cast<FreeCell *>(base + i * cellSize),
                        reinterpret_cast<FreeCell *>(base + (i + 1) * cellSize));
            setNext(reinterpret_cast<FreeCell *>(base + (nCells - 1) * cellSize), nullptr);
            return reinterpret_cast<FreeCell *>(base);
        }
    };

    // One size class: its cell size, the chunks it took and the free cells of ended threads.
    class Pool {
        std::size_t cellSize_ = 0;
        mutable SpinLock lock_;           // guards everything below
        void **chunks_ = nullptr;         // in order of creation
        std::size_t nChunks_ = 0;
        std::size_t chunkCapacity_ = 0;
        FreeCell *orphans_ = nullptr;     // free cells left by threads that ended

    public:
        constexpr Pool() {}
        Pool(const Pool &) = delete;
        Pool &operator=(const Pool &) = delete;

        ~Pool() {
            for (std::size_t i = 0; i < nChunks_; ++i) {
                unpoison(chunks_[i], chunkSize / cellSize_ * cellSize_);
                ::operator delete(chunks_[i]);
            }
            ::operator delete(chunks_);
        }

        constexpr void init(std::size_t cellSize) {
            TRAVEX_ASSERT(cellSize_ == 0);
            cellSize_ = cellSize;
        }

        std::size_t cellSize() const { return cellSize_; }

        // Whether the free cells of this size class are poisoned: they must cover whole granules
        // of the sanitizer's shadow memory, or a poisoned cell would hide part of a live one.
        bool poisons() const {
#ifdef TINDLE_POOL_POISONS_FREE_CELLS
            return cellSize_ % 8 == 0;
#else
            return false;
#endif
        }
        // Marks bytes of free cells as unusable (poison) or usable (unpoison) for the sanitizer.
        void markFree(void *cells, std::size_t bytes, bool isFree) const {
#ifdef TINDLE_POOL_POISONS_FREE_CELLS
            if (!poisons())
                return;
            if (isFree)
                ASAN_POISON_MEMORY_REGION(cells, bytes);
            else
                ASAN_UNPOISON_MEMORY_REGION(cells, bytes);
#else
            (void)cells;
            (void)bytes;
            (void)isFree;
#endif
        }
        void poison(void *cells, std::size_t bytes) const { markFree(cells, bytes, true); }
        void unpoison(void *cells, std::size_t bytes) const { markFree(cells, bytes, false); }

        std::size_t nChunks() const {
            std::lock_guard<SpinLock> guard(lock_);
            return nChunks_;
        }

        // A cell from one of the thread's lists, chosen at random; a list found empty receives
        // the cells of a new chunk (or those that ended threads left).
        void *aquire(FreeLists &lists) {
            FreeCell **freeLists_ = lists.heads;
            std::size_t freeListIdx = fastRandomIndex(N_FREE_LISTS);
            if (!freeLists_[freeListIdx]) {
                std::lock_guard<SpinLock> guard(lock_);
                freeLists_[freeListIdx] = takeFreeCells();
            }
            TINDLE_NOT_NULL(freeLists_[freeListIdx]);
            return pop(freeLists_[freeListIdx]);
        }

        // Gives a cell back to one of the thread's lists, chosen at random.
        void release(FreeLists &lists, void *cell) {
            push(lists.heads[fastRandomIndex(N_FREE_LISTS)], cell);
        }

        // The same for a thread whose own lists are gone (it is ending).
        void *aquireShared() {
            std::lock_guard<SpinLock> guard(lock_);
            if (!orphans_)
                orphans_ = takeFreeCells();
            return pop(orphans_);
        }
        void releaseShared(void *cell) {
            std::lock_guard<SpinLock> guard(lock_);
            push(orphans_, cell);
        }

        // Keeps the free cells of a thread that ends.
        void adopt(FreeLists &lists) {
            std::lock_guard<SpinLock> guard(lock_);
            for (FreeCell *&head : lists.heads) {
                if (!head)
                    continue;
                FreeCell *tail = head;
                while (FreeCell *next = freeNext(tail))
                    tail = next;
                setFreeNext(tail, orphans_);
                orphans_ = head;
                head = nullptr;
            }
        }

    private:
        // The link of a free (poisoned) cell, opened for the one read or write.
        FreeCell *freeNext(FreeCell *cell) const {
            unpoison(cell, sizeof(FreeCell));
            FreeCell *next = nextOf(cell);
            poison(cell, sizeof(FreeCell));
            return next;
        }
        void setFreeNext(FreeCell *cell, FreeCell *next) const {
            unpoison(cell, sizeof(FreeCell));
            setNext(cell, next);
            poison(cell, sizeof(FreeCell));
        }

        void *pop(FreeCell *&head) const {
            FreeCell *cell = head;
            unpoison(cell, cellSize_);
            head = nextOf(cell);
            setNext(cell, nullptr);
            return cell;
        }

        void push(FreeCell *&head, void *cell) const {
            FreeCell *freed = static_cast<FreeCell *>(cell);
            setNext(freed, head);
            poison(freed, cellSize_);
            head = freed;
        }

        // With the lock held: the cells ended threads left, else those of a new chunk. Should
        // the global allocator fail, the pool is left as it was.
        FreeCell *takeFreeCells() {
            if (orphans_) {
                // As many as a chunk holds, so that the cells spread over the lists that need them.
                FreeCell *cells = orphans_, *last = orphans_;
                for (std::size_t n = 1; n < chunkSize / cellSize_ && freeNext(last); ++n)
                    last = freeNext(last);
                orphans_ = freeNext(last);
                setFreeNext(last, nullptr);
                return cells;
            }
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
            poison(chunk, chunkSize / cellSize_ * cellSize_);
            chunks_[nChunks_++] = chunk;
            return first;
        }
    };

    // All free lists of one thread for one allocator.
    struct ThreadLists {
        FreeLists pools[nPools];
    };

    // The fast path of a thread's look-up: the allocator it used last and its lists there.
    // Trivially destructible, so it stays readable while the thread's other objects are being
    // destroyed.
    struct ThreadState {
        std::uint64_t serial;
        ThreadLists *lists;
        bool ended;   // the thread's lists are gone: it is ending
    };

    // The lists a thread has in every allocator it used, given back when the thread ends.
    struct ThreadDirectory {
        struct Entry {
            std::uint64_t serial;
            PoolAllocatorBase *allocator;
            ThreadLists *lists;
        };
        std::vector<Entry> entries;

        ~ThreadDirectory() {
            threadState_.ended = true;
            threadState_.serial = 0;
            for (const Entry &entry : entries) {
                {
                    std::lock_guard<SpinLock> guard(registryLock_);
                    if (isLive(entry.allocator, entry.serial)) {
                        for (std::size_t i = 0; i < nPools; ++i)
                            entry.allocator->pools_[i].adopt(entry.lists->pools[i]);
                    }
                }
                delete entry.lists;
            }
        }
    };

    static constexpr std::uint64_t processWideSerial = 1;

    Pool pools_[nPools];
    std::uint64_t serial_;                        // never reused, so stale lists never match
    PoolAllocatorBase *nextLive_ = nullptr;       // the registry of allocators still alive
    PoolAllocatorBase *prevLive_ = nullptr;

    static SpinLock registryLock_;
    static PoolAllocatorBase *liveHead_;
    static std::atomic<std::uint64_t> nextSerial_;
    static thread_local ThreadState threadState_;
    static thread_local ThreadDirectory threadDirectory_;

public:
    /** A pool of its own, for callers that want one apart from the process-wide pool. */
    PoolAllocatorBase() : serial_(nextSerial_.fetch_add(1, std::memory_order_relaxed)) {
        initPools();
        std::lock_guard<SpinLock> guard(registryLock_);
        nextLive_ = liveHead_;
        if (liveHead_)
            liveHead_->prevLive_ = this;
        liveHead_ = this;
    }

    /** The process-wide pool, built during constant initialisation. */
    constexpr explicit PoolAllocatorBase(ProcessWidePoolTag) : serial_(processWideSerial) {
        initPools();
    }

    PoolAllocatorBase(const PoolAllocatorBase &) = delete;
    PoolAllocatorBase &operator=(const PoolAllocatorBase &) = delete;

    /** Gives every chunk back to the global allocator, without looking for cells in use. */
    virtual ~PoolAllocatorBase() {
        if (serial_ == processWideSerial)
            return;
        std::lock_guard<SpinLock> guard(registryLock_);
        if (prevLive_)
            prevLive_->nextLive_ = nextLive_;
        else
            liveHead_ = nextLive_;
        if (nextLive_)
            nextLive_->prevLive_ = prevLive_;
    }

    /** The size class of a request: the smallest cell that holds it. Requests larger than the
     *  largest cell give nPools or more. */
    static constexpr std::size_t poolNumber(std::size_t size) {
        return size <= smallestCell ? 0 : (size - smallestCell + sizeDelta - 1) / sizeDelta;
    }

    /** Memory for @p size bytes (at least 1). */
    void *allocate(std::size_t size) {
        TINDLE_REQUIRE(size>0);
        std::size_t pn = poolNumber(size);
        if (pn >= nPools)
            return ::operator new(size);
        if (ThreadLists *lists = threadLists())
            return pools_[pn].aquire(lists->pools[pn]);
        return pools_[pn].aquireShared();
    }

    /** Takes back memory that allocate returned for the same @p size. */
    void deallocate(void *addr, std::size_t size) {
        if (!addr)
            return;
        TINDLE_REQUIRE(size>0);
        std::size_t pn = poolNumber(size);
        if (pn >= nPools)
            ::operator delete(addr);
        else if (ThreadLists *lists = threadLists())
            pools_[pn].release(lists->pools[pn], addr);
        else
            pools_[pn].releaseShared(addr);
    }

    /** Bytes per cell of a size class. */
    std::size_t cellSize(std::size_t poolNumber) const { return pools_[poolNumber].cellSize(); }

    /** Chunks a size class has taken so far. */
    std::size_t nChunks(std::size_t poolNumber) const { return pools_[poolNumber].nChunks(); }

private:
    constexpr void initPools() {
        for (std::size_t i = 0; i < nPools; ++i)
            pools_[i].init(smallestCell + i * sizeDelta);
    }

    // With the registry locked: whether an allocator still lives.
    static bool isLive(const PoolAllocatorBase *allocator, std::uint64_t serial) {
        if (serial == processWideSerial)
            return true;
        for (const PoolAllocatorBase *a = liveHead_; a; a = a->nextLive_) {
            if (a == allocator && a->serial_ == serial)
                return true;
        }
        return false;
    }

    // Forgets the thread's lists in allocators that no longer live, so that a thread that
    // makes and destroys allocators keeps nothing of them. Their cells went with their chunks.
    static void dropListsOfDestroyedAllocators(ThreadDirectory &directory) {
        std::lock_guard<SpinLock> guard(registryLock_);
        auto dead = [](const typename ThreadDirectory::Entry &entry) {
            if (isLive(entry.allocator, entry.serial))
                return false;
            delete entry.lists;
            return true;
        };
        directory.entries.erase(
            std::remove_if(directory.entries.begin(), directory.entries.end(), dead),
            directory.entries.end());
    }

    // The calling thread's lists in this allocator, made on its first use; null once the
    // thread has begun to end.
    ThreadLists *threadLists() {
        ThreadState &state = threadState_;
        if (state.serial == serial_)
            return state.lists;
        return findThreadLists();
    }

    ThreadLists *findThreadLists() {
        if (threadState_.ended)
            return nullptr;
        ThreadDirectory &directory = threadDirectory_;
        ThreadLists *lists = nullptr;
        for (const typename ThreadDirectory::Entry &entry : directory.entries) {
            if (entry.serial == serial_)
                lists = entry.lists;
        }
        if (!lists) {
            dropListsOfDestroyedAllocators(directory);
            lists = new ThreadLists();   // every list empty
            try {
                directory.entries.push_back({serial_, this, lists});
            } catch (...) {
                delete lists;
                throw;
            }
        }
        threadState_.serial = serial_;
        threadState_.lists = lists;
        return lists;
    }
};

template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, typename S>
SpinLock PoolAllocatorBase<a, b, c, d, S>::registryLock_;
template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, typename S>
PoolAllocatorBase<a, b, c, d, S> *PoolAllocatorBase<a, b, c, d, S>::liveHead_ = nullptr;
template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, typename S>
std::atomic<std::uint64_t> PoolAllocatorBase<a, b, c, d, S>::nextSerial_(2);
template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, typename S>
thread_local typename PoolAllocatorBase<a, b, c, d, S>::ThreadState
    PoolAllocatorBase<a, b, c, d, S>::threadState_ = {0, nullptr, false};
template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, typename S>
thread_local typename PoolAllocatorBase<a, b, c, d, S>::ThreadDirectory
    PoolAllocatorBase<a, b, c, d, S>::threadDirectory_;

/** The configuration of the process-wide pool: cells of 8 to 132 bytes in steps of 4, taken from
 *  chunks of 40960 bytes. */
typedef PoolAllocatorBase<8, 4, 32, 40960, MultiThreadedTag> PoolAllocator;

} // namespace Tindle

#endif
