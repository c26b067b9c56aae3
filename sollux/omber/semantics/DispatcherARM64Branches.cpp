// The AArch64 branches: immediate and register branches, with and without link, compare and
// branch, test bit and branch, and the conditional branch.
//
// A branch writes the pc once, through BranchTo; a conditional one writes
// ite(condition, target, fall-through), not folded, whatever the condition. The fall-through
// and the return address are the constant address of the next instruction: the pc the state
// gives a processor is the one at the instruction's start, so reading it back would name the
// branch itself.
#include "omber/semantics/DispatcherARM64.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace ARM64 {

using BaseSemantics::RiscOperators;
using BaseSemantics::SValuePtr;

namespace {

bool bit(std::uint32_t word, unsigned n) { return (word >> n) & 1; }


// The address of the instruction after @p insn.
SValuePtr nextAddress(RiscOperators *ops, QvAsmArmv8Instruction *insn) {
    return ops->number_(64, insn->get_address() + 4);
}

// x30 = the address of the instruction after the branch.
void link(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn) {
    d->writeRegister(d->findRegister("x30", 64, false), nextAddress(ops, insn));
}

void immediateBranch(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                     const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 1);
    if (bit(raw, 31))
        link(d, ops, insn);
    d->BranchTo(d->read(args[0], 0, 0));
}

void registerBranch(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                    const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 1);
    // The target first: blr x30 branches to x30 as it was before the link.
    SValuePtr target = d->read(args[0], 0, 0);
    if (((raw >> 21) & 3) == 1)
        link(d, ops, insn);
    d->BranchTo(target);
}

void compareBranch(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                   const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 2);
    SValuePtr value = d->read(args[0], 0, 0);
    SValuePtr next = nextAddress(ops, insn);
    SValuePtr target = d->read(args[1], 0, 0);
    SValuePtr expected = ops->boolean_(!bit(raw, 24));
    SValuePtr condition = ops->isEqual(d->isZero(value), expected);
    d->BranchTo(ops->ite(condition, target, next));
}

void testBitBranch(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                   const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 3);
    SValuePtr value = d->read(args[0], 0, 0);
    SValuePtr next = nextAddress(ops, insn);
    SValuePtr target = d->read(args[2], 0, 0);
    SValuePtr expected = ops->number_(1, bit(raw, 24));
    SValuePtr one = ops->number_(1, 1);
    SValuePtr position = d->read(args[1], 0, 0);
    SValuePtr tested = ops->and_(ops->shiftRight(value, position), one);
    SValuePtr condition = ops->isEqual(tested, expected);
    d->BranchTo(ops->ite(condition, target, next));
}

void conditionalBranch(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                       const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 1);
    SValuePtr next = nextAddress(ops, insn);
    SValuePtr target = d->read(args[0], 0, 0);
    SValuePtr yes = ops->boolean_(true);
    SValuePtr holds = d->ConditionHolds(ops->number_(4, raw & 0x1f));
    SValuePtr condition = ops->isEqual(holds, yes);
    d->BranchTo(ops->ite(condition, target, next));
}

} // namespace

#define TRAVEX_ARM64_BRANCH(cls, algorithm)                                                        \
    void cls::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,               \
                const OperandList &args, std::uint32_t raw) {                                      \
        algorithm(d, ops, insn, args, raw);                                                        \
    }

TRAVEX_ARM64_BRANCH(IP_b_uncond_execute, immediateBranch)
TRAVEX_ARM64_BRANCH(IP_bl_execute, immediateBranch)
TRAVEX_ARM64_BRANCH(IP_br_execute, registerBranch)
TRAVEX_ARM64_BRANCH(IP_blr_execute, registerBranch)
TRAVEX_ARM64_BRANCH(IP_cbz_execute, compareBranch)
TRAVEX_ARM64_BRANCH(IP_cbnz_execute, compareBranch)
TRAVEX_ARM64_BRANCH(IP_tbz_execute, testBitBranch)
TRAVEX_ARM64_BRANCH(IP_tbnz_execute, testBitBranch)
TRAVEX_ARM64_BRANCH(IP_b_cond_execute, conditionalBranch)

#undef TRAVEX_ARM64_BRANCH

} // namespace ARM64
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
