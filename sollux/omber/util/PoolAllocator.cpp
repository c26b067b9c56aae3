#include "omber/util/PoolAllocator.h"
#include "omber/util/SmallObject.h"

namespace Tindle {

namespace {

// Holds the process-wide pool without ever running its destructor. The pool's constructor is
// constexpr, so the holder is filled in during constant initialisation, before any dynamic
// initialiser of any unit can allocate.
union ImmortalPool {
    PoolAllocator pool;
    constexpr ImmortalPool() : pool(ProcessWidePoolTag()) {}
    ~ImmortalPool() {}
};

__constinit ImmortalPool processPool;

} // namespace

__constinit PoolAllocator &SmallObject::allocator_ = processPool.pool;

template class PoolAllocatorBase<8, 4, 32, 40960, MultiThreadedTag>;

} // namespace Tindle
