// The instruction's category and operands one by one, and the register kinds analyses ask about.
#include "InstructionDecoder.h"
#include "MachRegister.h"

#include <gtest/gtest.h>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

// Decodes the first instruction of the bytes as 64-bit code.
Instruction decode64(std::vector<unsigned char> bytes) {
    InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
    return d.decode();
}

TEST(InstructionKind, CategoriesFollowTheIdentity) {
    // Conditional and unconditional jumps share cat_branch. The last row, 0xff 0xff, is no valid
    // instruction and lands in cat_none together with nop.
    struct Case {
        std::vector<unsigned char> bytes;
        InsnCategory cat;
    } cases[] = {{{0xe8, 0, 0, 0, 0}, cat_call},   {{0xc3}, cat_return}, {{0x74, 0x02}, cat_branch},
                 {{0xeb, 0x00}, cat_branch},       {{0x39, 0xc3}, cat_compare}, {{0x0f, 0x05}, cat_syscall},
                 {{0x90}, cat_none},               {{0xff, 0xff}, cat_none}};
    for (const Case &c : cases)
        EXPECT_EQ(decode64(c.bytes).getCategory(), c.cat) << decode64(c.bytes).format();
    EXPECT_EQ(Instruction().getCategory(), cat_none);
}

TEST(InstructionKind, OperandsOneByOne) {
    Instruction add = decode64({0x01, 0xc3}); // add %eax,%ebx
    ASSERT_TRUE(add.getOperand(0).getValue());
    // getOperand(i) has to agree with the element of operands() at the same index, in text and in
    // access.
    EXPECT_EQ(add.getOperand(0).format(Arch_x86_64), add.operands()[0].format(Arch_x86_64));
    EXPECT_EQ(add.getOperand(1).isWritten(), add.operands()[1].isWritten());
    // An index just past the end, like a negative one, gives an operand without a value instead of
    // failing, so callers can probe by testing getValue().
    EXPECT_FALSE(add.getOperand(int(add.operands().size())).getValue());
    EXPECT_FALSE(add.getOperand(-1).getValue());
}

TEST(MachRegisterKinds, FlagsZeroFlagsAndStackPointers) {
    EXPECT_TRUE(x86::zf.isFlag());
    EXPECT_TRUE(x86::cf.isFlag());
    EXPECT_TRUE(aarch64::c.isFlag());
    EXPECT_FALSE(x86::eflags.isFlag()) << "the register that holds the flags is no single flag";
    EXPECT_FALSE(x86_64::rax.isFlag());
    EXPECT_FALSE(MachRegister().isFlag());
    EXPECT_TRUE(x86::zf.isZeroFlag());
    EXPECT_TRUE(aarch64::z.isZeroFlag());
    EXPECT_FALSE(x86::sf.isZeroFlag());
    // The 32-bit esp of x86-64 counts as well. PowerPC has no dedicated stack pointer and uses r1
    // by convention.
    for (MachRegister r : {x86::esp, x86_64::rsp, x86_64::esp, aarch64::sp, ppc32::r1, ppc64::r1})
        EXPECT_TRUE(r.isStackPointer()) << r.name();
    // Frame pointers do not count, and the invalid register answers false.
    for (MachRegister r : {x86::ebp, x86_64::rbp, aarch64::x29, ppc32::r2, MachRegister()})
        EXPECT_FALSE(r.isStackPointer()) << r.name();
}

} // namespace
