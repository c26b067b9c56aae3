/*
 * Tests an interval map, an interval set and a map from intervals to sets of members, first with
 * hand-written cases and then with random operations. The expected contents are lists of nodes
 * with least value, greatest value and stored value, and nodesOf brings a map into the same form.
 * In the random tests each operation is applied to the container and to a plain vector with one
 * entry per segment of the domain. The nodes and query results worked out from that vector must
 * then equal the container's, so the vector has to be updated in step with every change.
 */
#include "omber/util/IntervalMap.h"
#include "omber/util/IntervalSet.h"
#include "omber/util/IntervalSetMap.h"
#include "omber/util/Set.h"

#include "SegmentModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace Tindle {
namespace Container {

// Found by argument lookup from the model's node printer.
std::ostream &operator<<(std::ostream &o, const Set<unsigned long> &s) {
    // Members {1, 2} print as "{ 1 2 }" and an empty set as "{ }".
    o << "{";
    for (unsigned long m: s)
        o << " " << m;
    return o << " }";
}

} // namespace Container
} // namespace Tindle

using namespace Tindle::Container;
using namespace SegmentModel;

namespace {

// Both ends belong to an interval, so I(0, 4) and I(5, 9) touch without overlapping. I(5) holds
// the single value 5 and I() is empty.
typedef Interval<unsigned long> I;
typedef IntervalMap<I, int> IMap;
typedef Set<unsigned long> Members;
typedef IntervalSetMap<I, Members> ISMap;

// Copies each node's ends and value, in iteration order, so one comparison checks extents, values,
// order and the number of nodes. The decay strips reference and const from the value type, which
// lets the result own its values and stay valid when the map changes.
template<class Range>
auto nodesOf(const Range &nodes) -> std::vector<Node<typename std::decay<decltype(nodes.begin()->value())>::type> > {
    std::vector<Node<typename std::decay<decltype(nodes.begin()->value())>::type> > result;
    for (const auto &n: nodes)
        result.push_back({n.key().least(), n.key().greatest(), n.value()});
    return result;
}

Members members(std::initializer_list<unsigned long> list) {
    Members s;
    for (unsigned long m: list)
        s.insert(m);
    return s;
}

//------------------------------------------------------------------------------------------------
// Edge cases
//------------------------------------------------------------------------------------------------

TEST(IntervalMap, MergesTouchingNeighboursWithEqualValues) {
    struct Case {
        // These nodes are inserted in the listed order into an empty map before the insertion
        // under test.
        std::vector<Node<int> > before;
        Node<int> inserted;
        std::vector<Node<int> > after;
        unsigned long size;
    };
    // The last number counts covered values: 0..3, 5..5 and 7..9 give 4 + 1 + 3 = 8, and those
    // nodes stay apart because 4 and 6 are free. When 0..MAX is covered completely the count no
    // longer fits in an unsigned long and wraps to 0.
    const std::vector<Case> cases = {
        {{{5, 9, 1}}, {0, 4, 1}, {{0, 9, 1}}, 10},
        {{{5, 9, 2}}, {0, 4, 1}, {{0, 4, 1}, {5, 9, 2}}, 10},
        {{{0, 4, 1}}, {5, 9, 1}, {{0, 9, 1}}, 10},
        {{{0, 2, 1}, {6, 9, 1}}, {3, 5, 1}, {{0, 9, 1}}, 10},
        {{{0, 2, 1}, {6, 9, 2}}, {3, 5, 2}, {{0, 2, 1}, {3, 9, 2}}, 10},
        {{{0, 3, 1}, {7, 9, 1}}, {5, 5, 1}, {{0, 3, 1}, {5, 5, 1}, {7, 9, 1}}, 8},
        // Over existing nodes: the parts outside keep their values and merge only when equal.
        {{{0, 9, 1}}, {3, 5, 2}, {{0, 2, 1}, {3, 5, 2}, {6, 9, 1}}, 10},
        {{{0, 4, 1}, {5, 9, 2}}, {3, 6, 1}, {{0, 6, 1}, {7, 9, 2}}, 10},
        {{{0, 4, 1}, {5, 9, 2}}, {3, 6, 2}, {{0, 2, 1}, {3, 9, 2}}, 10},
        {{{0, 4, 1}, {5, 9, 2}}, {0, 9, 3}, {{0, 9, 3}}, 10},
        // No merge across the ends of the domain.
        {{{0, 3, 1}}, {MAX - 4, MAX, 1}, {{0, 3, 1}, {MAX - 4, MAX, 1}}, 9},
        {{{MAX - 2, MAX, 1}}, {0, 3, 1}, {{0, 3, 1}, {MAX - 2, MAX, 1}}, 7},
        {{{1, MAX, 1}}, {0, 0, 1}, {{0, MAX, 1}}, 0},
        {{{0, MAX - 1, 1}}, {MAX, MAX, 1}, {{0, MAX, 1}}, 0},
        {{}, {0, MAX, 4}, {{0, MAX, 4}}, 0},
    };
    for (const Case &c: cases) {
        IMap m;
        for (const Node<int> &n: c.before)
            m.insert(I(n.lo, n.hi), n.value);
        // Without a third argument, an insertion replaces what it overlaps. Putting 3..5 with
        // value 2 into 0..9 with value 1 leaves 0..2 and 6..9 with value 1 on either side.
        m.insert(I(c.inserted.lo, c.inserted.hi), c.inserted.value);
        EXPECT_EQ(nodesOf(m.nodes()), c.after) << "inserting " << c.inserted;
        EXPECT_EQ(m.size(), c.size) << "inserting " << c.inserted;
    }
}

TEST(IntervalMap, Erase) {
    struct Case {
        std::vector<Node<int> > before;
        I erased;
        std::vector<Node<int> > after;
        unsigned long size;
    };
    // Erasing may cut nodes, remove them whole or reach into free space. I(1, 8) leaves only 0 of
    // the first node and 9 of the last, so the size is 2. Taking one value from the full domain
    // leaves MAX values, a count that fits again, while the empty interval changes nothing.
    const std::vector<Case> cases = {
        {{{0, 9, 7}}, I(3, 5), {{0, 2, 7}, {6, 9, 7}}, 7},
        {{{0, 9, 7}}, I(0, 5), {{6, 9, 7}}, 4},
        {{{0, 9, 7}}, I(5, 20), {{0, 4, 7}}, 5},
        {{{0, 9, 7}}, I(0, 9), {}, 0},
        {{{0, 9, 7}}, I(10, 20), {{0, 9, 7}}, 10},
        {{{0, 9, 7}}, I(), {{0, 9, 7}}, 10},
        {{{0, 2, 1}, {4, 6, 2}, {8, 9, 3}}, I(1, 8), {{0, 0, 1}, {9, 9, 3}}, 2},
        {{{0, 2, 1}, {4, 6, 2}, {8, 9, 3}}, I(3, 7), {{0, 2, 1}, {8, 9, 3}}, 5},
        {{{0, 2, 1}, {4, 6, 2}, {8, 9, 3}}, I(0, MAX), {}, 0},
        {{{0, MAX, 1}}, I(MAX), {{0, MAX - 1, 1}}, MAX},
        {{{0, MAX, 1}}, I(0), {{1, MAX, 1}}, MAX},
        {{{0, MAX, 1}}, I(1, MAX - 1), {{0, 0, 1}, {MAX, MAX, 1}}, 2},
    };
    for (const Case &c: cases) {
        IMap m;
        for (const Node<int> &n: c.before)
            m.insert(I(n.lo, n.hi), n.value);
        m.erase(c.erased);
        EXPECT_EQ(nodesOf(m.nodes()), c.after);
        EXPECT_EQ(m.size(), c.size);
    }
}

TEST(IntervalMap, InsertWithoutHoleLeavesOverlappedMapUnchanged) {
    IMap m;
    m.insert(I(5, 9), 1);
    m.insert(I(0, 5), 2, false); // 0..4 are free, but the interval overlaps a node
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<int> >{{5, 9, 1}}));
    // All of 0..4 is free, so this insertion takes place. It touches 5..9 with an equal value, and
    // the two become one node.
    m.insert(I(0, 4), 1, false);
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<int> >{{0, 9, 1}}));
    EXPECT_EQ(m.size(), 10u);
}

TEST(IntervalMap, Lookups) {
    IMap m;
    m.insert(I(0, 0), 1);
    m.insert(I(10, 19), 2);
    m.insert(I(MAX - 1, MAX), 3);
    // A const reference selects the const overloads of the lookups; the modifiable map is used
    // where the other overloads are wanted.
    const IMap &cm = m;

    EXPECT_EQ(cm.valueAt(0), 1);
    EXPECT_EQ(cm.valueAt(15), 2);
    EXPECT_EQ(cm.valueAt(MAX), 3);
    m.valueAt(10) = 2; // modifiable through a modifiable map
    // Each probe lies in a gap directly beside a node: 1 follows 0, 9 precedes 10, 20 follows 19
    // and MAX - 2 precedes MAX - 1. An end point that is off by one would make a lookup succeed
    // here.
    for (unsigned long x: {1ul, 9ul, 20ul, MAX - 2}) {
        // The exception is caught by hand because its text is checked as well as its type.
        // ADD_FAILURE is reached only when valueAt does not throw.
        try {
            cm.valueAt(x);
            ADD_FAILURE() << x;
        } catch (const std::domain_error &e) {
            EXPECT_STREQ(e.what(), "key lookup failure; key is not in map domain");
        }
        EXPECT_TRUE(cm.findContaining(x) == cm.nodes().end()) << x;
    }
    // lowerNode gives the first node whose greatest value is not below the argument. For 1 that is
    // 10..19, although 1 itself is free.
    EXPECT_EQ(cm.lowerNode(1)->key(), I(10, 19));
    EXPECT_EQ(cm.lowerNode(20)->key(), I(MAX - 1, MAX));
    EXPECT_TRUE(cm.firstOverlap(I(1, 9)) == cm.nodes().end());
    // The query 1..9 stops one short of the node at 10, while 1..10 shares exactly one value with
    // it.
    EXPECT_EQ(cm.firstOverlap(I(1, 10))->key(), I(10, 19));
    EXPECT_TRUE(cm.firstOverlap(I()) == cm.nodes().end());

    struct Case {
        I interval;
        bool overlapping, contained;
        size_t nFound;
    };
    // The empty interval is contained but overlaps nothing and finds no node. I(19, MAX - 1) finds
    // two nodes through the last value of one and the first value of the next. I(9, 20) overlaps a
    // node yet is not contained, because 9 and 20 are free.
    const std::vector<Case> cases = {
        {I(), false, true, 0},         {I(0), true, true, 1},         {I(0, 1), true, false, 2 - 1},
        {I(1, 9), false, false, 0},    {I(10, 19), true, true, 1},    {I(9, 20), true, false, 1},
        {I(0, MAX), true, false, 3},   {I(19, MAX - 1), true, false, 2}, {I(MAX), true, true, 1},
        {I(11, 12), true, true, 1},
    };
    for (const Case &c: cases) {
        EXPECT_EQ(cm.isOverlapping(c.interval), c.overlapping);
        EXPECT_EQ(cm.contains(c.interval), c.contained);
        EXPECT_EQ(static_cast<size_t>(boost::size(cm.findAll(c.interval))), c.nFound);
        // The same count is expected from the overload for a modifiable map.
        EXPECT_EQ(static_cast<size_t>(boost::size(m.findAll(c.interval))), c.nFound);
    }
}

TEST(IntervalMap, ContainsAcrossTouchingNodesWithDifferentValues) {
    IMap m;
    m.insert(I(0, 4), 1);
    m.insert(I(5, 9), 2);
    m.insert(I(11, 12), 3);
    // Containment asks only whether every value is covered, so 2..8 may run across the border
    // between 4 and 5 although the values differ.
    EXPECT_TRUE(m.contains(I(2, 8)));
    EXPECT_TRUE(m.contains(I(0, 9)));
    // The value 10 is free, which is enough to make both of these queries fail.
    EXPECT_FALSE(m.contains(I(2, 11)));
    EXPECT_FALSE(m.contains(I(8, 13)));
}

TEST(IntervalMap, WholeDomainNodeHasCoveredCountZero) {
    IMap m;
    m.insert(I(0, MAX), 1);
    // A size of 0 does not prove that the map is empty, since full coverage wraps to the same
    // number. Use isEmpty() to tell the two apart.
    EXPECT_EQ(m.size(), 0u);
    EXPECT_FALSE(m.isEmpty());
    m.clear();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_EQ(m.size(), 0u);
}

TEST(IntervalMap, SplitInterval) {
    // The split point becomes the first value of the right half: 10..20 split at 15 gives 10..14
    // and 15..20.
    auto halves = IMap::splitInterval(I(10, 20), 15);
    EXPECT_EQ(halves.first, I(10, 14));
    EXPECT_EQ(halves.second, I(15, 20));
    // The greatest value is a legal split point and leaves a right half of one value.
    halves = IMap::splitInterval(I(0, MAX), MAX);
    EXPECT_EQ(halves.first, I(0, MAX - 1));
    EXPECT_EQ(halves.second, I(MAX));
}

TEST(IntervalMapDeath, SplitIntervalPreconditions) {
    // Splitting 10..20 at 10 would leave the left half empty, and splitting at 21 the right half.
    // The tests match the text of the failed condition, so rewording it in the container means
    // changing it here too.
    const char *outside = "required: splitPoint > interval.least() && splitPoint <= interval.greatest()";
    EXPECT_DEATH(IMap::splitInterval(I(10, 20), 10), testing::HasSubstr(outside));
    EXPECT_DEATH(IMap::splitInterval(I(10, 20), 21), testing::HasSubstr(outside));
    EXPECT_DEATH(IMap::splitInterval(I(), 1), testing::HasSubstr("forbidden: interval.isEmpty()"));
}

// Values are offsets into some other space (say, a file): the part from a split point on starts
// further in, and touching nodes join only when their offsets continue each other.
struct OffsetPolicy {
    // Two nodes join when the right offset is the left one plus the left length. With 10..12 at
    // offset 100 the right node must hold 100 + 3 = 103; the joined node keeps the left offset.
    bool merge(const I &left, unsigned long &leftValue, const I &, const unsigned long &rightValue) {
        return leftValue + left.size() == rightValue;
    }
    // Returns the offset for the part that begins at the split point. For 10..19 at offset 100, a
    // split at 15 gives 100 + (15 - 10) = 105.
    unsigned long split(const I &interval, unsigned long &value, unsigned long splitPoint) {
        return value + (splitPoint - interval.least());
    }
    // Cutting the end off an interval does not move its start, so the offset stays as it is.
    void truncate(const I &, unsigned long &, unsigned long) {}
};

TEST(IntervalMap, PolicyDecidesSplitValuesAndMerges) {
    IntervalMap<I, unsigned long, OffsetPolicy> m;
    m.insert(I(10, 19), 100);
    // The left part 10..12 keeps 100 and the right part 15..19 starts five further in, at 105.
    m.erase(I(13, 14));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<unsigned long> >{{10, 12, 100}, {15, 19, 105}}));
    // Joining on the left would need 100 + 3 = 103, and joining on the right would need 104 + 2 =
    // 106 to be 105, so three nodes remain.
    m.insert(I(13, 14), 104); // continues neither neighbour
    EXPECT_EQ(nodesOf(m.nodes()),
              (std::vector<Node<unsigned long> >{{10, 12, 100}, {13, 14, 104}, {15, 19, 105}}));
    // Replaces the node just inserted. Now 100 + 3 = 103 and 103 + 2 = 105 both hold, and all
    // three nodes become one.
    m.insert(I(13, 14), 103); // continues both neighbours
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<unsigned long> >{{10, 19, 100}}));
    // The node 10..19 loses 10 and 11, so what is left starts at 12 with offset 100 + 2 = 102.
    m.erase(I(0, 11));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<unsigned long> >{{12, 19, 102}}));
}

TEST(IntervalSet, StoresMaximalIntervals) {
    IntervalSet<I> s(I(5, 9));
    // A set has no values to compare, so touching intervals join: 5..9 and 0..4 become 0..9.
    s.insert(I(0, 4));
    s.insert(I(12, 14));
    s.insert(I(MAX));
    EXPECT_EQ(std::vector<I>(s.begin(), s.end()), (std::vector<I>{I(0, 9), I(12, 14), I(MAX)}));
    EXPECT_TRUE(s.contains(I(3, 8)));
    EXPECT_FALSE(s.contains(I(3, 12)));
    // Cuts into two intervals at once: 0..9 keeps 0..1, and 12..14 keeps only 14.
    s.erase(I(2, 13));
    EXPECT_EQ(std::vector<I>(s.begin(), s.end()), (std::vector<I>{I(0, 1), I(14), I(MAX)}));

    IntervalSet<I> other;
    other.insert(I(1, 14));
    // Removes every value held in the other set. The interval 1..14 takes 1 and 14 away and leaves
    // 0 and MAX.
    s.eraseMultiple(other);
    EXPECT_EQ(std::vector<I>(s.begin(), s.end()), (std::vector<I>{I(0), I(MAX)}));
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    // Building a set from an empty interval stores nothing.
    EXPECT_TRUE(IntervalSet<I>(I()).isEmpty());
}

TEST(IntervalSetDeath, EraseMultipleFromItself) {
    IntervalSet<I> s(I(1, 3));
    // A set may not be given to its own eraseMultiple; both the condition and the advice to use
    // clear() must appear in the message.
    EXPECT_DEATH(s.eraseMultiple(s), testing::AllOf(testing::HasSubstr("forbidden: (void*)&other==(void*)this"),
                                                    testing::HasSubstr("use IntervalSet::clear() instead")));
}

TEST(IntervalSetMap, InsertAndEraseResults) {
    ISMap m;
    // The result tells whether some value gained a member. An empty set adds nothing and must not
    // leave a node with an empty set behind.
    EXPECT_FALSE(m.insert(I(0, 9), Members())); // nothing to add
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.insert(I(0, 9), members({1})));
    EXPECT_FALSE(m.insert(I(2, 5), members({1}))); // every value already has it
    // 10..19 touches 0..9 and holds an equal set, so the two end up as one node.
    EXPECT_TRUE(m.insert(I(10, 19), members({1})));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 19, members({1})}}));

    EXPECT_TRUE(m.insert(I(15, 24), members({1}))); // only 20..24 were free
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 24, members({1})}}));

    // Insertion adds to the sets already there, so only 5..9 becomes {1, 2} and the node is cut in
    // three.
    EXPECT_TRUE(m.insert(I(5, 9), members({2})));
    EXPECT_EQ(nodesOf(m.nodes()),
              (std::vector<Node<Members> >{{0, 4, members({1})}, {5, 9, members({1, 2})}, {10, 24, members({1})}}));

    // Removing the last member of a piece removes the piece; the rest of the node stays.
    EXPECT_TRUE(m.erase(I(12, 13), members({1})));
    // Erasing returns false when no value in the interval loses a member: 12..13 is free by now,
    // and 3 is held nowhere.
    EXPECT_FALSE(m.erase(I(12, 13), members({1})));
    EXPECT_FALSE(m.erase(I(0, 24), members({3})));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 4, members({1})},
                                                                {5, 9, members({1, 2})},
                                                                {10, 11, members({1})},
                                                                {14, 24, members({1})}}));
    // The interval may reach past the last node. Pieces that held only 1 disappear, and 5..9 is
    // left with {2}.
    EXPECT_TRUE(m.erase(I(0, 100), members({1})));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{5, 9, members({2})}}));
}

// The members may be the set of one of the map's own nodes, which the change merges away or
// cuts while later pieces still need the members.
TEST(IntervalSetMap, MembersTakenFromTheMapItself) {
    ISMap m;
    m.insert(I(0, 3), members({1}));
    m.insert(I(6, 9), members({2}));
    // The argument is the set of node 0..3. That node grows to 0..5 when 4..5 receives {1}, and
    // 6..9 must still get the same member afterwards.
    EXPECT_TRUE(m.insert(I(0, 9), m.nodes().begin()->value()));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 5, members({1})}, {6, 9, members({1, 2})}}));

    // Sets up 0..3 with {1, 2}, 4..5 with {1} and 6..9 with {1, 2}, so the middle node supplies
    // the member to erase and vanishes itself.
    m.insert(I(0, 3), members({1, 2}));
    EXPECT_TRUE(m.erase(I(0, 9), std::next(m.nodes().begin())->value())); // [4, 5] holds {1}
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 3, members({2})}, {6, 9, members({2})}}));
}

TEST(IntervalSetMap, ReplaceAndErase) {
    ISMap m;
    m.insert(I(0, 9), members({1, 2}));
    // replace discards the old sets in the interval instead of adding to them, so 3..4 holds {3}
    // and not {1, 2, 3}.
    m.replace(I(3, 4), members({3}));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{
                                      {0, 2, members({1, 2})}, {3, 4, members({3})}, {5, 9, members({1, 2})}}));
    // Replacing with an empty set frees the interval, as no node may hold an empty set.
    m.replace(I(3, 4), Members());
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 2, members({1, 2})}, {5, 9, members({1, 2})}}));
    // Filling the gap with a set equal to both neighbours joins all three pieces into one node.
    m.replace(I(3, 4), members({1, 2}));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{0, 9, members({1, 2})}}));
    // Without a set of members, erase drops the interval whatever its sets hold.
    m.erase(I(0, 8));
    EXPECT_EQ(nodesOf(m.nodes()), (std::vector<Node<Members> >{{9, 9, members({1, 2})}}));
}

TEST(IntervalSetMap, QueriesOverNodes) {
    ISMap m;
    m.insert(I(0, 4), members({1, 2}));
    m.insert(I(5, 9), members({2, 3}));
    m.insert(I(20, 29), members({2}));
    struct Case {
        I interval;
        Members unionOver, intersectionOver;
        bool any1, all2, overlapping, contained;
    };
    // Union, intersection, anyHas and allHave look only at nodes that overlap the interval and
    // pass over gaps. So 6..25 has the intersection {2} although 10..19 is free, and only
    // containment fails. With no overlapping node, allHave is true for 10..19 but false for the
    // empty interval, a difference the container must keep.
    const std::vector<Case> cases = {
        {I(0, 9), members({1, 2, 3}), members({2}), true, true, true, true},
        {I(3, 6), members({1, 2, 3}), members({2}), true, true, true, true},
        {I(6, 25), members({2, 3}), members({2}), false, true, true, false},
        {I(10, 19), Members(), Members(), false, true, false, false}, // no node overlaps
        {I(), Members(), Members(), false, false, false, true},
        {I(0, MAX), members({1, 2, 3}), members({2}), true, true, true, false},
        {I(7, 7), members({2, 3}), members({2, 3}), false, true, true, true},
    };
    for (const Case &c: cases) {
        std::ostringstream where;
        where << (c.interval.isEmpty() ? std::string("empty")
                                       : std::to_string(c.interval.least()) + ".." + std::to_string(c.interval.greatest()));
        EXPECT_EQ(m.unionOver(c.interval), c.unionOver) << where.str();
        EXPECT_EQ(m.intersectionOver(c.interval), c.intersectionOver) << where.str();
        EXPECT_EQ(m.anyHas(c.interval, 1), c.any1) << where.str();
        EXPECT_EQ(m.allHave(c.interval, 2), c.all2) << where.str();
        EXPECT_EQ(m.isOverlapping(c.interval), c.overlapping) << where.str();
        EXPECT_EQ(m.contains(c.interval), c.contained) << where.str();
    }
    EXPECT_FALSE(m.allHave(I(0, 9), 1));
    // The query shares only the value 9 with the node 5..9, and that is enough to find 3.
    EXPECT_TRUE(m.anyHas(I(9, 30), 3));
}

// Model-based random tests over the segments of SegmentModel.h.

I interval(const Span &span) { return span.empty() ? I() : I(span.least(), span.greatest()); }

// Gives the expected result of findAll: whole runs, not cut to the query. Two closed intervals
// overlap when neither begins after the other ends; run 10..19 and query 19..25 meet in 19.
// Emptiness is tested first because an empty interval has no ends to compare.
template<class V>
std::vector<Node<V> > runsOverlapping(const std::vector<Node<V> > &all, const I &interval) {
    std::vector<Node<V> > result;
    for (const Node<V> &n: all) {
        if (!interval.isEmpty() && n.lo <= interval.greatest() && n.hi >= interval.least())
            result.push_back(n);
    }
    return result;
}


TEST(IntervalMapModel, RandomOperations) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // The generator is seeded with a fixed number, so a failing seed and step can be repeated.
        std::mt19937_64 rng(seed);
        IMap m;
        std::vector<int> model(nSegments(), 0); // 0: no node
        auto present = [](int v) { return v != 0; };
        for (int step = 0; step < 1500; ++step) {
            const Span span = randomSpan(rng);
            // With only three values, neighbours are often equal, which exercises joining as well
            // as splitting.
            const int value = 1 + static_cast<int>(rng() % 3);
            std::ostringstream what;
            // Of ten draws, five insert, two insert without a hole, two erase and one clears, so
            // the map can fill up between clears.
            const unsigned op = rng() % 10;
            if (op < 5) {
                what << "insert " << span.first << ".." << span.last << "=" << value;
                m.insert(interval(span), value);
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? value : model[seg];
            } else if (op < 7) {
                what << "insert without hole " << span.first << ".." << span.last << "=" << value;
                m.insert(interval(span), value, false);
                // An insertion without a hole takes place wholly or not at all. One occupied
                // segment in the span clears the flag, and the update loop below then does not
                // run.
                bool free = true;
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    free = free && !(span.has(seg) && model[seg]);
                for (size_t seg = 0; seg < nSegments() && free; ++seg)
                    model[seg] = span.has(seg) ? value : model[seg];
            } else if (op < 9) {
                what << "erase " << span.first << ".." << span.last;
                m.erase(interval(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 0 : model[seg];
            } else {
                what << "clear";
                m.clear();
                std::fill(model.begin(), model.end(), 0);
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what.str());

            const std::vector<Node<int> > expected = runs(model, present);
            // The ASSERT forms leave the test at the first difference. After that the map and the
            // model no longer match, and later steps would say nothing new.
            ASSERT_EQ(nodesOf(m.nodes()), expected);
            ASSERT_EQ(m.size(), coveredCount(expected));
            ASSERT_EQ(m.isEmpty(), expected.empty());

            const IMap &cm = m;
            for (int probe = 0; probe < 4; ++probe) {
                const unsigned long x = randomPoint(rng);
                // The whole segment shares one model entry, so the entry for the segment that
                // holds x tells what valueAt must return, or that it must throw when the entry is
                // 0.
                const int at = model[segmentOf(x)];
                auto found = cm.findContaining(x);
                if (at) {
                    ASSERT_EQ(cm.valueAt(x), at) << x;
                    ASSERT_TRUE(found != cm.nodes().end()) << x;
                    ASSERT_TRUE(found->key().isContaining(I(x))) << x;
                } else {
                    ASSERT_THROW(cm.valueAt(x), std::domain_error) << x;
                    ASSERT_TRUE(found == cm.nodes().end()) << x;
                }
                auto lower = cm.lowerNode(x);
                // The runs are in ascending order, so the first one ending at or after x is the
                // node lowerNode must return, whether or not it holds x.
                auto expectedLower = std::find_if(expected.begin(), expected.end(),
                                                  [x](const Node<int> &n) { return n.hi >= x; });
                ASSERT_EQ(lower == cm.nodes().end(), expectedLower == expected.end()) << x;
                if (expectedLower != expected.end()) {
                    ASSERT_EQ(lower->key(), I(expectedLower->lo, expectedLower->hi)) << x;
                }

                const Span query = randomSpan(rng);
                // An empty query skips the loop and keeps these start values, which is the answer
                // asked of the map: contained, but not overlapping.
                bool all = true, any = false;
                for (size_t seg = query.first; seg <= query.last && !query.empty(); ++seg) {
                    all = all && model[seg];
                    any = any || model[seg];
                }
                ASSERT_EQ(cm.contains(interval(query)), all) << query.first << ".." << query.last;
                ASSERT_EQ(cm.isOverlapping(interval(query)), any) << query.first << ".." << query.last;
                ASSERT_EQ(nodesOf(cm.findAll(interval(query))), runsOverlapping(expected, interval(query)))
                    << query.first << ".." << query.last;
            }
        }
    }
}

TEST(IntervalSetModel, RandomOperations) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // The factor gives this test other random sequences than the map test, which uses the
        // plain seeds 1 to 8.
        std::mt19937_64 rng(seed * 7919);
        IntervalSet<I> s;
        std::vector<int> model(nSegments(), 0);
        auto present = [](int v) { return v != 0; };
        for (int step = 0; step < 1500; ++step) {
            const Span span = randomSpan(rng);
            std::string what;
            const unsigned op = rng() % 8;
            if (op < 4) {
                what = "insert " + std::to_string(span.first) + ".." + std::to_string(span.last);
                s.insert(interval(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 1 : model[seg];
            } else if (op < 7) {
                what = "erase " + std::to_string(span.first) + ".." + std::to_string(span.last);
                s.erase(interval(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    model[seg] = span.has(seg) ? 0 : model[seg];
            } else {
                what = "eraseMultiple";
                // The three parts may overlap each other. The model clears each part as it is
                // drawn, which gives the same result as removing their union in one call.
                IntervalSet<I> other;
                for (int k = 0; k < 3; ++k) {
                    const Span part = randomSpan(rng);
                    other.insert(interval(part));
                    for (size_t seg = 0; seg < nSegments(); ++seg)
                        model[seg] = part.has(seg) ? 0 : model[seg];
                }
                s.eraseMultiple(other);
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what);

            std::vector<I> expected;
            for (const Node<int> &n: runs(model, present))
                expected.push_back(I(n.lo, n.hi));
            // The set yields bare intervals, so the values of the runs are dropped before
            // comparing.
            ASSERT_EQ(std::vector<I>(s.begin(), s.end()), expected);
            ASSERT_EQ(s.isEmpty(), expected.empty());

            const Span query = randomSpan(rng);
            bool all = true;
            for (size_t seg = query.first; seg <= query.last && !query.empty(); ++seg)
                all = all && model[seg];
            ASSERT_EQ(s.contains(interval(query)), all);
        }
    }
}

Members randomMembers(std::mt19937_64 &rng) {
    Members s;
    // Each of the four low bits decides on one member from 0 to 3: 5 is binary 0101 and gives {0,
    // 2}, and 0 gives the empty set, so empty arguments are tried too.
    const unsigned bits = rng() % 16;
    for (unsigned long m = 0; m < 4; ++m) {
        if (bits & (1u << m))
            s.insert(m);
    }
    return s;
}

TEST(IntervalSetMapModel, RandomOperations) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937_64 rng(seed * 104729);
        ISMap m;
        std::vector<Members> model(nSegments());
        // A segment with an empty set counts as free, in line with the rule that no node holds an
        // empty set.
        auto present = [](const Members &s) { return !s.isEmpty(); };
        for (int step = 0; step < 1500; ++step) {
            const Span span = randomSpan(rng);
            const Members given = randomMembers(rng);
            std::ostringstream what;
            const unsigned op = rng() % 8;
            // The operation is worked out on a copy, which becomes the model only after the branch
            // has run.
            std::vector<Members> next = model;
            if (op < 3) {
                what << "insert " << span.first << ".." << span.last << " " << given;
                bool changed = false;
                for (size_t seg = 0; seg < nSegments(); ++seg) {
                    // The insertion stands left of the "or" on purpose. With the flag first, the
                    // short circuit would skip every insertion after the first change and the
                    // model would fall behind.
                    for (unsigned long member: given)
                        changed = (span.has(seg) && next[seg].insert(member)) || changed;
                }
                // The return value is checked before the trace with seed and step exists, so this
                // branch needs a trace of its own.
                SCOPED_TRACE(what.str());
                ASSERT_EQ(m.insert(interval(span), given), changed);
            } else if (op < 6) {
                what << "erase " << span.first << ".." << span.last << " " << given;
                bool changed = false;
                for (size_t seg = 0; seg < nSegments(); ++seg) {
                    // As for insertion, the erase call comes before the flag so that it runs for
                    // each member of each segment in the span.
                    for (unsigned long member: given)
                        changed = (span.has(seg) && next[seg].erase(member)) || changed;
                }
                SCOPED_TRACE(what.str());
                ASSERT_EQ(m.erase(interval(span), given), changed);
            } else if (op < 7) {
                what << "erase " << span.first << ".." << span.last;
                m.erase(interval(span));
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    next[seg] = span.has(seg) ? Members() : next[seg];
            } else {
                what << "replace " << span.first << ".." << span.last << " " << given;
                // The given set may be empty, in which case both the map and the model end up with
                // a gap.
                m.replace(interval(span), given);
                for (size_t seg = 0; seg < nSegments(); ++seg)
                    next[seg] = span.has(seg) ? given : next[seg];
            }
            model = next;
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what.str());

            const std::vector<Node<Members> > expected = runs(model, present);
            ASSERT_EQ(nodesOf(m.nodes()), expected);
            ASSERT_EQ(m.isEmpty(), expected.empty());

            const Span query = randomSpan(rng);
            const unsigned long member = rng() % 4;
            Members unionOver, intersectionOver;
            // These start values are also the expected answers for an empty query, except for
            // allHave, which is corrected below.
            bool first = true, any = false, all = true, covered = true, overlapping = false;
            for (size_t seg = query.first; seg <= query.last && !query.empty(); ++seg) {
                covered = covered && !model[seg].isEmpty();
                // A free segment only ends coverage. Letting it through would empty the
                // intersection and make allHave false, though the map ignores gaps in both.
                if (model[seg].isEmpty())
                    continue;
                overlapping = true;
                any = any || model[seg].contains(member);
                all = all && model[seg].contains(member);
                // The first occupied segment supplies all its members, and later ones keep just
                // those already present: {1, 2} followed by {2, 3} narrows to {2}.
                Members narrowed;
                for (unsigned long x: model[seg]) {
                    unionOver.insert(x);
                    if (first || intersectionOver.contains(x))
                        narrowed.insert(x);
                }
                intersectionOver = narrowed;
                first = false;
            }
            SCOPED_TRACE("query " + std::to_string(query.first) + ".." + std::to_string(query.last) +
                         " member " + std::to_string(member));
            ASSERT_EQ(m.unionOver(interval(query)), unionOver);
            ASSERT_EQ(m.intersectionOver(interval(query)), intersectionOver);
            ASSERT_EQ(m.anyHas(interval(query), member), any);
            // The flag stays true for an empty query, but allHave returns false there, hence the
            // extra condition. For a query that meets only free segments true is right.
            ASSERT_EQ(m.allHave(interval(query), member), all && !query.empty());
            ASSERT_EQ(m.contains(interval(query)), covered);
            ASSERT_EQ(m.isOverlapping(interval(query)), overlapping);
        }
    }
}

} // namespace
