/*
 * Holds the arithmetic of strided intervals and the set of facts known at one point of the
 * analysed code. An interval operation works on the ends and the stride and widens to top when it
 * cannot describe the result. A BoundFact keeps bounds, relations and aliases keyed by expression
 * trees, which are compared by structure, together with the last tracked comparison and a pushed
 * constant. SetPredicate records a comparison, AdjustPredicate keeps it in step with later
 * additions, and ConditionalJumpBound applies it to one edge of a jump; the narrowed bound then
 * goes through IntersectInterval and GenFact to equal expressions and to the aliased one.
 */
#include "BoundFactData.h"

#include "CFG.h"
#include "SymbolicExpression.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

using Travex::Varnel::parsing_printf_int;

namespace {

const std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
const std::int64_t kGreatest = std::numeric_limits<std::int64_t>::max();

// Euclid's algorithm on magnitudes: strides are never negative here and differences between
// ends are taken as unsigned distances, so no remainder can overflow.
std::uint64_t GCD(std::uint64_t a, std::uint64_t b) {
    // With b equal to 0 the answer is a, so a stride of 0 leaves the other stride as it is: GCD(4,
    // 0) is 4.
    while (b != 0) {
        std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Results are computed in 128 bits and tested with this before they are stored, because overflow
// of a signed 64-bit number is undefined.
bool fits(__int128 v) { return v >= kLeast && v <= kGreatest; }

// The value a 128-bit result leaves in a 64-bit register.
std::int64_t wrap(__int128 v) {
    // The detour through unsigned types keeps the low 64 bits: 2^63 comes out as the least signed
    // value.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)));
}

std::uint64_t distance(std::int64_t from, std::int64_t to) {
    // Unsigned subtraction gives the true distance where a signed difference could overflow. From
    // must not lie above to; from -2 to 3 it is 5.
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

// The interval of the whole numbers from 0 to high without gaps, which is the shape And produces
// and Or can work with.
bool zeroBased(const StridedInterval &i) { return i.stride == 1 && i.low == 0; }

// The least 2^k - 1 at or above v (v not negative): every bit below v's highest one is set.
std::int64_t smear(std::int64_t v) {
    // Shifts by 1, 2, 4, 8, 16 and 32 copy the highest set bit into each place below it: 9 (binary
    // 1001) becomes 15, and 0 stays 0.
    std::uint64_t u = static_cast<std::uint64_t>(v);
    for (int s = 1; s < 64; s <<= 1)
        u |= u >> s;
    return static_cast<std::int64_t>(u);
}

// x with x * a = 1 modulo m, for a and m without common factor (m > 0).
__int128 inverseModulo(__int128 a, __int128 m) {
    // Extended Euclid: t0 * a equals r0 modulo m at each step, so t0 is the inverse once r0 has
    // come down to the common factor 1. For a = 2 and m = 3 the loop ends with t0 = -1, which the
    // last line turns into 2. For m = 1 the loop is skipped and the answer is 0.
    __int128 r0 = m, r1 = ((a % m) + m) % m;
    __int128 t0 = 0, t1 = 1;
    while (r1 != 0) {
        __int128 q = r0 / r1;
        __int128 r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        __int128 t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    return ((t0 % m) + m) % m;
}

} // namespace

// Top holds each 64-bit value and stands for knowing nothing, while bottom holds no value.
// Bottom's negative stride cannot come out of setExact, which turns strides positive.
const StridedInterval StridedInterval::top(1, kLeast, kGreatest);
const StridedInterval StridedInterval::bottom(-1, 0, 0);

// Stores a result computed in 128 bits, or top when one of its parts does not fit in 64. A
// negative stride, left by a product with a negative constant, is made positive and the ends trade
// places: stride -4 from 0 to -20 becomes 4[-20,0].
void StridedInterval::setExact(__int128 s, __int128 l, __int128 h) {
    if (s < 0) {
        s = -s;
        std::swap(l, h);
    }
    if (l > h || !fits(s) || !fits(l) || !fits(h)) {
        *this = top;
        return;
    }
    stride = static_cast<std::int64_t>(s);
    low = static_cast<std::int64_t>(l);
    high = static_cast<std::int64_t>(h);
}

void StridedInterval::Neg() {
    if (empty()) {
        *this = bottom;
        return;
    }
    // The ends trade places: [2,5] becomes [-5,-2]. The negated least value is 2^63, which does
    // not fit, so setExact then answers top.
    setExact(stride, -static_cast<__int128>(high), -static_cast<__int128>(low));
}

void StridedInterval::Not() {
    if (empty()) {
        *this = bottom;
        return;
    }
    // Complement reverses the order, so the new low comes from the old high and must be computed
    // before high is overwritten. [0,7] becomes [-8,-1]. Distances between members stay the same,
    // and so does the stride.
    std::int64_t l = ~high;
    high = ~low;
    low = l;
}

namespace {

// The sum of the receiver and an operand whose ends are given exactly (Sub passes the negated
// ends, which need not fit in 64 bits). A sum whose two ends wrap by the same amount is the
// exact set of wrapped sums; one that spans more than the number line or wraps at one end only
// is everything.
StridedInterval addEnds(const StridedInterval &a, std::int64_t oStride, __int128 oLow,
                        __int128 oHigh) {
    __int128 l = static_cast<__int128>(a.low) + oLow;
    __int128 h = static_cast<__int128>(a.high) + oHigh;
    // In 128 bits the ends and their distance are exact, even for operands at the limits of the
    // number line.
    __int128 span = h - l;
    if (span < 0 || span > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return StridedInterval::top;
    std::int64_t wl = wrap(l), wh = wrap(h);
    // When one end wraps and the other does not, the upper one lands below the lower: [MAX - 1,
    // MAX] plus 2 and 1 respectively cannot be stored as one ordered range, and neither can [MAX -
    // 1, MAX] plus the constant 1, whose ends become MAX and the least value.
    if (wh < wl)
        return StridedInterval::top;
    // Sums step by a common divisor of both strides: 4[0,8] plus 6[0,6] gives 2[0,14]. A constant
    // with stride 0 keeps the other stride.
    std::uint64_t g = GCD(static_cast<std::uint64_t>(a.stride), static_cast<std::uint64_t>(oStride));
    return StridedInterval(static_cast<std::int64_t>(g), wl, wh);
}

} // namespace

void StridedInterval::Add(const StridedInterval &o) {
    // The empty case comes first, so an operand without values wins over one about which nothing
    // is known.
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (*this == top || o == top) {
        *this = top;
        return;
    }
    *this = addEnds(*this, o.stride, o.low, o.high);
}

// The difference is a sum with the negated operand, whose ends trade places: [5,9] minus [1,2]
// gives [3,8]. The negation is done in 128 bits because the negated least value does not fit in
// 64.
void StridedInterval::Sub(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (*this == top || o == top) {
        *this = top;
        return;
    }
    *this = addEnds(*this, o.stride, -static_cast<__int128>(o.high), -static_cast<__int128>(o.low));
}

void StridedInterval::And(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // x & c lies in [0, c] only for a constant c that is not negative.
    std::int64_t bound;
    // Masking with the constant 7 gives [0,7] whatever the other operand holds, even top. If this
    // interval is a constant it alone decides. A negative bound, from a negative constant or from
    // two operands that are not constant, leads to top.
    if (IsConst())
        bound = low;
    else if (o.IsConst())
        bound = o.low;
    else
        bound = -1;
    if (bound < 0)
        *this = top;
    else
        *this = StridedInterval(1, 0, bound);
}

void StridedInterval::Or(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // The constant 4 with [0,3] gives 4 | 3 = 7 and so [0,7]; the constant 8 with [0,1] gives 9,
    // which smear raises to 15. The lower end is 0 in each case, which is wider than needed but
    // holds the results.
    std::int64_t a, b;
    if (IsConst() && zeroBased(o)) {
        a = low;
        b = o.high;
    } else if (zeroBased(*this) && (o.IsConst() || zeroBased(o))) {
        a = high;
        b = o.high;
    } else {
        *this = top;
        return;
    }
    // Or of numbers up to a and b can set every bit below the highest bit of either.
    if (a < 0 || b < 0)
        *this = top;
    else
        *this = StridedInterval(1, 0, smear(a | b));
}

void StridedInterval::Xor(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    parsing_printf_int("StridedInterval::Xor: not implemented, widen\n");
    *this = top;
}

void StridedInterval::Mul(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    __int128 k;
    const StridedInterval *other;
    // A product is tracked when one side is a constant: 4 times 1[0,5] gives 4[0,20]. A factor of
    // 0 makes the stride and both ends 0.
    if (IsConst()) {
        k = low;
        other = &o;
    } else if (o.IsConst()) {
        k = o.low;
        other = this;
    } else {
        *this = top;
        return;
    }
    // Worked on a copy, because other may point at the caller's operand, which must not change.
    StridedInterval r = *other;
    r.setExact(k * r.stride, k * r.low, k * r.high);
    *this = r;
}

void StridedInterval::divideBy(std::int64_t k) {
    // Needs a k other than 0: Div tests for it and ShiftRight passes a power of two. The 128-bit
    // quotient also holds the least value divided by -1.
    __int128 ql = static_cast<__int128>(low) / k;
    __int128 qh = static_cast<__int128>(high) / k;
    // Equal quotients leave a single value: [5,7] divided by 8 is 0.
    if (ql == qh) {
        setExact(0, ql, qh);
        return;
    }
    // A negative divisor reverses the order of the ends; such a result is widened and not turned
    // round.
    if (ql > qh) {
        *this = top;
        return;
    }
    // The quotients step evenly only when every member is a multiple of k.
    __int128 s = (stride % k == 0 && low % k == 0) ? stride / k : 1;
    // 4[0,20] divided by 4 gives 1[0,5]. For 6[0,12] divided by 4 the quotients are 0, 1 and 3,
    // uneven steps that stride 1 over [0,3] covers.
    setExact(s == 0 ? 1 : s, ql, qh);
}

void StridedInterval::Div(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // A divisor that is not one known number, or that is 0, gives top and keeps divideBy from
    // dividing by zero.
    if (!o.IsConst() || o.low == 0) {
        *this = top;
        return;
    }
    divideBy(o.low);
}

void StridedInterval::ShiftLeft(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (!o.IsConst() || o.low < 0 || o.low > 30) {
        *this = top;
        return;
    }
    // A shift by 3 is a product with 8, so 1[0,5] becomes 8[0,40]. Results too large for 64 bits
    // become top inside Mul.
    Mul(StridedInterval(std::int64_t(1) << o.low));
}

void StridedInterval::ShiftRight(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // Dividing negative members truncates toward zero where a shift rounds down.
    if (!o.IsConst() || o.low < 0 || o.low > 30 || low < 0) {
        *this = top;
        return;
    }
    divideBy(std::int64_t(1) << o.low);
}

// Widens this interval until it covers the other one too. Top absorbs the other operand, and an
// empty side contributes nothing.
void StridedInterval::Join(const StridedInterval &o) {
    if (*this == top)
        return;
    if (o == top) {
        *this = top;
        return;
    }
    if (empty()) {
        *this = o.empty() ? bottom : o;
        return;
    }
    if (o.empty())
        return;
    // The common step must lead from the lowest end to each of the others, so the gaps between the
    // sorted ends enter the divisor. The constants 0 and 8 give 8[0,8]; 4[0,8] and 4[2,10] have
    // gaps 2, 6, 2 and give 2[0,10].
    std::set<std::int64_t> ends{low, high, o.low, o.high};
    // Both intervals are the same single value, so there is nothing to widen.
    if (ends.size() == 1)
        return;
    std::uint64_t g = GCD(static_cast<std::uint64_t>(stride), static_cast<std::uint64_t>(o.stride));
    std::int64_t prev = *ends.begin();
    for (std::int64_t v : ends) {
        g = GCD(g, distance(prev, v));
        prev = v;
    }
    // A step wider than the greatest stride only happens for the two ends of the number line;
    // stride 1 still holds both.
    if (g > static_cast<std::uint64_t>(kGreatest))
        g = 1;
    *this = StridedInterval(static_cast<std::int64_t>(g), *ends.begin(), *ends.rbegin());
}

void StridedInterval::Intersect(StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (IsConst() || o.IsConst()) {
        // c is the single member; `range` the interval it must belong to.
        const std::int64_t c = IsConst() ? low : o.low;
        const StridedInterval &range = IsConst() ? o : *this;
        // A constant survives when it lies between the ends and a whole number of strides above
        // the low one: 8 belongs to 4[0,20] and stays, while 6 does not and leaves bottom. Two
        // constants must be equal.
        bool member;
        if (range.IsConst())
            member = range.low == c;
        else
            member = range.low <= c && c <= range.high &&
                     distance(range.low, c) % static_cast<std::uint64_t>(range.stride) == 0;
        if (member) {
            *this = StridedInterval(c);
        } else {
            parsing_printf_int("Interval set to bottom!\n");
            *this = bottom;
        }
        return;
    }
    if (o.high < low || high < o.low) {
        *this = bottom;
        return;
    }
    const __int128 s1 = stride, s2 = o.stride;
    const __int128 g = static_cast<__int128>(GCD(static_cast<std::uint64_t>(stride),
                                                 static_cast<std::uint64_t>(o.stride)));
    const __int128 diff = static_cast<__int128>(o.low) - low;
    // Two progressions share a member only if their starts differ by a multiple of g. With stride
    // 2 from 0 and stride 2 from 1 the difference 1 is not a multiple of 2, so nothing is left.
    if (diff % g != 0) {
        *this = bottom;
        return;
    }
    // Members of both: t = low + s1 * m with s1 * m = diff modulo s2, so m is fixed modulo s2 / g
    // and the common members step by the least common multiple.
    const __int128 m2 = s2 / g;
    const __int128 L = s1 / g * s2;
    // Take 4[0,20] and 6[2,26]: g = 2, diff = 2, m2 = 3 and L = 12. m starts as 1, times the
    // inverse 2 it becomes 2, and t = 0 + 4 * 2 = 8. The lower of the upper ends is 20, so the
    // result is 12[8,20].
    __int128 m = (((diff / g) % m2) + m2) % m2;
    m = (m * inverseModulo(s1 / g, m2)) % m2;
    __int128 t = static_cast<__int128>(low) + s1 * m;
    // t is at or above this interval's low end, since m is not negative, but may lie below the
    // other's. It is raised by whole steps of L, rounded up, until it reaches that one.
    if (t < o.low)
        t += (static_cast<__int128>(o.low) - t + L - 1) / L * L;
    const __int128 h = high < o.high ? high : o.high;
    if (h < t) {
        *this = bottom;
        return;
    }
    // The stored upper end must itself be a common member: with t = 8, L = 12 and h = 25 it is 25
    // - 17 % 12 = 20.
    __int128 last = h - (h - t) % L;
    // A step wider than the greatest stride holds at most two members below the greatest end;
    // the second one's stride cannot be stored, so the members are kept with a narrower step.
    if (!fits(L))
        setExact(last == t ? 0 : s2, t, last);
    else
        setExact(L, t, last);
}

void StridedInterval::DeleteElement(std::int64_t v) {
    if (empty()) {
        *this = bottom;
        return;
    }
    if (IsConst())
        return;
    if (v == low && v == high) {
        *this = bottom;
        return;
    }
    // An interval cannot have a hole, so a value is removed when it is an end: 1[0,5] without 0
    // becomes 1[1,5], and without 3 it stays as it is.
    if (v == low)
        low = wrap(static_cast<__int128>(v) + stride);
    if (v == high)
        high = wrap(static_cast<__int128>(high) - stride);
    if (high < low)
        *this = bottom;
}

std::uint64_t StridedInterval::size() const {
    if (empty())
        return 0;
    if (IsConst())
        return 1;
    return distance(low, high) / static_cast<std::uint64_t>(stride);
}

// Compares stride, low and high in turn. This is an order of the fields and says nothing about one
// interval containing another.
bool StridedInterval::operator<(const StridedInterval &o) const {
    if (stride != o.stride)
        return stride < o.stride;
    if (low != o.low)
        return low < o.low;
    return high < o.high;
}

std::string StridedInterval::format() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%" PRId64 "[%" PRId64 ",%" PRId64 "] %" PRIx64 "[%" PRIx64
                  ",%" PRIx64 "]",
                  stride, low, high, static_cast<std::uint64_t>(stride),
                  static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high));
    return buf;
}

void StridedInterval::Print() const { parsing_printf_int("%s\n", format().c_str()); }

// ---------------------------------------------------------------------------------------------
// Bound facts

using Travex::AST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;
using Travex::Sollux::VariableAST;

namespace {

typedef BoundFact::ASTPtr ASTPtr;

// Structural equality that also takes the empty pointers of an unset predicate.
bool same(const AST *a, const AST *b) {
    if (!a || !b)
        return a == b;
    return *a == *b;
}
bool same(const ASTPtr &a, const ASTPtr &b) { return same(a.get(), b.get()); }

bool isOp(const ASTPtr &e, OMBEROperation::Op op) {
    return e && e->getID() == AST::V_OmberAST && static_cast<const OmberAST *>(e.get())->val().op == op;
}
bool isConstant(const ASTPtr &e) { return e && e->getID() == AST::V_ConstantAST; }
bool isVariable(const ASTPtr &e) { return e && e->getID() == AST::V_VariableAST; }
const Travex::Sollux::Constant &constantOf(const ASTPtr &e) {
    return static_cast<const ConstantAST *>(e.get())->val();
}
// Child i of an operation node that has it, else null: trees come from instruction semantics
// and are not trusted to have the arity their operation suggests.
ASTPtr childOf(const ASTPtr &e, std::uint32_t i) {
    if (!e || e->getID() != AST::V_OmberAST || e->numChildren() <= i)
        return ASTPtr();
    return e->child(i);
}

bool isLessOrEqualForm(BoundFact::RelationType t) {
    // InsertRelation turns these forms into strict ones when the two sides are also known to
    // differ.
    return t == BoundFact::UnsignedLessOrEqual || t == BoundFact::UnsignedGreaterOrEqual ||
           t == BoundFact::SignedLessOrEqual || t == BoundFact::SignedGreaterOrEqual;
}

// The pair matches either way round, so a caller that needs the direction must look at left and
// right itself.
bool between(const BoundFact::Relation &r, const ASTPtr &a, const ASTPtr &b) {
    return (same(r.left, a) && same(r.right, b)) || (same(r.left, b) && same(r.right, a));
}

std::string text(const ASTPtr &e) { return e ? e->format() : std::string(); }

} // namespace

bool BoundFact::FlagPredicate::operator!=(const FlagPredicate &o) const {
    // Two predicates that are not in use are equal whatever elements they still hold, since
    // assignment leaves old elements in place when the source is not valid.
    if (!valid || !o.valid)
        return valid != o.valid;
    if (id != o.id)
        return true;
    if (same(element1, o.element1) && same(element2, o.element2))
        return false;
    return !(same(element1, o.element2) && same(element2, o.element1));
}

BoundFact::BoundFact() : stackTop(0), stackTopKnown(false) {}

// The delegated constructor first sets the members that assignment leaves alone when the source
// has nothing to give for them.
BoundFact::BoundFact(const BoundFact &o) : BoundFact() { *this = o; }

BoundFact &BoundFact::operator=(const BoundFact &o) {
    // In a self-assignment facts.clear() below would destroy the intervals about to be copied.
    if (this == &o)
        return *this;
    predicate.valid = o.predicate.valid;
    if (o.predicate.valid) {
        predicate.element1 = o.predicate.element1;
        predicate.element2 = o.predicate.element2;
        predicate.id = o.predicate.id;
    }
    stackTopKnown = o.stackTopKnown;
    if (o.stackTopKnown)
        stackTop = o.stackTop;
    facts.clear();
    // Each copy gets intervals of its own, because they are owned and changed in place. The
    // expression trees are shared between the copies, so a tree stored in a fact must be copied
    // before it is rewritten.
    for (const auto &f : o.facts)
        facts[f.first].reset(new StridedInterval(*f.second));
    relations = o.relations;
    aliases = o.aliases;
    return *this;
}

BoundFact::~BoundFact() {}

// CalculateBoundedFacts uses this to see whether a node has settled. Relations are compared by
// position, so the same ones in another order count as a change.
bool BoundFact::operator!=(const BoundFact &o) const {
    if (predicate != o.predicate)
        return true;
    if (stackTopKnown != o.stackTopKnown || (stackTopKnown && stackTop != o.stackTop))
        return true;
    if (facts.size() != o.facts.size())
        return true;
    if (relations.size() != o.relations.size())
        return true;
    for (std::size_t i = 0; i < relations.size(); ++i) {
        const Relation &a = relations[i], &b = o.relations[i];
        if (a.type != b.type || !same(a.left, b.left) || !same(a.right, b.right))
            return true;
    }
    if (aliases.size() != o.aliases.size())
        return true;
    for (const auto &a : aliases) {
        auto found = o.aliases.find(a.first);
        if (found == o.aliases.end() || !same(a.second, found->second))
            return true;
    }
    // The sizes were found equal above, so j stays in range for as long as i does.
    for (auto i = facts.begin(), j = o.facts.begin(); i != facts.end(); ++i, ++j)
        if (i->first != j->first || *i->second != *j->second)
            return true;
    return false;
}

void BoundFact::Print() const {
    if (predicate.valid) {
        parsing_printf_int("\t\t\tCurrent predicate:");
        parsing_printf_int(" element 1 is %s;", text(predicate.element1).c_str());
        parsing_printf_int(" element 2 is %s\n", text(predicate.element2).c_str());
    } else {
        parsing_printf_int("\t\t\tDo not track predicate\n");
    }
    for (const auto &f : facts) {
        parsing_printf_int("\t\t\tVar: %s, ", f.first->format().c_str());
        f.second->Print();
    }
    parsing_printf_int("\t\t\tRelations:\n");
    for (const Relation &r : relations)
        parsing_printf_int("\t\t\t\t%s and %s, relation: %d\n", text(r.left).c_str(),
                           text(r.right).c_str(), static_cast<int>(r.type));
    parsing_printf_int("\t\t\tAliasing:\n");
    for (const auto &a : aliases)
        parsing_printf_int("\t\t\t\t%s = %s\n", text(a.first).c_str(), text(a.second).c_str());
    if (stackTopKnown)
        parsing_printf_int("\t\t\tStack top is %lld\n", static_cast<long long>(stackTop));
    else
        parsing_printf_int("\t\t\tNo known value at the top of the stack\n");
}

BoundFact::FactType::iterator BoundFact::findFact(const AST *ast) {
    // The scan compares whole trees, so an expression built anew finds the entry stored under an
    // equal one.
    for (auto i = facts.begin(); i != facts.end(); ++i)
        if (same(i->first.get(), ast))
            return i;
    return facts.end();
}

// Null means that no bound is known. The interval still belongs to this fact and is destroyed when
// GenFact or KillFact replaces it, so it must be copied before such a call.
StridedInterval *BoundFact::GetBound(const AST *ast) const {
    for (const auto &f : facts)
        if (same(f.first.get(), ast))
            return f.second.get();
    return nullptr;
}

void BoundFact::KillFact(const ASTPtr &ast, bool narrowing) {
    for (auto i = facts.begin(); i != facts.end();) {
        if (same(i->first, ast))
            i = facts.erase(i);
        else
            ++i;
    }
    // When narrowing, the location keeps its value and just the knowledge about it changes, so its
    // relations stay true. Otherwise it was written, and the relations that name it go as well.
    if (narrowing)
        return;
    for (auto i = relations.begin(); i != relations.end();) {
        if (same(i->left, ast) || same(i->right, ast))
            i = relations.erase(i);
        else
            ++i;
    }
}

void BoundFact::GenFact(const ASTPtr &ast, StridedInterval *bound, bool narrowing) {
    // This takes ownership of bound, which must not be null, and frees it on each way out until it
    // is moved into the map.
    std::unique_ptr<StridedInterval> owned(bound);
    owned->Print();
    // An entry under an equal tree is removed first, so the expression does not end up with two
    // bounds.
    KillFact(ast, narrowing);
    // The value is still needed for equal expressions after the interval itself has been moved
    // into the map.
    const StridedInterval value = *owned;
    facts[ast] = std::move(owned);
    // Equal expressions share the bound. KillFact with narrowing leaves the relations alone, and
    // without it no relation mentioning ast is left, so the list does not change under the loop.
    for (std::size_t i = 0; i < relations.size(); ++i) {
        const Relation r = relations[i];
        if (r.type != Equal)
            continue;
        if (same(r.left, ast)) {
            KillFact(r.right, narrowing);
            facts[r.right].reset(new StridedInterval(value));
        }
        if (same(r.right, ast)) {
            KillFact(r.left, narrowing);
            facts[r.left].reset(new StridedInterval(value));
        }
    }
    if (!narrowing)
        return;
    // A narrowed location also narrows the expression it holds.
    parsing_printf_int("Before substitute %s\n", ast->format().c_str());
    // If rcx was recorded as rax + 1, narrowing rcx to [0,4] gives the expression rax + 1 the same
    // bound. Substitution works in place, so it gets a copy and the key ast stays intact.
    ASTPtr held = SymbolicExpression::SubstituteAnAST(SymbolicExpression::DeepCopyAnAST(ast), aliases);
    parsing_printf_int("After  substitute %s\n", held->format().c_str());
    // Equal trees mean that no alias applied, and the bound is already stored under ast.
    if (!same(held, ast)) {
        KillFact(held, true);
        facts[held].reset(new StridedInterval(value));
    }
}

void BoundFact::IntersectInterval(const ASTPtr &ast, StridedInterval interval) {
    if (StridedInterval *b = GetBound(ast)) {
        // A known [0,100] met by [0,4] leaves [0,4]. The result is copied before GenFact destroys
        // b, and going through GenFact passes the narrower bound on to equal expressions and to
        // the aliased one.
        b->Intersect(interval);
        GenFact(ast, new StridedInterval(*b), true);
    } else {
        GenFact(ast, new StridedInterval(interval), true);
    }
}

void BoundFact::DeleteElementFromInterval(const ASTPtr &ast, std::int64_t v) {
    // Without a known bound nothing is stored, since one missing value cannot be written as an
    // interval.
    if (StridedInterval *b = GetBound(ast))
        b->DeleteElement(v);
}

void BoundFact::SetToBottom() {
    predicate.valid = false;
    facts.clear();
    relations.clear();
    aliases.clear();
}

void BoundFact::Meet(BoundFact &o, Travex::Varnel::Block *) {
    for (auto i = facts.begin(); i != facts.end();) {
        // A bound survives when both sides have one, and is widened to cover both: [0,4] and [0,9]
        // give [0,9]. If one path has none, its value there is unknown and the bound must go.
        if (StridedInterval *b = o.GetBound(i->first)) {
            i->second->Join(*b);
            ++i;
        } else {
            i = facts.erase(i);
        }
    }
    std::vector<Relation> kept;
    for (const Relation &r : relations) {
        for (const Relation &q : o.relations) {
            const bool sameWay = same(q.left, r.left) && same(q.right, r.right) && q.type == r.type;
            // x < y on one path says the same as y > x on the other. The test relies on the
            // numbering of RelationType, in which the two directions of a comparison differ in the
            // lowest bit.
            const bool mirrored = same(q.left, r.right) && same(q.right, r.left) && q.type > NotEqual &&
                                  (q.type ^ 1u) == r.type;
            if (sameWay || mirrored) {
                kept.push_back(r);
                break;
            }
        }
    }
    relations.swap(kept);
    // A later jump may use the comparison only if both paths arrive with an equal one.
    if (predicate != o.predicate)
        predicate.valid = false;
    for (auto i = aliases.begin(); i != aliases.end();) {
        auto found = o.aliases.find(i->first);
        // An alias stays when both paths hold the same expression in the location; after different
        // ones neither can be assumed.
        if (found != o.aliases.end() && same(found->second, i->second))
            ++i;
        else
            i = aliases.erase(i);
    }
    if (!(stackTopKnown && o.stackTopKnown && stackTop == o.stackTop))
        stackTopKnown = false;
}

void BoundFact::SwapFact(const ASTPtr &a, const ASTPtr &b) {
    auto fa = findFact(a.get()), fb = findFact(b.get());
    // With bounds on both sides the intervals trade places. With one bound it moves to the other
    // expression, and the side it came from is left without any.
    if (fa != facts.end() && fb != facts.end()) {
        std::swap(fa->second, fb->second);
    } else if (fb != facts.end()) {
        // The interval is taken out before erase, which would otherwise destroy it along with its
        // entry.
        std::unique_ptr<StridedInterval> moved = std::move(fb->second);
        facts.erase(fb);
        facts[a] = std::move(moved);
    } else if (fa != facts.end()) {
        std::unique_ptr<StridedInterval> moved = std::move(fa->second);
        facts.erase(fa);
        facts[b] = std::move(moved);
    }
    for (Relation &r : relations)
        if (between(r, a, b))
            std::swap(r.left, r.right);
}

void BoundFact::TrackAlias(ASTPtr expr, const ASTPtr &location, bool boundAlreadySet) {
    // Rewrites expr in place, so it must be the caller's own tree. With rax recorded as rbx + 1, a
    // write of rax * 4 to rcx is stored as (rbx + 1) * 4. This must happen before the location's
    // own entry is replaced, because rax = rax + 4 reads the old rax.
    expr = SymbolicExpression::SubstituteAnAST(expr, aliases);
    bool found = false;
    for (auto &a : aliases) {
        if (same(a.first, location)) {
            a.second = expr;
            found = true;
            break;
        }
    }
    if (!found)
        aliases[location] = expr;
    // A bound known for the rewritten expression also holds for the location, and is looked up
    // when the caller has not set one itself.
    if (!boundAlreadySet) {
        if (StridedInterval *b = GetBound(expr))
            GenFact(location, new StridedInterval(*b), false);
    }
}

BoundFact::ASTPtr BoundFact::GetAlias(const ASTPtr &ast) const {
    for (const auto &a : aliases)
        if (same(a.first, ast))
            return a.second;
    return ASTPtr();
}

void BoundFact::InsertRelation(const ASTPtr &left, const ASTPtr &right, RelationType type) {
    if (type == Equal && same(left, right))
        return;
    parsing_printf_int("\t\t\t inserting relation %s and %s, type %d\n", text(left).c_str(),
                       text(right).c_str(), static_cast<int>(type));
    if (type == NotEqual) {
        // x != y tightens a known x <= y (either way round) to x < y.
        for (Relation &r : relations) {
            if (between(r, left, right) && isLessOrEqualForm(r.type)) {
                // Subtracting 2 relies on the numbering of RelationType, in which each strict form
                // stands two below its "or equal" form.
                r.type = static_cast<RelationType>(r.type - 2);
                return;
            }
        }
        relations.emplace_back(left, right, NotEqual);
        return;
    }
    if (isLessOrEqualForm(type)) {
        for (auto i = relations.begin(); i != relations.end(); ++i) {
            // The facts may also arrive in the other order: a recorded x != y is removed and the
            // new x <= y is stored as x < y. The loop must end after erase, which invalidates the
            // iterator.
            if (i->type == NotEqual && between(*i, left, right)) {
                type = static_cast<RelationType>(type - 2);
                relations.erase(i);
                break;
            }
        }
        relations.emplace_back(left, right, type);
        return;
    }
    if (type == Equal) {
        // Equality is transitive: every expression already equal to one side becomes equal to
        // the other.
        const std::size_t n = relations.size();
        // The count was taken beforehand, so relations added here are not scanned again. With a =
        // b known, inserting b = c also adds a = c.
        for (std::size_t i = 0; i < n; ++i) {
            // This has to be a copy, because emplace_back may move the vector's elements and leave
            // a reference dangling.
            const Relation r = relations[i];
            if (r.type != Equal)
                continue;
            if (same(r.left, left) && !same(r.right, right))
                relations.emplace_back(r.right, right, Equal);
            if (same(r.left, right) && !same(r.right, left))
                relations.emplace_back(r.right, left, Equal);
            if (same(r.right, left) && !same(r.left, right))
                relations.emplace_back(r.left, right, Equal);
            if (same(r.right, right) && !same(r.left, left))
                relations.emplace_back(r.left, left, Equal);
        }
    }
    relations.emplace_back(left, right, type);
}

// Works on the location's alias, so TrackAlias must have run for it. The answer is a new interval
// that CalcTransferFunction hands over to GenFact, or null when the tree has another shape.
StridedInterval *BoundFact::ApplyRelations(const ASTPtr &location) {
    ASTPtr a = GetAlias(location);
    if (!a)
        return nullptr;
    parsing_printf_int("\t\tApply relations to %s\n", a->format().c_str());
    // add(add(X, K), add(invert(Y), 1)): X - Y + K.
    if (!isOp(a, OMBEROperation::opAdd))
        return nullptr;
    ASTPtr plusK = childOf(a, 0), minusY = childOf(a, 1);
    if (!isOp(plusK, OMBEROperation::opAdd) || !isOp(minusY, OMBEROperation::opAdd))
        return nullptr;
    ASTPtr x = childOf(plusK, 0), k = childOf(plusK, 1);
    ASTPtr inv = childOf(minusY, 0), one = childOf(minusY, 1);
    // In two's complement add(invert(Y), 1) is -Y, which is why the inverted part must come with
    // the constant 1.
    if (!x || !isConstant(k) || !isOp(inv, OMBEROperation::opInvert) || !isConstant(one) ||
        constantOf(one).value != 1)
        return nullptr;
    ASTPtr y = childOf(inv, 0);
    if (!y)
        return nullptr;
    bool matched = false;
    for (const Relation &r : relations)
        if (between(r, x, y)) {
            matched = true;
            break;
        }
    parsing_printf_int("\t\tApply relation matched: %d\n", matched ? 1 : 0);
    if (!matched)
        return nullptr;
    return new StridedInterval(1, 0, static_cast<std::int64_t>(constantOf(k).value - 1));
}

// Subtracting a value whose low k bits were cleared leaves just those bits. With V = 13 and k = 3
// this is 13 - ((13 >> 3) << 3) = 13 - 8 = 5, and the bound for an unknown V is [0,7]. As in
// ApplyRelations, the caller owns the result and null means no match.
StridedInterval *BoundFact::ApplyRelations2(const ASTPtr &location) {
    ASTPtr a = GetAlias(location);
    if (!a)
        return nullptr;
    parsing_printf_int("\t\tApply relations2 to %s\n", a->format().c_str());
    // add(V, add(invert(shl(shr(W, k), k)), 1)) with V and W the same region: V mod 2^k.
    if (!isOp(a, OMBEROperation::opAdd))
        return nullptr;
    ASTPtr v = childOf(a, 0), minus = childOf(a, 1);
    if (!isVariable(v) || !isOp(minus, OMBEROperation::opAdd))
        return nullptr;
    ASTPtr inv = childOf(minus, 0), one = childOf(minus, 1);
    if (!isOp(inv, OMBEROperation::opInvert) || !isConstant(one) || constantOf(one).value != 1)
        return nullptr;
    ASTPtr shl = childOf(inv, 0);
    if (!isOp(shl, OMBEROperation::opShl))
        return nullptr;
    ASTPtr shr = childOf(shl, 0), k1 = childOf(shl, 1);
    if (!isOp(shr, OMBEROperation::opShr) || !isConstant(k1))
        return nullptr;
    ASTPtr w = childOf(shr, 0), k2 = childOf(shr, 1);
    if (!isVariable(w) || !isConstant(k2) || constantOf(k1).value != constantOf(k2).value)
        return nullptr;
    // If the two variables were different regions, the difference would not be a remainder and
    // could have any size.
    if (!(static_cast<const VariableAST *>(v.get())->val().region ==
          static_cast<const VariableAST *>(w.get())->val().region))
        return nullptr;
    const std::uint64_t k = constantOf(k1).value;
    // A shift by 64 or more is undefined, and up to 62 the end 2^k - 1 also fits in a signed
    // number.
    if (k > 62)
        return nullptr;
    return new StridedInterval(1, 0, static_cast<std::int64_t>((std::uint64_t(1) << k) - 1));
}

// One value is remembered. A second constant replaces the first, and once PopAConst has taken it,
// nothing is known until the next constant is pushed.
void BoundFact::PushAConst(std::int64_t value) {
    stackTop = value;
    stackTopKnown = true;
}

bool BoundFact::PopAConst(const ASTPtr &ast) {
    if (!stackTopKnown)
        return false;
    // The location receives the one value that was pushed. Its former bound and relations go, as
    // with another write.
    GenFact(ast, new StridedInterval(stackTop), false);
    stackTopKnown = false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Flag predicates and conditional jumps

namespace {

// The low n bits; all 64 for n of 64 and above.
std::uint64_t lowBits(std::uint64_t n) { return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; }

const std::int64_t kMax = kGreatest;

// What one condition tells about the non-constant side when the other side is the constant c.
enum class Narrow {
    AtLeastNext,  // {1, c + 1, MAX}
    AtLeast,      // {1, c, MAX}
    AtMost,       // {1, 0, c}
    AtMostBefore, // {1, 0, c - 1}
    NotC,         // c removed when it is an end
    Untracked     // equality with a constant is not tracked
};

struct ConditionRow {
    Narrow e1Constant; // what e2 learns when e1 is the constant
    Narrow e2Constant; // what e1 learns when e2 is the constant
    BoundFact::RelationType relation; // e1 relation e2 when neither is constant
};

// kRows and the table in negated are indexed by these values, so the three orders must agree.
// condNone has no row and must be ruled out before kRows is indexed.
enum Condition { condB, condBE, condL, condLE, condNB, condNBE, condNL, condNLE, condNZ, condZ, condNone };

// Rows in Condition order: the condition holds for (e1, e2) when the edge is followed.
const ConditionRow kRows[] = {
    {Narrow::AtLeastNext, Narrow::AtMostBefore, BoundFact::UnsignedLess},           // b
    {Narrow::AtLeast, Narrow::AtMost, BoundFact::UnsignedLessOrEqual},              // be
    {Narrow::AtLeastNext, Narrow::AtMostBefore, BoundFact::SignedLess},             // l
    {Narrow::AtLeast, Narrow::AtMost, BoundFact::SignedLessOrEqual},                // le
    {Narrow::AtMost, Narrow::AtLeast, BoundFact::UnsignedGreaterOrEqual},           // nb
    {Narrow::AtMostBefore, Narrow::AtLeastNext, BoundFact::UnsignedGreater},        // nbe
    {Narrow::AtMost, Narrow::AtLeast, BoundFact::SignedGreaterOrEqual},             // nl
    {Narrow::AtMostBefore, Narrow::AtLeastNext, BoundFact::SignedGreater},          // nle
    {Narrow::NotC, Narrow::NotC, BoundFact::NotEqual},                              // nz
    {Narrow::Untracked, Narrow::Untracked, BoundFact::Equal},                       // z
};

// Gives the condition of the edge on which the jump is not taken. After cmp eax, 5 and jb, the
// taken edge has condB and the bound [0,4]; the other one has condNB and the bound [5,MAX].
Condition negated(Condition c) {
    static const Condition n[] = {condNB, condNBE, condNL, condNLE, condB, condBE, condL, condLE, condZ, condNZ};
    return c == condNone ? condNone : n[c];
}

// The condition that holds on the taken edge of a jump, condNone for a jump without a row.
Condition takenCondition(unsigned id) {
    switch (id) {
    case e_jb: case e_jnae: return condB;
    case e_jbe: return condBE;
    case e_jl: return condL;
    case e_jle: return condLE;
    case e_jnb: case e_jae: return condNB;
    case e_jnbe: return condNBE;
    case e_jnl: return condNL;
    case e_jnle: return condNLE;
    case e_jnz: return condNZ;
    case e_jz: return condZ;
    default: return condNone;
    }
}

Condition edgeCondition(unsigned id, bool taken) {
    // The PowerPC and AArch64 conditional branches carry their condition in fields the
    // analysis does not read; both edges are taken as an unsigned "at most".
    if (id == power_op_bc || id == aarch64_op_b_cond)
        return condBE;
    Condition c = takenCondition(id);
    return taken ? c : negated(c);
}

} // namespace

AST::Ptr ComparisonVisitor::visit(OmberAST *n) {
    // Children are visited before the node itself and the first match is kept, so an inner
    // comparison with zero wins over one that encloses it.
    for (std::uint32_t i = 0; i < n->numChildren(); ++i)
        n->child(i)->accept(this);
    if (n->val().op != OMBEROperation::opEqZero || element1 || n->numChildren() == 0)
        return AST::Ptr();
    ASTPtr c = n->child(0);
    if (isOp(c, OMBEROperation::opAdd) && c->numChildren() >= 2) {
        // eqZero?(add(a, -b)) compares a with b: the constant is negated back, a subtracted
        // expression add(invert(b), 1) gives b.
        element1 = c->child(0);
        element2 = c->child(1);
        if (isConstant(element2)) {
            const Travex::Sollux::Constant k = constantOf(element2);
            // The tree for a - 5 in 32 bits holds a plus 0xFFFFFFFB. Negating that constant within
            // its 32 bits gives back 5, the number compared with.
            std::uint64_t v = k.value;
            if (k.size > 64)
                parsing_printf_int("WARNING: constant bit size %d exceeds 64!\n", static_cast<int>(k.size));
            else
                v = (0 - v) & lowBits(k.size);
            element2 = ConstantAST::create(v, k.size);
        } else if (element2->getID() == AST::V_OmberAST) {
            ASTPtr sub = element2;
            // Cleared first, so a sum whose first part is not an inversion leaves no second
            // element, and SetPredicate then drops the predicate.
            element2.reset();
            ASTPtr inv = childOf(sub, 0);
            if (isOp(sub, OMBEROperation::opAdd) && isOp(inv, OMBEROperation::opInvert))
                element2 = childOf(inv, 0);
        }
    } else if (isOp(c, OMBEROperation::opXor) && c->numChildren() >= 2) {
        // The xor of two values is zero exactly when they are equal, so its operands are the two
        // sides of the comparison.
        element1 = c->child(0);
        element2 = c->child(1);
    } else {
        // With neither a sum nor an xor below it, the tested value itself is compared with 0.
        element1 = c;
        element2 = ConstantAST::create(0, 0);
    }
    return AST::Ptr();
}

void BoundFact::SetPredicate(Travex::Assignment::Ptr assign, std::pair<ASTPtr, bool> expand) {
    const Travex::Brennac::Instruction *insn = assign ? assign->insn().get() : nullptr;
    const unsigned id = insn ? insn->getOperation().getID() : noEntry;
    // Assumed valid here and withdrawn on each path that fails. While valid is false the elements
    // must not be read.
    predicate.valid = true;
    parsing_printf_int("\t\tLook for predicates for instruction %s, assign %s\n",
                       insn ? insn->format(0).c_str() : "", assign ? assign->format().c_str() : "");
    const ASTPtr &e = expand.first;
    if (!e) {
        parsing_printf_int("\t\tNo semantic support for this instruction. Invalidate current predicate\n");
        predicate.valid = false;
        return;
    }
    parsing_printf_int("\t\t semanic expansions: %s\n", e->format().c_str());
    // The shape eqZero?(and(x, y)) is looked for once and serves both branches below; for another
    // tree andNode is null.
    ASTPtr andNode = isOp(e, OMBEROperation::opEqZero) ? childOf(e, 0) : ASTPtr();
    if (!isOp(andNode, OMBEROperation::opAnd) || andNode->numChildren() < 2)
        andNode.reset();
    if (id == e_and) {
        if (!andNode) {
            predicate.valid = false;
        } else {
            ASTPtr x = andNode->child(0), y = andNode->child(1);
            if (isConstant(y))
                IntersectInterval(x, StridedInterval(1, 0, static_cast<std::int64_t>(constantOf(y).value)));
            else if (isConstant(x))
                IntersectInterval(y, StridedInterval(1, 0, static_cast<std::int64_t>(constantOf(x).value)));
            else {
                parsing_printf_int("\t\t None of the operands is constant, do not handle this case\n");
                predicate.valid = false;
            }
        }
    } else if (id == e_test) {
        if (!andNode) {
            predicate.valid = false;
        } else if (!same(andNode->child(0), andNode->child(1))) {
            // A test of one operand with itself compares it with zero. With two different operands
            // it asks about single bits, which the pair of compared elements cannot express.
            parsing_printf_int("\t\t For test instruction, now only handle the case where two operands are the same\n");
            predicate.valid = false;
        }
    }
    // Instructions other than and and test come straight here. The visitor looks for the two sides
    // of the comparison, and if one is missing the predicate is dropped. Nothing below sets valid
    // again, so a failure above stands.
    ComparisonVisitor cv;
    e->accept(&cv);
    predicate.element1 = cv.element1;
    predicate.element2 = cv.element2;
    predicate.id = id;
    if (!cv.element1 || !cv.element2)
        predicate.valid = false;
}

void BoundFact::AdjustPredicate(const ASTPtr &location, const ASTPtr &expr) {
    if (!predicate.valid)
        return;
    // The compared location now holds itself plus d: the constant it was compared with moves
    // by d too, in the constant's own width.
    auto adjust = [&](const ASTPtr &compared, ASTPtr &constant) {
        parsing_printf_int("\t\t\t Adjust predicate\n");
        if (!isOp(expr, OMBEROperation::opAdd) || expr->numChildren() < 2 ||
            !same(expr->child(0), compared) || !isConstant(expr->child(1)))
            return;
        const Travex::Sollux::Constant k = constantOf(constant);
        const std::uint64_t d = constantOf(expr->child(1)).value;
        // After cmp eax, 5 and add eax, 3 the flags still speak of the old eax, so the new one is
        // compared with 8. Adding 0xFFFFFFFF, which is -1 in 32 bits, gives 0x100000004 and, after
        // masking, 4.
        std::uint64_t v = k.value + d;
        if (k.size != 64)
            v &= lowBits(k.size);
        // A new node is made and the old one left alone, because copies of this fact share it.
        constant = ConstantAST::create(v, k.size);
    };
    if (same(predicate.element1, location) && isConstant(predicate.element2))
        adjust(predicate.element1, predicate.element2);
    else if (same(predicate.element2, location) && isConstant(predicate.element1))
        adjust(predicate.element2, predicate.element1);
}

// Changes the fact for one edge of the jump, so it must be given that edge's own copy, as Meet
// does. False is answered when a predicate is valid but the edge is neither taken nor not taken,
// and the fact is then left as it was. Without a predicate there is nothing to apply, which counts
// as success.
bool BoundFact::ConditionalJumpBound(Travex::Brennac::Instruction insn, Travex::Varnel::EdgeTypeEnum type) {
    if (!predicate.valid) {
        parsing_printf_int("WARNING: We reach a conditional jump, but have not tracked the flag! Do nothing and return\n");
        return true;
    }
    const std::string insnText = insn.format(0);
    parsing_printf_int("\t\tproduce conditional bound for %s, edge type %d\n", insnText.c_str(),
                       static_cast<int>(type));
    if (type != Travex::Varnel::COND_TAKEN && type != Travex::Varnel::COND_NOT_TAKEN) {
        std::fprintf(stderr, "Instruction %s\n", insnText.c_str());
        std::fprintf(stderr, "type should be either COND_TAKEN or COND_NOT_TAKEN, but it is %d\n",
                     static_cast<int>(type));
        return false;
    }
    const ASTPtr e1 = predicate.element1, e2 = predicate.element2;
    const unsigned id = insn.getOperation().getID();
    if (isConstant(e1) && isConstant(e2)) {
        parsing_printf_int("WARNING: both predicate elements are constants!\n");
    } else {
        const Condition cond = edgeCondition(id, type == Travex::Varnel::COND_TAKEN);
        if (cond == condNone) {
            std::fprintf(stderr, "Unhandled conditional jump type. entry id is %d\n", static_cast<int>(id));
        } else {
            const ConditionRow &row = kRows[cond];
            if (!isConstant(e1) && !isConstant(e2)) {
                // Without a constant there is no end for an interval, so the order of the two is
                // kept as a relation: cmp eax, ebx with jb taken records eax as unsigned less than
                // ebx.
                InsertRelation(e1, e2, row.relation);
            } else {
                // The condition reads e1 against e2, so a constant on the left needs the mirrored
                // column: if 5 is below x, then x is at least 6.
                const bool firstConstant = isConstant(e1);
                const ASTPtr &target = firstConstant ? e2 : e1;
                // Computed unsigned: c + 1 and c - 1 wrap at the ends of the number line.
                const std::uint64_t c = constantOf(firstConstant ? e1 : e2).value;
                const std::int64_t cs = static_cast<std::int64_t>(c);
                const std::int64_t next = static_cast<std::int64_t>(c + 1);
                const std::int64_t before = static_cast<std::int64_t>(c - 1);
                // An unsigned upper end of 2^63 or more (a constant with its top bit set) holds
                // every value from 0 to MAX; read as a signed end it would be below 0 and leave
                // out values that take the edge (cmp x, -1; jb holds for every such x).
                const bool unsignedRow = cond == condB || cond == condBE || cond == condNB || cond == condNBE;
                auto upTo = [&](std::int64_t high, bool fromWrap) {
                    return unsignedRow && high < 0 && !fromWrap ? kMax : high;
                };
                // For cmp eax, 5 the constant is e2. With ja taken the row is condNBE and
                // AtLeastNext gives [6,MAX]; on the other edge condBE and AtMost give [0,5]. Each
                // result is intersected with what is already known.
                switch (firstConstant ? row.e1Constant : row.e2Constant) {
                case Narrow::AtLeastNext: IntersectInterval(target, StridedInterval(1, next, kMax)); break;
                case Narrow::AtLeast: IntersectInterval(target, StridedInterval(1, cs, kMax)); break;
                case Narrow::AtMost: IntersectInterval(target, StridedInterval(1, 0, upTo(cs, false))); break;
                case Narrow::AtMostBefore:
                    // c = 0: c - 1 wraps to -1 and the edge is never followed.
                    IntersectInterval(target, StridedInterval(1, 0, upTo(before, c == 0)));
                    break;
                case Narrow::NotC: DeleteElementFromInterval(target, cs); break;
                case Narrow::Untracked: parsing_printf_int("WARNING: do not track equal predicate\n"); break;
                }
            }
        }
    }
    // After a sub the flags compare the old value, while the location holds the difference.
    if (predicate.id == e_sub) {
        StridedInterval *b = nullptr;
        std::int64_t c = 0;
        if (isConstant(e2)) {
            b = GetBound(e1);
            c = static_cast<std::int64_t>(constantOf(e2).value);
        } else if (isConstant(e1)) {
            b = GetBound(e2);
            c = static_cast<std::int64_t>(constantOf(e1).value);
        }
        // This follows the narrowing, which speaks of the value before the subtraction. If the
        // predicate compares eax with 10 and the ja edge has left [11,MAX], subtracting 10 gives
        // [1,MAX - 10] for the difference. Without a bound there is nothing to move.
        if (b)
            b->Sub(StridedInterval(c));
    }
    return true;
}
