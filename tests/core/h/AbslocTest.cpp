// The order and text of abstract locations and regions, which maps keyed by them rely on.
#include "Absloc.h"
#include "Assignment.h"

#include "TrxAST.h"

#include <gtest/gtest.h>

#include <map>

using namespace Travex;

namespace {

// Makes a pointer value that serves only as an identity and is never dereferenced here. The value
// is n * 8, so fn(1) is address 8 and fn(2) is 16, and the order of the pointers follows n, which
// the function rows of the order table count on.
Varnel::Function *fn(std::uintptr_t n) { return reinterpret_cast<Varnel::Function *>(n * 8); }

TEST(Absloc, KindsAndTheirFields) {
    // The cast makes the argument a 64-bit address, so h is a real heap location at address zero,
    // not a location without an address.
    const Absloc r(x86_64::rax), h(std::uint64_t(0)), s(-8, 1, fn(1)), u;
    EXPECT_EQ(r.type(), Absloc::Register);
    EXPECT_EQ(r.reg(), x86_64::rax);
    // Fields that a register location does not use hold fixed fillers: -1 for the offset and
    // region and all ones for the address. Zero would not do for the address, since a heap
    // location may lie at 0.
    EXPECT_EQ(r.off(), -1);
    EXPECT_EQ(r.region(), -1);
    EXPECT_EQ(r.addr(), ~std::uint64_t(0));
    EXPECT_EQ(h.type(), Absloc::Heap);
    EXPECT_EQ(h.reg(), MachRegister());
    EXPECT_EQ(h.addr(), 0u);
    EXPECT_EQ(s.type(), Absloc::Stack);
    EXPECT_EQ(s.func(), fn(1));
    EXPECT_EQ(u.type(), Absloc::Unknown);
}

TEST(Absloc, OrderTable) {
    // Rows give two locations and the expected answer of the comparison both ways. The kind
    // decides first, so stack offset 100 still sorts before heap address 0. Within the stack the
    // offset decides, then the region, then the function: (4, 0, fn(2)) comes before (4, 1, fn(1))
    // because region 0 beats 1 before the functions are looked at.
    const struct {
        const char *what;
        Absloc a, b;
        bool less, greater;
    } cases[] = {
        {"kind first", Absloc(x86_64::rdi), Absloc(-4, 0, fn(1)), true, false},
        {"stack before heap", Absloc(100, 0, nullptr), Absloc(std::uint64_t(0)), true, false},
        {"registers by identity", Absloc(x86_64::rax), Absloc(x86_64::rbx), true, false},
        {"same register", Absloc(x86_64::rcx), Absloc(x86_64::rcx), false, false},
        {"stack offset signed", Absloc(-8, 5, fn(2)), Absloc(4, 0, fn(1)), true, false},
        {"stack region next", Absloc(4, 0, fn(2)), Absloc(4, 1, fn(1)), true, false},
        {"stack function last", Absloc(4, 1, fn(1)), Absloc(4, 1, fn(2)), true, false},
        {"heap by address", Absloc(std::uint64_t(0x10)), Absloc(~std::uint64_t(0)), true, false},
        {"fourth kind all equivalent", Absloc(), Absloc(), false, false},
    };
    for (const auto &c : cases) {
        // Both directions are tried along with equality, because a map takes two keys as one when
        // neither is less. Equality that disagreed with that would make lookups and comparisons
        // give different answers.
        EXPECT_EQ(c.a < c.b, c.less) << c.what;
        EXPECT_EQ(c.b < c.a, c.greater) << c.what;
        EXPECT_EQ(c.a == c.b, !c.less && !c.greater) << c.what;
    }
}

TEST(Absloc, Text) {
    EXPECT_EQ(Absloc(x86_64::rsp).format(), "x86_64::rsp");
    // The region is printed before the offset, the reverse of the constructor's argument order:
    // (-16, 2) becomes S[2,-16]. The function is not part of the text.
    EXPECT_EQ(Absloc(-16, 2, nullptr).format(), "S[2,-16]");
    EXPECT_EQ(Absloc(std::uint64_t(0xBEEF)).format(), "H[0xbeef]");
    EXPECT_EQ(Absloc().format(), "U");
    // A register number that names no register still formats, with the placeholder name.
    EXPECT_EQ(Absloc(MachRegister(0x7fffffff)).format(), "<no register>");
    EXPECT_EQ(AbsRegion(Absloc(x86_64::rbp)).format(), "x86_64::rbp");
}

TEST(AbsRegion, OneLocationRegions) {
    AbsRegion r(Absloc(x86_64::rax));
    // The region's own type stays Unknown although it holds a register. Callers learn the kind
    // from absloc() or containsOfType().
    EXPECT_EQ(r.type(), Absloc::Unknown);
    EXPECT_EQ(r.absloc(), Absloc(x86_64::rax));
    EXPECT_FALSE(r.tree());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(r.containsOfType(Absloc::Register));
    EXPECT_FALSE(r.containsOfType(Absloc::Heap));
    EXPECT_TRUE(AbsRegion(Absloc(std::uint64_t(0))).containsOfType(Absloc::Heap));

}

TEST(AbsRegion, TreesCompareByValue) {
    using namespace Travex::Sollux;
    // Builds rax + k from new nodes at every call, so two trees with the same k share no pointers
    // and can only be equal by content.
    auto tree = [](std::uint64_t k) {
        return OmberAST::create(OMBEROperation(OMBEROperation::opAdd, 64),
                                VariableAST::create(AbsRegion(Absloc(x86_64::rax)), 0x10), ConstantAST::create(k, 64));
    };
    // Gives the regions one and the same heap location, so only the tree can tell them apart.
    auto region = [](const AST::Ptr &t) {
        AbsRegion r(Absloc(std::uint64_t(0x2000)));
        r.setTree(t);
        return r;
    };
    AbsRegion none = region(AST::Ptr());
    AbsRegion one = region(tree(1));
    AbsRegion oneAgain = region(tree(1)); // the same content, built apart
    AbsRegion two = region(tree(2));
    EXPECT_TRUE(one == oneAgain);
    EXPECT_FALSE(one < oneAgain || oneAgain < one);
    EXPECT_FALSE(one == two);
    // Exactly one direction must hold. Which of the two trees sorts first is left open.
    EXPECT_NE(one < two, two < one);
    EXPECT_FALSE(one == none);
    EXPECT_TRUE(none < one) << "no tree comes first";
    EXPECT_TRUE(none == region(AST::Ptr()));

    // Trees of each kind, in an order consistent with their equality.
    const AST::Ptr trees[] = {
        BottomAST::create(false), BottomAST::create(true), ConstantAST::create(1, 8), ConstantAST::create(1, 16),
        ConstantAST::create(2, 8), VariableAST::create(AbsRegion(Absloc(x86_64::rax)), 0),
        VariableAST::create(AbsRegion(Absloc(x86_64::rax)), 4), VariableAST::create(AbsRegion(Absloc(x86_64::rbx)), 4),
        OmberAST::create(OMBEROperation(OMBEROperation::opNegate), ConstantAST::create(1, 8)),
        tree(1), tree(2), OmberAST::create(OMBEROperation(OMBEROperation::opAdd, 64), tree(1), tree(2)),
    };
    // A tie in the order between two different trees would merge their keys, so the map must end
    // with as many entries as there are trees.
    std::map<AbsRegion, int> keys;
    for (const AST::Ptr &t : trees)
        keys[region(t)] = 0;
    ASSERT_EQ(keys.size(), sizeof trees / sizeof trees[0]) << "two different trees made one key";
    for (const AST::Ptr &a : trees)
        for (const AST::Ptr &b : trees) {
            // The trees are compared by value, not by pointer, and that answer is the yardstick
            // for both the equality and the order of the regions. The double loop takes pairs in
            // both orders and also pairs a tree with itself.
            const bool equal = *a == *b;
            EXPECT_EQ(equal, region(a) == region(b)) << a->format() << " " << b->format();
            EXPECT_EQ(equal, !(region(a) < region(b)) && !(region(b) < region(a))) << a->format() << " " << b->format();
        }
    // A tree built anew must find the key stored earlier, so lookup cannot depend on which nodes
    // were used to insert it.
    EXPECT_EQ(keys.count(region(OmberAST::create(OMBEROperation(OMBEROperation::opAdd, 64), tree(1), tree(2)))), 1u);
}

TEST(AssignmentPtrValueComp, AddressThenOutputRegion) {
    auto a = [](std::uint64_t addr, const MachRegister &r) {
        return Assignment::Ptr(new Assignment(addr, AbsRegion(Absloc(r))));
    };
    AssignmentPtrValueComp less;
    // The address outranks the output: rax sorts before rdi, yet the assignment to rdi comes first
    // because 0x10 is below 0x20.
    EXPECT_TRUE(less(a(0x10, x86_64::rdi), a(0x20, x86_64::rax)));
    EXPECT_FALSE(less(a(0x20, x86_64::rax), a(0x10, x86_64::rdi)));
    EXPECT_TRUE(less(a(0x10, x86_64::rax), a(0x10, x86_64::rbx)));
    // Two separate objects with equal address and output are equivalent, so a set ordered by this
    // comparison keeps just one of them.
    EXPECT_FALSE(less(a(0x10, x86_64::rax), a(0x10, x86_64::rax)));
}

TEST(Assignment, ConverterMadeAssignmentKeepsItsContextAndFormats) {
    // Only the address, output and inputs are formatted; the instruction copy is shared.
    boost::shared_ptr<Brennac::Instruction> none;
    // A null instruction is accepted. The output is the last argument here but leads the formatted
    // text.
    Assignment made(none, 0x40100a, nullptr, nullptr,
                    {AbsRegion(Absloc(x86_64::rdi)), AbsRegion(Absloc(-16, 2, nullptr))},
                    AbsRegion(Absloc(x86_64::rax)));
    EXPECT_EQ(made.format(), "x86_64::rax@40100a(x86_64::rdi,S[2,-16])");
    EXPECT_EQ(made.inputs().size(), 2u);
    EXPECT_EQ(Assignment(0, AbsRegion(Absloc(x86_64::rsp))).format(), "x86_64::rsp@0()");
    // The short constructor leaves the instruction null, so code that reads insn() has to test it
    // first.
    EXPECT_FALSE(Assignment(0, AbsRegion(Absloc(x86_64::rsp))).insn());
}

} // namespace
