// The PowerPC load, store and move processors: each form against unicorn on a data page at
// 0x2000, memory compared byte by byte (the emulator reports no stores for stmw, so its memory
// is the page as it stands after the step), then on the recording state what the emulator
// cannot run: the conditional store without a reservation and the update forms' operand checks.
// Left out as invalid: the update forms with RA = 0 and the loads with update with RA = RT.
#include "DispatcherPowerpcComparison.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

namespace {

using namespace PpcTest;
using namespace omber::BinaryAnalysis;
using QvAsmBuild::integer;
using QvAsmBuild::reg;

const std::uint64_t dataPage = 0x2000;

// The data page: 0x80 at +0 and +0x10 (a negative byte and half-word), a pattern elsewhere.
SH::ByteMemory dataMemory() {
    SH::Page page{dataPage, std::vector<std::uint8_t>(0x1000)};
    for (std::size_t i = 0; i < page.bytes.size(); ++i)
        page.bytes[i] = std::uint8_t(i * 37 + 11);
    page.bytes[0] = 0x80;
    page.bytes[0x10] = 0x80;
    page.bytes[0x11] = 0x00;
    return SH::ByteMemory({page}, true);
}

TEST(DispatcherPowerpcMemory, AgainstUnicorn) {
    struct Case {
        const char *line;
        std::vector<std::pair<unsigned, std::uint32_t>> gprs;
    } cases[] = {
        {"lbz 3, 0(4)", {{4, 0x2000}}},
        {"lha 3, 16(4)", {{4, 0x2000}}},
        {"lhz 3, 16(4)", {{4, 0x2000}}},
        {"lha 3, 2(4)", {{4, 0x2000}}},
        {"lwz 3, 8(4)", {{4, 0x2000}}},
        {"lwz 3, -8(4)", {{4, 0x2010}}},
        {"lwz 3, 0x2004(0)", {}},
        {"lwzx 3, 4, 5", {{4, 0x2000}, {5, 12}}},
        {"lbzx 3, 0, 5", {{5, 0x2001}}},
        {"stb 3, 0(4)", {{3, 0x1234}, {4, 0x2000}}},
        {"sth 3, 2(4)", {{3, 0x1234}, {4, 0x2000}}},
        {"stw 3, 4(4)", {{3, 0xdeadbeef}, {4, 0x2000}}},
        {"stbx 3, 4, 5", {{3, 0xffffffab}, {4, 0x2000}, {5, 0x21}}},
        {"stwx 3, 4, 5", {{3, 0x01020304}, {4, 0x2000}, {5, 0x40}}},
        // The frame push stores the old r1 below it and then moves r1 there.
        {"stwu 1, -16(1)", {{1, 0x2100}}},
        {"stwu 3, 8(4)", {{3, 0x55aa55aa}, {4, 0x2000}}},
        {"lwzu 3, 8(4)", {{4, 0x2000}}},
        {"lbzu 3, 3(4)", {{4, 0x2000}}},
        {"lmw 29, 0(4)", {{4, 0x2000}}},
        {"lmw 31, 4(4)", {{4, 0x2000}}},
        {"stmw 29, 0x20(4)", {{4, 0x2000}, {29, 0x11111111}, {30, 0x22222222}, {31, 0x33333333}}},
        {"stmw 31, 0(4)", {{4, 0x2000}, {31, 0x44444444}}},
        {"mflr 3", {}},
        {"mtlr 3", {{3, 0x12345678}}},
        {"mfctr 3", {}},
        {"mtctr 3", {{3, 0x87654321}}},
    };
    Comparison comparison;
    std::mt19937_64 rng(120);
    for (const Case &c : cases) {
        SH::PowerpcState before = SH::randomPowerpcState(rng);
        for (const auto &g : c.gprs)
            before.gpr[g.first] = g.second;
        comparison.check(SH::assembleWord(SH::Isa::PowerPC32, c.line), before, c.line,
                         dataMemory());
    }
    comparison.expectReadingsAgree({});
}

// Points a random word's address into two pages of random bytes at 0x20000: the base register
// (or, for an index form, the base against the index) is set so that (RA|0) + D or + RB lands
// there; with RA = 0 and a displacement the pages are those the displacement names. false
// where those pages would be the runner's or run past 4 GiB.
bool pointAtData(const QvAsmPowerpcInstruction &insn, std::uint32_t word, SH::PowerpcState &state,
                 SH::ByteMemory &memory, std::mt19937_64 &rng) {
    if (!storeBitsOf(insn)) {
        // A register move. XER bits 18 and 19 are reserved on the 32-bit machine, and the
        // emulator keeps no value there: mtxer is given 0 in them.
        if (movesToXer(insn))
            state.gpr[(word >> 21) & 31] &= ~0x000c0000u;
        return true;
    }
    const unsigned ra = (word >> 16) & 31, rb = (word >> 11) & 31;
    std::uint32_t ea = 0x20000 + std::uint32_t(rng() % 0x1000);
    if ((word >> 26) == 31) {
        if (ra == 0) {
            state.gpr[rb] = ea;
        } else if (ra == rb) {
            ea &= ~1u;
            state.gpr[ra] = ea / 2;
        } else {
            state.gpr[ra] = ea - state.gpr[rb];
        }
    } else {
        const std::uint32_t d = std::uint32_t(std::int32_t(std::int16_t(word & 0xffff)));
        if (ra == 0)
            ea = d;
        else
            state.gpr[ra] = ea - d;
    }
    const std::uint64_t first = ea & ~0xfffu;
    if (first > 0xffffe000u)
        return false;
    // Two pages: lmw and stmw reach up to 128 bytes on.
    for (std::uint64_t page : {first, first + 0x1000}) {
        if (runnersPage(page))
            return false;
        SH::Page p{page, std::vector<std::uint8_t>(0x1000)};
        for (std::uint8_t &b : p.bytes)
            b = std::uint8_t(rng());
        memory.addPage(p);
    }
    return true;
}

TEST(DispatcherPowerpcMemory, RandomWordsOfEveryForm) {
    runRandomWordsWith({"lbz", "lhz", "lha", "lwz", "stb", "sth", "stw", "lbzu", "lwzu", "stwu",
                        "lbzx", "lwzx", "stbx", "stwx", "lhzx", "lhax", "lbzux", "stwux", "lmw",
                        "stmw", "mfspr", "mtspr"},
                       3220, {}, pointAtData);
}

// Address 0x2000 + 8 through r4.
QvAsmExpression *atR4Plus8(std::size_t nbits) {
    return QvAsmBuild::mem(QvAsmBuild::add(reg(r(4)), integer(8, 16)), nbits);
}

// The conditional store is modelled as done: the word lands and CR0 = EQ with SO; the plain
// word stores leave CR0 alone.
TEST(DispatcherPowerpcMemory, ConditionalStoreReportsSuccess) {
    for (int kind : {int(powerpc_stw), int(powerpc_stwcx_record), int(powerpc_stwx)}) {
        for (std::uint32_t xer : {0u, 0x80000000u}) {
            Rig rig;
            auto insn = instruction(kind, {reg(r(3)), atR4Plus8(32)});
            rig.d->processInstruction(insn.get());
            SH::PowerpcState before;
            before.gpr[3] = 0x80000000; // a negative value: record would say LT
            before.gpr[4] = dataPage;
            before.xer = xer;
            before.cr = 0x5fffffff;
            SH::PowerpcReplay after = rig.replayWithMemory(before, dataMemory(), SH::Reading::Wide, 32);
            SH::u128 stored = 0;
            ASSERT_TRUE(after.memory.read(dataPage + 8, 32, stored));
            EXPECT_EQ(std::uint32_t(stored), 0x80000000u);
            const std::uint32_t cr0 = after.state.cr >> 28;
            if (kind == powerpc_stwcx_record)
                EXPECT_EQ(cr0, xer ? 0x3u : 0x2u) << SH::describe(rig.state->accesses());
            else
                EXPECT_EQ(cr0, 0x5u);
            EXPECT_EQ(after.state.cr & 0x0fffffff, 0x0fffffffu);
        }
    }
}

// With RT = RA a load with update leaves the base holding the address.
TEST(DispatcherPowerpcMemory, TheBaseWinsWhenItIsAlsoTheDestination) {
    for (int kind : {int(powerpc_lwzu), int(powerpc_lbzu)}) {
        Rig rig;
        auto insn = instruction(kind, {reg(r(4)), atR4Plus8(kind == powerpc_lwzu ? 32 : 8)});
        rig.d->processInstruction(insn.get());
        SH::PowerpcState before;
        before.gpr[4] = dataPage;
        EXPECT_EQ(rig.replayWithMemory(before, dataMemory()).state.gpr[4], dataPage + 8);
    }
}

void processOnce(int kind, const QvAsmExpressionPtrList &operands) {
    Rig rig;
    auto insn = instruction(kind, operands);
    rig.d->processInstruction(insn.get());
}

TEST(DispatcherPowerpcMemoryDeathTest, OperandShapesAreChecked) {
    // An update address that is not an addition.
    for (int kind : {int(powerpc_stwu), int(powerpc_lwzu), int(powerpc_lbzu)})
        EXPECT_DEATH(processOnce(kind, {reg(r(3)), QvAsmBuild::mem(reg(r(4)), 32)}),
                     "null pointer \\(binaryAdd\\)");
    EXPECT_DEATH(processOnce(powerpc_lmw, {integer(3, 32), atR4Plus8(32)}),
                 "required: rt && rt->get_descriptor\\(\\).get_major\\(\\) == powerpc_regclass_gpr");
    EXPECT_DEATH(processOnce(powerpc_stmw, {integer(3, 32), atR4Plus8(32)}),
                 "required: rs && rs->get_descriptor\\(\\).get_major\\(\\) == powerpc_regclass_gpr");
}

} // namespace
