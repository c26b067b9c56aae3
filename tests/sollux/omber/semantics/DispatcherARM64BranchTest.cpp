// The AArch64 branches against unicorn: every class, taken and not taken, from random
// pre-states; the link and the fall-through as the address after the branch; and the pc of a
// conditional branch over symbolic flags as one unfolded choice.
#include "DispatcherARM64Execution.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace ArmTest;
using SemanticsHarness::Access;
using SemanticsHarness::ByteMemory;
using SemanticsHarness::Isa;
using SemanticsHarness::RegisterFile;
using SemanticsHarness::UnicornRunner;
using SemanticsHarness::assembleWord;
using SemanticsHarness::hex;
using Travex::AST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;

const std::uint64_t next = insnAddress + 4;

struct Row {
    std::string line;
    bool conditional; // both outcomes must occur
    bool throughRegister = false; // x5 and x30 hold targets
};

// The emulator fetches at the target, so targets lie on the code page or the pages beside it.
ByteMemory targetPages() {
    SemanticsHarness::Page below, above;
    below.base = insnAddress - 0x1000;
    above.base = insnAddress + 0x1000;
    below.bytes.resize(0x1000);
    above.bytes.resize(0x1000);
    return ByteMemory({below, above}, false);
}

std::uint64_t randomTarget(std::mt19937_64 &rng) {
    return insnAddress - 0x1000 + (rng() % 0x3000) / 4 * 4;
}

// Random registers in which x5, the register tested or branched through, is often 0 in all
// its bits or in its low half only, and whose zero-register area holds garbage.
RegisterFile preState(std::mt19937_64 &rng) {
    RegisterFile regs = SemanticsHarness::randomRegisters(Isa::AArch64, rng);
    switch (rng() % 4) {
    case 0:
        regs.write(x(5), 0);
        break;
    case 1:
        regs.write(x(5), (rng() | 1) << 32);
        break;
    default:
        break;
    }
    regs.setArea(armv8_regclass_gpr, 31, rng());
    return regs;
}

std::vector<Row> rows() {
    std::vector<Row> out = {
        {"b #64", false},          {"b #-1024", false},         {"bl #128", false},
        {"bl #-4", false},         {"br x5", false, true},      {"blr x5", false, true},
        {"blr x30", false, true},  {"br x30", false, true},     {"cbz x5, #32", true},
        {"cbz w5, #-32", true},    {"cbnz x5, #8", true},       {"cbnz w5, #4096", true},
        {"tbz w5, #0, #16", true}, {"tbz w5, #31, #-16", true}, {"tbz x5, #63, #64", true},
        {"tbz x5, #32, #8", true}, {"tbnz x5, #0, #8", true},   {"tbnz w5, #31, #12", true},
        {"tbnz x5, #63, #-8", true}, {"cbz xzr, #20", false},   {"cbnz wzr, #20", false},
    };
    static const char *const codes[16] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                                          "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
    for (unsigned c = 0; c < 16; ++c)
        out.push_back({std::string("b.") + codes[c] + " #40", c < 14});
    return out;
}

// Every reading of the widths the trees leave unstated gives the machine's result.
TEST(Arm64Branches, EveryClassAgreesWithUnicornTakenAndNot) {
    std::mt19937_64 rng(2026);
    UnicornRunner runner(Isa::AArch64);
    for (const Row &row : rows()) {
        const std::uint32_t word = assembleWord(Isa::AArch64, row.line);
        std::set<bool> taken;
        for (int i = 0; i < 48; ++i) {
            RegisterFile before = preState(rng);
            if (row.throughRegister) {
                before.write(x(5), randomTarget(rng));
                before.write(x(30), randomTarget(rng));
            }
            for (const NamedReading &reading : everyReading) {
                Execution e = execute(runner, word, before, targetPages(), reading.reading);
                ASSERT_EQ(e.differences, "")
                    << row.line << " read at " << reading.name << " with x5 "
                    << hex(before.read(x(5))) << ", x30 " << hex(before.read(x(30)))
                    << ", nzcv " << hex(before.read(nzcv));
                taken.insert(e.real.registers.read(pc) != next);
            }
        }
        if (row.conditional) {
            EXPECT_EQ(taken.size(), 2u) << row.line << " is not seen both taken and not taken";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The fall-through and the link are the address after the branch

TEST(Arm64Branches, ANotTakenBranchFallsThroughAndALinkIsTheNextAddress) {
    UnicornRunner runner(Isa::AArch64);
    RegisterFile zSet;
    zSet.write(nzcv, 0x40000000);
    Execution notTaken = execute(runner, assembleWord(Isa::AArch64, "b.ne #64"), zSet, targetPages());
    EXPECT_EQ(notTaken.differences, "");
    EXPECT_EQ(hex(notTaken.mine.registers.read(pc)), hex(next));

    Execution linked = execute(runner, assembleWord(Isa::AArch64, "bl #64"), RegisterFile(), targetPages());
    EXPECT_EQ(linked.differences, "");
    EXPECT_EQ(hex(linked.mine.registers.read(x(30))), hex(next));
    EXPECT_EQ(hex(linked.mine.registers.read(pc)), hex(insnAddress + 64));

    // blr x30: the old x30 is the target, the link the new x30.
    RegisterFile old;
    old.write(x(30), 0x10458);
    Execution through = execute(runner, assembleWord(Isa::AArch64, "blr x30"), old, targetPages());
    EXPECT_EQ(through.differences, "");
    EXPECT_EQ(hex(through.mine.registers.read(pc)), hex(0x10458));
    EXPECT_EQ(hex(through.mine.registers.read(x(30))), hex(next));
}

// ---------------------------------------------------------------------------------------------
// The pc over symbolic flags

const OmberAST *operation(const AST::Ptr &t, OMBEROperation::Op op) {
    if (!t || t->getID() != AST::V_OmberAST)
        return nullptr;
    const OmberAST *o = static_cast<const OmberAST *>(t.get());
    return o->val().op == op ? o : nullptr;
}

std::uint64_t constant(const AST::Ptr &t) {
    EXPECT_EQ(t->getID(), AST::V_ConstantAST) << t->format();
    return t->getID() == AST::V_ConstantAST
               ? static_cast<const Travex::Sollux::ConstantAST &>(*t).val().value
               : 0;
}

TEST(Arm64Branches, OverSymbolicFlagsThePcIsOneUnfoldedChoice) {
    for (const char *line : {"b.ne #64", "cbz x5, #64", "tbnz w5, #3, #64"}) {
        Rig rig;
        std::unique_ptr<QvAsmArmv8Instruction> insn =
            SemanticsHarness::buildArm64(assembleWord(Isa::AArch64, line), insnAddress);
        ASSERT_TRUE(insn);
        rig.d->processInstruction(insn.get());
        std::vector<Access> writes;
        for (const Access &a : rig.state->accesses(Access::RegisterWrite))
            if (a.reg.get_major() == armv8_regclass_pc)
                writes.push_back(a);
        // The advance past the instruction, then the branch: one write.
        ASSERT_EQ(writes.size(), 2u) << line << "\n" << SemanticsHarness::describe(rig.state->accesses());
        AST::Ptr tree = writes[1].value;
        if (const OmberAST *cut = operation(tree, OMBEROperation::opExtract))
            tree = cut->child(0);
        const OmberAST *choice = operation(tree, OMBEROperation::opIf);
        ASSERT_TRUE(choice) << line << ": " << writes[1].value->format();
        EXPECT_NE(choice->child(0)->getID(), AST::V_ConstantAST) << line;
        EXPECT_EQ(hex(constant(choice->child(1))), hex(insnAddress + 64)) << line;
        EXPECT_EQ(hex(constant(choice->child(2))), hex(next)) << line;
    }
}

} // namespace
