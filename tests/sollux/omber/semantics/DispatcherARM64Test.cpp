// The AArch64 dispatcher: construction and the processor table, the register rules seen through
// a recording state, the instruction word and pc that processors get, address forms, and the
// failures that instructions and IR shapes can trip.
#include "Assembler.h"
#include "DispatcherARM64TestSupport.h"
#include "RegisterTestSupport.h"
#include "ToyDispatcher.h"
#include "UnicornRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using namespace ArmTest;
using SemanticsHarness::Access;
using SemanticsHarness::RegisterFile;

// ---------------------------------------------------------------------------------------------
// Register rules

struct RegisterWriteCase {
    // Doubles as the test's name, so it may hold only letters, digits and underscores and must be
    // unique in the table.
    const char *what;
    RegisterDescriptor reg;
    std::vector<RegisterDescriptor> written; // in order
};

void PrintTo(const RegisterWriteCase &c, std::ostream *out) { *out << c.what; }

class RegisterWrites : public ::testing::TestWithParam<RegisterWriteCase> {};

TEST_P(RegisterWrites, ReachTheStateAsTheArchitectureSays) {
    Rig rig;
    // The constant 7 has the register's own width, and it differs from the zero of a clearing
    // write, so the two can be told apart below.
    rig.d->writeRegister(GetParam().reg, rig.ops->number_(GetParam().reg.get_nbits(), 7));
    std::vector<RegisterDescriptor> written;
    std::vector<std::string> values;
    for (const Access &a : rig.state->accesses()) {
        // Clearing must be done with plain writes. A version that read the old register and merged
        // it would show up here as a read.
        ASSERT_EQ(a.kind, Access::RegisterWrite);
        written.push_back(a.reg);
        values.push_back(a.value->format());
    }
    EXPECT_EQ(text(written), text(GetParam().written));
    // Outside the vector registers two writes mean a W or wsp write: first 32 zero bits for the
    // upper half, then the value. Vector views are left out because their clearing writes are 64
    // bits wide.
    if (written.size() == 2 && GetParam().reg.get_major() != armv8_regclass_simd_fpr) {
        EXPECT_EQ(values, (std::vector<std::string>{"<0:32>", "<7:32>"}));
    }
}

// A descriptor is major, minor, offset and width, so RegisterDescriptor(0, 5, 32, 32) is bits
// 63-32 of x5. Order counts: for b3 the 64 zero bits cover the byte itself, and writing them last
// would wipe out the value. A write to xzr or wzr leaves no access at all.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisterWrites,
    ::testing::Values(
        RegisterWriteCase{"xzr", x(31), {}}, RegisterWriteCase{"wzr", w(31), {}},
        // A W register write clears the upper half first.
        RegisterWriteCase{"w5", w(5), {RegisterDescriptor(0, 5, 32, 32), w(5)}},
        RegisterWriteCase{"x5", x(5), {x(5)}},
        RegisterWriteCase{"wsp", wsp, {RegisterDescriptor(4, 0, 32, 32), wsp}},
        RegisterWriteCase{"sp", sp, {sp}},
        // A view at the bottom of a vector register zeroes the upper half, and one under 64
        // bits the rest of the 64-bit view, before its own write; the whole register, a lane
        // and the upper half clear nothing, and neither does a flag.
        RegisterWriteCase{"b3", vec(3, 0, 8), {vec(3, 64, 64), vec(3, 0, 64), vec(3, 0, 8)}},
        RegisterWriteCase{"h3", vec(3, 0, 16), {vec(3, 64, 64), vec(3, 0, 64), vec(3, 0, 16)}},
        RegisterWriteCase{"s3", vec(3, 0, 32), {vec(3, 64, 64), vec(3, 0, 64), vec(3, 0, 32)}},
        RegisterWriteCase{"d3", vec(3, 0, 64), {vec(3, 64, 64), vec(3, 0, 64)}},
        RegisterWriteCase{"q3", vec(3, 0, 128), {vec(3, 0, 128)}},
        RegisterWriteCase{"hq3", vec(3, 64, 64), {vec(3, 64, 64)}},
        RegisterWriteCase{"lane1of4", vec(3, 32, 32), {vec(3, 32, 32)}},
        RegisterWriteCase{"z", zFlag, {zFlag}}),
    [](const ::testing::TestParamInfo<RegisterWriteCase> &info) { return std::string(info.param.what); });

// One view of v2 copied to the same view of v1, by an instruction on unicorn and by
// readRegister and writeRegister, from random vector registers: what the write keeps and
// clears of v1 is what the machine keeps and clears.
struct ViewCopyCase {
    const char *line;
    // These must name the same views as the assembly line, since the dispatcher is given only the
    // registers and unicorn only the instruction.
    RegisterDescriptor to, from;
};

void PrintTo(const ViewCopyCase &c, std::ostream *out) { *out << c.line; }

class VectorViewWrites : public ::testing::TestWithParam<ViewCopyCase> {};

TEST_P(VectorViewWrites, KeepAndClearWhatTheMachineDoes) {
    namespace SH = SemanticsHarness;
    const ViewCopyCase &c = GetParam();
    // Seeding from the line gives each case its own sequence, which does not change when rows are
    // added or reordered.
    std::mt19937_64 rng(std::hash<std::string>()(c.line));
    SH::UnicornRunner runner(SH::Isa::AArch64);
    const std::vector<std::uint8_t> bytes =
        SH::bytesOf(SH::Isa::AArch64, SH::assembleWord(SH::Isa::AArch64, c.line));
    for (int state = 0; state < 16; ++state) {
        RegisterFile before;
        // The destination v1 starts out random as well; had it started at zero, a missing clear of
        // its upper bits would go unnoticed.
        for (unsigned n : {1u, 2u})
            before.setArea(armv8_regclass_simd_fpr, n,
                           (u128(SH::randomValue(rng)) << 64) | SH::randomValue(rng));
        SH::StepResult real = runner.step(insnAddress, bytes, before, SH::ByteMemory());
        ASSERT_TRUE(real.ok) << c.line << ": " << real.error;
        Rig rig;
        // The whole instruction is modelled as one read and one write, so what is compared is the
        // clearing and keeping rule of writeRegister and not any processor's work.
        rig.d->writeRegister(c.to, rig.d->readRegister(c.from));
        SH::Replay mine = SH::replay(rig.state->accesses(), before, SH::ByteMemory(),
                                     SH::Reading::OwnWidth);
        ASSERT_TRUE(mine.problems.empty()) << mine.problems.front();
        // v2 is compared too, which shows that the copy leaves its source alone. All 128 bits of
        // both registers count.
        for (unsigned n : {1u, 2u})
            ASSERT_EQ(SH::hex(mine.registers.area(armv8_regclass_simd_fpr, n)),
                      SH::hex(real.registers.area(armv8_regclass_simd_fpr, n)))
                << "v" << n << " after " << c.line << " from v1 "
                << SH::hex(before.area(armv8_regclass_simd_fpr, 1)) << ", v2 "
                << SH::hex(before.area(armv8_regclass_simd_fpr, 2)) << "\n"
                << SH::describe(rig.state->accesses());
    }
}

// The scalar moves and the .8b form clear what lies above their view, while the inserts into
// v1.d[1] and v1.s[1] keep the rest of v1. The tests are named by index because the lines contain
// characters that test names cannot have.
INSTANTIATE_TEST_SUITE_P(
    Table, VectorViewWrites,
    ::testing::Values(ViewCopyCase{"mov b1, v2.b[0]", vec(1, 0, 8), vec(2, 0, 8)},
                      ViewCopyCase{"mov h1, v2.h[0]", vec(1, 0, 16), vec(2, 0, 16)},
                      ViewCopyCase{"mov s1, v2.s[0]", vec(1, 0, 32), vec(2, 0, 32)},
                      ViewCopyCase{"mov d1, v2.d[0]", vec(1, 0, 64), vec(2, 0, 64)},
                      ViewCopyCase{"mov v1.8b, v2.8b", vec(1, 0, 64), vec(2, 0, 64)},
                      ViewCopyCase{"mov v1.16b, v2.16b", vec(1, 0, 128), vec(2, 0, 128)},
                      ViewCopyCase{"mov v1.d[1], v2.d[0]", vec(1, 64, 64), vec(2, 0, 64)},
                      ViewCopyCase{"mov v1.s[1], v2.s[0]", vec(1, 32, 32), vec(2, 0, 32)}),
    [](const ::testing::TestParamInfo<ViewCopyCase> &info) { return std::to_string(info.index); });

TEST(DispatcherARM64Registers, TheZeroRegisterReadsAsZeroWithoutAStateRead) {
    Rig rig;
    for (const RegisterDescriptor &reg : {x(31), w(31)}) {
        BS::SValuePtr v = rig.d->readRegister(reg);
        EXPECT_EQ(v->get_width(), reg.get_nbits());
        // The value must be a literal zero in the expression tree, not merely something that
        // evaluates to zero.
        EXPECT_EQ(SemanticsHarness::SE::SValue::promote(v)->get_expression()->format(),
                  "<0:" + std::to_string(reg.get_nbits()) + ">");
    }
    // Checked once after both reads: register 31 of this class is the zero register, and neither
    // width may reach the state.
    EXPECT_TRUE(rig.state->accesses().empty());
}

TEST(DispatcherARM64Registers, OtherReadsReportTheRegistersWidth) {
    Rig rig;
    RegisterFile regs;
    // The upper half is all ones, so a W read that failed to cut the register to 32 bits would not
    // give 5.
    regs.write(x(5), 0xffffffff00000005);
    // Bit 29 alone is set, which is C; hence cFlag is expected to read 1 and zFlag 0.
    regs.write(nzcv, 0x20000000);
    struct Read {
        RegisterDescriptor reg;
        u128 value;
    };
    for (const Read &r : {Read{w(5), 5}, Read{x(5), 0xffffffff00000005}, Read{cFlag, 1}, Read{zFlag, 0}}) {
        BS::SValuePtr v = rig.d->readRegister(r.reg);
        EXPECT_EQ(v->get_width(), r.reg.get_nbits());
        EXPECT_TRUE(rig.value(v, regs) == r.value) << text(r.reg);
    }
    // One read for each register in the list. Evaluating the values afterwards does not go through
    // the recording state, so it adds none.
    EXPECT_EQ(rig.state->accesses(Access::RegisterRead).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Construction and the processor table

TEST(DispatcherARM64Create, DefaultsAndCachedRegisters) {
    Rig rig;
    // Width 0 and a null dictionary ask for the defaults, which the following checks expect to be
    // 64 bits and the ARMv8 dictionary.
    BS::DispatcherPtr made = rig.d->create(rig.ops, 0, nullptr);
    IS::DispatcherARM64Ptr d = IS::DispatcherARM64::promote(made);
    EXPECT_EQ(d->addressWidth(), 64u);
    EXPECT_EQ(d->get_register_dictionary(), RegisterDictionary::dictionary_armv8());
    EXPECT_EQ(text(d->instructionPointerRegister()), text(pc));
    EXPECT_EQ(text(d->stackPointerRegister()), text(sp));
    // With width 0 addresses come out at 64 bits.
    QvAsmIntegerValueExpression offset(0x800, 12);
    // The offset 0x800 has its top bit set in 12 bits, so it is negative: sign extension to 64
    // bits gives 0xfffffffffffff800, that is -2048.
    EXPECT_TRUE(rig.value(d->effectiveAddress(&offset, 0), RegisterFile()) ==
                u128(0xfffffffffffff800));
    EXPECT_EQ(d->effectiveAddress(&offset, 0)->get_width(), 64u);
    // The memory state's byte order was unspecified and is now little-endian.
    EXPECT_EQ(rig.state->memoryState()->get_byteOrder(), BS::MemoryState::ORDER_LSB);
}

TEST(DispatcherARM64Create, ADictionaryChangeRefreshesTheCache) {
    RegisterDictionary other("other");
    // pc and sp get minor numbers other than those of the ARMv8 dictionary, so a cached descriptor
    // left over from it would be noticed.
    other.insert("pc", RegisterDescriptor(3, 1, 0, 64));
    for (const char *flag : {"n", "z", "c", "v"})
        other.insert(flag, *RegisterDictionary::dictionary_armv8()->lookup(flag));
    other.insert("sp", RegisterDescriptor(4, 1, 0, 64));
    // Declared after the dictionary and therefore destroyed before it, so the pointer handed to
    // the dispatcher stays valid for as long as the dispatcher does.
    Rig rig;
    rig.d->set_register_dictionary(&other);
    EXPECT_EQ(text(rig.d->instructionPointerRegister()), text(RegisterDescriptor(3, 1, 0, 64)));
    EXPECT_EQ(text(rig.d->stackPointerRegister()), text(RegisterDescriptor(4, 1, 0, 64)));

    // Without "sp" the dispatcher is not made.
    RegisterDictionary noSp("no-sp");
    // All the other cached registers are present, which makes sp the one lookup that can fail and
    // lets the message be compared word for word.
    noSp.insert("pc", pc);
    for (const char *flag : {"n", "z", "c", "v"})
        noSp.insert(flag, *RegisterDictionary::dictionary_armv8()->lookup(flag));
    try {
        IS::DispatcherARM64::instance(rig.ops, 64, &noSp);
        ADD_FAILURE() << "no exception";
    } catch (const BS::Exception &e) {
        EXPECT_EQ(std::string(e.what()), "Invalid register \"sp\" in dictionary \"no-sp\"");
    }
    // A flag of the wrong width is refused as well.
    RegisterDictionary wide("wide");
    wide.insert("pc", pc);
    wide.insert("n", RegisterDescriptor(2, 0, 28, 4));
    EXPECT_THROW(rig.d->set_register_dictionary(&wide), BS::Exception);
}

// The rows of the table, as the dispatcher registers them.
struct Row {
    int kind;
    const char *cls;
    // True if the dispatcher is expected to hold a processor object for this kind, false if the
    // slot must be empty.
    bool built;
};

const std::vector<Row> &rows() {
    // The table is filled by including the .def with a macro that turns each row into an
    // initializer, the state words standing for true or false. They must be undefined again before
    // later code: with built still a macro, an access such as r.built would not compile.
    static const std::vector<Row> table = {
#define built true
#define built_again true
#define pending false
#define pending_again false
#define TRAVEX_ARM64_PROCESSOR(kind, cls, state) {kind, #cls, state},
#include "omber/semantics/DispatcherARM64Processors.def"
#undef TRAVEX_ARM64_PROCESSOR
#undef built
#undef built_again
#undef pending
#undef pending_again
    };
    return table;
}

TEST(DispatcherARM64Table, OneRowPerKindAndOneObjectPerRow) {
    std::set<int> kinds;
    std::set<std::string> classes;
    for (const Row &r : rows()) {
        // insert reports false for a kind already seen. Two rows with one kind would compete for
        // the same slot in the dispatcher.
        EXPECT_TRUE(kinds.insert(r.kind).second) << r.kind;
        classes.insert(r.cls);
    }
    // The difference of four comes from the shared classes: the csel class serves four kinds and
    // the divide class two, so 158 - 3 - 1 = 154. Adding a row changes the first number, and the
    // second too if its class is new.
    EXPECT_EQ(kinds.size(), 158u);
    EXPECT_EQ(classes.size(), 154u);

    // Each built row has an object of its own, also where one class serves several kinds
    // (csel, csinc, csinv, csneg; sdiv, udiv); the others have none. The dispatcher deletes
    // each object once (the sanitizer build would report a second delete).
    Rig rig;
    std::set<BS::InsnProcessor *> objects;
    for (const Row &r : rows()) {
        BS::InsnProcessor *p = rig.d->iproc_get(r.kind);
        if (r.built) {
            // An ASSERT, since the remaining checks make no sense for an empty slot.
            ASSERT_TRUE(p) << r.cls;
            // The set catches an object registered under two kinds, which the dispatcher would
            // delete twice.
            EXPECT_TRUE(objects.insert(p).second) << r.cls;
            EXPECT_TRUE(dynamic_cast<IS::ARM64::InsnProcessor *>(p)) << r.cls;
        } else {
            EXPECT_FALSE(p) << r.cls;
        }
    }
}

TEST(DispatcherARM64Table, RowsFollowTheKindsOfTheirForms) {
    // A class is named after its form, whose kind is the key; the divide class also serves the
    // signed divide.
    std::map<std::string, int> kindOfForm;
// Builds the class name from the form's name, so the form csel gives the key IP_csel_execute. The
// names are joined as text and must match the spelling of the table's classes exactly.
#define TRAVEX_AARCH64_FORM(name, kind) kindOfForm["IP_" #name "_execute"] = kind;
#include "entryIDs-aarch64.def"
#undef TRAVEX_AARCH64_FORM
    for (const Row &r : rows()) {
        auto found = kindOfForm.find(r.cls);
        // An ASSERT because found is dereferenced on the next line. It fails for a class whose
        // name belongs to no form.
        ASSERT_NE(found, kindOfForm.end()) << r.cls;
        // A kind may differ from its class's form only where a class is shared: csinc, csinv and
        // csneg use the csel class, and sdiv uses the udiv class. For other classes a difference
        // means the row has the wrong kind.
        if (r.kind != found->second) {
            EXPECT_TRUE(std::string(r.cls) == "IP_csel_execute" || std::string(r.cls) == "IP_udiv_execute")
                << r.cls << " at " << r.kind;
        }
    }
}

TEST(DispatcherARM64Registers, TheUsualRegistersEndWithTheFlags) {
    Rig rig;
    std::vector<RegisterDescriptor> usual = rig.d->get_usual_registers();
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // list.
    ASSERT_GE(usual.size(), 4u);
    // The four flag bits, in the order the smallest registers come; no unnamed rest of PSTATE.
    std::vector<RegisterDescriptor> last(usual.end() - 4, usual.end());
    // Sorting by falling offset puts n (bit 31) first and v (bit 28) last, so the comparison does
    // not depend on the order of registers of equal size.
    std::sort(last.begin(), last.end(), [](const RegisterDescriptor &a, const RegisterDescriptor &b) {
        return a.get_offset() > b.get_offset();
    });
    EXPECT_EQ(text(last), text(std::vector<RegisterDescriptor>{nFlag, zFlag, cFlag, vFlag}));
    // With the last four already known to be the flags, a count of four means that no other part
    // of the status register appears earlier in the list.
    EXPECT_EQ(std::count_if(usual.begin(), usual.end(),
                            [](const RegisterDescriptor &r) { return r.get_major() == armv8_regclass_pstate; }),
              4);
    for (const RegisterDescriptor &reg : usual)
        EXPECT_NE(text(reg), text(nzcv));
    // Full width: x0, not w0; q0, not d0.
    EXPECT_NE(std::find_if(usual.begin(), usual.end(), [](const RegisterDescriptor &r) {
                  return r.get_major() == 0 && r.get_minor() == 0 && r.get_nbits() == 64;
              }), usual.end());
    EXPECT_EQ(std::find_if(usual.begin(), usual.end(), [](const RegisterDescriptor &r) {
                  return r.get_major() == 0 && r.get_nbits() == 32;
              }), usual.end());
}

// ---------------------------------------------------------------------------------------------
// Processing an instruction

// Records the word and the operands it gets and writes x0 from operand 0.
class Probe : public IS::ARM64::InsnProcessor {
public:
    // Points to a variable of the test, which must outlive the probe; the probe does not own it.
    std::uint32_t *word;
    explicit Probe(std::uint32_t *word) : word(word) {}
    // Copies the word out before touching the operands, so an instruction without operands can be
    // probed too. The write then goes through the dispatcher, which makes its place in the
    // recorded accesses visible.
    void p(IS::DispatcherARM64 *d, BS::RiscOperators *, QvAsmArmv8Instruction *,
           const OperandList &args, std::uint32_t raw) override {
        *word = raw;
        if (!args.empty())
            d->write(args[0], d->number_(64, raw));
    }
};

struct WordCase {
    std::vector<std::uint8_t> bytes;
    std::uint32_t word;
};

TEST(DispatcherARM64Process, TheWordFromTheRawBytesAndThePcFirst) {
    // The first byte is the lowest: 1f 20 03 d5 becomes 0xd503201f. Bytes that are not there count
    // as zero, so 1f 20 gives 0x201f and an empty instruction gives 0.
    const WordCase cases[] = {{{0x1f, 0x20, 0x03, 0xd5}, 0xd503201f},
                              {{0x1f, 0x20}, 0x201f},
                              {{}, 0},
                              // Bytes past the fourth are not part of the word.
                              {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x04030201}};
    for (const WordCase &c : cases) {
        Rig rig;
        // A starting value that no case expects, so a probe that was not called cannot pass, not
        // even in the case whose word is 0.
        std::uint32_t word = 0xdeadbeef;
        // The slot number must equal the kind given to the instruction below. The dispatcher takes
        // ownership and deletes the probe, so it has to come from new.
        rig.d->iproc_set(1, new Probe(&word));
        QvAsmArmv8Instruction insn(insnAddress, 1, c.bytes, {QvAsmBuild::reg(x(3))});
        rig.d->processInstruction(&insn);
        EXPECT_EQ(word, c.word);
        const std::vector<Access> &a = rig.state->accesses();
        // Exactly two: the pc written before the processor runs, and the probe's own write to x3.
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(text(a[0].reg), text(pc));
        // The pc moves on by the number of raw bytes and not by a fixed 4: five bytes give
        // insnAddress + 5, and no bytes leave it at insnAddress.
        EXPECT_TRUE(rig.value(SemanticsHarness::SE::SValue::instance(a[0].value), RegisterFile()) ==
                    insnAddress + c.bytes.size());
        EXPECT_EQ(text(a[1].reg), text(x(3)));
    }
}

TEST(DispatcherARM64Process, AKindWithoutProcessorIsNamedWithTheInstruction) {
    Rig rig;
    // Kind 2 has no processor in this rig, so the lookup finds nothing. The exception has to carry
    // the instruction so that whoever catches it can tell which one was refused.
    QvAsmArmv8Instruction insn(insnAddress, 2, {0, 0, 0, 0});
    try {
        rig.d->processInstruction(&insn);
        ADD_FAILURE() << "no exception";
    } catch (const BS::Exception &e) {
        EXPECT_EQ(std::string(e.what()), "no dispatch ability for instruction");
        EXPECT_EQ(e.insn, &insn);
    }
}

TEST(DispatcherARM64Process, AssertArgsCountsTheOperands) {
    Rig rig;
    std::uint32_t word;
    // Lives on the stack and is called directly. It must not be given to iproc_set, since the
    // dispatcher would then delete it.
    Probe probe(&word);
    QvAsmArmv8Instruction insn(insnAddress, 1, {0, 0, 0, 0}, {QvAsmBuild::reg(x(1))});
    const IS::ARM64::InsnProcessor::OperandList &args = insn.get_operandList()->get_operands();
    EXPECT_NO_THROW(probe.assert_args(&insn, args, 1));
    try {
        probe.assert_args(&insn, args, 2);
        ADD_FAILURE() << "no exception";
    } catch (const BS::Exception &e) {
        EXPECT_EQ(std::string(e.what()), "instruction has incorrect number of args");
        EXPECT_EQ(e.insn, &insn);
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses and memory

TEST(DispatcherARM64Addresses, ExtendedAndScaledIndexRegisters) {
    using namespace QvAsmBuild;
    RegisterFile regs;
    regs.write(x(1), 0x100000);
    // The upper half is filled with a pattern, so an index that should use only w2 but takes all
    // of x2 gives a clearly different address.
    regs.write(x(2), 0x12345678fffffffe); // w2 = -2
    struct AddressCase {
        const char *what;
        QvAsmExpression *e;
        u128 expected;
    };
    // With w2 = -2, sxtw #3 adds -2 * 8 = -16 and gives 0xffff0, while uxtw adds 0xfffffffe and
    // gives 0x1000ffffe. In the last row 0xff8 is a 12-bit immediate with its top bit set, so it
    // counts as -8.
    std::vector<AddressCase> cases = {
        {"[x1, w2, sxtw #3]", mem(add(reg(x(1)), lsl(signExtend(reg(w(2)), 32, 64), integer(3, 8))), 64),
         0x100000 - 16},
        {"[x1, w2, uxtw]", mem(add(reg(x(1)), zeroExtend(reg(w(2)), 32, 64)), 64),
         0x100000 + 0xfffffffeull},
        {"[x1, x2, lsl #1]", mem(add(reg(x(1)), lsl(reg(x(2)), integer(1, 8))), 64),
         u128(0x100000) + (u128(0x12345678fffffffe) << 1)},
        {"[x1, #-8]", mem(add(reg(x(1)), integer(0xff8, 12)), 64), 0x100000 - 8},
    };
    for (const AddressCase &c : cases) {
        Rig rig;
        BS::SValuePtr ea = rig.d->effectiveAddress(c.e, 0);
        EXPECT_EQ(ea->get_width(), 64u);
        // The 64-bit address; a wider sum would be cut where it is used.
        EXPECT_EQ(SemanticsHarness::hex(rig.value(ea, regs) & SemanticsHarness::lowBits(64)),
                  SemanticsHarness::hex(c.expected & SemanticsHarness::lowBits(64)))
            << c.what;
        delete c.e;
    }
}

TEST(DispatcherARM64Operands, ExtensionsAndRotationsReadAsTheirOperations) {
    using namespace QvAsmBuild;
    RegisterFile regs;
    // The low byte 0x80 is negative as a signed byte, and w2 is 0x90abcd80. The three reads thus
    // give ...ff80 for the sign extension, 0xcd80 for the zero extension from 16 bits, and
    // 0x8090abcd for the rotation by 8.
    regs.write(x(2), 0x1234567890abcd80);
    struct ReadCase {
        QvAsmExpression *e;
        // The exact text of the expression. It pins the operations as well as the value: an
        // extension first extracts the narrow part and then widens it, the zero extension by
        // putting zero bits above it.
        std::string tree;
        u128 value;
    };
    const std::string w2 = "<V(aarch64::w2:10000)>";
    std::vector<ReadCase> cases = {
        {signExtend(reg(w(2)), 8, 64), "<signExtend>(<extract:8>(" + w2 + ",<0:64>,<8:64>,),<64:64>,)",
         0xffffffffffffff80},
        {zeroExtend(reg(w(2)), 16, 32), "<concat>(<extract:16>(" + w2 + ",<0:64>,<16:64>,),<0:16>,)",
         0xcd80},
        {ror(reg(w(2)), integer(8, 8)), "<rotR>(" + w2 + ",<8:8>,)", 0x8090abcd},
    };
    for (const ReadCase &c : cases) {
        Rig rig;
        BS::SValuePtr v = rig.d->read(c.e, 0, 0);
        // With both widths given as 0, the value must come out as wide as the expression itself.
        EXPECT_EQ(v->get_width(), c.e->get_nBits());
        EXPECT_EQ(SemanticsHarness::SE::SValue::promote(v)->get_expression()->format(), c.tree);
        EXPECT_EQ(SemanticsHarness::hex(rig.value(v, regs)), SemanticsHarness::hex(c.value));
        delete c.e;
    }
}

TEST(DispatcherARM64Addresses, WriteBackTargetsAndRefusedForms) {
    using namespace QvAsmBuild;
    Rig rig;
    // The trees cover an offset address, a bare register, a shifted register, something that is
    // not a memory reference, and an arithmetic shift that no address form uses.
    QvAsmMemoryReferenceExpression *offset = mem(add(reg(x(1)), integer(8, 64)), 64);
    QvAsmMemoryReferenceExpression *plain = mem(reg(x(2)), 64);
    QvAsmMemoryReferenceExpression *shifted = mem(lsl(reg(x(3)), integer(2, 8)), 64);
    QvAsmDirectRegisterExpression *notMemory = reg(x(4));
    QvAsmMemoryReferenceExpression *asr = mem(new QvAsmBinaryAsr(reg(x(5)), integer(1, 8)), 64);
    // Pointers are compared: the result is the register node inside the given tree, not a copy, so
    // it is usable only while the tree exists. For a sum it is the left side, for a bare register
    // the address itself.
    EXPECT_EQ(rig.d->getWriteBackTarget(offset), static_cast<QvAsmBinaryAdd *>(offset->get_address())->get_lhs());
    EXPECT_EQ(rig.d->getWriteBackTarget(plain), plain->get_address());
    EXPECT_THROW(rig.d->getWriteBackTarget(shifted), BS::Exception);
    EXPECT_THROW(rig.d->getWriteBackTarget(notMemory), BS::Exception);
    EXPECT_THROW(rig.d->effectiveAddress(asr, 0), BS::Exception);
    for (QvAsmExpression *e : std::vector<QvAsmExpression *>{offset, plain, shifted, notMemory, asr})
        delete e;
}

TEST(DispatcherARM64Memory, LoadsAndStoresGoThroughTheState) {
    Rig rig;
    BS::SValuePtr address = rig.d->readRegister(x(1));
    BS::SValuePtr loaded = rig.d->readMemory(address, 16);
    // The 16-bit value is stored with a size of 32 bits on purpose. The recorded size follows the
    // argument, while the recorded value stays the 16-bit load, so the state is handed both as
    // they are.
    rig.d->writeMemory(address, 32, loaded);
    std::vector<Access> reads = rig.state->accesses(Access::MemoryRead);
    std::vector<Access> writes = rig.state->accesses(Access::MemoryWrite);
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(reads[0].nbits, 16u);
    EXPECT_EQ(writes[0].nbits, 32u);
    EXPECT_EQ(writes[0].value->format(), "<deref:16>(<V(aarch64::x1:10000)>,<1:1>,)");

    // The address brought to the address width.
    EXPECT_EQ(rig.d->fixMemoryAddress(rig.ops->number_(32, 1))->get_width(), 64u);
    // An address that already has 64 bits comes back as the same node, with no extension wrapped
    // round it.
    EXPECT_TRUE(rig.d->fixMemoryAddress(address) == address);
}

TEST(DispatcherARM64Memory, ABranchWritesTheLow64BitsOfItsTarget) {
    Rig rig;
    rig.d->BranchTo(rig.ops->number_(64, 0x4000));
    ASSERT_EQ(rig.state->accesses().size(), 1u);
    EXPECT_EQ(text(rig.state->accesses()[0].reg), text(pc));
    // The extraction of bits 0 to 64 appears even though the target is exactly 64 bits wide, so a
    // wider target would be cut by the same step. 16384 is 0x4000.
    EXPECT_EQ(rig.state->accesses()[0].value->format(), "<extract:64>(<16384:64>,<0:64>,<64:64>,)");
}

// ---------------------------------------------------------------------------------------------
// Violated preconditions

TEST(DispatcherARM64Death, BrokenCallersStop) {
    Rig rig;
    // A dispatcher of another type, to show that promote checks the real type of its argument and
    // stops when it is not an AArch64 dispatcher.
    Toy::OperatorsPtr toyOps = Toy::Operators::instance();
    BS::DispatcherPtr toy = Toy::ToyDispatcher::instance(toyOps);
    EXPECT_DEATH(IS::DispatcherARM64::promote(toy), "retval != NULL");
    EXPECT_DEATH(IS::DispatcherARM64::instance(BS::RiscOperatorsPtr()), "null pointer: operators");
    EXPECT_DEATH(rig.d->BranchTo(BS::SValuePtr()), "required: target");
    QvAsmInstruction plain(insnAddress, {0, 0, 0, 0});
    // The base instruction class has no AArch64 kind to serve as a key, so the downcast fails and
    // the check stops the process.
    EXPECT_DEATH(rig.d->iproc_key(&plain), "insn != NULL");
    // The instruction must be the one the operators are processing.
    std::uint32_t word;
    Probe probe(&word);
    QvAsmArmv8Instruction insn(insnAddress, 1, {0, 0, 0, 0});
    // Calling process directly skips processInstruction, so the operators have no current
    // instruction that equals insn. The check keeps a processor from running outside that
    // sequence.
    EXPECT_DEATH(probe.process(rig.d, &insn), "insn == operators->currentInstruction");
}

} // namespace
