// Memory for the operand expression nodes that a decoder makes for every instruction.
//
// Each thread keeps its own lists of freed blocks, one list per size class, so that making and
// releasing a node costs a few inline instructions and takes no lock. Every block comes from the
// global allocator on its own: a node may be released on any thread (its block then joins that
// thread's lists), a thread's lists go back to the global allocator when it ends, and a node
// released after that goes straight back too.
#ifndef TRAVEX_CORE_NODEPOOL_H
#define TRAVEX_CORE_NODEPOOL_H

#include "InstructionAST.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A block on a free list is poisoned, so that a node used after its release is still caught.
#define TRAVEX_NODEPOOL_HIDE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TRAVEX_NODEPOOL_SHOW(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TRAVEX_NODEPOOL_HIDE(p, n) ((void)(p), (void)(n))
#define TRAVEX_NODEPOOL_SHOW(p, n) ((void)(p), (void)(n))
#endif

// The counts are reached through boost's detail layer (sp_counted_base, the internal shared
// pointer constructor), whose form this code relies on.
static_assert(BOOST_VERSION >= 106500, "operand nodes need boost 1.65 or later");

namespace Travex {
namespace Brennac {

namespace NodePool {

/** Blocks are rounded up to a multiple of this many bytes, and aligned to it. */
constexpr std::size_t granule = 16;
/** Blocks of at most classes granules are kept; larger ones go back at once. */
constexpr std::size_t classes = 16;
/** Enough for the nodes of a few thousand live instructions; the rest go back at once. */
constexpr unsigned keepPerClass = 4096;

struct FreeBlock {
    FreeBlock *next;
};

/** The calling thread's lists. Plain data with a constant initial value, so that reaching it
 *  costs no call and no initialisation check, and it stays readable while the thread's other
 *  objects are destroyed. */
struct ThreadLists {
    FreeBlock *head[classes];
    unsigned count[classes];
    /** unarmed until the first block is kept (which sets up their release at thread end),
     *  ended once they were released. */
    enum : unsigned char { unarmed, open, ended } state;
};
inline thread_local ThreadLists threadLists{};

/** The paths that leave the lists: a block from the global allocator; a block that the lists
 *  do not keep (arming them when the thread keeps its first). */
void *takeFromHeap(std::size_t bytes);
void giveBack(void *block, std::size_t bytes) noexcept;

/** A block of at least bytes bytes; throws std::bad_alloc like operator new. */
inline void *take(std::size_t bytes) {
    const std::size_t c = (bytes + granule - 1) / granule;
    if (c - 1 < classes) {
        ThreadLists &lists = threadLists;
        if (FreeBlock *b = lists.head[c - 1]) {
            TRAVEX_NODEPOOL_SHOW(b, c * granule);
            lists.head[c - 1] = b->next;
            --lists.count[c - 1];
            return b;
        }
    }
    return takeFromHeap(bytes);
}

/** Returns a block that take(bytes) gave, on any thread. */
inline void give(void *block, std::size_t bytes) noexcept {
    const std::size_t c = (bytes + granule - 1) / granule;
    ThreadLists &lists = threadLists;
    if (block && c - 1 < classes && lists.state == ThreadLists::open && lists.count[c - 1] < keepPerClass) {
        FreeBlock *b = static_cast<FreeBlock *>(block);
        b->next = lists.head[c - 1];
        lists.head[c - 1] = b;
        ++lists.count[c - 1];
        TRAVEX_NODEPOOL_HIDE(b, c * granule);
        return;
    }
    giveBack(block, bytes);
}

/** Tells a pooled operand node where its count is. */
struct CountLink {
    static void set(InstructionAST &node, boost::detail::sp_counted_base *count) noexcept { node.m_Count = count; }
};

#if BOOST_VERSION >= 107400
typedef boost::detail::sp_typeinfo_ CountTypeInfo;
#else
typedef boost::detail::sp_typeinfo CountTypeInfo;
#endif

/** The count of a pooled node, at the start of the node's block; the node follows it. Its
 *  owners gone, it destroys the node (whose type it knows, so without a virtual call); its weak
 *  references gone too, it returns the block. */
template <class T> class Count final : public boost::detail::sp_counted_base {
public:
    static constexpr std::size_t nodeAt = (sizeof(boost::detail::sp_counted_base) + granule - 1) / granule * granule;
    static constexpr std::size_t bytes = nodeAt + sizeof(T);

    T *node() noexcept { return std::launder(reinterpret_cast<T *>(reinterpret_cast<char *>(this) + nodeAt)); }
    void dispose() noexcept override { node()->T::~T(); }
    void destroy() noexcept override {
        this->Count::~Count();
        give(this, bytes);
    }
    // Nobody asks a node's owner for its deleter: it has none to give.
    void *get_deleter(CountTypeInfo const &) noexcept override { return nullptr; }
    void *get_local_deleter(CountTypeInfo const &) noexcept override { return nullptr; }
    void *get_untyped_deleter() noexcept override { return nullptr; }
};

/** A shared operand node and its count in one pooled block. The node gets no pointer to itself
 *  (three atomic updates to set up, one to drop): it knows its count instead, and
 *  InstructionAST::shared_from_this makes an owner from it when asked. */
template <class T, class... Args> boost::shared_ptr<T> make(Args &&...args) {
    static_assert(std::is_base_of<InstructionAST, T>::value, "the pool holds operand nodes");
    static_assert(alignof(T) <= granule, "a node is aligned to the granule");
    typedef Count<T> C;
    void *block = take(C::bytes);
    T *node;
    try {
        node = ::new (static_cast<char *>(block) + C::nodeAt) T(std::forward<Args>(args)...);
    } catch (...) {
        give(block, C::bytes);
        throw;
    }
    boost::detail::sp_counted_base *count = ::new (block) C;
    CountLink::set(*node, count);
    // The count starts with one owner: this pointer (given as the base, which shared_count
    // takes over; given as its own type, a new count would be made for it).
    return boost::shared_ptr<T>(boost::detail::sp_internal_constructor_tag(), node,
                                boost::detail::shared_count(count));
}

} // namespace NodePool

} // namespace Brennac
} // namespace Travex

#endif
