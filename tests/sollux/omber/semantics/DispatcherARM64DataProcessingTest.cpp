// The AArch64 integer data-processing processors against unicorn: words of every family, random
// in their free fields and systematic in the fields that choose shifts, extensions, masks and
// halfwords, run from random machine states through the dispatcher and through the emulator;
// then the order of the writes, the stack-pointer rows, words handed to another kind's
// processor, fixed cases at the edges, and the trees a symbolic flag state gives.
#include "Arm64IRBuilder.h"
#include "Assembler.h"
#include "DispatcherARM64TestSupport.h"
#include "UnicornRunner.h"

#include "omber/semantics/InstructionEnumsArmv8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ArmTest;
namespace K = omber::BinaryAnalysis;
namespace SH = SemanticsHarness;
using SH::Isa;
using SH::RegisterFile;
using SH::StepResult;
using SH::UnicornRunner;
using SH::hex;

std::uint32_t word(const std::string &line) { return SH::assembleWord(Isa::AArch64, line); }

std::string wordText(std::uint32_t w) {
    char t[16];
    std::snprintf(t, sizeof t, "%08x", w);
    return t;
}

/** The instruction run through the dispatcher over a recording state. */
struct Processed {
    Rig rig;
    std::unique_ptr<QvAsmArmv8Instruction> insn;

    Processed(std::uint32_t w, std::uint64_t address, int kind = 0) : rig(address) {
        insn = SH::buildArm64(w, address, kind);
        if (!insn)
            return;
        rig.d->processInstruction(insn.get());
    }

    SH::Replay replay(const RegisterFile &before) const {
        return SH::replay(rig.state->accesses(), before, SH::ByteMemory(), SH::Reading::OwnWidth);
    }
};

/** Runs @p w at @p address from @p before through unicorn and through the dispatcher (with
 *  @p kind in place of the word's own where it is not 0) and compares every machine register:
 *  x0-x30, sp, NZCV and pc. */
void compareWithUnicorn(UnicornRunner &runner, std::uint32_t w, const RegisterFile &before,
                        std::uint64_t address = insnAddress, int kind = 0) {
    StepResult real = runner.step(address, SH::bytesOf(Isa::AArch64, w), before, SH::ByteMemory());
    ASSERT_TRUE(real.ok) << wordText(w) << ": " << real.error;
    Processed run(w, address, kind);
    ASSERT_TRUE(run.insn) << wordText(w) << " is not built";
    SH::Replay mine = run.replay(before);
    ASSERT_TRUE(mine.problems.empty()) << wordText(w) << ": " << mine.problems.front();
    for (const SH::MachineRegister &m : SH::machineRegisters(Isa::AArch64)) {
        const RegisterDescriptor whole(m.major, m.minor, 0, m.width);
        EXPECT_EQ(hex(mine.registers.read(whole)), hex(real.registers.read(whole)))
            << m.name << " after " << wordText(w) << " (kind " << run.insn->get_kind() << ")\n"
            << SH::describe(run.rig.state->accesses());
        if (::testing::Test::HasFailure())
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Against unicorn, family by family

/** A family: the fixed bits of its words, and the fields to walk through systematically; every
 *  other bit is random. */
struct Choice {
    std::uint32_t value, random; // the field's bits, and those of them left random
};

struct Field {
    unsigned lsb, width;
    std::vector<Choice> choices;
};

struct Family {
    const char *what;
    std::uint32_t mask, match;
    std::vector<Field> fields;
};

Field each(unsigned lsb, unsigned width, std::vector<std::uint32_t> values = {}) {
    Field f{lsb, width, {}};
    if (values.empty())
        for (std::uint32_t v = 0; v < (1u << width); ++v)
            values.push_back(v);
    for (std::uint32_t v : values)
        f.choices.push_back({v, 0});
    return f;
}

// N:immr:imms (bits 22..10) of a bitmask immediate for every element size, 64 down to 2 bits:
// the size's marker in N and the top of imms, immr and the element's ones random.
Field bitmaskSizes() {
    return {10, 13, {{0x1000, 0xfff}, {0x000, 0xfdf}, {0x020, 0xfcf}, {0x030, 0xfc7},
                     {0x038, 0xfc3}, {0x03c, 0xfc1}}};
}

const Family families[] = {
    {"add/sub immediate", 0x1f800000, 0x11000000, {each(22, 1), each(31, 1)}},
    {"add/sub shifted register", 0x1f200000, 0x0b000000, {each(22, 2, {0, 1, 2}), each(31, 1)}},
    {"add/sub extended register", 0x1fe00000, 0x0b200000,
     {each(13, 3), each(10, 3, {0, 1, 2, 3, 4}), each(31, 1)}},
    {"add/sub with carry", 0x1fe0fc00, 0x1a000000, {each(29, 2), each(31, 1)}},
    {"ccmn", 0x7fe00410, 0x3a400000, {each(11, 1), each(12, 4)}},
    {"conditional select", 0x3fe00800, 0x1a800000, {each(10, 1), each(30, 1), each(12, 4)}},
    {"adr, adrp", 0x1f000000, 0x10000000, {each(31, 1)}},
    {"logical immediate", 0x1f800000, 0x12000000, {each(29, 2), bitmaskSizes(), each(31, 1, {1})}},
    {"logical immediate W", 0x1f800000, 0x12000000,
     {each(29, 2), {10, 13, {{0x000, 0xfdf}, {0x020, 0xfcf}, {0x030, 0xfc7}, {0x038, 0xfc3},
                             {0x03c, 0xfc1}}}, each(31, 1, {0})}},
    {"logical shifted register", 0x1f000000, 0x0a000000,
     {each(29, 2), each(21, 1), each(22, 2), each(31, 1)}},
    {"move wide", 0x1f800000, 0x12800000, {each(29, 2, {0, 2, 3}), each(21, 2), each(31, 1)}},
};

// Random words of @p family: every combination of its fields, each with random other bits.
std::vector<std::uint32_t> wordsOf(const Family &family, std::mt19937_64 &rng, int perCombination) {
    std::vector<std::uint32_t> words;
    std::vector<std::size_t> at(family.fields.size(), 0);
    for (;;) {
        for (int i = 0; i < perCombination; ++i) {
            std::uint32_t w = (std::uint32_t(rng()) & ~family.mask) | family.match;
            for (std::size_t f = 0; f < at.size(); ++f) {
                const Field &field = family.fields[f];
                const Choice &choice = field.choices[at[f]];
                const std::uint32_t fixed = ((1u << field.width) - 1) & ~choice.random;
                w = (w & ~(fixed << field.lsb)) | ((choice.value & fixed) << field.lsb);
            }
            words.push_back(w);
        }
        std::size_t f = 0;
        while (f < at.size() && ++at[f] == family.fields[f].choices.size())
            at[f++] = 0;
        if (f == at.size())
            break;
    }
    return words;
}

class AgainstUnicorn : public ::testing::TestWithParam<Family> {};

TEST_P(AgainstUnicorn, EveryRegisterTheFlagsAndThePcAgreeOnRandomStates) {
    const Family &family = GetParam();
    std::mt19937_64 rng(std::hash<std::string>()(family.what));
    UnicornRunner runner(Isa::AArch64);
    std::size_t built = 0;
    std::size_t combinations = 1;
    for (const Field &field : family.fields)
        combinations *= field.choices.size();
    const int perCombination = int(std::max<std::size_t>(3, 150 / combinations));
    for (std::uint32_t w : wordsOf(family, rng, perCombination)) {
        std::unique_ptr<QvAsmArmv8Instruction> insn = SH::buildArm64(w, insnAddress);
        if (!insn)
            continue; // unallocated or reserved
        ++built;
        for (int state = 0; state < 3; ++state) {
            RegisterFile before = SH::randomRegisters(Isa::AArch64, rng);
            compareWithUnicorn(runner, w, before);
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(built, 100u);
}

INSTANTIATE_TEST_SUITE_P(Families, AgainstUnicorn, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<Family> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------
// Fixed cases at the edges, against unicorn and the value they must give

struct EdgeCase {
    const char *line;
    std::uint64_t x0, x1, x2;
    unsigned nzcv;          // flags before, bits 3..0 = n, z, c, v
    std::uint64_t address;  // of the instruction
    const RegisterDescriptor *checked;
    std::uint64_t expected; // the value of @c checked after
};

void PrintTo(const EdgeCase &c, std::ostream *out) { *out << c.line; }

const RegisterDescriptor nzcvFlags(armv8_regclass_pstate, 0, 28, 4);
const RegisterDescriptor x0Register = x(0);

const EdgeCase edgeCases[] = {
    // cmp of the most negative W value and 1: overflow, no borrow.
    {"cmp w1, #1", 0, 0x80000000, 0, 0, insnAddress, &nzcvFlags, 0x3},
    // ands takes n from bit 31 of the W operands.
    {"ands w0, w1, w2", 0, 0x80000000, 0x80000000, 0, insnAddress, &nzcvFlags, 0x8},
    {"ands w0, w1, w2", 0, 0x80000000, 0x80000000, 0, insnAddress, &x0Register, 0x80000000},
    {"tst x1, #1", 0, 2, 0, 0x3, insnAddress, &nzcvFlags, 0x4},
    {"adc x0, x1, x2", 0, 5, 7, 0x2, insnAddress, &x0Register, 13},
    {"adc x0, x1, x2", 0, 5, 7, 0x0, insnAddress, &x0Register, 12},
    {"sbc x0, x1, x2", 0, 5, 7, 0x2, insnAddress, &x0Register, ~std::uint64_t(1)},
    {"sbc x0, x1, x2", 0, 5, 7, 0x0, insnAddress, &x0Register, ~std::uint64_t(2)},
    {"ngc w0, w2", 0, 0, 7, 0x0, insnAddress, &x0Register, 0xfffffff8},
    {"ngc w0, w2", 0, 0, 7, 0x2, insnAddress, &x0Register, 0xfffffff9},
    {"adcs w0, w1, w2", 0, 0xffffffff, 0, 0x2, insnAddress, &nzcvFlags, 0x6},
    // ccmn: the condition holds (eq with z set), then fails (the immediate flags).
    {"ccmn x1, x2, #0, eq", 0, 1, ~std::uint64_t(0), 0x4, insnAddress, &nzcvFlags, 0x6},
    {"ccmn x1, x2, #0x9, eq", 0, 1, ~std::uint64_t(0), 0x0, insnAddress, &nzcvFlags, 0x9},
    {"ccmn w1, #3, #0x5, ne", 0, 0x7ffffffd, 0, 0x0, insnAddress, &nzcvFlags, 0x9},
    {"ccmn w1, #3, #0x5, ne", 0, 0x7ffffffd, 0, 0x4, insnAddress, &nzcvFlags, 0x5},
    // The four selects, both ways.
    {"csel x0, x1, x2, eq", 0, 10, 20, 0x4, insnAddress, &x0Register, 10},
    {"csel x0, x1, x2, eq", 0, 10, 20, 0x0, insnAddress, &x0Register, 20},
    {"csinc x0, x1, x2, eq", 0, 10, 20, 0x4, insnAddress, &x0Register, 10},
    {"csinc x0, x1, x2, eq", 0, 10, 20, 0x0, insnAddress, &x0Register, 21},
    {"csinv x0, x1, x2, eq", 0, 10, 20, 0x4, insnAddress, &x0Register, 10},
    {"csinv x0, x1, x2, eq", 0, 10, 20, 0x0, insnAddress, &x0Register, ~std::uint64_t(20)},
    {"csneg x0, x1, x2, eq", 0, 10, 20, 0x4, insnAddress, &x0Register, 10},
    {"csneg x0, x1, x2, eq", 0, 10, 20, 0x0, insnAddress, &x0Register, std::uint64_t(-20)},
    {"csinc w0, w1, w2, ne", 0, 10, 0xffffffff, 0x4, insnAddress, &x0Register, 0},
    // adrp in the last word of a page uses its own page; adr backwards.
    {"adrp x0, #4096", 0, 0, 0, 0, insnAddress + 0xffc, &x0Register, insnAddress + 0x1000},
    {"adr x0, #-8", 0, 0, 0, 0, insnAddress + 0x10, &x0Register, insnAddress + 0x8},
    {"mvn x0, x2", 0, 0, 0x00ff00ff00ff00ff, 0, insnAddress, &x0Register, 0xff00ff00ff00ff00},
    {"movn w0, #0", ~std::uint64_t(0) - 5, 0, 0, 0, insnAddress, &x0Register, 0xffffffff},
    {"movn x0, #0x12, lsl #32", 0, 0, 0, 0, insnAddress, &x0Register, 0xffffffedffffffff},
    {"movk x0, #0xbeef, lsl #16", 0x1111222233334444, 0, 0, 0, insnAddress, &x0Register,
     0x11112222beef4444},
    {"movk w0, #0xbeef, lsl #16", 0x1111222233334444, 0, 0, 0, insnAddress, &x0Register,
     0xbeef4444},
    {"movz x0, #0xbeef, lsl #48", 5, 0, 0, 0, insnAddress, &x0Register, 0xbeef000000000000},
    {"eon x0, x1, x2, ror #4", 0, 0xf0, 0x1, 0, insnAddress, &x0Register, 0xefffffffffffff0f},
    {"neg x0, x2", 0, 0, 1, 0, insnAddress, &x0Register, ~std::uint64_t(0)},
    {"negs w0, w2", 0, 0, 0x80000000, 0, insnAddress, &nzcvFlags, 0x9},
};

class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, AgreeWithUnicornAndGiveTheirValue) {
    const EdgeCase &c = GetParam();
    RegisterFile before;
    before.write(x(0), c.x0);
    before.write(x(1), c.x1);
    before.write(x(2), c.x2);
    before.write(nzcvFlags, c.nzcv);
    const std::uint32_t w = word(c.line);
    UnicornRunner runner(Isa::AArch64);
    compareWithUnicorn(runner, w, before, c.address);
    Processed run(w, c.address);
    EXPECT_EQ(hex(run.replay(before).registers.read(*c.checked)), hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, Edges, ::testing::ValuesIn(edgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) {
                             return std::to_string(info.index);
                         });

// ---------------------------------------------------------------------------------------------
// The word decides

struct ChosenKindCase {
    const char *line;
    int kind;
};

void PrintTo(const ChosenKindCase &c, std::ostream *out) { *out << c.line; }

class TheWordDecides : public ::testing::TestWithParam<ChosenKindCase> {};

TEST_P(TheWordDecides, NotTheKindOfTheProcessor) {
    const ChosenKindCase &c = GetParam();
    std::mt19937_64 rng(c.kind);
    UnicornRunner runner(Isa::AArch64);
    const std::uint32_t w = word(c.line);
    for (int state = 0; state < 20 && !HasFailure(); ++state)
        compareWithUnicorn(runner, w, SH::randomRegisters(Isa::AArch64, rng), insnAddress, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TheWordDecides,
    ::testing::Values(ChosenKindCase{"sub x0, x1, #5", K::armv8_add_addsub_imm},
                      ChosenKindCase{"adds w0, w1, w2, uxtb", K::armv8_add_addsub_ext},
                      ChosenKindCase{"subs x0, x1, x2, lsl #3", K::armv8_add_addsub_shift},
                      ChosenKindCase{"sbcs x0, x1, x2", K::armv8_adc},
                      ChosenKindCase{"csneg w0, w1, w2, lt", K::armv8_csel},
                      ChosenKindCase{"ands x0, x1, x2", K::armv8_and_log_shift},
                      ChosenKindCase{"bic x0, x1, x2, lsr #3", K::armv8_and_log_shift},
                      ChosenKindCase{"eor w0, w1, #0xff", K::armv8_ands_log_imm},
                      ChosenKindCase{"movk x0, #0x1234, lsl #16", K::armv8_movz},
                      ChosenKindCase{"movn x0, #0x1234, lsl #32", K::armv8_movk},
                      // ccmp has no kind of its own; the ccmn processor compares by subtraction.
                      ChosenKindCase{"ccmp x1, x2, #3, ge", K::armv8_ccmn_reg},
                      ChosenKindCase{"ccmp w1, #7, #8, ne", K::armv8_ccmn_imm}),
    [](const ::testing::TestParamInfo<ChosenKindCase> &info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------
// What is written, in which order

/** The registers written, as names: n z c v, pc, sp, x0 or w0 (w0.hi for the cleared upper
 *  half), d1 or s1 (hq1 for the upper half of the vector register). */
std::string writes(const Processed &run) {
    std::string out;
    for (const SH::Access &a : run.rig.state->accesses(SH::Access::RegisterWrite)) {
        const RegisterDescriptor &r = a.reg;
        std::string name;
        switch (r.get_major()) {
        case armv8_regclass_pstate:
            name = std::string(1, "vczn"[r.get_offset() - 28]);
            break;
        case armv8_regclass_pc:
            name = "pc";
            break;
        case armv8_regclass_sp:
            name = r.get_offset() == 32 ? "sp.hi" : r.get_nbits() == 32 ? "wsp" : "sp";
            break;
        case armv8_regclass_simd_fpr:
            name = (r.get_offset() == 64 ? "hq" : r.get_nbits() == 32 ? "s" : "d") +
                   std::to_string(r.get_minor());
            break;
        default:
            name = (r.get_nbits() == 64 ? "x" : "w") + std::to_string(r.get_minor()) +
                   (r.get_offset() == 32 ? ".hi" : "");
            if (r.get_offset() == 32)
                name[0] = 'w';
        }
        out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

struct WriteCase {
    const char *line;
    const char *writes;
};

void PrintTo(const WriteCase &c, std::ostream *out) { *out << c.line; }

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, FlagsBeforeTheDestinationAndNothingElse) {
    const WriteCase &c = GetParam();
    Processed run(word(c.line), insnAddress);
    ASSERT_TRUE(run.insn);
    EXPECT_EQ(writes(run), c.writes) << SH::describe(run.rig.state->accesses());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Writes,
    ::testing::Values(
        // Flags n, z, c, v before the destination; the compare aliases only the flags.
        WriteCase{"adds x0, x1, #3", "pc n z c v x0"}, WriteCase{"subs w0, w1, w2", "pc n z c v w0.hi w0"},
        WriteCase{"cmn x1, w2, sxtw", "pc n z c v"}, WriteCase{"cmp w1, w2, lsl #2", "pc n z c v"},
        WriteCase{"adcs x0, x1, x2", "pc n z c v x0"}, WriteCase{"sbcs x0, x1, x2", "pc n z c v x0"},
        WriteCase{"ngcs x0, x2", "pc n z c v x0"}, WriteCase{"negs x0, x2", "pc n z c v x0"},
        WriteCase{"ands x0, x1, #0xf", "pc n z c v x0"}, WriteCase{"bics x0, x1, x2", "pc n z c v x0"},
        WriteCase{"tst x1, x2", "pc n z c v"}, WriteCase{"tst w1, #0xff", "pc n z c v"},
        // Unflagged forms write only the destination; ccmn only the flags.
        WriteCase{"adc x0, x1, x2", "pc x0"}, WriteCase{"ngc w0, w2", "pc w0.hi w0"},
        WriteCase{"neg x0, x2, asr #3", "pc x0"}, WriteCase{"orr x0, x1, x2", "pc x0"},
        WriteCase{"ccmn x1, #2, #0, eq", "pc n z c v"}, WriteCase{"ccmn w1, w2, #3, hi", "pc n z c v"},
        WriteCase{"csel w0, w1, w2, ne", "pc w0.hi w0"}, WriteCase{"adr x0, #8", "pc x0"},
        WriteCase{"adrp x0, #4096", "pc x0"}, WriteCase{"movk x0, #1", "pc x0"},
        WriteCase{"mov w0, #0x10000", "pc w0.hi w0"}, WriteCase{"mov x0, #0xff00ff00ff00ff00", "pc x0"},
        WriteCase{"mov x0, x1", "pc x0"}, WriteCase{"mvn x0, x1", "pc x0"},
        // A vector register is zeroed above the view written: its upper half, and the 64-bit
        // view below an s.
        WriteCase{"fmov d1, x2", "pc hq1 d1"}, WriteCase{"fmov s1, w2", "pc hq1 d1 s1"},
        WriteCase{"fmov x1, d2", "pc x1"}, WriteCase{"fmov w1, s2", "pc w1.hi w1"},
        // Rd = 31: the stack pointer itself for the unflagged immediate and extended forms and
        // the logical immediates, never its 32-bit view; the zero register (dropped) for the
        // flagged and the shifted forms.
        WriteCase{"add sp, x1, #16", "pc sp"}, WriteCase{"sub wsp, w1, #16", "pc sp"},
        WriteCase{"add sp, sp, x2, uxtx #2", "pc sp"}, WriteCase{"sub wsp, wsp, w2, uxtb", "pc sp"},
        WriteCase{"adds xzr, sp, #1", "pc n z c v"}, WriteCase{"add xzr, x1, x2", "pc"},
        WriteCase{"orr sp, x1, #0xff", "pc sp"}, WriteCase{"eor wsp, w1, #1", "pc sp"},
        WriteCase{"and sp, x1, #0xfff0", "pc sp"}, WriteCase{"ands xzr, x1, #1", "pc n z c v"},
        WriteCase{"mov sp, x1", "pc sp"}, WriteCase{"mov x1, sp", "pc x1"},
        WriteCase{"mov wsp, w1", "pc sp"}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::to_string(info.index); });

TEST(StackPointerRows, AgreeWithUnicorn) {
    std::mt19937_64 rng(31);
    UnicornRunner runner(Isa::AArch64);
    for (const char *line : {"add sp, x1, #16", "sub wsp, w1, #16", "add sp, sp, x2, uxtx #2",
                             "sub wsp, wsp, w2, uxtb", "adds xzr, sp, #1", "orr sp, x1, #0xff",
                             "eor wsp, w1, #1", "mov sp, x1", "mov x1, sp", "mov wsp, w1",
                             "mov w1, wsp", "add x0, sp, #0"}) {
        const std::uint32_t w = word(line);
        for (int state = 0; state < 20 && !HasFailure(); ++state)
            compareWithUnicorn(runner, w, SH::randomRegisters(Isa::AArch64, rng));
    }
}

// ---------------------------------------------------------------------------------------------
// fmov: the bits move unchanged between the register files

TEST(FloatMove, CopiesTheBitsBothWaysAsUnicornDoes) {
    std::mt19937_64 rng(182);
    UnicornRunner runner(Isa::AArch64);
    for (const char *line : {"fmov d1, x2", "fmov x1, d2", "fmov s1, w2", "fmov w1, s2",
                             "fmov d31, xzr", "fmov x0, d0"}) {
        const std::uint32_t w = word(line);
        for (int state = 0; state < 10 && !HasFailure(); ++state) {
            RegisterFile before = SH::randomRegisters(Isa::AArch64, rng);
            for (unsigned n : {0u, 1u, 2u, 31u})
                before.setArea(1, n, (u128(SH::randomValue(rng)) << 64) | SH::randomValue(rng));
            compareWithUnicorn(runner, w, before);
            // The vector registers whole: a write of the view zeroes the rest of its register.
            StepResult real = runner.step(insnAddress, SH::bytesOf(Isa::AArch64, w), before,
                                          SH::ByteMemory());
            Processed run(w, insnAddress);
            SH::Replay mine = run.replay(before);
            for (unsigned n : {0u, 1u, 2u, 31u})
                EXPECT_EQ(hex(mine.registers.area(armv8_regclass_simd_fpr, n)),
                          hex(real.registers.area(armv8_regclass_simd_fpr, n)))
                    << "v" << n << " after " << line << "\n"
                    << SH::describe(run.rig.state->accesses());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Symbolic flags: the condition stays an expression

bool isIte(const Travex::AST::Ptr &tree) {
    return tree->getID() == Travex::AST::V_OmberAST &&
           static_cast<const Travex::Sollux::OmberAST &>(*tree).val().op ==
               Travex::Sollux::OMBEROperation::opIf;
}

TEST(SymbolicFlags, GiveSelectionsForCcmnFlagsAndCselResults) {
    {
        Processed run(word("ccmn x1, x2, #5, hi"), insnAddress);
        std::vector<SH::Access> flags = run.rig.state->accesses(SH::Access::RegisterWrite);
        ASSERT_EQ(flags.size(), 5u);
        for (std::size_t i = 1; i < flags.size(); ++i)
            EXPECT_TRUE(isIte(flags[i].value)) << flags[i].value->format();
    }
    for (const char *line : {"csel x0, x1, x2, ge", "csinc w0, w1, w2, vs", "csneg x0, x1, x2, le"}) {
        Processed run(word(line), insnAddress);
        std::vector<SH::Access> written = run.rig.state->accesses(SH::Access::RegisterWrite);
        ASSERT_FALSE(written.empty());
        EXPECT_TRUE(isIte(written.back().value)) << line << ": " << written.back().value->format();
    }
}

} // namespace

namespace {

// The offset of adr and adrp is the right-hand side of a binary expression; an IR that gives
// another operand is refused, not read past.
TEST(PcRelative, AnOffsetThatIsNoBinaryExpressionIsRefused) {
    Rig rig;
    const std::uint32_t w = word("adr x0, #8");
    QvAsmArmv8Instruction insn(insnAddress, K::armv8_adr, SH::bytesOf(Isa::AArch64, w),
                               {QvAsmBuild::reg(x(0)), QvAsmBuild::integer(8, 64)});
    EXPECT_THROW(rig.d->processInstruction(&insn), BS::Exception);
}

} // namespace
