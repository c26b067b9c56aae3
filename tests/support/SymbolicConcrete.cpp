/*
 * Computes the value of a symbolic expression for a given assignment of its variables, in 128-bit
 * unsigned arithmetic. evaluate handles leaves and the cache of finished nodes and passes
 * operators to interior, which calls evaluate again for the operands. interior may leave stray
 * bits above the node's width; evaluate masks them off before storing, so operands arrive clean of
 * high bits. What the evaluator does not cover ends in an Untranslated exception.
 */
#include "SymbolicConcrete.h"

#include "SymbolicZ3.h"

#include <algorithm>
#include <vector>

namespace TestSupport {

using namespace omber::BinaryAnalysis::SymbolicExpr;

namespace {

typedef __int128 Signed128;

// Shifting a 128-bit value by 128 is undefined in C++, hence the separate full-width case.
Value128 mask(std::uint64_t w) { return w >= 128 ? ~Value128(0) : (Value128(1) << w) - 1; }

// @p v of @p w bits sign-extended to 128.
Value128 sext(Value128 v, std::uint64_t w) {
    if (w >= 128)
        return v;
    const Value128 sign = Value128(1) << (w - 1);
    // Flipping the sign bit and subtracting it again copies it upwards: for w 8, 0xF0 becomes
    // 0x70, and minus 0x80 gives -16. Needs w of at least 1 and no bits set above w.
    return (v ^ sign) - sign;
}

Signed128 asSigned(Value128 v, std::uint64_t w) { return static_cast<Signed128>(sext(v, w)); }

std::uint64_t width(const Ptr &node) { return node->nBits(); }

} // namespace

std::string decimal(Value128 v) {
    std::string s;
    // The body runs once before the test, so 0 prints as "0"; digits come out lowest first.
    do {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v);
    std::reverse(s.begin(), s.end());
    return s;
}

Value128 ConcreteEvaluator::evaluate(const Ptr &node) {
    if (node->nBits() > 128)
        throw Untranslated("wider than 128 bits");
    // Shared subtrees are computed once. A stored value is not recomputed here, so the variables
    // must be set before the first evaluation that uses them.
    auto found = done_.find(getRawPointer(node));
    if (found != done_.end())
        return found->second;
    Value128 v = 0;
    if (LeafPtr leaf = node->isLeafNode()) {
        if (leaf->isNumber()) {
            const Tindle::Container::BitVector &bits = leaf->bits();
            const std::uint64_t w = bits.size();
            // Read in two pieces of at most 64 bits: a width of 80 takes bits 0-63, then the 16
            // bits from 64 on.
            v = bits.toInteger(Tindle::Container::BitRange::baseSize(0, std::min<std::uint64_t>(w, 64)));
            if (w > 64)
                v |= Value128(bits.toInteger(Tindle::Container::BitRange::baseSize(64, w - 64))) << 64;
        } else if (leaf->isVariable()) {
            auto var = variables.find(leaf->nameId());
            // A variable without an assignment counts as 0.
            v = var == variables.end() ? 0 : var->second & mask(leaf->nBits());
        } else {
            throw Untranslated("a memory state has no scalar value");
        }
    } else {
        v = interior(*node->isInteriorNode()) & mask(node->nBits());
    }
    done_.emplace(getRawPointer(node), v);
    return v;
}

Value128 ConcreteEvaluator::interior(const Interior &node) {
    const Nodes &c = node.children();
    const std::uint64_t w = node.nBits();
    const Operator op = node.getOperator();
    // Handled before the operands are evaluated, because evaluate throws for a memory state.
    if (OpRead == op) {
        const LeafPtr memory = c[0]->isLeafNode();
        if (!memory)
            throw Untranslated("read from a written memory state");
        const Value128 address = evaluate(c[1]);
        // A mix of the name id and the address: the same cell always reads the same value.
        Value128 h = (Value128(memory->nameId()) << 64) ^ address;
        h *= (Value128(0x9e3779b97f4a7c15ull) << 64) | 0xbf58476d1ce4e5b9ull;
        // The low bits of a product depend only on the low bits of its factors, and the name id
        // sits from bit 64 up. Folding the high bits down lets it affect narrow reads as well.
        return h ^ (h >> 61);
    }
    if (OpWrite == op || OpSet == op)
        throw Untranslated("operator " + std::to_string(op));
    std::vector<Value128> a;
    a.reserve(c.size());
    // Both branches of an OpIte are evaluated too, so an uncovered operator in the branch not
    // taken still throws.
    for (const Ptr &child : c)
        a.push_back(evaluate(child));
    auto signedCompare = [&](Signed128 x, Signed128 y) { return x < y ? -1 : x > y ? 1 : 0; };
    const std::uint64_t w0 = width(c[0]);
    switch (op) {
        case OpAdd: { Value128 s = 0; for (Value128 x : a) s += x; return s; }
        case OpAnd: case OpBooleanAnd: { Value128 s = ~Value128(0); for (Value128 x : a) s &= x; return s; }
        case OpOr: case OpBooleanOr: { Value128 s = 0; for (Value128 x : a) s |= x; return s; }
        case OpXor: { Value128 s = 0; for (Value128 x : a) s ^= x; return s; }
        case OpConcat: {
            Value128 s = 0;
            // The first operand ends up most significant: 8-bit 0x12 and 0x34 give 0x1234.
            for (std::size_t i = 0; i < a.size(); ++i)
                s = (width(c[i]) >= 128 ? 0 : s << width(c[i])) | a[i];
            return s;
        }
        case OpEq: return a[0] == a[1];
        case OpNe: return a[0] != a[1];
        case OpGe: return a[0] >= a[1];
        case OpGt: return a[0] > a[1];
        case OpLe: return a[0] <= a[1];
        case OpLt: return a[0] < a[1];
        case OpSignedGe: return signedCompare(asSigned(a[0], w0), asSigned(a[1], w0)) >= 0;
        case OpSignedGt: return signedCompare(asSigned(a[0], w0), asSigned(a[1], w0)) > 0;
        case OpSignedLe: return signedCompare(asSigned(a[0], w0), asSigned(a[1], w0)) <= 0;
        case OpSignedLt: return signedCompare(asSigned(a[0], w0), asSigned(a[1], w0)) < 0;
        case OpZerop: return 0 == a[0];
        case OpExtract: {
            if (width(c[0]) > 64 || width(c[1]) > 64)
                throw Untranslated("wide bit argument");
            // Operands are begin, end and value. The end is not needed, since the node's own width
            // cuts the result: begin 8 of 0xABCD in an 8-bit node gives 0xAB.
            const Value128 begin = a[0];
            return begin >= 128 ? 0 : a[2] >> static_cast<unsigned>(begin);
        }
        case OpInvert:
            if (1 != a.size())
                throw Untranslated("complement of several operands");
            return ~a[0];
        case OpNegate: return -a[0];
        case OpNoop:
            if (1 != a.size())
                throw Untranslated("no-op of several operands");
            return a[0];
        case OpIte: return 1 == a[0] ? a[1] : a[2];
        case OpLssb:
        case OpMssb: {
            // Zero has no set bit, and the search below would not stop on it.
            if (0 == a[0])
                return 0;
            std::uint64_t i = OpLssb == op ? 0 : w0 - 1;
            while (!((a[0] >> i) & 1))
                OpLssb == op ? ++i : --i;
            return i;
        }
        case OpShl0: case OpShl1: case OpShr0: case OpShr1: case OpAsr: {
            const bool fill = OpShl1 == op || OpShr1 == op || (OpAsr == op && ((a[1] >> (w - 1)) & 1));
            // Ones are shifted in by complementing, shifting in zeros and complementing back:
            // 8-bit 0x0F by 2 with OpShl1 goes 0xF0, 0x3C0, and after the final complement and
            // mask 0x3F. The mask here keeps ones above the width from moving down in a right
            // shift.
            const Value128 x = fill && OpAsr != op ? ~a[1] & mask(w) : a[1];
            Value128 r;
            if (a[0] >= w)
                r = 0;
            else if (OpShl0 == op || OpShl1 == op)
                r = x << static_cast<unsigned>(a[0]);
            else if (OpAsr == op)
                r = static_cast<Value128>(asSigned(x, w) >> static_cast<unsigned>(a[0]));
            else
                r = x >> static_cast<unsigned>(a[0]);
            // An arithmetic shift by the width or more leaves only copies of the sign bit.
            if (OpAsr == op)
                return a[0] >= w && fill ? ~Value128(0) : r;
            return fill ? ~r : r;
        }
        case OpRol: case OpRor: {
            const unsigned n = static_cast<unsigned>(a[0] % w);
            // Without this return, the opposite shift below would be by the full width, which is
            // undefined at 128 bits.
            if (0 == n)
                return a[1];
            const unsigned left = OpRol == op ? n : static_cast<unsigned>(w) - n;
            return (a[1] << left) | (a[1] >> (static_cast<unsigned>(w) - left));
        }
        case OpMul: case OpSignedMul: {
            Value128 p = 1;
            // Signed factors are extended first because the product can be wider than they are:
            // 8-bit 0xFF times 0x02 in 16 bits is 0xFFFE signed but 0x01FE unsigned.
            for (std::size_t i = 0; i < a.size(); ++i)
                p *= OpSignedMul == op ? sext(a[i], width(c[i])) : a[i];
            return p;
        }
        case OpDiv: case OpMod: case OpSignedDiv: case OpSignedMod: {
            const std::uint64_t wa = width(c[0]), wb = width(c[1]), ww = std::max(wa, wb);
            const bool isSigned = OpSignedDiv == op || OpSignedMod == op;
            const bool quotient = OpDiv == op || OpSignedDiv == op;
            Value128 x = isSigned ? sext(a[0], wa) & mask(ww) : a[0];
            Value128 y = isSigned ? sext(a[1], wb) & mask(ww) : a[1];
            // Follows SMT-LIB's total division: the remainder is the dividend, and the quotient is
            // all ones, or 1 for a negative signed dividend.
            if (0 == y) {
                if (!quotient)
                    return x;
                return isSigned && asSigned(x, ww) < 0 ? 1 : ~Value128(0);
            }
            if (!isSigned)
                return quotient ? x / y : x % y;
            const Signed128 sx = asSigned(x, ww), sy = asSigned(y, ww);
            // Dividing the smallest 128-bit number by -1 overflows in signed arithmetic; negating
            // it unsigned wraps instead.
            if (-1 == sy)
                return quotient ? -static_cast<Value128>(sx) : 0;
            return static_cast<Value128>(quotient ? sx / sy : sx % sy);
        }
        // The mask in evaluate does the work, truncating or leaving zeros above.
        case OpExtend: return a[1];
        case OpSignExtend: return sext(a[1], width(c[1]));
        default:
            throw Untranslated("operator " + std::to_string(op));
    }
}

} // namespace TestSupport
