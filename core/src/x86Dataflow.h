// What the assignment converter and the symbolic evaluator share about x86 and x86-64 code:
// the full register a register is part of, the expression tree of an operand, and the abstract
// region of a memory access. Both build a memory access's address tree here, so the tree an
// assignment's output region carries is the one the evaluator reads through.
#ifndef TRAVEX_CORE_X86_DATAFLOW_H
#define TRAVEX_CORE_X86_DATAFLOW_H

#include "Absloc.h"
#include "Dereference.h"
#include "Expression.h"
#include "Instruction.h"
#include "TrxAST.h"

#include <cstdint>

namespace Travex {
namespace Varnel {
class Function;
}
namespace X86Dataflow {

inline bool isX86(Architecture a) { return a == Arch_x86 || a == Arch_x86_64; }

/** Bits of an address (and of a full general-purpose register) in code of arch. */
inline unsigned addressBits(Architecture arch) { return arch == Arch_x86_64 ? 64 : 32; }

/** The low bits set (all 64 for 64 and above). */
inline std::uint64_t lowMask(unsigned bits) {
    return bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
}

/** The full-width register that a general-purpose register is part of in code of arch (edi,
 *  di and dil are parts of rdi in 64-bit code, of edi in 32-bit code); every other register
 *  is its own full register. */
MachRegister fullRegister(MachRegister r, Architecture arch);

/** The first bit of r within its full register: 8 for ah, ch, dh and bh, else 0. */
unsigned lowBit(MachRegister r);

/** The variable node of r's full register at addr. */
AST::Ptr variable(MachRegister full, std::uint64_t addr);

/** The value of register r at addr: its full register's variable, or the extraction of r's
 *  bits from it for a part. */
AST::Ptr registerValue(MachRegister r, Architecture arch, std::uint64_t addr);

/** The value of an expression made of immediates and the instruction pointer only, with pc the
 *  address of the next instruction; false for any other expression. */
bool constantValue(const Brennac::Expression::Ptr &e, Architecture arch, std::uint64_t pc,
                   std::uint64_t &out);

/** The tree of a memory operand's address (registers as variables at addr, displacements as
 *  constants of the address width, scaled indexes as unsigned products). Null for an address
 *  this model does not describe. */
AST::Ptr addressTree(const Brennac::Expression::Ptr &e, Architecture arch, std::uint64_t addr);

/** Where the stack access that no operand shows reads or writes: the slot below the stack
 *  pointer for push and call, the stack pointer for pop, the frame pointer for leave. Null
 *  when the instruction has none. */
AST::Ptr implicitStackAddress(const Brennac::Instruction &insn, std::uint64_t addr);

/** The region a memory access of bits at the given address expression names: a stack slot of
 *  func when the stack or frame pointer takes part in the address (its displacement as the
 *  offset), else the heap, at the address when it is a known constant (rip-relative or
 *  absolute), else at 0 (all of memory). The region carries the address tree and the size. */
AbsRegion memoryRegion(const Brennac::Expression::Ptr &address, unsigned bits, Architecture arch,
                       std::uint64_t addr, std::uint64_t insnSize, Varnel::Function *func);
/** The same for the stack access no operand shows, at the given offset from its register. */
AbsRegion implicitStackRegion(const Brennac::Instruction &insn, std::uint64_t addr,
                              Varnel::Function *func);

} // namespace X86Dataflow
} // namespace Travex

#endif
