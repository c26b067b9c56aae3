/*
 * Checks closed intervals over unsigned long, then the ordered Map and Set. The interval tests are
 * tables of rows, mostly compared through a text form that puts empty and non-empty results in one
 * column. Some Map tests use intervals as keys under an ordering that sees only the greatest
 * value, so two different intervals can count as one key. Death tests pin the text printed when a
 * precondition is broken.
 */
#include "omber/util/Interval.h"
#include "omber/util/Map.h"
#include "omber/util/Set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Tindle::Container::Interval;
using Tindle::Container::Map;
using Tindle::Container::Set;

namespace {

typedef Interval<unsigned long> I;
// The whole domain [0, MAX] holds MAX + 1 values, one more than unsigned long can count, so its
// size wraps to 0.
const unsigned long MAX = std::numeric_limits<unsigned long>::max();

// Ends of a non-empty interval, or "empty".
std::string show(const I &i) {
    if (i.isEmpty())
        return "empty";
    // Reached only for a non-empty interval, because least() and greatest() abort on the empty
    // one.
    return "[" + std::to_string(i.least()) + "," + std::to_string(i.greatest()) + "]";
}

TEST(Interval, Construction) {
    struct Case {
        I interval;
        std::string expected;
        unsigned long size;
    };
    // The two-argument constructor sorts its ends, so I(9, 3) is [3,9] with 9 - 3 + 1 = 7 values.
    // baseSize takes the lowest value and a count instead: baseSize(10, 5) ends at 10 + 5 - 1 =
    // 14, and a count of 0 gives the empty interval whatever the base is.
    const std::vector<Case> cases = {
        {I(), "empty", 0},
        {I(7), "[7,7]", 1},
        {I(9, 3), "[3,9]", 7},
        {I(3, 9), "[3,9]", 7},
        {I(0, MAX), "[0," + std::to_string(MAX) + "]", 0},
        {I(MAX), "[" + std::to_string(MAX) + "," + std::to_string(MAX) + "]", 1},
        {I(1, 0), "[0,1]", 2}, // the ordering constructor never builds the empty pair
        {I::baseSize(0, 0), "empty", 0},
        {I::baseSize(MAX, 0), "empty", 0},
        {I::baseSize(12345, 0), "empty", 0},
        {I::baseSize(MAX - 1, 1), "[" + std::to_string(MAX - 1) + "," + std::to_string(MAX - 1) + "]", 1},
        {I::baseSize(0, MAX), "[0," + std::to_string(MAX - 1) + "]", MAX},
        {I::baseSize(10, 5), "[10,14]", 5},
    };
    for (const Case &c: cases) {
        EXPECT_EQ(show(c.interval), c.expected);
        EXPECT_EQ(c.interval.size(), c.size) << c.expected;
    }
}

// A size of 0 is ambiguous, so code that must tell nothing from everything has to ask isEmpty()
// and not compare size() with 0.
TEST(Interval, WholeDomainAndEmptyShareSizeZero) {
    EXPECT_EQ(I(0, MAX).size(), I().size());
    EXPECT_FALSE(I(0, MAX).isEmpty());
    EXPECT_TRUE(I().isEmpty());
    EXPECT_NE(I(0, MAX), I());
}

TEST(Interval, IntersectionAndOverlap) {
    struct Case {
        I a, b;
        std::string intersection;
    };
    const std::vector<Case> cases = {
        {I(1, 5), I(6, 9), "empty"},
        {I(1, 5), I(5, 9), "[5,5]"},
        {I(1, 5), I(), "empty"},
        {I(), I(1, 5), "empty"},
        {I(), I(), "empty"},
        {I(0, MAX), I(MAX), "[" + std::to_string(MAX) + "," + std::to_string(MAX) + "]"},
        {I(0, MAX), I(0), "[0,0]"},
        {I(2, 8), I(4, 6), "[4,6]"},
        {I(4, 6), I(2, 8), "[4,6]"},
        {I(0, 3), I(MAX - 1, MAX), "empty"},
    };
    for (const Case &c: cases) {
        EXPECT_EQ(show(c.a.intersection(c.b)), c.intersection) << show(c.a) << " & " << show(c.b);
        // One column serves both methods: intervals overlap exactly when their intersection is not
        // empty. Sharing a single value is enough, as [1,5] and [5,9] show, while the adjacent
        // [1,5] and [6,9] do not overlap.
        EXPECT_EQ(c.a.isOverlapping(c.b), c.intersection != "empty") << show(c.a) << " & " << show(c.b);
    }
}

TEST(Interval, Containment) {
    struct Case {
        I a, b;
        bool aContainsB;
    };
    // The empty interval lies within every interval, itself included, but contains only itself.
    // The rows [0,5] and [1,6] each stick out of [1,5] at one end, so both ends have to be
    // compared.
    const std::vector<Case> cases = {
        {I(), I(), true},   {I(1, 5), I(), true},       {I(), I(1, 5), false},
        {I(1, 5), I(1, 5), true}, {I(1, 5), I(2, 4), true}, {I(2, 4), I(1, 5), false},
        {I(1, 5), I(0, 5), false}, {I(1, 5), I(1, 6), false}, {I(0, MAX), I(MAX), true},
    };
    for (const Case &c: cases)
        EXPECT_EQ(c.a.isContaining(c.b), c.aContainsB) << show(c.a) << " contains " << show(c.b);
}

TEST(Interval, TestableInConditions) {
    EXPECT_FALSE(I() ? true : false);
    EXPECT_TRUE(I(0) ? true : false);
    // True although its size is 0, so the conversion cannot be based on size().
    EXPECT_TRUE(I(0, MAX) ? true : false);
}

// The sum wraps when it passes MAX: 1 + MAX gives 0, which is less than lo = 1, and that is how
// the carry shows.
TEST(IntervalDeath, BaseSizeOverflowIsAViolatedPrecondition) {
    // [1, max] could be stored; the check is on the carry of lo + size.
    EXPECT_DEATH(I::baseSize(1, MAX), testing::AllOf(testing::HasSubstr("required: lo + size >= lo"),
                                                      testing::HasSubstr("overflow")));
    // The sum of max and 1 carries just as well, so [max, max] cannot be built from its size.
    EXPECT_DEATH(I::baseSize(MAX, 1), testing::HasSubstr("required: lo + size >= lo"));
    // MAX + 2 wraps to 1, again below lo.
    EXPECT_DEATH(I::baseSize(MAX, 2), testing::HasSubstr("required: lo + size >= lo"));
}

TEST(IntervalDeath, EndsOfTheEmptyInterval) {
    // The statement runs in a child process, so the abort ends that child and the remaining tests
    // go on.
    EXPECT_DEATH(I().least(), testing::HasSubstr("forbidden: isEmpty()"));
    EXPECT_DEATH(I().greatest(), testing::HasSubstr("forbidden: isEmpty()"));
}

// Orders intervals by their greatest value only, as the interval maps do.
struct ByGreatest {
    // Neither argument may be empty, since greatest() aborts then. [3,9] and [5,9] are equivalent
    // here because neither orders before the other, although they are not equal.
    bool operator()(const I &a, const I &b) const { return a.greatest() < b.greatest(); }
};

TEST(Map, InsertReplacesValueAndKeepsEquivalentKey) {
    Map<I, int, ByGreatest> m;
    // insert returns the map, which allows the chain. The second call compares 9 with 9, finds the
    // existing node and changes only its value.
    m.insert(I(3, 9), 1).insert(I(5, 9), 2);
    ASSERT_EQ(m.size(), 1u);
    const auto &node = *m.nodes().begin();
    EXPECT_EQ(node.key(), I(3, 9));
    EXPECT_EQ(node.value(), 2);
}

TEST(Map, InsertMaybeDefaultFindsAnEquivalentKeyAndPlacesNewOnesInOrder) {
    Map<I, int, ByGreatest> m;
    m.insert(I(3, 9), 1).insert(I(20, 30), 2);
    m.insertMaybeDefault(I(5, 9)) += 10; // equivalent to [3, 9]: its stored key and value serve
    m.insertMaybeDefault(I(0, 1)) += 3;  // before every node
    m.insertMaybeDefault(I(12, 15)) += 4; // between the two
    m.insertMaybeDefault(I(40, 50)) += 5; // after every node
    std::vector<std::pair<I, int>> nodes;
    for (const auto &node: m.nodes())
        nodes.emplace_back(node.key(), node.value());
    // The nodes come in the order of their greatest values: 1, 9, 15, 30, 50. The 11 is the stored
    // 1 plus 10, while the new nodes start from a zero int, so they hold just what was added.
    EXPECT_EQ(nodes, (std::vector<std::pair<I, int>>{
                         {I(0, 1), 3}, {I(3, 9), 11}, {I(12, 15), 4}, {I(20, 30), 2}, {I(40, 50), 5}}));
}

TEST(Map, LookupsOfAMissingKey) {
    Map<int, std::string> m;
    m.insert(1, "one");
    // A const view of the same map, needed to select the const lookup. The two lookups throw
    // unrelated types, domain_error from the mutable one and range_error from the const one, so a
    // handler for one does not catch the other.
    const Map<int, std::string> &cm = m;

    EXPECT_EQ(m[1], "one");
    EXPECT_EQ(cm[1], "one");
    try {
        m[2];
        ADD_FAILURE() << "no exception";
    } catch (const std::domain_error &e) {
        EXPECT_STREQ(e.what(), "key lookup failure; key is not in map domain");
    }
    try {
        cm[2];
        ADD_FAILURE() << "no exception";
    } catch (const std::range_error &e) {
        EXPECT_STREQ(e.what(), "key lookup failure; key is not in map domain");
    }
    // A failed lookup must not insert a node, unlike operator[] of std::map.
    EXPECT_EQ(m.size(), 1u);

    EXPECT_EQ(cm.getOrDefault(2), "");
    EXPECT_EQ(&cm.getOrDefault(2), &cm.getOrDefault(3)); // one shared default
    const Map<int, std::string> other;
    // The default belongs to the map type and not to one object: another map hands out the same
    // address.
    EXPECT_EQ(&other.getOrDefault(4), &cm.getOrDefault(2));
    EXPECT_EQ(m.size(), 1u);

    // The returned reference must lead to a node of this map. If it led to the shared default, the
    // appended text would show up in every later lookup of a missing key.
    m.insertMaybeDefault(2) += "two";
    m.insertMaybeDefault(1) += "!";
    EXPECT_EQ(m[2], "two");
    EXPECT_EQ(m[1], "one!");
    EXPECT_EQ(cm.getOrDefault(5), ""); // the shared default was not changed
}

TEST(Map, NodesFindEraseClear) {
    Map<int, int> m;
    for (int k: {5, 1, 3})
        m.insert(k, 10 * k);
    std::vector<int> keys;
    // The keys went in as 5, 1, 3 and come out ascending. value() gives write access to the stored
    // value, so key 3 goes from 30 to 31.
    for (auto &node: m.nodes()) {
        keys.push_back(node.key());
        node.value() += 1;
    }
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(m[3], 31);
    EXPECT_EQ(m.find(3)->value(), 31);
    EXPECT_TRUE(m.find(4) == m.nodes().end());

    m.erase(3);
    // Erasing an absent key changes nothing, so only the removal of 3 brings the size from 3 to 2.
    m.erase(4);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_FALSE(m.isEmpty());
    Map<int, int> copy = m;
    m.clear();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_EQ(copy.size(), 2u); // copies own their nodes
    EXPECT_EQ(copy[5], 51);
}

TEST(Set, MembersAndEquality) {
    Set<unsigned long> a, b;
    // insert returns whether the value was new, and erase below likewise returns whether there was
    // something to remove.
    EXPECT_TRUE(a.insert(5));
    EXPECT_FALSE(a.insert(5));
    EXPECT_TRUE(a.insert(1));
    EXPECT_TRUE(a.contains(5));
    EXPECT_FALSE(a.contains(2));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(std::vector<unsigned long>(a.begin(), a.end()), (std::vector<unsigned long>{1, 5}));

    b.insert(1);
    EXPECT_FALSE(a == b);
    b.insert(5);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b.erase(1));
    EXPECT_FALSE(b.erase(1));
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(b.isEmpty());
    b.erase(5);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_TRUE(b == Set<unsigned long>());
}

} // namespace
