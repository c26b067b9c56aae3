// Expression nodes: leaves, the width rules of operator nodes, flags, traversal and node counts.
#include "omber/semantics/BinarySymbolicExpr.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using Tindle::Container::BitVector;

// Operator nodes made by the constructor are not simplified, so their shape is exactly what the
// test built, whatever the simplifier does later.
Ptr unsimplified(Operator op, const Ptr &a, const Ptr &b) { return Ptr(new Interior(0, op, a, b)); }

//------------------------------------------------------------------------------------------------
// Width rules
//------------------------------------------------------------------------------------------------

struct WidthRow {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char *name;
    // Kept as a function so that the nodes are made while the test runs, where an exception from a
    // rejected row can be caught.
    std::function<Ptr()> build;
    std::uint64_t nBits;        // expected width, or 0 when the build must throw
    // Expected address width, with 0 meaning a scalar result; the test also derives the expected
    // isScalar() from it.
    std::uint64_t addressBits;
    const char *message;        // the exception text when nBits is 0
};

// Makes a new variable on each call, so var(32) written twice in a row gives two distinct operands
// of equal width and not one shared operand.
Ptr var(std::uint64_t nBits) { return makeVariable(nBits); }
// The address width comes first: mem(32, 8) has addressBits() 32 and nBits() 8.
Ptr mem(std::uint64_t addressBits, std::uint64_t valueBits) { return makeMemory(addressBits, valueBits); }
// The width comes first and the value second, so num(8, 64) is the number 64 in 8 bits, as the
// size operand of extendTo64 needs.
Ptr num(std::uint64_t nBits, std::uint64_t value) { return makeInteger(nBits, value); }
// A constant whose width exceeds 64 bits although its value is small. wide(8) is refused as an end
// bit while num(32, 8) is accepted, so the limit applies to the width of the constant and not to
// its value.
Ptr wide(std::uint64_t value) { return makeInteger(128, value); }

// Some rows break two rules at once and so fix the order of the checks. In writeAddressBeforeValue
// the address has 16 bits instead of 32 and the value 16 instead of 8, and the address is
// reported. In iteMemoryCondition the memory state has 1-bit values, so a width check alone would
// accept it. Mixed widths show which operand decides: a shift takes the width of its second
// operand, div32by8 gives the dividend's 32 bits and signedMod32by8 the divisor's 8.
const WidthRow widthRows[] = {
    {"noChildren", [] { return Interior::create(0, OpAdd, Nodes()); }, 0, 0,
     " operator requires argument(s)"},

    // Operators of any number of operands of one width.
    {"add32", [] { return makeAdd(var(32), var(32)); }, 32, 0, nullptr},
    {"add8and16", [] { return makeAdd(var(8), var(16)); }, 0, 0,
     " operator's arguments must all have the same width"},
    {"addMemoryFirst", [] { return makeAdd(mem(32, 8), var(8)); }, 0, 0,
     " operator's arguments must all be scalar"},
    {"addMemoryBeforeWidth", [] { return makeAdd(var(8), mem(32, 16)); }, 0, 0,
     " operator's arguments must all be scalar"},
    {"invertOfTwo", [] { return Interior::create(0, OpInvert, var(8), var(8)); }, 8, 0, nullptr},
    {"setOfThree", [] { return makeSet(var(16), var(16), var(16)); }, 16, 0, nullptr},

    // Shifts and rotates.
    {"shl0", [] { return makeShl0(var(8), var(32)); }, 32, 0, nullptr},
    {"shiftThreeChildren", [] { return Interior::create(0, OpShr0, var(8), var(32), var(8)); }, 0, 0,
     " operator expects two arguments"},
    {"rorOneChild", [] { return Interior::create(0, OpRor, var(8)); }, 0, 0,
     " operator expects two arguments"},
    {"shiftAmountMemory", [] { return makeAsr(mem(32, 8), var(32)); }, 0, 0,
     " operator's first argument (shift amount) must be scalar"},
    {"shiftValueMemory", [] { return makeRol(var(8), mem(32, 8)); }, 0, 0,
     " operator's second argument (value to shift) must be scalar"},

    // Concatenation and products: the widths add up.
    {"concat8and16", [] { return makeConcat(var(8), var(16)); }, 24, 0, nullptr},
    {"concatMemory", [] { return makeConcat(var(8), mem(32, 8)); }, 0, 0,
     " operator's arguments must be scalar"},
    {"mul32x32", [] { return makeMul(var(32), var(32)); }, 64, 0, nullptr},
    {"signedMul8x16", [] { return makeSignedMul(var(8), var(16)); }, 24, 0, nullptr},
    {"mulMemory", [] { return makeMul(mem(32, 8), var(8)); }, 0, 0,
     " operator's arguments must all be scalar"},

    // Comparisons: one bit, memory states accepted.
    {"eq8and16", [] { return makeEq(var(8), var(16)); }, 0, 0,
     " operator's arguments must both be the same width"},
    {"ltOfMemoryStates", [] { return makeLt(mem(32, 8), mem(64, 8)); }, 1, 0, nullptr},
    {"neThreeChildren", [] { return Interior::create(0, OpNe, var(8), var(8), var(8)); }, 0, 0,
     " operator expects two arguments"},

    // Extraction.
    {"extract4to8", [] { return makeExtract(num(32, 4), num(32, 8), var(32)); }, 4, 0, nullptr},
    {"extract8to8", [] { return makeExtract(num(32, 8), num(32, 8), var(32)); }, 0, 0,
     " operator's first argument must be less than the second"},
    {"extractTwoChildren", [] { return Interior::create(0, OpExtract, num(32, 0), var(32)); }, 0, 0,
     " operator expects three arguments"},
    {"extractVariableBegin", [] { return makeExtract(var(32), num(32, 8), mem(32, 8)); }, 0, 0,
     " operator's first argument (begin bit) must be an integer constant"},
    {"extractVariableEnd", [] { return makeExtract(num(32, 0), var(32), var(32)); }, 0, 0,
     " operator's second argument (end bit) must be an integer constant"},
    {"extractOfMemory", [] { return makeExtract(num(32, 0), num(32, 8), mem(32, 8)); }, 0, 0,
     " operator's third argument must be scalar"},
    {"extractWideBegin", [] { return makeExtract(wide(0), num(32, 8), var(32)); }, 0, 0,
     " operator's bit or size argument must fit in 64 bits"},
    {"extractWideEnd", [] { return makeExtract(num(32, 0), wide(8), var(32)); }, 0, 0,
     " operator's bit or size argument must fit in 64 bits"},

    // If-then-else.
    {"iteScalar", [] { return makeIte(var(1), var(16), var(16)); }, 16, 0, nullptr},
    {"iteOfMemoryStates", [] { return makeIte(var(1), mem(32, 8), mem(32, 8)); }, 8, 32, nullptr},
    {"ite8BitCondition", [] { return makeIte(var(8), var(16), var(16)); }, 0, 0,
     " operator's first argument (condition) must be Boolean"},
    {"iteMemoryCondition", [] { return makeIte(mem(32, 1), var(16), var(16)); }, 0, 0,
     " operator's first argument (condition) must be scalar"},
    {"ite16and32", [] { return makeIte(var(1), var(16), var(32)); }, 0, 0,
     " operator's second and third arguments must have equal width"},
    {"iteAddressWidths", [] { return makeIte(var(1), mem(32, 8), mem(64, 8)); }, 0, 0,
     " operator's second and third arguments must have equal width"},
    {"iteTwoChildren", [] { return Interior::create(0, OpIte, var(1), var(8)); }, 0, 0,
     " operator expects three arguments"},

    // One-operand operators.
    {"negate", [] { return makeNegate(var(8)); }, 8, 0, nullptr},
    {"lssbTwoChildren", [] { return Interior::create(0, OpLssb, var(8), var(8)); }, 0, 0,
     " operator expects one argument"},
    {"mssbOfMemory", [] { return makeMssb(mem(32, 8)); }, 0, 0, " argument must be scalar"},
    {"zerop", [] { return makeZerop(var(32)); }, 1, 0, nullptr},
    {"zeropTwoChildren", [] { return Interior::create(0, OpZerop, var(8), var(8)); }, 0, 0,
     " operator expects one argument"},
    {"zeropOfMemory", [] { return makeZerop(mem(32, 8)); }, 0, 0,
     " operator's argument must be scalar"},

    // Memory reads and writes.
    {"read", [] { return makeRead(mem(32, 8), var(32)); }, 8, 0, nullptr},
    {"readAddress64of32", [] { return makeRead(mem(32, 8), var(64)); }, 0, 0,
     " operator's arguments have mismatched sizes"},
    {"readOfScalar", [] { return makeRead(var(32), var(32)); }, 0, 0,
     " operator's first argument must be a memory state"},
    {"readMemoryAddress", [] { return makeRead(mem(32, 8), mem(32, 8)); }, 0, 0,
     " operator's second argument (address) must be scalar"},
    {"write", [] { return makeWrite(mem(32, 8), var(32), var(8)); }, 8, 32, nullptr},
    {"writeValue16Into8", [] { return makeWrite(mem(32, 8), var(32), var(16)); }, 0, 0,
     " operator's third argument (value to write) has incorrect width"},
    {"writeAddressBeforeValue", [] { return makeWrite(mem(32, 8), var(16), var(16)); }, 0, 0,
     " operator's second argument (address) has incorrect width"},
    {"writeToScalar", [] { return makeWrite(var(8), var(32), var(8)); }, 0, 0,
     " operator's first operand must be a memory state"},
    {"writeMemoryAddress", [] { return makeWrite(mem(32, 8), mem(32, 8), var(8)); }, 0, 0,
     " operator's second argument (address) must be scalar"},
    {"writeMemoryValue", [] { return makeWrite(mem(32, 8), var(32), mem(32, 8)); }, 0, 0,
     " operator's third argument (value to write) must be scalar"},
    {"writeTwoChildren", [] { return Interior::create(0, OpWrite, mem(32, 8), var(32)); }, 0, 0,
     " operator expects three arguments"},

    // Quotients and remainders.
    {"div32by8", [] { return makeDiv(var(32), var(8)); }, 32, 0, nullptr},
    {"signedMod32by8", [] { return makeSignedMod(var(32), var(8)); }, 8, 0, nullptr},
    {"divMemoryDividend", [] { return makeSignedDiv(mem(32, 8), var(8)); }, 0, 0,
     " operator's first argument must be scalar"},
    {"modMemoryDivisor", [] { return makeMod(var(8), mem(32, 8)); }, 0, 0,
     " operator's second argument must be scalar"},
    {"modOneChild", [] { return Interior::create(0, OpMod, var(8)); }, 0, 0,
     " operator expects two arguments"},

    // Extensions: the width is the value of the size constant.
    {"extendTo64", [] { return makeExtend(num(8, 64), var(32)); }, 64, 0, nullptr},
    {"signExtendTruncates", [] { return makeSignExtend(num(8, 16), var(32)); }, 16, 0, nullptr},
    {"extendVariableSize", [] { return makeExtend(var(8), var(32)); }, 0, 0,
     " operator's first argument (size) must be a numeric constant"},
    {"extendOfMemory", [] { return makeSignExtend(num(8, 64), mem(32, 8)); }, 0, 0,
     " operator's second argument must be scalar"},
    {"extendToZero", [] { return makeExtend(num(8, 0), var(32)); }, 0, 0,
     " operator's first argument (size) must be positive"},
    {"signExtendToZero", [] { return makeSignExtend(num(32, 0), var(32)); }, 0, 0,
     " operator's first argument (size) must be positive"},
    {"extendWideSize", [] { return makeExtend(wide(64), var(32)); }, 0, 0,
     " operator's bit or size argument must fit in 64 bits"},

    // A requested width must be the derived one.
    {"sizeMismatch", [] { return Interior::create(16, OpAdd, var(32), var(32)); }, 0, 0,
     "operator size mismatch (specified=16, actual=32)"},
    {"sizeMatches", [] { return Interior::create(32, OpAdd, var(32), var(32)); }, 32, 0, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WidthRow. Without it a failure would print the raw bytes of the row.
void PrintTo(const WidthRow &row, std::ostream *os) { *os << row.name; }

// Holds no state; it exists to run one test per table row, so a failing row does not hide the
// results of the rows after it.
class WidthRule : public ::testing::TestWithParam<WidthRow> {};

// The row picks the branch: a nonzero nBits expects a node with these widths, and 0 expects an
// Exception with exactly the given text.
TEST_P(WidthRule, DerivesWidthOrRejects) {
    const WidthRow &row = GetParam();
    if (row.nBits != 0) {
        // Built outside a try block on purpose: an exception from a row that should be accepted
        // escapes and fails the test.
        Ptr node = row.build();
        EXPECT_EQ(node->nBits(), row.nBits);
        EXPECT_EQ(node->addressBits(), row.addressBits);
        // Ties the two accessors together: iteOfMemoryStates has 32 address bits and must not be
        // scalar, while read takes a memory state but yields 0 address bits and must be scalar.
        EXPECT_EQ(node->isScalar(), 0 == row.addressBits);
    } else {
        try {
            // The result is dropped, since merely returning from the build is already the failure
            // reported next.
            row.build();
            ADD_FAILURE() << "no exception";
        } catch (const Exception &e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            // The full text matters because it tells which check rejected the operands.
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, WidthRule, ::testing::ValuesIn(widthRows),
                         [](const ::testing::TestParamInfo<WidthRow> &info) {
                             // Yields names such as Rules/WidthRule.DerivesWidthOrRejects/add32,
                             // so a single row can be chosen with a test filter.
                             return std::string(info.param.name);
                         });

// Reads the node directly after its constructor, without a factory function that might return a
// simplified expression instead.
TEST(Interior, ChildrenAndCountsAfterConstruction) {
    Ptr x = var(32), y = var(32), z = var(32);
    // The node lives on the stack, so no Ptr may be made from its address: the Ptr would try to
    // free it. The leading 0 requests no particular width, which leaves it to be derived from the
    // children.
    Interior node(0, OpAdd, Nodes{x, y, z}, "sum", 0);
    EXPECT_EQ(node.getOperator(), OpAdd);
    ASSERT_EQ(node.nChildren(), 3u);
    EXPECT_EQ(node.child(1), y);
    EXPECT_EQ(node.children(), (Nodes{x, y, z}));
    // The node itself plus its three leaves.
    EXPECT_EQ(node.nNodes(), 4u);
    EXPECT_EQ(node.comment(), "sum");
    EXPECT_FALSE(node.isNumber());
    // Neither construction nor the reads above may mark the node as hashed.
    EXPECT_FALSE(node.isHashed());
}

// The constructor throws after it has been given its children, so this checks that a half-built
// node gives back its references.
TEST(Interior, FailedConstructionReleasesChildren) {
    // Both are scalars and differ in width alone, so the add is rejected by the width rule.
    Ptr x = var(8), y = var(16);
    EXPECT_THROW(makeAdd(x, y), Exception);
    // The one remaining owner is the local variable x; a higher count would mean that the failed
    // node still holds a reference.
    EXPECT_EQ(ownershipCount(x), 1u);
    EXPECT_EQ(ownershipCount(y), 1u);
}

// Pins numeric values at several places in the enumeration. Inserting or removing an operator
// before OpZerop shifts the later values and makes at least the check of 42 fail.
TEST(Operators, ValuesAndDisplayNames) {
    EXPECT_EQ(OpAdd, 0);
    EXPECT_EQ(OpExtract, 8);
    EXPECT_EQ(OpRead, 17);
    EXPECT_EQ(OpSignedMul, 32);
    EXPECT_EQ(OpZerop, 42);
    // Relies on the enumerators being contiguous, which makes 43 values from 0 to 42. An operator
    // added after OpZerop would not be reached until this bound is changed.
    for (int op = OpAdd; op <= OpZerop; ++op)
        EXPECT_EQ(toStr(static_cast<Operator>(op)), "");
}

//------------------------------------------------------------------------------------------------
// Flags
//------------------------------------------------------------------------------------------------

TEST(Flags, InteriorNodesCarryTheirChildrensFlags) {
    // The second argument is the comment and the third the flags.
    Ptr indet = makeVariable(32, "", FlagIndet);
    Ptr plain = makeVariable(32);
    // The sum is given 0 as its own flags, so FlagIndet can come only from its operand.
    EXPECT_EQ(makeAdd(indet, plain, "", 0)->flags(), FlagIndet);
    EXPECT_EQ(makeAdd(plain, plain, "", 0)->flags(), 0u);
    // This node collects FlagIndet from one child and 0x40 from the other. Its parent below adds
    // FlagBottom of its own, so the expected union shows flags rising through two levels.
    Ptr both = unsimplified(OpAnd, indet, makeVariable(32, "", 0x40));
    EXPECT_EQ(Ptr(new Interior(0, OpOr, both, plain, "", FlagBottom))->flags(),
              FlagIndet | FlagBottom | 0x40);
}

TEST(Flags, NewFlags) {
    Ptr x = makeVariable(32, "x", FlagIndet);
    // Asking for the flags a node already has makes no copy, so the pointers compare equal and
    // sharing is kept.
    EXPECT_EQ(x->newFlags(FlagIndet), x);  // the node itself

    // A variable becomes a new variable.
    LeafPtr y = x->newFlags(FlagUnspec)->isLeafNode();
    // Fatal on failure, because y is dereferenced in the lines that follow.
    ASSERT_TRUE(y);
    EXPECT_TRUE(y->isVariable());
    // The new variable is a different unknown from x, not the same one with other flags.
    EXPECT_NE(y->nameId(), x->isLeafNode()->nameId());
    EXPECT_EQ(y->nBits(), 32u);
    // On a leaf the new flags replace the old ones: FlagIndet is gone, not merged with FlagUnspec.
    EXPECT_EQ(y->flags(), FlagUnspec);
    EXPECT_EQ(y->comment(), "x");

    // Memory states behave like variables here: a new name, with both the address width and the
    // value width carried over.
    LeafPtr m = makeMemory(32, 8)->isLeafNode();
    LeafPtr m2 = m->newFlags(FlagBottom)->isLeafNode();
    EXPECT_TRUE(m2->isMemory());
    EXPECT_NE(m2->nameId(), m->nameId());
    EXPECT_EQ(m2->addressBits(), 32u);
    EXPECT_EQ(m2->nBits(), 8u);

    // A constant keeps its value and width. At 100 bits it is too wide for toInt(), so the value
    // is read from the low 64 bits of its bit vector.
    LeafPtr c = makeInteger(100, 7, "seven")->newFlags(0x10)->isLeafNode();
    EXPECT_TRUE(c->isNumber());
    EXPECT_EQ(c->nBits(), 100u);
    EXPECT_EQ(c->bits().toInteger(Tindle::Container::BitRange::baseSize(0, 64)), 7u);
    EXPECT_EQ(c->flags(), 0x10u);
    EXPECT_EQ(c->comment(), "seven");

    // An interior node is made again, its new flags ORed with its children's.
    Ptr plain = makeVariable(32);
    // The sum already carries FlagIndet, taken from x.
    Ptr sum = unsimplified(OpAdd, x, plain);
    InteriorPtr sum2 = sum->newFlags(FlagUnspec)->isInteriorNode();
    ASSERT_TRUE(sum2);
    EXPECT_NE(sum2, sum->isInteriorNode());
    EXPECT_EQ(sum2->getOperator(), OpAdd);
    // Only FlagUnspec was requested, yet FlagIndet returns from the child x. So newFlags() cannot
    // clear a flag of an interior node while a child still has it.
    EXPECT_EQ(sum2->flags(), FlagIndet | FlagUnspec);
    EXPECT_EQ(sum2->nBits(), 32u);
}

//------------------------------------------------------------------------------------------------
// Leaves
//------------------------------------------------------------------------------------------------

TEST(Leaf, Integers) {
    // The value is cut to the width: 0x1ff has nine one bits, of which the low four remain, giving
    // 0xf.
    LeafPtr four = Leaf::createInteger(4, 0x1ff);
    EXPECT_EQ(four->nBits(), 4u);
    EXPECT_EQ(four->toInt(), 0xfu);

    // Wider than the 64-bit argument, so the value fills bits 0 to 63 and the other 36 bits, 64 to
    // 99, must be clear.
    LeafPtr hundred = Leaf::createInteger(100, 5);
    ASSERT_EQ(hundred->bits().size(), 100u);
    EXPECT_EQ(hundred->bits().toInteger(Tindle::Container::BitRange::baseSize(0, 64)), 5u);
    EXPECT_TRUE(hundred->bits().isAllClear(Tindle::Container::BitRange::baseSize(64, 36)));

    // Booleans have no leaf kind of their own; they are integers of one bit.
    Ptr t = makeBoolean(true), f = makeBoolean(false);
    EXPECT_EQ(t->nBits(), 1u);
    EXPECT_TRUE(t->isNumber());
    EXPECT_EQ(t->toInt(), 1u);
    EXPECT_EQ(f->toInt(), 0u);

    BitVector bits(70);
    // Sets bits 65 and 66, which lie above the first 64, so a constant that passed through a
    // 64-bit integer on its way would lose them.
    bits.setValue(Tindle::Container::BitRange::baseSize(65, 2), true);
    LeafPtr c = Leaf::createConstant(bits, "c", 3);
    // A result of 0 means that the two vectors are equal.
    EXPECT_EQ(c->bits().compare(bits), 0);
    EXPECT_EQ(c->nBits(), 70u);
    EXPECT_EQ(c->flags(), 3u);
    EXPECT_TRUE(c->isNumber());
    EXPECT_FALSE(c->isVariable());
    EXPECT_FALSE(c->isMemory());
    EXPECT_TRUE(c->isScalar());
}

TEST(Leaf, VariablesAndMemoryStates) {
    // An explicit name makes nameId() predictable here, whatever names earlier tests in the same
    // process have taken.
    LeafPtr v = Leaf::createExistingVariable(16, 77, "v", FlagUnspec);
    EXPECT_TRUE(v->isVariable());
    EXPECT_FALSE(v->isNumber());
    EXPECT_EQ(v->nameId(), 77u);
    EXPECT_EQ(v->nBits(), 16u);
    EXPECT_TRUE(v->isScalar());

    LeafPtr m = Leaf::createExistingMemory(64, 8, 78);
    EXPECT_TRUE(m->isMemory());
    // A memory state is not scalar even though it is a leaf; its nBits() is the width of one
    // stored value.
    EXPECT_FALSE(m->isScalar());
    EXPECT_EQ(m->addressBits(), 64u);
    EXPECT_EQ(m->nBits(), 8u);
    EXPECT_EQ(m->nameId(), 78u);
    // A leaf counts itself.
    EXPECT_EQ(m->nNodes(), 1u);

    // Going through the base pointer and back must give the same object. For the wrong kind the
    // conversion gives a null pointer, so it doubles as a type test.
    Ptr asNode = v;
    EXPECT_EQ(asNode->isLeafNode(), v);
    EXPECT_FALSE(asNode->isInteriorNode());
}

TEST(Leaf, ZeroWidthsAreRefused) {
    struct Row {
        // Returns void so that factories with different result types fit in one table.
        std::function<void()> make;
        const char *message;
    };
    // Covers fresh and explicitly named leaves alike. The row with both memory widths 0 shows that
    // the address width is checked before the value width. A default-constructed BitVector has no
    // bits, so it is refused like an integer of width 0.
    const Row rows[] = {
        {[] { Leaf::createVariable(0); }, "variables must have positive width"},
        {[] { makeExistingVariable(0, 5); }, "variables must have positive width"},
        {[] { Leaf::createMemory(0, 8); }, "memory addresses must have positive width"},
        {[] { makeExistingMemory(0, 0, 5); }, "memory addresses must have positive width"},
        {[] { Leaf::createMemory(32, 0); }, "memory values must have positive width"},
        {[] { makeInteger(0, 1); }, "integers must have positive width"},
        {[] { makeConstant(BitVector()); }, "integers must have positive width"},
    };
    for (const Row &row : rows) {
        try {
            row.make();
            ADD_FAILURE() << "no exception for " << row.message;
        } catch (const Exception &e) {
            // Comparing the text as well makes sure that the leaf was refused for its width and
            // not for some other reason.
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

//------------------------------------------------------------------------------------------------
// Traversal and node counts
//------------------------------------------------------------------------------------------------

// Records the visits by node name; answers with the actions it is given for chosen visits.
class RecordingVisitor : public Visitor {
public:
    // Keyed by address and owning nothing, so the nodes must outlive the visitor's use of them.
    std::map<const Node *, std::string> names;
    // The key has no visit number, so an answer for "pre:s" applies both times that s is reached.
    std::map<std::string, VisitAction> answers;  // "pre:s" -> action
    // Grows across traversals until a test clears it.
    std::vector<std::string> visits;

    VisitAction preVisit(const Ptr &node) override { return visit("pre:", node); }
    VisitAction postVisit(const Ptr &node) override { return visit("post:", node); }

private:
    VisitAction visit(const char *when, const Ptr &node) {
        // at() throws for a node without a name, so a traversal that reaches an unexpected node
        // fails the test instead of recording a blank.
        const std::string text = when + names.at(getRawPointer(node));
        // Recorded before the answer is looked up, so the visit that stops a traversal is itself
        // the last entry.
        visits.push_back(text);
        auto found = answers.find(text);
        // A visit without a prepared answer lets the traversal go on.
        return found == answers.end() ? VisitContinue : found->second;
    }
};

// GoogleTest makes a new fixture object for each test, so answers and visits start out empty.
class Traversal : public ::testing::Test {
protected:
    // Members are initialized in the order of declaration: x and y must stay before s, and s
    // before root, or a node would be built from null children.
    Ptr x = makeVariable(32), y = makeVariable(32);
    Ptr s = unsimplified(OpAdd, x, y);
    // Both operands are the same object, which makes the expression a graph rather than a tree.
    // Building it unsimplified keeps the two edges.
    Ptr root = unsimplified(OpConcat, s, s);  // s is reached along two paths
    RecordingVisitor visitor;

    void SetUp() override {
        visitor.names = {{getRawPointer(x), "x"}, {getRawPointer(y), "y"},
                         {getRawPointer(s), "s"}, {getRawPointer(root), "root"}};
    }
    // Traverses from start, checks the final action and joins the recorded visits with blanks.
    // Since the record is not cleared here, a second call in one test would also return the visits
    // of the first.
    std::string run(const Ptr &start, VisitAction expected = VisitContinue) {
        EXPECT_EQ(start->depthFirstTraversal(visitor), expected);
        std::string text;
        for (const std::string &v : visitor.visits)
            text += (text.empty() ? "" : " ") + v;
        return text;
    }
};

TEST_F(Traversal, PreAndPostOrderOncePerPath) {
    // No node is remembered as seen, so s and its leaves are walked twice: 7 arrivals, each with a
    // pre and a post visit, make 14 entries. The cost of a traversal thus follows the number of
    // paths, not of distinct nodes.
    EXPECT_EQ(run(root), "pre:root pre:s pre:x post:x pre:y post:y post:s "
                         "pre:s pre:x post:x pre:y post:y post:s post:root");
}

TEST_F(Traversal, SkipChildrenStillPostVisits) {
    // Skipping concerns only the children of s. Its sibling is still visited, and the whole
    // traversal ends with VisitContinue, the default that run() expects.
    visitor.answers["pre:s"] = VisitSkipChildren;
    EXPECT_EQ(run(root), "pre:root pre:s post:s pre:s post:s post:root");
}

TEST_F(Traversal, StopEndsAtOnce) {
    // By then x has had both of its visits. Stopping at y drops the post visits of y, s and root
    // as well as the second path through s.
    visitor.answers["pre:y"] = VisitStop;
    EXPECT_EQ(run(root, VisitStop), "pre:root pre:s pre:x post:x pre:y");
}

TEST_F(Traversal, StopFromPostVisitSkipsTheParentsPostVisit) {
    // The stop comes between two children, so y gets no visit, and neither s nor root gets its
    // post visit.
    visitor.answers["post:x"] = VisitStop;
    EXPECT_EQ(run(root, VisitStop), "pre:root pre:s pre:x post:x");
}

TEST_F(Traversal, Leaves) {
    EXPECT_EQ(run(x), "pre:x post:x");
    // Without this the second result would begin with the two visits of the first run.
    visitor.visits.clear();
    // The stop in the pre visit also suppresses the leaf's own post visit.
    visitor.answers["pre:x"] = VisitStop;
    EXPECT_EQ(run(x, VisitStop), "pre:x");
}

TEST(NodeCount, SaturatesAtMaximum) {
    // Counts 1 node. A level built from two copies of the one below has 2n + 1 nodes, so level i
    // has 2^(i+1) - 1, although only one new object is made per level.
    Ptr level = makeVariable(8);
    for (int i = 1; i <= 64; ++i) {
        // A rotate takes the width of its second operand, so the width stays at 8 bits however
        // deep the nesting goes; a concatenation would double it at each level.
        level = unsimplified(OpRor, level, level);
        if (10 == i) {
            // 2^11 - 1, since shared children are counted once per path; counted as distinct
            // objects there would be 11.
            EXPECT_EQ(level->nNodes(), 2047u);
        } else if (63 == i) {
            EXPECT_EQ(level->nNodes(), MAX_NNODES);  // 2^64 - 1 exactly
        }
    }
    // Level 64 would need 2^65 - 1, which does not fit in 64 bits. The count must stay at the
    // maximum instead of wrapping around to a small number.
    EXPECT_EQ(level->nNodes(), MAX_NNODES);
    // Adding one leaf and the new node to a saturated child must not wrap either. Such an
    // expression must not be traversed here, as the walk would follow each path.
    EXPECT_EQ(unsimplified(OpAdd, level, makeVariable(8))->nNodes(), MAX_NNODES);
}

//------------------------------------------------------------------------------------------------
// Violated preconditions
//------------------------------------------------------------------------------------------------

TEST(NodeDeath, Preconditions) {
    // Runs the statement of each death test in a newly started copy of the test program instead of
    // directly in a forked child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These violations end the process rather than throw an Exception, so they need death tests.
    // The pattern is a regular expression searched for in the standard error output, hence the
    // escaped parentheses.
    EXPECT_DEATH(makeVariable(8)->toInt(), "required: isNumber\\(\\)");
    // The value 1 would fit, but the width of 128 bits decides.
    EXPECT_DEATH(makeInteger(128, 1)->toInt(), "required: nBits\\(\\) <= 64");
    // With two children the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_DEATH(unsimplified(OpAdd, var(8), var(8))->isInteriorNode()->child(2),
                 "required: idx < children_.size\\(\\)");
    EXPECT_DEATH(unsimplified(OpAdd, var(8), var(8))->toInt(), "forbidden: true \\(not a number\\)");
    EXPECT_DEATH(makeVariable(8)->isLeafNode()->bits(), "required: isNumber\\(\\)");
    // Constants take no name from the counter, so asking one for its name is a violation, unlike
    // for variables and memory states.
    EXPECT_DEATH(makeInteger(8, 1)->isLeafNode()->nameId(),
                 "required: isVariable\\(\\) \\|\\| isMemory\\(\\)");
    // A null operand counts as a broken precondition and ends the process, whereas an operand of
    // the wrong width or kind throws an Exception that the caller can catch.
    EXPECT_DEATH(makeAdd(var(8), Ptr()), "null pointer: child");
}

} // namespace
