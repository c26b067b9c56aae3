// A dispatcher with test-only instruction kinds over the recording concrete domain, for tests
// of the dispatcher base: instructions carry their key, the instruction pointer is "pc" and
// the stack pointer "sp" of a small dictionary of its own.
#ifndef TESTS_TOY_DISPATCHER_H
#define TESTS_TOY_DISPATCHER_H

#include "RecordingOperators.h"

#include "QvAsmInstruction.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Toy {

namespace BaseSemantics = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
using BaseSemantics::Dispatcher;
using BaseSemantics::DispatcherPtr;
using BaseSemantics::InsnProcessor;
using BaseSemantics::SValuePtr;

/** An instruction whose kind is its key. */
class Instruction : public QvAsmInstruction {
public:
    int key;
    Instruction(int key, std::uint64_t address = 0x1000,
                const std::vector<std::uint8_t> &bytes = {0x01, 0x02, 0x03, 0x04},
                const QvAsmExpressionPtrList &operands = QvAsmExpressionPtrList())
        : QvAsmInstruction(address, bytes, operands), key(key) {}
};

// Registers of the toy machine.
const RegisterDescriptor pc(3, 0, 0, 64);
const RegisterDescriptor pc32(3, 0, 0, 32);
const RegisterDescriptor sp(4, 0, 0, 64);
const RegisterDescriptor flag(2, 0, 0, 1);
inline RegisterDescriptor x(unsigned n) { return RegisterDescriptor(0, n, 0, 64); }
inline RegisterDescriptor w(unsigned n) { return RegisterDescriptor(0, n, 0, 32); }
inline RegisterDescriptor h(unsigned n) { return RegisterDescriptor(0, n, 0, 16); }
inline RegisterDescriptor b(unsigned n) { return RegisterDescriptor(0, n, 0, 8); }
/** The index registers that choose a member of an indirect register file. */
inline RegisterDescriptor r(unsigned n) { return RegisterDescriptor(5, n, 0, 64); }
/** An index register that the dictionary does not name. */
const RegisterDescriptor unnamedIndex(5, 9, 0, 64);
const RegisterDescriptor segment(6, 0, 0, 16);

/** "toy": pc, sp, flag, x0 to x7, w0 to w7, r0 to r3, seg. Built once, never freed. */
inline const RegisterDictionary *dictionary() {
    static const RegisterDictionary *dict = [] {
        RegisterDictionary *d = new RegisterDictionary("toy");
        d->insert("pc", pc);
        d->insert("sp", sp);
        d->insert("flag", flag);
        d->insert("seg", segment);
        for (unsigned n = 0; n < 8; ++n) {
            d->insert("x" + std::to_string(n), x(n));
            d->insert("w" + std::to_string(n), w(n));
        }
        for (unsigned n = 0; n < 4; ++n)
            d->insert("r" + std::to_string(n), r(n));
        return d;
    }();
    return dict;
}

/** The recording operator set, which also records the start and finish of instructions. */
class Operators;
typedef boost::shared_ptr<Operators> OperatorsPtr;

class Operators : public ConcreteDomain::RecordingOperators {
protected:
    explicit Operators(const BaseSemantics::StatePtr &state) : RecordingOperators(state) {}

public:
    /** The segment register of the last memory access. */
    RegisterDescriptor lastSegment;

    static OperatorsPtr instance(const RegisterDictionary *regdict = dictionary()) {
        return OperatorsPtr(new Operators(ConcreteDomain::emptyState(regdict)));
    }
    static OperatorsPtr instance(const BaseSemantics::StatePtr &state) {
        return OperatorsPtr(new Operators(state));
    }
    void startInstruction(QvAsmInstruction *insn) override {
        calls.push_back("startInstruction");
        RecordingOperators::startInstruction(insn);
    }
    void finishInstruction(QvAsmInstruction *insn) override {
        calls.push_back("finishInstruction");
        RecordingOperators::finishInstruction(insn);
    }
    SValuePtr readMemory(const RegisterDescriptor &segreg, const SValuePtr &addr,
                         const SValuePtr &dflt, const SValuePtr &cond) override {
        lastSegment = segreg;
        return RecordingOperators::readMemory(segreg, addr, dflt, cond);
    }
    void writeMemory(const RegisterDescriptor &segreg, const SValuePtr &addr, const SValuePtr &data,
                     const SValuePtr &cond) override {
        lastSegment = segreg;
        RecordingOperators::writeMemory(segreg, addr, data, cond);
    }
    /** The value the current state holds for exactly @p reg, or null. */
    SValuePtr stored(const RegisterDescriptor &reg) {
        ConcreteDomain::RegisterStatePtr regs =
            boost::dynamic_pointer_cast<ConcreteDomain::RegisterState>(
                currentState()->registerState());
        auto found = regs->registers().find(reg);
        return found == regs->registers().end() ? SValuePtr() : found->second;
    }
    /** The value the current state holds at @p address, or null. */
    SValuePtr storedAt(std::uint64_t address) {
        ConcreteDomain::MemoryStatePtr mem =
            boost::dynamic_pointer_cast<ConcreteDomain::MemoryState>(currentState()->memoryState());
        auto found = mem->cells().find(address);
        return found == mem->cells().end() ? SValuePtr() : found->second;
    }
};

class ToyDispatcher;
typedef boost::shared_ptr<ToyDispatcher> ToyDispatcherPtr;

class ToyDispatcher : public Dispatcher {
public:
    RegisterDescriptor ipReg = pc;

    ToyDispatcher(const BaseSemantics::RiscOperatorsPtr &ops, std::size_t addrWidth,
                  const RegisterDictionary *regs)
        : Dispatcher(ops, addrWidth, regs) {}

    static ToyDispatcherPtr instance(const BaseSemantics::RiscOperatorsPtr &ops,
                                     std::size_t addrWidth = 64,
                                     const RegisterDictionary *regs = dictionary()) {
        return boost::make_shared<ToyDispatcher>(ops, addrWidth, regs);
    }

    DispatcherPtr create(const BaseSemantics::RiscOperatorsPtr &ops, std::size_t addrWidth,
                         const RegisterDictionary *regs) const override {
        return instance(ops, addrWidth, regs ? regs : dictionary());
    }
    int iproc_key(QvAsmInstruction *insn) const override {
        Instruction *toy = dynamic_cast<Instruction *>(insn);
        TINDLE_NOT_NULL(toy);
        return toy->key;
    }
    RegisterDescriptor instructionPointerRegister() const override { return ipReg; }
    RegisterDescriptor stackPointerRegister() const override { return sp; }

    std::size_t tableLength() const { return iproc_table.size(); }
    /** Lets the instruction pointer continue from the state, as no dispatcher of the library
     *  does. */
    void keepInstructionPointer() { resetIp_ = false; }
    /** Forgets the operator set, as no dispatcher made by create can. */
    void dropOperators() { operators.reset(); }
};

} // namespace Toy

#endif
