// z3 checks the interval operations over the whole 64-bit range: for random and boundary
// operands, no machine result of members of the operands lies outside the computed interval,
// and an intersection holds exactly the common members. Where a result's stride is not a power
// of two only its ends are checked here; the brute-force test checks every stride over small
// numbers.
#include "BoundFactData.h"
#include "DataflowZ3.h"
#include "support/IntervalOps.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using IntervalOps::Op;
using SI = StridedInterval;
using TestSupport::bv64;
using TestSupport::memberOf;
using TestSupport::memberTerm;

namespace {

const std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
const std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// Every choice comes from one generator that is seeded explicitly, so a failing case comes back on
// the next run.
class IntervalSource {
public:
    explicit IntervalSource(std::uint64_t seed) : rng_(seed) {}

    // A third of the draws are boundary values, a third lie in -1000..1000, and the rest take any
    // 64-bit pattern, negative ones included.
    std::int64_t end() {
        static const std::int64_t edges[] = {MIN, MIN + 1, -(std::int64_t(1) << 32), -1000, -1, 0,
                                             1, 7, 1000, std::int64_t(1) << 32, MAX - 1, MAX};
        switch (rng_() % 3) {
        case 0: return edges[rng_() % (sizeof edges / sizeof edges[0])];
        case 1: return static_cast<std::int64_t>(rng_() % 2001) - 1000;
        default: return static_cast<std::int64_t>(rng_());
        }
    }

    /** With powersOfTwo, every stride is a power of two (so results' strides are too). */
    SI interval(bool powersOfTwo = false) {
        // Draws 4 to 7 leave the switch, so half of the intervals are the general progressions
        // built below.
        switch (rng_() % 8) {
        case 0: return SI::top;
        case 1: return rng_() % 2 ? SI::bottom : SI(1, 0, static_cast<std::int64_t>(rng_() % 64));
        case 2:
        case 3: return SI(end());
        default: break;
        }
        static const std::int64_t strides[] = {1, 1, 2, 3, 4, 8, 12};
        // The shift keeps the stride positive and within the signed range: by 2 it reaches at most
        // 2^62, by 44 at most 2^20.
        std::int64_t stride = rng_() % 3 ? strides[rng_() % 7]
                                         : static_cast<std::int64_t>(rng_() >> (rng_() % 2 ? 2 : 44)) + 1;
        // This replaces the stride drawn above. The exponent stays below 62, so a caller can still
        // double the stride without overflow.
        if (powersOfTwo)
            stride = std::int64_t(1) << (rng_() % 3 ? rng_() % 4 : rng_() % 62);
        std::int64_t low = end();
        // Steps from a few to as many as fit below the greatest value.
        unsigned __int128 room = (static_cast<unsigned __int128>(static_cast<std::uint64_t>(MAX)) -
                                  static_cast<__int128>(low)) / static_cast<std::uint64_t>(stride);
        // Not even one step fits, as with low = MAX - 1 and stride 4, where room is 1 / 4 = 0. It
        // also keeps the modulo by room below from dividing by zero.
        if (room == 0)
            return SI(low);
        std::uint64_t steps;
        switch (rng_() % 3) {
        case 0: steps = 1 + rng_() % 10; break;
        case 1: steps = 1 + rng_() % 100000; break;
        default: steps = 1 + static_cast<std::uint64_t>(rng_() % room); break;
        }
        // The two small draws ignore room, so they are cut here to keep the high end at or below
        // MAX. With low = MAX - 10 and stride 3, room is 3; 8 steps become 3 and the interval ends
        // at MAX - 1.
        if (steps > room)
            steps = static_cast<std::uint64_t>(room);
        return SI(stride, low, static_cast<std::int64_t>(
                                   static_cast<__int128>(low) + static_cast<__int128>(stride) * steps));
    }

    // Shift counts are constants from -1 to 32, so one invalid count is among them. Half of the
    // divisors are constants from -16 to 16, 0 included.
    SI operand(Op op) {
        if (op == Op::Shl || op == Op::Shr)
            return SI(static_cast<std::int64_t>(rng_() % 34) - 1);
        if (op == Op::Div && rng_() % 2)
            return SI(static_cast<std::int64_t>(rng_() % 33) - 16);
        return interval();
    }

private:
    // Each draw advances this state, so adding or removing one changes every later case.
    std::mt19937_64 rng_;
};

// The terms are 64-bit vectors and wrap as the machine does: MAX + 1 is MIN. The unary operations
// ignore y.
z3::expr machine(Op op, const z3::expr &x, const z3::expr &y) {
    switch (op) {
    case Op::Neg: return -x;
    case Op::Not: return ~x;
    case Op::Add: return x + y;
    case Op::Sub: return x - y;
    case Op::And: return x & y;
    case Op::Or: return x | y;
    case Op::Mul: return x * y;
    case Op::Div: return x / y; // signed, truncating toward zero
    case Op::Shl: return z3::shl(x, y);
    case Op::Shr: return z3::ashr(x, y);
    default: break;
    }
    // Join has no machine counterpart; its test asserts membership directly and does not call this
    // function.
    throw std::logic_error("no machine operation");
}

TEST(StridedIntervalZ3, NoMemberLeavesTheResult) {
    const Op ops[] = {Op::Neg, Op::Not, Op::Add, Op::Sub, Op::And, Op::Or,
                      Op::Mul, Op::Div, Op::Shl, Op::Shr, Op::Join};
    IntervalSource source(0x36);
    z3::context ctx;
    for (Op op : ops) {
        // Signed division is the costly one for z3; fewer of its cases keep the test short.
        for (int n = 0; n < (op == Op::Div ? 20 : 60); ++n) {
            SI a = source.interval();
            SI b = IntervalOps::unary(op) ? SI(0) : source.operand(op);
            SI r = IntervalOps::apply(op, a, b);
            // A negative stride marks the empty interval. Join with an empty side must give the
            // other side, and every other operation must give bottom; with no members there is
            // nothing left for z3 to refute.
            if (a.stride < 0 || b.stride < 0) {
                EXPECT_EQ(r, op == Op::Join ? (a.stride < 0 ? (b.stride < 0 ? SI::bottom : b) : a) : SI::bottom)
                    << IntervalOps::name(op) << " " << a.format() << " , " << b.format();
                continue;
            }
            // Only a divisor that is exactly 0 is skipped; an interval that holds 0 among other
            // values is still checked.
            if (op == Op::Div && b.IsConst(0))
                continue;
            z3::solver solver(ctx);
            z3::expr ca(ctx), cb(ctx);
            // x and y stand for arbitrary members of a and b. Their unknowns need different names,
            // since one name in a context is one constant and would tie the operands together.
            z3::expr x = memberTerm(ctx, ctx.bv_const("k1", 64), a, ca);
            z3::expr y = memberTerm(ctx, ctx.bv_const("k2", 64), b, cb);
            solver.add(ca && cb);
            // The mask test accepts powers of two and also stride 0, a single value: 8 & 7 is 0,
            // while 12 & 11 is 8.
            auto in = [&](const z3::expr &v) {
                return (r.stride & (r.stride - 1)) == 0 ? memberOf(v, r) : TestSupport::withinBounds(v, r);
            };
            // The solver is asked for a counterexample, so the claim is added negated. For Join,
            // one operand's member outside r is enough.
            if (op == Op::Join)
                solver.add(!in(x) || !in(y));
            else
                solver.add(!in(machine(op, x, y)));
            // An unknown verdict fails too, since only unsat proves that no member escapes. The
            // model is read only on sat.
            z3::check_result verdict = solver.check();
            EXPECT_EQ(verdict, z3::unsat)
                << IntervalOps::name(op) << " " << a.format() << " , " << b.format() << " gave "
                << r.format()
                << (verdict == z3::sat ? "; a member outside: " + solver.get_model().to_string() : "");
        }
    }
}

TEST(StridedIntervalZ3, IntersectionHoldsExactlyTheCommonMembers) {
    IntervalSource source(0x3636);
    z3::context ctx;
    for (int n = 0; n < 300; ++n) {
        SI a = source.interval(true);
        // Every third round intersects an interval with itself, unless the next step replaces b.
        SI b = n % 3 ? source.interval(true) : a;
        // With a = 0, 4, ..., 20, b becomes 4, 12, 20, all of them common members. Stride 1,
        // single values and the empty interval are left as drawn.
        if (n % 5 == 0 && a.stride > 1)
            b = SI(a.stride * 2, a.low + a.stride, a.high); // progressions that meet
        SI r = a;
        r.Intersect(b);
        z3::solver solver(ctx);
        z3::expr v = ctx.bv_const("v", 64);
        // On booleans != is exclusive or, so a solution is a v that r lost or one that r wrongly
        // holds.
        solver.add((memberOf(v, a) && memberOf(v, b)) != memberOf(v, r));
        EXPECT_EQ(solver.check(), z3::unsat)
            << a.format() << " and " << b.format() << " gave " << r.format();
    }
}

} // namespace
