// Seeded random trees of symbolic expressions, each made twice: as written (the interior
// constructor, no simplifier) and through the simplifying constructor. The operators are
// chosen at random and the left sides of the rewrites are built on purpose among them; widths,
// constants and shift amounts lean to the edges (0, 1, all ones, the sign bit, w-1, w, w+1,
// amounts of 65 to 128 bits, extractions reaching past the top of their value). The soundness
// campaign proves each pair equal; the benchmark builds the same corpus. Sets, which have no
// single value, are made apart by set() and compared member by member.
#ifndef TRAVEX_TESTS_SYMBOLIC_TREE_MAKER_H
#define TRAVEX_TESTS_SYMBOLIC_TREE_MAKER_H

#include "omber/semantics/BinarySymbolicExpr.h"

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

namespace SymbolicTrees {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using Tindle::Container::BitRange;
using Tindle::Container::BitVector;

inline std::string text(const Ptr &node) {
    std::ostringstream out;
    out << *node;
    return out.str();
}

inline const std::vector<std::uint64_t> WIDTHS = {1, 2, 3, 7, 8, 15, 16, 31, 32, 33, 63, 64, 65, 128};
inline const std::vector<std::uint64_t> SMALL_WIDTHS = {1, 2, 3, 7, 8};

// One expression as written and as made.
struct Pair {
    Ptr written;
    Ptr made;
};

// The alternatives of a set, nested sets taken apart; any other node is its own one member.
inline Nodes setMembers(const Ptr &node) {
    const Interior *in = dynamic_cast<const Interior *>(getRawPointer(node));
    if (!in || OpSet != in->getOperator())
        return {node};
    Nodes all;
    for (const Ptr &child : in->children()) {
        const Nodes inner = setMembers(child);
        all.insert(all.end(), inner.begin(), inner.end());
    }
    return all;
}

class TreeMaker {
public:
    explicit TreeMaker(std::uint64_t seed) : rng_(seed) {}

    Pair make(std::uint64_t w, int depth) {
        Pair p = depth <= 0 || chance(4) ? leaf(w) : interior(w, depth);
        made_.push_back(p);
        return p;
    }

    // A set of one to four alternatives of @p w bits, with repeats: a member again, one sum or
    // bitwise operation with its operands both ways round, a nested set. A set has no single
    // value, so sets are built apart from make()'s trees and are not kept in all().
    Pair set(std::uint64_t w, int depth) {
        std::vector<Pair> members;
        const std::uint64_t n = 1 + below(4);
        while (members.size() < n) {
            if (!members.empty() && chance(3)) {
                members.push_back(members[below(members.size())]);
            } else if (chance(4)) {
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpAdd, OpAnd, OpOr, OpXor, OpBooleanAnd, OpBooleanOr}[below(6)]);
                Pair u = make(w, depth - 1), v = make(w, depth - 1);
                members.push_back(build(op, {u, v}));
                members.push_back(build(op, {v, u}));
            } else if (depth > 1 && chance(4)) {
                members.push_back(set(w, depth - 1));
            } else {
                members.push_back(make(w, depth - 1));
            }
        }
        return build(OpSet, members);
    }

    const std::vector<Pair> &all() const { return made_; }
    const std::vector<std::string> &problems() const { return problems_; }
    std::uint64_t pick(const std::vector<std::uint64_t> &from) { return from[below(from.size())]; }

private:
    std::mt19937_64 rng_;
    std::map<std::uint64_t, std::vector<Ptr>> vars_;
    std::map<std::uint64_t, Ptr> memories_;
    std::vector<Pair> made_;
    std::vector<std::string> problems_;

    std::uint64_t below(std::uint64_t n) { return rng_() % n; }
    bool chance(unsigned oneIn) { return 0 == below(oneIn); }

    // A small pool per width, so that x - x, x ^ x and x + ~x arise.
    Ptr variable(std::uint64_t w) {
        std::vector<Ptr> &pool = vars_[w];
        if (pool.size() < 2)
            pool.push_back(makeVariable(w));
        return pool[below(pool.size())];
    }

    Ptr constant(std::uint64_t w) {
        BitVector bits(w);
        switch (below(12)) {
            case 0: case 1: break;
            case 2: bits.fromInteger(1); break;
            case 3: bits.set(); break;
            case 4: bits.set(BitRange::baseSize(w - 1, 1)); break;
            case 5: bits.fromInteger(w - 1); break;
            case 6: bits.fromInteger(w); break;
            case 7: bits.fromInteger(w + 1); break;
            case 8: bits.fromInteger(chance(2) ? 200 : 250); break;
            case 9: bits.fromInteger(UINT64_MAX); break;
            default:
                bits.fromInteger(BitRange::baseSize(0, std::min<std::uint64_t>(w, 64)), rng_());
                break;
        }
        return makeConstant(bits);
    }

    Pair leaf(std::uint64_t w) {
        Ptr l = chance(2) ? variable(w) : constant(w);
        return {l, l};
    }

    // A shift amount: mostly small, sometimes of 65 to 128 bits.
    Pair amount(int depth) {
        if (chance(6)) {
            const std::uint64_t w = 65 + below(64);
            Ptr k = makeInteger(w, below(3) ? below(140) : UINT64_MAX);
            return {k, k};
        }
        return make(pick({3, 7, 8, 16, 32, 64}), depth);
    }

    Pair build(Operator op, const std::vector<Pair> &children) {
        Nodes w, m;
        for (const Pair &c : children) {
            w.push_back(c.written);
            m.push_back(c.made);
        }
        Pair p;
        p.written = Ptr(new Interior(0, op, w));
        try {
            p.made = Interior::create(0, op, m);
        } catch (const Exception &e) {
            problems_.push_back("creating " + text(p.written) + " threw " + e.what());
            p.made = p.written;
            return p;
        }
        check(p);
        return p;
    }

    // What every made node must satisfy.
    void check(const Pair &p) {
        if (p.made->nBits() != p.written->nBits() || p.made->addressBits() != p.written->addressBits())
            problems_.push_back("width of " + text(p.made) + " for " + text(p.written));
        p.made->assertAcyclic();
        if (Interior *in = dynamic_cast<Interior *>(getRawPointer(p.made))) {
            Ptr again = Interior::create(0, in->getOperator(), in->children(), in->comment(),
                                         in->flags());
            if (!again->isEquivalentTo(p.made) || again->hash() != p.made->hash())
                problems_.push_back("re-making " + text(p.made) + " gave " + text(again));
        }
    }

    Ptr sizeConstant(std::uint64_t w) { return makeInteger(w < 256 ? 8 : 32, w); }
    Pair fixed(const Ptr &k) { return {k, k}; }
    Pair allOnes(std::uint64_t w) {
        BitVector bits(w);
        bits.set();
        return fixed(makeConstant(bits));
    }

    // The left side of a rewrite, built on purpose.
    Pair pattern(std::uint64_t w, int depth) {
        Pair t = make(w, depth - 1);
        switch (below(20)) {
            case 0: return build(OpAdd, {t, build(OpNegate, {t}), make(w, depth - 1)});
            case 1: return build(OpAdd, {build(OpInvert, {t}), t});
            case 2: return build(OpAnd, {t, allOnes(w)});
            case 3: return build(OpOr, {fixed(makeInteger(w, 0)), t});
            case 4: return build(OpXor, {t, t});
            case 5: return build(chance(2) ? OpNegate : OpInvert,
                                 {build(chance(2) ? OpNegate : OpInvert, {t})});
            case 6: return build(OpAdd, {build(OpNegate, {build(OpAdd, {t, make(w, depth - 1)})}),
                                         make(w, depth - 1)});
            case 7: {
                const Operator op = static_cast<Operator>(
                    std::vector<int>{OpShl0, OpShl1, OpShr0, OpShr1, OpAsr}[below(5)]);
                return build(op, {amount(0), build(op, {amount(0), t})});
            }
            case 8: {
                const std::uint64_t mid = pick(WIDTHS);
                const Operator inner = chance(2) ? OpExtend : OpSignExtend;
                const Operator outer = chance(2) ? OpExtend : OpSignExtend;
                return build(outer, {fixed(sizeConstant(w)),
                                     build(inner, {fixed(sizeConstant(mid)), t})});
            }
            case 9:
                if (w >= 2 && 0 == w % 2) {
                    const std::uint64_t h = w / 2;
                    return build(chance(2) ? OpMul : OpSignedMul,
                                 {make(h, depth - 1), fixed(makeInteger(h, chance(2) ? 1 : below(4)))});
                }
                return build(OpAdd, {t, fixed(makeInteger(w, 0))});
            case 10:
                if (w <= 8) {
                    const Operator op = static_cast<Operator>(
                        std::vector<int>{OpDiv, OpMod, OpSignedDiv, OpSignedMod}[below(4)]);
                    return build(op, {fixed(constant(w)), fixed(constant(w))});
                }
                return build(OpNegate, {fixed(constant(w))});
            case 12: {
                // An extraction of w bits from (concat hi t lo), at the boundaries or across.
                const std::uint64_t hi = pick({1, 3, 8}), lo = pick({1, 3, 8});
                Pair cat = build(OpConcat, {make(hi, depth - 1), t, make(lo, depth - 1)});
                // The last choice may reach past the top of the concatenation.
                const std::uint64_t begin =
                    pick({0, lo, lo + hi, below(lo + hi + 1), below(lo + hi + w)});
                return build(OpExtract, {fixed(makeInteger(32, begin)),
                                         fixed(makeInteger(32, begin + w)), cat});
            }
            case 13:
                // Adjacent extractions, sometimes of two different values.
                if (w >= 2) {
                    const std::uint64_t vw = w + pick({0, 0, 1, 8});
                    Pair v = make(vw, depth - 1), u = chance(4) ? make(vw, depth - 1) : v;
                    const std::uint64_t cut = 1 + below(w - 1);
                    auto piece = [&](std::uint64_t b, std::uint64_t e, const Pair &x) {
                        return build(OpExtract,
                                     {fixed(makeInteger(32, b)), fixed(makeInteger(32, e)), x});
                    };
                    return build(OpConcat, {piece(cut, w, v), piece(0, cut, u)});
                }
                return build(OpNoop, {t});
            case 14: {
                // An extraction of an extraction, the inner one sometimes reaching past the top
                // of its value.
                const std::uint64_t k = below(4), i = below(4);
                const std::uint64_t vw = chance(4) ? 1 + below(w + k + i) : w + k + i + below(3);
                const std::uint64_t b = below(k + 1);
                Pair inner = build(OpExtract, {fixed(makeInteger(32, i)),
                                               fixed(makeInteger(32, i + w + k)), make(vw, depth - 1)});
                return build(OpExtract,
                             {fixed(makeInteger(32, b)), fixed(makeInteger(32, b + w)), inner});
            }
            case 15: {
                // The low bits of an extension, of a value of w bits or of fewer.
                const std::uint64_t vw = w >= 2 && chance(3) ? 1 + below(w - 1) : w;
                const std::uint64_t to = w + pick({0, 1, 8, 64});
                Pair ext = build(chance(3) ? OpSignExtend : OpExtend,
                                 {fixed(sizeConstant(to)), vw == w ? t : make(vw, depth - 1)});
                return build(OpExtract,
                             {fixed(makeInteger(32, 0)), fixed(makeInteger(32, w)), ext});
            }
            case 16: {
                // Shifts and rotations by 0, w-1, w, w+1, 2w, and by wide amounts.
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpShl0, OpShl1, OpShr0, OpShr1, OpAsr, OpRol, OpRor}[below(7)]);
                const std::uint64_t value = pick({0, w - 1, w, w + 1, 2 * w});
                const std::uint64_t aw = pick({8, 16, 64, 65, 128});
                Ptr k;
                if (aw > 64 && chance(3)) {
                    BitVector bits(aw);
                    bits.fromInteger(BitRange::baseSize(0, 64), value);
                    bits.set(BitRange::baseSize(64 + below(aw - 64), 1));
                    k = makeConstant(bits);
                } else {
                    k = makeInteger(aw, aw < 64 ? value & ((1ull << aw) - 1) : value);
                }
                return build(op, {fixed(k), t});
            }
            case 17:
                return build(OpIte, {make(1, depth - 1), t, chance(3) ? make(w, depth - 1) : t});
            case 18:
                // Comparisons and zero tests of repeated operands.
                if (1 == w) {
                    const Operator op = static_cast<Operator>(std::vector<int>{
                        OpEq, OpSignedGe, OpSignedGt, OpSignedLe, OpSignedLt, OpGe, OpGt, OpLe,
                        OpLt}[below(9)]);
                    const std::uint64_t ow = pick(WIDTHS);
                    Pair u = make(ow, depth - 1);
                    if (chance(5))
                        return build(OpZerop, {fixed(constant(ow))});
                    return build(op, {u, chance(3) ? make(ow, depth - 1) : u});
                }
                return build(chance(2) ? OpLssb : OpMssb, {fixed(constant(w))});
            case 19: {
                // Repeated operands of the bitwise operators.
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpAnd, OpOr, OpXor, OpBooleanAnd, OpBooleanOr}[below(5)]);
                Pair u = make(w, depth - 1);
                switch (below(3)) {
                    case 0: return build(op, {t, u, t});
                    case 1: return build(op, {t, t, t});
                    default: return build(op, {t, fixed(chance(2) ? makeInteger(w, 0) : allOnes(w).made)});
                }
            }
            default:
                return build(OpAdd, {t, build(OpAdd, {fixed(constant(w)), make(w, depth - 1)}),
                                     fixed(constant(w))});
        }
    }

    // A comparison or zero test of trees of one random width.
    Pair comparison(int d) {
        const Operator op = static_cast<Operator>(std::vector<int>{
            OpEq, OpNe, OpSignedGe, OpSignedGt, OpSignedLe, OpSignedLt, OpGe, OpGt, OpLe,
            OpLt}[below(10)]);
        const std::uint64_t ow = pick(WIDTHS);
        if (chance(6))
            return build(OpZerop, {make(ow, d)});
        return build(op, {make(ow, d), make(ow, d)});
    }

    Pair interior(std::uint64_t w, int depth) {
        const int d = depth - 1;
        switch (below(12)) {
            case 0:
            case 1: {
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpAdd, OpAnd, OpOr, OpXor, OpBooleanAnd, OpBooleanOr}[below(6)]);
                std::vector<Pair> c = {make(w, d), make(w, d)};
                if (chance(4))
                    c.push_back(make(w, d));
                return build(op, c);
            }
            case 2:
                return build(static_cast<Operator>(
                                 std::vector<int>{OpInvert, OpNegate, OpInvert, OpNegate, OpNoop}[below(5)]),
                             {make(w, d)});
            case 3:
                // The condition often a comparison, as in the code that selects a value.
                return build(OpIte, {chance(2) ? comparison(d) : make(1, d), make(w, d), make(w, d)});
            case 4: {
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpShl0, OpShl1, OpShr0, OpShr1, OpAsr, OpRol, OpRor}[below(7)]);
                return build(op, {amount(d), make(w, d)});
            }
            case 5:
                if (w >= 2) {
                    const std::uint64_t hi = 1 + below(w - 1);
                    return build(OpConcat, {make(hi, d), make(w - hi, d)});
                }
                return build(OpNegate, {make(w, d)});
            case 6: {
                // Mostly within the value; sometimes reaching past its top, where the bits
                // read as 0 and no rule may take them otherwise.
                if (chance(4)) {
                    const std::uint64_t vw = 1 + below(w + 8), begin = below(vw);
                    return build(OpExtract, {fixed(makeInteger(32, begin)),
                                             fixed(makeInteger(32, begin + w)), make(vw, d)});
                }
                const std::uint64_t vw = w + pick({0, 1, 7, 32, 64});
                const std::uint64_t begin = below(vw - w + 1);
                return build(OpExtract, {fixed(makeInteger(32, begin)),
                                         fixed(makeInteger(32, begin + w)), make(vw, d)});
            }
            case 7:
                if (w >= 2) {
                    const std::uint64_t a = 1 + below(w - 1);
                    return build(chance(2) ? OpMul : OpSignedMul, {make(a, d), make(w - a, d)});
                }
                return build(OpInvert, {make(w, d)});
            case 8:
                return build(chance(2) ? OpExtend : OpSignExtend,
                             {fixed(sizeConstant(w)), make(pick(WIDTHS), d)});
            case 9:
                if (1 == w)
                    return comparison(d);
                // A comparison inside a wider tree, as a flag widened to a register.
                if (chance(4))
                    return build(OpExtend, {fixed(sizeConstant(w)), comparison(d)});
                if (w <= 8) {
                    // Quotients and remainders stay small: z3 needs minutes for wide ones.
                    const Operator op = static_cast<Operator>(
                        std::vector<int>{OpDiv, OpMod, OpSignedDiv, OpSignedMod}[below(4)]);
                    const std::uint64_t other = pick(SMALL_WIDTHS);
                    const bool quotient = OpDiv == op || OpSignedDiv == op;
                    return build(op, {make(quotient ? w : other, d), make(quotient ? other : w, d)});
                }
                return build(chance(2) ? OpLssb : OpMssb, {make(w, d)});
            case 10:
                if (chance(3)) {
                    Ptr &m = memories_[w];
                    if (!m)
                        m = makeMemory(32, w);
                    if (chance(3))
                        return build(OpRead, {build(OpWrite, {fixed(m), make(32, d), make(w, d)}),
                                              make(32, d)});
                    return build(OpRead, {fixed(m), make(32, d)});
                }
                return build(chance(2) ? OpLssb : OpMssb, {make(w, d)});
            default:
                return pattern(w, depth);
        }
    }
};

} // namespace SymbolicTrees

} // namespace TestSupport

#endif
