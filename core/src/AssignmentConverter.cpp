#include "AssignmentConverter.h"

#include "ArchitectureTable.h"
#include "BinaryFunction.h"
#include "Register.h"
#include "StackAnalysis.h"
#include "x86Dataflow.h"

#include <algorithm>
#include <set>

namespace Travex {

namespace {

using Brennac::BinaryFunction;
using Brennac::Dereference;
using Brennac::Expression;
using Brennac::Instruction;
using Brennac::Operand;
using Brennac::RegisterAST;

class Regions {
public:
    void add(const AbsRegion &r) {
        if (std::find(list_.begin(), list_.end(), r) == list_.end())
            list_.push_back(r);
    }
    const std::vector<AbsRegion> &list() const { return list_; }
    /** Each region replaced by what f makes of it. */
    template <class F> void replace(F f) {
        for (AbsRegion &r : list_)
            r = f(r);
    }

private:
    std::vector<AbsRegion> list_;
};

// Walks one operand's expression left to right: the registers it reads (a register of an
// address always, the operand's own register when the operand is read) and its memory read.
struct OperandReads {
    OperandReads(const Instruction &insn, std::uint64_t addr, Varnel::Function *func, Regions &into)
        : insn(insn), arch(insn.getArch()), addr(addr), func(func), into(into) {}

    void operand(const Operand &op) {
        walk(op.getValue(), op.isRead(), false);
        if (op.readsMemory())
            if (auto d = boost::dynamic_pointer_cast<Dereference>(op.getValue()))
                into.add(X86Dataflow::memoryRegion(d->address(), 8 * d->size(), arch, addr,
                                                   insn.size(), func));
    }
    void walk(const Expression::Ptr &e, bool read, bool inAddress) {
        if (auto r = boost::dynamic_pointer_cast<RegisterAST>(e)) {
            if (read || inAddress)
                reg(r->getID());
        } else if (auto d = boost::dynamic_pointer_cast<Dereference>(e)) {
            walk(d->address(), read, true);
        } else if (auto b = boost::dynamic_pointer_cast<BinaryFunction>(e)) {
            walk(b->arg1(), read, inAddress);
            walk(b->arg2(), read, inAddress);
        }
    }
    void reg(MachRegister r) {
        MachRegister full = X86Dataflow::fullRegister(r, arch);
        if (full.isValid() && full != MachRegister::getPC(arch))
            into.add(AbsRegion(Absloc(full)));
    }

    const Instruction &insn;
    Architecture arch;
    std::uint64_t addr;
    Varnel::Function *func;
    Regions &into;
};

// The registers of a read or write set in identity order, so the assignments come out the
// same in every run.
std::vector<MachRegister> ordered(const std::set<RegisterAST::Ptr> &regs) {
    std::vector<MachRegister> out;
    for (const RegisterAST::Ptr &r : regs)
        out.push_back(r->getID());
    std::sort(out.begin(), out.end());
    return out;
}

ArchitectureTable<AssignmentConverter::Script> &scripts() {
    // Never freed, as the converter may run from destructors of static objects.
    static auto *const table = new ArchitectureTable<AssignmentConverter::Script>;
    return *table;
}

// The assignments a script states for insn, all sharing one copy of it.
void convertScripted(const AssignmentConverter::Script &script, const Instruction &insn, std::uint64_t addr,
                     Varnel::Function *func, Varnel::Block *block, std::vector<Assignment::Ptr> &out) {
    const std::vector<AssignmentConverter::ScriptedAssignment> stated = script(insn, addr);
    if (stated.empty())
        return;
    Assignment::InstructionPtr copy(new Instruction(insn));
    for (const AssignmentConverter::ScriptedAssignment &s : stated)
        out.push_back(Assignment::Ptr(new Assignment(copy, addr, func, block, s.inputs, s.out)));
}

} // namespace

AssignmentConverter::Script AssignmentConverter::setScript(Architecture a, Script s) {
    return scripts().set(a, std::move(s));
}

void AssignmentConverter::convert(const Instruction &insn, std::uint64_t addr, Varnel::Function *func,
                                  Varnel::Block *block, std::vector<Assignment::Ptr> &out) {
    out.clear();
    const Architecture arch = insn.getArch();
    const bool powerpc = arch == Arch_ppc32;
    if (!insn.isValid())
        return;
    if (!X86Dataflow::isX86(arch) && !powerpc) {
        if (const Script *script = scripts().find(arch))
            convertScripted(*script, insn, addr, func, block, out);
        return;
    }
    const MachRegister pc = MachRegister::getPC(arch), sp = MachRegister::getStackPointer(arch);
    Assignment::InstructionPtr copy(new Instruction(insn));
    const std::vector<Operand> &ops = copy->operands();
    const bool stackAccess = insn.decorations().stack != Instruction::Decorations::noStack;

    std::set<RegisterAST::Ptr> readSet, writeSet;
    copy->getReadSet(readSet);
    copy->getWriteSet(writeSet);

    // Everything the instruction reads: operands first, then what the operands do not show.
    Regions all;
    OperandReads reads(*copy, addr, func, all);
    for (const Operand &op : ops)
        reads.operand(op);
    for (MachRegister r : ordered(readSet))
        reads.reg(r);
    if (insn.decorations().stack == Instruction::Decorations::stackRead)
        all.add(X86Dataflow::implicitStackRegion(*copy, addr, func));

    auto emit = [&](const AbsRegion &o, const std::vector<AbsRegion> &in) {
        out.push_back(Assignment::Ptr(new Assignment(copy, addr, func, block, in, o)));
    };

    // With the stack analysis on, a 32-bit PowerPC stack slot is named by its offset from the
    // stack pointer at the function's entry where the analysis knows r1's height here, so that
    // the slots of one frame meet before and after the frame is pushed; else by its
    // displacement from r1.
    StackAnalysis::Height frame = StackAnalysis::Height::top();
    if (powerpc && stack_ && func && (insn.readsMemory() || insn.writesMemory()))
        frame = frameOf(func).findSP(block, addr);
    auto framed = [&](const AbsRegion &r) {
        if (frame.kind() != StackAnalysis::Height::HEIGHT_KIND || r.absloc().type() != Absloc::Stack)
            return r;
        const Absloc &at = r.absloc();
        return AbsRegion(Absloc(static_cast<std::int32_t>(at.off() + frame.height()), at.region(), at.func()),
                         r.size(), r.tree());
    };
    all.replace(framed);

    const Brennac::InsnCategory cat = copy->getCategory();
    if (cat == Brennac::cat_call || cat == Brennac::cat_return || cat == Brennac::cat_branch) {
        // The target is the first operand (a return's is the slot it reads); a conditional
        // jump also reads the flags. A PowerPC branch reads nothing but what decides its target:
        // the link or count register, the count it decrements, the condition field it tests.
        Regions target;
        OperandReads targetReads(*copy, addr, func, target);
        for (const Operand &op : ops)
            if (cat == Brennac::cat_return ? op.readsMemory() : &op == &ops.front())
                targetReads.operand(op);
        for (MachRegister r : ordered(readSet))
            if (r.isFlag())
                target.add(AbsRegion(Absloc(r)));
        emit(AbsRegion(Absloc(pc)), powerpc ? all.list() : target.list());
    }

    // Registers: written operands in order, then the implied ones, then the flags.
    std::vector<MachRegister> written;
    auto addWritten = [&](MachRegister r) {
        MachRegister full = X86Dataflow::fullRegister(r, arch);
        if (full.isValid() && full != pc && std::find(written.begin(), written.end(), full) == written.end())
            written.push_back(full);
    };
    for (const Operand &op : ops)
        if (op.isWritten())
            if (auto r = boost::dynamic_pointer_cast<RegisterAST>(op.getValue()))
                addWritten(r->getID());
    const std::vector<MachRegister> writeOrder = ordered(writeSet);
    for (MachRegister r : writeOrder)
        if (!r.isFlag())
            addWritten(r);
    for (MachRegister r : writeOrder)
        if (r.isFlag())
            addWritten(r);
    for (MachRegister r : written) {
        // The stack pointer a stack access or a return moves depends on itself alone (on the
        // frame pointer for leave).
        if (r == sp && (stackAccess || cat == Brennac::cat_return)) {
            MachRegister from = insn.getOperation().getID() == e_leave
                                    ? X86Dataflow::fullRegister(arch == Arch_x86_64 ? x86_64::rbp : x86::ebp, arch)
                                    : sp;
            emit(AbsRegion(Absloc(r)), std::vector<AbsRegion>{AbsRegion(Absloc(from))});
        } else {
            emit(AbsRegion(Absloc(r)), all.list());
        }
    }

    // Stores.
    for (const Operand &op : ops)
        if (op.writesMemory())
            if (auto d = boost::dynamic_pointer_cast<Dereference>(op.getValue()))
                emit(framed(X86Dataflow::memoryRegion(d->address(), 8 * d->size(), arch, addr, copy->size(), func)),
                     all.list());
    if (insn.decorations().stack == Instruction::Decorations::stackWrite)
        emit(X86Dataflow::implicitStackRegion(*copy, addr, func), all.list());
}

const StackAnalysis &AssignmentConverter::frameOf(Varnel::Function *func) {
    std::shared_ptr<StackAnalysis> &known = frames_[func];
    if (!known)
        known = std::make_shared<StackAnalysis>(func);
    return *known;
}

} // namespace Travex
