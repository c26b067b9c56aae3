/*
 * Turns x86 registers and address expressions into symbolic trees and abstract regions. A partial
 * register is treated as a bit range of its full register, so al and ah both refer to one
 * variable. addressTree builds on this to describe an address symbolically, while constantValue
 * reduces one to a number where it can. memoryRegion joins the two views: the tree travels with
 * the region, and a stack offset or an absolute address locates it. The implicit variants do the
 * same for stack accesses that an instruction makes without an operand. No state is kept between
 * calls.
 */
#include "x86Dataflow.h"

#include "BinaryFunction.h"
#include "Immediate.h"
#include "Register.h"

namespace Travex {
namespace X86Dataflow {

using Sollux::ConstantAST;
using Sollux::OMBEROperation;
using Sollux::OmberAST;

MachRegister fullRegister(MachRegister r, Architecture arch) {
    // Registers of another class or architecture are their own full register, so callers can pass
    // in whatever an operand holds.
    if (!r.isValid() || r.regClass() != 0x10000 || r.getArchitecture() != arch)
        return r;
    // Every general-purpose family (the high bytes too) numbers its registers as the full ones.
    MachRegister full = MachRegister::inFamilyOf(MachRegister::getStackPointer(arch), r.number());
    return full.isValid() ? full : r;
}

// First bit of r within its full register: 8 for the family of ah, 0 for the others.
unsigned lowBit(MachRegister r) {
    const MachRegister high = r.getArchitecture() == Arch_x86_64 ? x86_64::ah : x86::ah;
    return r.isValid() && r.family() == high.family() && r.getArchitecture() == high.getArchitecture() ? 8 : 0;
}

AST::Ptr variable(MachRegister full, std::uint64_t addr) {
    return Sollux::VariableAST::create(AbsRegion(Absloc(full)), addr);
}

AST::Ptr registerValue(MachRegister r, Architecture arch, std::uint64_t addr) {
    MachRegister full = fullRegister(r, arch);
    AST::Ptr v = variable(full, addr);
    if (full == r)
        return v;
    // For ah this gives lo = 8 and hi = 8 + 8 = 16, an 8-bit extract whose upper bound is
    // exclusive.
    const unsigned lo = lowBit(r), hi = lo + 8 * r.size();
    return OmberAST::create(OMBEROperation(OMBEROperation::opExtract, hi - lo), v,
                            ConstantAST::create(lo, 64), ConstantAST::create(hi, 64));
}

namespace {

bool usesStackOrFrame(const Brennac::Expression::Ptr &e, Architecture arch) {
    if (auto r = boost::dynamic_pointer_cast<Brennac::RegisterAST>(e)) {
        // Widening first makes a narrower name such as esp in 64-bit code count as the stack
        // pointer too.
        MachRegister full = fullRegister(r->getID(), arch);
        return full == MachRegister::getStackPointer(arch) ||
               full == (arch == Arch_x86_64 ? x86_64::rbp : x86::ebp);
    }
    if (auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(e))
        return usesStackOrFrame(b->arg1(), arch) || usesStackOrFrame(b->arg2(), arch);
    return false;
}

// The displacement of an address: the sum of its immediates.
std::int64_t displacement(const Brennac::Expression::Ptr &e) {
    if (auto i = boost::dynamic_pointer_cast<Brennac::Immediate>(e))
        return static_cast<std::int64_t>(i->eval().convert());
    if (auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(e))
        if (b->isAdd())
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(displacement(b->arg1())) +
                                             static_cast<std::uint64_t>(displacement(b->arg2())));
    return 0;
}

} // namespace

// Evaluates e with pc standing for the instruction pointer; any other register makes it fail. out
// may be overwritten even then, so it means something only when the result is true.
bool constantValue(const Brennac::Expression::Ptr &e, Architecture arch, std::uint64_t pc,
                     std::uint64_t &out) {
    if (auto i = boost::dynamic_pointer_cast<Brennac::Immediate>(e)) {
        out = i->eval().convert();
        return true;
    }
    if (auto r = boost::dynamic_pointer_cast<Brennac::RegisterAST>(e)) {
        out = pc;
        return r->getID() == MachRegister::getPC(arch);
    }
    if (auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(e)) {
        std::uint64_t x, y;
        if (!constantValue(b->arg1(), arch, pc, x) || !constantValue(b->arg2(), arch, pc, y))
            return false;
        // Shifting a 64-bit value by 64 or more is undefined in C++, hence the explicit 0.
        out = b->isAdd() ? x + y : b->isMultiply() ? x * y : y < 64 ? x << y : 0;
        return true;
    }
    return false;
}


AST::Ptr addressTree(const Brennac::Expression::Ptr &e, Architecture arch, std::uint64_t addr) {
    const unsigned bits = addressBits(arch);
    if (auto r = boost::dynamic_pointer_cast<Brennac::RegisterAST>(e))
        return registerValue(r->getID(), arch, addr);
    if (auto i = boost::dynamic_pointer_cast<Brennac::Immediate>(e))
        return ConstantAST::create(i->eval().convert() & lowMask(bits), bits);
    if (auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(e)) {
        AST::Ptr x = addressTree(b->arg1(), arch, addr), y = addressTree(b->arg2(), arch, addr);
        // One operand without a tree leaves the whole address without one, so callers must expect
        // null.
        if (!x || !y)
            return AST::Ptr();
        OMBEROperation::Op op = b->isAdd() ? OMBEROperation::opAdd
                                : b->isMultiply() ? OMBEROperation::opUMult
                                                  : OMBEROperation::opShl;
        return OmberAST::create(OMBEROperation(op), x, y);
    }
    return AST::Ptr();
}

AST::Ptr implicitStackAddress(const Brennac::Instruction &insn, std::uint64_t addr) {
    const Architecture arch = insn.getArch();
    const unsigned bits = addressBits(arch);
    switch (insn.decorations().stack) {
    case Brennac::Instruction::Decorations::stackWrite:
        // The word goes below the current stack pointer: adding the masked two's complement
        // subtracts its size, 0xfffffffc being -4 in 32-bit code.
        return OmberAST::create(OMBEROperation(OMBEROperation::opAdd),
                                variable(MachRegister::getStackPointer(arch), addr),
                                ConstantAST::create((~std::uint64_t(bits / 8) + 1) & lowMask(bits), bits));
    case Brennac::Instruction::Decorations::stackRead:
        // leave pops from where the frame pointer points, not from the incoming stack pointer.
        return variable(insn.getOperation().getID() == e_leave
                            ? (arch == Arch_x86_64 ? x86_64::rbp : x86::ebp)
                            : MachRegister::getStackPointer(arch),
                        addr);
    default:
        return AST::Ptr();
    }
}

AbsRegion memoryRegion(const Brennac::Expression::Ptr &address, unsigned bits, Architecture arch,
                       std::uint64_t addr, std::uint64_t insnSize, Varnel::Function *func) {
    AST::Ptr tree = addressTree(address, arch, addr);
    if (usesStackOrFrame(address, arch))
        return AbsRegion(Absloc(static_cast<std::int32_t>(displacement(address)), 0, func), bits, tree);
    std::uint64_t at = 0;
    // Instruction-relative operands count from the next instruction: at 0x1000 with length 7, a
    // displacement of 0x20 gives 0x1027. The reset to 0 is needed because a failed evaluation can
    // leave a value behind.
    if (!constantValue(address, arch, addr + insnSize, at))
        at = 0;
    return AbsRegion(Absloc(at & lowMask(addressBits(arch))), bits, tree);
}

AbsRegion implicitStackRegion(const Brennac::Instruction &insn, std::uint64_t addr,
                              Varnel::Function *func) {
    const unsigned bits = addressBits(insn.getArch());
    const std::int32_t off =
        insn.decorations().stack == Brennac::Instruction::Decorations::stackWrite ? -std::int32_t(bits / 8) : 0;
    return AbsRegion(Absloc(off, 0, func), bits, implicitStackAddress(insn, addr));
}

} // namespace X86Dataflow
} // namespace Travex
