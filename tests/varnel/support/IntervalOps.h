// The interval operations as one enumeration, with the machine arithmetic each stands for, so
// the example table, the brute-force check and the z3 check walk the same list.
#ifndef TRAVEX_TESTS_VARNEL_INTERVALOPS_H
#define TRAVEX_TESTS_VARNEL_INTERVALOPS_H

#include "BoundFactData.h"

#include <cstdint>
#include <limits>
#include <ostream>

/** Intervals in test messages as their text. */
inline void PrintTo(const StridedInterval &i, std::ostream *os) { *os << i.format(); }

namespace IntervalOps {

enum class Op { Neg, Not, Add, Sub, And, Or, Xor, Mul, Div, Shl, Shr, Join, Intersect };

inline const char *name(Op op) {
    static const char *const names[] = {"Neg", "Not", "Add", "Sub", "And", "Or", "Xor",
                                        "Mul", "Div", "Shl", "Shr", "Join", "Intersect"};
    return names[static_cast<int>(op)];
}

inline bool unary(Op op) { return op == Op::Neg || op == Op::Not; }

/** a op= b through the interval operation. */
inline StridedInterval apply(Op op, StridedInterval a, StridedInterval b) {
    switch (op) {
    case Op::Neg: a.Neg(); break;
    case Op::Not: a.Not(); break;
    case Op::Add: a.Add(b); break;
    case Op::Sub: a.Sub(b); break;
    case Op::And: a.And(b); break;
    case Op::Or: a.Or(b); break;
    case Op::Xor: a.Xor(b); break;
    case Op::Mul: a.Mul(b); break;
    case Op::Div: a.Div(b); break;
    case Op::Shl: a.ShiftLeft(b); break;
    case Op::Shr: a.ShiftRight(b); break;
    case Op::Join: a.Join(b); break;
    case Op::Intersect: a.Intersect(b); break;
    }
    return a;
}

inline std::uint64_t u(std::int64_t v) { return static_cast<std::uint64_t>(v); }
inline std::int64_t s(std::uint64_t v) { return static_cast<std::int64_t>(v); }

/** What a 64-bit machine computes for x op y (wrapping); `defined` is false where the operation
 *  has no value (division by 0, shift counts outside 0..63). Shr is the arithmetic shift. */
inline std::int64_t concrete(Op op, std::int64_t x, std::int64_t y, bool &defined) {
    defined = true;
    switch (op) {
    case Op::Neg: return s(0 - u(x));
    case Op::Not: return ~x;
    case Op::Add: return s(u(x) + u(y));
    case Op::Sub: return s(u(x) - u(y));
    case Op::And: return x & y;
    case Op::Or: return x | y;
    case Op::Xor: return x ^ y;
    case Op::Mul: return s(u(x) * u(y));
    case Op::Div:
        if (y == 0) {
            defined = false;
            return 0;
        }
        if (y == -1)
            return s(0 - u(x));
        return x / y;
    case Op::Shl:
    case Op::Shr:
        if (y < 0 || y > 63) {
            defined = false;
            return 0;
        }
        return op == Op::Shl ? s(u(x) << y) : (x >> y);
    default:
        defined = false;
        return 0;
    }
}

inline bool member(std::int64_t v, const StridedInterval &i) {
    if (i.stride < 0)
        return false;
    if (i.stride == 0)
        return v == i.low;
    return i.low <= v && v <= i.high && (u(v) - u(i.low)) % u(i.stride) == 0;
}

} // namespace IntervalOps

#endif
