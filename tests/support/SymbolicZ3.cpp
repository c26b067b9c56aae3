/*
 * Translates symbolic expression trees into z3 terms and asks z3 whether a one-bit expression can
 * equal 1. Translation runs depth first: translate() looks a node up in a cache, then hands it to
 * leaf() or interior(), and interior() translates the children before combining them. Scalars
 * become bit vectors of the node's own width and memory states become arrays. Operators or
 * arguments with no translation throw Untranslated, which satisfiable() turns into its "don't
 * know" answer.
 */
#include "SymbolicZ3.h"

#include <string>
#include <vector>

namespace TestSupport {

using namespace omber::BinaryAnalysis::SymbolicExpr;

namespace {

unsigned width(const Ptr &node) { return static_cast<unsigned>(node->nBits()); }

// z3 comparisons yield a Bool, while a comparison node is a one-bit vector that other operators
// may take as an operand, so the truth value is turned into 1 or 0.
z3::expr bit(z3::context &ctx, const z3::expr &condition) {
    return z3::ite(condition, ctx.bv_val(1, 1), ctx.bv_val(0, 1));
}

// @p e (of @p from bits) zero- or sign-extended to @p to bits.
z3::expr widen(const z3::expr &e, unsigned from, unsigned to, bool isSigned = false) {
    // Callers must ensure to >= from: the subtraction below is unsigned and would wrap to a huge
    // extension.
    if (to == from)
        return e;
    return isSigned ? z3::sext(e, to - from) : z3::zext(e, to - from);
}

std::uint64_t constantArgument(const Ptr &node) {
    if (!node->isNumber() || node->nBits() > 64)
        throw Untranslated("non-constant bit or size argument");
    return node->toInt();
}

} // namespace

// The cache is keyed by node address, so a subtree shared by several parents is translated once.
// Nodes must outlive the translator's use, or a new node at a reused address would get the old
// term.
z3::expr Z3Translator::translate(const Ptr &node) {
    auto found = done_.find(getRawPointer(node));
    if (found != done_.end())
        return found->second;
    z3::expr e = node->isLeafNode() ? leaf(*node->isLeafNode()) : interior(*node->isInteriorNode());
    done_.emplace(getRawPointer(node), e);
    return e;
}

z3::expr Z3Translator::leaf(const Leaf &leaf) {
    const unsigned w = static_cast<unsigned>(leaf.nBits());
    if (leaf.isNumber()) {
        // Built from the 32-bit words, most significant first, so any width works.
        const Tindle::Container::BitVector &bits = leaf.bits();
        // Only a starting value: the first word replaces it, since joining onto it would make the
        // result one bit too wide.
        z3::expr e = ctx_.bv_val(0, 1);
        bool first = true;
        // The loop climbs from bit 0 and puts each word in front of e, the high side of a z3
        // concat. A 33-bit constant gives a 32-bit part, then a one-bit part placed above it.
        for (std::uint64_t lo = 0; lo < w; lo += 32) {
            const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(32, w - lo));
            const std::uint64_t word =
                bits.toInteger(Tindle::Container::BitRange::baseSize(lo, n));
            z3::expr part = ctx_.bv_val(word, n);
            e = first ? part : z3::concat(part, e);
            first = false;
        }
        return e;
    }
    // z3 treats constants of equal name and sort as one, so separate nodes with the same id agree;
    // the prefix keeps a variable and a memory state with the same id apart.
    const std::string name = (leaf.isVariable() ? "v" : "m") + std::to_string(leaf.nameId());
    if (leaf.isVariable())
        return ctx_.bv_const(name.c_str(), w);
    z3::sort memory = ctx_.array_sort(ctx_.bv_sort(static_cast<unsigned>(leaf.addressBits())),
                                      ctx_.bv_sort(w));
    return ctx_.constant(name.c_str(), memory);
}

z3::expr Z3Translator::interior(const Interior &node) {
    const Nodes &c = node.children();
    std::vector<z3::expr> a;
    for (const Ptr &child : c)
        a.push_back(translate(child));
    const unsigned w = static_cast<unsigned>(node.nBits());

    // Joins the operands from left to right, so in a concatenation the first child ends up as the
    // most significant part.
    auto fold = [&](z3::expr (*op)(const z3::expr &, const z3::expr &)) {
        z3::expr e = a[0];
        for (std::size_t i = 1; i < a.size(); ++i)
            e = op(e, a[i]);
        return e;
    };
    // A shift or rotate computed at the wider of the two widths, so that no amount wraps.
    const unsigned wide = c.size() == 2 ? std::max(width(c[0]), width(c[1])) : 0;
    // For an 8-bit value and a 16-bit amount of 256, working at 16 bits shifts everything out.
    // Cutting the amount to 8 bits would make it 0 and leave the value unchanged.
    auto amount = [&] { return widen(a[0], width(c[0]), wide); };
    auto low = [&](const z3::expr &e) { return e.extract(w - 1, 0); };

    switch (node.getOperator()) {
        case OpAdd:
            return fold([](const z3::expr &x, const z3::expr &y) { return x + y; });
        case OpAnd:
        case OpBooleanAnd:
            return fold([](const z3::expr &x, const z3::expr &y) { return x & y; });
        case OpOr:
        case OpBooleanOr:
            return fold([](const z3::expr &x, const z3::expr &y) { return x | y; });
        case OpXor:
            return fold([](const z3::expr &x, const z3::expr &y) { return x ^ y; });
        case OpConcat:
            return fold([](const z3::expr &x, const z3::expr &y) { return z3::concat(x, y); });
        case OpEq:
            return bit(ctx_, a[0] == a[1]);
        case OpNe:
            return bit(ctx_, a[0] != a[1]);
        case OpSignedGe:
            // The plain relational operators of z3's C++ interface are signed on bit vectors,
            // hence uge, ugt, ule and ult for the unsigned cases.
            return bit(ctx_, a[0] >= a[1]);
        case OpSignedGt:
            return bit(ctx_, a[0] > a[1]);
        case OpSignedLe:
            return bit(ctx_, a[0] <= a[1]);
        case OpSignedLt:
            return bit(ctx_, a[0] < a[1]);
        case OpGe:
            return bit(ctx_, z3::uge(a[0], a[1]));
        case OpGt:
            return bit(ctx_, z3::ugt(a[0], a[1]));
        case OpLe:
            return bit(ctx_, z3::ule(a[0], a[1]));
        case OpLt:
            return bit(ctx_, z3::ult(a[0], a[1]));
        case OpZerop:
            return bit(ctx_, a[0] == ctx_.bv_val(0, width(c[0])));
        case OpExtract: {
            // Bits above the value read as 0.
            const std::uint64_t begin = constantArgument(c[0]), end = constantArgument(c[1]);
            const unsigned vw = width(c[2]);
            z3::expr value = end > vw ? widen(a[2], vw, static_cast<unsigned>(end)) : a[2];
            // The end argument is exclusive but z3's high index is inclusive. Taking bits 4 to 12
            // of an 8-bit value widens it to 12 bits and extracts 11 down to 4, so the top four
            // result bits are 0.
            return value.extract(static_cast<unsigned>(end - 1), static_cast<unsigned>(begin));
        }
        case OpInvert:
            if (1 != a.size())
                throw Untranslated("complement of several operands");
            return ~a[0];
        case OpNegate:
            return -a[0];
        case OpNoop:
            if (1 != a.size())
                throw Untranslated("no-op of several operands");
            return a[0];
        case OpIte:
            return z3::ite(a[0] == ctx_.bv_val(1, 1), a[1], a[2]);
        case OpRead:
            return z3::select(a[0], a[1]);
        case OpWrite:
            return z3::store(a[0], a[1], a[2]);
        case OpShl0:
            return low(z3::shl(widen(a[1], w, wide), amount()));
        case OpShl1:
            // Shifting in ones is the complement of shifting zeros into the complement: 0101 by
            // one goes to 1010, 0100, then 1011.
            return ~low(z3::shl(widen(~a[1], w, wide), amount()));
        case OpShr0:
            return low(z3::lshr(widen(a[1], w, wide), amount()));
        case OpShr1:
            // The complement is taken before widening, so the added high bits are 0 and become
            // ones at the end. Widening first would bring the wrong bits down.
            return ~low(z3::lshr(widen(~a[1], w, wide), amount()));
        case OpAsr:
            // Sign extension makes the bits coming down from above the value copies of its sign,
            // also for amounts beyond its width.
            return low(z3::ashr(widen(a[1], w, wide, true), amount()));
        case OpRol:
        case OpRor: {
            // The amount modulo the width, as a vector of the value's width.
            z3::expr n = z3::urem(amount(), ctx_.bv_val(w, wide)).extract(w - 1, 0);
            Z3_ast r = OpRol == node.getOperator() ? Z3_mk_ext_rotate_left(ctx_, a[1], n)
                                                   : Z3_mk_ext_rotate_right(ctx_, a[1], n);
            ctx_.check_error();  // the C interface reports a fault only through the context
            return z3::expr(ctx_, r);
        }
        case OpMul:
        case OpSignedMul: {
            const bool isSigned = OpSignedMul == node.getOperator();
            // Operands are widened before multiplying so the high half survives: 15 times 15 in
            // 4-bit operands is 225, which needs the 8-bit result.
            z3::expr e = widen(a[0], width(c[0]), w, isSigned);
            for (std::size_t i = 1; i < a.size(); ++i)
                e = e * widen(a[i], width(c[i]), w, isSigned);
            return e;
        }
        case OpExtend:
        case OpSignExtend: {
            const unsigned from = width(c[1]);
            // An extension to the same or a smaller width just keeps the low bits, whatever the
            // signedness.
            if (w <= from)
                return a[1].extract(w - 1, 0);
            return widen(a[1], from, w, OpSignExtend == node.getOperator());
        }
        case OpDiv:
        case OpMod:
        case OpSignedDiv:
        case OpSignedMod: {
            // At the wider width, operands sign- or zero-extended; the quotient cut to the
            // dividend's width, the remainder to the divisor's. No rule folds a zero divisor,
            // so z3's value there does not matter.
            const Operator op = node.getOperator();
            const bool isSigned = OpSignedDiv == op || OpSignedMod == op;
            const unsigned wa = width(c[0]), wb = width(c[1]), ww = std::max(wa, wb);
            // An unsigned 8-bit 200 divided by a 3-bit 7 is computed at 8 bits: the quotient 28
            // keeps 8 bits, the remainder 4 is cut to 3.
            z3::expr x = widen(a[0], wa, ww, isSigned), y = widen(a[1], wb, ww, isSigned);
            switch (op) {
                case OpDiv: return z3::udiv(x, y).extract(wa - 1, 0);
                case OpMod: return z3::urem(x, y).extract(wb - 1, 0);
                case OpSignedDiv: return (x / y).extract(wa - 1, 0);
                default: return z3::srem(x, y).extract(wb - 1, 0);
            }
        }
        case OpLssb:
        case OpMssb: {
            // The index of the lowest or highest set bit, 0 without one, as a chain of ites.
            const unsigned vw = width(c[0]);
            const bool lowest = OpLssb == node.getOperator();
            z3::expr e = ctx_.bv_val(0, w);
            for (unsigned k = 0; k < vw; ++k) {
                // Each new ite wraps the earlier ones, so the bit visited last decides. For 0110
                // the lowest-bit search visits 3, 2, 1, 0 and yields 1; the highest-bit search
                // goes upward and yields 2.
                const unsigned i = lowest ? vw - 1 - k : k;  // the last ite tried first wins
                e = z3::ite(a[0].extract(i, i) == ctx_.bv_val(1, 1),
                            ctx_.bv_val(static_cast<std::uint64_t>(i), w), e);
            }
            return e;
        }
        default:
            // Sets have no single value.
            throw Untranslated("operator " + std::to_string(node.getOperator()));
    }
}

// Returns 0 when no assignment makes the expression 1, 1 when some assignment does, and 2 when
// that is undecided. Null, wider or non-scalar expressions also give 2, yet still count as
// questions.
int Z3Solver::satisfiable(const Ptr &expr) {
    ++nQuestions_;
    if (!expr || expr->nBits() != 1 || !expr->isScalar())
        return 2;
    try {
        // A fresh translator per question keeps its address-keyed cache from outliving the
        // expression.
        Z3Translator translator(ctx_);
        z3::solver solver(ctx_);
        solver.add(translator.translate(expr) == ctx_.bv_val(1, 1));
        switch (solver.check()) {
            case z3::unsat:
                return 0;
            case z3::sat:
                return 1;
            default:
                return 2;
        }
    } catch (const Untranslated &) {
        return 2;
    }
}

} // namespace TestSupport
