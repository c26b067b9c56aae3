// Stand-in for the dataflow core's assignment converter: the assignments of one decoded
// instruction, one per location it writes, each with the regions its value is computed from.
//
// For x86 and x86-64 code the order is: the instruction pointer first for a control transfer
// (jump, conditional jump, call, return), then every register written (a part of a
// general-purpose register names the full register: edi, di and dil write rdi), then every
// status flag the flag table says is written, then the memory store, whose output region
// carries its address tree and width. Inputs are the full registers read (the instruction
// pointer is never one: its value is known at every address) and, per memory read, a Stack
// region when the stack or frame pointer takes part in the address, else a Heap region.
// 32-bit PowerPC code follows the same order (the program counter for every branch, then the
// registers written, the link register of bl and the base of an update form among them, then
// the store; r1 in an address makes a Stack region), and its program counter depends on every
// register the branch reads. Instructions of other architectures give no assignments, unless a
// script is installed for the architecture: then the script states them (the decoders of those
// architectures give no operands to derive them from).
#ifndef TRAVEX_CORE_ASSIGNMENTCONVERTER_H
#define TRAVEX_CORE_ASSIGNMENTCONVERTER_H

#include "Assignment.h"
#include "Instruction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Travex {

class StackAnalysis;

namespace Varnel {
class Block;
class Function;
} // namespace Varnel

class AssignmentConverter {
public:
    /** One assignment a script states: its output and the regions its value is computed from. */
    struct ScriptedAssignment {
        AbsRegion out;
        std::vector<AbsRegion> inputs;
    };
    /** The assignments of the instruction at an address, in the converter's order. */
    typedef std::function<std::vector<ScriptedAssignment>(const Brennac::Instruction &insn, std::uint64_t addr)>
        Script;

    /** The two options of the dataflow core (the cache and the stack analysis). The cache
     *  changes nothing here. With the stack analysis on, the stack slots of 32-bit PowerPC code
     *  are named by their offset from the stack pointer at the function's entry wherever the
     *  stack analysis knows r1's height (one analysis per function, kept by the converter);
     *  otherwise, and for x86, by their displacement from the stack or frame pointer. */
    AssignmentConverter(bool cache, bool stack) : cache_(cache), stack_(stack) {}

    /** Replaces out by the assignments of insn at addr in func and block. All of them share one
     *  copy of the instruction. An invalid instruction gives none. */
    void convert(const Brennac::Instruction &insn, std::uint64_t addr, Varnel::Function *func,
                 Varnel::Block *block, std::vector<Assignment::Ptr> &out);

    /** Installs the script that converts the instructions of an architecture without rules
     *  here (x86, x86-64 and 32-bit PowerPC keep their own, whatever is installed); an empty
     *  one removes it. Returns the one it replaces. None is installed at first. Not locked:
     *  install before converting starts. */
    static Script setScript(Architecture a, Script s);

private:
    const StackAnalysis &frameOf(Varnel::Function *func);

    bool cache_;
    bool stack_;
    std::map<const Varnel::Function *, std::shared_ptr<StackAnalysis>> frames_;
};

} // namespace Travex

#endif
