// Stand-in for the parser core's adapter over decoded instructions: it walks the instructions
// of a block one by one and answers the adapter's questions from the decoded x86 and x86-64
// instructions. Where it has no fact (return-address saves, delay slots) it answers false.
#ifndef TRAVEX_CORE_IA_BRN_H
#define TRAVEX_CORE_IA_BRN_H

#include "InstructionAdapter.h"
#include "InstructionDecoder.h"

#include <map>
#include <utility>
#include <vector>

namespace Travex {
namespace InsnAdapter {

class IA_BRN : public InstructionAdapter {
public:
    /** dec reads the bytes from start on; the first instruction is decoded at once. */
    IA_BRN(const Brennac::InstructionDecoder &dec, Address start, Varnel::CodeObject *o, Varnel::CodeRegion *r,
           InstructionSource *isrc, Varnel::Block *curBlk);
    IA_BRN(const IA_BRN &) = default;
    ~IA_BRN() override;

    /** The adapter for arch (x86 and x86-64; an IA_power for 32- and 64-bit PowerPC), owned by
     *  the caller; null for another architecture. */
    static IA_BRN *makePlatformIA_BRN(Architecture arch, const Brennac::InstructionDecoder &dec, Address start,
                                      Varnel::CodeObject *o, Varnel::CodeRegion *r, InstructionSource *isrc,
                                      Varnel::Block *curBlk);

    const Brennac::Instruction &curInsn() const { return allInsns.back().second; }
    /** (address, instruction) pairs decoded since the adapter was made, in order. */
    const std::vector<std::pair<Address, Brennac::Instruction>> &decodedInsns() const { return allInsns; }

    const Brennac::Instruction &getInstruction() const override { return curInsn(); }
    bool hasCFT() const override;
    std::size_t getSize() const override { return curInsn().size(); }
    bool isFrameSetupInsn() const override { return isFrameSetupInsn(curInsn()); }
    bool isInvalidInsn() const override;
    bool isAbort() const override;
    bool isGarbageInsn() const override;
    void getNewEdges(std::vector<std::pair<Address, Varnel::EdgeTypeEnum>> &outEdges, Varnel::Function *context,
                     Varnel::Block *currBlk, unsigned num_insns, const std::set<Address> &knownTargets) const override;
    bool isDynamicCall() const override;
    bool isAbsoluteCall() const override { return false; }
    bool simulateJump() const override { return false; }
    void advance() override;
    bool retreat() override;
    bool isNop() const override;
    bool isLeave() const override;
    bool isDelaySlot() const override { return false; }
    bool isRelocatable(Varnel::InstrumentableLevel lvl) const override { return lvl != Varnel::HAS_BR_INDIR; }
    std::pair<bool, Address> getCFT() const override;
    bool isStackFramePreamble() const override;
    bool savesFP() const override;
    bool cleansStack() const override;
    bool isConditional() const override;
    bool isBranch() const override;
    bool isInterruptOrSyscall() const override;
    bool isCall() const override;
    bool isReturnAddrSave(Address &) const override { return false; }
    bool isTailCall(const Varnel::Function *context, Varnel::EdgeTypeEnum type, unsigned num_insns,
                    const std::set<Address> &knownTargets) const override;
    bool isReturn(Varnel::Function *context, Varnel::Block *currBlk) const override;
    bool isRealCall() const override;

    virtual IA_BRN *clone() const { return new IA_BRN(*this); }
    virtual bool sliceReturn(Varnel::Block *, Address, Varnel::Function *) const { return false; }
    virtual bool isIATcall(std::string &) const { return false; }
    /** A call whose target is mov (%esp),%reg; ret: it loads its own return address. */
    virtual bool isThunk() const;
    virtual bool isFrameSetupInsn(const Brennac::Instruction &insn) const;
    /** A call to the very next instruction (it only pushes the address). */
    virtual bool isFakeCall() const;
    virtual bool isLinkerStub() const { return false; }

protected:
    unsigned category() const;
    /** The bytes at a, at most want of them; fewer near the end of what the source holds. */
    std::size_t readable(Address a, std::size_t want) const;

    Brennac::InstructionDecoder dec;
    std::vector<std::pair<Address, Brennac::Instruction>> allInsns;
    mutable std::map<Varnel::EdgeTypeEnum, bool> tailCalls;
};

} // namespace InsnAdapter
} // namespace Travex

#endif
