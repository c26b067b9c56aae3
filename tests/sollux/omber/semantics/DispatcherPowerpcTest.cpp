// The PowerPC dispatcher itself: how create chooses its width and dictionary, the register
// cache, the memory's byte order, the processor table, the operand-count check, the record
// step of CR0 and the width of memory addresses.
#include "DispatcherPowerpcTestSupport.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

#include <set>

namespace {

using namespace PpcTest;
using namespace omber::BinaryAnalysis;
using QvAsmBuild::integer;
using QvAsmBuild::reg;

TEST(DispatcherPowerpc, CreateTakesTheWidthFromThePrototypeAnd32ForNone) {
    Rig rig;
    EXPECT_EQ(rig.d->addressWidth(), 32u);
    BS::RiscOperatorsPtr ops = SH::RecordingState::operators(insnAddress, Travex::Arch_ppc32);

    EXPECT_EQ(rig.d->create(ops)->addressWidth(), 32u);
    EXPECT_EQ(rig.d->create(ops, 64)->addressWidth(), 64u);
    BS::DispatcherPtr wide = IS::DispatcherPowerpc::instance(ops, 64);
    EXPECT_EQ(wide->create(ops)->addressWidth(), 64u);
    EXPECT_EQ(wide->create(ops, 32)->addressWidth(), 32u);
}

TEST(DispatcherPowerpc, CreateFillsTheCacheFromTheSingletonDictionary) {
    Rig rig;
    BS::DispatcherPtr made =
        rig.d->create(SH::RecordingState::operators(insnAddress, Travex::Arch_ppc32));
    IS::DispatcherPowerpcPtr d = IS::DispatcherPowerpc::promote(made);
    EXPECT_EQ(d->get_register_dictionary(), RegisterDictionary::dictionary_powerpc());
    EXPECT_EQ(d->iarReg, iar);
    EXPECT_EQ(d->lrReg, RegisterDescriptor(powerpc_regclass_spr, 8, 0, 32));
    EXPECT_EQ(d->xerReg, xer);
    EXPECT_EQ(d->crReg, cr);
    EXPECT_EQ(d->cr0Reg, crField(0));
    EXPECT_EQ(d->ctrReg, RegisterDescriptor(powerpc_regclass_spr, 9, 0, 32));
    EXPECT_EQ(d->instructionPointerRegister(), iar);
    EXPECT_EQ(d->stackPointerRegister(), r(1));
}

// The memory state's byte order, when unspecified, becomes big-endian; one already stated stays.
TEST(DispatcherPowerpc, CreateMakesTheMemoryBigEndian) {
    Rig rig;
    EXPECT_EQ(rig.state->memoryState()->get_byteOrder(), BS::MemoryState::ORDER_MSB);
    SH::RecordingStatePtr little;
    BS::RiscOperatorsPtr ops = SH::RecordingState::operators(insnAddress, Travex::Arch_ppc64, &little);
    little->memoryState()->set_byteOrder(BS::MemoryState::ORDER_LSB);
    rig.d->create(ops);
    EXPECT_EQ(little->memoryState()->get_byteOrder(), BS::MemoryState::ORDER_LSB);
}

// A dictionary with the registers the cache looks up, each somewhere else than in the
// PowerPC dictionary, and r1 as register 7.
RegisterDictionary movedRegisters(bool withCr0) {
    RegisterDictionary dict("moved");
    dict.insert("iar", RegisterDescriptor(powerpc_regclass_iar, 1, 0, 32));
    dict.insert("lr", RegisterDescriptor(powerpc_regclass_spr, 20, 0, 32));
    dict.insert("xer", RegisterDescriptor(powerpc_regclass_spr, 21, 0, 32));
    dict.insert("cr", RegisterDescriptor(powerpc_regclass_cr, 1, 0, 32));
    if (withCr0)
        dict.insert("cr0", RegisterDescriptor(powerpc_regclass_cr, 1, 0, 4));
    dict.insert("ctr", RegisterDescriptor(powerpc_regclass_spr, 22, 0, 32));
    dict.insert("r1", RegisterDescriptor(powerpc_regclass_gpr, 7, 0, 32));
    return dict;
}

TEST(DispatcherPowerpc, ADictionaryWithoutCr0StopsCreate) {
    Rig rig;
    RegisterDictionary noCr0 = movedRegisters(false);
    BS::RiscOperatorsPtr ops = SH::RecordingState::operators(insnAddress, Travex::Arch_ppc32);
    try {
        rig.d->create(ops, 0, &noCr0);
        FAIL() << "create accepted a dictionary without cr0";
    } catch (const BS::Exception &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid register \"cr0\"", 0), 0u) << e.what();
    }
}

TEST(DispatcherPowerpc, RegistersFollowTheDictionary) {
    Rig rig;
    RegisterDictionary moved = movedRegisters(true);
    rig.d->set_register_dictionary(&moved);
    EXPECT_EQ(rig.d->stackPointerRegister(), RegisterDescriptor(powerpc_regclass_gpr, 7, 0, 32));
    EXPECT_EQ(rig.d->instructionPointerRegister(), RegisterDescriptor(powerpc_regclass_iar, 1, 0, 32));
    EXPECT_EQ(rig.d->xerReg, RegisterDescriptor(powerpc_regclass_spr, 21, 0, 32));
    EXPECT_EQ(rig.d->cr0Reg, RegisterDescriptor(powerpc_regclass_cr, 1, 0, 4));
    // A prototype's own dictionary is what create takes when it is given none.
    BS::DispatcherPtr made =
        rig.d->create(SH::RecordingState::operators(insnAddress, Travex::Arch_ppc32));
    EXPECT_EQ(made->get_register_dictionary(), &moved);
    rig.d->set_register_dictionary(RegisterDictionary::dictionary_powerpc());
    EXPECT_EQ(rig.d->stackPointerRegister(), r(1));
}

// The kinds of the integer and compare processors; the classes that serve two kinds have one
// object per kind.
TEST(DispatcherPowerpc, EveryIntegerKindHasItsOwnProcessor) {
    Rig rig;
    const int kinds[] = {1,   5,   9,   13,  14,  15,  16,  17,  21,  43,  44,  45,  46,  49,
                         74,  78,  282, 310, 312, 318, 319, 325, 408, 409, 412, 416, 420, 425};
    std::set<BS::InsnProcessor *> objects;
    for (int kind : kinds) {
        BS::InsnProcessor *p = rig.d->iproc_get(kind);
        EXPECT_NE(p, nullptr) << kind;
        objects.insert(p);
    }
    EXPECT_EQ(objects.size(), sizeof kinds / sizeof kinds[0]);
    for (int pair : {14, 45, 318, 408})
        EXPECT_EQ(typeid(*rig.d->iproc_get(pair)), typeid(*rig.d->iproc_get(pair + 1))) << pair;
}

TEST(DispatcherPowerpc, AKindWithoutProcessorHasNoDispatchAbility) {
    Rig rig;
    // add. (the record form of add) has no processor.
    auto insn = instruction(2, {reg(r(3)), reg(r(4)), reg(r(5))});
    try {
        rig.d->processInstruction(insn.get());
        FAIL() << "processed a kind without processor";
    } catch (const BS::Exception &e) {
        EXPECT_STREQ(e.what(), "no dispatch ability for instruction");
        EXPECT_EQ(e.insn, insn.get());
    }
}

// The count is checked before the processor writes anything: only the instruction pointer,
// which every instruction advances first, is written.
TEST(DispatcherPowerpc, OperandCountsAreCheckedFirst) {
    struct Case {
        int kind;
        std::size_t operands;
        const char *message;
    } cases[] = {
        {powerpc_add, 2, "instruction must have 3arguments"},
        {powerpc_subfic, 4, "instruction must have 3arguments"},
        {powerpc_neg, 3, "instruction must have 2arguments"},
        {powerpc_mfcr, 2, "instruction must have 1argument"},
        {powerpc_mfcr, 0, "instruction must have 1argument"},
        {powerpc_cmpl, 3, "instruction must have 4arguments"},
    };
    for (const Case &c : cases) {
        Rig rig;
        QvAsmExpressionPtrList operands;
        for (std::size_t i = 0; i < c.operands; ++i)
            operands.push_back(reg(r(unsigned(3 + i))));
        auto insn = instruction(c.kind, operands);
        try {
            rig.d->processInstruction(insn.get());
            ADD_FAILURE() << c.kind << " accepted " << c.operands << " operands";
        } catch (const BS::Exception &e) {
            EXPECT_STREQ(e.what(), c.message) << c.kind;
            EXPECT_EQ(e.insn, insn.get());
        }
        std::vector<SH::Access> writes = rig.state->accesses(SH::Access::RegisterWrite);
        ASSERT_EQ(writes.size(), 1u) << SH::describe(rig.state->accesses());
        EXPECT_EQ(writes[0].reg, iar);
    }
}

// CR0 from a result: LT 8, GT 4, EQ 2, and SO (1) copied from XER bit 31 as it is then. The
// result is a register's value, so the choice is made by the tree, not folded.
TEST(DispatcherPowerpc, RecordSetsCr0FromTheSignOfTheResult) {
    struct Case {
        std::uint32_t result;
        std::uint32_t field;
    } cases[] = {{0, 2}, {0x80000000, 8}, {1, 4}, {0x7fffffff, 4}, {0xffffffff, 8}};
    for (const Case &c : cases) {
        for (std::uint32_t so : {0u, 1u}) {
            Rig rig;
            rig.d->record(rig.ops->readRegister(r(3)));
            SH::PowerpcState before;
            before.gpr[3] = c.result;
            before.xer = (so << 31) | 0x20000000; // CA set, which does not count
            before.cr = 0x0fffffff;
            SH::PowerpcState after = rig.replay(before);
            EXPECT_EQ(after.cr >> 28, c.field | so) << SH::hex(c.result) << " so " << so;
            EXPECT_EQ(after.cr & 0x0fffffff, 0x0fffffffu);
            EXPECT_EQ(rig.state->accesses(SH::Access::RegisterWrite).size(), 1u);
        }
    }
}

// Addresses are computed at 32 bits and reach the memory accesses at that width: a word read
// and written at r1 + 8 becomes loads and stores at the wrapped sum.
TEST(DispatcherPowerpc, MemoryOperandsHaveThirtyTwoBitAddresses) {
    Rig rig;
    std::unique_ptr<QvAsmExpression> word(QvAsmBuild::mem(
        QvAsmBuild::add(reg(r(1)), integer(8, 16)), 32));
    BS::SValuePtr loaded = rig.d->read(word.get(), 32);
    rig.d->write(word.get(), rig.ops->readRegister(r(3)));

    SH::PowerpcState before;
    before.gpr[1] = 0xfffffffc;
    std::vector<SH::Access> loads = rig.state->accesses(SH::Access::MemoryRead);
    std::vector<SH::Access> stores = rig.state->accesses(SH::Access::MemoryWrite);
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_EQ(stores.size(), 1u);
    SH::TreeEvaluator evaluator(SH::powerpcLeaves(rig.state->accesses(), before, SH::ByteMemory(true)));
    EXPECT_EQ(evaluator.evaluate(loads[0].address), SH::u128(4));
    EXPECT_EQ(evaluator.evaluate(stores[0].address), SH::u128(4));
    EXPECT_EQ(loads[0].value->format().rfind("<deref:32>", 0), 0u) << loads[0].value->format();
    EXPECT_TRUE(evaluator.problems().empty());
    EXPECT_EQ(SH::SE::SValue::promote(rig.d->effectiveAddress(word.get()))->get_width(), 32u);
}

} // namespace

// A compare's target must be a 4-bit condition register field: the IR's producer guarantees
// it, so anything else stops the program with the compare's own check text.
TEST(DispatcherPowerpcDeathTest, ACompareNeedsAFieldTarget) {
    struct Case {
        int kind;
        const char *text;
    } cases[] = {
        {powerpc_cmp, "get_nbits\\(\\) == 4"},
        {powerpc_cmpi, "get_nbits\\(\\) == 4"},
        {powerpc_cmpl, "get_nbits\\(\\)==4"},
    };
    for (const Case &c : cases) {
        for (RegisterDescriptor target : {r(3), RegisterDescriptor(powerpc_regclass_cr, 0, 5, 1)}) {
            EXPECT_DEATH(
                {
                    Rig rig;
                    auto insn = instruction(c.kind, {reg(target), integer(0, 32), reg(r(4)),
                                                     reg(r(5))});
                    rig.d->processInstruction(insn.get());
                },
                c.text);
        }
    }
}
