// States: the checks they make before forwarding, the order of their parts' calls, merge,
// clone and print; register and memory state bases.
#include "ConcreteDomain.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ConcreteDomain;
using BaseSemantics::State;
using BaseSemantics::StatePtr;

namespace {

// Drives a state over two spy parts, one for registers and one for memory, that append the name of
// each forwarded call to one shared log. Comparing the whole log shows the order of calls across
// both parts, while fields in the spies keep the last arguments and supply the answers. The
// fixture owns the log and builds the state from the parts, and death tests pass bad arguments to
// reach the checks made before forwarding. The Concrete tests use real operators instead, because
// merged values, independent copies and register names need parts that store something.
typedef std::vector<std::string> Log;

// Parts that write each call into a shared log, answer merges as told and print one line with
// the prefix they were handed.
class SpyRegisters : public BaseSemantics::RegisterState {
public:
    // Not owned. create and clone hand the same pointer on, so calls on a copy land in the same
    // log and the log must outlive every copy.
    Log *log;
    // What merge returns, whatever the other state holds. A clone or a created spy starts again
    // with false, as only the prototype and the log are passed on.
    bool mergeAnswer = false;
    bool throwOnPrint = false;
    SValuePtr answer; // what readRegister returns
    RegisterDescriptor lastReg;
    SValuePtr lastValue;
    BaseSemantics::RiscOperators *lastOps = nullptr;

    // The null dictionary is accepted by the base class, but a null prototype is not: the base
    // constructor stops the process.
    SpyRegisters(const SValuePtr &proto, Log *log) : RegisterState(proto, nullptr), log(log) {}

    // The constructor refuses a null prototype, so a register state without one can only be had by
    // removing it afterwards. That is what lets a test get as far as the state's own prototype
    // check.
    void dropProtoval() { protoval_ = SValuePtr(); }

    // Unlike clone, this writes nothing to the log, so a logged "registers clone" can only come
    // from a real clone call.
    BaseSemantics::RegisterStatePtr create(const SValuePtr &p, const RegisterDictionary *) const override {
        return boost::make_shared<SpyRegisters>(p, log);
    }
    BaseSemantics::RegisterStatePtr clone() const override {
        log->push_back("registers clone");
        return boost::make_shared<SpyRegisters>(protoval_, log);
    }
    void clear() override { log->push_back("registers clear"); }
    void zero() override { log->push_back("registers zero"); }
    bool merge(const BaseSemantics::RegisterStatePtr &, BaseSemantics::RiscOperators *ops) override {
        log->push_back("registers merge");
        lastOps = ops;
        return mergeAnswer;
    }
    // Records what it was handed and returns the preset answer, which is null until a test sets
    // it. The default is kept in lastValue, the field that writeRegister also uses, so check it
    // before the next write.
    SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt,
                           BaseSemantics::RiscOperators *ops) override {
        log->push_back("registers read");
        lastReg = reg;
        lastValue = dflt;
        lastOps = ops;
        return answer;
    }
    void writeRegister(const RegisterDescriptor &reg, const SValuePtr &value,
                       BaseSemantics::RiscOperators *ops) override {
        log->push_back("registers write");
        lastReg = reg;
        lastValue = value;
        lastOps = ops;
    }
    void print(std::ostream &out, BaseSemantics::Formatter &fmt) const override {
        // Throws before any output, at a moment when the calling state has already lengthened the
        // line prefix. This gives a test the chance to see whether the prefix is put back.
        if (throwOnPrint)
            throw std::runtime_error("print failed");
        out << fmt.get_line_prefix() << "r\n";
    }
};

class SpyMemory : public BaseSemantics::MemoryState {
public:
    Log *log;
    bool mergeAnswer = false;
    SValuePtr answer;
    SValuePtr lastAddress, lastValue;
    // Kept apart so that a state which swaps the address and value operators, or passes one of
    // them twice, is noticed.
    BaseSemantics::RiscOperators *lastAddrOps = nullptr, *lastValOps = nullptr;

    // The base class checks the address prototype before the value prototype, so with both null
    // the report names addrProtoval.
    SpyMemory(const SValuePtr &addrProto, const SValuePtr &valProto, Log *log)
        : MemoryState(addrProto, valProto), log(log) {}

    BaseSemantics::MemoryStatePtr create(const SValuePtr &a, const SValuePtr &v) const override {
        return boost::make_shared<SpyMemory>(a, v, log);
    }
    BaseSemantics::MemoryStatePtr clone() const override {
        log->push_back("memory clone");
        return boost::make_shared<SpyMemory>(addrProtoval, valProtoval, log);
    }
    void clear() override { log->push_back("memory clear"); }
    bool merge(const BaseSemantics::MemoryStatePtr &, BaseSemantics::RiscOperators *addrOps,
               BaseSemantics::RiscOperators *valOps) override {
        log->push_back("memory merge");
        lastAddrOps = addrOps;
        lastValOps = valOps;
        return mergeAnswer;
    }
    SValuePtr readMemory(const SValuePtr &address, const SValuePtr &dflt,
                         BaseSemantics::RiscOperators *addrOps,
                         BaseSemantics::RiscOperators *valOps) override {
        log->push_back("memory read");
        lastAddress = address;
        lastValue = dflt;
        lastAddrOps = addrOps;
        lastValOps = valOps;
        return answer;
    }
    void writeMemory(const SValuePtr &addr, const SValuePtr &value,
                     BaseSemantics::RiscOperators *addrOps,
                     BaseSemantics::RiscOperators *valOps) override {
        log->push_back("memory write");
        lastAddress = addr;
        lastValue = value;
        lastAddrOps = addrOps;
        lastValOps = valOps;
    }
    void print(std::ostream &out, BaseSemantics::Formatter &fmt) const override {
        out << fmt.get_line_prefix() << "m\n";
    }
};

// A state that no shared pointer owns, and one whose older print names can be watched.
class LooseState : public State {
public:
    // Public, so a test can put a state on the stack. No shared pointer then owns it and its
    // reference to itself stays empty, which clone needs but print does not.
    LooseState(const BaseSemantics::RegisterStatePtr &r, const BaseSemantics::MemoryStatePtr &m)
        : State(r, m) {}
};

// Overriding one overload hides the others of the same name in this class. The using declarations
// bring back the overloads that take a prefix string, so a test can call those on this type too.
class RenamedPrintState : public LooseState {
public:
    using LooseState::LooseState;
    using State::printMemory;
    using State::printRegisters;
    // Writes one letter and ignores the formatter, so the output alone tells which override ran
    // and in what order.
    void printRegisters(std::ostream &out, BaseSemantics::Formatter &) const override { out << "R"; }
    void printMemory(std::ostream &out, BaseSemantics::Formatter &) const override { out << "M"; }
};

// Member order matters here: the log and the prototype must exist before the parts that take them,
// and the parts before the state. Destruction runs the other way round, so the log outlives the
// fixture's references to the spies that point to it.
class StateFixture : public ::testing::Test {
protected:
    Log log;
    SValuePtr proto = Value::instance(32, Bits(0));
    boost::shared_ptr<SpyRegisters> registers = boost::make_shared<SpyRegisters>(proto, &log);
    boost::shared_ptr<SpyMemory> memory = boost::make_shared<SpyMemory>(proto, proto, &log);
    StatePtr state = State::instance(registers, memory);
    RiscOperatorsPtr ops = RiscOperators::instance();
    // A second, distinct object, so that passing the wrong operators, or keeping those of an
    // earlier call, shows up in a comparison.
    RiscOperatorsPtr otherOps = RiscOperators::instance();
    const RegisterDescriptor r0{1, 0, 0, 32};
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction

TEST_F(StateFixture, TakesItsPrototypeFromTheRegisterState) {
    EXPECT_EQ(state->protoval(), proto);
    EXPECT_EQ(state->registerState(), registers);
    EXPECT_EQ(state->memoryState(), memory);
}

TEST_F(StateFixture, CreateMakesAStateThatCanBeClonedAndPrinted) {
    StatePtr made = state->create(registers, memory);
    EXPECT_NE(made, state);
    EXPECT_EQ(made->registerState(), registers);
    // clone throws boost::bad_weak_ptr for a state that no shared pointer owns, so this shows that
    // create returns a properly owned one.
    EXPECT_NO_THROW(made->clone());
    BaseSemantics::Formatter fmt;
    std::ostringstream out;
    out << (*made + fmt);
    EXPECT_EQ(out.str(), "registers:\n  r\nmemory:\n  m\n");
}

TEST_F(StateFixture, PartsStartWithDefaults) {
    EXPECT_FALSE(registers->get_merger());
    EXPECT_FALSE(memory->get_merger());
    EXPECT_TRUE(memory->get_byte_restricted());
    memory->set_byte_restricted(false);
    EXPECT_FALSE(memory->get_byte_restricted());
    EXPECT_EQ(memory->get_addr_protoval(), proto);
    EXPECT_EQ(memory->get_val_protoval(), proto);
}

TEST_F(StateFixture, ByteOrderStartsUnspecified) {
    // Checked against the number as well as the enumerator, which pins the numeric value and not
    // just the default. The same goes for ORDER_LSB, which must stay 1.
    EXPECT_EQ(memory->get_byteOrder(), 0);
    EXPECT_EQ(memory->get_byteOrder(), BaseSemantics::MemoryState::ORDER_UNSPECIFIED);
    memory->set_byteOrder(BaseSemantics::MemoryState::ORDER_LSB);
    EXPECT_EQ(memory->get_byteOrder(), 1);
}

using StateDeathTest = StateFixture;

// Each call leaves one argument fewer wrong, so the next check is reached. With both parts null
// the report names registers, which proves that check comes before the one for memory.
TEST_F(StateDeathTest, ConstructionChecksRegistersThenMemoryThenPrototype) {
    BaseSemantics::RegisterStatePtr noRegisters;
    BaseSemantics::MemoryStatePtr noMemory;
    EXPECT_DEATH(State::instance(noRegisters, noMemory), "null pointer: registers");
    EXPECT_DEATH(State::instance(registers, noMemory), "null pointer: memory");
    // This runs in the test's own process, outside EXPECT_DEATH, so the state built in the next
    // statement sees the change. Both parts are non-null by then, which leaves the prototype as
    // the only thing to object to.
    registers->dropProtoval();
    EXPECT_DEATH(State::instance(registers, memory), "null pointer: protoval_");
}

TEST_F(StateDeathTest, PartsRefuseNullPrototypes) {
    SValuePtr none;
    EXPECT_DEATH(SpyRegisters(none, &log), "null pointer: protoval_");
    EXPECT_DEATH(SpyMemory(none, none, &log), "null pointer: addrProtoval");
    EXPECT_DEATH(SpyMemory(proto, none, &log), "null pointer: valProtoval");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Checks before forwarding, in their order

struct PreconditionCase {
    // Serves as the suffix of the test's name too, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *what;
    std::function<void(State &, const SValuePtr &, BaseSemantics::RiscOperators *)> call;
    // A regular expression searched for in the dying process's error output, which is why the
    // parentheses of is_valid() are escaped in the table.
    const char *report;
};

// GoogleTest finds this overload by its name and uses it to show the parameter. Without it a
// failure would list the raw bytes of the struct.
void PrintTo(const PreconditionCase &c, std::ostream *out) {
    *out << c.what;
}

class StatePreconditions : public StateFixture,
                           public ::testing::WithParamInterface<PreconditionCase> {};

TEST_P(StatePreconditions, FailOnTheFirstBadArgument) {
    // The call runs in a child process, so the state here is untouched. In most rows later
    // arguments are bad as well, and the report must still name the first one, which is what fixes
    // the order of the checks.
    EXPECT_DEATH(GetParam().call(*state, proto, ops.get()), GetParam().report);
}

// Built without arguments, a descriptor is not valid, and that is what trips the desc.is_valid()
// check. These values sit at namespace scope so that the table's lambdas can use them without
// capturing anything.
const RegisterDescriptor noRegister;
const RegisterDescriptor someRegister(1, 0, 0, 32);
const SValuePtr none;
BaseSemantics::RiscOperators *const noOps = nullptr;

// Within each group, every row corrects one more argument than the row before. For readMemory,
// (none, none, noOps, noOps) reports address, (v, none, noOps, noOps) reports dflt, (v, v, noOps,
// noOps) reports addrOps and (v, v, o, noOps) reports valOps. A new check needs a row at its own
// place in this sequence. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, StatePreconditions,
    ::testing::Values(
        PreconditionCase{"readRegisterDescriptorFirst",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.readRegister(noRegister, none, noOps); },
                         "assertion failed: required: desc.is_valid\\(\\)"},
        PreconditionCase{"readRegisterDefaultSecond",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.readRegister(someRegister, none, noOps); },
                         "null pointer: dflt"},
        PreconditionCase{"readRegisterOperatorsLast",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.readRegister(someRegister, v, noOps); },
                         "null pointer: ops"},
        PreconditionCase{"writeRegisterDescriptorFirst",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.writeRegister(noRegister, none, noOps); },
                         "assertion failed: required: desc.is_valid\\(\\)"},
        PreconditionCase{"writeRegisterValueSecond",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.writeRegister(someRegister, none, noOps); },
                         "null pointer: value"},
        PreconditionCase{"writeRegisterOperatorsLast",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.writeRegister(someRegister, v, noOps); },
                         "null pointer: ops"},
        PreconditionCase{"readMemoryAddressFirst",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.readMemory(none, none, noOps, noOps); },
                         "null pointer: address"},
        PreconditionCase{"readMemoryDefaultSecond",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.readMemory(v, none, noOps, noOps); },
                         "null pointer: dflt"},
        PreconditionCase{"readMemoryAddressOperatorsThird",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.readMemory(v, v, noOps, noOps); },
                         "null pointer: addrOps"},
        PreconditionCase{"readMemoryValueOperatorsLast",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *o) { s.readMemory(v, v, o, noOps); },
                         "null pointer: valOps"},
        PreconditionCase{"writeMemoryAddressFirst",
                         [](State &s, const SValuePtr &, BaseSemantics::RiscOperators *) { s.writeMemory(none, none, noOps, noOps); },
                         "null pointer: addr"},
        PreconditionCase{"writeMemoryValueSecond",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.writeMemory(v, none, noOps, noOps); },
                         "null pointer: value"},
        PreconditionCase{"writeMemoryAddressOperatorsThird",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *) { s.writeMemory(v, v, noOps, noOps); },
                         "null pointer: addrOps"},
        PreconditionCase{"writeMemoryValueOperatorsLast",
                         [](State &s, const SValuePtr &v, BaseSemantics::RiscOperators *o) { s.writeMemory(v, v, o, noOps); },
                         "null pointer: valOps"}),
    [](const ::testing::TestParamInfo<PreconditionCase> &info) { return std::string(info.param.what); });

////////////////////////////////////////////////////////////////////////////////////////////////
// Forwarding

TEST_F(StateFixture, RegisterAccessPassesItsArgumentsToTheRegisterState) {
    SValuePtr dflt = Value::instance(32, Bits(7));
    // Differs from the default of 7, so a state that handed back the default instead of the part's
    // answer would fail.
    registers->answer = Value::instance(32, Bits(9));
    EXPECT_EQ(state->readRegister(r0, dflt, ops.get()), registers->answer);
    EXPECT_EQ(registers->lastReg, r0);
    EXPECT_EQ(registers->lastValue, dflt);
    EXPECT_EQ(registers->lastOps, ops.get());

    SValuePtr value = Value::instance(32, Bits(3));
    // Uses the other operators, so the pointer left in lastOps by the read cannot satisfy the
    // check that follows.
    state->writeRegister(r0, value, otherOps.get());
    EXPECT_EQ(registers->lastValue, value);
    EXPECT_EQ(registers->lastOps, otherOps.get());
    EXPECT_EQ(log, (Log{"registers read", "registers write"}));
}

TEST_F(StateFixture, MemoryAccessPassesItsArgumentsInOrder) {
    // The memory prototypes are 32 bits wide and this address is 64. It still goes through, as the
    // state does not compare widths before forwarding.
    SValuePtr address = Value::instance(64, Bits(0x1000));
    SValuePtr dflt = Value::instance(32, Bits(0));
    memory->answer = Value::instance(32, Bits(5));
    EXPECT_EQ(state->readMemory(address, dflt, ops.get(), otherOps.get()), memory->answer);
    EXPECT_EQ(memory->lastAddress, address);
    EXPECT_EQ(memory->lastValue, dflt);
    EXPECT_EQ(memory->lastAddrOps, ops.get());
    EXPECT_EQ(memory->lastValOps, otherOps.get());

    SValuePtr value = Value::instance(32, Bits(6));
    // The two operators are swapped against the read above, so a mix-up of address and value
    // operators fails in at least one of the two calls.
    state->writeMemory(address, value, otherOps.get(), ops.get());
    EXPECT_EQ(memory->lastValue, value);
    EXPECT_EQ(memory->lastAddrOps, otherOps.get());
    EXPECT_EQ(memory->lastValOps, ops.get());
    EXPECT_EQ(log, (Log{"memory read", "memory write"}));
}

TEST_F(StateFixture, ClearingReachesThePartsInOrder) {
    state->clear();
    state->zero_registers();
    state->clear_memory();
    // Three calls give four entries: clear reaches registers and then memory, while zero_registers
    // and clear_memory each touch one part.
    EXPECT_EQ(log, (Log{"registers clear", "memory clear", "registers zero", "memory clear"}));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Merge

struct MergeCase {
    bool memoryChanged, registersChanged;
};

void PrintTo(const MergeCase &c, std::ostream *out) {
    *out << "memory " << (c.memoryChanged ? "changed" : "same") << ", registers "
         << (c.registersChanged ? "changed" : "same");
}

class StateMerge : public StateFixture, public ::testing::WithParamInterface<MergeCase> {};

// The same two log entries are expected for all four answers. In the case where memory has changed
// and registers have not, joining the calls with a short-circuiting "or" would skip the register
// merge and lose what the other state knows.
TEST_P(StateMerge, MergesMemoryThenRegistersAlwaysAndReportsEitherChange) {
    memory->mergeAnswer = GetParam().memoryChanged;
    registers->mergeAnswer = GetParam().registersChanged;
    // These parts write to the same log, so its exact content also shows that the other state's
    // parts are not asked to merge.
    StatePtr other = State::instance(boost::make_shared<SpyRegisters>(proto, &log),
                                     boost::make_shared<SpyMemory>(proto, proto, &log));
    EXPECT_EQ(state->merge(other, ops.get()), GetParam().memoryChanged || GetParam().registersChanged);
    EXPECT_EQ(log, (Log{"memory merge", "registers merge"}));
    // The state takes one operators pointer and uses it three times: for addresses, for memory
    // values and for registers.
    EXPECT_EQ(memory->lastAddrOps, ops.get());
    EXPECT_EQ(memory->lastValOps, ops.get());
    EXPECT_EQ(registers->lastOps, ops.get());
}

INSTANTIATE_TEST_SUITE_P(Table, StateMerge,
                         ::testing::Values(MergeCase{false, false}, MergeCase{true, false},
                                           MergeCase{false, true}, MergeCase{true, true}));

TEST(ConcreteStateMerge, TakesTheOtherStatesLocationsAndReportsOnlyRealChanges) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    RiscOperatorsPtr otherOps = RiscOperators::instance();
    // These point to the very states the operators write into, so later writes through ops or
    // otherOps are seen by the merges below without fetching the states again.
    StatePtr mine = ops->currentState(), theirs = otherOps->currentState();
    const RegisterDescriptor r1(1, 1, 0, 8), r2(1, 2, 0, 8);
    ops->writeRegister(r1, ops->number_(8, 1));
    otherOps->writeRegister(r1, ops->number_(8, 1));
    otherOps->writeRegister(r2, ops->number_(8, 2));
    EXPECT_TRUE(mine->merge(theirs, ops.get())); // r2 is new here
    EXPECT_FALSE(mine->merge(theirs, ops.get())); // nothing left to learn
    // The registers already agree after the second merge, so a result of true can now come only
    // from the memory part.
    otherOps->writeMemory(RegisterDescriptor(), ops->number_(64, 0x10), ops->number_(8, 3),
                          ops->boolean_(true));
    EXPECT_TRUE(mine->merge(theirs, ops.get())); // only memory changes
    otherOps->writeRegister(r1, ops->number_(8, 5));
    EXPECT_TRUE(mine->merge(theirs, ops.get())); // r1 now differs
    // One side holds 1 and the other 5, which no single number can stand for, so the merged
    // register becomes bottom. r2 was taken over as 2 by the first merge and agrees on both sides,
    // so it keeps its number.
    EXPECT_TRUE(ops->readRegister(r1)->isBottom());
    EXPECT_EQ(ops->readRegister(r2)->get_number(), 2u);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Clone

TEST_F(StateFixture, CloneCopiesThePartsAndSharesThePrototype) {
    StatePtr copy = state->clone();
    EXPECT_NE(copy, state);
    EXPECT_NE(copy->registerState(), state->registerState());
    EXPECT_NE(copy->memoryState(), state->memoryState());
    EXPECT_EQ(copy->protoval(), state->protoval());
    // Cloning goes through registers first and then memory, the reverse of the order in merge.
    EXPECT_EQ(log, (Log{"registers clone", "memory clone"}));
    EXPECT_NO_THROW(copy->clone()); // the copy owns its self-reference
}

TEST_F(StateFixture, CloneOfAStateThatNoPointerOwnsThrowsAndCopiesNothing) {
    LooseState loose(registers, memory);
    EXPECT_THROW(loose.clone(), boost::bad_weak_ptr);
    // An empty log means the self-reference is resolved before either part is cloned, so a failed
    // clone leaves no half-made copies behind.
    EXPECT_TRUE(log.empty());
}

TEST(ConcreteStateClone, CopiesAreIndependent) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    const RegisterDescriptor r1(1, 1, 0, 8);
    ops->writeRegister(r1, ops->number_(8, 1));
    StatePtr original = ops->currentState();
    StatePtr copy = original->clone();
    // Goes to the original, which is still the current state. The copy must keep 1 when it is made
    // current, and the original must show 2 once it is back.
    ops->writeRegister(r1, ops->number_(8, 2));
    ops->currentState(copy);
    EXPECT_EQ(ops->readRegister(r1)->get_number(), 1u);
    ops->currentState(original);
    EXPECT_EQ(ops->readRegister(r1)->get_number(), 2u);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Print

TEST_F(StateFixture, PrintIndentsThePartsAndRestoresThePrefix) {
    BaseSemantics::Formatter fmt;
    fmt.set_line_prefix("X");
    std::ostringstream out;
    state->print(out, fmt);
    // Headings use the caller's prefix as it is, and the parts get it with one indentation step
    // added: "X" for the heading becomes "X  " for the line of the part.
    EXPECT_EQ(out.str(), "Xregisters:\nX  r\nXmemory:\nX  m\n");
    EXPECT_EQ(fmt.get_line_prefix(), "X");
}

TEST_F(StateFixture, PrintUsesTheFormattersIndentationStep) {
    BaseSemantics::Formatter fmt;
    fmt.set_indent_step("..");
    std::ostringstream out;
    out << (*state + fmt);
    EXPECT_EQ(out.str(), "registers:\n..r\nmemory:\n..m\n");
}

TEST_F(StateFixture, PrintRestoresThePrefixWhenAPartThrows) {
    registers->throwOnPrint = true;
    BaseSemantics::Formatter fmt;
    fmt.set_line_prefix("X");
    std::ostringstream out;
    // The exception leaves print while the prefix is "X  ". The formatter belongs to the caller,
    // so it must be put back during unwinding too, or later output would be indented too far.
    EXPECT_THROW(state->print(out, fmt), std::runtime_error);
    EXPECT_EQ(fmt.get_line_prefix(), "X");
}

TEST_F(StateFixture, PrintOfAStateThatNoPointerOwnsWorks) {
    // Only the parts are reached through their self-references, and shared pointers own them.
    LooseState loose(registers, memory);
    std::ostringstream out;
    out << loose;
    EXPECT_EQ(out.str(), "registers:\n  r\nmemory:\n  m\n");
}

TEST_F(StateFixture, StreamOperatorsAndPrefixOverloads) {
    // The table is local because its lambdas capture the fixture's members. Only printing a whole
    // state adds the indentation step, hence "P  r" there, while a part printed directly uses the
    // prefix as given, hence "Pr".
    struct Case {
        const char *what;
        std::function<void(std::ostream &)> print;
        const char *expected;
    } cases[] = {
        {"state", [&](std::ostream &o) { o << *state; }, "registers:\n  r\nmemory:\n  m\n"},
        {"state with prefix", [&](std::ostream &o) { state->print(o, std::string("P")); },
         "Pregisters:\nP  r\nPmemory:\nP  m\n"},
        {"registers with prefix", [&](std::ostream &o) { state->printRegisters(o, "P"); }, "Pr\n"},
        {"memory with prefix", [&](std::ostream &o) { state->printMemory(o, "P"); }, "Pm\n"},
        {"register state", [&](std::ostream &o) { o << *registers; }, "r\n"},
        {"memory state", [&](std::ostream &o) { o << *memory; }, "m\n"},
        {"register state with options",
         [&](std::ostream &o) {
             BaseSemantics::Formatter fmt;
             fmt.set_line_prefix("F");
             o << (*registers + fmt);
         },
         "Fr\n"},
        {"memory state with options",
         [&](std::ostream &o) {
             BaseSemantics::Formatter fmt;
             fmt.set_line_prefix("F");
             o << memory->with_format(fmt);
         },
         "Fm\n"},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        c.print(out);
        // The label tells which row failed, as the loop goes on after a mismatch.
        EXPECT_EQ(out.str(), c.expected) << c.what;
    }
}

TEST_F(StateFixture, OlderPrintNamesGoThroughTheNewerOnes) {
    RenamedPrintState renamed(registers, memory);
    BaseSemantics::Formatter fmt;
    std::ostringstream out;
    // The two older names must end in the virtual functions, giving "RM". The overloads that take
    // a prefix string must reach the same overrides and give the second "RM".
    renamed.print_registers(out, fmt);
    renamed.print_memory(out, fmt);
    renamed.printRegisters(out, "P");
    renamed.printMemory(out, "P");
    EXPECT_EQ(out.str(), "RMRM");
}

TEST(ConcreteStatePrint, NamesRegistersFromTheFormattersDictionaryFirst) {
    RiscOperatorsPtr ops = RiscOperators::instance();
    const RegisterDescriptor x3 = *RegisterDictionary::dictionary_armv8()->lookup("x3");
    ops->writeRegister(x3, ops->number_(64, 0x33));
    ops->writeMemory(RegisterDescriptor(), ops->number_(64, 0x1000), ops->number_(8, 0xab),
                     ops->boolean_(true));
    BaseSemantics::Formatter fmt;
    std::ostringstream generated;
    ops->currentState()->print(generated, fmt);
    // The first print ran without a dictionary in the formatter and fell back to the generated
    // name REG0.3. With one set, the same register prints as x3. The second print also starts from
    // the operators rather than the state and must give the same layout.
    fmt.set_register_dictionary(RegisterDictionary::dictionary_armv8());
    generated << (*ops + fmt);
    EXPECT_EQ(generated.str(),
              "registers:\n  REG0.3 = 0x33[64]\nmemory:\n  0x1000 = 0xab[8]\n"
              "registers:\n  x3 = 0x33[64]\nmemory:\n  0x1000 = 0xab[8]\n");
}

TEST_F(StateDeathTest, PairingWithoutStateIsAViolatedPrecondition) {
    BaseSemantics::Formatter fmt;
    // Building the pairing with a null state is accepted, and the failure comes only when it is
    // printed. The expected text is that of the assertion inside boost's shared pointer, so it
    // depends on BOOST_ASSERT being active.
    State::WithFormatter nothing(StatePtr(), fmt);
    std::ostringstream out;
    EXPECT_DEATH(out << nothing, "px != 0");
}

} // namespace
