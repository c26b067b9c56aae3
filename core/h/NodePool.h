// Memory for the operand expression nodes that a decoder makes for every instruction.
//
// Each thread keeps its own lists of freed blocks, one list per size class, so that making and
// releasing a node costs a few instructions and takes no lock. Every block comes from the
// global allocator on its own: a node may be released on any thread (its block then joins that
// thread's lists), a thread's lists go back to the global allocator when it ends, and a node
// released after that goes straight back too.
#ifndef TRAVEX_CORE_NODEPOOL_H
#define TRAVEX_CORE_NODEPOOL_H

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <new>
#include <utility>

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
};

/** Gives the shared pointer's count the room after the node in the node's own block, and
 *  returns the block when the count goes, which is always after the node was destroyed. A
 *  count that does not fit (another layout of the shared pointer) gets a block of its own. */
template <class T> struct CountAllocator {
    typedef T value_type;
    void *block;
    std::size_t bytes;  // of the whole block
    std::size_t roomAt; // where the count's room starts
    CountAllocator(void *b, std::size_t n, std::size_t at) noexcept : block(b), bytes(n), roomAt(at) {}
    template <class U>
    CountAllocator(const CountAllocator<U> &o) noexcept : block(o.block), bytes(o.bytes), roomAt(o.roomAt) {}
    T *allocate(std::size_t n) {
        if (n * sizeof(T) <= bytes - roomAt && alignof(T) <= granule)
            return reinterpret_cast<T *>(static_cast<char *>(block) + roomAt);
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
 *  not with the node inside it (as boost::allocate_shared does), because it then takes two
 *  fewer atomic count updates to set up the node's pointer to itself. */
template <class T, class... Args> boost::shared_ptr<T> make(Args &&...args) {
    typedef CountAllocator<T> A;
    constexpr std::size_t at = (sizeof(T) + granule - 1) / granule * granule;
    constexpr std::size_t bytes = at + sizeof(boost::detail::sp_counted_impl_pda<T *, Deleter<T>, A>);
    void *block = take(bytes);
    T *node;
    try {
        node = ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        give(block, bytes);
        throw;
    }
    return boost::shared_ptr<T>(node, Deleter<T>(), A(block, bytes, at));
}

} // namespace NodePool

} // namespace Brennac
} // namespace Travex

#endif
