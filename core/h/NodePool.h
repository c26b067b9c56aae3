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

/** A block of at least bytes bytes; throws std::bad_alloc like operator new. */
void *take(std::size_t bytes);
/** Returns a block that take(bytes) gave, on any thread. */
void give(void *block, std::size_t bytes) noexcept;

/** Standard allocator over the pool. */
template <class T> struct Allocator {
    typedef T value_type;
    Allocator() noexcept {}
    template <class U> Allocator(const Allocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(take(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { give(p, n * sizeof(T)); }
    template <class U> bool operator==(const Allocator<U> &) const noexcept { return true; }
    template <class U> bool operator!=(const Allocator<U> &) const noexcept { return false; }
};

/** Destroys a node that make() built and returns its block. */
template <class T> struct Deleter {
    void operator()(T *p) const noexcept {
        p->~T();
        give(p, sizeof(T));
    }
};

/** A shared node and its count, each in a pooled block. The object is built apart from its
 *  count, not in one block with it, because the shared pointer then takes two fewer atomic
 *  count updates to set up the node's pointer to itself; with pooled blocks that is the larger
 *  cost. */
template <class T, class... Args> boost::shared_ptr<T> make(Args &&...args) {
    void *block = take(sizeof(T));
    T *node;
    try {
        node = ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        give(block, sizeof(T));
        throw;
    }
    return boost::shared_ptr<T>(node, Deleter<T>(), Allocator<T>());
}

} // namespace NodePool

} // namespace Brennac
} // namespace Travex

#endif
