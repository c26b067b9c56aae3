/*
 * Pins down how the expression nodes of TrxAST.h print, compare, hold their children, count their
 * owners and answer a visitor. Short builder helpers make the trees, and most tests walk a table
 * of rows whose label or index names the row that failed. Node content is compared through the
 * dereferenced pointers, while comparing the pointers themselves asks whether it is the same
 * object. Misuse that ends in an assertion is checked in the death tests at the end, which need
 * assert to be compiled in.
 */
#include "TrxAST.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using namespace Travex;
using namespace Travex::Sollux;

namespace {

// The region carries no tree; a test that wants one calls setTree on the result before making its
// node.
AbsRegion reg(const MachRegister &r) { return AbsRegion(Absloc(r)); }

// A size of 0 stands for no size and is left out when printed: c(5) gives <5>, c(5, 32) gives
// <5:32>.
AST::Ptr c(std::uint64_t v, std::uint64_t size = 0) { return ConstantAST::create(v, size); }

// An address of 0 is the same as none given, and the printed form then drops the colon and the
// address.
AST::Ptr var(const MachRegister &r, std::uint64_t addr = 0) {
    return VariableAST::create(reg(r), addr);
}

// The list is handed on as it is, so it may hold empty pointers; the tests on empty children rely
// on that.
AST::Ptr op(OMBEROperation::Op o, const AST::Children &kids, std::uint64_t size = 0) {
    return OmberAST::create(OMBEROperation(o, size), kids);
}

struct FormatCase {
    const char *what;
    AST::Ptr node;
    std::string text;
};

// Each child is followed by a comma, the last one too, so one child prints as (<1>,) and no
// children as (). In the nested row the inner add closes its own list before the outer comma,
// which gives ",)," in the middle of the text. Codes without a name must still print, both just
// past the last one (31) and at the far end of 32 bits.
TEST(TrxASTFormat, EveryKindAndNesting) {
    const FormatCase cases[] = {
        {"bottom made for bottom_", BottomAST::create(true), "<1>"},
        {"bottom made for unspecified_", BottomAST::create(false), "<0>"},
        {"constant with size", c(5, 32), "<5:32>"},
        {"constant without size", c(5), "<5>"},
        {"constant is unsigned decimal", c(~std::uint64_t(0), 64), "<18446744073709551615:64>"},
        {"constant zero", c(0, 1), "<0:1>"},
        {"variable without address", var(x86_64::rax), "<V(x86_64::rax)>"},
        {"variable address in lower-case hex", var(x86_64::rbx, 0xDEADBEEF),
         "<V(x86_64::rbx:deadbeef)>"},
        {"variable address 4096", var(x86_64::rax, 4096), "<V(x86_64::rax:1000)>"},
        {"operation without children", op(OMBEROperation::opNull, {}), "<null>()"},
        {"one child keeps its comma", op(OMBEROperation::opInvert, {c(1)}), "<invert>(<1>,)"},
        {"two children", op(OMBEROperation::opAdd, {var(x86_64::rax, 0x10), c(8, 64)}),
         "<add>(<V(x86_64::rax:10)>,<8:64>,)"},
        {"operation with size", op(OMBEROperation::opExtract, {c(7), c(0, 64), c(8, 64)}, 8),
         "<extract:8>(<7>,<0:64>,<8:64>,)"},
        {"nested", op(OMBEROperation::opDeref,
                      {op(OMBEROperation::opAdd, {var(x86_64::rsp, 0x400000), c(16, 64)}), c(1, 1)},
                      32),
         "<deref:32>(<add>(<V(x86_64::rsp:400000)>,<16:64>,),<1:1>,)"},
        {"code past the table", op(static_cast<OMBEROperation::Op>(31), {}), "< ??? >()"},
        {"largest code", op(static_cast<OMBEROperation::Op>(0xFFFFFFFFu), {c(2)}, 4),
         "< ??? :4>(<2>,)"},
        {"bottom child", op(OMBEROperation::opIf, {BottomAST::create(false), c(1), c(2)}),
         "<if>(<0>,<1>,<2>,)"},
    };
    for (const FormatCase &fc : cases)
        EXPECT_EQ(fc.node->format(), fc.text) << fc.what;
}

// A name's position in the table is its numeric code, so the strings must stay in the order of the
// enumeration. A code inserted in the middle shifts all names after it.
TEST(TrxASTFormat, PrintedNameOfEveryCode) {
    const char *const names[] = {
        "null", "extract", "invert", "negate", "signExtend", "eqZero?", "genMask", "LSB?",
        "MSB?", "concat", "and", "or", "xor", "add", "rotL", "rotR", "shl", "shr", "shrA",
        "deref", "writeRep", "write", "if", "sMult", "uMult", "sDiv", "sMod", "uDiv", "uMod",
        "ext", "extMSB"};
    // The loop bound and the 31 names both depend on this being the last code, so a mismatch ends
    // the test before the loop starts.
    ASSERT_EQ(OMBEROperation::opExtMSB, 30u);
    for (std::uint32_t code = 0; code <= 30; ++code) {
        OMBEROperation o(static_cast<OMBEROperation::Op>(code));
        EXPECT_EQ(o.format(), std::string("<") + names[code] + ">") << code;
        // Setting the size on the same object shows that the width is read when printing: code 13
        // gives <add> first and <add:64> afterwards.
        o.size = 64;
        EXPECT_EQ(o.format(), std::string("<") + names[code] + ":64>") << code;
    }
}

struct EqualCase {
    const char *what;
    AST::Ptr a;
    AST::Ptr b;
    bool equal;
};

// Rows come in near pairs that differ in one property, so a failure points at the part of the
// comparison that went wrong. Kinds are mixed in both orders, because the left operand decides
// which comparison runs.
TEST(TrxASTEquality, Table) {
    AST::Ptr shared = c(3, 64);
    // Same register as reg(x86_64::rax), but with a tree attached. In its row the addresses are
    // both 8, so the tree alone must make the nodes unequal.
    AbsRegion withTree = reg(x86_64::rax);
    withTree.setTree(c(1));
    const EqualCase cases[] = {
        {"bottoms of one flag", BottomAST::create(true), BottomAST::create(true), true},
        {"bottom and unspecified", BottomAST::create(true), BottomAST::create(false), false},
        {"constants equal", c(5, 32), c(5, 32), true},
        {"constant sizes differ", c(5, 32), c(5, 64), false},
        {"constants without size", c(5), c(5), true},
        {"constant values differ", c(5, 32), c(6, 32), false},
        {"constant and variable", c(5, 32), var(x86_64::rax), false},
        {"variable and constant", var(x86_64::rax), c(5, 32), false},
        {"bottom and constant", BottomAST::create(false), c(0), false},
        {"variables equal", var(x86_64::rax, 4096), var(x86_64::rax, 4096), true},
        {"variable addresses differ", var(x86_64::rax, 0), var(x86_64::rax, 4096), false},
        {"variable registers differ", var(x86_64::rax, 4096), var(x86_64::rbx, 4096), false},
        {"variable regions with different trees", VariableAST::create(withTree, 8),
         VariableAST::create(reg(x86_64::rax), 8), false},
        {"distinct children of equal content", op(OMBEROperation::opAdd, {c(1), var(x86_64::rax)}),
         op(OMBEROperation::opAdd, {c(1), var(x86_64::rax)}), true},
        {"one child object in both", op(OMBEROperation::opNegate, {shared}),
         op(OMBEROperation::opNegate, {shared}), true},
        {"operation sizes differ", op(OMBEROperation::opAdd, {c(1), c(2)}, 0),
         op(OMBEROperation::opAdd, {c(1), c(2)}, 64), false},
        {"operation codes differ", op(OMBEROperation::opAdd, {c(1), c(2)}),
         op(OMBEROperation::opXor, {c(1), c(2)}), false},
        {"child counts differ", op(OMBEROperation::opAdd, {c(1), c(2)}),
         op(OMBEROperation::opAdd, {c(1), c(2), c(3)}), false},
        {"no children", op(OMBEROperation::opNull, {}), op(OMBEROperation::opNull, {}), true},
        {"children in another order", op(OMBEROperation::opAdd, {c(1), c(2)}),
         op(OMBEROperation::opAdd, {c(2), c(1)}), false},
        {"difference deep down",
         op(OMBEROperation::opAnd, {op(OMBEROperation::opShl, {var(x86_64::rax, 1), c(2, 8)})}),
         op(OMBEROperation::opAnd, {op(OMBEROperation::opShl, {var(x86_64::rax, 1), c(2, 16)})}),
         false},
        {"equal deep trees",
         op(OMBEROperation::opIf,
            {BottomAST::create(true), op(OMBEROperation::opDeref, {c(8), c(1, 1)}, 32), c(0)}),
         op(OMBEROperation::opIf,
            {BottomAST::create(true), op(OMBEROperation::opDeref, {c(8), c(1, 1)}, 32), c(0)}),
         true},
        {"operation and constant", op(OMBEROperation::opNull, {}), c(0), false},
    };
    for (const EqualCase &ec : cases) {
        // Both operators are checked on each row, so that one cannot change without the other
        // remaining its exact opposite.
        EXPECT_EQ(*ec.a == *ec.b, ec.equal) << ec.what;
        EXPECT_EQ(*ec.a != *ec.b, !ec.equal) << ec.what;
    }
}

// Only the right operand has an empty child here, which is an ordinary difference. An empty child
// in the left operand stops the program instead, as the last death test shows, so swapping the
// operands would change what this test means.
TEST(TrxASTEquality, EmptyChildOfTheOtherNodeMakesThemDiffer) {
    AST::Ptr a = op(OMBEROperation::opAdd, {c(1), c(2)});
    AST::Ptr b = op(OMBEROperation::opAdd, {c(1), c(2)});
    b->setChild(1, AST::Ptr());
    EXPECT_FALSE(*a == *b);
    // The first child already differs, so the empty one is never reached.
    b->setChild(0, c(9));
    EXPECT_FALSE(*a == *b);
}

TEST(TrxASTEquality, ChildrenAreComparedInOrderAndTheFirstDifferenceEndsIt) {
    // This node's own second child is empty; reaching it would stop the program, so the
    // comparison must end at the differing first child.
    AST::Ptr a = op(OMBEROperation::opAdd, {c(1), AST::Ptr()});
    AST::Ptr b = op(OMBEROperation::opAdd, {c(9), c(2)});
    EXPECT_FALSE(*a == *b);
    // Codes, sizes and child counts come before any child.
    EXPECT_FALSE(*a == *op(OMBEROperation::opXor, {c(1), c(2)}));
    // The first children are equal in this comparison, so only the earlier check of the sizes, 0
    // against 64, keeps it from going on to the empty second child of a. The neighbouring lines do
    // the same for the code and for the child count, two against one.
    EXPECT_FALSE(*a == *op(OMBEROperation::opAdd, {c(1), c(2)}, 64));
    EXPECT_FALSE(*a == *op(OMBEROperation::opAdd, {c(1)}));
}

// isStrictEqual expects its argument to be of the node's own kind and throws otherwise. Operator
// == has to settle the kind first, which is why the same pairs give a plain false there.
TEST(TrxASTEquality, StrictEqualityWithAnotherKindThrowsBadCast) {
    const AST::Ptr nodes[] = {BottomAST::create(true), c(5, 32), var(x86_64::rax),
                              op(OMBEROperation::opAdd, {c(1), c(2)})};
    // The test a != b compares pointers, so a node is skipped only against itself. That leaves 12
    // ordered pairs, all of different kinds, with each kind taking its turn on the left.
    for (const AST::Ptr &a : nodes)
        for (const AST::Ptr &b : nodes)
            if (a != b) {
                EXPECT_THROW(a->isStrictEqual(*b), std::bad_cast) << a->format() << b->format();
                EXPECT_FALSE(*a == *b);
            }
}

TEST(TrxASTNodes, KindsAndReadAccessors) {
    AST::Ptr b = BottomAST::create(true);
    AST::Ptr k = ConstantAST::create(Constant(0xFFFFFFFC, 32));
    AST::Ptr v = VariableAST::create(Variable(reg(x86_64::rdi), 0x401000));
    AST::Ptr o = OmberAST::create(OMBEROperation(OMBEROperation::opExtract, 16), k, c(0), c(16));

    EXPECT_EQ(b->getID(), AST::V_BottomAST);
    EXPECT_EQ(k->getID(), AST::V_ConstantAST);
    EXPECT_EQ(v->getID(), AST::V_VariableAST);
    EXPECT_EQ(o->getID(), AST::V_OmberAST);
    // The numbers themselves are pinned too, so reordering the enumeration fails here even though
    // the named comparisons above would still hold.
    EXPECT_EQ(int(AST::V_BottomAST), 1);
    EXPECT_EQ(int(AST::V_OmberAST), 4);

    EXPECT_TRUE(boost::dynamic_pointer_cast<BottomAST>(b)->val());
    EXPECT_FALSE(boost::dynamic_pointer_cast<BottomAST>(BottomAST::create(false))->val());
    // Kept as given: no sign extension from the 32-bit width.
    EXPECT_EQ(boost::dynamic_pointer_cast<ConstantAST>(k)->val().value, 0xFFFFFFFCu);
    EXPECT_EQ(boost::dynamic_pointer_cast<ConstantAST>(k)->val().size, 32u);
    const Variable &vv = boost::dynamic_pointer_cast<VariableAST>(v)->val();
    EXPECT_TRUE(vv.region == reg(x86_64::rdi));
    EXPECT_EQ(vv.addr, 0x401000u);
    const OMBEROperation &oo = boost::dynamic_pointer_cast<OmberAST>(o)->val();
    EXPECT_EQ(oo.op, OMBEROperation::opExtract);
    EXPECT_EQ(oo.size, 16u);

    for (const AST::Ptr &leaf : {b, k, v})
        EXPECT_EQ(leaf->numChildren(), 0u);
    ASSERT_EQ(o->numChildren(), 3u);
    // Pointer comparison: the operation holds the very node it was given and not an equal copy.
    EXPECT_EQ(o->child(0), k);
}

// Children are checked by pointer, so a factory that copied or reordered them would fail. The row
// with y twice shows that one node may fill several places of the same parent.
TEST(TrxASTNodes, FactoriesOfOneTwoAndThreeChildrenKeepTheirOrder) {
    AST::Ptr x = c(1), y = c(2), z = c(3);
    OMBEROperation add(OMBEROperation::opAdd);
    const struct {
        AST::Ptr node;
        std::vector<AST::Ptr> kids;
    } cases[] = {
        {OmberAST::create(add, x), {x}},
        {OmberAST::create(add, x, y), {x, y}},
        {OmberAST::create(add, z, y, x), {z, y, x}},
        {OmberAST::create(add, AST::Children{y, y, z, x}), {y, y, z, x}},
        {OmberAST::create(add, AST::Children{}), {}},
    };
    for (const auto &cs : cases) {
        // A wrong count must end the test here, since the loop below would otherwise ask for a
        // child that does not exist and hit an assertion.
        ASSERT_EQ(cs.node->numChildren(), cs.kids.size());
        for (std::size_t i = 0; i < cs.kids.size(); ++i)
            EXPECT_EQ(cs.node->child(static_cast<std::uint32_t>(i)), cs.kids[i]) << i;
    }
}

// The owners of leaf go 1, 2 with self, back to 1, 2 under the parent, 3 with got, 2 again, and 1
// once the parent's child is replaced. Each temporary pointer is reset before the next step,
// because one left alive would add to every later count.
TEST(TrxASTNodes, OwnersAndWeakSelfReference) {
    AST::Ptr leaf = c(7, 8);
    // A single owner: the node's reference to itself is weak and does not count, otherwise it
    // could never be freed.
    EXPECT_EQ(leaf.use_count(), 1);
    AST::Ptr self = leaf->shared_from_this();
    EXPECT_EQ(self, leaf);
    EXPECT_EQ(leaf.use_count(), 2);
    self.reset();

    AST::Ptr parent = op(OMBEROperation::opNegate, {leaf});
    EXPECT_EQ(leaf.use_count(), 2);
    AST::Ptr got = parent->child(0);
    EXPECT_EQ(leaf.use_count(), 3);
    got.reset();

    // Replacing a child drops one owner of the old one.
    AST::Ptr other = c(9);
    parent->setChild(0, other);
    EXPECT_EQ(leaf.use_count(), 1);
    EXPECT_EQ(other.use_count(), 2);
    EXPECT_EQ(parent->format(), "<negate>(<9>,)");

    // The last owner frees the parent, which releases its children.
    boost::weak_ptr<AST> watch = parent;
    // The weak pointer adds no owner, so it expires only if this was the last one. The count of
    // other then falls from 2 to 1.
    parent.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(other.use_count(), 1);
}

TEST(TrxASTNodes, VariableNodeSharesAndReleasesTheRegionTree) {
    AST::Ptr tree = c(0x1000, 64);
    AbsRegion r = reg(x86_64::rax);
    r.setTree(tree);
    AST::Ptr v = VariableAST::create(r, 4);
    // Clearing the local region drops its share of the tree. The two owners left are the variable
    // tree and the region stored in the node.
    r = AbsRegion();
    EXPECT_EQ(tree.use_count(), 2);
    v.reset();
    EXPECT_EQ(tree.use_count(), 1);
}

// A visitor that records which overload ran, with which node, and hands back a marker.
struct RecordingVisitor : ASTVisitor {
    std::vector<std::string> seen;
    std::vector<AST *> nodes;
    // A non-empty result that belongs to no visited tree, so a test can tell that accept returned
    // what the visitor gave and not something of its own.
    AST::Ptr marker = c(42);
    using ASTVisitor::visit;
    ASTPtr visit(AST *n) override { return note("AST", n); }
    ASTPtr visit(BottomAST *n) override { return note("Bottom", n); }
    ASTPtr visit(ConstantAST *n) override { return note("Constant", n); }
    ASTPtr visit(VariableAST *n) override { return note("Variable", n); }
    ASTPtr visit(OmberAST *n) override { return note("Omber", n); }
    // Adds one entry to each vector, so seen[i] and nodes[i] describe the same call.
    ASTPtr note(const char *what, AST *n) {
        seen.push_back(what);
        nodes.push_back(n);
        return marker;
    }
};

// Handles constants only; the other kinds fall through to the base, whose visits return an empty
// pointer. Without the using-declaration, the one visit declared here would hide the base's
// overloads from callers of this type.
struct ConstantOnlyVisitor : ASTVisitor {
    int constants = 0;
    using ASTVisitor::visit;
    ASTPtr visit(ConstantAST *n) override {
        ++constants;
        return n->shared_from_this();
    }
};

// A node kind of another part of the toolkit that keeps the base's accept.
struct ForeignNode : AST {
    std::string format() const override { return "<foreign>"; }
    ID getID() const override { return ID(99); }
    bool isStrictEqual(const AST &) const override { return true; }
};

TEST(TrxASTVisitor, DefaultVisitsReturnNothingForEveryKind) {
    ASTVisitor plain;
    AST::Ptr foreign(new ForeignNode);
    const AST::Ptr nodes[] = {BottomAST::create(true), c(1), var(x86_64::rax),
                              op(OMBEROperation::opAdd, {c(1), c(2)}), foreign};
    for (const AST::Ptr &n : nodes)
        EXPECT_FALSE(n->accept(&plain)) << n->format();
    // The kinds that only the visitor names take null pointers and look at nothing.
    EXPECT_FALSE(plain.visit(static_cast<StackAST *>(nullptr)));
    // The cast selects the overload; a bare nullptr would fit several of them and be ambiguous.
    EXPECT_FALSE(plain.visit(static_cast<InputVariableAST *>(nullptr)));
    EXPECT_FALSE(plain.visit(static_cast<ReferenceAST *>(nullptr)));
    EXPECT_FALSE(plain.visit(static_cast<StpAST *>(nullptr)));
    EXPECT_FALSE(plain.visit(static_cast<YicesAST *>(nullptr)));
    EXPECT_FALSE(plain.visit(static_cast<SemanticsAST *>(nullptr)));
}

TEST(TrxASTVisitor, AcceptCallsTheOverloadOfItsKindWithItself) {
    RecordingVisitor rec;
    AST::Ptr foreign(new ForeignNode);
    const struct {
        AST::Ptr node;
        const char *overload;
    } cases[] = {
        {BottomAST::create(false), "Bottom"},
        {c(3), "Constant"},
        {var(x86_64::rbx, 8), "Variable"},
        {op(OMBEROperation::opAdd, {c(1), var(x86_64::rax)}), "Omber"},
        {foreign, "AST"},
    };
    // One visitor serves all rows, so its records are emptied first. Exactly one call is then
    // expected, with the address of the node itself.
    for (const auto &cs : cases) {
        rec.seen.clear();
        rec.nodes.clear();
        EXPECT_EQ(cs.node->accept(&rec), rec.marker);
        ASSERT_EQ(rec.seen.size(), 1u) << cs.overload;
        EXPECT_EQ(rec.seen[0], cs.overload);
        EXPECT_EQ(rec.nodes[0], cs.node.get());
    }
}

// Walking the tree is left to the visitor. The operation reaches the base's visit, which returns
// an empty pointer, and the two constants beneath it stay uncounted until one is asked directly.
TEST(TrxASTVisitor, AcceptDoesNotVisitChildren) {
    ConstantOnlyVisitor v;
    AST::Ptr tree = op(OMBEROperation::opAdd, {c(1), op(OMBEROperation::opNegate, {c(2)})});
    EXPECT_FALSE(tree->accept(&v));
    EXPECT_EQ(v.constants, 0);
    AST::Ptr leaf = tree->child(0);
    EXPECT_EQ(leaf->accept(&v), leaf);
    EXPECT_EQ(v.constants, 1);
}

using TrxASTDeathTest = ::testing::Test;

// Each statement runs in a child process, so the nodes here outlive the expected crash. The
// threadsafe style starts the test program afresh for that child instead of going on from the
// fork.
TEST_F(TrxASTDeathTest, ChildrenOfLeavesAndOutOfRangeIndicesStop) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const AST::Ptr leaves[] = {BottomAST::create(true), c(1), var(x86_64::rax)};
    for (const AST::Ptr &leaf : leaves) {
        EXPECT_DEATH(leaf->child(0), "TrxAST.h.*Assertion `0' failed") << leaf->format();
        EXPECT_DEATH(leaf->setChild(0, c(1)), "TrxAST.h.*Assertion `0' failed") << leaf->format();
    }
    AST::Ptr o = op(OMBEROperation::opAdd, {c(1), c(2)});
    // Two children make 0 and 1 valid, so 2 is the first index past the end. Reading and replacing
    // are checked separately, and with no children 0 is already out of range.
    EXPECT_DEATH(o->child(2), "Assertion");
    EXPECT_DEATH(o->setChild(2, c(1)), "Assertion");
    EXPECT_DEATH(o->setChild(-1, c(1)), "Assertion");
    EXPECT_DEATH(op(OMBEROperation::opAdd, {})->child(0), "Assertion");
}

// The counterpart of the test with the empty child on the right. The first children are equal, so
// the comparison goes on to the empty second child of a, its left operand, and stops there.
TEST_F(TrxASTDeathTest, OwnEmptyChildStopsComparisonAndPrinting) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    AST::Ptr a = op(OMBEROperation::opAdd, {c(1), AST::Ptr()});
    AST::Ptr b = op(OMBEROperation::opAdd, {c(1), c(2)});
    EXPECT_DEATH(a->format(), "Assertion");
    EXPECT_DEATH((void)(*a == *b), "Assertion");
}

} // namespace
