// The execution harness checked on its own: the emulator's answers for a few instructions whose
// results are known, llvm-mc round trips, and trees built through the recording state replayed
// against the emulator.
#include "Assembler.h"
#include "RecordingState.h"
#include "TreeEvaluator.h"
#include "UnicornRunner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace SemanticsHarness;

const std::uint64_t codeAddress = 0x10000;
// The whole 32-bit flags register, with N, Z, C and V in bits 31 to 28. Use it to set flags in
// their machine positions; flags below reads the four as one number.
const RegisterDescriptor nzcv(2, 0, 0, 32);

// Arguments are register class, number, first bit and width. A W register is the same register
// with width 32.
RegisterDescriptor x(unsigned n) { return RegisterDescriptor(0, n, 0, 64); }

struct Arm64Case {
    const char *line;
    // Pairs of register number and full 64-bit value, so a row can put bits into the upper half
    // that a W instruction has to ignore.
    std::vector<std::pair<unsigned, std::uint64_t>> inputs; // x registers
    // The one register compared after the step; other changes go unnoticed in this table.
    RegisterDescriptor result;
    std::uint64_t expected;
};

void PrintTo(const Arm64Case &c, std::ostream *out) { *out << c.line; }

class EmulatorAnswers : public ::testing::TestWithParam<Arm64Case> {};

TEST_P(EmulatorAnswers, AsTheArchitectureSays) {
    const Arm64Case &c = GetParam();
    UnicornRunner runner(Isa::AArch64);
    RegisterFile before;
    for (const auto &in : c.inputs)
        before.write(x(in.first), in.second);
    StepResult r = runner.step(codeAddress, bytesOf(Isa::AArch64, assembleWord(Isa::AArch64, c.line)),
                               before, ByteMemory());
    // Registers are compared only after a completed step; otherwise the emulator's own error is
    // shown.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(hex(r.registers.read(c.result)), hex(c.expected));
}

// Bits 28 to 31 read as one number: N counts 8, Z 4, C 2 and V 1.
const RegisterDescriptor flags(2, 0, 28, 4);
// After a step this holds the address of the next instruction, which is how branches are observed.
const RegisterDescriptor pc(3, 0, 0, 64);

// Comparing 5 with 5 gives zero without a borrow, so Z and C make 6. 0x80000000 - 1 is 0x7fffffff:
// no borrow, but signed overflow, so C and V make 3. cls of zero is 63 because the sign bit itself
// isn't counted.
INSTANTIATE_TEST_SUITE_P(
    Table, EmulatorAnswers,
    ::testing::Values(
        // NZCV as one 4-bit number.
        Arm64Case{"cmp w1, w2", {{1, 5}, {2, 5}}, flags, 0x6},
        Arm64Case{"cmp w1, w2", {{1, 5}, {2, 3}}, flags, 0x2},
        Arm64Case{"cmp w1, w2", {{1, 0x80000000}, {2, 1}}, flags, 0x3},
        // The upper half of x1 plays no part in the 32-bit compare.
        Arm64Case{"cmp w1, w2", {{1, 0xffffffff00000005}, {2, 5}}, flags, 0x6},
        Arm64Case{"sxtb x0, w1", {{1, 0x80}}, x(0), 0xffffffffffffff80},
        Arm64Case{"cls x0, x1", {{1, 0}}, x(0), 63},
        // z is clear, so b.ne is taken; with z set (cmp of equal values first) it is not.
        Arm64Case{"b.ne #8", {}, pc, codeAddress + 8},
        Arm64Case{"bl #0x40", {}, x(30), codeAddress + 4},
        Arm64Case{"bl #0x40", {}, pc, codeAddress + 0x40}),
    [](const ::testing::TestParamInfo<Arm64Case> &info) { return std::to_string(info.index); });

TEST(EmulatorAnswers, ANotTakenConditionalBranchFallsThrough) {
    UnicornRunner runner(Isa::AArch64);
    RegisterFile before;
    // Bit 30 is Z, so the ne condition fails and pc moves on by 4 instead of 8.
    before.write(nzcv, 0x40000000); // z set
    StepResult r = runner.step(codeAddress, bytesOf(Isa::AArch64, assembleWord(Isa::AArch64, "b.ne #8")),
                               before, ByteMemory());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(hex(r.registers.read(pc)), hex(codeAddress + 4));
}

TEST(EmulatorAnswers, StoresShowInTheDataPages) {
    UnicornRunner runner(Isa::AArch64);
    RegisterFile before;
    // With the offset of 4 the store goes to 0x2000c, inside the 0x100-byte page mapped below.
    before.write(x(1), 0x20008);
    before.write(x(0), 0x1122334455667788);
    ByteMemory memory({Page{0x20000, std::vector<std::uint8_t>(0x100, 0)}}, false);
    StepResult r = runner.step(codeAddress, bytesOf(Isa::AArch64, assembleWord(Isa::AArch64, "str w0, [x1, #4]")),
                               before, memory);
    ASSERT_TRUE(r.ok) << r.error;
    // Only the low half of x0, 0x55667788, is stored, lowest byte first. Each entry gives the
    // address, the byte after the step and the byte before it.
    EXPECT_EQ(r.memory.differences(memory),
              (std::vector<std::string>{"0x2000c: 88 00", "0x2000d: 77 00", "0x2000e: 66 00",
                                        "0x2000f: 55 00"}));
}

TEST(EmulatorAnswers, PowerPC32RunsBigEndian) {
    UnicornRunner runner(Isa::PowerPC32);
    RegisterFile before;
    // General registers are class 1 here, so this is r4, the base of the store; r3 below holds the
    // value.
    before.write(RegisterDescriptor(1, 4, 0, 32), 0x20000);
    before.write(RegisterDescriptor(1, 3, 0, 32), 0x01020304);
    // The flag is the byte order, true for big-endian. The AArch64 tests pass false.
    ByteMemory memory({Page{0x20000, std::vector<std::uint8_t>(0x100, 0)}}, true);
    StepResult r = runner.step(codeAddress, bytesOf(Isa::PowerPC32, assembleWord(Isa::PowerPC32, "stw 3, 8(4)")),
                               before, memory);
    ASSERT_TRUE(r.ok) << r.error;
    u128 stored = 0;
    // Reads 32 bits at r4 + 8 in the memory's own byte order, so the value comes back as it was in
    // r3.
    ASSERT_TRUE(r.memory.read(0x20008, 32, stored));
    EXPECT_EQ(hex(stored), hex(0x01020304));
    // The value read back would also agree if both sides had the order wrong. The byte at the
    // lowest address settles it: big-endian puts 01 first.
    EXPECT_EQ(r.memory.differences(memory).front(), "0x20008: 01 00");
    EXPECT_EQ(hex(r.registers.read(RegisterDescriptor(9, 0, 0, 32))), hex(codeAddress + 4));

    // cmpw 3, 4 with r3 < r4 sets lt of cr0, bit 0 of the dictionary's condition register.
    RegisterFile less;
    less.write(RegisterDescriptor(1, 3, 0, 32), 1);
    less.write(RegisterDescriptor(1, 4, 0, 32), 2);
    r = runner.step(codeAddress, bytesOf(Isa::PowerPC32, assembleWord(Isa::PowerPC32, "cmpw 3, 4")),
                    less, ByteMemory(true));
    ASSERT_TRUE(r.ok) << r.error;
    // lt lies at bit 0 of the 4-bit field, so the expected number is 1, not the 8 it would be with
    // lt as the highest bit.
    EXPECT_EQ(hex(r.registers.read(RegisterDescriptor(3, 0, 0, 4))), hex(0x1));
}

TEST(Assembler, WordsRoundTripThroughTheDisassembler) {
    const std::vector<std::string> lines = {"b.ne #8", "add x0, x1, x2", "nop", "ldp x1, x2, [sp, #16]"};
    std::vector<std::vector<std::uint8_t>> enc;
    std::string error;
    ASSERT_TRUE(assemble(Isa::AArch64, lines, enc, &error)) << error;
    std::vector<std::uint32_t> words;
    for (const auto &e : enc)
        words.push_back(wordOf(Isa::AArch64, e));
    // The offset 8 is kept as 2 instructions from bit 5 up, which is 0x40, and the condition ne is
    // 1, giving 0x41 in the low byte.
    EXPECT_EQ(words[0], 0x54000041u);
    // This is the separator word of disassemble, so the list below also covers an instruction that
    // looks like the separator around it.
    EXPECT_EQ(words[2], 0xd503201fu);
    // An unallocated word keeps its place with an empty text.
    words.insert(words.begin() + 1, 0xffffffffu);
    std::vector<std::string> texts;
    ASSERT_TRUE(disassemble(Isa::AArch64, words, texts, &error)) << error;
    EXPECT_EQ(texts, (std::vector<std::string>{"b.ne #8", "", "add x0, x1, x2", "nop",
                                                "ldp x1, x2, [sp, #16]"}));
    // An add immediate has 12 bits, optionally shifted left by 12. 5000000 is neither below 4096
    // nor a multiple of it, so no encoding exists.
    EXPECT_FALSE(assemble(Isa::AArch64, {"add x0, x1, #5000000"}, enc, &error));
    // Holds only if the bytes are joined highest first, so it checks the PowerPC branch of wordOf.
    EXPECT_EQ(assembleWord(Isa::PowerPC32, "add 3, 4, 5"), 0x7c642a14u);
}

// Trees built through the operators of a recording state, replayed against the emulator over
// random states: the sum and the carry-out-derived flags of adds, and a store.
TEST(RecordedTrees, ReplayAgreesWithTheEmulator) {
    std::mt19937_64 rng(25);
    UnicornRunner runner(Isa::AArch64);
    // Assembled once outside the loop, as each call starts an llvm-mc process.
    const std::uint32_t adds = assembleWord(Isa::AArch64, "adds x0, x1, x2");
    for (int i = 0; i < 200; ++i) {
        RegisterFile before = randomRegisters(Isa::AArch64, rng);
        RecordingStatePtr state;
        // A fresh state per round keeps the recorded accesses to this one instruction; replaying
        // those of earlier rounds too would mix their writes in.
        BS::RiscOperatorsPtr ops = RecordingState::operators(codeAddress, Travex::Arch_aarch64, &state);
        BS::SValuePtr a = ops->readRegister(x(1)), b = ops->readRegister(x(2));
        a = ops->unsignedExtend(a, 64);
        b = ops->unsignedExtend(b, 64);
        BS::SValuePtr carries;
        // Bit i of carries is the carry out of bit i of the addition.
        BS::SValuePtr sum = ops->addWithCarries(a, b, ops->boolean_(false), carries);
        ops->writeRegister(RegisterDescriptor(2, 0, 31, 1), ops->extract(sum, 63, 64));
        ops->writeRegister(RegisterDescriptor(2, 0, 30, 1), ops->equalToZero(sum));
        // The carry out of the top bit is C.
        ops->writeRegister(RegisterDescriptor(2, 0, 29, 1), ops->extract(carries, 63, 64));
        // V is set when the carries out of bits 63 and 62 differ. Adding 0x4000000000000000 to
        // itself carries out of bit 62 but not out of bit 63, so V is 1 and C is 0.
        ops->writeRegister(RegisterDescriptor(2, 0, 28, 1),
                           ops->xor_(ops->extract(carries, 63, 64), ops->extract(carries, 62, 63)));
        ops->writeRegister(x(0), sum);
        // The emulator moves pc on, and all registers are compared below, so the trees have to
        // write it as well.
        ops->writeRegister(pc, ops->add(ops->number_(64, codeAddress), ops->number_(64, 4)));

        Replay mine = replay(state->accesses(), before, ByteMemory());
        StepResult real = runner.step(codeAddress, bytesOf(Isa::AArch64, adds), before, ByteMemory());
        ASSERT_TRUE(real.ok) << real.error;
        ASSERT_TRUE(mine.problems.empty()) << mine.problems.front();
        // Comparing the whole register files also catches a write to a register that adds should
        // leave alone.
        EXPECT_EQ(mine.registers.areas(), real.registers.areas()) << describe(state->accesses());
    }

    RegisterFile before;
    before.write(x(1), 0x20000);
    before.write(x(3), 0xa1b2c3d4e5f60718);
    // The fill of 0x5a differs from both bytes to be stored, 18 and 07, so each written byte shows
    // up as a difference.
    ByteMemory memory({Page{0x20000, std::vector<std::uint8_t>(0x100, 0x5a)}}, false);
    RecordingStatePtr state;
    BS::RiscOperatorsPtr ops = RecordingState::operators(codeAddress, Travex::Arch_aarch64, &state);
    BS::SValuePtr address = ops->add(ops->readRegister(x(1)), ops->number_(64, 0x10));
    // The value is the full 64-bit x3 and the width of 16 cuts it, so only 0x0718 may reach
    // memory.
    state->writeMemory(address, ops->readRegister(x(3)), ops.get(), ops.get(), 16);
    ops->writeRegister(pc, ops->number_(64, codeAddress + 4));
    Replay mine = replay(state->accesses(), before, memory);
    StepResult real = runner.step(codeAddress, bytesOf(Isa::AArch64, assembleWord(Isa::AArch64, "strh w3, [x1, #16]")),
                                  before, memory);
    ASSERT_TRUE(real.ok) << real.error;
    EXPECT_TRUE(mine.problems.empty());
    // No difference from the emulator's memory means the replay wrote the same bytes at the same
    // addresses.
    EXPECT_EQ(mine.memory.differences(real.memory), std::vector<std::string>());
    // Guards against an empty agreement: the store has to have changed exactly two bytes.
    EXPECT_EQ(real.memory.differences(memory).size(), 2u);
}

TEST(TreeEvaluator, TheTwoReadingsOfInvertAndNegate) {
    RecordingStatePtr state;
    BS::RiscOperatorsPtr ops = RecordingState::operators(codeAddress, Travex::Arch_aarch64, &state);
    const RegisterDescriptor w1(0, 1, 0, 32);
    BS::SValuePtr v = ops->readRegister(w1);
    RegisterFile regs;
    // Ones in the upper half show whether the W read cuts the value to 5 or lets the rest of x1
    // through.
    regs.write(x(1), 0xffffffff00000005);
    ByteMemory memory;
    TreeEvaluator eval(leavesOf(state->accesses(), regs, memory));
    // A W register reads as the low half of its X register.
    EXPECT_EQ(hex(eval.evaluate(SE::SValue::promote(v)->get_expression())), hex(5));
    // Over a register the complement has the register's width when read at its own width;
    // over a node of no width of its own it keeps every bit, unless read at the operand's.
    Travex::AST::Ptr inverted = SE::SValue::promote(ops->invert(v))->get_expression();
    // By default the complement is taken over all 128 bits of the evaluator's number, so the bits
    // above the register come out as ones.
    EXPECT_TRUE(eval.evaluate(inverted) == ~u128(5));
    EXPECT_EQ(hex(eval.evaluate(inverted, Reading::OwnWidth)), hex(0xfffffffa));
    // 5 + 1 = 6, a sum node over 32-bit operands. Unlike the register, it has no width of its own
    // for OwnWidth to use.
    BS::SValuePtr sum = ops->add(v, ops->number_(32, 1));
    Travex::AST::Ptr unsized = SE::SValue::promote(ops->invert(sum))->get_expression();
    EXPECT_TRUE(eval.evaluate(unsized) == ~u128(6));
    EXPECT_TRUE(eval.evaluate(unsized, Reading::OwnWidth) == ~u128(6));
    // ~6 cut to the operand's 32 bits.
    EXPECT_EQ(hex(eval.evaluate(unsized, Reading::OperandWidth)), hex(0xfffffff9));
    Travex::AST::Ptr negated = SE::SValue::promote(ops->negate(sum))->get_expression();
    // Negation wraps modulo 2^128 here, and in the 32-bit reading below it is 2^32 - 6 =
    // 0xfffffffa.
    EXPECT_TRUE(eval.evaluate(negated) == u128(0) - 6);
    EXPECT_EQ(hex(eval.evaluate(negated, Reading::OperandWidth)), hex(0xfffffffa));
    // Add and shl keep every bit; an extraction cuts.
    Travex::AST::Ptr wide = SE::SValue::promote(ops->shiftLeft(ops->readRegister(x(1)),
                                                               ops->number_(8, 8)))->get_expression();
    // The shifted value needs 72 bits, so a cut at 64 would show. The cast has to come before the
    // shift, or the expected value would lose its top byte itself.
    EXPECT_TRUE(eval.evaluate(wide) == (u128(0xffffffff00000005) << 8));
    // Has to come before the next evaluation, which adds a problem on purpose.
    EXPECT_TRUE(eval.problems().empty());
    // A variable that no recorded read made is a problem, not a value.
    eval.evaluate(Travex::Sollux::VariableAST::create(Travex::AbsRegion(Travex::Absloc(Travex::aarch64::x2)), 1));
    EXPECT_EQ(eval.problems().size(), 1u);
}

} // namespace
