/*
 * Builds z3 terms over 64-bit vectors in the caller's context; nothing here runs a solver. The
 * interval functions turn a StridedInterval into a condition on x or into a member term with its
 * side constraint, all through bv64. valueOf translates a dataflow tree bottom-up, so terms from
 * both halves can meet in one formula.
 */
#include "DataflowZ3.h"

#include <vector>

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
    // Once low <= x holds as signed numbers, the wrapped difference x - low is the true distance
    // read unsigned, so urem is right for negative bounds too: low -4, stride 4, x 8 gives 12,
    // remainder 0.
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
    // For low -4, high 9, stride 4 this allows k up to 13 / 4 = 3, whose member is 8. The unsigned
    // compare also rules out a k with its top bit set.
    constraint = z3::ule(k, ctx.bv_val(steps, 64));
    return low + step;
}

z3::expr valueOf(z3::context &ctx, const Travex::AST::Ptr &tree) {
    using namespace Travex;
    using Sollux::OMBEROperation;
    switch (tree->getID()) {
    case AST::V_ConstantAST:
        return ctx.bv_val(static_cast<const Sollux::ConstantAST &>(*tree).val().value, 64);
    case AST::V_VariableAST:
        // Equal text yields the same z3 constant, so repeated uses of a variable agree.
        return ctx.bv_const(tree->format().c_str(), 64);
    case AST::V_OmberAST:
        break;
    default:
        throw UntranslatedTree(tree->format());
    }
    const OMBEROperation &o = static_cast<const Sollux::OmberAST &>(*tree).val();
    std::vector<z3::expr> c;
    for (std::uint32_t i = 0; i < tree->numChildren(); ++i)
        c.push_back(valueOf(ctx, tree->child(i)));
    auto need = [&](std::size_t n) {
        if (c.size() != n)
            throw UntranslatedTree(tree->format());
    };
    switch (o.op) {
    case OMBEROperation::opExtract:
        need(1);
        // The result stays 64 bits wide so that it fits any parent: size 8 keeps bits 0-7 and
        // fills the rest with zeros.
        if (o.size == 0 || o.size >= 64)
            return c[0];
        return z3::zext(c[0].extract(static_cast<unsigned>(o.size) - 1, 0), 64 - static_cast<unsigned>(o.size));
    case OMBEROperation::opInvert: need(1); return ~c[0];
    case OMBEROperation::opAnd: need(2); return c[0] & c[1];
    case OMBEROperation::opOr: need(2); return c[0] | c[1];
    case OMBEROperation::opXor: need(2); return c[0] ^ c[1];
    case OMBEROperation::opAdd: need(2); return c[0] + c[1];
    case OMBEROperation::opShl: need(2); return z3::shl(c[0], c[1]);
    // The low 64 bits of a product are the same for signed and unsigned factors.
    case OMBEROperation::opSMult:
    case OMBEROperation::opUMult: need(2); return c[0] * c[1];
    case OMBEROperation::opIf: need(3); return z3::ite(c[0] != ctx.bv_val(0, 64), c[1], c[2]);
    default: throw UntranslatedTree(tree->format());
    }
}

} // namespace TestSupport
