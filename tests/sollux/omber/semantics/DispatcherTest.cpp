// The dispatcher base: construction, the processor table, processing one instruction with its
// exception rule, register lookup by name, the address width and the advance of the
// instruction pointer.
#include "ToyDispatcher.h"

#include "omber/semantics/RegisterStateGeneric.h"

#include <gtest/gtest.h>

#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Toy;
using BaseSemantics::Exception;
using BaseSemantics::NotImplemented;

namespace {

// The log of operator calls as text, in the order they were made. Comparing the whole vector
// checks order, count and arguments at once, so one extra call fails a test as surely as a missing
// one.
typedef std::vector<std::string> Calls;

// A processor that records what it was handed and then runs an action, which may throw.
class Processor : public InsnProcessor {
public:
    // May stay empty, in which case the processor only records.
    std::function<void(const DispatcherPtr &, QvAsmInstruction *)> action;
    // These are owning pointers. A processor that has run and is still in the dispatcher's table
    // would therefore keep that dispatcher alive, which is one more reason to take it out of the
    // table at the end of a test.
    std::vector<DispatcherPtr> dispatchers;
    std::vector<QvAsmInstruction *> insns;
    // Noted during the call because the operator set drops its current instruction again when
    // processing finishes.
    std::vector<QvAsmInstruction *> currentDuringProcess;
    int id = 0;
    std::map<int, int> *deletions = nullptr; // id to the number of times it was deleted

    // Records everything before running the action, so that a throwing action still leaves its
    // traces in the lists and in the log.
    void process(const DispatcherPtr &dispatcher, QvAsmInstruction *insn) override {
        dispatchers.push_back(dispatcher);
        insns.push_back(insn);
        currentDuringProcess.push_back(dispatcher->currentInstruction());
        // Writing into the operators' own log puts "process" in one sequence with startInstruction
        // and finishInstruction, which is what lets a test compare their order.
        if (OperatorsPtr ops = boost::dynamic_pointer_cast<Operators>(dispatcher->get_operators()))
            ops->calls.push_back("process");
        // Calling an empty std::function would throw std::bad_function_call, and the dispatcher
        // would pass that on as if the processor had failed.
        if (action)
            action(dispatcher, insn);
    }
    // Counts the deletion when a map was given. That map has to outlive the processor, so it is
    // declared before the dispatcher that will delete it.
    ~Processor() override {
        if (deletions)
            ++(*deletions)[id];
    }
};

// A fresh pair of operators and dispatcher for each test. The members outlive the test body, and
// the dispatcher deletes whatever its table still holds, so a Processor living on a test's stack
// must be replaced by null before the body ends.
class DispatcherTest : public ::testing::Test {
protected:
    OperatorsPtr ops = Operators::instance();
    // Declared after ops because its initializer uses them; members are initialized in the order
    // of declaration.
    ToyDispatcherPtr dispatcher = ToyDispatcher::instance(ops);
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(DispatcherTest, ConstructionStoresItsArgumentsUnchecked) {
    // The width is stored as given, without the check of addressWidth.
    ToyDispatcherPtr d = ToyDispatcher::instance(ops, 48, dictionary());
    EXPECT_EQ(ops, d->get_operators());
    EXPECT_EQ(dictionary(), d->get_register_dictionary());
    EXPECT_EQ(48u, d->addressWidth());
    // The base constructor registers no processors; the table grows only as they are set.
    EXPECT_EQ(0u, d->tableLength());
    // State and prototype value are those of the operators, and both spellings of each query must
    // give the same object.
    EXPECT_EQ(ops->currentState(), d->currentState());
    EXPECT_EQ(ops->currentState(), d->get_state());
    EXPECT_EQ(ops->protoval(), d->protoval());
    EXPECT_EQ(ops->protoval(), d->get_protoval());
}

// The first call passes null for both arguments and must complain about the operators, which shows
// that they are checked before the dictionary. The second has operators and so reaches the
// dictionary check.
TEST_F(DispatcherTest, ConstructionNeedsOperatorsBeforeADictionary) {
    EXPECT_DEATH(ToyDispatcher::instance(BaseSemantics::RiscOperatorsPtr(), 64, nullptr),
                 "null pointer: operators");
    EXPECT_DEATH(ToyDispatcher::instance(ops, 64, nullptr), "null pointer: regs");
}

TEST_F(DispatcherTest, ValueMakersForwardToTheOperators) {
    // 0x105 needs nine bits. Cut to eight it is 5, while the log below shows 261, the full value,
    // so the dispatcher hands the number on uncut and the operators narrow it.
    SValuePtr five = dispatcher->number_(8, 0x105);
    EXPECT_EQ(8u, five->get_width());
    EXPECT_EQ(5u, five->get_number());
    dispatcher->undefined_(16);
    dispatcher->unspecified_(4);
    EXPECT_EQ((Calls{"number_ 8 261", "undefined_ 16", "unspecified_ 4"}), ops->calls);
}

// Queries and value makers treat absent operators differently: a query can answer null, but a
// value maker has nothing to return and ends the program. The death checks run in a child process,
// so the dispatcher here survives all three.
TEST_F(DispatcherTest, WithoutOperatorsQueriesAnswerNullAndValueMakersStop) {
    dispatcher->dropOperators();
    EXPECT_FALSE(dispatcher->currentState());
    EXPECT_FALSE(dispatcher->protoval());
    EXPECT_EQ(nullptr, dispatcher->currentInstruction());
    EXPECT_DEATH(dispatcher->undefined_(8), "null pointer: operators");
    EXPECT_DEATH(dispatcher->unspecified_(8), "null pointer: operators");
    EXPECT_DEATH(dispatcher->number_(8, 1), "null pointer: operators");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Processor table
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(DispatcherTest, SettingBeyondTheEndGrowsTheTableWithNullEntries) {
    Processor p;
    dispatcher->iproc_set(10, &p);
    // Key 10 needs entries 0 to 10, hence a length of 11.
    EXPECT_EQ(11u, dispatcher->tableLength());
    for (int key = 0; key < 10; ++key)
        EXPECT_EQ(nullptr, dispatcher->iproc_get(key)) << key;
    EXPECT_EQ(&p, dispatcher->iproc_get(10));
    // Reading outside the table is allowed on both sides, one past the end and below zero, and
    // gives null. Setting a negative key is not allowed.
    EXPECT_EQ(nullptr, dispatcher->iproc_get(11));
    EXPECT_EQ(nullptr, dispatcher->iproc_get(-1));
    // Setting below the end keeps the length.
    dispatcher->iproc_set(3, &p);
    EXPECT_EQ(11u, dispatcher->tableLength());
    // Both entries point to the same stack object. Left in place, the dispatcher's destructor
    // would delete an object that was never allocated with new, and do it twice.
    dispatcher->iproc_set(3, nullptr);
    dispatcher->iproc_set(10, nullptr);
}

// Reading key -1 with iproc_get gives null, but every path here stops the program: setting it
// directly, and the three calls that take their key from an instruction, here -5.
TEST_F(DispatcherTest, NegativeKeysAreViolatedPreconditions) {
    Processor p;
    EXPECT_DEATH(dispatcher->iproc_set(-1, &p), "required: key>=0");
    Instruction negative(-5);
    EXPECT_DEATH(dispatcher->iproc_lookup(&negative), "required: key>=0");
    EXPECT_DEATH(dispatcher->iproc_replace(&negative, &p), "required: key>=0");
    EXPECT_DEATH(dispatcher->processInstruction(&negative), "required: key>=0");
}

TEST_F(DispatcherTest, LookupAndReplaceGoThroughTheInstructionsKey) {
    Processor p, q;
    Instruction insn(4);
    EXPECT_EQ(nullptr, dispatcher->iproc_lookup(&insn));
    // The table is still empty, so replacing must also grow it to hold key 4.
    dispatcher->iproc_replace(&insn, &p);
    EXPECT_EQ(&p, dispatcher->iproc_get(4));
    EXPECT_EQ(&p, dispatcher->iproc_lookup(&insn));
    // Replacing p does not delete it; p is a stack object that ends with the test.
    dispatcher->iproc_replace(&insn, &q);
    EXPECT_EQ(&q, dispatcher->iproc_lookup(&insn));
    dispatcher->iproc_set(4, nullptr);
}

// The table owns what it holds at destruction and nothing it held before. A caller who overwrites
// an entry must therefore keep the old pointer, or the object leaks.
TEST(DispatcherTableOwnership, DestructionDeletesEachStoredProcessorOnceAndNoReplacedOne) {
    std::map<int, int> deletions;
    // These come from new, unlike in the other tests, because here the dispatcher is meant to
    // delete them.
    auto make = [&deletions](int id) {
        Processor *p = new Processor;
        p->id = id;
        p->deletions = &deletions;
        return p;
    };
    Processor *replaced = make(1);
    Processor *a = make(2), *b = make(3), *c = make(4);
    {
        // This pointer is the only owner, so the end of the block destroys the dispatcher and with
        // it the table.
        ToyDispatcherPtr d = ToyDispatcher::instance(Operators::instance());
        d->iproc_set(2, replaced);
        d->iproc_set(2, a); // whoever replaces takes the old processor back
        d->iproc_set(0, b);
        d->iproc_set(7, c); // entries 3 to 6 stay null
        EXPECT_TRUE(deletions.empty());
    }
    // Comparing the whole map also proves that id 1 is absent, since an id enters the map only
    // when its processor is deleted. The null entries are passed over.
    EXPECT_EQ((std::map<int, int>{{2, 1}, {3, 1}, {4, 1}}), deletions);
    delete replaced;
    // A count of 1 after the explicit delete confirms that the dispatcher had not deleted this one
    // too.
    EXPECT_EQ(1, deletions[1]);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Processing one instruction
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(DispatcherTest, ProcessingRunsTheProcessorBetweenStartAndFinish) {
    Processor p, other;
    // A second processor under a neighbouring key shows that only the one matching the instruction
    // runs.
    dispatcher->iproc_set(1, &other);
    dispatcher->iproc_set(2, &p);
    Instruction insn(2);
    dispatcher->processInstruction(&insn);

    EXPECT_EQ((Calls{"startInstruction", "process", "finishInstruction"}), ops->calls);
    ASSERT_EQ(1u, p.insns.size());
    EXPECT_TRUE(other.insns.empty());
    EXPECT_EQ(&insn, p.insns[0]);
    // The processor is handed the dispatcher's own owner, and sees the instruction as the
    // operator set's current one.
    EXPECT_EQ(DispatcherPtr(dispatcher), p.dispatchers[0]);
    EXPECT_EQ(&insn, p.currentDuringProcess[0]);
    // Finishing clears the current instruction and counts it, so the pointer is null and the count
    // 1.
    EXPECT_EQ(nullptr, ops->currentInstruction());
    EXPECT_EQ(1u, ops->nInsns());
    dispatcher->iproc_set(1, nullptr);
    dispatcher->iproc_set(2, nullptr);
}

// One way processing fails with a semantics exception, and what the caller must then see.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    // 3 reaches the throwing processor, 1 hits a null entry and 9 lies past the table's end. For 1
    // and 9 the two flags below play no part.
    int key;        // key of the processed instruction
    bool otherInsn; // the processor's exception already names another instruction
    bool notImplemented;
    // With key 3 this is the text the processor throws and must arrive unaltered; with 1 and 9 it
    // is the dispatcher's own text.
    const char *message;
};

class ProcessingFailure : public DispatcherTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProcessingFailure, ArrivesAsAPlainExceptionWithTheInstructionAndWithoutFinish) {
    const FailureCase &c = GetParam();
    // Never processed; it only supplies an address that differs from that of the processed
    // instruction.
    Instruction elsewhere(0, 0x2000);
    Processor thrower;
    thrower.action = [&](const DispatcherPtr &, QvAsmInstruction *) {
        QvAsmInstruction *named = c.otherInsn ? &elsewhere : nullptr;
        if (c.notImplemented)
            throw NotImplemented(c.message, named);
        throw Exception(c.message, named);
    };
    dispatcher->iproc_set(3, &thrower); // keys 0 to 2 stay null, 4 and up lie beyond the end
    Instruction insn(c.key);

    try {
        dispatcher->processInstruction(&insn);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        // typeid on a reference gives the dynamic type, so a NotImplemented passed on as it is
        // would fail here although the handler catches it.
        EXPECT_EQ(typeid(Exception), typeid(e));
        EXPECT_EQ(std::string(c.message), e.what());
        // The dispatcher fills in its own instruction only where the exception names none; one
        // already named is kept.
        EXPECT_EQ(c.otherInsn ? &elsewhere : &insn, e.insn);
    }
    // Only the first call is compared, because "process" follows in the cases with key 3 but not
    // where no processor was found.
    EXPECT_EQ((Calls{"startInstruction"}), Calls(ops->calls.begin(), ops->calls.begin() + 1));
    EXPECT_EQ(ops->calls.end(),
              std::find(ops->calls.begin(), ops->calls.end(), "finishInstruction"));
    // Without the finish the operator set keeps the instruction as its current one.
    EXPECT_EQ(&insn, ops->currentInstruction());
    dispatcher->iproc_set(3, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, ProcessingFailure,
    ::testing::Values(
        FailureCase{"KeyBeyondTheTable", 9, false, false, "no dispatch ability for instruction"},
        FailureCase{"NullEntry", 1, false, false, "no dispatch ability for instruction"},
        FailureCase{"ExceptionWithoutInstruction", 3, false, false,
                    "indirect register offset must have a concrete value"},
        FailureCase{"ExceptionNamingAnotherInstruction", 3, true, false, "elsewhere"},
        FailureCase{"NotImplemented", 3, false, true, "fpAdd is not implemented"},
        FailureCase{"NotImplementedNamingAnotherInstruction", 3, true, true, "fpDivide"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// The rule that turns failures into plain semantics exceptions covers semantics exceptions alone.
// Others keep their exact type and text, yet they skip the finish just the same.
TEST_F(DispatcherTest, OtherExceptionsPassUnchangedWithoutFinish) {
    Processor thrower;
    thrower.action = [](const DispatcherPtr &, QvAsmInstruction *) {
        throw std::range_error("not a semantics exception");
    };
    dispatcher->iproc_set(0, &thrower);
    Instruction insn(0);
    try {
        dispatcher->processInstruction(&insn);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception &e) {
        EXPECT_EQ(typeid(std::range_error), typeid(e));
        EXPECT_STREQ("not a semantics exception", e.what());
    }
    EXPECT_EQ((Calls{"startInstruction", "process"}), ops->calls);
    dispatcher->iproc_set(0, nullptr);
}

// The dispatcher passes processors a shared pointer to itself, which exists only if a shared
// pointer owns it. On the stack that request throws after startInstruction but before the
// processor runs, as the log and the empty list show.
TEST_F(DispatcherTest, ADispatcherThatNoSharedPointerOwnsCannotHandItselfOn) {
    ToyDispatcher unowned(ops, 64, dictionary());
    Processor p;
    unowned.iproc_set(0, &p);
    Instruction insn(0);
    EXPECT_THROW(unowned.processInstruction(&insn), boost::bad_weak_ptr);
    EXPECT_TRUE(p.insns.empty());
    EXPECT_EQ((Calls{"startInstruction"}), ops->calls);
    // p is declared after the dispatcher and so destroyed before it; an entry left behind would be
    // deleted through a dangling pointer.
    unowned.iproc_set(0, nullptr);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Registers by name
////////////////////////////////////////////////////////////////////////////////////////////////

struct LookupCase {
    const char *regname;
    // 0 asks for no width check.
    std::size_t nbits;
    bool allowMissing;
    const char *error; // null when the lookup succeeds
    // Read only when error is null; the failing cases leave it all zero.
    RegisterDescriptor expected;
};

class FindRegister : public DispatcherTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(FindRegister, AnswersTheDictionarysDescriptorOrExplains) {
    const LookupCase &c = GetParam();
    Instruction insn(0);
    ops->startInstruction(&insn); // errors carry the current instruction
    if (!c.error) {
        const RegisterDescriptor &found =
            dispatcher->findRegister(c.regname, c.nbits, c.allowMissing);
        EXPECT_EQ(c.expected, found);
        // Missing names have no entry, so identity is checked only where the dictionary knows the
        // name. There the answer must be the entry itself, not a copy.
        if (const RegisterDescriptor *entry = dictionary()->lookup(c.regname)) {
            EXPECT_EQ(entry, &found) << "a reference into the dictionary";
        }
        return;
    }
    try {
        dispatcher->findRegister(c.regname, c.nbits, c.allowMissing);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(c.error), e.what());
        EXPECT_EQ(&insn, e.insn);
    }
}

// allowMissing excuses an unknown name, not a wrong width: "x3" asked at 32 bits fails with or
// without it. Names are case-sensitive, so "X3" is unknown although "x3" exists.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, FindRegister,
    ::testing::Values(
        LookupCase{"x3", 0, false, nullptr, x(3)}, // width 0 is never checked
        LookupCase{"w3", 0, false, nullptr, w(3)}, LookupCase{"x3", 64, false, nullptr, x(3)},
        LookupCase{"flag", 1, true, nullptr, flag},
        LookupCase{"x3", 32, false, "Invalid 32-bit register: \"x3\" is 64 bits", {}},
        LookupCase{"flag", 8, false, "Invalid 8-bit register: \"flag\" is 1 bit", {}},
        LookupCase{"x3", 32, true, "Invalid 32-bit register: \"x3\" is 64 bits", {}},
        LookupCase{"eax", 0, false, "Invalid register \"eax\" in dictionary \"toy\"", {}},
        LookupCase{"X3", 64, false, "Invalid register \"X3\" in dictionary \"toy\"", {}},
        // Allowed missing names give the all-zero descriptor, also when a width is asked.
        LookupCase{"eax", 32, true, nullptr, RegisterDescriptor()},
        LookupCase{"", 0, true, nullptr, RegisterDescriptor()}),
    [](const ::testing::TestParamInfo<LookupCase> &info) {
        // The index keeps names apart when the same register is asked twice: the fifth case is
        // "Case4_x3_32", the seventh "Case6_x3_32_allowMissing". An empty register name is spelled
        // out as "empty".
        const LookupCase &c = info.param;
        return "Case" + std::to_string(info.index) + "_" + (*c.regname ? c.regname : "empty") +
               "_" + std::to_string(c.nbits) + (c.allowMissing ? "_allowMissing" : "");
    });

// The same address for different names and widths shows that no descriptor is made per call, so
// the returned reference does not depend on the name asked.
TEST_F(DispatcherTest, MissingNamesShareOneAllZeroDescriptor) {
    const RegisterDescriptor &a = dispatcher->findRegister("eax", 0, true);
    const RegisterDescriptor &b = dispatcher->findRegister("ebx", 64, true);
    EXPECT_EQ(&a, &b);
}

// A dictionary can be taken away later, although construction refuses a null one. Lookup then
// throws even with allowMissing set, and the exception names no instruction because none was
// started.
TEST_F(DispatcherTest, FindRegisterWithoutADictionary) {
    dispatcher->set_register_dictionary(nullptr);
    EXPECT_EQ(nullptr, dispatcher->get_register_dictionary());
    try {
        dispatcher->findRegister("pc", 0, true);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_STREQ("no register dictionary", e.what());
        EXPECT_EQ(nullptr, e.insn);
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Address width
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(DispatcherTest, AddressWidthIsSetOnce) {
    // Width 0 means not yet set, which leaves room for one later choice.
    ToyDispatcherPtr d = ToyDispatcher::instance(ops, 0);
    d->addressWidth(32);
    EXPECT_EQ(32u, d->addressWidth());
    // Repeating the same width is accepted; only a different one violates the precondition.
    d->addressWidth(32);
    EXPECT_EQ(32u, d->addressWidth());
    EXPECT_DEATH(d->addressWidth(64), "required: nBits==addrWidth_ \\|\\| addrWidth_==0 "
                                      "\\(address width cannot be changed once it is set\\)");
    // Going back to 0 counts as a change too, so a width cannot be unset.
    EXPECT_DEATH(d->addressWidth(0), "address width cannot be changed once it is set");
    // A width given at construction counts as set.
    dispatcher->addressWidth(64);
    EXPECT_DEATH(dispatcher->addressWidth(32), "address width cannot be changed once it is set");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Instruction pointer
////////////////////////////////////////////////////////////////////////////////////////////////

struct AdvanceCase {
    std::uint64_t address;
    std::size_t size;
    // Its width is the width of the whole calculation: address, size and sum.
    RegisterDescriptor ip;
    Calls calls;
    // The value expected in the register, after any wrap at the pointer's width.
    std::uint64_t next;
};

class AdvanceInstructionPointer : public DispatcherTest,
                                  public ::testing::WithParamInterface<AdvanceCase> {};

TEST_P(AdvanceInstructionPointer, WritesTheInstructionsAddressPlusItsSize) {
    const AdvanceCase &c = GetParam();
    dispatcher->ipReg = c.ip;
    // Whatever the state holds for the pointer is not read: the address comes from the
    // instruction.
    ops->writeRegister(c.ip, ops->number_(c.ip.get_nbits(), 0x5000));
    // Clears the log, so the set-up calls above do not appear in the comparison with the expected
    // calls.
    ops->forget();
    // Only the number of bytes matters for the advance, not their value; size 0 gives an
    // instruction without bytes.
    Instruction insn(0, c.address, std::vector<std::uint8_t>(c.size, 0x90));
    dispatcher->advanceInstructionPointer(&insn);
    EXPECT_EQ(c.calls, ops->calls);
    SValuePtr stored = ops->stored(c.ip);
    ASSERT_TRUE(stored);
    EXPECT_EQ(c.ip.get_nbits(), stored->get_width());
    EXPECT_EQ(c.next, stored->get_number());
}

// In the expected calls number_ shows its argument in decimal and values appear in hex with their
// width in brackets, so 4096 and 0x1000[64] are the same address. In the wrapping case 0xfffffffc
// + 4 is 2^32, which leaves 0 in 32 bits. A size of 0 still writes the pointer.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, AdvanceInstructionPointer,
    ::testing::Values(AdvanceCase{0x1000,
                                  4,
                                  pc,
                                  {"number_ 64 4096", "number_ 64 4", "add 0x1000[64] 0x4[64]",
                                   "writeRegister 64 0x1004[64]"},
                                  0x1004},
                      AdvanceCase{0x400,
                                  2,
                                  pc32,
                                  {"number_ 32 1024", "number_ 32 2", "add 0x400[32] 0x2[32]",
                                   "writeRegister 32 0x402[32]"},
                                  0x402},
                      // The sum wraps at the pointer's width.
                      AdvanceCase{0xfffffffc,
                                  4,
                                  pc32,
                                  {"number_ 32 4294967292", "number_ 32 4",
                                   "add 0xfffffffc[32] 0x4[32]", "writeRegister 32 0x0[32]"},
                                  0},
                      AdvanceCase{0x2000,
                                  0,
                                  pc,
                                  {"number_ 64 8192", "number_ 64 0", "add 0x2000[64] 0x0[64]",
                                   "writeRegister 64 0x2000[64]"},
                                  0x2000}),
    [](const ::testing::TestParamInfo<AdvanceCase> &info) {
        // Address, size and pointer width together make the name unique; the address is in
        // decimal, as in "At4096Size4Pointer64".
        return "At" + std::to_string(info.param.address) + "Size" +
               std::to_string(info.param.size) + "Pointer" +
               std::to_string(info.param.ip.get_nbits());
    });

TEST_F(DispatcherTest, AdvancingNeedsAnInstruction) {
    EXPECT_DEATH(dispatcher->advanceInstructionPointer(nullptr), "null pointer: insn");
}

TEST_F(DispatcherTest, ProcessorsCanAdvanceThePointerOfTheInstructionTheyProcess) {
    Processor p;
    p.action = [](const DispatcherPtr &d, QvAsmInstruction *insn) {
        d->advanceInstructionPointer(insn);
    };
    dispatcher->iproc_set(5, &p);
    Instruction first(5, 0x1000), second(5, 0x1004, {0xaa, 0xbb});
    dispatcher->processInstruction(&first);
    dispatcher->processInstruction(&second);
    // 0x1004 plus the two bytes of the second instruction. The last advance decides the value.
    EXPECT_EQ(0x1006u, ops->stored(pc)->get_number());
    dispatcher->iproc_set(5, nullptr);
}

// Where the pointer's next value starts from when a dispatcher keeps the pointer: the value a
// generic register state holds for it, else the instruction's address.
TEST(AdvanceFromTheState, OnlyAGenericStateHoldingThePointerIsRead) {
    struct Case {
        const char *name;
        bool generic;
        bool keep;   // the dispatcher keeps the pointer instead of resetting it
        bool stored; // the state holds the pointer before the advance
        std::uint64_t next;
    } cases[] = {
        {"GenericHoldingThePointer", true, true, true, 0x5004},
        {"GenericWithoutThePointer", true, true, false, 0x1004},
        {"GenericWhileResetting", true, false, true, 0x1004},
        {"OtherStateHoldingThePointer", false, true, true, 0x1004},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SValuePtr proto = ConcreteDomain::Value::instance(1, 0);
        // Both branches are converted to the base pointer type because the conditional operator
        // needs a common type.
        BaseSemantics::RegisterStatePtr registers =
            c.generic ? BaseSemantics::RegisterStatePtr(
                            BaseSemantics::RegisterStateGeneric::instance(proto, dictionary()))
                      : BaseSemantics::RegisterStatePtr(
                            ConcreteDomain::RegisterState::instance(proto, dictionary()));
        OperatorsPtr ops = Operators::instance(BaseSemantics::State::instance(
            registers, ConcreteDomain::MemoryState::instance(proto, proto)));
        ToyDispatcherPtr d = ToyDispatcher::instance(ops);
        // Without this call the dispatcher resets the pointer from the instruction's address at
        // each advance.
        if (c.keep)
            d->keepInstructionPointer();
        // Must come before the advance. When skipped, the generic state holds nothing for the
        // pointer, which is a different case from holding an older value.
        if (c.stored)
            ops->writeRegister(pc, ops->number_(64, 0x5000));
        Instruction insn(0, 0x1000);
        d->advanceInstructionPointer(&insn);
        SValuePtr next = ops->readRegister(pc);
        ASSERT_TRUE(next->is_number());
        EXPECT_EQ(c.next, next->get_number());
    }
}

} // namespace
