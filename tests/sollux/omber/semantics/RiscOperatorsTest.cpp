// The RISC operator set's own part: construction, accessors, instruction bookkeeping, value
// making, register access through the current and initial states, and the operations it
// refuses.
#include "RecordingOperators.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using namespace ConcreteDomain;
using BaseSemantics::StatePtr;

namespace {

// Builds operands directly from the value class, so making one adds nothing to the log of a
// recording operator set.
SValuePtr n(std::size_t nbits, std::uint64_t v) {
    return Value::instance(nbits, Bits(v));
}

// The two descriptors differ in their second number, so they name separate registers: a write to
// r8 leaves r32 unstored, which the tests of default values depend on.
const RegisterDescriptor r8(1, 0, 0, 8);
const RegisterDescriptor r32(1, 1, 0, 32);

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction and accessors

TEST(RiscOperatorsConstruction, FromAPrototype) {
    SValuePtr proto = n(8, 0);
    omber::BinaryAnalysis::SMTSolver solver;
    RiscOperatorsPtr ops = RiscOperators::instanceFromProtoval(proto, &solver);
    // Comparing shared pointers compares addresses, so this demands the very object that was
    // passed in and not an equal copy.
    EXPECT_EQ(ops->protoval(), proto);
    EXPECT_EQ(ops->get_protoval(), proto);
    // Built from a prototype alone, the set has no state at all; register access and printing then
    // fail, as a death test below shows.
    EXPECT_FALSE(ops->currentState());
    EXPECT_FALSE(ops->initialState());
    EXPECT_EQ(ops->solver(), &solver);
    EXPECT_EQ(ops->currentInstruction(), nullptr);
    EXPECT_EQ(ops->nInsns(), 0u);
    EXPECT_EQ(ops->name(), "");
}

TEST(RiscOperatorsConstruction, FromAStateTakesTheStatesPrototype) {
    StatePtr state = emptyState();
    RiscOperatorsPtr ops = RiscOperators::instanceFromState(state);
    EXPECT_EQ(ops->currentState(), state);
    EXPECT_EQ(ops->protoval(), state->protoval());
    // No solver was passed here, and the set reports null for it.
    EXPECT_EQ(ops->solver(), nullptr);
    EXPECT_EQ(ops->nInsns(), 0u);
}

TEST(RiscOperatorsConstruction, CreateMakesTheSameKind) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The prototype is 4 bits wide so that the width check below can tell it from another
    // prototype.
    BaseSemantics::RiscOperatorsPtr fromValue = ops->create(n(4, 0));
    BaseSemantics::RiscOperatorsPtr fromState = ops->create(emptyState());
    // The factory returns a base pointer; the cast gives null, and the check fails, if the object
    // is not of the concrete kind.
    EXPECT_TRUE(boost::dynamic_pointer_cast<RiscOperators>(fromValue));
    EXPECT_TRUE(boost::dynamic_pointer_cast<RiscOperators>(fromState));
    EXPECT_EQ(fromValue->protoval()->get_width(), 4u);
    EXPECT_TRUE(fromState->currentState());
}

// The quoted names in the messages are those of the checked variables, so renaming protoval_ or
// state in the implementation breaks these expectations.
TEST(RiscOperatorsConstructionDeathTest, NeedsAPrototypeOrAState) {
    EXPECT_DEATH(RiscOperators::instanceFromProtoval(SValuePtr()), "null pointer: protoval_");
    EXPECT_DEATH(RiscOperators::instanceFromState(StatePtr()), "null pointer: state");
}

// Overrides only the newer accessors, so that the older ones show whether they call them.
class RenamedAccessors : public RiscOperators {
public:
    // Handed out by currentState() and also the source of protoval(), so it differs from the
    // prototype given to the base constructor. An older getter that read the base's own data would
    // return something else.
    StatePtr given = emptyState();
    // The last* members hold what the overridden setters received; the base's own fields are not
    // touched by them.
    std::string lastName;
    std::size_t lastCount = 0;
    StatePtr lastState;
    omber::BinaryAnalysis::SMTSolver *lastSolver = nullptr;
    omber::BinaryAnalysis::SMTSolver solverObject;
    QvAsmInstruction insn;
    // Has to be a member because name() returns a reference, which must stay valid after the call.
    const std::string fixedName = "renamed";

    RenamedAccessors() : RiscOperators(n(8, 0)) {}

    SValuePtr protoval() const override { return given->protoval(); }
    // The method is const, so the address of the member is a pointer to const; the cast fits it to
    // the return type.
    omber::BinaryAnalysis::SMTSolver *solver() const override {
        return const_cast<omber::BinaryAnalysis::SMTSolver *>(&solverObject);
    }
    void solver(omber::BinaryAnalysis::SMTSolver *s) override { lastSolver = s; }
    StatePtr currentState() const override { return given; }
    void currentState(const StatePtr &s) override { lastState = s; }
    const std::string &name() const override { return fixedName; }
    void name(const std::string &s) override { lastName = s; }
    // A fixed count that no instruction produced, so get_ninsns() can return it only by calling
    // this override.
    std::size_t nInsns() const override { return 42; }
    void nInsns(std::size_t count) override { lastCount = count; }
    QvAsmInstruction *currentInstruction() const override {
        return const_cast<QvAsmInstruction *>(&insn);
    }
};

TEST(RiscOperatorsAccessors, OlderNamesGoThroughTheNewerOnes) {
    // Held by the derived type, so the test can reach the recording members as well as the
    // inherited accessors.
    boost::shared_ptr<RenamedAccessors> ops(new RenamedAccessors);
    EXPECT_EQ(ops->get_protoval(), ops->given->protoval());
    EXPECT_EQ(ops->get_solver(), &ops->solverObject);
    EXPECT_EQ(ops->get_state(), ops->given);
    EXPECT_EQ(ops->get_name(), "renamed");
    EXPECT_EQ(ops->get_ninsns(), 42u);
    EXPECT_EQ(ops->get_insn(), &ops->insn);

    omber::BinaryAnalysis::SMTSolver other;
    StatePtr state = emptyState();
    // From here on each older setter has to arrive in the matching override, which leaves its
    // argument in one of the last* members.
    ops->set_solver(&other);
    ops->set_state(state);
    ops->set_name("x");
    ops->set_ninsns(7);
    EXPECT_EQ(ops->lastSolver, &other);
    EXPECT_EQ(ops->lastState, state);
    EXPECT_EQ(ops->lastName, "x");
    EXPECT_EQ(ops->lastCount, 7u);
}

TEST(RiscOperatorsAccessors, SettersStoreWhatGettersReturn) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // Two separate states, so a setter that stored into the wrong one of the pair would be
    // noticed.
    StatePtr initial = emptyState(), current = emptyState();
    omber::BinaryAnalysis::SMTSolver solver;
    ops->initialState(initial);
    ops->currentState(current);
    ops->solver(&solver);
    ops->name("concrete");
    ops->nInsns(9);
    EXPECT_EQ(ops->initialState(), initial);
    EXPECT_EQ(ops->currentState(), current);
    EXPECT_EQ(ops->solver(), &solver);
    EXPECT_EQ(ops->name(), "concrete");
    EXPECT_EQ(ops->nInsns(), 9u);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Instruction bookkeeping

TEST(RiscOperatorsInstructions, StartCountsAndSetsFinishClears) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    QvAsmInstruction first, second;
    ops->startInstruction(&first);
    EXPECT_EQ(ops->currentInstruction(), &first);
    EXPECT_EQ(ops->nInsns(), 1u);
    // Only finishInstruction compares its argument with the current instruction, so a second start
    // is accepted and counted.
    ops->startInstruction(&second); // replaces without a finish
    EXPECT_EQ(ops->currentInstruction(), &second);
    EXPECT_EQ(ops->nInsns(), 2u);
    ops->finishInstruction(&second);
    EXPECT_EQ(ops->currentInstruction(), nullptr);
    // Finishing clears the pointer but leaves the count alone, since it counts instructions
    // started.
    EXPECT_EQ(ops->nInsns(), 2u);
    // The setter replaces the counter, and the next start goes on from there: 10 becomes 11.
    ops->nInsns(10);
    ops->startInstruction(&first);
    EXPECT_EQ(ops->nInsns(), 11u);
}

TEST(RiscOperatorsInstructionsDeathTest, StartAndFinishCheckTheirInstruction) {
    // Declared outside the lambdas that capture them by reference, so they are still alive when
    // the loop runs the calls.
    QvAsmInstruction current, other;
    struct Case {
        const char *what;
        std::function<void(BaseSemantics::RiscOperators &)> call;
        const char *report;
    } cases[] = {
        {"start without instruction", [](BaseSemantics::RiscOperators &o) { o.startInstruction(nullptr); },
         "null pointer: insn"},
        {"finish without instruction", [](BaseSemantics::RiscOperators &o) { o.finishInstruction(nullptr); },
         "null pointer: insn"},
        {"finish another instruction", [&](BaseSemantics::RiscOperators &o) { o.finishInstruction(&other); },
         "assertion failed: required: currentInsn_ == insn"},
        {"finish twice",
         [&](BaseSemantics::RiscOperators &o) {
             // The first finish is valid and clears the current instruction, so the second
             // compares null with the address of current and fails.
             o.finishInstruction(&current);
             o.finishInstruction(&current);
         },
         "assertion failed: required: currentInsn_ == insn"},
    };
    for (const Case &c : cases) {
        // Each case begins with current already started; without that, finishing twice would fail
        // on the first call.
        RiscOperatorsPtr ops = RiscOperators::instance();
        ops->startInstruction(&current);
        EXPECT_DEATH(c.call(*ops), c.report) << c.what;
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Values

TEST(RiscOperatorsValues, MadeByThePrototypeWithTheAskedWidth) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The values are made while the array is filled, and the loop then checks the width and kind
    // of each.
    struct Case {
        const char *what;
        SValuePtr value;
        std::size_t width;
        Value::Kind kind;
    } cases[] = {
        {"undefined", ops->undefined_(12), 12, Value::UNDEFINED},
        {"unspecified", ops->unspecified_(13), 13, Value::UNSPECIFIED},
        {"bottom", ops->bottom_(14), 14, Value::BOTTOM},
        {"number", ops->number_(15, 0x1234), 15, Value::NUMBER},
        {"true", ops->boolean_(true), 1, Value::NUMBER},
        {"false", ops->boolean_(false), 1, Value::NUMBER},
        {"time stamp counter", ops->rdtsc(), 64, Value::UNSPECIFIED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value->get_width(), c.width) << c.what;
        EXPECT_EQ(Value::promote(c.value)->kind(), c.kind) << c.what;
    }
    // 0x1234 needs 13 bits, so it fits into 15 without losing any.
    EXPECT_EQ(ops->number_(15, 0x1234)->get_number(), 0x1234u);
    EXPECT_EQ(ops->boolean_(true)->get_number(), 1u);
    EXPECT_EQ(ops->boolean_(false)->get_number(), 0u);
}

TEST(RiscOperatorsValues, FiltersCopyAndUnsignedExtendCopiesToTheNewWidth) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    SValuePtr a = n(16, 0xbeef);
    // Each filter has to give a new object with equal contents, so the first check compares
    // addresses and the other two compare width and number.
    for (SValuePtr filtered : {ops->filterCallTarget(a), ops->filterReturnTarget(a),
                               ops->filterIndirectJumpTarget(a)}) {
        EXPECT_NE(filtered, a);
        EXPECT_EQ(filtered->get_width(), 16u);
        EXPECT_EQ(filtered->get_number(), 0xbeefu);
    }
    SValuePtr wider = ops->unsignedExtend(a, 32);
    EXPECT_EQ(wider->get_width(), 32u);
    EXPECT_EQ(wider->get_number(), 0xbeefu);
    // Despite its name the operation also narrows: 0xbeef cut to 8 bits keeps 0xef.
    EXPECT_EQ(ops->unsignedExtend(a, 8)->get_number(), 0xefu);
    // Equality answers with the number 1 for two separate objects that hold the same contents.
    EXPECT_EQ(ops->equal(n(8, 3), n(8, 3))->get_number(), 1u);
}

TEST(RiscOperatorsValues, EmptyOperationsChangeNothing) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    QvAsmInstruction insn;
    ops->startInstruction(&insn);
    ops->hlt();
    ops->cpuid();
    // The arguments do not matter to the result: the log stays empty, and the instruction count
    // and current instruction are the ones set by startInstruction.
    ops->interrupt(-1, 0x80);
    EXPECT_TRUE(ops->calls.empty());
    EXPECT_EQ(ops->nInsns(), 1u);
    EXPECT_EQ(ops->currentInstruction(), &insn);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Registers

TEST(RiscOperatorsRegisters, ReadWithoutDefaultAsksForAnUndefinedValueOfTheRegistersWidth) {
    RecordingOperatorsPtr ops = RecordingOperators::instance();
    SValuePtr v = ops->readRegister(r32);
    // Reading without a default is two recorded steps: first an undefined value as wide as the
    // register is made, then the two-argument read is called with it. An override of the
    // two-argument form therefore sees both kinds of read.
    EXPECT_EQ(ops->calls, (std::vector<std::string>{"undefined_ 32", "readRegister 32 undefined[32]"}));
    EXPECT_EQ(Value::promote(v)->kind(), Value::UNDEFINED);
}

TEST(RiscOperatorsRegisters, WriteThenReadThroughTheCurrentState) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // The 0x5a comes back although no default is given, which shows that a stored value wins over
    // the undefined one made for the read.
    ops->writeRegister(r8, n(8, 0x5a));
    EXPECT_EQ(ops->readRegister(r8)->get_number(), 0x5au);
    EXPECT_EQ(ops->readRegister(r32, n(32, 7))->get_number(), 7u); // not stored: the default
}

TEST(RiscOperatorsRegisters, InitialStateSuppliesTheDefaultOfTheCurrentState) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    // A second operator set serves only to fill a state through writeRegister; its current state
    // then becomes the initial state of ops.
    RiscOperatorsPtr initialOps = RiscOperators::instance();
    initialOps->writeRegister(r8, n(8, 0x11));
    ops->initialState(initialOps->currentState());

    // Three sources compete, each with its own number: 0x22 in the current state, 0x11 in the
    // initial state and 0x99 from the caller. The number read shows which one was used.
    struct Case {
        const char *what;
        bool currentHolds;
        RegisterDescriptor reg;
        std::uint64_t expected;
    } cases[] = {
        {"current state holds it", true, r8, 0x22},
        {"only the initial state holds it", false, r8, 0x11},
        {"neither holds it: the caller's default", false, r32, 0x99},
    };
    for (const Case &c : cases) {
        // A new empty current state for each case, so nothing written or read in the case before
        // remains. The initial state is kept throughout.
        ops->currentState(emptyState());
        if (c.currentHolds)
            ops->writeRegister(c.reg, n(c.reg.get_nbits(), 0x22));
        EXPECT_EQ(ops->readRegister(c.reg, n(c.reg.get_nbits(), 0x99))->get_number(), c.expected)
            << c.what;
    }
}

// Records the default value that the current state's register part receives.
class DefaultWatcher : public RegisterState {
public:
    // Null until the first read, then the default that came with the latest one.
    SValuePtr seen;
    explicit DefaultWatcher(const SValuePtr &proto) : RegisterState(proto, nullptr) {}
    SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt,
                           BaseSemantics::RiscOperators *ops) override {
        // Recorded before passing the call on, so the register state behaves as usual and only the
        // argument is observed.
        seen = dflt;
        return RegisterState::readRegister(reg, dflt, ops);
    }
};

TEST(RiscOperatorsRegisters, CurrentStateReceivesTheInitialStatesResultNotTheCallersDefault) {
    SValuePtr proto = n(1, 0);
    // The pointer keeps the derived type, because once the object is inside the state it is
    // reachable only through the base interface, which has no seen member.
    boost::shared_ptr<DefaultWatcher> watcher(new DefaultWatcher(proto));
    // The state is put together by hand so that its register part is the watcher; the memory part
    // is an ordinary one.
    RiscOperatorsPtr ops =
        RiscOperators::instanceFromState(BaseSemantics::State::instance(watcher, MemoryState::instance(proto, proto)));
    RiscOperatorsPtr initialOps = RiscOperators::instance();
    SValuePtr initialValue = n(8, 0x11);
    initialOps->writeRegister(r8, initialValue);
    ops->initialState(initialOps->currentState());
    ops->readRegister(r8, n(8, 0x99));
    // An address comparison: the object written to the initial state itself arrives as the
    // default. The caller's 0x99 is used only for the lookup in the initial state, which holds r8
    // and so does not return it.
    EXPECT_EQ(watcher->seen, initialValue);
}

// The first case lacks both the state and the default, and its message names the state, which
// fixes the order of the two checks.
TEST(RiscOperatorsRegistersDeathTest, NeedACurrentStateThenADefault) {
    struct Case {
        const char *what;
        std::function<void(BaseSemantics::RiscOperators &)> call;
        const char *report;
    } cases[] = {
        {"read without state, also without default",
         [](BaseSemantics::RiscOperators &o) { o.readRegister(r8, SValuePtr()); }, "null pointer: currentState_"},
        {"write without state", [](BaseSemantics::RiscOperators &o) { o.writeRegister(r8, n(8, 0)); },
         "null pointer: currentState_"},
        {"print without state",
         [](BaseSemantics::RiscOperators &o) {
             std::ostringstream out;
             out << o;
         },
         "null pointer: currentState_"},
    };
    for (const Case &c : cases) {
        // Made from a prototype only, so there is no current state for any of the three calls.
        RiscOperatorsPtr ops = RiscOperators::instanceFromProtoval(n(1, 0));
        EXPECT_DEATH(c.call(*ops), c.report) << c.what;
    }
    // With a state present the same null default gets past the first check and reaches the second.
    RiscOperatorsPtr ops = RiscOperators::instance();
    EXPECT_DEATH(ops->readRegister(r8, SValuePtr()), "null pointer: dflt");
}

TEST(RiscOperatorsPrint, PrintsTheCurrentState) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    ops->writeRegister(r8, n(8, 1));
    BaseSemantics::Formatter fmt;
    // The prefix is put at the start of each line, before the indentation that the nested register
    // line already has.
    fmt.set_line_prefix("> ");
    std::ostringstream plain, paired;
    plain << *ops;
    // Adding a formatter to the operators gives a printable pair, while the plain form above
    // prints with no prefix.
    paired << (*ops + fmt);
    EXPECT_EQ(plain.str(), "registers:\n  REG1.0 = 0x1[8]\nmemory:\n");
    EXPECT_EQ(paired.str(), "> registers:\n>   REG1.0 = 0x1[8]\n> memory:\n");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Floating-point operations that the base refuses

const QvAsmFloatType binary32(QvAsmFloatType::BitRange(0, 22), QvAsmFloatType::BitRange(23, 30),
                              31, 127, true);
// Field for field the same as binary32 but another object. The conversion recognizes equal types
// by address, so going from one to the other is refused, whereas binary32 to binary32 gives a
// copy.
const QvAsmFloatType alsoBinary32(QvAsmFloatType::BitRange(0, 22), QvAsmFloatType::BitRange(23, 30),
                                  31, 127, true);

TEST(RiscOperatorsFloatingPoint, UnprovidedOperationsThrowWithTheCurrentInstruction) {
    // Some cases pass nulls on purpose: fpSubtract, fpSquareRoot and fpRoundTowardZero throw
    // without looking at their arguments. The cases for fpFromInteger, fpToInteger and fpConvert
    // pass real types, because those methods check for null before they throw.
    struct Case {
        std::function<SValuePtr(BaseSemantics::RiscOperators &)> call;
        const char *message;
    } cases[] = {
        {[](BaseSemantics::RiscOperators &o) { return o.fpFromInteger(n(32, 1), &binary32); },
         "fpFromInteger is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpToInteger(n(32, 1), &binary32, n(32, 0)); },
         "fpToInteger is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpConvert(n(32, 1), &binary32, &alsoBinary32); },
         "fpConvert is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpAdd(n(32, 1), n(32, 1), &binary32); },
         "fpAdd is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpSubtract(SValuePtr(), SValuePtr(), nullptr); },
         "fpSubtract is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpMultiply(n(32, 1), n(32, 1), &binary32); },
         "fpMultiply is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpDivide(n(32, 1), n(32, 1), &binary32); },
         "fpDivide is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpSquareRoot(n(32, 1), nullptr); },
         "fpSquareRoot is not implemented"},
        {[](BaseSemantics::RiscOperators &o) { return o.fpRoundTowardZero(SValuePtr(), &binary32); },
         "fpRoundTowardZero is not implemented"},
    };
    QvAsmInstruction insn;
    for (const Case &c : cases) {
        RecordingOperatorsPtr ops = RecordingOperators::instance();
        ops->startInstruction(&insn);
        try {
            c.call(*ops);
            // Reached only if the call returns, so an operation that gains an implementation fails
            // here until its case is removed.
            ADD_FAILURE() << c.message << ": nothing thrown";
        } catch (const BaseSemantics::NotImplemented &e) {
            EXPECT_STREQ(e.what(), c.message);
            // The exception carries the pointer set by startInstruction, which lets a handler tell
            // which instruction needed the operation.
            EXPECT_EQ(e.insn, &insn) << c.message;
        }
        // The refusal must leave no trace: no other operation was asked for, and the count and
        // current instruction are as they were before the call.
        EXPECT_TRUE(ops->calls.empty()) << c.message;
        EXPECT_EQ(ops->nInsns(), 1u) << c.message;
        EXPECT_EQ(ops->currentInstruction(), &insn) << c.message;
    }
}

TEST(RiscOperatorsFloatingPoint, ConvertToTheSameTypeObjectCopies) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    SValuePtr a = n(32, 0x3f800000);
    SValuePtr converted = ops->fpConvert(a, &binary32, &binary32);
    // Even when there is nothing to convert, the caller gets a new object and not the argument
    // itself.
    EXPECT_NE(converted, a);
    EXPECT_EQ(converted->get_width(), 32u);
    EXPECT_EQ(converted->get_number(), 0x3f800000u);
}

// Several arguments are null at once, so the reported name shows which check comes first. For
// fpConvert the cases fill in one more argument each time and so walk through a, aType and
// retType. The integer conversions complain about the type even though their values are null as
// well.
TEST(RiscOperatorsFloatingPointDeathTest, NullArgumentsInTheirOrder) {
    struct Case {
        const char *what;
        std::function<void(BaseSemantics::RiscOperators &)> call;
        const char *report;
    } cases[] = {
        {"from integer", [](BaseSemantics::RiscOperators &o) { o.fpFromInteger(SValuePtr(), nullptr); },
         "null pointer: fpType"},
        {"to integer", [](BaseSemantics::RiscOperators &o) { o.fpToInteger(SValuePtr(), nullptr, SValuePtr()); },
         "null pointer: fpType"},
        {"convert, value first", [](BaseSemantics::RiscOperators &o) { o.fpConvert(SValuePtr(), nullptr, nullptr); },
         "null pointer: a"},
        {"convert, type second", [](BaseSemantics::RiscOperators &o) { o.fpConvert(n(32, 0), nullptr, nullptr); },
         "null pointer: aType"},
        {"convert, result type last", [](BaseSemantics::RiscOperators &o) { o.fpConvert(n(32, 0), &binary32, nullptr); },
         "null pointer: retType"},
    };
    for (const Case &c : cases) {
        RiscOperatorsPtr ops = RiscOperators::instance();
        EXPECT_DEATH(c.call(*ops), c.report) << c.what;
    }
}

} // namespace
