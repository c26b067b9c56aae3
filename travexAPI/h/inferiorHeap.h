// The bookkeeping of the memory the instrumenter allocated inside the instrumented process:
// active, free, disabled and pooled blocks, and three totals kept by the allocator. Copying a
// heap copies every block; clearing frees them.
#ifndef TRAVEX_TRAVEXAPI_INFERIORHEAP_H
#define TRAVEX_TRAVEXAPI_INFERIORHEAP_H

#include "Address.h"

#include <unordered_map>
#include <vector>

/** One block of the inferior heap. */
class heapItem {
public:
    heapItem() = default;
    heapItem(Travex::Address a, unsigned n, unsigned t, bool d = true, unsigned s = 0, void *buf = nullptr)
        : addr(a), length(n), type(t), dynamic(d), status(s), buffer(buf) {}

    Travex::Address addr = 0;
    unsigned length = 0;
    unsigned type = 0;
    bool dynamic = false;
    unsigned status = 0;
    void *buffer = nullptr; // the local copy of the block's contents, not owned here
};

/** A block that may be reused only once the places in its address lists have been checked. */
class disabledItem {
public:
    disabledItem() = default;
    disabledItem(const heapItem &h, std::vector<std::vector<Travex::Address>> points)
        : block(h), pointsToCheck(std::move(points)) {}

    heapItem block;
    std::vector<std::vector<Travex::Address>> pointsToCheck;
};

class inferiorHeap {
public:
    inferiorHeap() = default;
    /** A deep copy: every block is a new one; the third total starts at 0. */
    inferiorHeap(const inferiorHeap &src);
    inferiorHeap &operator=(const inferiorHeap &) = delete;
    ~inferiorHeap() { clear(); }

    /** Frees every block, empties every list and zeroes the totals. */
    void clear();

    std::unordered_map<Travex::Address, heapItem *> heapActive;
    std::vector<heapItem *> heapFree;
    std::vector<disabledItem> disabledList;
    unsigned disabledListTotalMem = 0;
    unsigned totalFreeMemAvailable = 0;
    unsigned freed = 0;
    std::vector<heapItem *> bufferPool;
};

/** For the C library's sort over heapItem pointers: -1, 0 or 1 as a's address is below, equal
 *  to or above b's. */
int heapItemCmpByAddr(const heapItem **a, const heapItem **b);

#endif
