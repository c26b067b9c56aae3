// Bound facts: bounds, relations, aliases, the stack-top constant, the flag predicate and the
// narrowing on conditional-jump edges.
#include "BoundFactData.h"
#include "support/FlagPredicates.h"
#include "support/IntervalOps.h"
#include "support/TreeBuilders.h"

#include "InstructionCategories.h"
#include "arch-x86.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Travex;
using namespace TreeBuilders;
using namespace FlagPredicates;
using Travex::Varnel::COND_NOT_TAKEN;
using Travex::Varnel::COND_TAKEN;

namespace {

// Short names for the tables below. An interval is written stride, low, high; a single argument is
// one constant, as in SI(4).
typedef StridedInterval SI;
typedef BoundFact::RelationType RT;
const std::int64_t MAX = INT64_MAX;

// Shared tree objects. Bounds and relations are matched by content, but some checks on aliases and
// copied facts depend on the key being this very object, so a test that needs an equal yet
// different object builds a new V(...).
const AST::Ptr x = V(x86_64::rax), y = V(x86_64::rbx), z = V(x86_64::rcx);

// Turns a missing bound into a value that can be compared, so that a table row can list "no bound"
// like any other result. The interval is copied and stays readable after the fact changes.
SI bound(const BoundFact &f, const AST::Ptr &e) {
    const SI *b = f.GetBound(e);
    return b ? *b : SI(-7, -7, -7); // a value no operation makes: "no bound"
}
const SI none(-7, -7, -7);

// Compares the trees by content and the sides in the order given: y > x is not found when x < y is
// asked for.
bool hasRelation(const BoundFact &f, const AST::Ptr &l, const AST::Ptr &r, RT t) {
    for (const BoundFact::Relation &q : f.relations)
        if (*q.left == *l && *q.right == *r && q.type == t)
            return true;
    return false;
}

// Keeps the order of the relations, so the tests also fix where a new one is placed. The type
// appears as its enumerator's number.
std::vector<std::string> relationTexts(const BoundFact &f) {
    std::vector<std::string> out;
    for (const BoundFact::Relation &q : f.relations)
        out.push_back(q.left->format() + " " + std::to_string(q.type) + " " + q.right->format());
    return out;
}
// Has to build the same text as relationTexts, since the two are compared as strings.
std::string rel(const AST::Ptr &l, RT t, const AST::Ptr &r) {
    return l->format() + " " + std::to_string(t) + " " + r->format();
}

// Everything the parsing debug channel and standard error show while f runs.
template <typename F> std::string stderrOf(F f, bool debug) {
    trx_debug_initialized = true;
    // The channel is set afresh for each call and switched off again at the end, so a later test
    // does not depend on what ran before it. Messages that do not go through the channel are
    // captured as well, whatever debug is.
    trx_debug_parsing = debug ? 1 : 0;
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStderr();
    trx_debug_parsing = 0;
    return out;
}

// A fact with something in every part: x in {1, 0, 9}, x < y, z holding 3, the flags comparing
// x with 10, 16 on the stack.
BoundFact everyPart() {
    // CopyAndComparison changes one part at a time and SetToBottom clears the parts; both would
    // prove little if a part were empty from the start.
    BoundFact f;
    f.GenFact(x, new SI(1, 0, 9), false);
    f.InsertRelation(x, y, BoundFact::UnsignedLess);
    // Written straight into the map: TrackAlias would also substitute and pass on bounds.
    f.aliases[z] = K(3);
    compare(f, x, K(10, 32));
    f.PushAConst(16);
    return f;
}

// --- bounds -----------------------------------------------------------------------------------

TEST(BoundFact, GenFactAndRelations) {
    // The last argument of GenFact says what happened to x. False means x was given a new value,
    // so what related the old one to y no longer holds; true means the same value is known more
    // closely, so relations stay and an equal expression gets the bound too.
    struct {
        const char *what;
        RT type;
        bool narrowing;
        SI yBound;          // what y has afterwards
        bool relationKept;
    } rows[] = {
        {"a new value drops the relations of x", BoundFact::SignedLess, false, none, false},
        {"narrowing keeps them", BoundFact::SignedLess, true, none, true},
        {"narrowing copies the bound to an equal expression", BoundFact::Equal, true, SI(4), true},
        {"a new value of x breaks the equality", BoundFact::Equal, false, none, false},
    };
    for (const auto &row : rows) {
        BoundFact f;
        f.InsertRelation(x, y, row.type);
        // GenFact is handed a freshly allocated interval that the test never deletes or uses
        // again.
        f.GenFact(x, new SI(4), row.narrowing);
        EXPECT_EQ(bound(f, x), SI(4)) << row.what;
        EXPECT_EQ(bound(f, y), row.yBound) << row.what;
        EXPECT_EQ(hasRelation(f, x, y, row.type), row.relationKept) << row.what;
    }
    // The equality is followed from either side.
    BoundFact f;
    // Entered as y = x, while the rows above have x on the left.
    f.InsertRelation(y, x, BoundFact::Equal);
    f.GenFact(x, new SI(1, 0, 9), true);
    EXPECT_EQ(bound(f, y), SI(1, 0, 9));
}

// The second GenFact builds another object for rax; matching by content makes it replace the first
// bound, so there is still one entry.
TEST(BoundFact, GenFactLooksUpByContentAndNarrowsTheHeldExpression) {
    BoundFact f;
    f.GenFact(x, new SI(1, 0, 9), false);
    f.GenFact(V(x86_64::rax), new SI(1, 2, 3), false); // another object, same expression
    EXPECT_EQ(f.facts.size(), 1u);
    EXPECT_EQ(bound(f, x), SI(1, 2, 3));

    // Narrowing a location narrows what it holds as well.
    const AST::Ptr held = N(O::opAdd, {y, K(1)});
    // x is recorded as holding y + 1. Narrowing x to 0..5 then also bounds y + 1, which is looked
    // up below through a newly built tree.
    f.aliases[x] = held;
    f.GenFact(x, new SI(1, 0, 5), true);
    EXPECT_EQ(bound(f, x), SI(1, 0, 5));
    EXPECT_EQ(bound(f, N(O::opAdd, {y, K(1)})), SI(1, 0, 5));
    EXPECT_EQ(*f.aliases[x], *N(O::opAdd, {y, K(1)})) << "the alias itself is not rewritten";
}

// An intersection keeps what both intervals allow: 5..20 with 0..9 leaves 5..9. With no bound
// before, x could be anything and the interval is taken as it is; with nothing in common the
// result is bottom, which is not the same as having no bound.
TEST(BoundFact, IntersectAndDeleteElement) {
    struct {
        const char *what;
        SI before, with, after;
    } rows[] = {
        {"no bound: the interval is stored", none, SI(1, 0, 9), SI(1, 0, 9)},
        {"a bound is narrowed", SI(1, 5, 20), SI(1, 0, 9), SI(1, 5, 9)},
        {"disjoint gives bottom", SI(1, 20, 30), SI(1, 0, 9), SI::bottom},
    };
    for (const auto &row : rows) {
        BoundFact f;
        // The marker is never stored: x is left out of the fact so that the row starts without a
        // bound.
        if (row.before != none)
            f.GenFact(x, new SI(row.before), false);
        f.IntersectInterval(x, row.with);
        EXPECT_EQ(bound(f, x), row.after) << row.what;
    }
    BoundFact f;
    f.DeleteElementFromInterval(x, 0);
    EXPECT_EQ(f.GetBound(x), nullptr) << "nothing to delete from";
    f.GenFact(x, new SI(1, 0, 9), false);
    // Deleting an end shortens the interval: 0..9 without 0 is 1..9.
    f.DeleteElementFromInterval(x, 0);
    EXPECT_EQ(bound(f, x), SI(1, 1, 9));
    // An inner value cannot be cut out of an interval with one stride, so 1..9 stays, which is
    // still correct though wider than need be.
    f.DeleteElementFromInterval(x, 5);
    EXPECT_EQ(bound(f, x), SI(1, 1, 9));
}

// The flag decides what happens to the relations: true removes just the bound, false also drops
// each relation that names the expression, on whichever side. y is the right side of both, so the
// second call empties the list.
TEST(BoundFact, KillFact) {
    BoundFact f;
    f.GenFact(x, new SI(3), false);
    f.GenFact(y, new SI(4), false);
    f.InsertRelation(x, y, BoundFact::UnsignedLess);
    f.InsertRelation(z, y, BoundFact::UnsignedLess);
    f.KillFact(V(x86_64::rax), true);
    EXPECT_EQ(f.GetBound(x), nullptr);
    EXPECT_EQ(f.relations.size(), 2u);
    f.KillFact(y, false);
    EXPECT_EQ(f.GetBound(y), nullptr);
    EXPECT_TRUE(f.relations.empty());
}

// --- relations --------------------------------------------------------------------------------

TEST(BoundFact, InsertRelation) {
    // Not-equal and an inclusive order merge into the strict order, whichever came first and also
    // when the sides are crossed: y <= x with x != y becomes y < x. A new equality is carried over
    // to what is already equal: x = y followed by x = z also records y = z.
    struct {
        const char *what;
        std::vector<BoundFact::Relation> before;
        AST::Ptr left, right;
        RT type;
        std::vector<std::string> after;
    } rows[] = {
        {"not-equal tightens a crosswise <=", {{y, x, BoundFact::UnsignedLessOrEqual}}, x, y,
         BoundFact::NotEqual, {rel(y, BoundFact::UnsignedLess, x)}},
        {"not-equal tightens >= forms", {{x, y, BoundFact::SignedGreaterOrEqual}}, x, y,
         BoundFact::NotEqual, {rel(x, BoundFact::SignedGreater, y)}},
        {"not-equal passes over other kinds", {{x, y, BoundFact::UnsignedLess}}, x, y,
         BoundFact::NotEqual, {rel(x, BoundFact::UnsignedLess, y), rel(x, BoundFact::NotEqual, y)}},
        {"<= absorbs a not-equal", {{x, y, BoundFact::NotEqual}}, x, y, BoundFact::SignedLessOrEqual,
         {rel(x, BoundFact::SignedLess, y)}},
        {">= absorbs a crosswise not-equal", {{z, z, BoundFact::Equal}, {y, x, BoundFact::NotEqual}}, x, y,
         BoundFact::UnsignedGreaterOrEqual, {rel(z, BoundFact::Equal, z), rel(x, BoundFact::UnsignedGreater, y)}},
        {"x = x is ignored", {}, x, V(x86_64::rax), BoundFact::Equal, {}},
        {"equality is transitive", {{x, y, BoundFact::Equal}}, x, z, BoundFact::Equal,
         {rel(x, BoundFact::Equal, y), rel(y, BoundFact::Equal, z), rel(x, BoundFact::Equal, z)}},
        {"through the right side too", {{y, x, BoundFact::Equal}}, z, x, BoundFact::Equal,
         {rel(y, BoundFact::Equal, x), rel(y, BoundFact::Equal, z), rel(z, BoundFact::Equal, x)}},
        {"strict forms are appended, duplicates kept", {{x, y, BoundFact::SignedLess}}, x, y,
         BoundFact::SignedLess, {rel(x, BoundFact::SignedLess, y), rel(x, BoundFact::SignedLess, y)}},
    };
    for (const auto &row : rows) {
        BoundFact f;
        // Set directly, so that the starting relations are not themselves merged by
        // InsertRelation.
        f.relations = row.before;
        f.InsertRelation(row.left, row.right, row.type);
        EXPECT_EQ(relationTexts(f), row.after) << row.what;
    }
}

// With y > x the difference x - y is at most -1, so x - y + 10 is at most 9 and the result is
// 0..9. The relation is entered as y > x, so it also has to be found from its other side.
TEST(BoundFact, ApplyRelationsOnADifferencePlusAConstant) {
    // L holds x - y + 10.
    const AST::Ptr L = V(x86_64::rdx);
    // Builds a fact in which L holds the given tree, with or without the relation that limits the
    // difference.
    auto withAlias = [&](AST::Ptr held, bool related) {
        BoundFact f;
        f.aliases[L] = held;
        if (related)
            f.InsertRelation(y, x, BoundFact::SignedGreater);
        // The result is the caller's to free; null means that no bound follows.
        std::unique_ptr<SI> r(f.ApplyRelations(L));
        return r ? *r : none;
    };
    // Two's complement negation, the form in which a subtraction appears in the trees: ~y + 1 is
    // -y.
    const AST::Ptr minusY = N(O::opAdd, {N(O::opInvert, {y}), K(1)});
    EXPECT_EQ(withAlias(N(O::opAdd, {N(O::opAdd, {x, K(10)}), minusY}), true), SI(1, 0, 9));
    // The shape alone is not enough: without y > x the difference may have any size.
    EXPECT_EQ(withAlias(N(O::opAdd, {N(O::opAdd, {x, K(10)}), minusY}), false), none);
    // ~y + 2 is -y + 1, not the negation that the pattern asks for.
    EXPECT_EQ(withAlias(N(O::opAdd, {N(O::opAdd, {x, K(10)}), N(O::opAdd, {N(O::opInvert, {y}), K(2)})}), true), none);
    // Adding a register in place of the constant leaves no number to derive an upper end from.
    EXPECT_EQ(withAlias(N(O::opAdd, {N(O::opAdd, {x, z}), minusY}), true), none);
    // Without an added constant the pattern does not match, although the relation is there.
    EXPECT_EQ(withAlias(N(O::opAdd, {x, minusY}), true), none);
    BoundFact empty;
    EXPECT_EQ(empty.ApplyRelations(L), nullptr) << "no alias";
}

// Shifting right and then left by k clears the low k bits, so subtracting the result leaves just
// those bits: for k = 3 a value of 0 to 7, in general 0 to 2^k - 1.
TEST(BoundFact, ApplyRelations2OnLowBits) {
    // L holds v - ((w >> k) << k), v and w the same register: the low k bits of v.
    const AST::Ptr L = V(x86_64::rdx);
    // v is the value and w the register that is shifted; the two shift counts are separate so that
    // a test can make them differ.
    auto lowBits = [&](AST::Ptr v, AST::Ptr w, std::uint64_t k1, std::uint64_t k2) {
        BoundFact f;
        f.aliases[L] = N(O::opAdd, {v, N(O::opAdd, {N(O::opInvert, {N(O::opShl, {N(O::opShr, {w, K(k1)}), K(k2)})}), K(1)})});
        std::unique_ptr<SI> r(f.ApplyRelations2(L));
        return r ? *r : none;
    };
    // The address that a variable carries does not count here, only its register.
    EXPECT_EQ(lowBits(x, V(x86_64::rax, 0x40), 3, 3), SI(1, 0, 7)) << "regions equal, addresses differ";
    EXPECT_EQ(lowBits(x, x, 0, 0), SI(1, 0, 0));
    EXPECT_EQ(lowBits(x, x, 31, 31), SI(1, 0, 0x7fffffff));
    // 62 is the largest shift that gives an interval; 63 and 64 give none.
    EXPECT_EQ(lowBits(x, x, 62, 62), SI(1, 0, (std::int64_t(1) << 62) - 1));
    EXPECT_EQ(lowBits(x, x, 63, 63), none);
    EXPECT_EQ(lowBits(x, x, 64, 64), none);
    // Shifting back by another amount does not restore the upper bits, so the difference is not
    // the low part of the value.
    EXPECT_EQ(lowBits(x, x, 3, 4), none);
    EXPECT_EQ(lowBits(x, y, 3, 3), none);
    // x + 0 has the same value as x, but the match needs a plain variable and does no simplifying.
    EXPECT_EQ(lowBits(x, N(O::opAdd, {x, K(0)}), 3, 3), none);
}

// --- meet, copy, comparison -------------------------------------------------------------------

TEST(BoundFact, Meet) {
    // Two paths meet, and only what holds on both may stay. Each list below mixes entries that
    // survive with entries that must go.
    BoundFact a, b;
    a.GenFact(x, new SI(1, 0, 4), false);
    a.GenFact(y, new SI(2), false);
    b.GenFact(x, new SI(9), false);
    b.GenFact(z, new SI(1), false);
    a.relations = {{x, y, BoundFact::UnsignedLess}, {x, z, BoundFact::Equal}, {y, z, BoundFact::NotEqual},
                   {z, x, BoundFact::SignedLessOrEqual}};
    b.relations = {{y, x, BoundFact::UnsignedGreater}, {z, x, BoundFact::Equal}, {z, y, BoundFact::NotEqual},
                   {z, x, BoundFact::SignedLessOrEqual}};
    const AST::Ptr held = N(O::opAdd, {y, K(1)});
    // x keeps its entry: the key is the same object on both sides and the values are equal trees.
    // y differs in value, 3 against 5. z has equal values, but b's key is a newly built tree for
    // rcx.
    a.aliases = {{x, held}, {y, K(3)}, {z, K(4)}};
    b.aliases = {{x, N(O::opAdd, {y, K(1)})}, {y, K(5)}, {V(x86_64::rcx), K(4)}};
    compare(a, x, K(10));
    // The same comparison with its sides crossed; the meet accepts it as the same predicate.
    compare(b, K(10), x);
    a.PushAConst(7);
    b.PushAConst(7);

    // a takes the result and b is only read, which is why b can be used again below.
    a.Meet(b, nullptr);
    // 0..4 on one path and 9 on the other give 0..9 with stride 1.
    EXPECT_EQ(bound(a, x), SI(1, 0, 9)) << "joined";
    // A missing bound means that any value is possible, so the joined value is unbounded too.
    EXPECT_EQ(a.GetBound(y), nullptr) << "only one side bounds y";
    EXPECT_EQ(a.GetBound(z), nullptr) << "not taken from the other side";
    EXPECT_EQ(relationTexts(a), (std::vector<std::string>{rel(x, BoundFact::UnsignedLess, y),
                                                           rel(z, BoundFact::SignedLessOrEqual, x)}))
        << "a mirrored order survives; swapped Equal and NotEqual do not";
    ASSERT_EQ(a.aliases.size(), 1u) << "same key object, equal value";
    EXPECT_EQ(a.aliases.begin()->first, x);
    EXPECT_TRUE(a.predicate.valid) << "crosswise elements are the same predicate";
    EXPECT_TRUE(a.stackTopKnown);

    // c starts as b and then differs in the comparing instruction and in the constant on the
    // stack, so both have to be given up.
    BoundFact c(b);
    c.predicate.id = e_sub;
    c.PushAConst(8);
    b.Meet(c, nullptr);
    EXPECT_FALSE(b.predicate.valid);
    EXPECT_FALSE(b.stackTopKnown);
}

// Copying gives the new fact its own intervals under the same key trees, so narrowing a copy
// leaves the original alone. The comparison is strict: even an equal key that is another object
// makes two facts differ.
TEST(BoundFact, CopyAndComparison) {
    const BoundFact f = everyPart();

    BoundFact copy(f), assigned;
    assigned = f;
    for (BoundFact *c : {&copy, &assigned}) {
        EXPECT_FALSE(*c != f);
        // Checked from both sides, since the comparison has to give the same answer whichever fact
        // it is called on.
        EXPECT_FALSE(f != *c);
        ASSERT_NE(c->GetBound(x), nullptr);
        EXPECT_NE(c->GetBound(x), f.GetBound(x)) << "intervals are copied, not shared";
        EXPECT_EQ(c->facts.begin()->first, f.facts.begin()->first) << "under the same tree";
    }

    // Each change on its own makes the facts differ.
    std::vector<std::pair<const char *, std::function<void(BoundFact &)>>> changes = {
        {"bound", [](BoundFact &c) { c.IntersectInterval(x, SI(1, 0, 5)); }},
        {"another key object", [](BoundFact &c) { c.KillFact(x, true); c.GenFact(V(x86_64::rax), new SI(1, 0, 9), false); }},
        {"relation type", [](BoundFact &c) { c.relations[0].type = BoundFact::SignedLess; }},
        {"relation side", [](BoundFact &c) { c.relations[0].right = z; }},
        {"alias value", [](BoundFact &c) { c.aliases[z] = K(4); }},
        {"alias key object", [](BoundFact &c) { c.aliases.clear(); c.aliases[V(x86_64::rcx)] = K(3); }},
        {"predicate validity", [](BoundFact &c) { c.predicate.valid = false; }},
        {"predicate id", [](BoundFact &c) { c.predicate.id = e_sub; }},
        {"predicate element", [](BoundFact &c) { c.predicate.element2 = K(11); }},
        {"stack top value", [](BoundFact &c) { c.PushAConst(17); }},
        {"stack top known", [](BoundFact &c) { c.stackTopKnown = false; }},
    };
    for (auto &change : changes) {
        // A fresh copy for each entry, so a difference comes from that one change alone.
        BoundFact c(f);
        change.second(c);
        EXPECT_TRUE(c != f) << change.first;
        EXPECT_TRUE(f != c) << change.first;
    }
    BoundFact crosswise(f);
    // Which element is first does not matter for equality, the one change here that leaves the
    // facts equal.
    std::swap(crosswise.predicate.element1, crosswise.predicate.element2);
    EXPECT_FALSE(crosswise != f);

    // An invalid predicate's elements are not copied; a stack top that is not known neither.
    BoundFact target;
    // Both facts have an invalid predicate and no known stack top. Assigning leaves such stale
    // values in the target alone, so they mean nothing until the flags beside them are set.
    target.predicate.element1 = z;
    target.stackTop = 99;
    BoundFact source;
    source.predicate.element1 = y;
    source.stackTop = 5;
    target = source;
    EXPECT_EQ(target.predicate.element1, z);
    EXPECT_EQ(target.stackTop, 99);
}

// Bounds, relations, aliases and the predicate are cleared, but the constant 16 stays known at the
// top of the stack.
TEST(BoundFact, SetToBottomKeepsTheStackTop) {
    BoundFact f = everyPart();
    f.SetToBottom();
    EXPECT_TRUE(f.facts.empty());
    EXPECT_TRUE(f.relations.empty());
    EXPECT_TRUE(f.aliases.empty());
    EXPECT_FALSE(f.predicate.valid);
    EXPECT_TRUE(f.stackTopKnown);
    EXPECT_EQ(f.stackTop, 16);
}

// --- swap, aliases, stack top -----------------------------------------------------------------

TEST(BoundFact, SwapFact) {
    // Models an exchange of two locations: each takes over the other's bound, and a side without a
    // bound passes on that lack. In the second row x gets 2 and y ends with nothing.
    struct {
        const char *what;
        SI a, b;
    } rows[] = {
        {"both bounded", SI(1), SI(2)},
        {"only b: moves to a", none, SI(2)},
        {"only a: moves to b", SI(1), none},
        {"neither", none, none},
    };
    for (const auto &row : rows) {
        BoundFact f;
        if (row.a != none)
            f.GenFact(x, new SI(row.a), false);
        if (row.b != none)
            f.GenFact(y, new SI(row.b), false);
        // The pointer is kept only when x had no bound, to see whether y's own interval object is
        // moved and not copied. In the last row it is null and the check is left out.
        const SI *moved = row.a == none ? f.GetBound(y) : nullptr;
        // The first two link x and y and must have their sides exchanged along with the bounds.
        f.relations = {{x, y, BoundFact::UnsignedLess}, {y, x, BoundFact::Equal}, {x, z, BoundFact::SignedLess}};
        f.SwapFact(x, y);
        EXPECT_EQ(bound(f, x), row.b) << row.what;
        EXPECT_EQ(bound(f, y), row.a) << row.what;
        if (moved)
            EXPECT_EQ(f.GetBound(x), moved) << row.what << ": the record moves";
        EXPECT_EQ(relationTexts(f), (std::vector<std::string>{rel(y, BoundFact::UnsignedLess, x),
                                                               rel(x, BoundFact::Equal, y),
                                                               rel(x, BoundFact::SignedLess, z)}))
            << row.what;
    }
}

// Before a value is recorded, the variables in it are replaced by what they are known to hold, so
// an alias is expressed in earlier values and does not refer to y here.
TEST(BoundFact, TrackAliasAndGetAlias) {
    BoundFact f;
    EXPECT_EQ(f.GetAlias(x), nullptr);
    // y holds z + 1; then x = y * 2 is recorded as (z + 1) * 2. Substituted variables read as
    // the value at address 1.
    f.TrackAlias(N(O::opAdd, {z, K(1)}), y, false);
    // y is written as a newly built tree, so the substitution has to find its alias by content.
    f.TrackAlias(N(O::opUMult, {V(x86_64::rbx), K(2)}), x, false);
    ASSERT_NE(f.GetAlias(V(x86_64::rax)), nullptr);
    EXPECT_EQ(*f.GetAlias(x), *N(O::opUMult, {N(O::opAdd, {V(x86_64::rcx, 1), K(1)}), K(2)}));
    // A second value of an equal location replaces the first entry's value.
    f.TrackAlias(K(7), V(x86_64::rax), false);
    // Two entries, for y and x: tracking the constant went into the existing entry for rax
    // although its key was another object.
    EXPECT_EQ(f.aliases.size(), 2u);
    EXPECT_EQ(*f.GetAlias(x), *K(7));

    // The bound of the held expression goes to the location unless it has one already.
    BoundFact g;
    // Stored under address 1 because that is how TrackAlias reads substituted variables; bounding
    // plain z would not match.
    g.GenFact(V(x86_64::rcx, 1), new SI(1, 0, 3), false);
    g.TrackAlias(z, y, false);
    EXPECT_EQ(bound(g, y), SI(1, 0, 3));
    // x is bounded before its alias is tracked, so its 9 must win over the 0..3 known for what it
    // is made to hold.
    g.GenFact(x, new SI(9), false);
    g.TrackAlias(z, x, true);
    EXPECT_EQ(bound(g, x), SI(9));
}

// The fact remembers one pushed constant, not a whole stack. A pop uses it up: the next pop
// returns false and leaves its target unbounded. After pushing -1 and -3, a pop gives -3 and the
// -1 is gone.
TEST(BoundFact, PushAndPopAConst) {
    BoundFact f;
    EXPECT_FALSE(f.PopAConst(x));
    EXPECT_EQ(f.GetBound(x), nullptr);
    f.PushAConst(16);
    EXPECT_TRUE(f.PopAConst(x));
    EXPECT_EQ(bound(f, x), SI(16));
    EXPECT_FALSE(f.PopAConst(y));
    EXPECT_EQ(f.GetBound(y), nullptr);
    f.PushAConst(-1);
    f.PushAConst(-3);
    EXPECT_TRUE(f.PopAConst(y));
    EXPECT_EQ(bound(f, y), SI(-3)) << "one constant is remembered, the last";
}

TEST(BoundFact, Print) {
    BoundFact f;
    // An empty fact still prints its headings, so the text fixes the order of the parts:
    // predicate, bounds, relations, aliases, stack top.
    EXPECT_EQ(stderrOf([&] { f.Print(); }, true),
              "\t\t\tDo not track predicate\n\t\t\tRelations:\n\t\t\tAliasing:\n"
              "\t\t\tNo known value at the top of the stack\n");
    f = everyPart();
    // Replaces the 16 from everyPart, so that the text also shows a negative constant.
    f.PushAConst(-2);
    const std::string xs = x->format(), ys = y->format(), zs = z->format();
    EXPECT_EQ(stderrOf([&] { f.Print(); }, true),
              "\t\t\tCurrent predicate: element 1 is " + xs + "; element 2 is <10:32>\n"
              "\t\t\tVar: " + xs + ", 1[0,9] 1[0,9]\n"
              "\t\t\tRelations:\n\t\t\t\t" + xs + " and " + ys + ", relation: 2\n"
              "\t\t\tAliasing:\n\t\t\t\t" + zs + " = <3:64>\n"
              "\t\t\tStack top is -2\n");
    // Print writes through the parsing debug channel, so nothing appears while that is off.
    EXPECT_EQ(stderrOf([&] { f.Print(); }, false), "");
}

// --- flag predicates --------------------------------------------------------------------------

TEST(ComparisonVisitor, Shapes) {
    // The visitor reads the two compared operands back from the tree of the zero flag. A compare
    // with 10 is held as adding -10, which at 32 bits is 4294967286, so the constant is negated
    // within its own width: 2^32 - 4294967286 = 10, and at 8 bits 256 - 0xf6 = 10.
    const AST::Ptr a = x, b = y;
    struct {
        const char *what;
        AST::Ptr e;
        AST::Ptr first, second;
    } rows[] = {
        {"compare with a constant", N(O::opEqZero, {N(O::opAdd, {a, K(4294967286u, 32)})}), a, K(10, 32)},
        {"a - b", N(O::opEqZero, {N(O::opAdd, {a, N(O::opAdd, {N(O::opInvert, {b}), K(1)})})}), a, b},
        {"an added operation without invert", N(O::opEqZero, {N(O::opAdd, {a, N(O::opShl, {b, K(1)})})}), a, nullptr},
        {"an added variable stays", N(O::opEqZero, {N(O::opAdd, {a, b})}), a, b},
        {"xor", N(O::opEqZero, {N(O::opXor, {a, b})}), a, b},
        {"anything else against 0", N(O::opEqZero, {N(O::opAnd, {a, a})}), N(O::opAnd, {a, a}), K(0, 0)},
        {"the innermost eqZero? wins",
         N(O::opEqZero, {N(O::opAdd, {N(O::opEqZero, {N(O::opXor, {b, K(3)})}), K(1)})}), b, K(3)},
        {"width 0: the value is masked away", N(O::opEqZero, {N(O::opAdd, {a, K(5, 0)})}), a, K(0, 0)},
        {"width 64", N(O::opEqZero, {N(O::opAdd, {a, K(UINT64_MAX - 9, 64)})}), a, K(10, 64)},
        {"width 8", N(O::opEqZero, {N(O::opAdd, {a, K(0xf6, 8)})}), a, K(10, 8)},
        {"no eqZero?", N(O::opAdd, {a, K(5)}), nullptr, nullptr},
    };
    // A new visitor for each row, because the elements found stay in the object.
    for (const auto &row : rows) {
        ComparisonVisitor v;
        row.e->accept(&v);
        for (auto pair : {std::make_pair(v.element1, row.first), std::make_pair(v.element2, row.second)}) {
            // A null in the table means that the visitor must leave that element unset: either the
            // tree has no test against zero or the second operand has a form it does not take
            // apart.
            if (!pair.second)
                EXPECT_EQ(pair.first, nullptr) << row.what;
            else if (!pair.first)
                ADD_FAILURE() << row.what << ": no element";
            else
                EXPECT_EQ(pair.first->format(), pair.second->format()) << row.what;
        }
    }
    // A constant wider than 64 bits is kept as it stands, with a warning.
    ComparisonVisitor v;
    // Negation is done for widths up to 64 bits, so this constant comes through as 5.
    const AST::Ptr wide = N(O::opEqZero, {N(O::opAdd, {a, K(5, 128)})});
    EXPECT_EQ(stderrOf([&] { wide->accept(&v); }, true), "WARNING: constant bit size 128 exceeds 64!\n");
    EXPECT_EQ(v.element2->format(), "<5:128>");
}

// Only the instruction's identity matters to the tests that use this; the function and block are
// null and there are no inputs.
Assignment::Ptr flagAssignment(unsigned id) {
    Assignment::InstructionPtr insn(new Brennac::Instruction(jump(id)));
    return Assignment::Ptr(new Assignment(insn, 0x1000, nullptr, nullptr, {}, AbsRegion(Absloc(x86_64::rflags))));
}

// Gives the fact the comparison that the flags stand for. An and with a constant also bounds the
// other operand, since a masked value cannot exceed the mask: x & 15 is 0..15. A test gives no
// bound and is accepted only when both operands are the same register.
TEST(BoundFact, SetPredicate) {
    const AST::Ptr andX15 = N(O::opEqZero, {N(O::opAnd, {x, K(15)})});
    struct {
        const char *what;
        unsigned id;
        AST::Ptr e;
        bool valid;
        SI xBound, yBound;
    } rows[] = {
        {"and with a constant bounds the other side", e_and, andX15, true, SI(1, 0, 15), none},
        {"and, constant first", e_and, N(O::opEqZero, {N(O::opAnd, {K(7), y})}), true, none, SI(1, 0, 7)},
        {"and of two registers", e_and, N(O::opEqZero, {N(O::opAnd, {x, y})}), false, none, none},
        {"and without the and node", e_and, N(O::opEqZero, {N(O::opXor, {x, K(1)})}), false, none, none},
        {"test of a register with itself", e_test, N(O::opEqZero, {N(O::opAnd, {x, V(x86_64::rax)})}), true, none, none},
        {"test of two registers", e_test, N(O::opEqZero, {N(O::opAnd, {x, y})}), false, none, none},
        {"test not of the and shape", e_test, N(O::opEqZero, {x}), false, none, none},
        {"cmp", e_cmp, N(O::opEqZero, {N(O::opAdd, {x, K(4294967286u, 32)})}), true, none, none},
        {"no compared elements", e_cmp, N(O::opAdd, {x, K(1)}), false, none, none},
        {"no expansion", e_cmp, nullptr, false, none, none},
    };
    for (const auto &row : rows) {
        BoundFact f;
        // The second part of the pair says whether the expansion succeeded; the null tree of the
        // last row goes with false.
        f.SetPredicate(flagAssignment(row.id), std::make_pair(row.e, row.e != nullptr));
        EXPECT_EQ(f.predicate.valid, row.valid) << row.what;
        EXPECT_EQ(bound(f, x), row.xBound) << row.what;
        EXPECT_EQ(bound(f, y), row.yBound) << row.what;
        if (row.valid)
            EXPECT_EQ(f.predicate.id, row.id) << row.what;
    }
    BoundFact f;
    // For test x,x the predicate compares the whole expression x & x with 0, not x itself; the
    // zero prints without a width.
    f.SetPredicate(flagAssignment(e_test), std::make_pair(N(O::opEqZero, {N(O::opAnd, {x, x})}), true));
    EXPECT_EQ(f.predicate.element1->format(), N(O::opAnd, {x, x})->format());
    EXPECT_EQ(f.predicate.element2->format(), "<0>");
    // Setting a second predicate replaces the first, both of its elements included.
    f.SetPredicate(flagAssignment(e_cmp), std::make_pair(N(O::opEqZero, {N(O::opAdd, {x, K(4294967286u, 32)})}), true));
    EXPECT_EQ(*f.predicate.element1, *x);
    EXPECT_EQ(*f.predicate.element2, *K(10, 32));
    EXPECT_NE(stderrOf([&] { BoundFact g; g.SetPredicate(flagAssignment(e_test), std::make_pair(N(O::opEqZero, {N(O::opAnd, {x, y})}), true)); }, true)
                  .find("\t\t For test instruction, now only handle the case where two operands are the same\n"),
              std::string::npos);
}

// When a compared location has a constant added to it, the other side has to move by the same
// amount for the comparison to go on describing it: x against 10 becomes, after x = x + 5, the new
// x against 15. The sum wraps at the constant's width: 10 + 250 at 8 bits is 260 - 256 = 4.
TEST(BoundFact, AdjustPredicate) {
    struct {
        const char *what;
        bool constantFirst;
        AST::Ptr constant, location, expr;
        std::string after;
    } rows[] = {
        {"10 + 5", false, K(10, 32), x, N(O::opAdd, {x, K(5)}), "<15:32>"},
        {"wraps at 32 bits", false, K(4294967295u, 32), x, N(O::opAdd, {x, K(5)}), "<4:32>"},
        {"64 bits wrap as the machine does", false, K(UINT64_MAX, 64), x, N(O::opAdd, {x, K(2)}), "<1:64>"},
        {"constant first", true, K(10, 8), x, N(O::opAdd, {x, K(250)}), "<4:8>"},
        {"another location", false, K(10, 32), y, N(O::opAdd, {y, K(5)}), "<10:32>"},
        {"not an add of a constant", false, K(10, 32), x, N(O::opAdd, {x, y}), "<10:32>"},
        {"adds to another expression", false, K(10, 32), x, N(O::opAdd, {y, K(5)}), "<10:32>"},
    };
    for (const auto &row : rows) {
        BoundFact f;
        // The constant may be on either side of the comparison, and the adjusted element has to be
        // the constant in both cases.
        if (row.constantFirst)
            compare(f, row.constant, x);
        else
            compare(f, x, row.constant);
        f.AdjustPredicate(row.location, row.expr);
        EXPECT_EQ((row.constantFirst ? f.predicate.element1 : f.predicate.element2)->format(), row.after) << row.what;
    }
    // The elements are filled in but the predicate is not valid, so they must be left as they are.
    BoundFact invalid;
    invalid.predicate.element1 = x;
    invalid.predicate.element2 = K(10, 32);
    invalid.AdjustPredicate(x, N(O::opAdd, {x, K(5)}));
    EXPECT_EQ(invalid.predicate.element2->format(), "<10:32>");
}

// --- conditional jumps ------------------------------------------------------------------------

enum Side { FirstConstant, SecondConstant, NeitherConstant };

// What one edge gives, per side: the interval given to the other element, NOTC for "c removed",
// UNTRACKED for the equality warning, or a relation.
struct Effect {
    enum Kind { Interval, NotC, Untracked, Relation } kind;
    // Read for the Interval kind alone; the other kinds leave both at 0.
    std::int64_t low, high; // of the interval; c-relative ends below
    // Read for the Relation kind alone; the others carry Equal as a filler.
    RT relation;
};
// The constant in each comparison of the tables. Rows are written in terms of it, so C - 1 and C +
// 1 show whether the end itself belongs to the interval.
const std::int64_t C = 100;
Effect I(std::int64_t l, std::int64_t h) { return {Effect::Interval, l, h, BoundFact::Equal}; }
// The type relates the first compared element to the second, x to y in that order.
Effect R(RT t) { return {Effect::Relation, 0, 0, t}; }
const Effect NOTC = {Effect::NotC, 0, 0, BoundFact::Equal};
const Effect UNTRACKED = {Effect::Untracked, 0, 0, BoundFact::Equal};

// One row for the jumps that share a condition. The same jump bounds the other element in opposite
// directions depending on which side the constant is: for a taken jb, x < 100 gives 0..99, while
// 100 < x gives 101 to MAX.
struct JumpRow {
    std::vector<unsigned> ids;
    Effect firstConstant, secondConstant, neither;
};

// The rows with c = 100.
const JumpRow takenRows[] = {
    {{e_jb, e_jnae}, I(C + 1, MAX), I(0, C - 1), R(BoundFact::UnsignedLess)},
    {{e_jbe, power_op_bc, aarch64_op_b_cond}, I(C, MAX), I(0, C), R(BoundFact::UnsignedLessOrEqual)},
    {{e_jl}, I(C + 1, MAX), I(0, C - 1), R(BoundFact::SignedLess)},
    {{e_jle}, I(C, MAX), I(0, C), R(BoundFact::SignedLessOrEqual)},
    {{e_jnb, e_jae}, I(0, C), I(C, MAX), R(BoundFact::UnsignedGreaterOrEqual)},
    {{e_jnbe}, I(0, C - 1), I(C + 1, MAX), R(BoundFact::UnsignedGreater)},
    {{e_jnl}, I(0, C), I(C, MAX), R(BoundFact::SignedGreaterOrEqual)},
    {{e_jnle}, I(0, C - 1), I(C + 1, MAX), R(BoundFact::SignedGreater)},
    {{e_jnz}, NOTC, NOTC, R(BoundFact::NotEqual)},
    {{e_jz}, UNTRACKED, UNTRACKED, R(BoundFact::Equal)},
};
// Not taking a jump means that the opposite condition holds, so each row matches the taken row of
// the opposite jump: jb not taken is jnb taken, x >= 100, which gives 100 to MAX.
const JumpRow notTakenRows[] = {
    {{e_jb, e_jnae}, I(0, C), I(C, MAX), R(BoundFact::UnsignedGreaterOrEqual)},
    {{e_jbe}, I(0, C - 1), I(C + 1, MAX), R(BoundFact::UnsignedGreater)},
    {{e_jl}, I(0, C), I(C, MAX), R(BoundFact::SignedGreaterOrEqual)},
    {{e_jle}, I(0, C - 1), I(C + 1, MAX), R(BoundFact::SignedGreater)},
    {{e_jnb, e_jae}, I(C + 1, MAX), I(0, C - 1), R(BoundFact::UnsignedLess)},
    {{e_jnbe, power_op_bc, aarch64_op_b_cond}, I(C, MAX), I(0, C), R(BoundFact::UnsignedLessOrEqual)},
    {{e_jnl}, I(C + 1, MAX), I(0, C - 1), R(BoundFact::SignedLess)},
    // Not settled by the rows the analysis grew from; the same condition as taken jle.
    {{e_jnle}, I(C, MAX), I(0, C), R(BoundFact::SignedLessOrEqual)},
    {{e_jnz}, UNTRACKED, UNTRACKED, R(BoundFact::Equal)},
    {{e_jz}, NOTC, NOTC, R(BoundFact::NotEqual)},
};

// Runs each identity of each row with the constant first, second and absent. n is passed because
// the array reaches the function as a plain pointer.
void checkRows(const JumpRow *rows, std::size_t n, Varnel::EdgeTypeEnum edge) {
    for (std::size_t r = 0; r < n; ++r) {
        for (unsigned id : rows[r].ids) {
            for (Side side : {FirstConstant, SecondConstant, NeitherConstant}) {
                // The rows share their checks, so this label is what tells a failing combination
                // apart in the output.
                const std::string what = "id " + std::to_string(id) + " edge " + std::to_string(edge) +
                                         " side " + std::to_string(side);
                const Effect &e = side == FirstConstant ? rows[r].firstConstant
                                  : side == SecondConstant ? rows[r].secondConstant
                                                           : rows[r].neither;
                BoundFact f;
                // Element 1 is the constant or x; element 2 is the constant, x or y. The variable
                // beside a constant is thus x in both cases, and y appears only when there is no
                // constant.
                compare(f, side == FirstConstant ? K(C, 32) : x,
                        side == SecondConstant ? K(C, 32) : side == FirstConstant ? x : y);
                // A bound whose ends are c and c + 2 shows what NotC removes.
                const SI start(1, C, C + 2);
                // Only a removal needs a bound to start with; for the other kinds x starts
                // unbounded, so the interval found afterwards comes from the jump alone.
                if (e.kind == Effect::NotC)
                    f.GenFact(x, new SI(start), false);
                std::string out;
                bool ok = false;
                // The channel is on because the warning that the Untracked rows look for is a
                // debug message.
                out = stderrOf([&] { ok = f.ConditionalJumpBound(jump(id), edge); }, true);
                EXPECT_TRUE(ok) << what;
                switch (e.kind) {
                case Effect::Interval:
                    EXPECT_EQ(bound(f, x), SI(1, e.low, e.high)) << what;
                    break;
                case Effect::NotC:
                    // Removing 100 from 100..102 leaves 101..102. A constant in the middle of the
                    // interval could not be removed and would prove nothing.
                    EXPECT_EQ(bound(f, x), SI(1, C + 1, C + 2)) << what;
                    break;
                case Effect::Untracked:
                    // A jump that says x equals the constant is accepted but records no bound,
                    // only the warning.
                    EXPECT_EQ(f.GetBound(x), nullptr) << what;
                    EXPECT_NE(out.find("WARNING: do not track equal predicate\n"), std::string::npos) << what;
                    break;
                case Effect::Relation:
                    EXPECT_EQ(relationTexts(f), std::vector<std::string>{rel(x, e.relation, y)}) << what;
                    // With two variables there is no number to bound either of them with, so the
                    // relation is all that is learned.
                    EXPECT_TRUE(f.facts.empty()) << what;
                    break;
                }
                // The reverse also holds: with a constant on one side, the jump adds no relation.
                if (e.kind != Effect::Relation)
                    EXPECT_TRUE(f.relations.empty()) << what;
            }
        }
    }
}

// The element count is taken here, where the table is still an array and sizeof covers all of it.
TEST(ConditionalJumpBound, TakenRows) { checkRows(takenRows, sizeof takenRows / sizeof *takenRows, COND_TAKEN); }
TEST(ConditionalJumpBound, NotTakenRows) {
    checkRows(notTakenRows, sizeof notTakenRows / sizeof *notTakenRows, COND_NOT_TAKEN);
}

// The whole path of an index check: SetPredicate turns the tree into x against 10, and the jump
// narrows x from that. ja, known here as jnbe, is taken for 11 and up and falls through for 0 to
// 10.
TEST(ConditionalJumpBound, IndexComparedWithTen) {
    // cmp index, 10 expanded as eqZero?(add(index, -10 of 32 bits)), then ja.
    const AST::Ptr cmp = N(O::opEqZero, {N(O::opAdd, {x, K(4294967286u, 32)})});
    BoundFact f;
    f.SetPredicate(flagAssignment(e_cmp), std::make_pair(cmp, true));
    // Each edge gets its own copy, since narrowing changes the fact and both sides have to start
    // from the same state.
    BoundFact taken(f), notTaken(f);
    EXPECT_TRUE(taken.ConditionalJumpBound(jump(e_jnbe), COND_TAKEN));
    EXPECT_TRUE(notTaken.ConditionalJumpBound(jump(e_jnbe), COND_NOT_TAKEN));
    EXPECT_EQ(bound(taken, x), SI(1, 11, MAX));
    EXPECT_EQ(bound(notTaken, x), SI(1, 0, 10));
}

// A cmp leaves x alone, but a sub has already changed it when the jump is reached: the flags speak
// of the old x, while the fact describes the new one. Old x <= 3 gives 0..3, and moving it down by
// the subtracted 3 gives -3..0.
TEST(ConditionalJumpBound, SubtractionMovesTheBound) {
    BoundFact f;
    compare(f, x, K(3, 64), e_sub);
    EXPECT_TRUE(f.ConditionalJumpBound(jump(e_jbe), COND_TAKEN));
    EXPECT_EQ(bound(f, x), SI(1, -3, 0));
    // The constant first: the other side is moved.
    BoundFact g;
    // With the elements exchanged, a taken jnb says 3 >= old x, the same condition as before, and
    // so ends in the same interval.
    g.predicate = f.predicate;
    std::swap(g.predicate.element1, g.predicate.element2);
    EXPECT_TRUE(g.ConditionalJumpBound(jump(e_jnb), COND_TAKEN));
    EXPECT_EQ(bound(g, x), SI(1, -3, 0));
    // Also when the jump has no row and nothing was narrowed, a bound present is moved.
    BoundFact h(f);
    // js has no row, so nothing is narrowed, but the bound -3..0 left by the first jump is still
    // moved by 3, to -6..-3.
    EXPECT_TRUE(h.ConditionalJumpBound(jump(e_js), COND_TAKEN));
    EXPECT_EQ(bound(h, x), SI(1, -6, -3));
}

// Cases that must leave the fact alone. The result tells them apart: false only when a valid
// predicate meets an edge that is neither taken nor not taken, true also for a jump without a row.
TEST(ConditionalJumpBound, WhatChangesNothing) {
    BoundFact valid;
    compare(valid, x, K(10, 32));
    // A bound that the comparison with 10 would narrow, so that an unwanted narrowing shows.
    valid.GenFact(x, new SI(1, 0, 50), false);
    struct {
        const char *what;
        // An invalid predicate is dealt with before the edge type is looked at: the row with both
        // returns true and prints nothing with the channel off.
        bool validPredicate;
        unsigned id;
        Varnel::EdgeTypeEnum edge;
        bool result;
        std::string stderrLines; // with the debug channel off
        std::string debugLine;   // among the debug lines
    } rows[] = {
        {"edge type 5", true, e_jb, static_cast<Varnel::EdgeTypeEnum>(5), false,
         "Instruction " + jump(e_jb).format(0) + "\ntype should be either COND_TAKEN or COND_NOT_TAKEN, but it is 5\n", ""},
        {"invalid predicate", false, e_jb, COND_TAKEN, true, "",
         "WARNING: We reach a conditional jump, but have not tracked the flag! Do nothing and return\n"},
        {"invalid predicate and edge type 5", false, e_jb, static_cast<Varnel::EdgeTypeEnum>(5), true, "", ""},
        {"js has no row", true, e_js, COND_TAKEN, true, "Unhandled conditional jump type. entry id is 24\n", ""},
        {"branch to the link register", true, power_op_bclr, COND_NOT_TAKEN, true,
         "Unhandled conditional jump type. entry id is 1329\n", ""},
        {"branch to the count register", true, power_op_bcctr, COND_TAKEN, true,
         "Unhandled conditional jump type. entry id is 1345\n", ""},
    };
    for (const auto &row : rows) {
        BoundFact f(valid);
        f.predicate.valid = row.validPredicate;
        const BoundFact before(f);
        // Starts as the opposite of what is expected, so the check below can pass only if the call
        // has set it.
        bool result = !row.result;
        EXPECT_EQ(stderrOf([&] { result = f.ConditionalJumpBound(jump(row.id), row.edge); }, false), row.stderrLines)
            << row.what;
        EXPECT_EQ(result, row.result) << row.what;
        EXPECT_FALSE(f != before) << row.what << ": the fact changed";
        EXPECT_EQ(bound(f, x), SI(1, 0, 50)) << row.what;
        if (!row.debugLine.empty()) {
            // A second run with the channel on, from a new fact; the first run had it off in order
            // to see just the plain messages.
            BoundFact g(valid);
            g.predicate.valid = row.validPredicate;
            EXPECT_NE(stderrOf([&] { g.ConditionalJumpBound(jump(row.id), row.edge); }, true).find(row.debugLine),
                      std::string::npos)
                << row.what;
        }
    }
    // Two constants compared: a warning, nothing else.
    BoundFact k;
    // Neither side can be narrowed when both are constants, so no bound or relation may appear
    // even though the predicate is valid.
    compare(k, K(1), K(2));
    std::string out = stderrOf([&] { EXPECT_TRUE(k.ConditionalJumpBound(jump(e_jb), COND_TAKEN)); }, true);
    EXPECT_NE(out.find("WARNING: both predicate elements are constants!\n"), std::string::npos);
    EXPECT_TRUE(k.facts.empty());
    EXPECT_TRUE(k.relations.empty());
}

// The usual check for a non-zero value: taking jnz after a compare with 0 removes 0 from 0..9, and
// as it is the lower end the interval shrinks to 1..9.
TEST(ConditionalJumpBound, NotEqualRemovesAnEnd) {
    BoundFact f;
    compare(f, x, K(0));
    f.GenFact(x, new SI(1, 0, 9), false);
    EXPECT_TRUE(f.ConditionalJumpBound(jump(e_jnz), COND_TAKEN));
    EXPECT_EQ(bound(f, x), SI(1, 1, 9));
}

// The identities and categories the bound analysis and its neighbours tell apart.
TEST(EntryIdentities, NumbersNamesAndCategories) {
    // The numbers are fixed here because identities from several architectures share one numbering
    // and the analysis prints them, as in "entry id is 1329". An entry inserted in the middle
    // would shift those after it and fail here.
    struct {
        unsigned id, number;
        // Null where there is no x86 name to check: for the Power and AArch64 identities, the
        // second identities of jb and jnb, and the end marker.
        const char *name; // mnemonic of an x86 identity
        Brennac::InsnCategory category;
    } rows[] = {
        // 2 and 14 are second identities of jb and jnb; their names are the decoder table's own.
        {e_jb, 0, "jb", Brennac::cat_branch},      {e_jnae, 2, nullptr, Brennac::cat_branch},
        {e_jbe, 3, "jbe", Brennac::cat_branch},    {e_jl, 6, "jl", Brennac::cat_branch},
        {e_jle, 7, "jle", Brennac::cat_branch},    {e_jmp, 8, "jmp", Brennac::cat_branch},
        {e_jnb, 12, "jnb", Brennac::cat_branch},   {e_jae, 14, nullptr, Brennac::cat_branch},
        {e_jnbe, 15, "jnbe", Brennac::cat_branch}, {e_jnl, 16, "jnl", Brennac::cat_branch},
        {e_jnle, 17, "jnle", Brennac::cat_branch}, {e_jnz, 21, "jnz", Brennac::cat_branch},
        {e_jz, 25, "jz", Brennac::cat_branch},     {e_call, 32, "call", Brennac::cat_call},
        {e_cmp, 34, "cmp", Brennac::cat_compare},  {e_ret_far, 46, "ret far", Brennac::cat_return},
        {e_ret_near, 47, "ret near", Brennac::cat_return}, {No_Entry, 56, "No_Entry", Brennac::cat_none},
        {e_add, 62, "add", Brennac::cat_none},     {e_and, 69, "and", Brennac::cat_none},
        {e_bsf, 80, "bsf", Brennac::cat_none},     {e_bsr, 81, "bsr", Brennac::cat_none},
        {e_dec, 156, "dec", Brennac::cat_none},    {e_inc, 250, "inc", Brennac::cat_none},
        {e_lea, 269, "lea", Brennac::cat_none},    {e_mov, 299, "mov", Brennac::cat_none},
        {e_movdqa, 308, "movdqa", Brennac::cat_none}, {e_movq, 326, "movq", Brennac::cat_none},
        {e_nop, 347, "nop", Brennac::cat_none},    {e_or, 349, "or", Brennac::cat_none},
        {e_pop, 438, "pop", Brennac::cat_none},    {e_ptest, 472, "ptest", Brennac::cat_none},
        {e_push, 481, "push", Brennac::cat_none},  {e_rcr, 490, "rcr", Brennac::cat_none},
        {e_sar, 507, "sar", Brennac::cat_none},    {e_shr, 535, "shr", Brennac::cat_none},
        {e_sub, 567, "sub", Brennac::cat_none},    {e_test, 576, "test", Brennac::cat_none},
        {e_xchg, 1185, "xchg", Brennac::cat_none}, {e_xor, 1187, "xor", Brennac::cat_none},
        {power_op_mtspr, 1220, nullptr, Brennac::cat_none},
        {power_op_bclr, 1329, nullptr, Brennac::cat_branch},
        {power_op_bcctr, 1345, nullptr, Brennac::cat_branch},
        {power_op_bc, 1391, nullptr, Brennac::cat_branch},
        {power_op_mfspr, 1449, nullptr, Brennac::cat_none},
        {aarch64_op_b_cond, 2361, nullptr, Brennac::cat_branch},
        {BoundFact::noEntry, 2906, nullptr, Brennac::cat_none},
    };
    for (const auto &row : rows) {
        // The enumerator against its written number; the category below is then looked up from the
        // same value.
        EXPECT_EQ(row.id, row.number);
        EXPECT_EQ(Brennac::entryToCategory(static_cast<entryID>(row.id)), row.category) << row.number;
        if (row.name) {
            auto found = NS_x86::entryNames_BRN.find(static_cast<entryID>(row.id));
            // An assertion and not an expectation, because the next line reads through the
            // iterator and must not do so at the end of the map.
            ASSERT_NE(found, NS_x86::entryNames_BRN.end()) << row.number;
            EXPECT_EQ(found->second, row.name) << row.number;
        }
    }
    // The sixteen set instructions hold consecutive numbers, 515 for setb to 530 for setz, in the
    // order of this list. Their category is none, so they are not taken for branches although they
    // test the same conditions as the jumps.
    const char *sets[] = {"setb", "setbe", "setl", "setle", "setnb", "setnbe", "setnl", "setnle",
                          "setno", "setnp", "setns", "setnz", "seto", "setp", "sets", "setz"};
    for (unsigned i = 0; i < 16; ++i) {
        // at() throws if a number in the range has no name, so a gap fails the test.
        EXPECT_EQ(NS_x86::entryNames_BRN.at(static_cast<entryID>(515 + i)), sets[i]);
        EXPECT_EQ(Brennac::entryToCategory(static_cast<entryID>(515 + i)), Brennac::cat_none);
    }
    // Ties the first and last enumerators to the ends of the range, as the loop itself works with
    // bare numbers.
    EXPECT_EQ(e_setb, 515u);
    EXPECT_EQ(e_setz, 530u);
}

} // namespace
