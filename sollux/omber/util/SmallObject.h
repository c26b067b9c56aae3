// Base class of objects allocated from the process-wide small-object pool.
#ifndef TINDLE_SMALL_OBJECT_H
#define TINDLE_SMALL_OBJECT_H

#include "omber/util/PoolAllocator.h"

#include <cstddef>

namespace Tindle {

class SmallObject {
public:
    /** The process-wide pool. It is ready before any constructor of any unit runs and is never
     *  destroyed, so pooled objects may be released at any time, exit included. */
    static PoolAllocator &allocator_;

    static void *operator new(std::size_t size) { return allocator_.allocate(size); }

    // The size is that of the object's own class, which is what was allocated.
    static void operator delete(void *ptr, std::size_t size) { allocator_.deallocate(ptr, size); }
};

} // namespace Tindle

#endif
