// The instruction adapter for PowerPC code. It answers the questions in which PowerPC differs
// from the common adapter over decoded instructions: whether a branch is a tail call, whether
// a blr returns from the function (by a scan of its block, else by a backward slice of its
// target), and whether an mflr saves the link register to the stack. The x86-only questions
// (frame set-up, no-operations, thunks, linker stubs, import calls) answer false.
#ifndef TRAVEX_VARNEL_IA_POWER_H
#define TRAVEX_VARNEL_IA_POWER_H

#include "IA_BRN.h"
#include "Register.h"
#include "TrxAST.h"
#include "slicing.h"

namespace Travex {
namespace InsnAdapter {

/** The link register, r1 (the stack) and r11 of 32-bit PowerPC, made once when the program
 *  loads; the tests use these identities for all PowerPC code. */
extern const Brennac::RegisterAST::Ptr ppc32_LR;
extern const Brennac::RegisterAST::Ptr ppc32_SP;
extern const Brennac::RegisterAST::Ptr ppc32_R11;

class IA_power : public IA_BRN {
public:
    IA_power(const Brennac::InstructionDecoder &dec, Address start, Varnel::CodeObject *o,
             Varnel::CodeRegion *r, InstructionSource *isrc, Varnel::Block *curBlk);
    IA_power(const IA_power &) = default;
    ~IA_power() override;

    bool isNopJump() const override { return false; }
    bool isNop() const override { return false; }
    bool isStackFramePreamble() const override { return false; }
    bool savesFP() const override { return false; }
    bool cleansStack() const override { return false; }
    /** An mflr whose register the following instructions store through r1 before any control
     *  transfer or overwrite; ret_addr is then the mflr's address. */
    bool isReturnAddrSave(Address &ret_addr) const override;
    bool isTailCall(const Varnel::Function *context, Varnel::EdgeTypeEnum type, unsigned num_insns,
                    const std::set<Address> &knownTargets) const override;
    /** A blr that returns: in a leaf, after a reload of the link register from the stack, or
     *  where the slice of its target shows the entry value of the link register. Clears the
     *  function's slice flag after slicing. */
    bool isReturn(Varnel::Function *context, Varnel::Block *currBlk) const override;

    IA_power *clone() const override { return new IA_power(*this); }
    /** Whether the backward slice of the block's last instruction shows the link register's
     *  entry value (or the saved slot) as its target. */
    bool sliceReturn(Varnel::Block *bit, Address ret_addr, Varnel::Function *func) const override;
    bool isIATcall(std::string &) const override { return false; }
    bool isThunk() const override { return false; }
    using IA_BRN::isFrameSetupInsn;
    bool isFrameSetupInsn(const Brennac::Instruction &) const override { return false; }
    bool isFakeCall() const override { return false; }
    bool isLinkerStub() const override { return false; }
};

/** PowerPC code has no linker stubs this adapter knows: sets addr to 0 and answers false. */
bool checkLinkerStub(void *insn, Address &addr);

/** Judges the expanded target of a blr: 2 when it is the link register as it stood at the
 *  function's mflr or the value of the stack slot at offset 4 (either may be masked with the
 *  32-bit 0xFFFFFFFC), 3 for a constant, 1 otherwise. */
class PPC_BLR_Visitor : public ASTVisitor {
public:
    enum Verdict { undecided = 0, notReturn = 1, isReturn = 2, constant = 3 };

    explicit PPC_BLR_Visitor(Address savedReturnAddr) : savedReturnAddr(savedReturnAddr), state(undecided) {}

    ASTPtr visit(AST *) override;
    ASTPtr visit(Sollux::BottomAST *) override;
    ASTPtr visit(Sollux::ConstantAST *) override;
    ASTPtr visit(Sollux::VariableAST *) override;
    ASTPtr visit(Sollux::OmberAST *) override;
    ASTPtr visit(InputVariableAST *) override { return ASTPtr(); }
    ASTPtr visit(ReferenceAST *) override { return ASTPtr(); }
    ASTPtr visit(StpAST *) override { return ASTPtr(); }
    ASTPtr visit(YicesAST *) override { return ASTPtr(); }
    ASTPtr visit(SemanticsAST *) override { return ASTPtr(); }
    ~PPC_BLR_Visitor() override {}

    Address savedReturnAddr;
    int state;
};

} // namespace InsnAdapter

/** The slicing predicates of the blr target's slice: widen wherever an input is more than one
 *  location. */
class PPCReturnPredicates : public Slicer::Predicates {
public:
    bool widenAtPoint(Assignment::Ptr a) override;
    ~PPCReturnPredicates() override {}
};

} // namespace Travex

#endif
