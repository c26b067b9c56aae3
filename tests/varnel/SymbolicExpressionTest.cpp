/*
 * Checks how expression trees are simplified, copied, searched and substituted, how constant
 * addresses are read from program data, and how expansions of assignments are cached. Most results
 * are compared as printed text, so a change in folding, width or print format shows up as a
 * different string. Where identity matters, in copies and in the cache, the tests compare node
 * pointers instead. A fixture supplies a small data region and an evaluator over it, built anew
 * for each test or table row, so no cache entry carries over. The cache tests also count calls to
 * the expander, which tells a stored answer from a recomputed one.
 */
#include "SymbolicExpression.h"

#include "SymEval.h"

#include "support/TreeBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace Travex;
typedef Sollux::OMBEROperation O;

namespace {

using TreeBuilders::K;
using TreeBuilders::N;
using TreeBuilders::V;

// The region covers 0x4000 up to but not including 0x4010. Reads that cross that end are expected
// to fail, and a dereference there stays unfolded.
struct Fixture {
    explicit Fixture(Architecture arch = Arch_x86_64, bool bigEndian = false)
        : source(arch, bigEndian), se(&source, nullptr) {
        // .rodata at 0x4000: bytes 0x11, 0x22, ... ; its last 4 bytes end at 0x4010.
        std::vector<unsigned char> data;
        // The bytes run 0x11, 0x22, ..., 0xff, and the last, 0x11 * 16 = 0x110, is cut to 0x10.
        // Each is different, so a wrong offset or byte order changes the value read.
        for (int i = 0; i < 16; ++i)
            data.push_back(static_cast<unsigned char>(0x11 * (i + 1)));
        source.addRegion(".rodata", 0x4000, data, false);
    }
    // Must stay declared before se: members are initialised in declaration order, and se is given
    // a pointer to this one.
    Varnel::CodeSource source;
    SymbolicExpression se;
};

// Some rows fix details that are easy to miss. An extract changes the width but does not mask the
// value, so 0x1ff stays 511 at 8 bits. Concat puts its first operand in the low half: 2 and 1 at
// 32 bits give 2^32 + 2. A shift count wraps at 64, so 3 shifted by 66 is 3 << 2 = 12.
TEST(SymbolicExpression, SimplifyRootRules) {
    // x carries an address so that its row can show the address being dropped. y is shared by many
    // rows, so a rule that altered it in place would disturb the rows after it.
    const AST::Ptr x = V(x86_64::rdi, 0x1234), y = V(x86_64::rsi);
    struct {
        const char *what;
        AST::Ptr e;
        // When false, a multiplication by 1 and a shift by 0 are removed; when true, they stay in
        // the tree.
        bool keep;
        // Constants print as decimal value and width, and each operand of an operation is followed
        // by a comma.
        std::string expected;
    } rows[] = {
        {"extract of a constant", N(O::opExtract, {K(0x1ff)}, 8), true, "<511:8>"},
        {"extract of a variable", N(O::opExtract, {y}, 8), true, "<V(x86_64::rsi)>"},
        {"invert within the width", N(O::opInvert, {K(0x0f, 8)}), true, "<240:8>"},
        {"invert of 64 bits", N(O::opInvert, {K(0)}), true, "<18446744073709551615:64>"},
        {"invert of invert", N(O::opInvert, {N(O::opInvert, {y})}), true, "<V(x86_64::rsi)>"},
        {"invert of a variable", N(O::opInvert, {y}), true, "<invert>(<V(x86_64::rsi)>,)"},
        {"sign-extend 16 bits", N(O::opSignExtend, {K(0x8000, 16), K(64)}), true, "<18446744073709518848:64>"},
        {"sign-extend 8 bits kept", N(O::opSignExtend, {K(0x80, 8), K(32)}), true, "<128:32>"},
        {"sign-extend of a variable", N(O::opSignExtend, {y, K(32)}), true, "<V(x86_64::rsi)>"},
        {"concat of constants", N(O::opConcat, {K(0x2, 32), K(0x1, 32)}), true, "<4294967298:64>"},
        {"concat over an if", N(O::opConcat, {y, N(O::opIf, {y, K(1), K(2)})}), true, "<concat>(<V(x86_64::rsi)>,<if>(<V(x86_64::rsi)>,<1:64>,<2:64>,),)"},
        {"concat of a variable", N(O::opConcat, {y, K(0, 32)}), true, "<V(x86_64::rsi)>"},
        {"and of constants", N(O::opAnd, {K(0xf0, 8), K(0x3c, 8)}), true, "<48:64>"},
        {"or of constants", N(O::opOr, {K(0xf0, 8), K(0x0f, 8)}), true, "<255:64>"},
        {"xor of a variable with itself", N(O::opXor, {y, V(x86_64::rsi)}), true, "<0:32>"},
        {"xor of two variables", N(O::opXor, {y, V(x86_64::rdi)}), true, "<xor>(<V(x86_64::rsi)>,<V(x86_64::rdi)>,)"},
        {"add folds at the wider width", N(O::opAdd, {K(3, 32), K(4, 64)}), true, "<7:64>"},
        {"add of zero", N(O::opAdd, {K(0), y}), true, "<V(x86_64::rsi)>"},
        {"add zero", N(O::opAdd, {y, K(0)}), true, "<V(x86_64::rsi)>"},
        {"x plus x times 4", N(O::opAdd, {y, N(O::opSMult, {V(x86_64::rsi, 9), K(4)})}), true, "<sMult>(<V(x86_64::rsi)>,<5:64>,)"},
        {"x plus other times 4", N(O::opAdd, {y, N(O::opSMult, {V(x86_64::rdi), K(4)})}), true, "<add>(<V(x86_64::rsi)>,<sMult>(<V(x86_64::rdi)>,<4:64>,),)"},
        {"shl of constants", N(O::opShl, {K(3), K(66)}), true, "<12:64>"},
        {"shl by 0 dropped", N(O::opShl, {y, K(0)}), false, "<V(x86_64::rsi)>"},
        {"shl by 0 kept", N(O::opShl, {y, K(0)}), true, "<shl>(<V(x86_64::rsi)>,<0:64>,)"},
        {"shl by a variable", N(O::opShl, {K(1), y}), false, "<shl>(<1:64>,<V(x86_64::rsi)>,)"},
        {"deref of readable data", N(O::opDeref, {K(0x4000)}, 32), true, "<1144201745:64>"},
        {"deref of size 8 over a register", N(O::opDeref, {y}, 8), true, "<deref:8>(<V(x86_64::rsi)>,)"},
        {"deref of size 32 over a register", N(O::opDeref, {y}, 32), true, "<deref>(<V(x86_64::rsi)>,)"},
        {"deref straddling the end of the data", N(O::opDeref, {K(0x400e)}, 32), true, "<deref>(<16398:64>,)"},
        {"if of a true constant", N(O::opIf, {K(1), y, K(2)}), true, "<V(x86_64::rsi)>"},
        {"if of a false constant", N(O::opIf, {K(0), y, K(2)}), true, "<2:64>"},
        {"multiply constants", N(O::opUMult, {K(3), K(5)}), true, "<15:64>"},
        {"multiply by 1 dropped", N(O::opSMult, {y, K(1)}), false, "<V(x86_64::rsi)>"},
        {"1 times dropped", N(O::opUMult, {K(1), y}), false, "<V(x86_64::rsi)>"},
        {"multiply by 1 kept", N(O::opSMult, {y, K(1)}), true, "<sMult>(<V(x86_64::rsi)>,<1:64>,)"},
        {"extMSB", N(O::opExtMSB, {y, K(3)}), true, "<V(x86_64::rsi)>"},
        {"program counter", V(x86_64::rip, 0x40), true, "<4198:64>"},
        {"variable loses its address", x, true, "<V(x86_64::rdi)>"},
        {"32-bit -1 stays", K(0xffffffff, 32), true, "<4294967295:32>"},
        {"32-bit 5 widens", K(5, 32), true, "<5:64>"},
        {"other operation", N(O::opShr, {y, K(1)}), true, "<shr>(<V(x86_64::rsi)>,<1:64>,)"},
    };
    for (auto &row : rows) {
        Fixture f;
        // The second argument is what the program counter row folds to: 0x1066 is 4198, and the
        // 0x40 held by the variable plays no part.
        AST::Ptr got = f.se.SimplifyRoot(row.e, 0x1066, row.keep);
        EXPECT_EQ(got->format(), row.expected) << row.what;
    }
}

TEST(SymbolicExpression, SimplifyAnASTRewritesBottomUp) {
    Fixture f;
    // deref(add(<0x3ff0:32>, shl(<2:32>, <3>))) reads 8 bytes at 0x4000 once its address folds;
    // add(x, uMult(x, 1)) keeps the product while keepMultiOne holds.
    AST::Ptr e = N(O::opDeref, {N(O::opAdd, {K(0x3ff0, 32), N(O::opShl, {K(2, 32), K(3)})})}, 64);
    // 2 << 3 is 0x10, and adding 0x3ff0 gives 0x4000. The eight bytes there, lowest first, make
    // 0x8877665544332211, the decimal number expected here.
    EXPECT_EQ(f.se.SimplifyAnAST(e, 0, true)->format(), "<9833440827789222417:64>");
    AST::Ptr m = N(O::opAdd, {V(x86_64::rsi, 4), N(O::opUMult, {V(x86_64::rsi, 8), K(1)})});
    // With the product still in place, x + x * 1 matches the rule that adds one to the factor and
    // becomes x * 2.
    EXPECT_EQ(f.se.SimplifyAnAST(m, 0, true)->format(), "<uMult>(<V(x86_64::rsi)>,<2:64>,)");
    // A fresh tree, so the result cannot depend on anything the first call did to m.
    AST::Ptr m2 = N(O::opAdd, {V(x86_64::rsi, 4), N(O::opUMult, {V(x86_64::rsi, 8), K(1)})});
    // Here x * 1 has already shrunk to x when the add is looked at, and x + x is not merged. The
    // flag therefore decides the shape of the whole result, not just whether a factor of one is
    // shown.
    EXPECT_EQ(f.se.SimplifyAnAST(m2, 0, false)->format(), "<add>(<V(x86_64::rsi)>,<V(x86_64::rsi)>,)");
}

TEST(SymbolicExpression, ReadMemorySizesAndByteOrder) {
    Fixture little;
    Address v = 0;
    EXPECT_TRUE(little.se.ReadMemory(0x4000, v, 2));
    EXPECT_EQ(v, 0x2211u);
    EXPECT_TRUE(little.se.ReadMemory(0x4008, v, 8));
    EXPECT_EQ(v, 0x10ffeeddccbbaa99u);
    EXPECT_FALSE(little.se.ReadMemory(0x400c, v, 0)); // an address's width: 8, 4 past the end
    EXPECT_FALSE(little.se.ReadMemory(0x400e, v, 4)); // two bytes past the end
    EXPECT_FALSE(little.se.ReadMemory(0x5000, v, 1));
    // The bytes are there, so it is the size 3 itself that is refused.
    EXPECT_FALSE(little.se.ReadMemory(0x4000, v, 3));

    // The same bytes with the first one most significant: 0x11 0x22 0x33 0x44 reads as 0x11223344.
    Fixture big(Arch_ppc32, true);
    EXPECT_TRUE(big.se.ReadMemory(0x4000, v, 4));
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_TRUE(big.se.ReadMemory(0x1'0000'4000, v, 2)); // cut to 32 bits on a 4-byte target
    EXPECT_EQ(v, 0x1122u);
    EXPECT_TRUE(big.se.ReadMemory(0x400c, v, 0)); // an address's width: 4
    EXPECT_EQ(v, 0xddeeff10u);
}

// On x86 the program counter reads as the address of the next instruction, 0x1000 + 5. On the
// other architectures here it is the instruction's own address and the length is ignored.
TEST(SymbolicExpression, PCValue) {
    EXPECT_EQ(SymbolicExpression::PCValue(0x1000, 5, Arch_x86_64), 0x1005u);
    EXPECT_EQ(SymbolicExpression::PCValue(0x1000, 5, Arch_x86), 0x1005u);
    EXPECT_EQ(SymbolicExpression::PCValue(0x1000, 4, Arch_aarch64), 0x1000u);
    EXPECT_EQ(SymbolicExpression::PCValue(0x1000, 4, Arch_ppc64), 0x1000u);
    EXPECT_EQ(SymbolicExpression::PCValue(0x1000, 4, Arch_ppc32), 0x1000u);
}

// Collects nodes by address, not by content, so two equal trees give disjoint sets unless they
// share nodes.
void nodesOf(const AST::Ptr &e, std::set<const AST *> &out) {
    out.insert(e.get());
    for (std::uint32_t i = 0; i < e->numChildren(); ++i)
        nodesOf(e->child(i), out);
}

TEST(SymbolicExpression, CopySubstituteContain) {
    const AST::Ptr y = V(x86_64::rsi);
    AST::Ptr e = N(O::opAdd, {K(0x4000), N(O::opShl, {y, K(3)})});
    AST::Ptr copy = SymbolicExpression::DeepCopyAnAST(e);
    // Equal in content, yet the loop below finds no node in common, down to the leaves. Changing
    // the copy therefore cannot reach the original.
    EXPECT_EQ(*copy, *e);
    std::set<const AST *> a, b;
    nodesOf(e, a);
    nodesOf(copy, b);
    for (const AST *n : b)
        EXPECT_EQ(a.count(n), 0u);

    // The search compares content: a newly built variable is found although that node is not in e.
    // Width counts as well, so the 64-bit 3 matches and the 32-bit 3 does not.
    EXPECT_TRUE(SymbolicExpression::ContainAnAST(e, V(x86_64::rsi)));
    EXPECT_TRUE(SymbolicExpression::ContainAnAST(e, K(3)));
    EXPECT_FALSE(SymbolicExpression::ContainAnAST(e, K(3, 32)));

    // The key is a separate node from the variable inside the tree, so the substitution has to
    // match keys by content and not by pointer.
    std::map<AST::Ptr, AST::Ptr> m{{V(x86_64::rsi), K(7)}};
    AST::Ptr s = SymbolicExpression::SubstituteAnAST(copy, m);
    EXPECT_EQ(s->format(), "<add>(<16384:64>,<shl>(<7:64>,<3:64>,),)");
    // Variables that no key matches come back with address 1.
    AST::Ptr t = SymbolicExpression::SubstituteAnAST(V(x86_64::rax), m);
    EXPECT_EQ(t->format(), "<V(x86_64::rax:1)>");
}

} // namespace

namespace {

// Each call makes a new object, even for equal arguments. The cache tests rely on this to get
// distinct keys for the same address and register.
Assignment::Ptr assignmentOf(std::uint64_t addr, MachRegister r) {
    return Assignment::Ptr(new Assignment(addr, AbsRegion(Absloc(r))));
}

TEST(SymbolicExpressionCache, ASecondExpansionDoesNotCallTheExpander) {
    Fixture f;
    // Unknown to the evaluator: the failure itself is cached.
    Assignment::Ptr a = assignmentOf(0x1000, x86_64::rax);
    // The counter is not tied to this fixture, so the checks use differences from its value at
    // this point.
    unsigned long before = Sollux::SymEval::calls();
    std::pair<AST::Ptr, bool> first = f.se.ExpandAssignment(a, true);
    EXPECT_EQ(Sollux::SymEval::calls(), before + 1);
    EXPECT_FALSE(first.second);
    EXPECT_FALSE(first.first);
    // Both settings must be answered from the stored failure; the count checked after the loop
    // shows that neither reached the expander.
    for (bool keep : {true, false}) {
        std::pair<AST::Ptr, bool> again = f.se.ExpandAssignment(a, keep);
        EXPECT_FALSE(again.second);
        EXPECT_FALSE(again.first);
    }
    EXPECT_EQ(Sollux::SymEval::calls(), before + 1);

    // A stored expansion answers as itself, and another assignment at the same address and
    // region is a different key.
    Assignment::Ptr b = assignmentOf(0x1000, x86_64::rax);
    AST::Ptr tree = V(x86_64::rsi);
    // Placing a tree in the cache by hand makes a hit recognisable, since the evaluator could not
    // have produced it for this assignment.
    f.se.expandCache[b] = tree;
    std::pair<AST::Ptr, bool> hit = f.se.ExpandAssignment(b, true);
    EXPECT_TRUE(hit.second);
    // Compares pointers: with multiplications by one kept, the stored tree itself is returned, not
    // a copy.
    EXPECT_EQ(hit.first, tree);
    EXPECT_EQ(Sollux::SymEval::calls(), before + 1);
    // Equal address and register but a new object, so this misses both entries and calls the
    // expander once more.
    f.se.ExpandAssignment(assignmentOf(0x1000, x86_64::rax), true);
    EXPECT_EQ(Sollux::SymEval::calls(), before + 2);
}

TEST(SymbolicExpressionCache, KeepMultiOneFalseLeavesTheCacheUnchanged) {
    Fixture f;
    Assignment::Ptr a = assignmentOf(0x1000, x86_64::rax);
    // Held in its own variable so that the identity of the inner node can be checked after the
    // simplification.
    AST::Ptr product = N(O::opUMult, {V(x86_64::rsi, 8), K(1)});
    AST::Ptr stored = N(O::opAdd, {V(x86_64::rsi, 4), product});
    f.se.expandCache[a] = stored;
    // Taken before any request, as the text that the cached tree must still print afterwards.
    const std::string text = stored->format();

    std::pair<AST::Ptr, bool> plain = f.se.ExpandAssignment(a, false);
    EXPECT_TRUE(plain.second);
    EXPECT_EQ(plain.first->format(), "<add>(<V(x86_64::rsi)>,<V(x86_64::rsi)>,)");
    // The cached tree, down to its inner product, is as it was, and later requests that keep
    // multiplications by one still see them.
    EXPECT_EQ(f.se.expandCache[a], stored);
    EXPECT_EQ(stored->format(), text);
    // Equal text alone would not show that the child had been swapped for an equal node; the
    // pointer comparison does.
    EXPECT_EQ(stored->child(1), product);
    // The stored tree comes back unsimplified: its text still has the multiplication by 1 and is
    // not merged into x * 2.
    EXPECT_EQ(f.se.ExpandAssignment(a, true).first->format(), text);
    // Asking again after a keeping request gives the same reduced form, so neither kind of request
    // affects the other.
    EXPECT_EQ(f.se.ExpandAssignment(a, false).first->format(),
              "<add>(<V(x86_64::rsi)>,<V(x86_64::rsi)>,)");
}

} // namespace
