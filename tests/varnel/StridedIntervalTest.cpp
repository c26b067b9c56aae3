#include "BoundFactData.h"
#include "support/IntervalOps.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using IntervalOps::Op;
using SI = StridedInterval;

namespace {

const std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
const std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

struct Row {
    const char *what;
    Op op;
    SI a, b, expected;
};

SI C(std::int64_t v) { return SI(v); }

const Row kRows[] = {
    {"anything plus top", Op::Add, SI(0, 5, 5), SI::top, SI::top},
    {"top plus anything", Op::Add, SI::top, SI(2, 0, 4), SI::top},
    {"sum wraps at the high end only", Op::Add, SI(1, MAX - 1, MAX), SI(1, 0, 2), SI::top},
    {"sum wraps at both ends alike", Op::Add, SI(1, MAX - 1, MAX), C(2), SI(1, MIN, MIN + 1)},
    {"sum spans more than the number line", Op::Add, SI(1, MIN, MAX - 1), SI(1, 0, 2), SI::top},
    {"empty operand of Add", Op::Add, C(3), SI::bottom, SI::bottom},
    {"strides meet at their gcd", Op::Add, SI(4, 0, 8), SI(6, 1, 13), SI(2, 1, 21)},
    {"difference", Op::Sub, C(10), SI(2, 0, 4), SI(2, 6, 10)},
    {"difference with the least value", Op::Sub, C(5), SI(1, MIN, MIN + 1), SI(1, MIN + 4, MIN + 5)},
    {"constant times constant", Op::Mul, C(3), C(4), C(12)},
    {"negative factor reverses", Op::Mul, C(-2), SI(4, 0, 8), SI(8, -16, 0)},
    {"product overflows", Op::Mul, SI(1, 0, MAX / 2 + 1), C(2), SI::top},
    {"empty times a constant", Op::Mul, SI::bottom, C(3), SI::bottom},
    {"two ranges multiply to top", Op::Mul, SI(1, 0, 3), SI(1, 0, 3), SI::top},
    {"or of two constants", Op::Or, C(3), C(4), SI::top},
    {"or of a range and a constant", Op::Or, SI(1, 0, 7), C(8), SI(1, 0, 15)},
    {"or of two ranges sets every lower bit", Op::Or, SI(1, 0, 4), SI(1, 0, 4), SI(1, 0, 7)},
    {"or with a negative constant", Op::Or, SI(1, 0, 7), C(-8), SI::top},
    {"and with a constant", Op::And, SI(4, 0, 40), C(15), SI(1, 0, 15)},
    {"and with a negative constant", Op::And, SI(1, 0, 100), C(-16), SI::top},
    {"and of two ranges", Op::And, SI(1, 0, 4), SI(1, 0, 9), SI::top},
    {"xor widens", Op::Xor, C(1), C(2), SI::top},
    {"join with empty", Op::Join, SI::bottom, SI(2, 4, 8), SI(2, 4, 8)},
    {"join of empty with empty", Op::Join, SI(-5, 1, 2), SI(-1, 7, 7), SI::bottom},
    {"join of a constant with itself", Op::Join, C(5), C(5), C(5)},
    {"join of two constants", Op::Join, C(3), C(7), SI(4, 3, 7)},
    {"join of a range and a constant", Op::Join, SI(2, 0, 10), C(5), SI(1, 0, 10)},
    {"join of the two ends of the line", Op::Join, C(MIN), C(MAX), SI(1, MIN, MAX)},
    {"join with top", Op::Join, C(1), SI::top, SI::top},
    {"constant outside the progression", Op::Intersect, C(6), SI(4, 0, 100), SI::bottom},
    {"constant inside the progression", Op::Intersect, C(8), SI(4, 0, 100), C(8)},
    {"progression and a constant", Op::Intersect, SI(4, 0, 100), C(8), C(8)},
    {"two progressions", Op::Intersect, SI(4, 0, 100), SI(6, 2, 100), SI(12, 8, 92)},
    {"disjoint progressions", Op::Intersect, SI(4, 0, 100), SI(4, 1, 101), SI::bottom},
    {"empty operand of Intersect", Op::Intersect, SI(4, 0, 100), SI::bottom, SI::bottom},
    {"divided stride kept", Op::Div, SI(8, 0, 40), C(4), SI(2, 0, 10)},
    {"divided stride lost", Op::Div, SI(4, 0, 40), C(8), SI(1, 0, 5)},
    {"low not a multiple of the divisor", Op::Div, SI(5, 0, 10), C(2), SI(1, 0, 5)},
    {"division by zero", Op::Div, SI(1, 0, 10), C(0), SI::top},
    {"least value by minus one", Op::Div, C(MIN), C(-1), SI::top},
    {"range by a negative constant", Op::Div, SI(1, 0, 10), C(-2), SI::top},
    {"constant by a negative constant", Op::Div, C(10), C(-2), C(-5)},
    {"divisor not a constant", Op::Div, SI(1, 0, 10), SI(1, 1, 2), SI::top},
    {"shift left", Op::Shl, SI(1, 0, 3), C(2), SI(4, 0, 12)},
    {"shift left by 31", Op::Shl, SI(1, 0, 3), C(31), SI::top},
    {"shift left by a negative count", Op::Shl, SI(1, 0, 3), C(-1), SI::top},
    {"shift right", Op::Shr, SI(4, 0, 40), C(2), SI(1, 0, 10)},
    {"shift right of negative members", Op::Shr, SI(1, -8, 8), C(1), SI::top},
    {"negation", Op::Neg, SI(2, 1, 9), SI::bottom, SI(2, -9, -1)},
    {"negation of a range holding the least value", Op::Neg, SI(1, MIN, 0), SI::bottom, SI::top},
    {"negation of empty", Op::Neg, SI(-3, 4, 4), SI::bottom, SI::bottom},
    {"complement", Op::Not, SI(1, 0, 3), SI::bottom, SI(1, -4, -1)},
};

TEST(StridedInterval, Examples) {
    for (const Row &r : kRows) {
        SI got = IntervalOps::apply(r.op, r.a, r.b);
        EXPECT_EQ(got, r.expected) << r.what << ": " << IntervalOps::name(r.op) << " "
                                   << r.a.format() << " , " << r.b.format() << " gave "
                                   << got.format();
    }
}

TEST(StridedInterval, DeleteElementRemovesOnlyEnds) {
    struct {
        SI a;
        std::int64_t v;
        SI expected;
    } rows[] = {
        {SI(1, 0, 9), 0, SI(1, 1, 9)},   {SI(1, 0, 9), 9, SI(1, 0, 8)},
        {SI(1, 0, 9), 5, SI(1, 0, 9)},   {SI(1, 5, 5), 5, SI::bottom},
        {SI(1, 4, 5), 4, SI(1, 5, 5)},   {C(7), 7, C(7)},
        {SI(5, MAX, MAX), MAX, SI::bottom}, {SI::bottom, 0, SI::bottom},
    };
    for (auto &r : rows) {
        SI got = r.a;
        got.DeleteElement(r.v);
        EXPECT_EQ(got, r.expected) << r.a.format() << " without " << r.v;
    }
}

TEST(StridedInterval, SizeConstTextsAndOrder) {
    EXPECT_EQ(SI::bottom.size(), 0u);
    EXPECT_EQ(C(-4).size(), 1u);
    EXPECT_EQ(SI(4, 0, 40).size(), 10u);
    EXPECT_EQ(SI(1, 0, 9).size(), 9u);
    EXPECT_EQ(SI::top.size(), std::numeric_limits<std::uint64_t>::max());

    EXPECT_EQ(SI::top.format(),
              "1[-9223372036854775808,9223372036854775807] 1[8000000000000000,7fffffffffffffff]");
    EXPECT_EQ(SI::bottom.format(), "-1[0,0] ffffffffffffffff[0,0]");
    EXPECT_EQ(SI(4, -8, 40).format(), "4[-8,40] 4[fffffffffffffff8,28]");

    EXPECT_TRUE(C(5).IsConst());
    EXPECT_TRUE(C(5).IsConst(5));
    EXPECT_FALSE(C(5).IsConst(6));
    EXPECT_FALSE(SI(1, 5, 5).IsConst(5));

    EXPECT_LT(SI::bottom, C(9));
    EXPECT_LT(C(9), SI(1, -5, 0));
    EXPECT_LT(SI(1, -5, 0), SI(1, -5, 3));
    EXPECT_FALSE(SI(1, -5, 3) < SI(1, -5, 3));
    EXPECT_NE(SI(1, 0, 4), SI(2, 0, 4));
}

// Every interval whose members lie in [-64, 64] with a handful of strides, a random sample of
// pairs, and every pair of members: no value the machine computes leaves the result, and an
// intersection holds exactly the common members.
std::vector<SI> smallIntervals() {
    std::vector<SI> out{SI::bottom};
    for (std::int64_t v = -64; v <= 64; ++v)
        out.push_back(C(v));
    for (std::int64_t stride : {1, 2, 3, 4, 6, 8, 16, 40})
        for (std::int64_t low = -64; low <= 64; low += 5)
            for (std::int64_t steps : {1, 2, 3, 7, 20})
                if (low + stride * steps <= 64)
                    out.push_back(SI(stride, low, low + stride * steps));
    return out;
}

std::vector<std::int64_t> members(const SI &i) {
    std::vector<std::int64_t> out;
    if (i.stride < 0)
        return out;
    for (std::int64_t v = i.low; v <= i.high; v += (i.stride ? i.stride : 1)) {
        out.push_back(v);
        if (i.stride == 0)
            break;
    }
    return out;
}

TEST(StridedInterval, BruteForceOverSmallNumbers) {
    const std::vector<SI> pool = smallIntervals();
    std::vector<SI> counts;
    for (std::int64_t k = -2; k <= 32; ++k)
        counts.push_back(C(k));
    std::mt19937_64 rng(36);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    const Op ops[] = {Op::Neg, Op::Not, Op::Add, Op::Sub, Op::And, Op::Or, Op::Mul,
                      Op::Div, Op::Shl, Op::Shr, Op::Join, Op::Intersect};
    for (Op op : ops) {
        int failures = 0;
        for (int n = 0; n < 2500 && failures < 5; ++n) {
            SI a = pool[pick(rng)];
            SI b = (op == Op::Shl || op == Op::Shr) ? counts[rng() % counts.size()]
                   : op == Op::Div ? C(static_cast<std::int64_t>(rng() % 17) - 8)
                                   : pool[pick(rng)];
            if (op == Op::Div && rng() % 4 == 0)
                b = pool[pick(rng)];
            SI r = IntervalOps::apply(op, a, b);
            const std::vector<std::int64_t> ma = members(a), mb = members(b);
            if (op == Op::Intersect) {
                for (std::int64_t v = -70; v <= 70; ++v)
                    if (IntervalOps::member(v, r) != (IntervalOps::member(v, a) && IntervalOps::member(v, b))) {
                        ADD_FAILURE() << a.format() << " and " << b.format() << " gave " << r.format() << " at " << v;
                        ++failures;
                        break;
                    }
                EXPECT_TRUE(r.stride < 0 || (r.low >= -64 && r.high <= 64)) << r.format();
                continue;
            }
            if (op == Op::Join) {
                for (const std::vector<std::int64_t> *m : {&ma, &mb})
                    for (std::int64_t v : *m)
                        if (!IntervalOps::member(v, r)) {
                            ADD_FAILURE() << a.format() << " join " << b.format() << " gave " << r.format() << " without " << v;
                            ++failures;
                        }
                continue;
            }
            if (IntervalOps::unary(op))
                b = C(0);
            const std::vector<std::int64_t> mb2 = members(b);
            for (std::int64_t x : ma)
                for (std::int64_t y : mb2) {
                    bool defined;
                    std::int64_t v = IntervalOps::concrete(op, x, y, defined);
                    if (defined && !IntervalOps::member(v, r) && failures < 5) {
                        ADD_FAILURE() << IntervalOps::name(op) << " " << a.format() << " , " << b.format()
                                      << " gave " << r.format() << " without " << x << " -> " << v;
                        ++failures;
                    }
                }
        }
    }
}

} // namespace
