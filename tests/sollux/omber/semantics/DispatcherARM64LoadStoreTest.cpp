// The AArch64 loads and stores against unicorn: every class in every addressing form from
// random pre-states and data pages, then the order of their accesses and the write-back rules
// on the recording state.
#include "DispatcherARM64Execution.h"

#include "omber/semantics/InstructionEnumsArmv8.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ArmTest;
using SemanticsHarness::Access;
using SemanticsHarness::ByteMemory;
using SemanticsHarness::Isa;
using SemanticsHarness::RegisterFile;
using SemanticsHarness::UnicornRunner;
using SemanticsHarness::assembleWord;
using SemanticsHarness::hex;

// What the generator puts in the index register x2 of a register-offset form.
enum class Index {
    None,
    X, // a small signed 64-bit value
    W,  // a small signed 32-bit value under random upper bits, which the extension drops
    UW, // the same, not negative (uxtw)
};

struct Row {
    const char *line;
    Index index;
};

// Bases of the data pages: away from the code page, several so that addresses vary.
std::uint64_t pageBase(std::mt19937_64 &rng) { return 0x111000 + (rng() % 8) * 0x11000; }

// The page the literal loads read, within their reach of the code: literal offsets are
// literalPage - insnAddress (983040) and a little more.
const std::uint64_t literalPage = 0x100000;

// A random pre-state whose base registers x1 and sp point into the middle of a random page at
// @p base, and whose zero-register area holds garbage the dispatcher must not read.
RegisterFile preState(std::mt19937_64 &rng, std::uint64_t base, Index index, unsigned align) {
    RegisterFile regs = SemanticsHarness::randomRegisters(Isa::AArch64, rng);
    const std::uint64_t middle = base + 0x800;
    regs.write(x(1), middle + (rng() % 32) / align * align);
    regs.write(sp, middle + (rng() % 32) / 16 * 16);
    const std::int64_t small = std::int64_t(rng() % 129) - 64;
    if (index == Index::X)
        regs.write(x(2), std::uint64_t(small));
    else if (index == Index::W)
        regs.write(x(2), (rng() << 32) | std::uint32_t(small));
    else if (index == Index::UW)
        regs.write(x(2), (rng() << 32) | std::uint32_t(small + 64));
    regs.setArea(armv8_regclass_gpr, 31, rng());
    return regs;
}

void compareRows(const std::vector<Row> &rows, unsigned align, int trials) {
    std::mt19937_64 rng(26);
    UnicornRunner runner(Isa::AArch64);
    for (const Row &row : rows) {
        const std::uint32_t word = assembleWord(Isa::AArch64, row.line);
        for (int i = 0; i < trials; ++i) {
            const std::uint64_t base = pageBase(rng);
            RegisterFile before = preState(rng, base, row.index, align);
            ByteMemory memory({randomPage(base, rng), randomPage(literalPage, rng)}, false);
            Execution e = execute(runner, word, before, memory);
            ASSERT_EQ(e.differences, "") << row.line << " with x1 " << hex(before.read(x(1)))
                                         << ", sp " << hex(before.read(sp)) << ", x2 "
                                         << hex(before.read(x(2)));
        }
    }
}

// Register 0 is the data register, x1 or sp the base, x2 the index. Excluded as unpredictable:
// write-back with the data register as base.
const std::vector<Row> singleRows = {
    // Unsigned offset.
    {"ldr x0, [x1, #8]", Index::None},      {"ldr w0, [x1, #4]", Index::None},
    {"ldrb w0, [x1, #3]", Index::None},     {"ldrh w0, [x1, #6]", Index::None},
    {"ldrsb w0, [x1, #1]", Index::None},    {"ldrsb x0, [x1, #1]", Index::None},
    {"ldrsh w0, [x1, #2]", Index::None},    {"ldrsh x0, [x1, #2]", Index::None},
    {"ldrsw x0, [x1, #4]", Index::None},    {"str x0, [x1, #8]", Index::None},
    {"str w0, [x1, #4]", Index::None},      {"strb w0, [x1, #5]", Index::None},
    {"strh w0, [x1, #2]", Index::None},     {"ldr x0, [sp, #16]", Index::None},
    {"str xzr, [sp, #8]", Index::None},     {"strb wzr, [x1]", Index::None},
    {"ldr xzr, [x1]", Index::None},         {"ldr x3, [x1, #1024]", Index::None},
    // Pre-index.
    {"ldr x0, [x1, #-8]!", Index::None},    {"ldr w0, [x1, #4]!", Index::None},
    {"ldrb w0, [x1, #-1]!", Index::None},   {"ldrh w0, [x1, #2]!", Index::None},
    {"ldrsb x0, [x1, #3]!", Index::None},   {"ldrsb w0, [x1, #-3]!", Index::None},
    {"ldrsh x0, [x1, #-2]!", Index::None},  {"ldrsh w0, [x1, #6]!", Index::None},
    {"ldrsw x0, [x1, #-4]!", Index::None},  {"str x0, [x1, #-16]!", Index::None},
    {"str w0, [x1, #255]!", Index::None},   {"strb w0, [x1, #1]!", Index::None},
    {"strh w0, [x1, #-256]!", Index::None}, {"str x0, [sp, #-16]!", Index::None},
    {"ldr w0, [sp, #16]!", Index::None},
    // Post-index.
    {"ldr x0, [x1], #8", Index::None},      {"ldr w0, [x1], #-4", Index::None},
    {"ldrb w0, [x1], #1", Index::None},     {"ldrh w0, [x1], #-2", Index::None},
    {"ldrsb x0, [x1], #-1", Index::None},   {"ldrsb w0, [x1], #7", Index::None},
    {"ldrsh x0, [x1], #2", Index::None},    {"ldrsh w0, [x1], #-6", Index::None},
    {"ldrsw x0, [x1], #4", Index::None},    {"str x0, [x1], #-8", Index::None},
    {"str w0, [x1], #12", Index::None},     {"strb w0, [x1], #-255", Index::None},
    {"strh w0, [x1], #3", Index::None},     {"ldr x0, [sp], #16", Index::None},
    {"str w0, [sp], #-32", Index::None},
    // Register offset.
    {"ldr x0, [x1, x2]", Index::X},           {"ldr x0, [x1, x2, lsl #3]", Index::X},
    {"ldr w0, [x1, w2, uxtw]", Index::UW},     {"ldr w0, [x1, w2, uxtw #2]", Index::UW},
    {"ldr x0, [x1, w2, sxtw #3]", Index::W},  {"ldr x0, [x1, x2, sxtx]", Index::X},
    {"ldr w0, [x1, x2, sxtx #2]", Index::X},  {"ldrb w0, [x1, x2]", Index::X},
    {"ldrb w0, [x1, w2, sxtw]", Index::W},    {"ldrb w0, [x1, x2, lsl #0]", Index::X},
    {"ldrh w0, [x1, w2, uxtw #1]", Index::UW}, {"ldrh w0, [x1, x2, lsl #1]", Index::X},
    {"ldrsb x0, [x1, x2]", Index::X},         {"ldrsb w0, [x1, w2, sxtw]", Index::W},
    {"ldrsh x0, [x1, x2, lsl #1]", Index::X}, {"ldrsh w0, [x1, w2, uxtw]", Index::UW},
    {"ldrsw x0, [x1, w2, sxtw #2]", Index::W}, {"ldrsw x0, [x1, x2]", Index::X},
    {"str x0, [x1, x2, lsl #3]", Index::X},   {"str w0, [x1, w2, sxtw]", Index::W},
    {"strb w0, [x1, w2, uxtw]", Index::UW},    {"strh w0, [x1, x2, sxtx #1]", Index::X},
    {"ldr x0, [sp, x2]", Index::X},           {"str x0, [x1, xzr]", Index::None},
    // Unscaled.
    {"ldur x0, [x1, #-3]", Index::None},    {"ldur w0, [x1, #5]", Index::None},
    {"ldurb w0, [x1, #-1]", Index::None},   {"ldurh w0, [x1, #3]", Index::None},
    {"ldursb x0, [x1, #-7]", Index::None},  {"ldursb w0, [x1, #9]", Index::None},
    {"ldursh x0, [x1, #1]", Index::None},   {"ldursh w0, [x1, #-255]", Index::None},
    {"ldursw x0, [x1, #255]", Index::None}, {"stur x0, [x1, #-256]", Index::None},
    {"stur w0, [x1, #1]", Index::None},     {"sturb w0, [x1, #7]", Index::None},
    {"sturh w0, [x1, #-1]", Index::None},   {"ldur x0, [sp, #-8]", Index::None},
    // Unprivileged.
    {"ldtr x0, [x1, #-8]", Index::None},    {"ldtr w0, [x1, #3]", Index::None},
    {"ldtrb w0, [x1, #1]", Index::None},    {"ldtrh w0, [x1, #-2]", Index::None},
    {"ldtrsb x0, [x1, #5]", Index::None},   {"ldtrsb w0, [x1, #-5]", Index::None},
    {"ldtrsh x0, [x1]", Index::None},       {"ldtrsh w0, [x1, #2]", Index::None},
    {"sttr x0, [x1, #-5]", Index::None},    {"sttr w0, [x1, #4]", Index::None},
    {"sttrb w0, [x1, #-1]", Index::None},   {"sttrh w0, [x1, #9]", Index::None},
};

TEST(Arm64LoadStore, SingleRegistersAgreeWithUnicorn) { compareRows(singleRows, 1, 24); }

// x0 and x3 are the pair, x1 or sp the base. Excluded as unpredictable: write-back with a data
// register as base, and loads of one register twice.
const std::vector<Row> pairRows = {
    {"ldp x0, x3, [x1, #16]", Index::None},   {"ldp w0, w3, [x1, #-8]", Index::None},
    {"ldp x0, x3, [x1, #-16]!", Index::None}, {"ldp w0, w3, [x1, #252]!", Index::None},
    {"ldp x0, x3, [x1], #8", Index::None},    {"ldp w0, w3, [x1], #-256", Index::None},
    {"stp x0, x3, [x1, #32]", Index::None},   {"stp w0, w3, [x1, #-4]", Index::None},
    {"stp x0, x3, [x1, #-512]!", Index::None}, {"stp w0, w3, [x1, #4]!", Index::None},
    {"stp x0, x3, [x1], #-16", Index::None},  {"stp w0, w3, [x1], #8", Index::None},
    {"ldpsw x0, x3, [x1, #8]", Index::None},  {"ldpsw x0, x3, [x1, #-8]!", Index::None},
    {"ldpsw x0, x3, [x1], #4", Index::None},  {"ldnp x0, x3, [x1, #16]", Index::None},
    {"ldnp w0, w3, [x1, #-4]", Index::None},  {"stnp x0, x3, [x1, #-8]", Index::None},
    {"stnp w0, w3, [x1, #4]", Index::None},
    // The frame push and pop; a pair holding the base without write-back; the zero register.
    {"stp x29, x30, [sp, #-16]!", Index::None}, {"ldp x29, x30, [sp], #16", Index::None},
    {"stp x0, x1, [x1, #16]", Index::None},   {"stp xzr, x0, [sp, #8]", Index::None},
    {"ldp xzr, x0, [x1]", Index::None},
};

TEST(Arm64LoadStore, PairsAgreeWithUnicorn) { compareRows(pairRows, 1, 24); }

// Acquire and release need aligned addresses.
const std::vector<Row> acquireReleaseRows = {
    {"ldar x0, [x1]", Index::None},  {"ldar w0, [x1]", Index::None}, {"ldarb w0, [x1]", Index::None},
    {"ldarh w0, [x1]", Index::None}, {"stlr x0, [x1]", Index::None}, {"stlr w0, [x1]", Index::None},
    {"stlrb w0, [x1]", Index::None}, {"stlrh w0, [x1]", Index::None}, {"ldar x0, [sp]", Index::None},
    {"stlr xzr, [sp]", Index::None},
};

TEST(Arm64LoadStore, AcquireAndReleaseAgreeWithUnicorn) { compareRows(acquireReleaseRows, 8, 24); }

const std::vector<Row> literalRows = {
    {"ldr x0, #983048", Index::None}, {"ldr w0, #983044", Index::None},
    {"ldrsw x0, #983052", Index::None}, {"ldr w5, #986000", Index::None},
    {"ldrsw x7, #984000", Index::None},
};

TEST(Arm64LoadStore, LiteralLoadsAgreeWithUnicorn) { compareRows(literalRows, 1, 24); }

// ---------------------------------------------------------------------------------------------
// Order and write-back on the recording state

std::string text(const Access &a) {
    switch (a.kind) {
    case Access::RegisterRead:
    case Access::RegisterWrite: {
        const RegisterDescriptor &r = a.reg;
        return std::string(a.kind == Access::RegisterRead ? "read " : "write ") +
               std::to_string(r.get_major()) + "," + std::to_string(r.get_minor()) + "," +
               std::to_string(r.get_offset()) + "," + std::to_string(r.get_nbits());
    }
    case Access::MemoryRead:
        return "load " + std::to_string(a.nbits);
    case Access::MemoryWrite:
        return "store " + std::to_string(a.nbits);
    }
    return "?";
}

// The accesses after the pc write, as text.
std::vector<std::string> accessesOf(QvAsmArmv8Instruction &insn, Rig &rig) {
    rig.d->processInstruction(&insn);
    std::vector<std::string> out;
    for (const Access &a : rig.state->accesses())
        out.push_back(text(a));
    EXPECT_FALSE(out.empty());
    if (!out.empty())
        out.erase(out.begin()); // pc = A + 4
    return out;
}

std::vector<std::string> accessesOf(const char *line) {
    Rig rig;
    std::unique_ptr<QvAsmArmv8Instruction> insn =
        SemanticsHarness::buildArm64(assembleWord(Isa::AArch64, line), insnAddress);
    EXPECT_TRUE(insn) << line;
    return insn ? accessesOf(*insn, rig) : std::vector<std::string>();
}

struct OrderCase {
    const char *line;
    std::vector<std::string> accesses;
};

void PrintTo(const OrderCase &c, std::ostream *out) { *out << c.line; }

class Arm64LoadStoreOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Arm64LoadStoreOrder, AddressThenDataThenWriteBack) {
    EXPECT_EQ(accessesOf(GetParam().line), GetParam().accesses);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arm64LoadStoreOrder,
    ::testing::Values(
        // The address before the data register; the write-back after the store.
        OrderCase{"str x0, [x1, #8]!", {"read 0,1,0,64", "read 0,0,0,64", "store 64", "write 0,1,0,64"}},
        // A W store reads the W register and stores 8 bits of it.
        OrderCase{"strb w0, [x1], #1", {"read 0,1,0,64", "read 0,0,0,32", "store 8", "write 0,1,0,64"}},
        // The load's destination (upper half cleared first) before the write-back.
        OrderCase{"ldrh w0, [x1], #2",
                  {"read 0,1,0,64", "load 16", "write 0,0,32,32", "write 0,0,0,32", "write 0,1,0,64"}},
        // The stack pointer is written back through its own register.
        OrderCase{"ldr x0, [sp, #-16]!", {"read 4,0,0,64", "load 64", "write 0,0,0,64", "write 4,0,0,64"}},
        // No write-back: unsigned offset, register offset, unscaled, unprivileged.
        OrderCase{"ldr x0, [x1, #16]", {"read 0,1,0,64", "load 64", "write 0,0,0,64"}},
        OrderCase{"str w0, [x1, x2, lsl #2]", {"read 0,1,0,64", "read 0,2,0,64", "read 0,0,0,32", "store 32"}},
        OrderCase{"ldur x0, [x1, #-1]", {"read 0,1,0,64", "load 64", "write 0,0,0,64"}},
        OrderCase{"sttrh w0, [x1, #1]", {"read 0,1,0,64", "read 0,0,0,32", "store 16"}},
        // Both registers of a pair are read before the first store; the write-back comes last.
        OrderCase{"stp x2, x3, [x1, #16]!",
                  {"read 0,1,0,64", "read 0,2,0,64", "read 0,3,0,64", "store 64", "store 64",
                   "write 0,1,0,64"}},
        OrderCase{"ldp w2, w3, [sp], #8",
                  {"read 4,0,0,64", "load 32", "load 32", "write 0,2,32,32", "write 0,2,0,32",
                   "write 0,3,32,32", "write 0,3,0,32", "write 4,0,0,64"}},
        OrderCase{"stnp x2, x3, [x1, #-16]", {"read 0,1,0,64", "read 0,2,0,64", "read 0,3,0,64",
                                              "store 64", "store 64"}},
        OrderCase{"ldpsw x2, x3, [x1, #8]", {"read 0,1,0,64", "load 32", "load 32",
                                             "write 0,2,0,64", "write 0,3,0,64"}},
        OrderCase{"stlrh w0, [x1]", {"read 0,1,0,64", "read 0,0,0,32", "store 16"}},
        OrderCase{"ldarb w0, [x1]", {"read 0,1,0,64", "load 8", "write 0,0,32,32", "write 0,0,0,32"}},
        // A literal's address is a constant: no register is read.
        OrderCase{"ldr x0, #16", {"load 64", "write 0,0,0,64"}},
        // The zero register is read as 0, without the state.
        OrderCase{"str xzr, [x1]", {"read 0,1,0,64", "store 64"}}),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::to_string(info.index); });

TEST(Arm64LoadStore, TheStackPointerWriteBackDoesNotGoThroughTheOperand) {
    // The word has Rn = 31; the memory reference names x9. The new address goes to sp.
    const std::uint32_t word = assembleWord(Isa::AArch64, "ldr x0, [sp, #16]!");
    std::vector<std::uint8_t> bytes = SemanticsHarness::bytesOf(Isa::AArch64, word);
    using namespace QvAsmBuild;
    QvAsmArmv8Instruction insn(insnAddress, omber::BinaryAnalysis::armv8_ldr_imm_gen, bytes,
                               {reg(x(0)), mem(add(reg(x(9)), integer(16, 64)), 64)});
    Rig rig;
    EXPECT_EQ(accessesOf(insn, rig),
              (std::vector<std::string>{"read 0,9,0,64", "load 64", "write 0,0,0,64", "write 4,0,0,64"}));
}

TEST(Arm64LoadStore, AnAddressFormTheDispatcherCannotEvaluateThrows) {
    const std::uint32_t word = assembleWord(Isa::AArch64, "ldr x0, [x1], #8");
    using namespace QvAsmBuild;
    // A post-indexed word whose memory reference is a shift: no write-back base.
    QvAsmArmv8Instruction insn(insnAddress, omber::BinaryAnalysis::armv8_ldr_imm_gen,
                               SemanticsHarness::bytesOf(Isa::AArch64, word),
                               {reg(x(0)), mem(lsl(reg(x(1)), integer(1, 8)), 64), integer(8, 64)});
    Rig rig;
    EXPECT_THROW(rig.d->processInstruction(&insn), BS::Exception);
}

// The decoder's operand list is outside input: a list too short for the word is refused with
// the dispatcher's exception before anything but the pc is written.
TEST(Arm64Processors, OperandListsTooShortForTheWordAreRefusedBeforeAnyWrite) {
    using namespace QvAsmBuild;
    typedef std::function<QvAsmExpressionPtrList()> Operands;
    const std::pair<const char *, Operands> cases[] = {
        {"ldr x0, [x1], #8", [] { return QvAsmExpressionPtrList{reg(x(0)), mem(reg(x(1)), 64)}; }},
        {"str x0, [x1, #8]", [] { return QvAsmExpressionPtrList{reg(x(0))}; }},
        {"ldp x0, x3, [x1], #16",
         [] { return QvAsmExpressionPtrList{reg(x(0)), reg(x(3)), mem(reg(x(1)), 64)}; }},
        {"stp x0, x3, [x1]", [] { return QvAsmExpressionPtrList{reg(x(0)), reg(x(3))}; }},
        {"ldar w0, [x1]", [] { return QvAsmExpressionPtrList{reg(w(0))}; }},
        {"ldr x0, #16", [] { return QvAsmExpressionPtrList{reg(x(0))}; }},
        {"b #16", [] { return QvAsmExpressionPtrList{}; }},
        {"blr x5", [] { return QvAsmExpressionPtrList{}; }},
        {"cbz x5, #8", [] { return QvAsmExpressionPtrList{reg(x(5))}; }},
        {"tbnz x5, #3, #8", [] { return QvAsmExpressionPtrList{reg(x(5)), integer(3, 6)}; }},
        {"b.eq #8", [] { return QvAsmExpressionPtrList{}; }}};
    for (const auto &c : cases) {
        std::unique_ptr<QvAsmArmv8Instruction> full =
            SemanticsHarness::buildArm64(assembleWord(Isa::AArch64, c.first), insnAddress);
        ASSERT_TRUE(full) << c.first;
        QvAsmArmv8Instruction insn(insnAddress, full->get_kind(), full->get_raw_bytes(), c.second());
        Rig rig;
        try {
            rig.d->processInstruction(&insn);
            ADD_FAILURE() << c.first << ": no exception";
        } catch (const BS::Exception &e) {
            EXPECT_EQ(std::string(e.what()), "instruction has incorrect number of args") << c.first;
        }
        EXPECT_EQ(rig.state->accesses(Access::RegisterWrite).size(), 1u) << c.first;
        EXPECT_TRUE(rig.state->accesses(Access::MemoryWrite).empty()) << c.first;
    }
}

} // namespace
