#include "DataflowZ3.h"

namespace TestSupport {

z3::expr bv64(z3::context &ctx, std::int64_t v) {
    return ctx.bv_val(static_cast<std::uint64_t>(v), 64);
}

z3::expr memberOf(const z3::expr &x, const StridedInterval &i) {
    z3::context &ctx = x.ctx();
    if (i.stride < 0)
        return ctx.bool_val(false);
    z3::expr low = bv64(ctx, i.low);
    if (i.stride == 0)
        return x == low;
    return z3::sge(x, low) && z3::sle(x, bv64(ctx, i.high)) &&
           z3::urem(x - low, bv64(ctx, i.stride)) == ctx.bv_val(0, 64);
}

z3::expr withinBounds(const z3::expr &x, const StridedInterval &i) {
    z3::context &ctx = x.ctx();
    if (i.stride < 0)
        return ctx.bool_val(false);
    return z3::sge(x, bv64(ctx, i.low)) && z3::sle(x, bv64(ctx, i.high));
}

z3::expr memberTerm(z3::context &ctx, const z3::expr &k, const StridedInterval &i,
                    z3::expr &constraint) {
    z3::expr low = bv64(ctx, i.low);
    if (i.stride == 0) {
        constraint = ctx.bool_val(true);
        return low;
    }
    z3::expr stride = bv64(ctx, i.stride);
    z3::expr step = k * stride;
    // k * stride <= high - low exactly when k <= (high - low) / stride, which also keeps the
    // product from wrapping.
    std::uint64_t steps = (static_cast<std::uint64_t>(i.high) - static_cast<std::uint64_t>(i.low)) /
                          static_cast<std::uint64_t>(i.stride);
    constraint = z3::ule(k, ctx.bv_val(steps, 64));
    return low + step;
}

} // namespace TestSupport
