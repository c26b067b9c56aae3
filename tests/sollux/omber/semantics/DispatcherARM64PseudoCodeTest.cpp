// The AArch64 pseudo-code operations and word fields: condition codes and additions with their
// flags against unicorn, bit masks against the architecture's DecodeBitMasks, leading-bit counts
// against unicorn, the word decoders on words llvm-mc makes, and the failures an instruction
// word can trip.
#include "Arm64IRBuilder.h"
#include "Assembler.h"
#include "DispatcherARM64TestSupport.h"
#include "UnicornRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace ArmTest;
using SemanticsHarness::Isa;
using SemanticsHarness::RegisterFile;
using SemanticsHarness::StepResult;
using SemanticsHarness::UnicornRunner;
using SemanticsHarness::assembleWord;
using SemanticsHarness::bytesOf;
using SemanticsHarness::decodeBitMasks;
using SemanticsHarness::hex;
using SemanticsHarness::lowBits;

// The index is the 4-bit condition code itself, so conditionNames[cond] names the condition whose
// encoding is cond: 0 is eq, 13 is le. Reordering the entries would compare ConditionHolds with
// the wrong csel.
const char *const conditionNames[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                        "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};

// Steps one instruction word at insnAddress with no memory behind it. A failed step is reported
// through EXPECT, not ASSERT, so the caller still gets a result and goes on comparing registers
// after the failure.
StepResult run(UnicornRunner &runner, std::uint32_t word, const RegisterFile &before) {
    StepResult r = runner.step(insnAddress, bytesOf(Isa::AArch64, word), before,
                               SemanticsHarness::ByteMemory());
    EXPECT_TRUE(r.ok) << r.error;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Condition codes

TEST(ConditionHolds, EveryCodeForEveryFlagSettingAgreesWithCsel) {
    UnicornRunner runner(Isa::AArch64);
    for (unsigned cond = 0; cond < 16; ++cond) {
        const std::uint32_t csel =
            assembleWord(Isa::AArch64, std::string("csel x0, x1, x2, ") + conditionNames[cond]);
        // Bit 3 of flags is N, bit 2 is Z, bit 1 is C and bit 0 is V. The shift by 28 below moves
        // them to bits 31-28 of nzcv, so flags = 4 becomes 0x40000000, which is Z alone.
        for (unsigned flags = 0; flags < 16; ++flags) {
            RegisterFile before;
            before.write(x(1), 1);
            before.write(x(2), 0);
            before.write(nzcv, std::uint64_t(flags) << 28);
            // With x1 = 1 and x2 = 0, csel leaves the truth of the condition in x0, which can then
            // be compared directly with the one-bit value of ConditionHolds.
            const bool real = run(runner, csel, before).registers.read(x(0)) == 1;
            // A new rig for each combination keeps the recorded accesses to the ones this single
            // call makes, which the count of four below relies on.
            Rig rig;
            BS::SValuePtr holds = rig.d->ConditionHolds(rig.ops->number_(4, cond));
            EXPECT_EQ(holds->get_width(), 1u);
            // One bit whatever width a reader gives the nodes that state none: exactly 0 or
            // 1, and so is the comparison with true that the processors make of it.
            BS::SValuePtr isTrue = rig.ops->isEqual(holds, rig.ops->boolean_(true));
            const SemanticsHarness::ByteMemory noMemory;
            for (const NamedReading &reading : everyReading) {
                EXPECT_EQ(hex(rig.value(holds, before, noMemory, reading.reading)), hex(real))
                    << conditionNames[cond] << " with NZCV " << flags << ", read at "
                    << reading.name << ": "
                    << SemanticsHarness::SE::SValue::promote(holds)->get_expression()->format();
                EXPECT_EQ(hex(rig.value(isTrue, before, noMemory, reading.reading)), hex(real))
                    << conditionNames[cond] << " with NZCV " << flags << ", read at "
                    << reading.name;
            }
            // The flags are read in the order n, z, c, v.
            std::vector<SemanticsHarness::Access> reads = rig.state->accesses();
            // Four reads are expected for each code, even for al, whose outcome depends on no
            // flag. The check is an ASSERT because the next lines index the vector.
            ASSERT_EQ(reads.size(), 4u);
            EXPECT_EQ(reads[0].reg.get_offset(), 31u);
            EXPECT_EQ(reads[3].reg.get_offset(), 28u);
        }
    }
}

// With Z set, 0x10 is cut to 0 (eq), which holds, and 0x11 is cut to 1 (ne), which does not.
TEST(ConditionHolds, OnlyTheLowFourBitsOfAConstantCount) {
    Rig rig;
    RegisterFile zSet;
    zSet.write(zFlag, 1);
    EXPECT_EQ(rig.value(rig.d->ConditionHolds(rig.ops->number_(8, 0x10)), zSet), 1u);
    EXPECT_EQ(rig.value(rig.d->ConditionHolds(rig.ops->number_(8, 0x11)), zSet), 0u);
    // A condition that is not a constant comes from the IR and is refused.
    EXPECT_THROW(rig.d->ConditionHolds(rig.d->readRegister(x(1))), BS::Exception);
}

// ---------------------------------------------------------------------------------------------
// Additions with carry and their flags

enum class AddKind { Add, Subtract, AddCarry, SubtractCarry };

struct AddCase {
    // Also the instruction text: the test appends the register names to it and assembles the
    // result for unicorn.
    const char *mnemonic;
    AddKind kind;
};

// The result and flags of one addition through doAddOperation, written as the processors will.
void addThroughTheDispatcher(Rig &rig, AddKind kind, unsigned width) {
    // Both operands are read at the operation's width, so for 32 bits the upper halves of x1 and
    // x2 cannot reach the sum or the flags.
    IS::DispatcherARM64 &d = *rig.d;
    BS::SValuePtr a = d.readRegister(width == 64 ? x(1) : w(1));
    BS::SValuePtr b = d.readRegister(width == 64 ? x(2) : w(2));
    // A one-bit zero, kept by the plain add and the plain subtract. The carrying forms replace it
    // with the C flag.
    BS::SValuePtr carryIn = rig.ops->number_(1, 0);
    bool invert = false;
    switch (kind) {
    case AddKind::Add:
        break;
    case AddKind::Subtract:
        // a - b is computed as a + NOT(b) + 1. The carry in stays 0 here, so it is invert that has
        // to supply the 1: for 5 - 3 in 32 bits, 5 + 0xfffffffc + 1 gives 2 and carries out, which
        // is C = 1, no borrow.
        b = d.NOT(b);
        invert = true;
        break;
    case AddKind::AddCarry:
        carryIn = d.readRegister(cFlag);
        break;
    case AddKind::SubtractCarry:
        // The subtraction with carry is a + NOT(b) + C. The flag itself is the added bit, so
        // invert stays false; setting it as in the plain subtract would turn C around.
        b = d.NOT(b);
        carryIn = d.readRegister(cFlag);
        break;
    }
    // Null on entry; doAddOperation fills all four, and they are written to the state only after
    // the sum has been computed from the old C flag.
    BS::SValuePtr n, z, c, v;
    BS::SValuePtr sum = d.doAddOperation(a, b, invert, carryIn, n, z, c, v);
    EXPECT_EQ(sum->get_width(), width);
    d.writeRegister(nFlag, n);
    d.writeRegister(zFlag, z);
    d.writeRegister(cFlag, c);
    d.writeRegister(vFlag, v);
    // For 32 bits this goes through the W register rule of writeRegister, which clears the upper
    // half of x0, so the caller can compare all 64 bits with unicorn.
    d.writeRegister(width == 64 ? x(0) : w(0), sum);
}

TEST(DoAddOperation, AgreesWithTheFlagSettingAdditionsOfUnicorn) {
    const AddCase cases[] = {{"adds", AddKind::Add},
                             {"subs", AddKind::Subtract},
                             {"adcs", AddKind::AddCarry},
                             {"sbcs", AddKind::SubtractCarry}};
    // A fixed seed gives the same register values on each run, so a failing case can be repeated.
    std::mt19937_64 rng(2025);
    UnicornRunner runner(Isa::AArch64);
    for (const AddCase &c : cases) {
        for (unsigned width : {32u, 64u}) {
            const char *r = width == 64 ? "x" : "w";
            const std::uint32_t word = assembleWord(
                Isa::AArch64, std::string(c.mnemonic) + " " + r + "0, " + r + "1, " + r + "2");
            // The edges first: equal values, a borrow, the most negative W value minus 1 (NZCV
            // 0011 for cmp), and values whose upper halves differ from their W views.
            const std::pair<std::uint64_t, std::uint64_t> edges[] = {
                {5, 5}, {5, 3}, {3, 5}, {0x80000000, 1}, {0x7fffffff, 0xffffffff},
                {0x8000000000000000, 1}, {0x7fffffffffffffff, ~0ull}, {0xffffffff00000000, 1}};
            // The first eight rounds take the edge pairs and the rest keep random values. C
            // follows the parity of i, so {5, 5} runs with C = 0 and {5, 3} with C = 1. The pair
            // {0xffffffff00000000, 1} tells the widths apart: subs borrows in W, where the first
            // operand is 0, but not in X.
            for (int i = 0; i < 120; ++i) {
                RegisterFile before = SemanticsHarness::randomRegisters(Isa::AArch64, rng);
                // The edges overwrite x1 and x2 after the random fill, so the other registers stay
                // random in these rounds too.
                if (i < int(sizeof edges / sizeof edges[0])) {
                    before.write(x(1), edges[i].first);
                    before.write(x(2), edges[i].second);
                }
                // Both carry values for the carrying forms; the others do not read it.
                before.write(cFlag, i & 1);
                StepResult real = run(runner, word, before);
                Rig rig;
                addThroughTheDispatcher(rig, c.kind, width);
                // The dispatcher only records its accesses. Replaying them from the same starting
                // registers gives a register file that can be held against the one unicorn leaves.
                SemanticsHarness::Replay mine = SemanticsHarness::replay(
                    rig.state->accesses(), before, SemanticsHarness::ByteMemory(),
                    SemanticsHarness::Reading::OwnWidth);
                ASSERT_TRUE(mine.problems.empty()) << mine.problems.front();
                // All of x0 is compared for the W forms as well, so a write that leaves old upper
                // bits behind fails here.
                EXPECT_EQ(hex(mine.registers.read(x(0))), hex(real.registers.read(x(0))))
                    << c.mnemonic << " " << width << " of " << hex(before.read(x(1))) << ", "
                    << hex(before.read(x(2))) << " C=" << (i & 1);
                EXPECT_EQ(hex(mine.registers.read(nzcv)), hex(real.registers.read(nzcv)))
                    << c.mnemonic << " " << width << " of " << hex(before.read(x(1))) << ", "
                    << hex(before.read(x(2))) << " C=" << (i & 1);
            }
        }
    }
}

TEST(DoAddOperation, ANarrowerOperandIsSignExtendedAndTheCarryInIsOneBit) {
    Rig rig;
    RegisterFile regs;
    regs.write(x(1), 10);
    regs.write(x(2), 0xfffffffd); // w2 = -3
    BS::SValuePtr n, z, c, v;
    // The operands are 64 and 32 bits wide. Sign extension turns w2 into -3 at 64 bits and the sum
    // is 7; zero extension would give 10 + 0xfffffffd = 0x100000007 instead.
    BS::SValuePtr sum = rig.d->doAddOperation(rig.d->readRegister(x(1)), rig.d->readRegister(w(2)),
                                              false, rig.ops->number_(1, 0), n, z, c, v);
    EXPECT_EQ(sum->get_width(), 64u);
    EXPECT_EQ(hex(rig.value(sum, regs)), hex(7));
    EXPECT_EQ(rig.value(c, regs), 1u); // 10 + 0xff..fd carries out of bit 63
    // A carry of eight bits is a caller's error and stops the process at the precondition. The
    // death test runs the call in a child process, so the rig here is not affected.
    EXPECT_DEATH(rig.d->doAddOperation(rig.d->readRegister(x(1)), rig.d->readRegister(x(2)), false,
                                       rig.ops->number_(8, 0), n, z, c, v),
                 "required: 1 == carryIn->get_width\\(\\)");
}

// ---------------------------------------------------------------------------------------------
// Bit masks

TEST(GetBitfieldMask, EveryBitfieldEncodingAgreesWithDecodeBitMasks) {
    int checked = 0, reserved = 0;
    for (unsigned datasize : {32u, 64u}) {
        // In the bitfield instructions N equals the bit that selects 64-bit operation, so these
        // are the only pairs of N and datasize such a word can hold.
        const unsigned N = datasize == 64;
        for (unsigned immr = 0; immr < datasize; ++immr) {
            for (unsigned imms = 0; imms < datasize; ++imms) {
                std::uint64_t wmask, tmask;
                const bool valid = decodeBitMasks(N, imms, immr, datasize, wmask, tmask);
                // wanted selects wmask (true) or tmask (false). For N = 1, immr = 4, imms = 7 the
                // two differ: wmask is eight ones rotated right by 4, 0xf00000000000000f, and
                // tmask is the low 7 - 4 + 1 = 4 bits, 0xf.
                for (bool wanted : {true, false}) {
                    Rig rig;
                    if (!valid) {
                        // A reserved encoding comes from the instruction word, not from a broken
                        // caller, so an exception is expected here instead of a failed
                        // precondition.
                        EXPECT_THROW(rig.d->getBitfieldMask(immr, imms, N, wanted, datasize),
                                     BS::Exception);
                        ++reserved;
                        continue;
                    }
                    BS::SValuePtr mask = rig.d->getBitfieldMask(immr, imms, N, wanted, datasize);
                    // The low datasize bits are the mask; replication copies further up.
                    EXPECT_EQ(hex(rig.value(mask, RegisterFile()) & lowBits(datasize)),
                              hex(wanted ? wmask : tmask))
                        << "N=" << N << " immr=" << immr << " imms=" << imms
                        << (wanted ? " wmask" : " tmask");
                    ++checked;
                }
            }
        }
    }
    // The loops visit 2 * (32 * 32 + 64 * 64) = 10240 combinations. The lower bound makes the test
    // fail if the reference rejected most of them, since then hardly any mask would have been
    // compared.
    EXPECT_GT(checked, 4000);
    // N = 0 with imms 62 or 63 (all ones below the top bit) has no element size; no bitfield
    // word below datasize has it, a logical-immediate word does.
    for (unsigned imms : {62u, 63u}) {
        // The element size comes from the highest set bit of N:NOT(imms). For imms = 62 that is
        // 0000001, whose highest bit is bit 0, and for 63 no bit is set; both lie below the
        // smallest element of 2 bits. immr plays no part, so a zero and a nonzero value are tried.
        for (unsigned immr : {0u, 5u}) {
            Rig rig;
            std::uint64_t wmask, tmask;
            EXPECT_FALSE(decodeBitMasks(0, imms, immr, 64, wmask, tmask));
            EXPECT_THROW(rig.d->getBitfieldMask(immr, imms, 0, true, 64), BS::Exception);
            EXPECT_THROW(rig.d->getBitfieldMask(immr, imms, 0, false, 32), BS::Exception);
            ++reserved;
        }
    }
    // The element of 64 ones and of 32 ones.
    Rig rig;
    // imms + 1 is 64 here, the whole element. A mask built as (1 << 64) - 1 would shift by the
    // full width, so this case needs a look of its own.
    EXPECT_EQ(hex(rig.value(rig.d->getBitfieldMask(0, 63, 1, true, 64), RegisterFile()) & lowBits(64)),
              hex(~0ull));
    EXPECT_EQ(hex(rig.value(rig.d->getBitfieldMask(0, 31, 0, true, 32), RegisterFile()) & lowBits(32)),
              hex(0xffffffff));
}

TEST(GetBitfieldMask, ReplicateFillsSixtyFourBitsAndRefusesOddWidths) {
    Rig rig;
    // 0b01 of 2 bits, replicated: 0x5555...
    BS::SValuePtr r = rig.d->Replicate(rig.ops->number_(2, 1));
    EXPECT_EQ(hex(rig.value(r, RegisterFile()) & lowBits(64)), hex(0x5555555555555555));
    // Three does not divide 64, so no whole number of copies fills the result.
    EXPECT_DEATH(rig.d->Replicate(rig.ops->number_(3, 1)), "required: 64 % expr->get_width\\(\\) == 0");
    EXPECT_DEATH(rig.d->Replicate(BS::SValuePtr()), "null pointer: expr");
}

// ---------------------------------------------------------------------------------------------
// Leading-bit counts

TEST(LeadingBitCounts, AgreeWithClzAndCls) {
    std::mt19937_64 rng(7);
    UnicornRunner runner(Isa::AArch64);
    struct Count {
        const char *line;
        // Chooses between the count of leading sign bits (cls) and of leading zeros (clz). cls
        // leaves the sign bit itself out, so for x1 = 0 it gives 63 where clz gives 64.
        bool sign;
        unsigned width;
    };
    for (const Count &k : {Count{"clz x0, x1", false, 64}, Count{"cls x0, x1", true, 64},
                           Count{"clz w0, w1", false, 32}, Count{"cls w0, w1", true, 32}}) {
        const std::uint32_t word = assembleWord(Isa::AArch64, k.line);
        for (int i = 0; i < 40; ++i) {
            RegisterFile before;
            std::uint64_t value = SemanticsHarness::randomValue(rng);
            // The bound must match the length of the list it indexes. The value 0xffffffff
            // separates the widths: clz gives 32 for x1 but 0 for w1.
            if (i < 6)
                value = std::vector<std::uint64_t>{0, 1, ~0ull, 0x8000000000000000, 0xffffffff, 0x7fffffff}[i];
            before.write(x(1), value);
            StepResult real = run(runner, word, before);
            Rig rig;
            BS::SValuePtr src = rig.d->readRegister(k.width == 64 ? x(1) : w(1));
            BS::SValuePtr count =
                k.sign ? rig.d->CountLeadingSignBits(src) : rig.d->CountLeadingZeroBits(src);
            EXPECT_EQ(hex(rig.value(count, before)), hex(real.registers.read(x(0))))
                << k.line << " of " << hex(value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Simple operations and failures

TEST(PseudoCodeOperations, WidthsOfTheSimpleOperations) {
    Rig rig;
    BS::SValuePtr w1 = rig.d->readRegister(w(1));
    EXPECT_EQ(rig.d->NOT(w1)->get_width(), 32u);
    EXPECT_EQ(rig.d->invertMaybe(w1, true)->get_width(), 32u);
    // These comparisons are of pointers: the operand itself must come back, not an equal copy
    // wrapped in another node.
    EXPECT_TRUE(rig.d->invertMaybe(w1, false) == w1);
    EXPECT_TRUE(rig.d->UInt(w1) == w1);
    EXPECT_TRUE(rig.d->Int(w1, true) == w1);
    EXPECT_TRUE(rig.d->RoundTowardsZero(w1) == w1);
    EXPECT_EQ(rig.d->Zeros(12)->get_width(), 12u);
    EXPECT_EQ(rig.d->ZeroExtend(w1, 64)->get_width(), 64u);
    RegisterFile regs;
    regs.write(x(1), 0x80);
    // SignExtend works from the operand's width: an 8-bit extraction of 0x80 is negative.
    BS::SValuePtr low8 = rig.ops->extract(w1, 0, 8);
    EXPECT_EQ(hex(rig.value(rig.d->SignExtend(low8, 64), regs)), hex(0xffffffffffffff80));
    // 0x81 is 1000 0001; the low bit wraps round to the top and gives 1100 0000, which is 0xc0.
    EXPECT_EQ(hex(rig.value(rig.d->ROR(rig.ops->number_(8, 0x81), rig.ops->number_(8, 1)), regs)),
              hex(0xc0));
    EXPECT_EQ(rig.value(rig.d->isZero(rig.ops->number_(8, 0)), regs), 1u);
    // parity: 1 for an even number of set bits.
    EXPECT_EQ(rig.value(rig.d->parity(rig.ops->number_(8, 0x81)), regs) & 1, 1u);
    EXPECT_EQ(rig.value(rig.d->parity(rig.ops->number_(8, 0x01)), regs) & 1, 0u);
}

struct ShiftCase {
    // 0 shifts left, 1 shifts right logically, 2 shifts right arithmetically and 3 rotates right,
    // the same numbers getShiftType gives for lsl, lsr, asr and ror.
    int type;
    std::uint64_t expected;
};

TEST(PseudoCodeOperations, ShiftRegByType) {
    Rig rig;
    RegisterFile regs;
    regs.write(x(1), 0x8000000000000011);
    // The operand has its top bit set and ones in its low byte, so each type gives a different
    // result for an amount of 4. Both right shifts drop the low nibble; asr fills the top with
    // ones (0xf8...), while ror brings the dropped 1 back on top (0x18...).
    for (const ShiftCase &c : {ShiftCase{0, 0x0000000000000110}, ShiftCase{1, 0x0800000000000001},
                               ShiftCase{2, 0xf800000000000001}, ShiftCase{3, 0x1800000000000001}}) {
        BS::SValuePtr v = rig.d->ShiftReg(rig.d->readRegister(x(1)), c.type, rig.ops->number_(8, 4));
        EXPECT_EQ(hex(rig.value(v, regs) & lowBits(64)), hex(c.expected)) << c.type;
    }
    // A fifth type does not exist. It is refused with an exception, unlike the null amount in the
    // next test, which stops the process.
    EXPECT_THROW(rig.d->ShiftReg(rig.d->readRegister(x(1)), 4, rig.ops->number_(8, 4)), BS::Exception);
}

// Each call breaks a precondition on a width or a pointer. The patterns match the text of the
// failed check, down to the parameter's name, so renaming a parameter such as amt or amount
// changes what these expect.
TEST(PseudoCodeOperations, BrokenCallersStop) {
    Rig rig;
    BS::SValuePtr none;
    EXPECT_DEATH(rig.d->Zeros(0), "required: nbits > 0");
    EXPECT_DEATH(rig.d->SignExtend(rig.ops->number_(8, 1), 0), "required: newsize > 0");
    EXPECT_DEATH(rig.d->ZeroExtend(rig.ops->number_(8, 1), 0), "required: newsize > 0");
    EXPECT_DEATH(rig.d->UInt(none), "null pointer: expr");
    EXPECT_DEATH(rig.d->ROR(rig.ops->number_(8, 1), none), "null pointer: amt");
    EXPECT_DEATH(rig.d->ShiftReg(rig.ops->number_(8, 1), 0, none), "null pointer: amount");
    EXPECT_DEATH(rig.d->parity(rig.ops->number_(7, 1)), "required: v->get_width\\(\\) == 8");
}

// ---------------------------------------------------------------------------------------------
// Fields of the instruction word, on llvm-mc's words

struct DecoderCase {
    const char *line;
    const char *decoder;
    // Takes the dispatcher and the raw word, and brings the differing return types of the decoders
    // to int so that one table can hold them all.
    std::function<int(IS::DispatcherARM64 &, std::uint32_t)> decode;
    int expected;
};

// Found by GoogleTest when it prints a parameter; without it the failure message would show the
// raw bytes of the struct.
void PrintTo(const DecoderCase &c, std::ostream *out) { *out << c.decoder << " " << c.line; }

class WordDecoders : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(WordDecoders, ReadTheirFieldsOfRealWords) {
    Rig rig;
    EXPECT_EQ(GetParam().decode(*rig.d, assembleWord(Isa::AArch64, GetParam().line)),
              GetParam().expected);
}

// Expands to two initializers, the decoder's name and a lambda that calls it, so the name shown in
// a failure cannot differ from the method that ran.
#define D(name) #name, [](IS::DispatcherARM64 &d, std::uint32_t w) { return int(d.name(w)); }

// Some expectations differ from what the register name suggests: the literal ldrsw accesses 32
// bits although its target is an X register, and prfm accesses 0 because it loads no register.
// Condition values are the indices of conditionNames, so b.le gives 13.
INSTANTIATE_TEST_SUITE_P(
    Table, WordDecoders,
    ::testing::Values(
        DecoderCase{"ldrsb x0, [x1]", D(getRegSize), 64}, DecoderCase{"ldrsb w0, [x1]", D(getRegSize), 32},
        DecoderCase{"ldrsw x0, [x1]", D(getRegSize), 64}, DecoderCase{"ldr x0, [x1]", D(getRegSize), 64},
        DecoderCase{"ldrh w0, [x1]", D(getRegSize), 32}, DecoderCase{"ldr w0, [x1]", D(getRegSize), 32},
        DecoderCase{"ldr w0, #8", D(ldStrLiteralAccessSize), 32},
        DecoderCase{"ldr x0, #8", D(ldStrLiteralAccessSize), 64},
        DecoderCase{"ldrsw x0, #8", D(ldStrLiteralAccessSize), 32},
        DecoderCase{"prfm pldl1keep, #8", D(ldStrLiteralAccessSize), 0},
        DecoderCase{"add x0, x1, x2", D(getDatasize), 64}, DecoderCase{"sub w0, w1, w2", D(getDatasize), 32},
        DecoderCase{"ldr x0, [x1]", D(getDatasize), 512}, DecoderCase{"ldrb w0, [x1]", D(getDatasize), 64},
        DecoderCase{"ldp x0, x1, [x2]", D(getDatasize), 512}, DecoderCase{"ldp w0, w1, [x2]", D(getDatasize), 256},
        // The shift type of the register-amount shifts (op2, bits 11-10).
        DecoderCase{"lsl x0, x1, x2", D(getShiftType), 0}, DecoderCase{"lsr w0, w1, w2", D(getShiftType), 1},
        DecoderCase{"asr x0, x1, x2", D(getShiftType), 2}, DecoderCase{"ror x0, x1, x2", D(getShiftType), 3},
        DecoderCase{"b.ne #8", D(getConditionVal), 1}, DecoderCase{"b.le #-4", D(getConditionVal), 13},
        DecoderCase{"csel x0, x1, x2, ge", D(getConditionVal), 10},
        DecoderCase{"ccmp x1, x2, #0, hi", D(getConditionVal), 8},
        DecoderCase{"movn x0, #1", D(opcode), 0}, DecoderCase{"movz x0, #1", D(opcode), 2},
        DecoderCase{"movk x0, #1", D(opcode), 3}, DecoderCase{"clz x0, x1", D(opcode), 0},
        DecoderCase{"cls x0, x1", D(opcode), 1}, DecoderCase{"udiv x0, x1, x2", D(opcode), 0},
        DecoderCase{"sdiv x0, x1, x2", D(opcode), 1},
        DecoderCase{"madd x0, x1, x2, x3", D(subop), 0}, DecoderCase{"msub x0, x1, x2, x3", D(subop), 1},
        DecoderCase{"smaddl x0, w1, w2, x3", D(subop), 0}, DecoderCase{"umsubl x0, w1, w2, x3", D(subop), 1},
        DecoderCase{"and x0, x1, #1", D(op), 0}, DecoderCase{"orr x0, x1, #1", D(op), 1},
        DecoderCase{"eor x0, x1, x2", D(op), 2}, DecoderCase{"ands x0, x1, x2", D(op), 0},
        DecoderCase{"adds x0, x1, #1", D(setflags), 1}, DecoderCase{"add x0, x1, #1", D(setflags), 0},
        DecoderCase{"subs w0, w1, w2", D(setflags), 1}, DecoderCase{"orr x0, x1, #1", D(setflags), 0},
        DecoderCase{"ands x0, x1, #1", D(setflags), 1}, DecoderCase{"ands x0, x1, x2", D(setflags), 1},
        DecoderCase{"and x0, x1, x2", D(setflags), 0}, DecoderCase{"bics x0, x1, x2", D(setflags), 1},
        DecoderCase{"sbfm x0, x1, #1, #2", D(inzero), 1}, DecoderCase{"bfm x0, x1, #1, #2", D(inzero), 0},
        DecoderCase{"ubfm x0, x1, #1, #2", D(inzero), 1}, DecoderCase{"sbfm x0, x1, #1, #2", D(extend), 1},
        DecoderCase{"bfm x0, x1, #1, #2", D(extend), 0}, DecoderCase{"ubfm x0, x1, #1, #2", D(extend), 0}),
    [](const ::testing::TestParamInfo<DecoderCase> &info) {
        // Decoder names repeat, so the index makes each test name unique. The assembly line cannot
        // serve, as its spaces and punctuation are not allowed in test names.
        return std::string(info.param.decoder) + std::to_string(info.index);
    });

#undef D

TEST(WordDecoders, TheUnallocatedBitfieldOpcIsRefused) {
    Rig rig;
    // sbfm with opc (bits 30-29) 3.
    const std::uint32_t word = assembleWord(Isa::AArch64, "sbfm x0, x1, #1, #2") | (3u << 29);
    EXPECT_THROW(rig.d->inzero(word), BS::Exception);
    EXPECT_THROW(rig.d->extend(word), BS::Exception);
}

} // namespace
