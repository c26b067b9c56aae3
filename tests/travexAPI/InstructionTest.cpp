// Instructions and registers of the public interface: the point before an instruction.
#include "Instrumenter.h"
#include "Quorin_instruction.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The least surroundings an instruction needs to make a point. The members hold each other's
// addresses, so their order matters (func takes &as, bblock takes &func and &block), and a Program
// must not be copied or moved.
struct Program {
    AddressSpace as;
    Quorin_addressSpace pub;
    func_instance func{&as};
    block_instance block;
    Quorin_basicBlock bblock{&func, &block};
    Program() { as.up = &pub; }
};

TEST(InstructionTest, InstPointIsThePreInstructionPoint) {
    Program p;
    Quorin_instruction insn(new internal_instruction, 0x401000);
    // The parent is set by hand; the function and block expected in the point below are the ones
    // this basic block was built from.
    insn.parent = &p.bblock;
    Quorin_point *pt = insn.getInstPoint();
    ASSERT_NE(pt, nullptr);
    ASSERT_EQ(p.pub.points.size(), 1u);
    // The address space's list holds the point through a smart pointer, so the returned pointer is
    // not the test's to delete.
    EXPECT_EQ(pt, p.pub.points[0].get());
    EXPECT_EQ(pt->kind, 5);
    EXPECT_EQ(pt->func, nullptr);
    ASSERT_NE(pt->point, nullptr);
    EXPECT_EQ(pt->point->kind, instPoint::PreInsn);
    EXPECT_EQ(pt->point->func, &p.func);
    EXPECT_EQ(pt->point->block, &p.block);
    EXPECT_EQ(pt->point->addr, 0x401000u);
    EXPECT_TRUE(pt->point->emptyInsn);
    EXPECT_FALSE(pt->point->trusted);
}

TEST(InstructionTest, NoPointWritesTheFailingLine) {
    Program p;
    p.pub.giveNone = true;
    Quorin_instruction insn(nullptr, 0x401000);
    insn.parent = &p.bblock;
    // Capture has to start before the call that writes the message. The two searches below leave
    // out what stands between the brackets, so the test doesn't depend on a line number.
    testing::internal::CaptureStderr();
    EXPECT_EQ(insn.getInstPoint(), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quorin_instruction.cpp["), std::string::npos) << err;
    EXPECT_NE(err.find("]:  getInstPoint failing!\n"), std::string::npos) << err;
}

TEST(InstructionDeathTest, InstPointNeedsThePublicAddressSpace) {
    Program p;
    // Undoes the link that Program's constructor made; the process must then die with "bpproc" in
    // its error output.
    p.as.up = nullptr;
    Quorin_instruction insn(nullptr, 0x401000);
    insn.parent = &p.bblock;
    EXPECT_DEATH(insn.getInstPoint(), "bpproc");
}

TEST(InstructionTest, FreshInstructionDescribesNoAccess) {
    Quorin_instruction insn(new internal_instruction, 7);
    EXPECT_EQ(insn.getNumberOfAccesses(), 0u);
    // Both access slots are asked, although the count is 0: they must answer with false and -1
    // rather than with leftover values.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(insn.isALoad(i));
        EXPECT_FALSE(insn.isAStore(i));
        EXPECT_EQ(insn.prefetchType_NP(i), -1);
        EXPECT_EQ(insn.conditionCode_NP(i), -1);
        EXPECT_FALSE(insn.isNonTemporal_NP(i));
    }
    EXPECT_EQ(Quorin_instruction::nmaxacc_NP, 2u);
}

TEST(RegisterTest, NameIsTheRegistersName) {
    // Despite the variable's name this is the stack pointer, hence the "x86_64::rsp" expected
    // below.
    Travex::MachRegister rax = Travex::MachRegister::getStackPointer(Travex::Arch_x86_64);
    Quorin_register r(rax);
    EXPECT_EQ(r.name(), rax.name());
    EXPECT_EQ(r.name(), "x86_64::rsp");
}

} // namespace
