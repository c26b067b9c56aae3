/*
 * Copies and empties the bookkeeping of a heap whose lists own their heapItem objects through raw
 * pointers.
 */
#include "inferiorHeap.h"

inferiorHeap::inferiorHeap(const inferiorHeap &src)
    : disabledList(src.disabledList), disabledListTotalMem(src.disabledListTotalMem),
      totalFreeMemAvailable(src.totalFreeMemAvailable), freed(0) {
    // Items are cloned rather than shared, so clearing one heap leaves the other's pointers valid.
    // The freed count is not copied but starts at 0.
    for (const auto &entry : src.heapActive)
        heapActive[entry.first] = new heapItem(*entry.second);
    for (const heapItem *h : src.heapFree)
        heapFree.push_back(new heapItem(*h));
    for (const heapItem *h : src.bufferPool)
        bufferPool.push_back(new heapItem(*h));
}

void inferiorHeap::clear() {
    // Erasing raw pointers frees nothing, so the items are deleted before their container is
    // emptied.
    for (auto &entry : heapActive)
        delete entry.second;
    heapActive.clear();
    for (heapItem *h : heapFree)
        delete h;
    heapFree.clear();
    for (disabledItem &d : disabledList)
        d.pointsToCheck.clear();
    disabledList.clear();
    disabledListTotalMem = 0;
    totalFreeMemAvailable = 0;
    freed = 0;
    for (heapItem *h : bufferPool)
        delete h;
    bufferPool.clear();
}

// Takes pointers to list elements, as a qsort comparison does. Comparing instead of subtracting
// avoids squeezing a wide address difference into an int.
int heapItemCmpByAddr(const heapItem **a, const heapItem **b) {
    if ((*a)->addr < (*b)->addr)
        return -1;
    if ((*a)->addr > (*b)->addr)
        return 1;
    return 0;
}
