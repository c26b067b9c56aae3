// Memory for the operand expression nodes that a decoder makes for every instruction.
//
// Each thread keeps its own lists of freed blocks, one list per size class, so that making and
// releasing a node costs a few instructions and takes no lock. Every block comes from the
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

// The counts are reached through boost's detail layer (sp_counted_base, the internal shared
// pointer constructor), whose form this code relies on.
static_assert(BOOST_VERSION >= 106500, "operand nodes need boost 1.65 or later");

namespace Travex {
namespace Brennac {

namespace NodePool {

/** Blocks are rounded up to a multiple of this many bytes, and aligned to it. */
constexpr std::size_t granule = 16;

/** A block of at least bytes bytes; throws std::bad_alloc like operator new. */
void *take(std::size_t bytes);
/** Returns a block that take(bytes) gave, on any thread. */
void give(void *block, std::size_t bytes) noexcept;

/** Destroys a node that make() built; its block goes back to the pool with the node's count. */
template <class T> struct Deleter {
    void operator()(T *p) const noexcept { p->~T(); }
    void operator()(void *p) const noexcept { static_cast<T *>(p)->~T(); }
};

/** Tells a pooled operand node where its count is. */
struct CountLink {
    static void set(InstructionAST &node, boost::detail::sp_counted_base *count) noexcept { node.m_Count = count; }
};

/** Gives the shared pointer's count the room after the node in the node's own block, and
 *  returns the block when the count goes, which is always after the node was destroyed. A
 *  count that does not fit (another layout of the shared pointer) gets a block of its own. */
template <class T> struct CountAllocator {
    typedef T value_type;
    void *block;
    std::size_t bytes;  // of the whole block
    std::size_t roomAt; // where the count's room starts
    /** Where to tell which count took the room (null: nobody asks). */
    boost::detail::sp_counted_base **placed;
    CountAllocator(void *b, std::size_t n, std::size_t at, boost::detail::sp_counted_base **where = nullptr) noexcept
        : block(b), bytes(n), roomAt(at), placed(where) {}
    template <class U>
    CountAllocator(const CountAllocator<U> &o) noexcept
        : block(o.block), bytes(o.bytes), roomAt(o.roomAt), placed(o.placed) {}
    T *allocate(std::size_t n) {
        if (n * sizeof(T) <= bytes - roomAt && alignof(T) <= granule) {
            T *room = reinterpret_cast<T *>(static_cast<char *>(block) + roomAt);
            if constexpr (std::is_base_of<boost::detail::sp_counted_base, T>::value)
                if (placed)
                    *placed = static_cast<boost::detail::sp_counted_base *>(room);
            return room;
        }
        return static_cast<T *>(take(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (static_cast<void *>(p) != static_cast<char *>(block) + roomAt)
            give(p, n * sizeof(T));
        give(block, bytes);
    }
    template <class U> bool operator==(const CountAllocator<U> &o) const noexcept { return block == o.block; }
    template <class U> bool operator!=(const CountAllocator<U> &o) const noexcept { return block != o.block; }
};

/** A shared node and its count in one pooled block. The shared pointer is made from the node,
 *  not with the node inside it (as boost::allocate_shared does), because that takes fewer
 *  atomic count updates. An operand node is owned through a pointer to void, so that it gets no
 *  pointer to itself (three atomic updates to set up, one to drop): it knows its count instead,
 *  and InstructionAST::shared_from_this makes an owner from it when asked. */
template <class T, class... Args> boost::shared_ptr<T> make(Args &&...args) {
    typedef CountAllocator<T> A;
    constexpr bool linked = std::is_base_of<InstructionAST, T>::value;
    // The count that the shared pointer below makes.
    typedef boost::detail::sp_counted_impl_pda<typename std::conditional<linked, void, T>::type *, Deleter<T>, A> Count;
    constexpr std::size_t at = (sizeof(T) + granule - 1) / granule * granule;
    constexpr std::size_t bytes = at + sizeof(Count);
    void *block = take(bytes);
    T *node;
    try {
        node = ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        give(block, bytes);
        throw;
    }
    if constexpr (linked) {
        boost::detail::sp_counted_base *count = nullptr;
        boost::shared_ptr<T> p(boost::shared_ptr<void>(static_cast<void *>(node), Deleter<T>(), A(block, bytes, at, &count)),
                               node);
        if (count)
            CountLink::set(*node, count);
        else
            node->_internal_accept_owner(&p, node); // a count elsewhere: the usual pointer to itself
        return p;
    } else {
        return boost::shared_ptr<T>(node, Deleter<T>(), A(block, bytes, at));
    }
}

} // namespace NodePool

} // namespace Brennac
} // namespace Travex

#endif
