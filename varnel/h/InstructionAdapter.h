// The architecture-neutral view of one instruction at a time that the parser uses while it
// walks the instructions of a block. The base keeps the position and the context and combines
// the derived adapter's answers: return status, instrumentation level, unresolved control flow
// and the address steps.
#ifndef TRAVEX_VARNEL_INSTRUCTIONADAPTER_H
#define TRAVEX_VARNEL_INSTRUCTIONADAPTER_H

#include "CFG.h"
#include "Instruction.h"

#include <map>
#include <set>
#include <utility>

namespace Travex {
namespace InsnAdapter {

class InstructionAdapter {
public:
    InstructionAdapter(Address start, Varnel::CodeObject *o, Varnel::CodeRegion *r, InstructionSource *isrc,
                       Varnel::Block *curBlk);
    virtual ~InstructionAdapter();

    /** Starts again at start in a new context; allocates nothing. */
    void reset(Address start, Varnel::CodeObject *o, Varnel::CodeRegion *r, InstructionSource *isrc,
               Varnel::Block *curBlk);

    virtual const Brennac::Instruction &getInstruction() const = 0;
    virtual bool hasCFT() const = 0;
    virtual std::size_t getSize() const = 0;
    virtual bool isFrameSetupInsn() const = 0;
    virtual bool isInvalidInsn() const = 0;
    virtual bool isAbort() const = 0;
    virtual bool isGarbageInsn() const = 0;
    /** Appends the (target, type) pairs of the current instruction's edges. */
    virtual void getNewEdges(std::vector<std::pair<Address, Varnel::EdgeTypeEnum>> &outEdges,
                             Varnel::Function *context, Varnel::Block *currBlk, unsigned num_insns,
                             const std::set<Address> &knownTargets) const = 0;
    virtual bool isDynamicCall() const = 0;
    virtual bool isAbsoluteCall() const = 0;
    virtual Varnel::InstrumentableLevel getInstLevel(Varnel::Function *context, unsigned num_insns) const;
    virtual Varnel::FuncReturnStatus getReturnStatus(Varnel::Function *context, unsigned num_insns) const;
    virtual bool hasUnresolvedControlFlow(Varnel::Function *context, unsigned num_insns) const;
    virtual bool isNopJump() const { return false; }
    virtual bool simulateJump() const = 0;
    virtual void advance() = 0;
    virtual bool retreat() = 0;
    virtual bool isNop() const = 0;
    virtual bool isLeave() const = 0;
    virtual bool isDelaySlot() const = 0;
    virtual bool isRelocatable(Varnel::InstrumentableLevel lvl) const = 0;
    virtual Address getAddr() const;
    virtual Address getPrevAddr() const;
    virtual Address getNextAddr() const;
    /** (known, target) of the current instruction's control transfer. */
    virtual std::pair<bool, Address> getCFT() const = 0;
    virtual bool isStackFramePreamble() const = 0;
    virtual bool savesFP() const = 0;
    virtual bool cleansStack() const = 0;
    virtual bool isConditional() const = 0;
    virtual bool isBranch() const = 0;
    virtual bool isInterruptOrSyscall() const = 0;
    virtual bool isCall() const = 0;
    virtual bool isReturnAddrSave(Address &ret_addr) const = 0;
    virtual bool isTailCall(const Varnel::Function *context, Varnel::EdgeTypeEnum type, unsigned num_insns,
                            const std::set<Address> &knownTargets) const = 0;
    virtual bool isReturn(Varnel::Function *context, Varnel::Block *currBlk) const = 0;
    virtual bool isRealCall() const = 0;

protected:
    /** The base part of a derived advance: the old current becomes the previous address and
     *  the current instruction's flags and cached answers are void. */
    void advanceBase();
    /** The base part of a derived retreat: nothing can be undone here. */
    bool retreatBase() { return false; }

    Address current;
    Address previous;
    mutable bool jumpTableAttempted;
    mutable bool jumpTableResolved;
    mutable bool cachedAnswerA;
    mutable bool cachedAnswerAValid;
    mutable bool cachedAnswerB;
    mutable bool cachedAnswerBValid;
    Varnel::CodeObject *codeObject;
    Varnel::CodeRegion *codeRegion;
    InstructionSource *instructionSource;
    Varnel::Block *currentBlock;
};

} // namespace InsnAdapter
} // namespace Travex

#endif
