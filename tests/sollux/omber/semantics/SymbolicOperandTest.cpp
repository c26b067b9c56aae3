// Operand evaluation end to end with the symbolic-evaluation operators and state: a load and a
// store through a hand-built instruction leave in the result map the trees the evaluation
// predicts.
#include "SymEvalTestSupport.h"
#include "ToyDispatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Travex::Absloc;
using Travex::AbsRegion;
using Travex::Assignment;
using Travex::AST;

// This address reappears as the 1000 in the expected trees, because a register read there is
// labelled with the address of the instruction that reads it.
const Travex::Address insnAddr = 0x1000;
const RegisterDescriptor x0(armv8_regclass_gpr, 0, 0, 64);
const RegisterDescriptor x1(armv8_regclass_gpr, 1, 0, 64);

// Loads operand 1 into operand 0, or stores operand 0 to operand 1, after advancing the
// instruction pointer, as an architecture's processors do.
class Move : public Toy::InsnProcessor {
    bool store;

public:
    explicit Move(bool store) : store(store) {}
    void process(const Toy::DispatcherPtr &d, QvAsmInstruction *insn) override {
        d->advanceInstructionPointer(insn);
        const QvAsmExpressionPtrList &args = insn->get_operandList()->get_operands();
        if (store)
            d->write(args[1], d->read(args[0], 64, 0), 0);
        else
            d->write(args[0], d->read(args[1], 64, 0), 0);
    }
};

// One evaluation from start to finish: the constructor wires map, state, operators and dispatcher
// together, and run sends a single instruction through them. The order of the members matters,
// since the initializers of toX0 and toMemory call expect, which inserts into results, so results
// has to be constructed before them.
struct Evaluation {
    SE::ResultMap results;
    Assignment::Ptr toX0 = expect(Absloc(Travex::aarch64::x0));
    Assignment::Ptr toMemory = expect(Absloc(std::uint64_t(0x2000)));
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    BS::RiscOperatorsPtr ops;
    Toy::ToyDispatcherPtr dispatcher;
    Move load{false}, store{true};

    // Enters the assignment with a null tree. An entry that is still null after run shows that the
    // evaluation left that location alone.
    Assignment::Ptr expect(const Absloc &loc) {
        Assignment::Ptr a(new Assignment(insnAddr, AbsRegion(loc)));
        results[a] = AST::Ptr();
        return a;
    }
    Evaluation() {
        BS::RegisterStatePtr registers =
            SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8());
        BS::MemoryStatePtr memory = SE::MemoryStateAST::instance(proto, proto);
        ops = SE::RiscOperatorsAST::instance(
            SE::StateAST::instance(results, insnAddr, Travex::Arch_aarch64,
                                   Travex::Brennac::Instruction(), registers, memory));
        dispatcher = Toy::ToyDispatcher::instance(ops, 64, RegisterDictionary::dictionary_armv8());
        // The keys 1 and 2 are the ones that the tests hand to run. The table receives the
        // addresses of members of this object.
        dispatcher->iproc_set(1, &load);
        dispatcher->iproc_set(2, &store);
    }
    // Members are destroyed in reverse order, so load and store go before dispatcher. Clearing the
    // entries first keeps the table from holding pointers to dead objects.
    ~Evaluation() {
        dispatcher->iproc_set(1, nullptr);
        dispatcher->iproc_set(2, nullptr);
    }
    // ldr x0, [x1, #8] or str x0, [x1, #8]
    void run(int key) {
        using namespace QvAsmBuild;
        // The bytes are the same for both keys, because ToyDispatcher picks the processor by key
        // alone.
        Toy::Instruction insn(key, insnAddr, {0x20, 0x04, 0x40, 0xf9},
                              {reg(x0), mem(add(reg(x1), integer(8, 64)), 64)});
        dispatcher->processInstruction(&insn);
    }
};

const char *const addressTree = "<add>(<V(aarch64::x1:1000)>,<8:64>,)";

TEST(SymbolicOperands, ALoadFromARegisterPlusEightIsADerefOfTheirSum) {
    Evaluation e;
    e.run(1);
    ASSERT_TRUE(e.results[e.toX0]);
    EXPECT_EQ(std::string("<deref:64>(") + addressTree + ",<1:1>,)", e.results[e.toX0]->format());
    // A load must leave the memory assignment untouched, both its entry in the map and the tree of
    // its output region.
    EXPECT_FALSE(e.results[e.toMemory]);
    EXPECT_FALSE(e.toMemory->out().tree());
}

// A store splits its outcome: the stored value goes into the result map, while the address tree is
// attached to the output region of the assignment.
TEST(SymbolicOperands, AStoreRecordsItsAddressAndValue) {
    Evaluation e;
    e.run(2);
    ASSERT_TRUE(e.results[e.toMemory]);
    EXPECT_EQ("<V(aarch64::x0:1000)>", e.results[e.toMemory]->format());
    ASSERT_TRUE(e.toMemory->out().tree());
    EXPECT_EQ(addressTree, e.toMemory->out().tree()->format());
    EXPECT_FALSE(e.results[e.toX0]);
}

} // namespace
