// Simplification of symbolic expressions: the driver that runs on every new interior node, its
// generic rewrites, and the simplifiers of the arithmetic operators.
#include "omber/semantics/BinarySymbolicExpr.h"

#include <algorithm>

namespace omber {
namespace BinaryAnalysis {
namespace SymbolicExpr {

using Tindle::Container::BitVector;

namespace {

// The node as an interior node, or null for a leaf. A leaf counts 1 node and an interior node
// at least 2, so no dynamic cast is needed on this hot path.
inline Interior *asInterior(const Ptr &node) {
    // The cast relies on the node count alone, so a leaf that counted more than one node would be
    // misread as an Interior.
    return node->nNodes() > 1 ? static_cast<Interior *>(getRawPointer(node)) : nullptr;
}

// Gives null for an interior node and for a leaf without a known value, so callers use it both to
// test for a constant and to reach its bits. The cast relies on isNumber() being true for leaves
// only.
inline Leaf *asConstant(const Ptr &node) {
    return node->isNumber() ? static_cast<Leaf *>(getRawPointer(node)) : nullptr;
}

// The width @p nBits as the size operand of an extension: 8 bits while it fits, else 32.
Ptr widthConstant(std::uint64_t nBits) { return makeInteger(nBits < 256 ? 8 : 32, nBits); }

// @p node zero-extended to @p nBits bits (itself when already that wide).
Ptr zeroExtended(const Ptr &node, std::uint64_t nBits) {
    if (node->nBits() == nBits)
        return node;
    // The width is the extension's first operand and the value its second, the order extend()
    // reads them in. Callers pass a width no smaller than the node's own, so no bits are cut here.
    return Interior::create(0, OpExtend, widthConstant(nBits), node);
}

const std::uint64_t ALL_ONES = UINT64_MAX;

} // namespace

//------------------------------------------------------------------------------------------------
// Driver
//------------------------------------------------------------------------------------------------

Ptr Interior::simplifyTop() {
    // This pointer keeps the current node alive. cur below is a raw pointer into it, so node may
    // be replaced only at the end of a pass.
    Ptr node = self();
    // Passes repeat until the node turns into a leaf or a whole pass leaves it alone.
    while (Interior *in = asInterior(node)) {
        // One pass: the operator's steps in order; the first that changes the node ends it.
        Ptr next;
        const Interior *cur = in;
        // Change is detected by pointer, not by value. Every step must therefore return the very
        // same node when it has nothing to do; a step that returned an equal copy would count as a
        // change each time and the loop would never end.
        auto changed = [&](const Ptr &result) {
            if (getRawPointer(result) == cur)
                return false;
            next = result;
            return true;
        };
        // Flattens nested nodes of the same operator, sorts the operands and, on request, drops
        // those equal to the identity v. Flattening comes first so that the operands lifted out of
        // nested nodes are sorted too. When none of the three applies, the result is cur itself.
        auto chain = [&](bool withIdentity, std::uint64_t v) -> Ptr {
            InteriorPtr flat = cur->associative();
            InteriorPtr sorted = flat->commutative();
            if (withIdentity)
                return sorted->identity(v);
            return sorted;
        };
        switch (cur->getOperator()) {
            case OpAdd:
                // Cancelling runs before flattening. In x + (-x + y) nothing cancels at first; the
                // chain then flattens it to one sum and the next pass removes the pair. Constants
                // are folded only once the chain has left the node alone, so the operands are by
                // then flat and sorted.
                if (changed(cur->rewrite(AddSimplifier())) || changed(chain(true, 0)) ||
                    changed(cur->foldConstants(AddSimplifier())))
                    break;
                return node;
            case OpAnd:
            case OpBooleanAnd:
                // All ones is the neutral operand of a bitwise and; the or below uses 0.
                if (changed(chain(true, ALL_ONES)) || changed(cur->foldConstants(AndSimplifier())) ||
                    changed(cur->rewrite(AndSimplifier())))
                    break;
                return node;
            case OpOr:
            case OpBooleanOr:
                if (changed(chain(true, 0)) || changed(cur->foldConstants(OrSimplifier())) ||
                    changed(cur->rewrite(OrSimplifier())))
                    break;
                return node;
            case OpXor: {
                // Folding starts from the sorted node, not from cur. When nothing folds,
                // foldConstants returns that sorted node, so a mere flattening or reordering still
                // counts as a change. The rewrite is reached only when the operands were flat and
                // sorted already.
                InteriorPtr sorted = cur->associative()->commutative();
                if (changed(sorted->foldConstants(XorSimplifier())) ||
                    changed(cur->rewrite(XorSimplifier())))
                    break;
                return node;
            }
            case OpConcat:
                // Operands are flattened but not sorted, because their order is part of the value
                // of a concatenation. Only constants that already stand side by side can be
                // merged.
                if (changed(cur->associative()->foldConstants(ConcatSimplifier())) ||
                    changed(cur->rewrite(ConcatSimplifier())))
                    break;
                return node;
            case OpEq:
                // Equality is not flattened: a nested comparison yields a truth value, not another
                // operand to compare. Sorting gives a == b and b == a the same form.
                if (changed(cur->commutative()) || changed(cur->rewrite(EqSimplifier())))
                    break;
                return node;
            case OpNe:
                if (changed(cur->commutative()))
                    break;
                return node;
            case OpSet:
                if (changed(chain(false, 0)) || changed(cur->rewrite(SetSimplifier())))
                    break;
                return node;
            case OpSignedMul:
                // The identity step is left out here. It widens a lone remaining operand with zero
                // bits, which would change the value of a negative one.
                if (changed(cur->associative()->commutative()->foldConstants(SmulSimplifier())))
                    break;
                return node;
            case OpMul:
                // The neutral operand is 1, but dropping it also narrows the product; identity()
                // deals with that.
                if (changed(chain(true, 1)) || changed(cur->foldConstants(UmulSimplifier())))
                    break;
                return node;
            case OpInvert:
                if (changed(cur->involutary()) || changed(cur->rewrite(InvertSimplifier())))
                    break;
                return node;
            case OpNegate:
                if (changed(cur->involutary()) || changed(cur->rewrite(NegateSimplifier())))
                    break;
                return node;
            case OpAsr:
                // Nested shifts are merged first, so the rewrite sees a single shift with the
                // total amount.
                if (changed(cur->additiveNesting()) || changed(cur->rewrite(AsrSimplifier())))
                    break;
                return node;
            case OpShl0:
            case OpShl1:
                // Merging requires the same operator in both nodes, so a shift of one kind is not
                // combined with a shift of the other.
                if (changed(cur->additiveNesting()) ||
                    changed(cur->rewrite(ShlSimplifier(OpShl1 == cur->getOperator()))))
                    break;
                return node;
            case OpShr0:
            case OpShr1:
                if (changed(cur->additiveNesting()) ||
                    changed(cur->rewrite(ShrSimplifier(OpShr1 == cur->getOperator()))))
                    break;
                return node;
            case OpRead:
            case OpWrite:
                return node;
            default: {
                // The operators whose one step is their simplifier's rewrite.
                Ptr r;
                // An operator handled neither here nor in the outer switch ends in the
                // not-reachable check, so a newly added one needs a case in one of the two.
                switch (cur->getOperator()) {
                    case OpExtract: r = cur->rewrite(ExtractSimplifier()); break;
                    case OpIte: r = cur->rewrite(IteSimplifier()); break;
                    case OpLssb: r = cur->rewrite(LssbSimplifier()); break;
                    case OpMssb: r = cur->rewrite(MssbSimplifier()); break;
                    case OpNoop: r = cur->rewrite(NoopSimplifier()); break;
                    case OpRol: r = cur->rewrite(RolSimplifier()); break;
                    case OpRor: r = cur->rewrite(RorSimplifier()); break;
                    case OpSignedDiv: r = cur->rewrite(SdivSimplifier()); break;
                    case OpSignExtend: r = cur->rewrite(SextendSimplifier()); break;
                    case OpSignedGe: r = cur->rewrite(SgeSimplifier()); break;
                    case OpSignedGt: r = cur->rewrite(SgtSimplifier()); break;
                    case OpSignedLe: r = cur->rewrite(SleSimplifier()); break;
                    case OpSignedLt: r = cur->rewrite(SltSimplifier()); break;
                    case OpSignedMod: r = cur->rewrite(SmodSimplifier()); break;
                    case OpDiv: r = cur->rewrite(UdivSimplifier()); break;
                    case OpExtend: r = cur->rewrite(UextendSimplifier()); break;
                    case OpGe: r = cur->rewrite(UgeSimplifier()); break;
                    case OpGt: r = cur->rewrite(UgtSimplifier()); break;
                    case OpLe: r = cur->rewrite(UleSimplifier()); break;
                    case OpLt: r = cur->rewrite(UltSimplifier()); break;
                    case OpMod: r = cur->rewrite(UmodSimplifier()); break;
                    case OpZerop: r = cur->rewrite(ZeropSimplifier()); break;
                    default: TINDLE_NOT_REACHABLE("invalid operator");
                }
                if (changed(r))
                    break;
                return node;
            }
        }
        // The result may be open to further steps, so it goes through the whole sequence again
        // from the start, under its own operator, which can differ from the previous one.
        node = next;
    }
    return node;
}

//------------------------------------------------------------------------------------------------
// Generic rewrites
//------------------------------------------------------------------------------------------------

Ptr Interior::rewrite(const Simplifier &simplifier) const {
    // A simplifier answers null for "no rule applies"; this turns null into the node itself, the
    // form the driver takes as unchanged.
    if (Ptr r = simplifier.rewrite(const_cast<Interior *>(this)))
        return r;
    return self();
}

// Replaces each run of two or more adjacent constants by the single constant the simplifier folds
// it to. For a sum, the operands 3, 4, x, 5 become 7, x, 5: the lone 5 is not next to another
// constant and stays.
Ptr Interior::foldConstants(const Simplifier &simplifier) const {
    const Nodes &c = children_;
    // Most nodes have no two adjacent constants: look before building anything.
    std::size_t first = 0;
    while (first + 1 < c.size() && !(c[first]->isNumber() && c[first + 1]->isNumber()))
        ++first;
    if (first + 1 >= c.size())
        return self();

    // Operands before the first foldable run are copied as they are; the loop resumes at that run.
    Nodes out(c.begin(), c.begin() + first);
    bool changed = false;
    for (std::size_t i = first; i < c.size();) {
        std::size_t end = i;
        while (end < c.size() && c[end]->isNumber())
            ++end;
        if (end - i >= 2) {
            // The simplifier may refuse a run by returning null, for instance a product that is
            // too wide. The run is then copied unchanged and does not count as a change.
            if (Ptr folded = simplifier.fold(c.begin() + i, c.begin() + end)) {
                out.push_back(folded);
                changed = true;
            } else {
                out.insert(out.end(), c.begin() + i, c.begin() + end);
            }
            i = end;
        } else {
            out.push_back(c[i++]);
        }
    }
    // With every run refused, the copy in out equals the original and is thrown away, since
    // returning it would make the driver loop forever.
    if (!changed)
        return self();
    // The whole operand list was one run, so the folded constant replaces the node. It must
    // already have the node's full width, which is why foldProduct returns the sum of the operand
    // widths.
    if (1 == out.size())
        return out[0];
    return Ptr(new Interior(nBits_, op_, out, comment_));
}

// Lifts the operands of nested nodes with the same operator into this one, and returns this node
// when there are none. It is meant for operators where grouping does not matter.
InteriorPtr Interior::associative() const {
    const Nodes &c = children_;
    auto nested = [this](const Ptr &child) {
        const Interior *in = asInterior(child);
        return in && in->op_ == op_;
    };
    if (std::none_of(c.begin(), c.end(), nested))
        return InteriorPtr(const_cast<Interior *>(this));

    // The nested nodes' children in left-to-right order, to any depth.
    Nodes out;
    // Operands go on the stack in reverse so that they come off left to right. For (a + (b + c)) +
    // d the stack gives up the nested sum, then a, then b + c, then b, c and d, so the output is
    // a, b, c, d. An explicit stack also keeps deep nesting from using up the call stack.
    std::vector<Ptr> work(c.rbegin(), c.rend());  // a stack: the next element last
    while (!work.empty()) {
        Ptr next = work.back();
        work.pop_back();
        if (nested(next)) {
            const Nodes &g = asInterior(next)->children_;
            work.insert(work.end(), g.rbegin(), g.rend());
        } else {
            out.push_back(next);
        }
    }
    return InteriorPtr(new Interior(nBits_, op_, out, comment_));
}

InteriorPtr Interior::commutative() const {
    const Nodes &c = children_;
    // A sorted list must give back this same node; otherwise the driver would see a change on
    // every pass. It also saves the copy in the common case.
    if (std::is_sorted(c.begin(), c.end(), commutative_order))
        return InteriorPtr(const_cast<Interior *>(this));
    Nodes sorted(c);
    std::sort(sorted.begin(), sorted.end(), commutative_order);
    return InteriorPtr(new Interior(nBits_, op_, sorted, comment_));
}

// Removes the operands equal to v, the value that leaves the operator's result unchanged, while
// keeping the node's width. Returns this node when there is nothing to remove or when removal
// would change the width.
Ptr Interior::identity(std::uint64_t v) const {
    // All ones is the identity of a child only when the 64 bits of v cover its whole width.
    auto isIdentity = [v](const Ptr &child) {
        const Leaf *k = asConstant(child);
        if (!k)
            return false;
        const BitVector &bits = k->bits();
        // v is cut to the operand's width before comparing, so all ones matches 0xFF in an 8-bit
        // operand. A width of 64 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        if (bits.size() <= 64)
            return bits.toInteger() == (bits.size() == 64 ? v : v & ((1ull << bits.size()) - 1));
        if (ALL_ONES == v)
            return false;
        // For wider operands the low 64 bits must equal v and all bits above them must be zero, as
        // for a 128-bit 0 or 1.
        return bits.toInteger(Tindle::Container::BitRange::baseSize(0, 64)) == v &&
               bits.isAllClear(Tindle::Container::BitRange::baseSize(64, bits.size() - 64));
    };
    const Nodes &c = children_;
    if (std::none_of(c.begin(), c.end(), isIdentity))
        return self();

    Nodes kept;
    for (const Ptr &child : c) {
        if (!isIdentity(child))
            kept.push_back(child);
    }
    // Every operand was the identity, so the result is the identity at the node's width: 0 + 0 is
    // 0 and 1 * 1 is 1.
    if (kept.empty())
        return makeInteger(nBits_, v, comment_);
    // A product is wider than its operands: an 8-bit a times an 8-bit 1 has 16 bits, so a alone
    // must be zero-extended to 16. For operators whose result is as wide as the operands this
    // returns the operand itself.
    if (1 == kept.size())
        return zeroExtended(kept[0], nBits_);
    InteriorPtr smaller(new Interior(0, op_, kept, comment_));
    // A width of 0 lets the constructor derive the width from the remaining operands. For 8-bit a
    // * b * 1 the node has 24 bits but a * b only 16, so the original is kept. Sums and bitwise
    // operators pass this test.
    if (smaller->nBits() == nBits_)
        return smaller;
    return self();
}

// Cancels an operator applied twice, where the second undoes the first: -(-x) and ~(~x) both give
// x.
Ptr Interior::involutary() const {
    if (1 == children_.size()) {
        if (const Interior *in = asInterior(children_[0])) {
            if (in->op_ == op_ && 1 == in->children_.size())
                return in->children_[0];
        }
    }
    return self();
}

// Turns a shift of a shift into one shift by the sum of the two amounts. The first operand is the
// amount and the second the shifted value. A value that is itself shifted several times is merged
// one level per pass.
Ptr Interior::additiveNesting() const {
    const Interior *nested = children_.size() > 1 ? asInterior(children_[1]) : nullptr;
    if (!nested || nested->op_ != op_)
        return self();
    // Written as in the invariant's report.
    TINDLE_REQUIRE(nested->nChildren()==nChildren());
    TINDLE_REQUIRE(nested->nBits()==nBits());
    // One bit wider than the wider amount: the sum of two amounts never wraps, so a total of
    // the value's width or more still shifts everything out.
    const Ptr &a = children_[0], &b = nested->children_[0];
    // With 8-bit amounts 200 and 100 the sum is taken in 9 bits and is 300. In 8 bits it would
    // wrap to 44, and a 64-bit value would keep some of its bits instead of losing them all.
    const std::uint64_t w = std::max(a->nBits(), b->nBits()) + 1;
    Ptr sum = Interior::create(0, OpAdd, zeroExtended(a, w), zeroExtended(b, w));
    return Ptr(new Interior(nBits_, op_, sum, nested->children_[1], comment_));
}

Ptr Interior::unaryNoOp() const { return 1 == children_.size() ? children_[0] : self(); }

//------------------------------------------------------------------------------------------------
// Simplifiers. Those of the bitwise, shift, comparison, conditional, set and bit-search
// operators have no rule yet and leave every node as it is.
//------------------------------------------------------------------------------------------------

Ptr Simplifier::fold(Nodes::const_iterator, Nodes::const_iterator) const { return Ptr(); }
// Null is the shared answer for "nothing to do": Interior::rewrite then returns the node and
// foldConstants copies the run unchanged. A simplifier need only override the function it has
// rules for.
Ptr Simplifier::rewrite(Interior *) const { return Ptr(); }

#define OMBER_NO_RULES_YET(cls) \
    Ptr cls::rewrite(Interior *) const { return Ptr(); }
#define OMBER_NO_FOLD_YET(cls) \
    Ptr cls::fold(Nodes::const_iterator, Nodes::const_iterator) const { return Ptr(); }
// These operators are still flattened, sorted or stripped of identities by the driver, since those
// steps do not depend on the simplifier.
OMBER_NO_FOLD_YET(AndSimplifier)
OMBER_NO_FOLD_YET(OrSimplifier)
OMBER_NO_FOLD_YET(XorSimplifier)
OMBER_NO_FOLD_YET(ConcatSimplifier)
OMBER_NO_RULES_YET(AndSimplifier)
OMBER_NO_RULES_YET(OrSimplifier)
OMBER_NO_RULES_YET(XorSimplifier)
OMBER_NO_RULES_YET(ConcatSimplifier)
OMBER_NO_RULES_YET(AsrSimplifier)
OMBER_NO_RULES_YET(EqSimplifier)
OMBER_NO_RULES_YET(ExtractSimplifier)
OMBER_NO_RULES_YET(InvertSimplifier)
OMBER_NO_RULES_YET(IteSimplifier)
OMBER_NO_RULES_YET(LssbSimplifier)
OMBER_NO_RULES_YET(MssbSimplifier)
OMBER_NO_RULES_YET(NoopSimplifier)
OMBER_NO_RULES_YET(RolSimplifier)
OMBER_NO_RULES_YET(RorSimplifier)
OMBER_NO_RULES_YET(SetSimplifier)
OMBER_NO_RULES_YET(SgeSimplifier)
OMBER_NO_RULES_YET(SgtSimplifier)
OMBER_NO_RULES_YET(SleSimplifier)
OMBER_NO_RULES_YET(SltSimplifier)
OMBER_NO_RULES_YET(UgeSimplifier)
OMBER_NO_RULES_YET(UgtSimplifier)
OMBER_NO_RULES_YET(UleSimplifier)
OMBER_NO_RULES_YET(UltSimplifier)
OMBER_NO_RULES_YET(ZeropSimplifier)
OMBER_NO_RULES_YET(ShlSimplifier)
OMBER_NO_RULES_YET(ShrSimplifier)
#undef OMBER_NO_RULES_YET
#undef OMBER_NO_FOLD_YET

//------------------------------------------------------------------------------------------------
// Arithmetic simplifiers
//------------------------------------------------------------------------------------------------

Ptr AddSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    // The sum has the width of the first constant, which is the width of the whole addition
    // because all its operands are equally wide. The flags of every folded constant are carried
    // over to the result.
    BitVector sum((*begin)->nBits());
    unsigned flags = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        sum.add(asConstant(*i)->bits());
        flags |= (*i)->flags();
    }
    return makeConstant(sum, "", flags);
}

// Works in two phases that do not mix in one call: if any pair cancels, the shortened sum is
// returned at once, and negated sums are opened only when nothing cancelled.
Ptr AddSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    const std::size_t n = c.size();

    // Phase 1: x + -x is 0 and x + ~x is all ones (a decrement of the adjustment). Only the
    // second of a pair is looked at as the negation or complement, unless it is a leaf.
    BitVector adjustment(node->nBits());
    // The lambda also updates the adjustment, so it must be called just where a true answer leads
    // to both operands being removed.
    auto areDuals = [&adjustment](Ptr a, Ptr b) {
        TINDLE_NOT_NULL(a);
        TINDLE_NOT_NULL(b);
        TINDLE_REQUIRE(a->nBits()==b->nBits());
        // If the second operand is a leaf it cannot be a negation or complement, so the two change
        // places. Two leaves never match.
        if (!asInterior(b))
            std::swap(a, b);
        const Interior *bi = asInterior(b);
        if (!bi)
            return false;
        if (OpNegate == bi->getOperator()) {
            TINDLE_REQUIRE(1==bi->nChildren());
            return a->isEquivalentTo(bi->children()[0]);
        }
        if (OpInvert == bi->getOperator() && a->isEquivalentTo(bi->children()[0])) {
            // x + ~x has every bit set, which is -1. At 8 bits one such pair leaves 0xFF and two
            // pairs leave 0xFE.
            adjustment.decrement();
            return true;
        }
        return false;
    };
    // Nothing to cancel without a negation or complement among the operands.
    bool candidate = false;
    for (const Ptr &child : c) {
        const Interior *in = asInterior(child);
        if (in && (OpNegate == in->getOperator() || OpInvert == in->getOperator()))
            candidate = true;
    }
    // This early exit covers phase 2 as well, since that one also needs a negation among the
    // operands.
    if (!candidate)
        return Ptr();

    std::vector<bool> removed(n, false);
    bool anyRemoved = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        for (std::size_t j = i + 1; j < n && !removed[j]; ++j) {
            if (areDuals(c[i], c[j])) {
                removed[i] = removed[j] = true;
                anyRemoved = true;
                break;
            }
        }
    }
    if (anyRemoved) {
        Nodes rest;
        for (std::size_t i = 0; i < n; ++i) {
            if (!removed[i])
                rest.push_back(c[i]);
        }
        // Complement pairs leave their total behind as one constant. Plain x + -x pairs leave the
        // adjustment at zero and add nothing.
        if (!adjustment.isAllClear())
            rest.push_back(makeConstant(adjustment));
        // Reached when everything cancelled and no adjustment was left, as in x + -x.
        if (rest.empty())
            return makeInteger(node->nBits(), 0, node->comment());
        // A sum of one term is the term itself. This also covers x + ~x alone, where the only term
        // left is the all-ones constant.
        if (1 == rest.size())
            return rest[0];
        return Interior::create(0, OpAdd, rest, node->comment());
    }

    // Phase 2: -(a + b) + c is -a + -b + c.
    Nodes terms;
    bool changed = false;
    for (const Ptr &child : c) {
        const Interior *neg = asInterior(child);
        const Interior *sum = neg && OpNegate == neg->getOperator() && 1 == neg->nChildren()
                                  ? asInterior(neg->children()[0])
                                  : nullptr;
        // Opening the negated sum exposes its terms to cancelling: a + -(a + b) becomes a + -a +
        // -b, and phase 1 reduces that to -b on a later pass.
        if (sum && OpAdd == sum->getOperator()) {
            for (const Ptr &x : sum->children())
                terms.push_back(Interior::create(0, OpNegate, x));
            changed = true;
        } else {
            terms.push_back(child);
        }
    }
    if (!changed)
        return Ptr();
    return Interior::create(0, OpAdd, terms, node->comment());
}

Ptr NegateSimplifier::rewrite(Interior *node) const {
    // Folds the negation of a constant at its own width, so an 8-bit 5 becomes 0xFB. A double
    // negation has already been removed by the driver's earlier step.
    const Leaf *k = asConstant(node->children()[0]);
    if (!k)
        return Ptr();
    BitVector bits = k->bits();
    bits.negate();
    return makeConstant(bits, node->comment(), node->flags());
}

namespace {

// The product of a run of constants, each sign- or zero-extended to the product's width, when
// that width is at most 64 bits.
Ptr foldProduct(Nodes::const_iterator begin, Nodes::const_iterator end, bool isSigned) {
    // The product's width is the sum of the operand widths. The run is folded whole or not at all:
    // three 32-bit constants need 96 bits and stay as they are. This check comes before any
    // toInt(), so every value read below fits in 64 bits.
    std::uint64_t total = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        total += (*i)->nBits();
        if (total > 64)
            return Ptr();
    }
    std::uint64_t product = 1;
    unsigned flags = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        std::uint64_t value = (*i)->toInt();
        const std::uint64_t w = (*i)->nBits();
        // Copies the sign bit into the higher bits. The 8-bit 0xFE becomes -2, and times an 8-bit
        // 3 the low 16 bits of the product are 0xFFFA, which is -6. The test for w < 64 avoids an
        // undefined shift by 64.
        if (isSigned && w < 64 && (value >> (w - 1)) & 1)
            value |= ~0ull << w;
        product *= value;
        flags |= (*i)->flags();
    }
    return makeInteger(total, product, "", flags);
}

// A constant of at most 64 bits as a signed value.
std::int64_t signedValue(const Leaf *k) {
    // The caller must have checked the width, as foldDivision does. An 8-bit 0x80 gives -128,
    // while a 64-bit value needs no extension and is only reinterpreted.
    std::uint64_t value = k->toInt();
    const std::uint64_t w = k->nBits();
    if (w < 64 && (value >> (w - 1)) & 1)
        value |= ~0ull << w;
    return static_cast<std::int64_t>(value);
}

// The quotient or remainder of two constants of at most 64 bits, the divisor not zero; null
// otherwise. The most negative value divided by -1 gives itself and the remainder 0, without
// the overflow of the machine's division.
Ptr foldDivision(Interior *node, bool isSigned, bool remainder) {
    const Leaf *a = asConstant(node->children()[0]);
    const Leaf *b = node->nChildren() == 2 ? asConstant(node->children()[1]) : nullptr;
    // The widths are tested before toInt() reads the divisor. A division by a constant zero is
    // left as a symbolic node and is not evaluated.
    if (!a || !b || a->nBits() > 64 || b->nBits() > 64 || 0 == b->toInt())
        return Ptr();
    std::uint64_t result;
    if (isSigned) {
        // Signed division rounds toward zero, so -7 / 2 gives -3 with remainder -1. Only a 64-bit
        // dividend can be INT64_MIN; an 8-bit -128 / -1 is computed as 128, whose 8-bit pattern
        // 0x80 is -128 again.
        const std::int64_t x = signedValue(a), y = signedValue(b);
        if (INT64_MIN == x && -1 == y)
            result = remainder ? 0 : static_cast<std::uint64_t>(x);
        else
            result = static_cast<std::uint64_t>(remainder ? x % y : x / y);
    } else {
        result = remainder ? a->toInt() % b->toInt() : a->toInt() / b->toInt();
    }
    // A quotient takes the dividend's width and a remainder the divisor's, which is enough since a
    // remainder is smaller in magnitude than the divisor.
    return makeInteger(remainder ? b->nBits() : a->nBits(), result, node->comment(),
                       node->flags());
}

// The extensions: a no-op at the value's width, a constant extended or cut, a narrowing as the
// extraction of the low bits.
Ptr extend(Interior *node, bool isSigned) {
    // The second operand is the value; the first only states the target width, which the node
    // already reports as its own.
    const Ptr &v = node->children()[1];
    const std::uint64_t w = node->nBits();
    if (v->nBits() == w)
        return v;
    if (const Leaf *k = asConstant(v)) {
        BitVector bits(w);
        if (isSigned) {
            bits.signExtend(k->bits());
        } else {
            // Only the bits both widths share are copied, and the rest stay zero. Widening an
            // 8-bit 0x80 to 16 bits gives 0x0080 here and 0xFF80 on the signed path; cutting a
            // 16-bit 0x01FF to 8 bits gives 0xFF.
            const std::uint64_t n = std::min(w, v->nBits());
            bits.copy(Tindle::Container::BitRange::baseSize(0, n), k->bits(),
                      Tindle::Container::BitRange::baseSize(0, n));
        }
        return makeConstant(bits, node->comment(), node->flags());
    }
    // Cutting a value drops its high bits, so signed and unsigned extension agree and both become
    // the extraction of bits 0 up to w. Widening a value that is not constant has no rule and
    // stays an extension.
    if (w < v->nBits())
        return Interior::create(0, OpExtract, makeInteger(32, 0), makeInteger(32, w), v,
                                node->comment());
    return Ptr();
}

} // namespace

// Signedness changes the product even at full width: for 8-bit operands 0xFF * 0xFF is 1 here, as
// -1 * -1, but 0xFE01 in the unsigned fold below.
Ptr SmulSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldProduct(begin, end, true);
}

Ptr UmulSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldProduct(begin, end, false);
}

// The same bits divide differently by sign: the 8-bit 0xF8 divided by 2 is 0xFC when signed (-8 /
// 2) and 0x7C when unsigned (248 / 2).
Ptr SdivSimplifier::rewrite(Interior *node) const { return foldDivision(node, true, false); }
Ptr SmodSimplifier::rewrite(Interior *node) const { return foldDivision(node, true, true); }
Ptr UdivSimplifier::rewrite(Interior *node) const { return foldDivision(node, false, false); }
Ptr UmodSimplifier::rewrite(Interior *node) const { return foldDivision(node, false, true); }

Ptr SextendSimplifier::rewrite(Interior *node) const { return extend(node, true); }
Ptr UextendSimplifier::rewrite(Interior *node) const { return extend(node, false); }

} // namespace SymbolicExpr
} // namespace BinaryAnalysis
} // namespace omber
