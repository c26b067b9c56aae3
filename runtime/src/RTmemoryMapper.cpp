// Address translation through the table that the instrumenter rewrites from outside.
#include "RTcommon.h"
#include "RTplatform.h"

#include <cstdio>

extern "C" {

RTmemoryMapperTable RTmemoryMapper = {};

} // extern "C"

namespace {

int32_t loadAcquire(const int32_t &v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}

template <typename T> T loadAcquire64(const T &v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}

/** The entry holding @p addr (its shift in @p shift), or false; repeated until no change of
 *  the table overlapped the search. Every load is an acquire, so the closing guard read
 *  stays after the entry reads it vouches for. */
bool lookup(uint64_t addr, int64_t &shift) {
    for (;;) {
        const int32_t guard = loadAcquire(RTmemoryMapper.guard2);
        int32_t n = loadAcquire(RTmemoryMapper.size);
        // The count comes from outside: never search past the table.
        if (n < 0)
            n = 0;
        if (n > RTmemoryMapperCapacity)
            n = RTmemoryMapperCapacity;
        bool found = false;
        int64_t foundShift = 0;
        int low = 0, high = n - 1;
        while (low <= high) {
            const int mid = low + (high - low) / 2;
            const RTmemoryMapperEntry &e = RTmemoryMapper.entries[mid];
            if (loadAcquire64(e.lo) > addr) {
                high = mid - 1;
            } else if (loadAcquire64(e.hi) > addr) {
                found = true;
                foundShift = loadAcquire64(e.shift);
                break;
            } else {
                low = mid + 1;
            }
        }
        if (loadAcquire(RTmemoryMapper.guard1) == guard) {
            shift = foundShift;
            return found;
        }
    }
}

} // namespace

extern "C" {

uint64_t RTtranslateMemory(uint64_t addr) {
    int64_t shift;
    if (!lookup(addr, shift))
        return addr;
    if (shift == RTmemoryMapper_noTranslation)
        return 0;
    return addr + static_cast<uint64_t>(shift);
}

int64_t RTtranslateMemoryShift(uint64_t addr) {
    int64_t shift;
    if (!lookup(addr, shift))
        return 0;
    if (shift == RTmemoryMapper_noTranslation) {
        std::fflush(stOut);
        return static_cast<int64_t>(0 - addr);
    }
    return shift;
}

} // extern "C"
