// The PowerPC branch and system-call processors: each branch against unicorn over conditions,
// count and link values, then what the emulator cannot show, on the recording state: the order
// of the writes, bcctr with BO 0 (an invalid form there) and one tree for both outcomes of a
// condition. sc runs on the emulator with its interrupts caught.
#include "DispatcherPowerpcComparison.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

namespace {

using namespace PpcTest;
using namespace omber::BinaryAnalysis;
using QvAsmBuild::integer;
using QvAsmBuild::reg;

const RegisterDescriptor lr(powerpc_regclass_spr, 8, 0, 32);
const RegisterDescriptor ctr(powerpc_regclass_spr, 9, 0, 32);
inline RegisterDescriptor crBit(unsigned bi) { return RegisterDescriptor(powerpc_regclass_cr, 0, bi, 1); }

// The pages the branch targets land on (0x0, 0x2000 and 0x80000000), so that the emulator's step ends
// there without a fetch error; the instruction's own page is the runner's.
SH::ByteMemory targetPages() {
    SH::ByteMemory memory(true);
    memory.addPage({0x0000, std::vector<std::uint8_t>(0x1000, 0)});
    memory.addPage({0x2000, std::vector<std::uint8_t>(0x1000, 0)});
    memory.addPage({0x80000000, std::vector<std::uint8_t>(0x1000, 0)});
    return memory;
}

TEST(DispatcherPowerpcBranch, AgainstUnicorn) {
    const char *const lines[] = {
        "b 32", "ba 8192", "bl 32", "bla 8192",
        "bc 20, 0, 8", // always, CTR untouched
        "bc 16, 0, 8", // CTR decremented, branch when not zero
        "bc 18, 0, 8", // when zero
        "bc 12, 2, 8", // when the bit is set
        "bc 4, 2, 8",  // when it is clear
        "bc 0, 2, 8",  // CTR not zero and the bit clear
        "bc 2, 2, 8",  // CTR zero and the bit clear
        "bc 8, 31, 8", "bc 10, 31, 8",
        "bca 12, 2, 8192", "bcl 12, 2, 8", "bcla 16, 0, 8192",
        "bclr 20, 0, 0", "bclrl 20, 0, 0", "bclr 12, 2, 0", "bclrl 16, 0, 0", "bclr 2, 7, 0",
        "bcctr 20, 0, 0", "bcctrl 20, 0, 0", "bcctr 12, 2, 0", "bcctrl 4, 31, 0",
    };
    const std::uint32_t crs[] = {0, 0xffffffff, 0x20000000, 0x00000001};
    const std::uint32_t ctrs[] = {0, 1, 2, 0x2003, 0x80000000};
    const std::uint32_t lrs[] = {0x2000, 0x2003};
    Comparison comparison;
    std::mt19937_64 rng(32);
    const SH::ByteMemory memory = targetPages();
    for (const char *line : lines) {
        const std::uint32_t word = SH::assembleWord(SH::Isa::PowerPC32, line);
        for (std::uint32_t cr : crs)
            for (std::uint32_t count : ctrs)
                for (std::uint32_t link : lrs) {
                    SH::PowerpcState before = SH::randomPowerpcState(rng);
                    before.cr = cr;
                    before.ctr = count;
                    before.lr = link;
                    comparison.check(word, before, line, memory);
                }
    }
    comparison.expectReadingsAgree({});
}

// Where the branch @p word goes when taken, from its fields alone: LI or BD, relative unless AA;
// for bclr and bcctr LR or CTR without their two low bits.
std::uint32_t takenTarget(std::uint32_t word, const SH::PowerpcState &state) {
    const unsigned primary = word >> 26;
    const std::uint32_t base = (word & 2) ? 0 : std::uint32_t(insnAddress);
    if (primary == 18)
        return base + (std::uint32_t(std::int32_t(word << 6) >> 6) & ~3u);
    if (primary == 16)
        return base + (std::uint32_t(std::int32_t(std::int16_t(word & 0xffff))) & ~3u);
    return (((word >> 1) & 0x3ff) == 16 ? state.lr : state.ctr) & ~3u;
}

// Random words of every branch form from random states, the taken target's page mapped. bcctr
// with a BO that decrements the count is an invalid form and left out.
TEST(DispatcherPowerpcBranch, RandomWordsOfEveryForm) {
    runRandomWordsWith(
        {"b", "ba", "bl", "bla", "bc", "bca", "bcl", "bcla", "bclr", "bclrl", "bcctr", "bcctrl"},
        3219, {},
        [](const QvAsmPowerpcInstruction &insn, std::uint32_t word, SH::PowerpcState &state,
           SH::ByteMemory &memory, std::mt19937_64 &) {
            const bool bcctr = insn.get_kind() == powerpc_bcctr || insn.get_kind() == powerpc_bcctrl;
            if (bcctr && !((word >> 21) & 0x04))
                return false;
            const std::uint64_t page = takenTarget(word, state) & ~0xfffu;
            if (!runnersPage(page))
                memory.addPage({page, std::vector<std::uint8_t>(0x1000, 0)});
            return true;
        });
}

// sc raises the emulator's system-call interrupt (8) and changes nothing but iar, on either
// LEV.
TEST(DispatcherPowerpcBranch, SystemCallAgainstUnicorn) {
    Comparison comparison;
    comparison.runner.catchInterrupts(true);
    std::mt19937_64 rng(357);
    for (const char *line : {"sc", "sc 1"}) {
        const std::uint32_t word = SH::assembleWord(SH::Isa::PowerPC32, line);
        for (unsigned i = 0; i < 20; ++i) {
            comparison.check(word, SH::randomPowerpcState(rng), line);
            EXPECT_EQ(comparison.interrupts, std::vector<std::uint32_t>{8}) << line;
        }
    }
    comparison.expectReadingsAgree({});
}

// The registers written after the instruction-pointer advance, in order.
std::vector<RegisterDescriptor> writesAfterAdvance(const Rig &rig) {
    std::vector<RegisterDescriptor> out;
    bool advanced = false;
    for (const SH::Access &a : rig.state->accesses()) {
        if (a.kind != SH::Access::RegisterWrite)
            continue;
        if (advanced)
            out.push_back(a.reg);
        advanced = true;
    }
    return out;
}

TEST(DispatcherPowerpcBranch, TheLinkIsWrittenFirstThenTheCountThenIar) {
    Rig rig;
    auto insn = instruction(powerpc_bcl, {integer(0x10, 32), reg(crBit(0)), integer(8, 32)}, 0x40);
    rig.d->processInstruction(insn.get());
    EXPECT_EQ(writesAfterAdvance(rig), (std::vector<RegisterDescriptor>{lr, ctr, iar}))
        << SH::describe(rig.state->accesses());
}

// BO 0 on bcctr: the count register is neither decremented nor tested, and its two low bits
// are masked off the target.
TEST(DispatcherPowerpcBranch, BcctrWithBoZeroLeavesTheCountAlone) {
    Rig rig;
    auto insn = instruction(powerpc_bcctr, {integer(0, 32), reg(crBit(0)), integer(0, 32)}, 0x40);
    rig.d->processInstruction(insn.get());
    SH::PowerpcState before;
    before.ctr = 0x2003;
    before.iar = insnAddress;
    SH::PowerpcState taken = rig.replay(before);
    EXPECT_EQ(taken.iar, 0x2000u);
    EXPECT_EQ(taken.ctr, 0x2003u);
    before.cr = 0x80000000; // the bit set: no branch
    EXPECT_EQ(rig.replay(before).iar, insnAddress + 4);
}

// One tree serves both outcomes of a condition bit the state does not know: an ite of the
// target and the address + 4.
TEST(DispatcherPowerpcBranch, ASymbolicConditionChoosesBetweenTargetAndNext) {
    Rig rig;
    auto insn =
        instruction(powerpc_bc, {integer(0x0c, 32), reg(crBit(6)), integer(0x40, 32)}, 0x40);
    rig.d->processInstruction(insn.get());
    SH::PowerpcState before;
    before.iar = insnAddress;
    EXPECT_EQ(rig.replay(before).iar, insnAddress + 4);
    before.cr = 0x02000000; // CR bit 6
    EXPECT_EQ(rig.replay(before).iar, insnAddress + 0x40);
}

void processOnce(int kind, const QvAsmExpressionPtrList &operands) {
    Rig rig;
    auto insn = instruction(kind, operands, 0x40);
    rig.d->processInstruction(insn.get());
}

TEST(DispatcherPowerpcBranchDeathTest, OperandShapesAreChecked) {
    EXPECT_DEATH(processOnce(powerpc_bc, {reg(r(3)), reg(crBit(0)), integer(8, 32)}),
                 "null pointer \\(byteValue\\)");
    EXPECT_DEATH(processOnce(powerpc_bc, {integer(12, 32), reg(crField(0)), integer(8, 32)}),
                 "get_nbits\\(\\) == 1");
    EXPECT_DEATH(processOnce(powerpc_bclr, {integer(12, 32), reg(r(3)), integer(0, 32)}),
                 "required: bi && ");
    EXPECT_DEATH(processOnce(powerpc_sc, {reg(r(3))}), "null pointer \\(bv\\)");
}

} // namespace
