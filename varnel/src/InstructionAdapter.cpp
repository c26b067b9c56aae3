/*
 * Keeps the position and jump-table flags of one instruction and turns them, with what getCFT,
 * isBranch, isTailCall and isReturn report, into return and instrumentation verdicts. For a branch
 * to which getCFT gives no target, both verdicts can depend on whether a jump-table attempt has
 * been recorded, so they may change between calls at one address. reset starts a walk, and
 * advanceBase must run at each step, or the flags of the last instruction would answer for the
 * next.
 */
#include "InstructionAdapter.h"

#include <cassert>
#include <cstdio>

namespace Travex {
namespace InsnAdapter {

using namespace Varnel;

InstructionAdapter::InstructionAdapter(Address start, CodeObject *o, CodeRegion *r, InstructionSource *isrc,
                                       Block *curBlk) {
    reset(start, o, r, isrc, curBlk);
}

InstructionAdapter::~InstructionAdapter() = default;

void InstructionAdapter::reset(Address start, CodeObject *o, CodeRegion *r, InstructionSource *isrc,
                               Block *curBlk) {
    current = start;
    // All ones stands for no previous instruction until advanceBase stores a real address.
    previous = ~Address(0);
    jumpTableAttempted = false;
    jumpTableResolved = false;
    cachedAnswerA = false;
    cachedAnswerAValid = false;
    cachedAnswerB = false;
    cachedAnswerBValid = false;
    codeObject = o;
    codeRegion = r;
    instructionSource = isrc;
    currentBlock = curBlk;
}

// Leaves current alone, so whoever moves it must do so after this call, or previous would name the
// new instruction.
void InstructionAdapter::advanceBase() {
    previous = current;
    jumpTableAttempted = false;
    jumpTableResolved = false;
    cachedAnswerAValid = false;
    cachedAnswerBValid = false;
}

Address InstructionAdapter::getAddr() const { return current; }
Address InstructionAdapter::getPrevAddr() const { return previous; }
Address InstructionAdapter::getNextAddr() const { return current + getSize(); }

bool InstructionAdapter::hasUnresolvedControlFlow(Function *context, unsigned num_insns) const {
    if (isDynamicCall())
        return true;
    // UNSET, the answer before any jump-table attempt, gives false here.
    return getReturnStatus(context, num_insns) == UNKNOWN;
}

FuncReturnStatus InstructionAdapter::getReturnStatus(Function *context, unsigned num_insns) const {
    std::pair<bool, Address> cft = getCFT();
    if (isBranch() && !cft.first) {
        if (num_insns == 2)
            return UNKNOWN;
        if (isTailCall(context, INDIRECT, num_insns, std::set<Address>()))
            return UNKNOWN;
        if (!jumpTableAttempted)
            return UNSET;
        if (!jumpTableResolved)
            return UNKNOWN;
    }
    return isReturn(context, currentBlock) ? RETURN : UNSET;
}

InstrumentableLevel InstructionAdapter::getInstLevel(Function *context, unsigned num_insns) const {
    std::pair<bool, Address> cft = getCFT();
    if (!isBranch() || cft.first)
        return NORMAL;
    if (num_insns == 2)
        return UNINSTRUMENTABLE;
    if (isTailCall(context, INDIRECT, num_insns, std::set<Address>()))
        return NORMAL;
    if (jumpTableAttempted)
        return jumpTableResolved ? NORMAL : HAS_BR_INDIR;
    // Callers ask for the level only after the derived adapter tried the jump table.
    std::fprintf(stderr, "expected jump table parsing attempt for insn at 0x%lx\n", (unsigned long)current);
    // With NDEBUG the assert vanishes and the level is NORMAL.
    assert(0);
    return NORMAL;
}

} // namespace InsnAdapter
} // namespace Travex
