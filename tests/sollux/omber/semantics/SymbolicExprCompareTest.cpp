// Hashes, structural relations, operand order and the must/may-equal questions, with and
// without a solver (a fixed-answer fake and z3).
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SMTSolver.h"
#include "SymbolicZ3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using omber::BinaryAnalysis::SMTSolver;

// Constructs the node directly, so that the operator and the order of the operands stay as
// written. The tests on structure and order rely on this: x + y and y + x must remain two
// different trees.
Ptr unsimplified(Operator op, const Ptr &a, const Ptr &b) { return Ptr(new Interior(0, op, a, b)); }

//------------------------------------------------------------------------------------------------
// Hashes
//------------------------------------------------------------------------------------------------

// Values computed apart from the mixing definition.
TEST(Hash, PinnedValues) {
    // Fixed variable numbers are needed for pinned hashes; makeVariable would hand out a name that
    // depends on what ran before.
    Ptr five = makeInteger(32, 5);
    Ptr v1 = makeExistingVariable(32, 1);
    EXPECT_EQ(five->hash(), 0x4028102844001400u);
    EXPECT_EQ(v1->hash(), 0x5004831004112106u);
    // The same value as for variable 1 of 32 bits. Equal hashes therefore do not prove equal
    // expressions, and isEquivalentTo has to look further.
    EXPECT_EQ(makeInteger(32, 1)->hash(), 0x5004831004112106u);  // the kind is not mixed in
    EXPECT_EQ(unsimplified(OpAdd, v1, five)->hash(), 0xf368d3a7a99e206eu);
}

// Asking the root for its hash fills in the children's hashes too, and the results stay in the
// nodes. Building a node hashes nothing, as the first check shows.
TEST(Hash, CachedAndBottomUp) {
    Ptr x = makeVariable(32), five = makeInteger(32, 5);
    Ptr sum = unsimplified(OpAdd, x, five);
    EXPECT_FALSE(sum->isHashed());
    const std::uint64_t h = sum->hash();
    EXPECT_TRUE(sum->isHashed());
    EXPECT_TRUE(x->isHashed());
    EXPECT_TRUE(five->isHashed());
    EXPECT_EQ(sum->hash(), h);

    // The Hasher visitor computes the same values.
    Ptr twin = unsimplified(OpAdd, makeExistingVariable(32, x->isLeafNode()->nameId()),
                            makeInteger(32, 5));
    // The twin has leaves of its own, made from the same name and number, because x and five
    // already carry hashes and would not show whether the visitor computes them.
    Hasher hasher;
    twin->depthFirstTraversal(hasher);
    EXPECT_TRUE(twin->isHashed());
    EXPECT_EQ(twin->hash(), h);

    // Wide constants mix each 64-bit piece.
    Tindle::Container::BitVector a(130), b(130);
    // Bit 129 lies in the third 64-bit piece, as 129 / 64 is 2. The two constants agree in their
    // low 128 bits, so a hash that left out the last piece would be equal for both.
    b.setValue(Tindle::Container::BitRange::baseSize(129, 1), true);
    EXPECT_NE(makeConstant(a)->hash(), makeConstant(b)->hash());
}

// inner and inner2 have the same structure but are given different hashes by hand. The parents'
// hashes differ, so they were mixed from the stored values and not from the structure below.
TEST(Hash, SetValuesStopTheWalk) {
    Ptr x = makeVariable(32), y = makeVariable(32);
    Ptr inner = unsimplified(OpAdd, x, y), inner2 = unsimplified(OpAdd, x, y);
    inner->hash(777);
    inner2->hash(778);
    Ptr outer = unsimplified(OpXor, inner, y), outer2 = unsimplified(OpXor, inner2, y);
    EXPECT_NE(outer->hash(), outer2->hash());
    EXPECT_EQ(inner->hash(), 777u);
    // x is reachable just through inner, which makes it the right node to check; y is also a
    // direct operand of outer.
    EXPECT_FALSE(x->isHashed());  // not entered below the hashed child
}

TEST(Hash, DeepChainsNeedNoDeepRecursion) {
    Ptr e = makeVariable(8);
    // No node of the chain is hashed while it is built, so the one call below has to work through
    // all 200000 levels. A recursive walk of that depth could exhaust the stack.
    for (int i = 0; i < 200000; ++i)
        e = Ptr(new Interior(0, OpNegate, e));
    EXPECT_TRUE(e->hash() != 0);
    // Released from the top down, one node at a time, so that destruction does not recurse.
    while (InteriorPtr inode = e->isInteriorNode())
        e = inode->child(0);
}

//------------------------------------------------------------------------------------------------
// Relations
//------------------------------------------------------------------------------------------------

TEST(Relations, Constants) {
    // Three notions of equality side by side: isEquivalentTo also compares widths and flags but
    // ignores comments, while expr_cmp and mustEqual accept 5 in 32 bits and 5 in 8 bits as equal.
    Ptr a = makeInteger(32, 5), b = makeInteger(32, 5), narrow = makeInteger(8, 5);
    EXPECT_TRUE(a->isEquivalentTo(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEquivalentTo(narrow));
    EXPECT_EQ(expr_cmp(a, narrow), 0);           // widths take no part
    EXPECT_TRUE(a->mustEqual(narrow, nullptr));  // nor here
    EXPECT_FALSE(a->isEquivalentTo(makeInteger(32, 5, "", FlagIndet)));
    EXPECT_TRUE(a->isEquivalentTo(makeInteger(32, 5, "a comment")));
}

// The hashes collide, so a comparison that stopped at the hash would call a variable and a
// constant equivalent. Both directions are tried because each starts from a different kind of
// leaf.
TEST(Relations, VariablesAndConstantsOfEqualNumber) {
    Ptr v = makeExistingVariable(32, 5), c = makeInteger(32, 5);
    EXPECT_EQ(v->hash(), c->hash());
    EXPECT_FALSE(v->isEquivalentTo(c));
    EXPECT_FALSE(c->isEquivalentTo(v));
}

TEST(Relations, Variables) {
    Ptr x = makeVariable(32), y = makeVariable(32);
    EXPECT_FALSE(x->isEquivalentTo(y));
    // The name id, with the width and flags, is the identity of a variable: a separate node built
    // from the same id is equivalent, and changing the width or a flag breaks that.
    const std::uint64_t id = x->isLeafNode()->nameId();
    EXPECT_TRUE(x->isEquivalentTo(makeExistingVariable(32, id)));
    EXPECT_FALSE(x->isEquivalentTo(makeExistingVariable(16, id)));
    EXPECT_FALSE(x->isEquivalentTo(makeExistingVariable(32, id, "", FlagUnspec)));
    // A variable and a memory state of one name and width are the same name.
    EXPECT_TRUE(makeExistingVariable(8, 900)->isEquivalentTo(makeExistingMemory(32, 8, 900)));
}

TEST(Relations, InteriorNodes) {
    Ptr x = makeVariable(32);
    Ptr a = unsimplified(OpAdd, x, makeInteger(32, 5));
    Ptr b = unsimplified(OpAdd, x, makeInteger(32, 5));
    EXPECT_TRUE(a->isEquivalentTo(b));
    EXPECT_EQ(a->hash(), b->hash());
    // The next three differ from a in one respect each: an operand, the operator, and being a leaf
    // instead of an interior node.
    EXPECT_FALSE(a->isEquivalentTo(unsimplified(OpAdd, x, makeInteger(32, 6))));
    EXPECT_FALSE(a->isEquivalentTo(unsimplified(OpXor, x, makeInteger(32, 5))));
    EXPECT_FALSE(a->isEquivalentTo(x));
    EXPECT_TRUE(a->isEquivalentTo(Ptr(new Interior(0, OpAdd, x, makeInteger(32, 5), "other"))));
    EXPECT_EQ(a->compareStructure(b), 0);
}

// compareStructure returns -1, 0 or 1. Leaves come before interior nodes; leaves go by width, then
// constants before variables, then by number. This is not the order of operands tested below,
// which puts interior nodes first and constants last.
TEST(Relations, CompareStructure) {
    Ptr x = makeVariable(32), y = makeVariable(32);
    Ptr sum = unsimplified(OpAdd, x, y);
    EXPECT_EQ(x->compareStructure(sum), -1);
    EXPECT_EQ(sum->compareStructure(x), 1);
    EXPECT_EQ(x->compareStructure(y), -1);  // by name id
    EXPECT_EQ(y->compareStructure(x), 1);
    EXPECT_EQ(makeInteger(8, 1)->compareStructure(x), -1);  // by width first
    EXPECT_EQ(makeInteger(32, 1)->compareStructure(x), -1);  // a constant before a variable
    // Constants of one width and flags order by value.
    EXPECT_EQ(makeInteger(32, 3)->compareStructure(makeInteger(32, 5)), -1);
    EXPECT_EQ(makeInteger(32, 5)->compareStructure(makeInteger(32, 3)), 1);
    EXPECT_EQ(makeInteger(32, 5)->compareStructure(makeInteger(32, 5)), 0);
    // Interior nodes: operator, then children.
    EXPECT_EQ(sum->compareStructure(unsimplified(OpAnd, x, y)), -1);
    // The operators are equal, so the first children decide: x has the lower name id and therefore
    // sum comes first.
    EXPECT_EQ(sum->compareStructure(unsimplified(OpAdd, y, x)), -1);
    EXPECT_EQ(sum->compareStructure(unsimplified(OpAdd, x, y)), 0);
}

TEST(Relations, OperandOrder) {
    Ptr v1 = makeExistingVariable(32, 3001), v2 = makeExistingVariable(32, 3002);
    // Its number, 3000, is below both variables' numbers, yet it must sort after them: the kind of
    // leaf counts before the number.
    Ptr m = makeExistingMemory(32, 32, 3000);
    Ptr c3 = makeInteger(32, 3), c9 = makeInteger(8, 9);
    Ptr sum = unsimplified(OpAdd, v1, v2), product = unsimplified(OpAnd, v1, v2);
    std::vector<Ptr> operands = {c9, m, v2, product, c3, v1, sum};
    std::sort(operands.begin(), operands.end(), commutative_order);
    // Interior nodes come first, by operator, then variables by number, then memory, then
    // constants by value. c9 is narrower than c3 but follows it, since the width is not
    // considered. The vectors compare node pointers.
    EXPECT_EQ(operands, (std::vector<Ptr>{sum, product, v1, v2, m, c3, c9}));

    EXPECT_EQ(expr_cmp(sum, sum), 0);
    EXPECT_EQ(expr_cmp(c3, v1), 1);
    EXPECT_EQ(expr_cmp(v2, v1), 1);
    EXPECT_EQ(expr_cmp(m, v1), 1);
    EXPECT_EQ(expr_cmp(unsimplified(OpAdd, v1, v2), sum), 0);  // equal structure, distinct nodes
    // Its first two operands match those of sum, so that the number of children is what separates
    // the two.
    Ptr longer(new Interior(0, OpAdd, Nodes{v1, v2, v1}));
    EXPECT_EQ(expr_cmp(sum, longer), -1);  // fewer children first

    // Ties between distinct equal nodes are broken by address, in either direction.
    Ptr twin = unsimplified(OpAdd, v1, v2);
    // expr_cmp calls the two nodes equal, yet exactly one direction is true here, which gives
    // distinct nodes a definite order. Which direction it is depends on allocation, so the test
    // must not expect a particular one.
    EXPECT_NE(commutative_order(sum, twin), commutative_order(twin, sum));
    EXPECT_FALSE(commutative_order(sum, sum));
}

// An ordering for containers: null comes before any node, two nulls are equal, and other nodes go
// by hash. Equivalent nodes are not less in either direction, so they count as one key.
TEST(Relations, ExpressionLessp) {
    ExpressionLessp less;
    Ptr a = makeInteger(32, 5), b = makeExistingVariable(32, 1);
    EXPECT_FALSE(less(Ptr(), Ptr()));
    EXPECT_TRUE(less(Ptr(), a));
    EXPECT_FALSE(less(a, Ptr()));
    EXPECT_EQ(less(a, b), a->hash() < b->hash());
    EXPECT_FALSE(less(a, makeInteger(32, 5)));
    EXPECT_FALSE(less(makeInteger(32, 5), a));
}

//------------------------------------------------------------------------------------------------
// Must-equal and may-equal
//------------------------------------------------------------------------------------------------

// A solver with one answer for every question.
class FixedSolver : public SMTSolver {
public:
    // The answers follow the solver's convention: 0 for unsatisfiable, 1 for satisfiable and 2 for
    // undecided.
    explicit FixedSolver(int answer) : answer_(answer) {}
    int satisfiable(const Ptr &e) override {
        // A question is a condition and must be one bit wide; this check runs for every question
        // asked in these tests.
        EXPECT_EQ(e->nBits(), 1u);
        ++nQuestions;
        return answer_;
    }
    // Lets a test tell an answer found from structure alone from one that needed the solver.
    int nQuestions = 0;

private:
    int answer_;
};

struct EqualityRow {
    const char *name;
    // Called again for each solver, so that the nodes compared are new each time and carry no
    // cached state from the round before.
    std::function<std::pair<Ptr, Ptr>()> pair;
    // Answers without a solver, with solvers answering 0, 1 and 2, and with z3.
    const char *must;  // five letters T/F
    const char *may;
};

// The fixed number makes separate calls return the same variable, so two trees built in different
// places can share x.
Ptr x32() { return makeExistingVariable(32, 4001); }
Ptr y32() { return makeExistingVariable(32, 4002); }

// mustEqual asks whether the sides can differ and mayEqual whether they can be equal. For x + x
// and x << 1, answer 0 gives must T and may F, answer 1 gives must F and may T, and undecided
// gives F for both. z3 finds them equal, hence T and T. Rows with five equal letters are settled
// without a solver; two plain variables, for example, may be equal but need not be.
const EqualityRow equalityRows[] = {
    {"twiceAndShift",
     [] {
         // OpShl0 takes the shift amount as its first operand, so this is x shifted left by 1.
         return std::make_pair(unsimplified(OpAdd, x32(), x32()),
                               unsimplified(OpShl0, makeInteger(8, 1), x32()));
     },
     "FTFFT", "FFTFT"},
    {"leafAndSum", [] { return std::make_pair(x32(), unsimplified(OpAdd, x32(), makeInteger(32, 1))); },
     "FTFFF", "FFTFF"},
    {"otherVariableAndSum",
     [] { return std::make_pair(y32(), unsimplified(OpAdd, x32(), makeInteger(32, 1))); },
     "FTFFF", "FFTFT"},
    {"sameStructure",
     [] { return std::make_pair(unsimplified(OpAdd, x32(), y32()), unsimplified(OpAdd, x32(), y32())); },
     "TTTTT", "TTTTT"},
    {"twoVariables", [] { return std::make_pair(x32(), y32()); }, "FFFFF", "TTTTT"},
    {"differentConstants", [] { return std::make_pair(makeInteger(32, 5), makeInteger(32, 6)); },
     "FFFFF", "FFFFF"},
    {"constantsOfTwoWidths", [] { return std::make_pair(makeInteger(32, 5), makeInteger(8, 5)); },
     "TTTTT", "TTTTT"},
    {"sameNameOtherFlags",
     [] { return std::make_pair(x32(), makeExistingVariable(32, 4001, "", FlagIndet)); }, "FFFFF",
     "TTTTT"},
};

void PrintTo(const EqualityRow &row, std::ostream *os) { *os << row.name; }

class Equality : public ::testing::TestWithParam<EqualityRow> {};

TEST_P(Equality, WithAndWithoutSolvers) {
    const EqualityRow &row = GetParam();
    FixedSolver never(0), can(1), undecided(2);
    TestSupport::Z3Solver z3;
    // The order must match the letters of the rows: no solver, answers 0, 1 and 2, then z3.
    SMTSolver *solvers[] = {nullptr, &never, &can, &undecided, &z3};
    for (int i = 0; i < 5; ++i) {
        std::pair<Ptr, Ptr> p = row.pair();
        EXPECT_EQ(p.first->mustEqual(p.second, solvers[i]), 'T' == row.must[i])
            << "mustEqual, solver " << i;
        EXPECT_EQ(p.first->mayEqual(p.second, solvers[i]), 'T' == row.may[i])
            << "mayEqual, solver " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Equality, ::testing::ValuesIn(equalityRows),
                         [](const ::testing::TestParamInfo<EqualityRow> &info) {
                             return std::string(info.param.name);
                         });

// A question is asked just when structure gives no answer. x against x + 1 costs one; the same
// node, and two leaves, cost none, so the count stays at 1.
TEST(Equality, QuestionsAskedOfTheSolver) {
    FixedSolver never(0);
    Ptr x = x32(), sum = unsimplified(OpAdd, x32(), makeInteger(32, 1));
    EXPECT_TRUE(x->mustEqual(sum, &never));
    EXPECT_EQ(never.nQuestions, 1);
    EXPECT_TRUE(x->mustEqual(x, &never));  // the same node: no question
    EXPECT_FALSE(x->mustEqual(y32(), &never));  // two leaves: no question
    EXPECT_EQ(never.nQuestions, 1);
}

TEST(Equality, WidthMismatchThrowsFromTheQuestion) {
    FixedSolver can(1);
    // The narrow side must be an interior node, since two leaves would be compared without
    // building a question. The error arises while the question that joins 32 and 8 bits is built.
    Ptr x = x32(), narrow = makeAdd(makeVariable(8), makeVariable(8));
    for (bool must : {true, false}) {
        try {
            must ? x->mustEqual(narrow, &can) : x->mayEqual(narrow, &can);
            // Reached when neither call threw; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), " operator's arguments must both be the same width");
        }
    }
    // Without a solver no comparison expression is built, so the same mismatch of widths just
    // gives false.
    EXPECT_FALSE(x->mustEqual(narrow, nullptr));  // no question, no build
}

} // namespace
