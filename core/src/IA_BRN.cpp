/*
 * Walks x86 code one instruction at a time and classifies the current one for control-flow
 * parsing. The constructor decodes the first instruction, advance appends the next and retreat
 * drops the last, so allInsns holds address and instruction pairs ending at the current one.
 * getCFT finds a direct target, on which isFakeCall, isThunk, isTailCall and getNewEdges build.
 * makePlatformIA_BRN chooses between this adapter and IA_power by architecture, and gives null for
 * others.
 */
#include "IA_BRN.h"

#include "IA_power.h"

#include "InstructionCategories.h"
#include "entryIDs.h"

#include <algorithm>

namespace Travex {
namespace InsnAdapter {

using namespace Varnel;
using Brennac::Instruction;

IA_BRN::IA_BRN(const Brennac::InstructionDecoder &d, Address start, CodeObject *o, CodeRegion *r,
               InstructionSource *isrc, Block *curBlk)
    : InstructionAdapter(start, o, r, isrc, curBlk), dec(d) {
    allInsns.emplace_back(start, dec.decode());
}

IA_BRN::~IA_BRN() = default;

IA_BRN *IA_BRN::makePlatformIA_BRN(Architecture arch, const Brennac::InstructionDecoder &d, Address start,
                                   CodeObject *o, CodeRegion *r, InstructionSource *isrc, Block *curBlk) {
    if (arch == Arch_ppc32 || arch == Arch_ppc64)
        return new IA_power(d, start, o, r, isrc, curBlk);
    if (arch != Arch_x86 && arch != Arch_x86_64)
        return nullptr;
    return new IA_BRN(d, start, o, r, isrc, curBlk);
}

unsigned IA_BRN::category() const { return curInsn().getCategory(); }

// Gives 0 without a source, so callers that check the count first never use a null
// instructionSource.
std::size_t IA_BRN::readable(Address a, std::size_t want) const {
    if (!instructionSource)
        return 0;
    return std::min(want, instructionSource->bytesAvailable(a));
}

void IA_BRN::advance() {
    advanceBase();
    // An empty instruction (the end of the bytes) still moves on by one byte, so no caller
    // walks in place.
    current += std::max<std::size_t>(curInsn().size(), 1);
    allInsns.emplace_back(current, dec.decode());
}

// With one instruction left, the base class takes the step. Otherwise previous becomes the address
// before the new current one, or ~Address(0) when there is none.
bool IA_BRN::retreat() {
    if (allInsns.size() < 2)
        return retreatBase();
    allInsns.pop_back();
    current = allInsns.back().first;
    previous = allInsns.size() > 1 ? allInsns[allInsns.size() - 2].first : ~Address(0);
    return true;
}

bool IA_BRN::hasCFT() const {
    unsigned c = category();
    return c == Brennac::cat_call || c == Brennac::cat_return || c == Brennac::cat_branch;
}

bool IA_BRN::isInvalidInsn() const {
    const Instruction &i = curInsn();
    return !i.isValid() || i.getOperation().getID() == No_Entry;
}

bool IA_BRN::isAbort() const {
    unsigned id = curInsn().getOperation().getID();
    return curInsn().isValid() && (id == e_hlt || id == e_ud2 || id == e_int3);
}

// Two zero bytes decode as a valid add, so zero padding has to be recognised by its raw bytes.
bool IA_BRN::isGarbageInsn() const {
    const Instruction &i = curInsn();
    return i.size() == 2 && i.rawByte(0) == 0 && i.rawByte(1) == 0;
}

// The target comes from the first explicit operand that is the pc plus an immediate. A jump
// through memory or a register has no such operand and gives {false, 0}; so does a return,
// although hasCFT is true for it.
std::pair<bool, Address> IA_BRN::getCFT() const {
    unsigned c = category();
    if (c != Brennac::cat_call && c != Brennac::cat_branch)
        return {false, 0};
    const Instruction &i = curInsn();
    Address target;
    for (const Brennac::Operand &op : i.operands())
        if (!op.isImplicit() && i.relativeTarget(op, current, target)) {
            if (i.getArch() == Arch_x86)
                target &= 0xffffffffu;
            return {true, target};
        }
    return {false, 0};
}

bool IA_BRN::isDynamicCall() const { return isCall() && !getCFT().first; }

bool IA_BRN::isNop() const { return curInsn().isValid() && curInsn().getOperation().getID() == e_nop; }

bool IA_BRN::isLeave() const { return curInsn().isValid() && curInsn().getOperation().getID() == e_leave; }

namespace {
// mov %rsp,%rbp or mov %esp,%ebp, in either direction of the mov encoding, with REX.W in 64-bit
// code.
bool isFrameMove(const unsigned char *p, std::size_t n, bool is64) {
    if (is64) {
        if (n < 3 || p[0] != 0x48)
            return false;
        ++p;
        n--;
    }
    return n >= 2 && ((p[0] == 0x89 && p[1] == 0xe5) || (p[0] == 0x8b && p[1] == 0xec));
}
} // namespace

bool IA_BRN::isFrameSetupInsn(const Instruction &insn) const {
    unsigned char b[3] = {insn.rawByte(0), insn.rawByte(1), insn.rawByte(2)};
    return insn.isValid() && isFrameMove(b, insn.size(), insn.getArch() == Arch_x86_64);
}

// Matches a push of the frame pointer followed by the frame move: 55 89 e5 in 32-bit code, 55 48
// 89 e5 in 64-bit code. It reads the source's bytes because allInsns ends at the push.
bool IA_BRN::isStackFramePreamble() const {
    std::size_t n = readable(current, 5);
    if (n < 3)
        return false;
    const unsigned char *p = instructionSource->instructionBytes(current);
    bool is64 = curInsn().getArch() == Arch_x86_64 ||
                (instructionSource && instructionSource->codeArchitecture() == Arch_x86_64);
    return p[0] == 0x55 && isFrameMove(p + 1, n - 1, is64);
}

bool IA_BRN::savesFP() const { return curInsn().isValid() && curInsn().size() == 1 && curInsn().rawByte(0) == 0x55; }

// c2 and ca are the near and far returns that also pop a 16-bit count of bytes.
bool IA_BRN::cleansStack() const {
    return category() == Brennac::cat_return && (curInsn().rawByte(0) == 0xc2 || curInsn().rawByte(0) == 0xca);
}

bool IA_BRN::isBranch() const { return category() == Brennac::cat_branch; }

bool IA_BRN::isConditional() const { return isBranch() && curInsn().getOperation().getID() != e_jmp; }

bool IA_BRN::isInterruptOrSyscall() const {
    unsigned id = curInsn().getOperation().getID();
    return curInsn().isValid() && (id == e_int || id == e_int3 || id == e_syscall || id == e_sysenter);
}

bool IA_BRN::isCall() const { return category() == Brennac::cat_call; }

bool IA_BRN::isReturn(Function *, Block *) const { return category() == Brennac::cat_return; }

// A call to the very next instruction, such as a 5-byte call at 0x1000 with target 0x1005.
bool IA_BRN::isFakeCall() const {
    std::pair<bool, Address> t = getCFT();
    return isCall() && t.first && t.second == current + curInsn().size();
}

bool IA_BRN::isRealCall() const { return isCall() && !isFakeCall() && !isThunk(); }

// A call whose target loads the return address into a register and returns, such as 8b 1c 24 c3,
// mov (%esp),%ebx and ret; there 0x1c & 0xc7 is 0x04.
bool IA_BRN::isThunk() const {
    std::pair<bool, Address> t = getCFT();
    if (!isCall() || !t.first)
        return false;
    std::size_t n = readable(t.second, 5);
    if (n < 4)
        return false;
    const unsigned char *p = instructionSource->instructionBytes(t.second);
    std::size_t i = 0;
    // Skips a REX prefix, 40 to 4f; with it the sequence takes five bytes, hence the five asked
    // for.
    if (curInsn().getArch() == Arch_x86_64 && (p[0] & 0xf0) == 0x40)
        ++i;
    // 8B /r with mod 00 and a SIB byte 24: mov (%esp),%reg (or (%rsp) in 64-bit code).
    return i + 4 <= n && p[i] == 0x8b && (p[i + 1] & 0xc7) == 0x04 && p[i + 2] == 0x24 && p[i + 3] == 0xc3;
}

// A branch counts when its direct target is the entry of another function or lies outside the code
// region; without a known target the answer is false. Answers are stored by edge type, and a
// stored one returns before either counter moves.
bool IA_BRN::isTailCall(const Function *context, EdgeTypeEnum type, unsigned, const std::set<Address> &) const {
    if (type != DIRECT && type != INDIRECT && type != COND_TAKEN)
        return false;
    auto cached = tailCalls.find(type);
    if (cached != tailCalls.end())
        return cached->second;
    if (codeObject && codeObject->cs())
        codeObject->cs()->incrementCounter(PARSE_TAILCALL_COUNT);
    std::pair<bool, Address> t = getCFT();
    bool answer = false;
    if (isBranch() && t.first) {
        Function *callee = codeObject ? codeObject->findFuncByEntry(codeRegion, t.second) : nullptr;
        answer = (callee && callee != context) || (codeRegion && !codeRegion->holdsAddress(t.second));
    }
    if (!answer && codeObject && codeObject->cs())
        codeObject->cs()->incrementCounter(PARSE_TAILCALL_FAIL);
    tailCalls[type] = answer;
    return answer;
}

// An indirect call adds only CALL_FT, as its target is unknown. A 2-byte conditional jump at
// 0x1000 to 0x1012 adds COND_TAKEN to 0x1012 and COND_NOT_TAKEN to 0x1002.
void IA_BRN::getNewEdges(std::vector<std::pair<Address, EdgeTypeEnum>> &outEdges, Function *context, Block *,
                         unsigned num_insns, const std::set<Address> &knownTargets) const {
    std::pair<bool, Address> t = getCFT();
    Address next = current + curInsn().size();
    if (isCall()) {
        if (isThunk())
            return;
        if (t.first)
            outEdges.emplace_back(t.second, CALL);
        outEdges.emplace_back(next, CALL_FT);
    } else if (isReturn(context, currentBlock)) {
        // The 0 is a placeholder, since the instruction does not tell where a return leads.
        outEdges.emplace_back(0, RET);
    } else if (isBranch()) {
        if (!t.first)
            return; // an indirect jump: its targets are the jump-table analysis's to find
        if (isConditional()) {
            outEdges.emplace_back(t.second, COND_TAKEN);
            outEdges.emplace_back(next, COND_NOT_TAKEN);
        } else {
            outEdges.emplace_back(t.second, DIRECT);
        }
    } else if (!isAbort() && !isInvalidInsn()) {
        outEdges.emplace_back(next, FALLTHROUGH);
    }
    (void)num_insns;
    (void)knownTargets;
}

} // namespace InsnAdapter
} // namespace Travex
