/*
 * Exercises the operand expression tree: result types and sizes, values, comparison, binding, and
 * the printed form. A probe class that counts strict comparisons shows when equality is settled
 * before the node's own check runs. Later tests build real trees of registers, immediates, sums
 * and dereferences, bind values into them, and print them through the architecture formatters, so
 * a change in those formatters' texts can fail here too.
 */
#include "BinaryFunction.h"
#include "Dereference.h"
#include "Expression.h"
#include "Immediate.h"
#include "Register.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

// An expression type of its own that counts how often its strict comparison runs.
class Probe : public Expression {
public:
    explicit Probe(Result_Type t = u32) : Expression(t) {}
    explicit Probe(MachRegister r) : Expression(r) {}
    // Mutable because the strict comparison that counts itself is const.
    mutable int strictCalls = 0;
    bool strictAnswer = true;

    void getChildren(std::vector<InstructionAST::Ptr> &) const override {}
    void getChildren(std::vector<Expression::Ptr> &) const override {}
    void getUses(std::set<InstructionAST::Ptr> &) override {}
    bool isUsed(InstructionAST::Ptr) const override { return false; }
    std::string format(Architecture, formatStyle) const override { return "probe"; }
    std::string format(formatStyle) const override { return "probe"; }

protected:
    bool isStrictEqual(const InstructionAST &) const override {
        ++strictCalls;
        return strictAnswer;
    }
};

// Adds nothing but a distinct dynamic type, which is what the type comparison below needs.
class OtherProbe : public Probe {};

// The array is indexed by the numeric value of Result_Type, so its order must follow the
// enumeration. Values 27 and 31 lie past the table and must report size 0.
TEST(Expression, SizeOfEveryType) {
    // The x87 memory types follow m512: the 80-bit real, the environments and the saved
    // states of both operand sizes; then the tile register.
    const unsigned bytes[] = {1, 1, 1, 2, 2, 3, 4, 4, 6, 6, 8, 8, 4, 8, 0, 0, 16, 24, 32, 0, 64, 10, 14, 28, 94, 108, 1024};
    for (int t = 0; t < 27; ++t)
        EXPECT_EQ(bytes[t], Probe(static_cast<Result_Type>(t)).size()) << "type " << t;
    EXPECT_EQ(0u, Probe(static_cast<Result_Type>(27)).size());
    EXPECT_EQ(0u, Probe(static_cast<Result_Type>(31)).size());
}

// A node made from a register takes its type from that register and starts undefined with value 0.
// With no register the type is bit_flag, whose size is 1 although the register has 0 bytes.
TEST(Expression, TypeFromRegisterSize) {
    struct { MachRegister reg; Result_Type type; unsigned size; } cases[] = {
        {MachRegister(), bit_flag, 1},   // no register: 0 bytes
        {x86_64::al, u8, 1},       {x86_64::ax, u16, 2},       {x86_64::eax, u32, 4},
        {x86_64::rax, u64, 8},     {x86_64::st0, dp_float, 8}, {x86_64::xmm3, dbl128, 16},
        {x86_64::ymm31, m256, 32}, {x86_64::zmm0, m512, 64},   {x86::esp, u32, 4},
        {x86_64::tmm7, m8192, 1024},
    };
    for (const auto &c : cases) {
        Probe p(c.reg);
        EXPECT_EQ(c.type, p.eval().type) << c.reg.name();
        EXPECT_FALSE(p.eval().defined) << c.reg.name();
        EXPECT_EQ(0u, p.eval().val) << c.reg.name();
        EXPECT_EQ(c.size, p.size()) << c.reg.name();
    }
}

// Setting a value replaces the type as well, so this 2-byte node becomes an 8-byte one. Clearing
// removes just the defined mark: type and bits stay, and a reader must check the mark before
// trusting the value.
TEST(Expression, ValueSetClearedAndTypeKept) {
    Probe p(u16);
    EXPECT_FALSE(p.eval().defined);
    p.setValue(Result(s64, 0x1234));
    EXPECT_TRUE(p.eval().defined);
    EXPECT_EQ(s64, p.eval().type);
    EXPECT_EQ(0x1234u, p.eval().val);
    EXPECT_EQ(8u, p.size());
    p.clearValue();
    EXPECT_FALSE(p.eval().defined);
    EXPECT_EQ(s64, p.eval().type);
    EXPECT_EQ(0x1234u, p.eval().val);
    EXPECT_EQ(8u, p.size());
}

TEST(Expression, WildcardEqualsAnythingInEitherOrder) {
    Probe probe;
    // If the strict check ran, it would answer false and fail the comparison; the zero count at
    // the end confirms that it was never asked.
    probe.strictAnswer = false;
    RegisterAST reg(x86_64::rax);
    Immediate imm(Result(u32, 7));
    DummyExpr other;
    const InstructionAST *all[] = {&probe, &reg, &imm, &other, &dummyExpr};
    for (const InstructionAST *x : all) {
        EXPECT_TRUE(dummyExpr == *x);
        EXPECT_TRUE(*x == dummyExpr);
    }
    EXPECT_EQ(0, probe.strictCalls);
}

// Both probes would answer true if asked, so the false results and zero counts show that differing
// types settle the matter first.
TEST(Expression, DifferentTypesCompareFalseWithoutStrictCheck) {
    Probe a;
    OtherProbe b;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    EXPECT_EQ(0, a.strictCalls);
    EXPECT_EQ(0, b.strictCalls);

    Probe c;
    EXPECT_TRUE(a == c);
    // For nodes of the same type the left operand's strict check runs, and its answer decides.
    EXPECT_EQ(1, a.strictCalls);
    a.strictAnswer = false;
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a != c);
}

// The pattern is a separate object, so a match rests on equality and not on identity. A node that
// does not match returns false and keeps its undefined value.
TEST(Expression, BindGivesTheValueOnlyToEqualNodes) {
    RegisterAST rax(x86_64::rax), rbx(x86_64::rbx);
    RegisterAST pattern(x86_64::rax);
    EXPECT_TRUE(rax.bind(&pattern, Result(u64, 0x1000)));
    EXPECT_TRUE(rax.eval().defined);
    EXPECT_EQ(0x1000u, rax.eval().val);
    EXPECT_FALSE(rbx.bind(&pattern, Result(u64, 0x1000)));
    EXPECT_FALSE(rbx.eval().defined);
    // The wildcard as a pattern matches any node.
    EXPECT_TRUE(rbx.bind(&dummyExpr, Result(u64, 5)));
    EXPECT_EQ(5u, rbx.eval().val);
}

// Binding the sum passes the value down to the register inside it, after which the sum can be
// computed: 0x401000 - 8 = 0x400ff8. The immediate is signed, so -8 must extend to 64 bits before
// the addition.
TEST(Expression, BindReachesNodesInsideATree) {
    auto base = boost::make_shared<RegisterAST>(x86_64::rip);
    auto sum = boost::make_shared<BinaryFunction>(base, boost::make_shared<Immediate>(Result(s32, -8)),
                                                  u64, BinaryFunction::add);
    EXPECT_FALSE(sum->eval().defined);
    RegisterAST rip(x86_64::rip);
    EXPECT_TRUE(sum->bind(&rip, Result(u64, 0x401000)));
    EXPECT_TRUE(sum->eval().defined);
    EXPECT_EQ(0x400ff8u, sum->eval().val);
    // Printing still shows the register and displacement, not the computed address, even though
    // the register now has a value.
    Dereference load(sum, u32);
    EXPECT_EQ("-0x8(%rip)", load.format(Arch_x86_64));
}

TEST(Expression, WildcardShape) {
    std::vector<InstructionAST::Ptr> kids;
    std::vector<Expression::Ptr> ekids;
    std::set<InstructionAST::Ptr> uses;
    dummyExpr.getChildren(kids);
    dummyExpr.getChildren(ekids);
    dummyExpr.getUses(uses);
    EXPECT_TRUE(kids.empty());
    EXPECT_TRUE(ekids.empty());
    EXPECT_TRUE(uses.empty());
    // The wildcard counts as used by anything, a null pointer included, and matches any register.
    EXPECT_TRUE(dummyExpr.isUsed(InstructionAST::Ptr()));
    EXPECT_TRUE(dummyExpr.checkRegID(x86_64::rcx));
    EXPECT_EQ("[WILDCARD]", dummyExpr.format(Arch_x86_64));
    EXPECT_EQ("[WILDCARD]", dummyExpr.format());
    EXPECT_EQ(u8, dummyExpr.eval().type);
    EXPECT_EQ(1u, dummyExpr.size());
    EXPECT_FALSE(dummyExpr.isFlag());
    // Probe does not override checkRegID, so this is the base class's answer.
    EXPECT_FALSE(Probe().checkRegID(x86_64::rcx));
}

// Whole trees are printed here, so the nodes must pass their operands to the formatter in the
// shapes it accepts. The indexed case nests (rbx + rcx * 4) + 8, which prints as 0x8(%rbx,%rcx,4).
// Signedness matters for immediates: the same bits of -2 print as $0xfe for u8 and $-0x2 for s8.
TEST(OperandNodes, PrintThroughTheFormatters) {
    auto reg = [](MachRegister r) { return boost::make_shared<RegisterAST>(r); };
    auto imm = [](Result_Type t, std::uint64_t v) { return boost::make_shared<Immediate>(Result(t, v)); };
    auto bin = [](Expression::Ptr a, Expression::Ptr b, BinaryFunction::Function f) {
        return boost::make_shared<BinaryFunction>(a, b, u64, f);
    };
    // The scale must be the right operand of the product, as in the formatter's own scaled-index
    // rule.
    auto index = bin(reg(x86_64::rcx), imm(u8, 4), BinaryFunction::mult);
    struct { const char *what; Expression::Ptr e; std::string att; } cases[] = {
        {"register", reg(x86_64::r12d), "%r12d"},
        {"unsigned immediate cut to its type", imm(u8, static_cast<std::uint64_t>(-2)), "$0xfe"},
        {"signed immediate by its magnitude", imm(s8, static_cast<std::uint64_t>(-2)), "$-0x2"},
        {"64-bit immediate", imm(u64, 0x123456789abcdefULL), "$0x123456789abcdef"},
        {"zero", imm(u32, 0), "$0x0"},
        {"register dereference", boost::make_shared<Dereference>(reg(x86_64::rbp), u64), "(%rbp)"},
        {"base plus displacement", boost::make_shared<Dereference>(bin(reg(x86_64::rax), imm(s8, 0x10), BinaryFunction::add), u32),
         "0x10(%rax)"},
        {"base, index, scale, displacement",
         boost::make_shared<Dereference>(bin(bin(reg(x86_64::rbx), index, BinaryFunction::add), imm(s32, 8), BinaryFunction::add), u32),
         "0x8(%rbx,%rcx,4)"},
        {"segment before the address", boost::make_shared<Dereference>(imm(u32, 0x28), u64, x86_64::fs), "%fs:0x28"},
    };
    // For these operands, formatting without an architecture must give the same text as asking for
    // x86-64.
    for (const auto &c : cases) {
        EXPECT_EQ(c.att, c.e->format(Arch_x86_64)) << c.what;
        EXPECT_EQ(c.att, c.e->format()) << c.what;
    }
}

TEST(OperandNodes, RegistersPrintByArchitectureWhateverWasPrintedBefore) {
    // Registers that share a family and number across architectures, printed in turn through
    // several formatters, each time by the formatter asked for.
    struct { MachRegister r; Architecture arch; const char *text; } cases[] = {
        {x86_64::rax, Arch_x86_64, "%rax"}, {x86::eax, Arch_x86, "%eax"},
        {aarch64::x0, Arch_aarch64, "X0"},  {ppc64::r0, Arch_ppc64, "r0"},
        {x86_64::rax, Arch_aarch64, "RAX"}, {x86_64::rax, Arch_ppc32, "rax"},
        {x86::eax, Arch_x86_64, "%eax"},    {x86_64::xmm16, Arch_x86_64, "%xmm16"},
        {x86_64::ymm0, Arch_x86_64, "%ymm0"}, {ppc64::pc, Arch_ppc64, ""},
    };
    // From the second round on, each register has already been printed by other formatters. Text
    // remembered without regard to the architecture would show up here: rax must stay %rax for
    // x86-64, RAX for ARM and plain rax for PowerPC.
    for (int round = 0; round < 3; ++round)
        for (const auto &c : cases)
            EXPECT_EQ(c.text, RegisterAST(c.r).format(c.arch)) << c.r.name() << " " << std::hex << c.arch;
}

TEST(OperandNodes, UsesAndRegisterChecks) {
    auto rax = boost::make_shared<RegisterAST>(x86_64::rax);
    auto rbx = boost::make_shared<RegisterAST>(x86_64::rbx);
    auto sum = boost::make_shared<BinaryFunction>(rax, rbx, u64, BinaryFunction::add);
    Dereference d(sum, u64);
    // The uses are the two registers at the leaves; neither the sum nor the dereference counts
    // itself. The set holds shared pointers, so count finds the very nodes put into the tree,
    // whereas isUsed below compares by value and accepts a fresh register object.
    std::set<InstructionAST::Ptr> uses;
    d.getUses(uses);
    EXPECT_EQ(2u, uses.size());
    EXPECT_TRUE(uses.count(rax));
    EXPECT_TRUE(uses.count(rbx));
    EXPECT_TRUE(d.isUsed(boost::make_shared<RegisterAST>(x86_64::rbx)));
    EXPECT_FALSE(d.isUsed(boost::make_shared<RegisterAST>(x86_64::rcx)));
    EXPECT_TRUE(d.checkRegID(x86_64::rax));
    // The check wants the exact register: eax does not match, although it is the low half of rax.
    EXPECT_FALSE(d.checkRegID(x86_64::eax));
}

} // namespace
