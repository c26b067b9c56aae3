// Values, register and memory states and the state of the symbolic evaluation: value widths
// and trees, which assignment writes each location, and where reads and writes of one
// instruction land.
#include "SymEvalTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Travex::Absloc;
using Travex::AbsRegion;
using Travex::AST;
using Travex::Assignment;

// The expected tree texts print this address in hex without a prefix, so a register read at it
// shows as, say, "<V(aarch64::x1:1000)>". Changing it means changing those strings too.
const Travex::Address insnAddr = 0x1000;

// The descriptor side of the registers: the tests pass these to the operators, while assignments
// name the same registers by the Absloc constants further down. x2 has no Absloc constant here,
// which lets it stand for a register that no assignment writes.
const RegisterDescriptor x0(armv8_regclass_gpr, 0, 0, 64);
const RegisterDescriptor x1(armv8_regclass_gpr, 1, 0, 64);
const RegisterDescriptor x2(armv8_regclass_gpr, 2, 0, 64);

// Every call makes a new Assignment object. Tests that must tell which object was used therefore
// keep the returned pointer and compare pointers, while the result map can find an entry through
// another object with an equal address and region.
Assignment::Ptr assignment(Travex::Address addr, const Absloc &loc) {
    return Assignment::Ptr(new Assignment(addr, AbsRegion(loc)));
}

/** One instruction's evaluation over AArch64 registers: the caller's result map, the state
 *  over it and an operator set over the state. */
struct Evaluation {
    // The state writes into this very map, and the tests read the outcome from it. It is declared
    // before the state and so is destroyed after it.
    SE::ResultMap results;
    // Width comes first and number second: a 64-bit value holding 0.
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    SE::StateASTPtr state;
    BS::RiscOperatorsPtr ops;

    /** An assignment entered in the result map as the caller does, with no tree yet. */
    Assignment::Ptr expect(Travex::Address addr, const Absloc &loc) {
        // The null tree marks the entry as not yet written. Tests check for it with EXPECT_FALSE
        // to show that a write did not reach an assignment. The key is entered with its region
        // already set, because the region takes part in the order of the map.
        Assignment::Ptr a = assignment(addr, loc);
        results[a] = AST::Ptr();
        return a;
    }

    // Builds the state for one address over the current result map. Tests enter their assignments
    // with expect() first; one that adds an assignment later calls start() again, which replaces
    // both the state and the operators.
    void start(Travex::Address addr = insnAddr) {
        BS::RegisterStatePtr registers =
            SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8());
        // One prototype serves for both addresses and values, so nothing in this fixture depends
        // on telling the two apart.
        BS::MemoryStatePtr memory = SE::MemoryStateAST::instance(proto, proto);
        state = SE::StateAST::instance(results, addr, Travex::Arch_aarch64,
                                       Travex::Brennac::Instruction(), registers, memory);
        // The operators hold this same state as their current state, so writes made through ops
        // and writes made directly on state end up in the same results.
        ops = SE::RiscOperatorsAST::instance(state);
    }
};

// ---------------------------------------------------------------------------------------------
// Values

struct ValueCase {
    // Also becomes the suffix of the test name, so it must be unique within the table and made of
    // characters GoogleTest accepts there.
    const char *what;
    // A function and not a ready value, so that the value is built while the test runs and not
    // during static initialization of the table.
    std::function<BS::SValuePtr()> make;
    // What get_width reports. It is kept apart from the width in the tree text because the two can
    // differ: undefined_(16) reports 32 and its tree reads "<16:32>", while copy(0) of a 16-bit
    // number reports 64 and its tree still reads "<7:16>".
    std::size_t width;
    std::string tree;
    bool bottom;
    bool number;
};

// GoogleTest finds this by argument-dependent lookup and prints the row by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ValueCase &c, std::ostream *out) { *out << c.what; }

class ValueConstructors : public ::testing::TestWithParam<ValueCase> {};

// A fresh 64-bit zero on each call. Its own number does not matter to the rows below, which use it
// to reach the virtual constructors such as number_ and bottom_.
BS::SValuePtr proto() { return SE::SValue::instance(64, 0); }

// Checks four independent answers of one value. Bottom and number exclude each other in every row:
// a value with a constant tree is a number, and the bottom and unspecified ones, whose trees read
// "<1>" and "<0>", are not.
TEST_P(ValueConstructors, WidthTreeAndKind) {
    const ValueCase &c = GetParam();
    BS::SValuePtr v = c.make();
    EXPECT_EQ(v->get_width(), c.width);
    EXPECT_EQ(textOf(v), c.tree);
    EXPECT_EQ(v->isBottom(), c.bottom);
    EXPECT_EQ(v->is_number(), c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueConstructors,
    ::testing::Values(
        // An undefined value carries the width asked for as its number.
        ValueCase{"undefined16", [] { return proto()->undefined_(16); }, 32, "<16:32>", false, true},
        ValueCase{"undefined64", [] { return proto()->undefined_(64); }, 32, "<64:32>", false, true},
        ValueCase{"unspecified8", [] { return proto()->unspecified_(8); }, 64, "<0>", true, false},
        ValueCase{"bottom8", [] { return proto()->bottom_(8); }, 64, "<1>", true, false},
        ValueCase{"number8", [] { return proto()->number_(8, 200); }, 8, "<200:8>", false, true},
        ValueCase{"number64", [] { return proto()->number_(64, ~std::uint64_t(0)); }, 64,
                  "<18446744073709551615:64>", false, true},
        ValueCase{"booleanTrue", [] { return proto()->boolean_(true); }, 1, "<1:1>", false, true},
        ValueCase{"booleanFalse", [] { return proto()->boolean_(false); }, 1, "<0:1>", false, true},
        ValueCase{"instanceOfNumber", [] { return BS::SValuePtr(SE::SValue::instance(12, 5)); },
                  12, "<5:12>", false, true},
        // A value made from a tree reports 64 bits whatever the tree says.
        ValueCase{"instanceOfTree",
                  [] {
                      // ConstantAST takes the value first and the width second, the reverse of
                      // SValue::instance. This is therefore the number 3 in 8 bits, printed
                      // "<3:8>", while the value wrapped round it still reports 64.
                      return BS::SValuePtr(
                          SE::SValue::instance(Travex::Sollux::ConstantAST::create(3, 8)));
                  },
                  64, "<3:8>", false, true},
        ValueCase{"copyKeepsNoWidth", [] { return proto()->number_(16, 7)->copy(0); }, 64,
                  "<7:16>", false, true},
        ValueCase{"copyWithWidth", [] { return proto()->bottom_(1)->copy(16); }, 16, "<1>", true,
                  false}),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.what); });

// A copy is a new value object over the old tree, whichever width is asked for. Code that changes
// a tree in place would thus change it for the copies as well.
TEST(SymEvalValue, CopiesShareTheTreeAndNumbersReadBack) {
    BS::SValuePtr v = proto()->number_(8, 200);
    EXPECT_EQ(v->get_number(), 200u);
    AST::Ptr tree = treeOf(v);
    // 0 stands for no width given, 16 is wider than the original 8 bits, and 33 is not a power of
    // two. None of them causes the tree to be rebuilt.
    for (std::size_t w : {0, 16, 33}) {
        BS::SValuePtr c = v->copy(w);
        EXPECT_NE(getRawPointer(c), getRawPointer(v));
        EXPECT_EQ(treeOf(c).get(), tree.get()) << w;
    }
    // Each get_expression is a new owner of the one tree.
    long owners = tree.use_count();
    // The result has to stay in a variable: a temporary would be released before the count is
    // read, and the count would be back at its old value.
    AST::Ptr again = SE::SValue::promote(v)->get_expression();
    EXPECT_EQ(tree.use_count(), owners + 1);
}

// Promotion is a checked cast and makes no new value. The count of 2 is v and p sharing one
// object; a copy would leave each with a count of 1.
TEST(SymEvalValue, PromoteIsTheSameObject) {
    BS::SValuePtr v = proto()->number_(4, 1);
    SE::SValuePtr p = SE::SValue::promote(v);
    EXPECT_EQ(getRawPointer(p), getRawPointer(v));
    EXPECT_EQ(ownershipCount(v), 2u);
}

// Both kinds of value are tried, a number and a bottom, since print could treat them differently.
// The stream must stay empty for both.
TEST(SymEvalValue, PrintsNothing) {
    std::ostringstream out;
    BS::Formatter fmt;
    proto()->number_(8, 1)->print(out, fmt);
    proto()->bottom_(8)->print(out, fmt);
    EXPECT_EQ(out.str(), "");
}

// ---------------------------------------------------------------------------------------------
// Which assignment writes each location

struct WritersCase {
    // Names the row in the output and in the test name, as in ValueCase.
    const char *what;
    // The order of this list fixes the indexes used by writers. It need not be the order in the
    // result map, which sorts its keys.
    std::vector<std::pair<Travex::Address, Absloc>> assignments;
    // Location and the index, in the list above, of the assignment expected to write it.
    std::vector<std::pair<Absloc, int>> writers;
};

void PrintTo(const WritersCase &c, std::ostream *out) { *out << c.what; }

class StateWriters : public ::testing::TestWithParam<WritersCase> {};

// The location with address 0 is the one key under which the state files the memory write,
// whatever memory location the assignment itself names. Lookups for a memory writer must use this
// key and not, for example, heapSlot.
const Absloc memory(std::uint64_t(0));
const Absloc regX0(Travex::aarch64::x0);
const Absloc regX1(Travex::aarch64::x1);
// Any address other than 0 would do: it shows that the writer is filed under the memory key and
// not under the assignment's own location.
const Absloc heapSlot(std::uint64_t(0x2000));
// A stack location with offset -8, used to show that other kinds of memory share the key with the
// heap.
const Absloc stackSlot(-8, 0, nullptr);

// Enters the row's assignments, builds the state at insnAddr and compares the writer table with
// the expected one. The sizes are compared first, so an unexpected extra writer fails the test
// even though the loop looks only for the expected ones.
TEST_P(StateWriters, KeysEachAssignmentOfTheInstruction) {
    const WritersCase &c = GetParam();
    Evaluation e;
    // Keeps the created objects in list order, so that the index in a row leads back to the exact
    // assignment.
    std::vector<Assignment::Ptr> made;
    for (const auto &a : c.assignments)
        made.push_back(e.expect(a.first, a.second));
    e.start();
    const SE::WriterMap &writers = e.state->get_writers();
    ASSERT_EQ(writers.size(), c.writers.size());
    for (const auto &w : c.writers) {
        SE::WriterMap::const_iterator found = writers.find(w.first);
        // This must be an ASSERT: the next line dereferences the iterator, which would be
        // undefined for a missing key.
        ASSERT_NE(found, writers.end()) << w.first.format();
        // Compares pointers, so the table has to hold the caller's own assignment object and not
        // an equal one.
        EXPECT_EQ(found->second, made[w.second]) << w.first.format();
    }
}

// In otherAddressesSkipped the assignments sit at 0xffc, 0x1000 and 0x1004 and the state at
// 0x1000, so just index 1 gets a key. In memoryAssignmentsCollapse the heap and stack slots
// compete for the memory key; the heap slot, index 0, comes later in the map and replaces index 1,
// though it was entered first.
INSTANTIATE_TEST_SUITE_P(
    Table, StateWriters,
    ::testing::Values(
        WritersCase{"registersAndMemory",
                    {{insnAddr, regX0}, {insnAddr, regX1}, {insnAddr, heapSlot}},
                    {{regX0, 0}, {regX1, 1}, {memory, 2}}},
        WritersCase{"otherAddressesSkipped",
                    {{insnAddr - 4, regX0}, {insnAddr, regX1}, {insnAddr + 4, heapSlot}},
                    {{regX1, 1}}},
        WritersCase{"nothingAtTheAddress", {{insnAddr + 4, regX0}, {0, heapSlot}}, {}},
        // Anything that holds no register is memory; the one last in map order wins (the
        // stack kind orders before the heap kind).
        WritersCase{"memoryAssignmentsCollapse",
                    {{insnAddr, heapSlot}, {insnAddr, stackSlot}, {insnAddr, regX0}},
                    {{memory, 0}, {regX0, 2}}},
        WritersCase{"stackSlotIsMemory", {{insnAddr, stackSlot}}, {{memory, 0}}},
        WritersCase{"fourthKindIsMemory", {{insnAddr, Absloc()}}, {{memory, 0}}}),
    [](const ::testing::TestParamInfo<WritersCase> &info) { return std::string(info.param.what); });

TEST(StateAST, KeepsAddressArchitectureAndResultMap) {
    Evaluation e;
    // An address other than the default, so that a state that ignored the argument would be
    // noticed.
    e.start(0x4000);
    EXPECT_EQ(e.state->get_addr(), 0x4000u);
    EXPECT_EQ(e.state->get_arch(), Travex::Arch_aarch64);
    EXPECT_EQ(SE::StateAST::promote(e.ops->currentState()), e.state);
    // A state made from a prototype state is of the same kind over its own map.
    SE::ResultMap other;
    // The map needs an assignment at the address passed to create, 0x10, or the new state would
    // have no writer to count. It is declared before the state made over it, and so outlives it.
    other[assignment(0x10, regX0)] = AST::Ptr();
    // The architecture changes while the register and memory states are reused from the AArch64
    // evaluation. That is enough here because the new state is asked for its address, architecture
    // and writers and no register is read through it.
    SE::StateASTPtr made = e.state->create(other, 0x10, Travex::Arch_ppc32,
                                           Travex::Brennac::Instruction(), e.state->registerState(),
                                           e.state->memoryState());
    EXPECT_EQ(made->get_addr(), 0x10u);
    EXPECT_EQ(made->get_arch(), Travex::Arch_ppc32);
    // The one writer comes from the new map. The evaluation's own result map is empty, so a state
    // that had kept it would report 0.
    EXPECT_EQ(made->get_writers().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Register reads and writes

TEST(StateAST, RegisterReadIsAVariableAtTheInstructionAddress) {
    // The first evaluation has no assignments at all: reading a register does not need one.
    Evaluation e;
    e.start();
    BS::SValuePtr v = e.ops->readRegister(x1);
    EXPECT_EQ(v->get_width(), 64u);
    EXPECT_EQ(textOf(v), "<V(aarch64::x1:1000)>");
    // Reads never look at stored values: equal, not identical, also after a write.
    e.expect(insnAddr, regX1);
    // A new state is needed here so that the x1 assignment just entered has a writer and the write
    // below is a real one, not a dropped one.
    e.start();
    BS::SValuePtr first = e.ops->readRegister(x1);
    e.ops->writeRegister(x1, e.ops->number_(64, 9));
    // Read after 9 was written, yet still the variable for x1 at 0x1000. The trees describe the
    // inputs of the instruction, so an operand read after a write refers to the value before the
    // instruction.
    BS::SValuePtr second = e.ops->readRegister(x1);
    EXPECT_TRUE(*treeOf(first) == *treeOf(second));
    // The two reads compare equal by content but are separate trees, so changing one in place
    // leaves the other alone.
    EXPECT_NE(treeOf(first).get(), treeOf(second).get());
    EXPECT_EQ(textOf(second), "<V(aarch64::x1:1000)>");
}

// Follows a value from the operators through the state to the caller's map: the descriptor x0 is
// turned into a location, the location finds its writer, and the writer is the key whose tree is
// set.
TEST(StateAST, RegisterWriteLandsInTheResults) {
    Evaluation e;
    Assignment::Ptr toX0 = e.expect(insnAddr, regX0);
    Assignment::Ptr toX1 = e.expect(insnAddr, regX1);
    e.start();

    BS::SValuePtr sum = e.ops->add(e.ops->readRegister(x1), e.ops->number_(64, 4));
    e.ops->writeRegister(x0, sum);
    // Pointer equality: the map holds the value's tree itself and not a copy of it.
    EXPECT_EQ(e.results[toX0].get(), treeOf(sum).get());
    // The assignment to x1 belongs to the same instruction but was not written, so its tree is
    // still null.
    EXPECT_FALSE(e.results[toX1]);

    // A second write to the register replaces the first one's tree.
    BS::SValuePtr later = e.ops->number_(64, 1);
    e.ops->writeRegister(x0, later);
    EXPECT_EQ(e.results[toX0]->format(), "<1:64>");
    // Still the two entries made by expect(): both writes replaced a tree under an existing key
    // and added none.
    EXPECT_EQ(e.results.size(), 2u);
}

TEST(StateAST, WritesThatNoAssignmentNamesAreDropped) {
    Evaluation e;
    // This assignment writes x0 too, but at 0x1004. The state stands at 0x1000, so the write to x0
    // below must not find it.
    Assignment::Ptr elsewhere = e.expect(insnAddr + 4, regX0);
    Assignment::Ptr toX1 = e.expect(insnAddr, regX1);
    e.start();
    e.ops->writeRegister(x0, e.ops->number_(64, 1)); // x0 is written by another instruction
    e.ops->writeRegister(x2, e.ops->number_(64, 2)); // x2 by none
    // The instruction has no memory assignment, so there is no writer under the memory key and the
    // address and value are both discarded.
    e.ops->writeMemory(RegisterDescriptor(), e.ops->number_(64, 0x10), e.ops->number_(8, 3),
                       e.ops->boolean_(true));
    // The size is checked before the lookups below, because operator[] on a map inserts a missing
    // key and could change what is being counted.
    EXPECT_EQ(e.results.size(), 2u);
    EXPECT_FALSE(e.results[elsewhere]);
    EXPECT_FALSE(e.results[toX1]);
}

// ---------------------------------------------------------------------------------------------
// Memory reads and writes

TEST(StateAST, MemoryReadIsADerefOfTheWidthAsked) {
    Evaluation e;
    e.start();
    // The address is a compound tree, so the test can show that the read takes over the whole
    // expression.
    BS::SValuePtr address = e.ops->add(e.ops->readRegister(x0), e.ops->number_(64, 8));
    // The width travels in the default value: undefined_(16) is a 32-bit constant whose number is
    // 16, and the read takes that number as its width, giving deref:16. Passing a default whose
    // number is something else would change the width read.
    BS::SValuePtr v = e.ops->readMemory(RegisterDescriptor(), address, e.ops->undefined_(16),
                                        e.ops->boolean_(false));
    // 64 although the tree is a 16-bit dereference, since a value made from a tree reports 64
    // bits. The true width has to be taken from the tree.
    EXPECT_EQ(v->get_width(), 64u);
    // The second operand is "<1:1>" even though the condition passed in was false: the condition
    // argument does not reach the tree.
    EXPECT_EQ(textOf(v), "<deref:16>(<add>(<V(aarch64::x0:1000)>,<8:64>,),<1:1>,)");
    // The address tree is shared with the value it came from, not cloned.
    EXPECT_EQ(treeOf(v)->child(0).get(), treeOf(address).get());

    // The widths-taking read of the state ignores the default value.
    BS::SValuePtr w = e.state->readMemory(address, e.ops->bottom_(8), e.ops.get(), e.ops.get(), 32);
    EXPECT_EQ(textOf(w), "<deref:32>(<add>(<V(aarch64::x0:1000)>,<8:64>,),<1:1>,)");
}

// A memory write has two results: the address tree goes into the assignment's output region and
// the value tree into the result map. The assignment was made for heapSlot, while the address
// written is a register variable; they need not agree for the write to land.
TEST(StateAST, MemoryWriteRecordsAddressAndValue) {
    Evaluation e;
    Assignment::Ptr toMemory = e.expect(insnAddr, heapSlot);
    Assignment::Ptr toX0 = e.expect(insnAddr, regX0);
    e.start();

    BS::SValuePtr address = e.ops->readRegister(x1);
    BS::SValuePtr value = e.ops->readRegister(x2);
    e.ops->writeMemory(RegisterDescriptor(), address, value, e.ops->boolean_(true));
    // The assignment object held by the test is changed directly, so whoever shares it sees the
    // address. Both trees are taken over by pointer.
    EXPECT_EQ(toMemory->out().tree().get(), treeOf(address).get());
    EXPECT_EQ(e.results[toMemory].get(), treeOf(value).get());
    EXPECT_FALSE(e.results[toX0]);
    // The register assignment of the same instruction gets neither a value nor an address tree.
    EXPECT_FALSE(toX0->out().tree());

    // A later write of the instruction replaces both, also through the widths-taking write.
    BS::SValuePtr address2 = e.ops->number_(64, 0x20);
    BS::SValuePtr value2 = e.ops->number_(16, 5);
    // Goes to the state directly, with the width as the last argument. The result is the same as
    // through the operators: the address 0x20 reads "<32:64>" and the value "<5:16>".
    e.state->writeMemory(address2, value2, e.ops.get(), e.ops.get(), 16);
    EXPECT_EQ(toMemory->out().tree()->format(), "<32:64>");
    EXPECT_EQ(e.results[toMemory]->format(), "<5:16>");
}

// Guards the order of the result map. Its keys compare by content, including the region's tree, so
// setting the address tree on a key that stays in place would leave the map sorted wrongly and
// make later lookups miss.
TEST(StateAST, AMemoryWriteKeepsItsAssignmentAKeyOfTheResultMap) {
    // The write gives the key its address tree: the map must still find it, and find it for a
    // fresh assignment with an equal tree built apart, after every later write as well.
    // Two memory assignments of the instruction, told apart only by the trees they came with:
    // the second is the writer, and the add of the write orders before the first one's shift.
    using namespace Travex::Sollux;
    // Builds a 64-bit operation over the constants 1 and 2. The two trees made with it differ just
    // in the operator, so the operator alone decides their order.
    auto op = [](OMBEROperation::Op code) {
        return OmberAST::create(OMBEROperation(code, 64), ConstantAST::create(1, 64), ConstantAST::create(2, 64));
    };
    Evaluation e;
    // Entries on either side, at 0xffc and 0x1004, give the map neighbours that must remain
    // findable while the memory key between them moves.
    e.expect(insnAddr - 4, regX0);
    Assignment::Ptr first = assignment(insnAddr, heapSlot);
    // The tree is set before the assignment enters the map, as changing it afterwards would
    // disturb the order. The same holds for toMemory below.
    first->out().setTree(op(OMBEROperation::opShl));
    e.results[first] = AST::Ptr();
    Assignment::Ptr toMemory = assignment(insnAddr, heapSlot);
    toMemory->out().setTree(op(OMBEROperation::opUMod));
    e.results[toMemory] = AST::Ptr();
    e.expect(insnAddr + 4, regX1);
    e.start();
    // Pins the starting point: of two memory assignments at one address the later in map order is
    // the writer. If the operator order changed, the rest of the test would no longer exercise the
    // move past the first assignment.
    ASSERT_EQ(e.state->get_writers().at(memory), toMemory);
    // The slots go down and then up again, 0x40, 0x10, 0x80, so the key is rewritten in both
    // directions and not just with growing addresses.
    for (std::uint64_t slot : {0x40u, 0x10u, 0x80u}) {
        e.ops->writeMemory(RegisterDescriptor(), e.ops->add(e.ops->readRegister(x1), e.ops->number_(64, slot)),
                           e.ops->number_(32, slot + 1), e.ops->boolean_(true));
        // Four entries throughout: the two neighbours and the two memory assignments. A key that
        // was added again without removing its old entry would make five, and one that was lost
        // would make three.
        ASSERT_EQ(e.results.size(), 4u) << slot;
        // Looks up each key while walking the map. A key at the wrong position would either not be
        // found or lead to a different entry.
        for (SE::ResultMap::const_iterator i = e.results.begin(); i != e.results.end(); ++i)
            EXPECT_EQ(e.results.find(i->first), i) << i->first->out().format();
        // Another object with a separately built but equal tree, so the lookup can succeed by
        // content alone and not through a shared pointer.
        Assignment::Ptr fresh = assignment(insnAddr, heapSlot);
        fresh->out().setTree(treeOf(e.ops->add(e.ops->readRegister(x1), e.ops->number_(64, slot))));
        SE::ResultMap::const_iterator found = e.results.find(fresh);
        ASSERT_NE(found, e.results.end()) << slot;
        // The key found is still the caller's object. Replacing it by an equal copy would pass the
        // lookup but leave the caller holding an assignment outside the map.
        EXPECT_EQ(found->first, toMemory);
        // The value written was slot + 1 in 32 bits, so the first round expects "<65:32>", then
        // "<17:32>" and "<129:32>".
        EXPECT_EQ(found->second->format(), "<" + std::to_string(slot + 1) + ":32>");
    }
}

// ---------------------------------------------------------------------------------------------
// States that hold nothing

TEST(SymEvalStates, MergeChangesNothingAndPrintWritesNothing) {
    // Merging reports true although the states hold nothing to merge; callers therefore cannot
    // read the result as a sign that something changed. Both states are merged with themselves.
    Evaluation e;
    e.start();
    SE::RegisterStateASTPtr registers = SE::RegisterStateAST::promote(e.state->registerState());
    SE::MemoryStateASTPtr memory = SE::MemoryStateAST::promote(e.state->memoryState());
    EXPECT_TRUE(registers->merge(registers, e.ops.get()));
    EXPECT_TRUE(memory->merge(memory, e.ops.get(), e.ops.get()));
    std::ostringstream out;
    BS::Formatter fmt;
    registers->print(out, fmt);
    memory->print(out, fmt);
    EXPECT_EQ(out.str(), "");
}

struct KindCase {
    const char *what;
    // Builds the prototype when the test runs, for the same reason as ValueCase::make.
    std::function<BS::RegisterStatePtr()> prototype;
    // Takes the base pointer, since the object's dynamic type is what is being asked about.
    std::function<bool(const BS::RegisterState *)> isKind;
};

void PrintTo(const KindCase &c, std::ostream *out) { *out << c.what; }

class RegisterStateCreate : public ::testing::TestWithParam<KindCase> {};

// Each architecture's state makes states of its own kind, so that conversion keeps working on
// states made from a prototype.
TEST_P(RegisterStateCreate, MakesItsOwnKind) {
    BS::SValuePtr p = proto();
    // The prototypes are made with a null dictionary, so finding this one afterwards proves that
    // create used its argument and did not carry over the prototype's.
    const RegisterDictionary *dict = RegisterDictionary::dictionary_powerpc();
    BS::RegisterStatePtr prototype = GetParam().prototype();
    BS::RegisterStatePtr made = prototype->create(p, dict);
    EXPECT_NE(made, prototype);
    // Needs the exact type. An architecture state that fell back to the base kind would stop the
    // process at the first read by address, as the baseConvert row shows.
    EXPECT_TRUE(GetParam().isKind(made.get()));
    EXPECT_EQ(made->get_protoval(), p);
    EXPECT_EQ(made->get_register_dictionary(), dict);
    // shared_from_this works only on an object already owned by a shared pointer, so this also
    // shows that create hands out a properly owned state.
    EXPECT_EQ(made->shared_from_this(), made);
}

// One row for the state class T. typeid on the dereferenced pointer compares the dynamic type
// exactly; a dynamic_cast would also accept a class derived from T, and the base row could then
// pass with an architecture's state.
template <class T> KindCase kindCase(const char *what) {
    return KindCase{what,
                    [] { return BS::RegisterStatePtr(T::instance(proto(), nullptr)); },
                    [](const BS::RegisterState *s) { return typeid(*s) == typeid(T); }};
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegisterStateCreate,
                         ::testing::Values(kindCase<SE::RegisterStateAST>("base"),
                                           kindCase<SE::RegisterStateASTARM64>("arm64"),
                                           kindCase<SE::RegisterStateASTPPC32>("ppc32"),
                                           kindCase<SE::RegisterStateASTPPC64>("ppc64")),
                         [](const ::testing::TestParamInfo<KindCase> &info) {
                             return std::string(info.param.what);
                         });

TEST(SymEvalStates, MemoryStateCreateIsOfItsKind) {
    // Two different objects for the address and value prototypes, so that swapping or merging them
    // in create shows up.
    BS::SValuePtr a = proto(), v = proto()->number_(8, 0);
    // The prototype itself was made with a for both, so v can have come just from the argument of
    // create.
    BS::MemoryStatePtr made = SE::MemoryStateAST::instance(a, a)->create(a, v);
    EXPECT_TRUE(SE::MemoryStateAST::promote(made));
    EXPECT_EQ(made->get_addr_protoval(), a);
    EXPECT_EQ(made->get_val_protoval(), v);
}

// ---------------------------------------------------------------------------------------------
// Violated preconditions

class SymEvalDeath : public ::testing::TestWithParam<DeathCase> {};

TEST_P(SymEvalDeath, StopsWithItsText) {
    // In this style GoogleTest starts the test program again for the child process instead of
    // going on from a plain fork, which is more reliable when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // run() is executed in the child, which must end with a failure and have written text matching
    // the pattern to standard error.
    EXPECT_DEATH(GetParam().run(), GetParam().expected);
}

// The base kind, which has no conversion from descriptors to registers of its own. No row needs
// the dictionary, so it is null.
SE::RegisterStateASTPtr registersAST() {
    return SE::RegisterStateAST::instance(proto(), nullptr);
}

SE::MemoryStateASTPtr memoryAST() { return SE::MemoryStateAST::instance(proto(), proto()); }

/** A state whose register and memory states are of another kind. */
SE::StateASTPtr foreignState(SE::ResultMap &results) {
    // Building the state succeeds, since the foreign parts are passed as base pointers. The
    // mismatch comes to light at the first register or memory access, when the part is promoted.
    // The caller supplies the result map and keeps it alive as long as the state.
    return SE::StateAST::instance(results, insnAddr, Travex::Arch_aarch64,
                                  Travex::Brennac::Instruction(),
                                  BS::RegisterStatePtr(new ForeignRegisters(proto())),
                                  BS::MemoryStatePtr(new ForeignMemory(proto())));
}

/** Runs @p f on a fresh state over AArch64 registers. */
std::function<void()> onState(std::function<void(Evaluation &)> f) {
    // f is captured by value because the returned function outlives this call. The evaluation is
    // built inside the closure, so each run gets a state of its own in the process that is meant
    // to stop.
    return [f] {
        Evaluation e;
        e.start();
        f(e);
    };
}

// Starts with a space because it is appended to a method name such as "RegisterState::clone()".
// The rows wrap that name in std::string, as two character pointers cannot be added.
const char *const policy = " should not be called with Travex's SymEval policy";

// The expected texts are regular expressions. Those with parentheses, quotes or dots pass through
// literally() or a helper built on it, or are escaped by hand as in "desc\\.is_valid\\(\\)"; the
// plain "null pointer" texts need neither.
INSTANTIATE_TEST_SUITE_P(
    Table, SymEvalDeath,
    ::testing::Values(
        DeathCase{"getNumberOfBottom", [] { proto()->bottom_(8)->get_number(); },
                  literally("Assertion `expr->getID() == Travex::AST::V_ConstantAST' failed")},
        DeathCase{"createOptionalMerge",
                  [] { proto()->createOptionalMerge(proto(), BS::MergerPtr(), nullptr); },
                  notImplemented("SValue::createOptionalMerge not implemented for use in travex")},
        DeathCase{"promoteNullValue", [] { SE::SValue::promote(BS::SValuePtr()); },
                  "null pointer: retval"},
        DeathCase{"promoteForeignValue", [] { SE::SValue::promote(ForeignValue::instance()); },
                  "null pointer: retval"},
        DeathCase{"registerClone", [] { registersAST()->clone(); },
                  notImplemented(std::string("RegisterState::clone()") + policy)},
        DeathCase{"registerClear", [] { registersAST()->clear(); },
                  notImplemented(std::string("RegisterState::clear()") + policy)},
        DeathCase{"registerZero", [] { registersAST()->zero(); },
                  notImplemented(std::string("RegisterState::zero()") + policy)},
        DeathCase{"registerVirtualRead",
                  [] {
                      // Held by the base pointer so that the call goes through the virtual
                      // interface, as generic code would make it. The overload that takes an
                      // address is a separate, non-virtual function.
                      BS::RegisterStatePtr r = registersAST();
                      r->readRegister(x0, proto(), nullptr);
                  },
                  forbidden("overridden RegisterState::readRegister() should never be called "
                            "for AST, always use the non-virtual readRegister that takes "
                            "Travex::Address as an argument.")},
        DeathCase{"registerVirtualWrite",
                  [] {
                      // As for the read, the base pointer selects the virtual function, which
                      // refuses to run.
                      BS::RegisterStatePtr r = registersAST();
                      r->writeRegister(x0, proto(), nullptr);
                  },
                  forbidden("overridden RegisterState::writeRegister() should never be called "
                            "for AST, always use the non-virtual writeRegister that also takes "
                            "additional parameters.")},
        DeathCase{"baseConvert", [] { registersAST()->readRegister(x0, insnAddr); },
                  forbidden("converting OMBER register to Travex register is platform "
                            "specific, should not call this base class method.")},
        DeathCase{"registerNullProtoval",
                  [] { SE::RegisterStateAST::instance(BS::SValuePtr(), nullptr); },
                  "null pointer: protoval_"},
        DeathCase{"promoteForeignRegisters",
                  [] {
                      SE::RegisterStateAST::promote(
                          BS::RegisterStatePtr(new ForeignRegisters(proto())));
                  },
                  "null pointer: retval"},
        DeathCase{"promoteNullRegisters",
                  [] { SE::RegisterStateAST::promote(BS::RegisterStatePtr()); },
                  "null pointer: retval"},
        DeathCase{"memoryClone", [] { memoryAST()->clone(); },
                  notImplemented(std::string("MemoryState::clone()") + policy)},
        DeathCase{"memoryClear", [] { memoryAST()->clear(); },
                  notImplemented(std::string("MemoryState::clear()") + policy)},
        DeathCase{"memoryVirtualWrite",
                  [] {
                      // The base pointer again selects the virtual write, without the extra
                      // parameters that the state passes when it writes memory itself.
                      BS::MemoryStatePtr m = memoryAST();
                      m->writeMemory(proto(), proto(), nullptr, nullptr);
                  },
                  forbidden("overridden MemoryState::writeMemory() should never be called for "
                            "AST, always use the non-virtual writeMemory that also takes "
                            "additional parameters.")},
        DeathCase{"memoryNullAddrProtoval",
                  [] { SE::MemoryStateAST::instance(BS::SValuePtr(), proto()); },
                  "null pointer: addrProtoval"},
        DeathCase{"memoryNullValProtoval",
                  [] { SE::MemoryStateAST::instance(proto(), BS::SValuePtr()); },
                  "null pointer: valProtoval"},
        DeathCase{"promoteForeignMemory",
                  [] { SE::MemoryStateAST::promote(BS::MemoryStatePtr(new ForeignMemory(proto()))); },
                  "null pointer: retval"},
        // The default value of a read carries its width as a constant; a bottom one has none.
        DeathCase{"memoryReadWithBottomDefault",
                  [] { memoryAST()->readMemory(proto(), proto()->bottom_(8), nullptr, nullptr); },
                  literally("Assertion `expr->getID() == Travex::AST::V_ConstantAST' failed")},
        DeathCase{"memoryReadOfForeignAddress",
                  [] { memoryAST()->readMemory(ForeignValue::instance(), 8); },
                  "null pointer: retval"},
        DeathCase{"stateReadInvalidRegister",
                  onState([](Evaluation &e) {
                      // A default-made descriptor is not valid. The read calls its parameter desc
                      // and the write calls it reg, so the two rows expect different texts.
                      e.state->readRegister(RegisterDescriptor(), proto(), e.ops.get());
                  }),
                  "assertion failed: required: desc\\.is_valid\\(\\)"},
        DeathCase{"stateWriteInvalidRegister",
                  onState([](Evaluation &e) {
                      e.state->writeRegister(RegisterDescriptor(), proto(), e.ops.get());
                  }),
                  "assertion failed: required: reg\\.is_valid\\(\\)"},
        DeathCase{"stateWriteNullValue",
                  onState([](Evaluation &e) {
                      // The register is valid here, so the check that stops the process is the one
                      // on the value.
                      e.state->writeRegister(x0, BS::SValuePtr(), e.ops.get());
                  }),
                  "null pointer: value"},
        DeathCase{"stateReadNullAddress",
                  onState([](Evaluation &e) {
                      // The message names the parameter address, where the write below says addr.
                      // The patterns follow the code's own parameter names.
                      e.state->readMemory(BS::SValuePtr(), proto(), e.ops.get(), e.ops.get(), 8);
                  }),
                  "null pointer: address"},
        DeathCase{"stateWriteNullAddr",
                  onState([](Evaluation &e) {
                      e.state->writeMemory(BS::SValuePtr(), proto(), e.ops.get(), e.ops.get(), 8);
                  }),
                  "null pointer: addr"},
        DeathCase{"stateWriteNullMemoryValue",
                  onState([](Evaluation &e) {
                      // The address is a proper value, so the report must come from the value
                      // check. The width argument is left out, unlike in the row above.
                      e.state->writeMemory(proto(), BS::SValuePtr(), e.ops.get(), e.ops.get());
                  }),
                  "null pointer: value"},
        DeathCase{"stateOverForeignRegisters",
                  [] {
                      // Declared in the closure so that the map exists for the whole access;
                      // foreignState keeps working on the map it is given.
                      SE::ResultMap results;
                      foreignState(results)->readRegister(x0, proto(), nullptr);
                  },
                  "null pointer: retval"},
        DeathCase{"stateOverForeignMemory",
                  [] {
                      SE::ResultMap results;
                      foreignState(results)->writeMemory(proto(), proto(), nullptr, nullptr);
                  },
                  "null pointer: retval"},
        DeathCase{"promoteForeignState",
                  [] {
                      // A state of the base class. Promotion looks at the state's own type and
                      // fails, whatever register and memory states it holds.
                      SE::StateAST::promote(BS::State::instance(
                          BS::RegisterStatePtr(new ForeignRegisters(proto())),
                          BS::MemoryStatePtr(new ForeignMemory(proto()))));
                  },
                  "null pointer: retval"}),
    [](const ::testing::TestParamInfo<DeathCase> &info) { return std::string(info.param.what); });

} // namespace
