// The instruction IR stand-in: kind tests, constants, widths and instruction records.
#include "QvAsmInstruction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace QvAsmBuild;

namespace {

// Which kind tests accept a node, as a string of letters in the order of the tests below.
std::string kinds(QvNode *n) {
    std::string s;
    s += isQvAsmArmv8Instruction(n) ? "A" : "-";
    s += isQvAsmPowerpcInstruction(n) ? "P" : "-";
    s += isQvAsmValueExpression(n) ? "V" : "-";
    s += isQvAsmIntegerValueExpression(n) ? "I" : "-";
    s += isQvAsmRegisterReferenceExpression(n) ? "R" : "-";
    s += isQvAsmDirectRegisterExpression(n) ? "D" : "-";
    s += isQvAsmIndirectRegisterExpression(n) ? "N" : "-";
    s += isQvAsmMemoryReferenceExpression(n) ? "M" : "-";
    s += isQvAsmBinaryExpression(n) ? "B" : "-";
    s += isQvAsmBinaryAdd(n) ? "+" : "-";
    s += isQvAsmBinaryMultiply(n) ? "*" : "-";
    s += isQvAsmBinaryLsl(n) ? "<" : "-";
    s += isQvAsmBinaryAsr(n) ? "a" : "-";
    s += isQvAsmBinaryLsr(n) ? ">" : "-";
    return s;
}

// Each row holds a builder, not a node, so nothing is allocated until the loop reaches that row.
// The expected string covers all fourteen tests, so a wrongly accepted kind fails as well as a
// wrongly refused one.
TEST(QvAsmInstruction, KindTestsAcceptTheClassAndItsBases) {
    const RegisterDescriptor x0(0, 0, 0, 64);
    struct Case {
        std::function<QvNode *()> build;
        const char *kinds;
        const char *className;
    } cases[] = {
        {[] { return new QvAsmArmv8Instruction(0, 6, {}); }, "A-------------",
         "QvAsmArmv8Instruction"},
        {[] { return new QvAsmPowerpcInstruction(0, 1, {}); }, "-P------------",
         "QvAsmPowerpcInstruction"},
        {[] { return new QvAsmInstruction(); }, "--------------", "QvAsmInstruction"},
        {[] { return integer(1, 8); }, "--VI----------", "QvAsmIntegerValueExpression"},
        {[&] { return reg(x0); }, "----RD--------", "QvAsmDirectRegisterExpression"},
        {[&] { return new QvAsmIndirectRegisterExpression(x0, x0, x0, 0, 1); }, "----R-N-------",
         "QvAsmIndirectRegisterExpression"},
        {[&] { return mem(reg(x0), 32); }, "-------M------", "QvAsmMemoryReferenceExpression"},
        {[&] { return add(reg(x0), integer(1, 8)); }, "--------B+----", "QvAsmBinaryAdd"},
        {[&] { return multiply(reg(x0), integer(1, 8)); }, "--------B-*---", "QvAsmBinaryMultiply"},
        {[&] { return new QvAsmBinaryLsl(reg(x0), integer(1, 8)); }, "--------B--<--",
         "QvAsmBinaryLsl"},
        {[&] { return new QvAsmBinaryAsr(reg(x0), integer(1, 8)); }, "--------B---a-",
         "QvAsmBinaryAsr"},
        {[&] { return new QvAsmBinaryLsr(reg(x0), integer(1, 8)); }, "--------B---->",
         "QvAsmBinaryLsr"},
        {[&] { return new QvAsmOperandList(); }, "--------------", "QvAsmOperandList"},
    };
    for (const Case &c : cases) {
        // The node is deleted through its base class, which is only defined behaviour if QvNode
        // has a virtual destructor.
        std::unique_ptr<QvNode> node(c.build());
        EXPECT_EQ(c.kinds, kinds(node.get())) << c.className;
        EXPECT_EQ(c.className, node->class_name());
    }
    // A null pointer must be refused by every kind test without being dereferenced.
    EXPECT_EQ("--------------", kinds(nullptr));
}

TEST(QvAsmInstruction, IntegerConstants) {
    struct Case {
        std::uint64_t value;
        std::size_t nbits;
        // Expected value after cutting to nbits: 0x1ff in 8 bits keeps 0xff.
        std::uint64_t absolute;
        // The same bits read as two's complement, where the top bit of the width is the sign: 0x80
        // in 8 bits is 128 - 256 = -128, and the single bit 1 is 1 - 2 = -1.
        std::int64_t signedValue;
    } cases[] = {
        {0x7f, 8, 0x7f, 127},
        {0x80, 8, 0x80, -128},
        {0x1ff, 8, 0xff, -1}, // bits above the width are dropped
        {1, 1, 1, -1},
        {0, 1, 0, 0},
        {0xfff, 12, 0xfff, -1},
        {0x800, 12, 0x800, -2048},
        {~std::uint64_t(0), 64, ~std::uint64_t(0), -1},
        {0x7fffffffffffffff, 64, 0x7fffffffffffffff, 0x7fffffffffffffff},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QvAsmIntegerValueExpression> e(integer(c.value, c.nbits));
        EXPECT_EQ(c.nbits, e->get_significantBits());
        EXPECT_EQ(c.nbits, e->get_nBits());
        EXPECT_EQ(c.absolute, e->get_absoluteValue()) << c.value << " " << c.nbits;
        // A width argument of 0 asks for the whole constant, the same as giving no argument.
        EXPECT_EQ(c.absolute, e->get_absoluteValue(0));
        EXPECT_EQ(c.signedValue, e->get_signedValue()) << c.value << " " << c.nbits;
        // The free function takes any value expression and must agree with the member on integers.
        EXPECT_EQ(c.signedValue, QvInterface::getAsmSignedConstant(e.get()));
    }
    std::unique_ptr<QvAsmIntegerValueExpression> e(integer(0x1234, 16));
    // A narrower request keeps the low bits, so 0x1234 gives 0x34 for 8. A request wider than the
    // constant adds only zeros, as the 32-bit one shows.
    EXPECT_EQ(0x34u, e->get_absoluteValue(8));
    EXPECT_EQ(0x1234u, e->get_absoluteValue(32));
    // Widths 0 and 65 are the nearest ones outside the accepted range of 1 to 64. The death test
    // runs the call in a child process and matches the message on its stderr.
    EXPECT_DEATH(integer(1, 0), "required: significantBits > 0 && significantBits <= 64");
    EXPECT_DEATH(integer(1, 65), "required: significantBits > 0 && significantBits <= 64");
}

TEST(QvAsmInstruction, WidthsComeFromTypes) {
    // The last argument is the register's width in bits, which reg() turns into the expression's
    // type.
    const RegisterDescriptor w1(0, 1, 0, 32), b2(0, 2, 0, 8);
    std::unique_ptr<QvAsmExpression> r(reg(w1));
    EXPECT_EQ(32u, r->get_nBits());
    // This compares pointers: the expression must refer to the shared type object, not to an equal
    // copy.
    EXPECT_EQ(QvAsmIntegerType::instance(32), r->get_type());
    // One type object per width.
    EXPECT_EQ(QvAsmIntegerType::instance(17), QvAsmIntegerType::instance(17));
    EXPECT_NE(QvAsmIntegerType::instance(17), QvAsmIntegerType::instance(18));

    // A binary expression without a type of its own takes the wider operand's.
    std::unique_ptr<QvAsmExpression> sum(add(reg(b2), reg(w1)));
    // The 32-bit operand is on the right, so a sum that simply took its left operand's width would
    // give 8 and fail here.
    EXPECT_EQ(32u, sum->get_nBits());
    std::unique_ptr<QvAsmExpression> typed(
        new QvAsmBinaryAdd(reg(b2), reg(b2), QvAsmIntegerType::instance(16)));
    // A type given to the constructor wins over the operands, which are both 8 bits wide.
    EXPECT_EQ(16u, typed->get_nBits());

    std::unique_ptr<QvAsmExpression> m(mem(reg(w1), 16));
    // The width is that of the value in memory, 16, not that of the 32-bit register holding the
    // address.
    EXPECT_EQ(16u, m->get_nBits());

    // A register expression without a type reports width 0; it does not fall back on its
    // descriptor's 32 bits.
    r->set_type(nullptr);
    EXPECT_EQ(0u, r->get_nBits());
    QvAsmType base;
    // The plain base type has no width of its own and answers with all bits set, which is
    // different from the 0 of a missing type.
    EXPECT_EQ(~std::uint64_t(0), base.get_nBits());
}

TEST(QvAsmInstruction, InstructionsKeepTheirAddressBytesAndOperands) {
    const RegisterDescriptor x0(0, 0, 0, 64);
    // The raw pointers are kept so that the operand list can be compared with them later: it must
    // hold these very nodes, in this order.
    QvAsmExpression *dst = reg(x0);
    QvAsmExpression *src = mem(add(reg(x0), integer(8, 64)), 64);
    QvAsmArmv8Instruction insn(0x4000, 250, {0x00, 0x04, 0x40, 0xf9}, {dst, src});
    EXPECT_EQ(0x4000u, insn.get_address());
    EXPECT_EQ(250, insn.get_kind());
    // The size is the number of raw bytes passed in.
    EXPECT_EQ(4u, insn.get_size());
    EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0x04, 0x40, 0xf9}), insn.get_raw_bytes());
    ASSERT_NE(nullptr, insn.get_operandList());
    EXPECT_EQ((QvAsmExpressionPtrList{dst, src}), insn.get_operandList()->get_operands());
    // The accessor gives the instruction's own list, so an operand appended through it is seen by
    // the next call.
    insn.get_operandList()->append_operand(integer(3, 8));
    EXPECT_EQ(3u, insn.get_operandList()->get_operands().size());

    QvAsmInstruction bare;
    EXPECT_EQ(0u, bare.get_address());
    EXPECT_EQ(0u, bare.get_size());
    // An instruction built without operands still has a list, an empty one, so callers can
    // dereference it.
    EXPECT_TRUE(bare.get_operandList()->get_operands().empty());

    // The kind test returns the pointer with its narrower type, or null for another kind, hence
    // the assertion before it is used.
    QvAsmMemoryReferenceExpression *m = isQvAsmMemoryReferenceExpression(src);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, m->get_segment());
    QvAsmBinaryAdd *address = isQvAsmBinaryAdd(m->get_address());
    ASSERT_NE(nullptr, address);
    EXPECT_EQ(x0, isQvAsmRegisterReferenceExpression(address->get_lhs())->get_descriptor());
    EXPECT_EQ(8u, isQvAsmIntegerValueExpression(address->get_rhs())->get_absoluteValue());
}

TEST(QvAsmInstruction, CompositesNeedTheirParts) {
    const RegisterDescriptor x0(0, 0, 0, 64);
    // The parts are checked in the constructing call itself, and the message names the missing
    // one. In the two sums the other operand is valid, so only the named one can stop the program.
    EXPECT_DEATH(mem(nullptr, 64), "null pointer: address");
    EXPECT_DEATH(add(nullptr, reg(x0)), "null pointer: lhs");
    EXPECT_DEATH(add(reg(x0), nullptr), "null pointer: rhs");
    // Only integer constants have a signed value.
    struct FloatConstant : QvAsmValueExpression {
        // It is a value expression with an ordinary 32-bit type but not an integer constant, so
        // only its class can make the call below fail.
        FloatConstant() : QvAsmValueExpression(QvAsmIntegerType::instance(32)) {}
    } fp;
    EXPECT_DEATH(QvInterface::getAsmSignedConstant(&fp), "null pointer: integer");
}

} // namespace
