#include "NodePool.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A block on a free list is poisoned, so that a node used after its release is still caught.
#define TRAVEX_NODEPOOL_HIDE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TRAVEX_NODEPOOL_SHOW(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TRAVEX_NODEPOOL_HIDE(p, n) ((void)(p), (void)(n))
#define TRAVEX_NODEPOOL_SHOW(p, n) ((void)(p), (void)(n))
#endif

namespace Travex {
namespace Brennac {
namespace NodePool {

namespace {

// Blocks are rounded up to a multiple of the granule; larger ones are not kept.
constexpr std::size_t classes = 16;
// Enough for the nodes of a few thousand live instructions; the rest go back at once.
constexpr unsigned keepPerClass = 4096;

struct FreeBlock {
    FreeBlock *next;
};

// Plain data, so that reaching it costs no initialisation check and it stays readable while
// the thread's other objects are destroyed.
struct Lists {
    FreeBlock *head[classes];
    unsigned count[classes];
    enum : unsigned char { unarmed, open, ended } state;
};

thread_local Lists lists;

void releaseAll() noexcept {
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
        lists.state = Lists::ended;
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
    lists.state = Lists::open;
    return true;
}

std::size_t classOf(std::size_t bytes) { return (bytes + granule - 1) / granule; }

} // namespace

void *take(std::size_t bytes) {
    const std::size_t c = classOf(bytes);
    if (c - 1 >= classes)
        return ::operator new(bytes);
    FreeBlock *b = lists.head[c - 1];
    if (b) {
        TRAVEX_NODEPOOL_SHOW(b, c * granule);
        lists.head[c - 1] = b->next;
        --lists.count[c - 1];
        return b;
    }
    return ::operator new(c * granule);
}

void give(void *block, std::size_t bytes) noexcept {
    if (!block)
        return;
    const std::size_t c = classOf(bytes);
    if (c - 1 < classes && lists.state == Lists::open && lists.count[c - 1] < keepPerClass) {
        FreeBlock *b = static_cast<FreeBlock *>(block);
        b->next = lists.head[c - 1];
        lists.head[c - 1] = b;
        ++lists.count[c - 1];
        TRAVEX_NODEPOOL_HIDE(b, c * granule);
        return;
    }
    // The thread's first block sets up the owner of its lists; blocks too large or too many to
    // keep, and those released after the lists are gone, go back at once.
    if (c - 1 < classes && lists.state == Lists::unarmed && armReaper()) {
        give(block, bytes);
        return;
    }
    ::operator delete(block);
}

} // namespace NodePool
} // namespace Brennac
} // namespace Travex
