/*
 * Checks closed ranges over integers and floating-point numbers, and the map that keeps such
 * ranges as separate nodes in order. Tables of cases cover building, clearing, splitting and
 * comparing ranges, then inserting, erasing and inverting in the map. Death tests match the text
 * of the failed condition, so they depend on how the conditions are spelled. The last test
 * performs random operations on a map and on an array of segment flags, and compares nodes, size,
 * limits and gaps after each step.
 */
#include "omber/rangemap.h"

#include "RangeText.h"
#include "util/SegmentModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace SegmentModel;

namespace {

typedef Range<unsigned long> R;
// The nodes carry no data of their own, so ranges that touch are joined: [0,4] and [5,9] become
// the single node [0,9].
typedef RangeMap<R, RangeMapVoid<R> > RMap;

// "[first,last]", or "empty@position".
std::vector<std::string> show(const RMap &m) { return RangeText::show(m); }
using RangeText::show;

// Ranges are inserted one after another, so the resulting map may have fewer nodes than the list
// has entries.
RMap mapOf(const std::vector<Range<unsigned long> > &ranges) { return RangeText::mapOf<RMap>(ranges); }

// The second constructor argument is a size, not an end: R(10, 5) is [10,14]. R(0, MAX) therefore
// ends at MAX - 1, and only inin(0, MAX) covers every value. That range reports size 0, since 2^64
// wraps, so a size of 0 does not prove a range empty.
TEST(IntegerRange, Construction) {
    struct Case {
        R range;
        std::string shown;
        unsigned long size;
    };
    const std::string max = std::to_string(MAX);
    const std::vector<Case> cases = {
        {R(), "empty@0", 0},
        {R(5, 0), "empty@5", 0},
        {R(0, 0), "empty@0", 0},
        {R(MAX, 0), "empty@" + max, 0},
        {R(MAX - 1, 0), "empty@" + std::to_string(MAX - 1), 0},
        {R(7), "[7,7]", 1},
        {R(10, 5), "[10,14]", 5},
        {R(MAX, 1), "[" + max + "," + max + "]", 1},
        {R(1, MAX), "[1," + max + "]", MAX},
        {R(0, MAX), "[0," + std::to_string(MAX - 1) + "]", MAX},
        {R::inin(0, MAX), "[0," + max + "]", 0},
        {R::inin(4, 4), "[4,4]", 1},
    };
    for (const Case &c: cases) {
        EXPECT_EQ(show(c.range), c.shown);
        EXPECT_EQ(c.range.size(), c.size) << c.shown;
    }
    // Empty ranges are equal only at the same position.
    EXPECT_EQ(R(5, 0), R(5, 0));
    EXPECT_NE(R(5, 0), R(4, 0));
    EXPECT_EQ(R(0, 0), R());
}

// Clearing keeps the place where the range began, also for the range of every value, whose size
// was 0 already.
TEST(IntegerRange, Clear) {
    struct Case {
        R range;
        std::string cleared;
    };
    const std::vector<Case> cases = {
        {R::inin(3, 9), "empty@3"},
        {R(5, 0), "empty@5"},
        {R::inin(MAX, MAX), "empty@" + std::to_string(MAX)},
        {R::inin(0, MAX), "empty@0"},
    };
    // Each case is copied, because clear changes the range and the table is const.
    for (Case c: cases) {
        c.range.clear();
        EXPECT_EQ(show(c.range), c.cleared);
    }
}

// The split value becomes the first value of the right half, so the two halves neither overlap nor
// leave a gap.
TEST(IntegerRange, SplitContainAndContainedIn) {
    R::Pair halves = R::inin(10, 20).split_range_at(15);
    EXPECT_EQ(show(halves.first), "[10,14]");
    EXPECT_EQ(show(halves.second), "[15,20]");
    // The highest possible split point: the right half is the single value MAX, and no value past
    // it may be computed.
    halves = R::inin(0, MAX).split_range_at(MAX);
    EXPECT_EQ(show(halves.first), "[0," + std::to_string(MAX - 1) + "]");
    EXPECT_EQ(show(halves.second), "[" + std::to_string(MAX) + "," + std::to_string(MAX) + "]");

    struct Case {
        R a, b;
        // Strictly inside means that neither end is shared: [1,8] is in [1,9] but not strictly, as
        // both begin at 1, while [2,8] is.
        bool aContainsB, aInB, aStrictlyInB;
    };
    const std::vector<Case> cases = {
        {R::inin(1, 9), R::inin(1, 9), true, true, false},
        {R::inin(1, 9), R::inin(2, 8), true, false, false},
        {R::inin(2, 8), R::inin(1, 9), false, true, true},
        {R::inin(1, 8), R::inin(1, 9), false, true, false},
        {R::inin(0, 3), R::inin(5, 9), false, false, false},
        {R::inin(0, MAX), R::inin(MAX, MAX), true, false, false},
    };
    for (const Case &c: cases) {
        EXPECT_EQ(c.a.contains(c.b), c.aContainsB) << show(c.a) << " " << show(c.b);
        EXPECT_EQ(c.a.contained_in(c.b, false), c.aInB) << show(c.a) << " " << show(c.b);
        EXPECT_EQ(c.a.contained_in(c.b, true), c.aStrictlyInB) << show(c.a) << " " << show(c.b);
    }
    // An empty range counts as contained when its position lies inside, but it contains nothing
    // itself, not even the value at its own position.
    EXPECT_TRUE(R::inin(1, 9).contains(R(4, 0)));
    EXPECT_FALSE(R(4, 0).contains(R::inin(4, 4)));
}

TEST(IntegerRangeDeath, Preconditions) {
    // Splitting at the first value would leave the left half empty, so 10 is refused, as is 21,
    // one past the end.
    EXPECT_DEATH(R::inin(10, 20).split_range_at(10), testing::HasSubstr("at>first() && at<=last()"));
    EXPECT_DEATH(R::inin(10, 20).split_range_at(21), testing::HasSubstr("at>first() && at<=last()"));
    EXPECT_DEATH(R(5, 0).split_range_at(5), testing::HasSubstr("!empty()"));
    // An empty range has a position but no first or last value; relaxed_first is the accessor that
    // still answers.
    EXPECT_DEATH(R(5, 0).first(), testing::HasSubstr("!empty()"));
    EXPECT_DEATH(R(5, 0).last(), testing::HasSubstr("!empty()"));
    EXPECT_DEATH(R::inin(5, 4), testing::HasSubstr("v1<=v2"));
    EXPECT_DEATH(R(2, MAX), testing::HasSubstr("!empty()")); // the last value would pass max
    // The last value would be MAX + 2 - 1, one too large. R(MAX, 1) still fits.
    EXPECT_DEATH(R(MAX, 2), testing::HasSubstr("!empty()"));
}

typedef Range<double> D;
typedef Range<float> F;

// The size is last minus first, so a single point has size 0 without being empty. Emptiness has to
// be asked with empty().
TEST(FloatingRange, MeasuredNotCounted) {
    D d;
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.relaxed_first(), 0.0);
    EXPECT_EQ(d.size(), 0.0);

    // Both halves keep the split value, unlike with integers, so splitting at either end is
    // allowed and gives one half that is a point: here [1.0,1.0] and [1.0,2.0].
    D::Pair halves = D::inin(1.0, 2.0).split_range_at(1.0);
    EXPECT_EQ(halves.first.first(), 1.0);
    EXPECT_EQ(halves.first.last(), 1.0);
    EXPECT_EQ(halves.second.first(), 1.0);
    EXPECT_EQ(halves.second.last(), 2.0);
    halves = D::inin(1.0, 2.0).split_range_at(2.0);
    EXPECT_EQ(halves.first.size(), 1.0);
    EXPECT_EQ(halves.second.size(), 0.0);
    EXPECT_FALSE(halves.second.empty());

    struct Case {
        double newSize;
        bool empty;
        double size;
    };
    // A size of 0.0 leaves the point 3.0, a negative size or a NaN leaves an empty range. The
    // start stays at 3.0 in every case.
    const std::vector<Case> cases = {
        {-1.0, true, 0.0}, {0.0, false, 0.0}, {2.5, false, 2.5}, {std::nan(""), true, 0.0},
    };
    for (const Case &c: cases) {
        D r = D::inin(3.0, 4.0);
        r.resize(c.newSize);
        EXPECT_EQ(r.empty(), c.empty) << c.newSize;
        EXPECT_EQ(r.size(), c.size) << c.newSize;
        EXPECT_EQ(r.relaxed_first(), 3.0) << c.newSize;
    }

    D r = D::inin(3.0, 4.0);
    r.clear();
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.relaxed_first(), 3.0);
    // The relaxed form starts from the remembered position, 3.0 + 1.5 = 4.5, where resize would
    // fail its precondition on an empty range.
    r.relaxed_resize(1.5); // an empty range gets a size too
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r.last(), 4.5);

    // The limits are the infinities, not the largest finite numbers.
    EXPECT_EQ(D::minimum(), -INFINITY);
    EXPECT_EQ(D::maximum(), INFINITY);
    EXPECT_EQ(F::minimum(), -INFINITY);
    EXPECT_EQ(F::maximum(), INFINITY);
    F f = F::inin(0.5f, 1.0f);
    EXPECT_EQ(f.size(), 0.5f);
    f.resize(-0.5f);
    EXPECT_TRUE(f.empty());
}

TEST(FloatingRangeDeath, Preconditions) {
    // A default range is empty, so even a valid size is refused.
    EXPECT_DEATH(D().resize(1.0), testing::HasSubstr("!empty()"));
    EXPECT_DEATH(D::inin(1.0, 2.0).split_range_at(0.5), testing::HasSubstr("at>=first() && at<=last()"));
    EXPECT_DEATH(D::inin(1.0, 2.0).split_range_at(2.5), testing::HasSubstr("at>=first() && at<=last()"));
    EXPECT_DEATH(D().split_range_at(0.0), testing::HasSubstr("!empty()"));
}

// Each case inserts its ranges, erases one and compares the nodes left. An erased R() is empty and
// removes nothing, which leaves the effect of the inserts alone to be seen.
TEST(RangeMap, InsertEraseInvert) {
    struct Case {
        std::vector<R> inserted;
        R erased;
        std::vector<std::string> after;
        // The number of values held, modulo 2^64, so the map of every value reports 0 just as an
        // empty map does.
        unsigned long size;
    };
    // [5,5] closes the gap between [0,4] and [6,9] and all three become one node. Erasing [2,7]
    // from those two cuts both and leaves 2 + 2 values. A node ending at MAX does not join one
    // starting at 0, and an empty range such as R(4, 0) adds no node.
    const std::vector<Case> cases = {
        {{R::inin(0, 9)}, R::inin(3, 5), {"[0,2]", "[6,9]"}, 7},
        {{R::inin(0, 4), R::inin(5, 9)}, R(), {"[0,9]"}, 10},
        {{R::inin(0, 4), R::inin(6, 9)}, R(), {"[0,4]", "[6,9]"}, 9},
        {{R::inin(0, 4), R::inin(6, 9), R::inin(5, 5)}, R(), {"[0,9]"}, 10},
        {{R::inin(0, 4), R::inin(6, 9)}, R::inin(2, 7), {"[0,1]", "[8,9]"}, 4},
        {{R::inin(0, 4), R::inin(6, 9)}, R::inin(0, MAX), {}, 0},
        {{R::inin(0, 3), R::inin(MAX - 3, MAX)}, R(), {"[0,3]", "[" + std::to_string(MAX - 3) + "," + std::to_string(MAX) + "]"}, 8},
        {{R::inin(0, MAX)}, R::inin(MAX, MAX), {"[0," + std::to_string(MAX - 1) + "]"}, MAX},
        {{R::inin(0, MAX)}, R(), {"[0," + std::to_string(MAX) + "]"}, 0},
        {{R(4, 0)}, R(), {}, 0},
    };
    for (const Case &c: cases) {
        RMap m = mapOf(c.inserted);
        m.erase(c.erased);
        EXPECT_EQ(show(m), c.after);
        EXPECT_EQ(m.size(), c.size);
    }

    // The inversion returns the gaps cut to the limits. Within [6,16] only [10,14] is free, as
    // both limits fall inside nodes; within [6,8] nothing is.
    RMap m = mapOf({R::inin(5, 9), R::inin(15, 19)});
    EXPECT_EQ(show(m.invert_within<RMap>(R::inin(0, 20))), (std::vector<std::string>{"[0,4]", "[10,14]", "[20,20]"}));
    EXPECT_EQ(show(m.invert_within<RMap>(R::inin(6, 16))), (std::vector<std::string>{"[10,14]"}));
    EXPECT_EQ(show(m.invert_within<RMap>(R::inin(6, 8))), (std::vector<std::string>{}));
    EXPECT_EQ(show(m.invert_within<RMap>(R())), (std::vector<std::string>{}));
    // From the first value of the first node to the last of the last, with the gap between them
    // included.
    EXPECT_EQ(show(m.minmax()), "[5,19]");
    // A node that reaches MAX has no gap behind it, and the value after it must not wrap round and
    // start one at 0.
    m = mapOf({R::inin(5, MAX)});
    EXPECT_EQ(show(m.invert_within<RMap>(R::inin(0, 20))), (std::vector<std::string>{"[0,4]"}));
    EXPECT_EQ(show(m.invert_within<RMap>(R::inin(0, MAX))), (std::vector<std::string>{"[0,4]"}));
    EXPECT_EQ(show(RMap().invert_within<RMap>(R::inin(0, MAX))), (std::vector<std::string>{"[0," + std::to_string(MAX) + "]"}));

    // The parts of b that a does not hold, 21 to 30, are ignored.
    RMap a = mapOf({R::inin(0, 20)}), b = mapOf({R::inin(2, 3), R::inin(10, 30)});
    a.erase_ranges(b);
    EXPECT_EQ(show(a), (std::vector<std::string>{"[0,1]", "[4,9]"}));
}

TEST(RangeMapDeath, Misuse) {
    RMap m = mapOf({R::inin(1, 3)});
    // A map cannot be erased from itself; the check compares the two addresses.
    EXPECT_DEATH(m.erase_ranges(m), testing::HasSubstr("(const void*)&other!=(const void*)this"));
    // The value type's operations are called directly here, without a map that would keep to their
    // preconditions.
    RangeMapVoid<R> v;
    EXPECT_DEATH(v.removing(R(3, 0)), testing::HasSubstr("!my_range.empty()"));
    // The new end must lie after the first value and not past the last. For [3,9] the values 3 and
    // 10 are the nearest ones refused on either side.
    EXPECT_DEATH(v.truncate(R::inin(3, 9), 3), testing::HasSubstr("new_end>my_range.first() && new_end<=my_range.last()"));
    EXPECT_DEATH(v.truncate(R::inin(3, 9), 10), testing::HasSubstr("new_end>my_range.first() && new_end<=my_range.last()"));
    EXPECT_DEATH(v.truncate(R(3, 0), 3), testing::HasSubstr("!empty()"));
    EXPECT_DEATH(v.split(R::inin(3, 9), 10), testing::HasSubstr("my_range.contains(Range(new_end))"));
}

// Random insertions and erasures over the segment model, with the exact node list, the size and
// the inversion within random limits checked after each step.
TEST(RangeMapModel, RandomOperations) {
    // An empty span still yields an empty range at some position from 0 to 6, so operations with
    // nothing to do are exercised at differing positions.
    auto range = [](const Span &s) { return s.empty() ? R(s.first % 7, 0) : R::inin(s.least(), s.greatest()); };
    auto present = [](int v) { return v != 0; };
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // The generator is the only source of chance, so seed and step identify a failure; adding
        // or moving a draw changes every later step.
        std::mt19937_64 rng(seed * 15485863);
        RMap m;
        std::vector<int> model(nSegments(), 0);
        for (int step = 0; step < 1500; ++step) {
            const Span span = randomSpan(rng);
            // 0 to 2 insert, 3 to 5 erase one range, and 6 erases a whole map of up to three
            // joined parts.
            const unsigned op = rng() % 7;
            std::string what;
            if (op < 3) {
                what = "insert ";
                m.insert(range(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 1 : model[seg];
            } else if (op < 6) {
                what = "erase ";
                m.erase(range(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 0 : model[seg];
            } else {
                what = "erase_ranges ";
                RMap other;
                for (int k = 0; k < 3; ++k) {
                    const Span part = randomSpan(rng);
                    // The parts may overlap or touch and are joined in the other map, while the
                    // model clears them one by one; both remove the same values.
                    other.insert(range(part));
                    for (size_t seg = 0; seg < nSegments(); ++seg)
                        model[seg] = part.has(seg) ? 0 : model[seg];
                }
                m.erase_ranges(other);
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what +
                         std::to_string(span.first) + ".." + std::to_string(span.last));

            const std::vector<Node<int> > nodes = runs(model, present);
            // The exact node list is compared, so neighbours left unjoined fail even though they
            // hold the right values.
            ASSERT_EQ(show(m), RangeText::expectedRanges(model));
            ASSERT_EQ(m.size(), coveredCount(nodes));
            ASSERT_EQ(m.empty(), nodes.empty());
            // An empty model has no front or back node to compare with.
            if (!nodes.empty()) {
                ASSERT_EQ(show(m.minmax()), show(R::inin(nodes.front().lo, nodes.back().hi)));
            }

            const Span limits = randomSpan(rng);
            const std::vector<std::string> expectedGaps = RangeText::expectedGaps(model, limits);
            // The limits are drawn apart from the operation and may cut through nodes, miss them
            // or be empty.
            ASSERT_EQ(show(m.invert_within<RMap>(range(limits))), expectedGaps)
                << "within " << limits.first << ".." << limits.last;
        }
    }
}

} // namespace
