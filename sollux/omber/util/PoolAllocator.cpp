#include "omber/util/PoolAllocator.h"
#include "omber/util/SmallObject.h"

// Constant initialisation checked by the compiler: GCC's keyword, clang's attribute.
#if defined(__clang__)
#define TINDLE_CONSTINIT [[clang::require_constant_initialization]]
#else
#define TINDLE_CONSTINIT __constinit
#endif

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

TINDLE_CONSTINIT ImmortalPool processPool;

} // namespace

TINDLE_CONSTINIT PoolAllocator &SmallObject::allocator_ = processPool.pool;

template class PoolAllocatorBase<8, 4, 32, 40960, MultiThreadedTag>;

} // namespace Tindle
