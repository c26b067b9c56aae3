#include "NodePool.h"

#include <new>

namespace Travex {
namespace Brennac {
namespace NodePool {

namespace {

void releaseAll() noexcept {
    ThreadLists &lists = threadLists;
    for (std::size_t c = 0; c < classes; ++c) {
        for (FreeBlock *b = lists.head[c]; b;) {
            TRAVEX_NODEPOOL_SHOW(b, (c + 1) * granule);
            FreeBlock *next = b->next;
            ::operator delete(b);
            b = next;
        }
        lists.head[c] = nullptr;
        lists.count[c] = 0;
    }
}

// Hands the thread's blocks back when the thread ends; blocks released later (by destructors
// that run after it) go straight to the global allocator.
struct Reaper {
    ~Reaper() {
        releaseAll();
        threadLists.state = ThreadLists::ended;
    }
};

// False when the owner cannot be set up (then the thread keeps no blocks).
bool armReaper() noexcept {
    try {
        thread_local Reaper reaper;
        (void)reaper;
    } catch (...) {
        return false;
    }
    threadLists.state = ThreadLists::open;
    return true;
}

std::size_t classOf(std::size_t bytes) { return (bytes + granule - 1) / granule; }

} // namespace

void *takeFromHeap(std::size_t bytes) {
    const std::size_t c = classOf(bytes);
    // A kept size is taken whole, so that the block can join its class's list later.
    return ::operator new(c - 1 < classes ? c * granule : bytes);
}

void giveBack(void *block, std::size_t bytes) noexcept {
    if (!block)
        return;
    // The thread's first block sets up the owner of its lists; blocks too large or too many to
    // keep, and those released after the lists are gone, go back at once.
    const std::size_t c = classOf(bytes);
    if (c - 1 < classes && threadLists.state == ThreadLists::unarmed && armReaper()) {
        give(block, bytes);
        return;
    }
    ::operator delete(block);
}

} // namespace NodePool
} // namespace Brennac
} // namespace Travex
