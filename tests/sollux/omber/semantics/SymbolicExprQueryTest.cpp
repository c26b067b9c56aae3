// Traversal queries, substitution and the text form of expressions.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicZ3.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;

// Calls the node constructor directly, so no rewriting takes place and the tree keeps exactly the
// shape and operand order given. The width argument 0 leaves the width to be worked out from the
// operands, as the printed [32] of a 32-bit sum shows.
Ptr unsimplified(Operator op, const Ptr &a, const Ptr &b) { return Ptr(new Interior(0, op, a, b)); }

// x(i+1) = ror(x(i), x(i)): 2^64 paths over 65 nodes.
Ptr rorTower(const Ptr &bottom, int levels) {
    // Both operands of a level are the same pointer, so a level adds one node but doubles the ways
    // down to the bottom. Two levels make 3 distinct nodes, yet 1 + 2 * 3 = 7 when every path is
    // counted.
    Ptr e = bottom;
    for (int i = 0; i < levels; ++i)
        e = unsimplified(OpRor, e, e);
    return e;
}

//------------------------------------------------------------------------------------------------
// Queries
//------------------------------------------------------------------------------------------------

TEST(Queries, CountsOfNodes) {
    Ptr x = makeVariable(32);
    Ptr twice = unsimplified(OpAdd, x, x);
    EXPECT_EQ(twice->nNodesUnique(), 2u);
    // The shared leaf counts once for each path that reaches it: the sum, x and x again make 3,
    // against 2 distinct nodes.
    EXPECT_EQ(twice->nNodes(), 3u);
    Ptr y = makeVariable(32);
    std::vector<Ptr> roots = {twice, unsimplified(OpAdd, x, y), x};
    // One visited set has to serve all the roots. The two sums, x and y make 4, and the third root
    // adds nothing because x was already met below the first.
    EXPECT_EQ(nNodesUnique(roots.begin(), roots.end()), 4u);
}

TEST(Queries, CommonSubexpressions) {
    Ptr x = makeVariable(32), y = makeVariable(32);
    Ptr sum = unsimplified(OpAdd, x, y);
    Ptr product = unsimplified(OpMul, sum, sum);
    // The product points to sum twice, while x and y are each pointed to from one place only, the
    // sum itself.
    EXPECT_EQ(product->findCommonSubexpressions(), std::vector<Ptr>{sum});
    // x is shared only inside the repeated sum, so it is not reported.
    std::vector<Ptr> roots = {product, x};
    // As a root of its own, x gains a second reference outside the sum. The list follows the order
    // in which repeats are met, so sum, repeated within the first root, comes before x.
    EXPECT_EQ(findCommonSubexpressions(roots), (std::vector<Ptr>{sum, x}));
    EXPECT_TRUE(unsimplified(OpAdd, x, y)->findCommonSubexpressions().empty());
}

TEST(Queries, VariablesOrderedByAddress) {
    Ptr x = makeVariable(32), y = makeVariable(32), m = makeMemory(32, 32);
    // x occurs twice and must be listed once, the memory state counts as a variable, and the
    // constant 7 must not appear.
    Ptr e = unsimplified(OpAdd, unsimplified(OpAdd, x, makeInteger(32, 7)),
                         unsimplified(OpAdd, Ptr(new Interior(0, OpRead, m, y)), x));
    std::set<LeafPtr> found = e->getVariables();
    std::set<LeafPtr> expected = {x->isLeafNode(), y->isLeafNode(), m->isLeafNode()};
    EXPECT_EQ(found, expected);
    // Starting from null lets the first leaf pass the same strict comparison as the later ones,
    // since an object's address compares greater than null here.
    const Node *previous = nullptr;
    for (const LeafPtr &leaf : found) {
        EXPECT_LT(previous, getRawPointer(leaf));
        previous = getRawPointer(leaf);
    }
    EXPECT_TRUE(makeInteger(8, 1)->getVariables().empty());
}

TEST(Queries, FactoryMadeExpressionsAreAcyclic) {
    Ptr x = makeVariable(32);
    Ptr sum = makeAdd(x, makeInteger(32, 3));
    // The sum is written both inside the condition and as an arm, so the check has to tell a
    // shared node from a real cycle. Only a node that is its own ancestor counts as a cycle.
    makeIte(makeEq(sum, x), sum, makeNegate(x))->assertAcyclic();
    x->assertAcyclic();
}

TEST(QueriesDeath, CycleIsFound) {
    // The threadsafe style starts the test program afresh for the child process instead of merely
    // forking the running one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cycle is built inside the death statement, so only the child process that aborts ever
    // holds it. The pattern is matched against the text of the failed assertion, so rewording that
    // condition in the library also means changing it here.
    EXPECT_DEATH(
        {
            InteriorPtr node(new Interior(0, OpAdd, makeVariable(8), makeVariable(8)));
            node->addChild(node);  // only construction code may do this; here it makes a cycle
            node->assertAcyclic();
        },
        "required: std::find\\(ancestors.begin\\(\\), ancestors.end\\(\\), "
        "getRawPointer\\(node\\)\\)==ancestors.end\\(\\)");
}

// Each distinct node's work is done once per call, so graphs with more paths than could ever be
// walked give their results at once.
TEST(Queries, SharedGraphsCostTheirNodes) {
    Ptr x = makeVariable(32);
    Ptr tower = rorTower(x, 64), copy = rorTower(x, 64);
    // Counted by paths, the tower has 2^65 - 1 nodes, more than 64 bits can hold, so the count is
    // expected to stop at its cap.
    EXPECT_EQ(tower->nNodes(), MAX_NNODES);
    EXPECT_EQ(tower->nNodesUnique(), 65u);
    EXPECT_EQ(tower->getVariables(), std::set<LeafPtr>{x->isLeafNode()});
    tower->assertAcyclic();
    std::vector<Ptr> common = tower->findCommonSubexpressions();
    // Of the 65 nodes only the root is referenced by nobody. The other 64, x and 63 rotations, are
    // each used twice by the level above. Repeats are met from the bottom up, which puts x first
    // and the root's child last.
    ASSERT_EQ(common.size(), 64u);
    EXPECT_EQ(common.front(), x);
    EXPECT_EQ(common.back(), tower->isInteriorNode()->child(0));
    // The copy was built separately and shares only x with the tower, so comparing pointers cannot
    // settle this. Pairs already compared must be remembered, or the walk would follow 2^64 paths.
    EXPECT_TRUE(tower->isEquivalentTo(copy));
    EXPECT_FALSE(tower->isEquivalentTo(rorTower(makeVariable(32), 64)));

    Ptr y = makeVariable(32);
    Ptr replaced = tower->substitute(x, y);
    // Again 65 distinct nodes: a rebuilt node has to be reused for both operands of its parent.
    // Rebuilding once per reference would lose the sharing and never finish.
    EXPECT_EQ(replaced->nNodesUnique(), 65u);
    EXPECT_TRUE(replaced->isEquivalentTo(rorTower(y, 64)));
}

//------------------------------------------------------------------------------------------------
// Substitution
//------------------------------------------------------------------------------------------------

TEST(Substitute, ReplacesEquivalentSubexpressions) {
    Ptr x = makeVariable(32), y = makeVariable(32);
    Ptr sum = makeAdd(x, makeInteger(32, 1));

    Ptr three = makeInteger(32, 3);
    Ptr folded = sum->substitute(x, three);
    EXPECT_TRUE(folded->getVariables().empty());
    TestSupport::Z3Solver z3;
    // The solver proves the value first, independently of whether the result was folded; the
    // checks that follow then require an actual constant leaf, 3 + 1 = 4.
    EXPECT_TRUE(folded->mustEqual(makeInteger(32, 4), &z3));
    // The rebuilt sum is simplified: the constant leaf itself.
    ASSERT_TRUE(folded->isNumber());
    EXPECT_EQ(folded->toInt(), 4u);

    EXPECT_EQ(sum->substitute(y, three), sum);  // nothing to replace: the node itself
    // The expression to replace is a second, separately built x + 1, so the match goes by
    // structure and not by address.
    EXPECT_EQ(sum->substitute(makeAdd(x, makeInteger(32, 1)), y), y);  // the whole node
    // A different leaf object with the same name number and width stands for the same variable, so
    // it matches x.
    EXPECT_EQ(x->substitute(makeExistingVariable(32, x->isLeafNode()->nameId()), three), three);
    EXPECT_EQ(x->substitute(y, three), x);

    // The new node's flags are its children's.
    Ptr flagged = makeAdd(x, makeVariable(32, "", FlagIndet));
    // FlagIndet comes from the operand that was left alone and FlagUnspec from the replacement, so
    // both show that the flags were computed anew from the children.
    EXPECT_EQ(flagged->substitute(x, makeVariable(32, "", FlagUnspec))->flags(), FlagIndet | FlagUnspec);
}

TEST(Substitute, WidthRulesStillHold) {
    Ptr x = makeVariable(32);
    Ptr bits = makeExtract(makeInteger(32, 0), makeInteger(32, 8), x);
    try {
        // Both expressions are 32 bits wide, so the width precondition of substitute holds. The
        // error arises only when the extraction is rebuilt with a variable as its end bit, and it
        // must reach the caller.
        bits->substitute(makeInteger(32, 8), makeVariable(32));
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), " operator's second argument (end bit) must be an integer constant");
    }
}

TEST(SubstituteDeath, WidthsMustAgree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Ptr x = makeVariable(32);
    // The replacement is 8 bits wide where x has 32. The text __null is what the NULL macro
    // expands to in GCC's and Clang's headers, so the pattern depends on the toolchain.
    EXPECT_DEATH(x->substitute(x, makeVariable(8)),
                 "required: from!=__null && to!=__null && from->nBits\\(\\)==to->nBits\\(\\)");
    EXPECT_DEATH(makeNegate(x)->substitute(Ptr(), x), "required: from!=__null");
}

//------------------------------------------------------------------------------------------------
// Printing
//------------------------------------------------------------------------------------------------

std::string text(const Ptr &e) {
    // Prints through the stream operator, hence with default options.
    std::ostringstream s;
    s << *e;
    return s.str();
}

// Each call starts from a fresh Formatter and lets the callback change it, so options set for one
// row cannot leak into the next.
std::string text(const Ptr &e, const std::function<void(Formatter &)> &options) {
    Formatter fmt;
    options(fmt);
    std::ostringstream s;
    s << Node::WithFormatter(e, fmt);
    return s.str();
}

void noHex(Formatter &fmt) { fmt.useHex = false; }

// The name number is fixed at 1, so the leaf prints as v1 however many variables other tests have
// drawn before. With makeVariable the expected texts would depend on test order.
Ptr v1(std::uint64_t nBits = 32, const std::string &comment = "", unsigned flags = 0) {
    return makeExistingVariable(nBits, 1, comment, flags);
}

struct PrintRow {
    const char *name;
    // A function rather than a finished string, so the expression is built and printed when its
    // test runs and not during static initialization.
    std::function<std::string()> print;
    const char *expected;
};

// Numbers may carry a decimal reading in angle brackets: 300 prints as 0x0000012c<300>, and 0xff
// in 8 bits as 0xff<-1>. As an operand of a bitwise and the same constant is unsigned, so it
// prints as plain 0xff, or as 255 without hexadecimal. Flag bits without a word are gathered in
// hexadecimal: 0x21 gives indet and f=20.
const PrintRow printRows[] = {
    {"sum", [] { return text(unsimplified(OpAdd, v1(), makeInteger(32, 5))); },
     "([32] v1[32] 0x00000005[32])"},
    {"true", [] { return text(makeBoolean(true)); }, "true[1]"},
    {"false", [] { return text(makeBoolean(false)); }, "false[1]"},
    {"signedDecimalComment", [] { return text(makeInteger(32, 300)); }, "0x0000012c<300>[32]"},
    {"negativeComment", [] { return text(makeInteger(8, 0xff)); }, "0xff<-1>[8]"},
    {"signedPositionNoHex",
     [] { return text(unsimplified(OpAdd, v1(8), makeInteger(8, 0xff)), noHex); },
     "([8] v1[8] -1[8])"},
    {"unsignedPositionNoHex",
     [] { return text(unsimplified(OpAnd, v1(8), makeInteger(8, 0xff)), noHex); },
     "([8] v1[8] 255[8])"},
    {"unsignedPositionHex", [] { return text(unsimplified(OpAnd, v1(8), makeInteger(8, 0xff))); },
     "([8] v1[8] 0xff[8])"},
    {"shiftAmountUnsigned",
     [] { return text(unsimplified(OpAsr, makeInteger(8, 0xff), makeInteger(8, 0xff)), noHex); },
     "([8] 255[8] -1[8])"},
    {"addressLike", [] { return text(makeInteger(64, 1u << 20)); },
     "0x0000000000100000<1048576>[64]"},
    {"addressLikeNoHex", [] { return text(makeInteger(64, 1u << 20), noHex); },
     "0x0000000000100000[64]"},
    {"wide", [] { return text(makeInteger(128, 0xabc)); },
     "0x00000000000000000000000000000abc[128]"},
    {"flags", [] { return text(v1(32, "", 0x21)); }, "v1[32]<indet,f=20>"},
    {"allFlagWords", [] { return text(v1(8, "", FlagIndet | FlagUnspec | FlagBottom)); },
     "v1[8]<indet,unspec,bottom>"},
    {"memory", [] { return text(makeExistingMemory(32, 8, 2)); }, "m2[8]"},
    {"maxDepth", [] { return text(unsimplified(OpAdd, v1(), v1()), [](Formatter &f) { f.maxDepth = 1; }); },
     "([32] ...)"},
    {"maxDepthInner",
     [] {
         // The outer sum is at depth 1 and the inner one at depth 2, the limit, so the inner keeps
         // its width bracket but has its operands replaced by dots. The leaf v1 at the same depth
         // is printed in full.
         return text(unsimplified(OpAdd, unsimplified(OpAdd, v1(), v1()), v1()),
                     [](Formatter &f) { f.maxDepth = 2; });
     },
     "([32] ([32] ...) v1[32])"},
    {"commentForName", [] { return text(v1(32, "a<b")); }, "a\\<b[32]"},
    {"commentForNameEscapes", [] { return text(v1(8, "(x)\t[y]\x01")); },
     "\\(x\\)\\t\\[y\\]\\001[8]"},
    {"commentHighByte", [] { return text(v1(8, "\x80")); }, "\\37777777600[8]"},
    {"commentAppended",
     [] { return text(v1(32, "x>y", FlagIndet), [](Formatter &f) { f.comments = Formatter::CommentAppended; }); },
     "v1[32]<indet,x\\>y>"},
    {"commentHidden",
     [] { return text(v1(32, "note"), [](Formatter &f) { f.comments = Formatter::CommentHidden; }); },
     "v1[32]"},
    {"interiorComment", [] { return text(Ptr(new Interior(0, OpAdd, v1(), v1(), "sum"))); },
     "([32,sum] v1[32] v1[32])<sum>"},
    {"interiorCommentHidden",
     [] {
         return text(Ptr(new Interior(0, OpAdd, v1(), v1(), "s")),
                     [](Formatter &f) { f.comments = Formatter::CommentHidden; });
     },
     "([32] v1[32] v1[32])<s>"},
    {"interiorFlagsWithoutWidth",
     [] {
         // With widths off the bracket holds only the flags. The sum itself was given none; it
         // shows bottom because its operand v1 has it.
         return text(unsimplified(OpAdd, v1(32, "", FlagBottom), makeInteger(32, 5)),
                     [](Formatter &f) { f.showWidth = false; });
     },
     "([bottom] v1<bottom> 0x00000005)"},
    {"bare",
     [] {
         return text(unsimplified(OpAdd, v1(32, "", FlagBottom), makeInteger(32, 5)), [](Formatter &f) {
             // With neither width nor flags to show, the square brackets vanish altogether, and
             // only the space before the first operand stays.
             f.showWidth = false;
             f.showFlags = false;
         });
     },
     "( v1 0x00000005)"},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a parameter by
// its name instead of dumping its bytes.
void PrintTo(const PrintRow &row, std::ostream *os) { *os << row.name; }

class Printing : public ::testing::TestWithParam<PrintRow> {};

TEST_P(Printing, Golden) { EXPECT_EQ(GetParam().print(), GetParam().expected); }

// The row name becomes the last part of the test name, as in Forms/Printing.Golden/sum. GoogleTest
// therefore needs each name to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, Printing, ::testing::ValuesIn(printRows),
                         [](const ::testing::TestParamInfo<PrintRow> &info) {
                             return std::string(info.param.name);
                         });

TEST(Printing, CommentEscape) {
    EXPECT_EQ(commentEscape("x>y"), "x\\>y");
    EXPECT_EQ(commentEscape("x<y>"), "x<y>");
    EXPECT_EQ(commentEscape("a<b"), "a<b");  // an unmatched '<' alone is no reason
    // The third '>' style case: after "<a>" is balanced, the next '>' closes nothing. One such
    // bracket is enough to have all angle brackets of the string escaped, including those that
    // were paired.
    EXPECT_EQ(commentEscape("<a>>b<"), "\\<a\\>\\>b\\<");
    EXPECT_EQ(commentEscape(""), "");
}

TEST(Printing, LeafToString) {
    EXPECT_EQ(makeInteger(32, 5)->isLeafNode()->toString(), "0x00000005");
    // A one-bit constant gives its digits here, not the word true that printing the whole
    // expression uses. Digits are padded to the width, 8 for 32 bits, and no width suffix follows.
    EXPECT_EQ(makeInteger(1, 1)->isLeafNode()->toString(), "0x1");
    EXPECT_EQ(v1()->isLeafNode()->toString(), "v1");
    EXPECT_EQ(makeExistingMemory(32, 8, 9)->isLeafNode()->toString(), "m9");
}

TEST(Printing, DepthIsRestored) {
    Formatter fmt;
    // Starting at 5 rather than 0 tells a depth that is properly counted back down from one that
    // is merely reset.
    fmt.curDepth = 5;
    std::ostringstream s;
    unsimplified(OpAdd, unsimplified(OpAdd, v1(), v1()), v1())->print(s, fmt);
    EXPECT_EQ(fmt.curDepth, 5u);
}

TEST(Printing, FlagWords) {
    Ptr x = v1();
    std::ostringstream s;
    char sep = '<';
    // The separator is updated in place: it stays '<' until something is written and becomes ','
    // afterwards. A caller can thus go on with a comment in the same brackets, and knows from it
    // whether a closing '>' is needed.
    x->printFlags(s, 0, sep);
    EXPECT_EQ(s.str(), "");
    EXPECT_EQ(sep, '<');
    x->printFlags(s, FlagUnspec | 0x100, sep);
    EXPECT_EQ(s.str(), "<unspec,f=100");
    EXPECT_EQ(sep, ',');
}

} // namespace
