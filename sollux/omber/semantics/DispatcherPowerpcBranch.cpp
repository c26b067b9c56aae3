// The PowerPC branch and system-call processors. A branch writes the link register first when
// its link flag is on, then the count register when it uses it, then "iar": the target, or for
// a condition that fails the fall-through address.
//
// The fall-through is the constant address + 4, and the count register's test reads the value
// just written (the decrement cut to 32 bits): under the symbolic-evaluation state a read of
// "iar" or CTR gives the value at the instruction's start, so reading them back would make
// bdnz branch with CTR = 1 and fall through to the branch itself.
#include "omber/semantics/DispatcherPowerpcOperands.h"

#include "omber/util/Assert.h"

#include <functional>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace Powerpc {

using BaseSemantics::SValuePtr;

namespace {

// BO bits: ignore the condition bit, the value it must have, leave CTR alone, branch on CTR
// zero.
const std::uint64_t boIgnoreCondition = 0x10, boConditionValue = 0x08, boKeepCount = 0x04,
                    boCountZero = 0x02;

SValuePtr address(P::Ops ops, P::I insn) { return ops->number_(32, insn->get_address()); }
SValuePtr fallThrough(P::Ops ops, P::I insn) {
    return ops->number_(32, std::uint32_t(insn->get_address() + 4));
}

void writeLink(P::D d, P::Ops ops, P::I insn, bool link) {
    if (link)
        ops->writeRegister(d->lrReg, fallThrough(ops, insn));
}

std::uint64_t branchOptions(P::A args) {
    QvAsmIntegerValueExpression *bo = isQvAsmIntegerValueExpression(args[0]);
    if (!bo)
        TINDLE_ASSERT_FAIL_("null pointer", "", "byteValue");
    return bo->get_absoluteValue();
}

// Whether the count register lets the branch go; decrements it first unless BO keeps it.
SValuePtr countOk(P::D d, P::Ops ops, std::uint64_t bo) {
    if (bo & boKeepCount)
        return ops->boolean_(true);
    SValuePtr ctr =
        ops->extract(ops->add(ops->readRegister(d->ctrReg), ops->number_(32, 0xffffffff)), 0, 32);
    ops->writeRegister(d->ctrReg, ctr);
    SValuePtr zero = ops->equalToZero(ctr);
    return (bo & boCountZero) ? zero : ops->invert(zero);
}

// Whether the condition bit (operand 1) lets the branch go.
SValuePtr conditionOk(P::Ops ops, P::A args, std::uint64_t bo) {
    QvAsmRegisterReferenceExpression *bi = isQvAsmRegisterReferenceExpression(args[1]);
    if (!(bi && bi->get_descriptor().get_major() == powerpc_regclass_cr &&
          bi->get_descriptor().get_nbits() == 1))
        TINDLE_ASSERT_FAIL_("assertion failed",
                            "required: bi && bi->get_descriptor().get_major() == powerpc_regclass_cr && bi->get_descriptor().get_nbits() == 1",
                            "");
    SValuePtr bit = ops->readRegister(bi->get_descriptor());
    if (bo & boIgnoreCondition)
        return ops->boolean_(true);
    return (bo & boConditionValue) ? bit : ops->invert(bit);
}

// The conditional branch to @p target (computed before any write) under BO, CTR and the bit.
void branchConditionally(P::D d, P::Ops ops, P::I insn, P::A args, bool link, bool useCount,
                         const std::function<SValuePtr()> &target) {
    writeLink(d, ops, insn, link);
    const std::uint64_t bo = branchOptions(args);
    SValuePtr ctrOk = useCount ? countOk(d, ops, bo) : ops->boolean_(true);
    SValuePtr condOk = conditionOk(ops, args, bo);
    SValuePtr to = target();
    ops->writeRegister(d->iarReg, ops->ite(ops->and_(ctrOk, condOk), to, fallThrough(ops, insn)));
}

} // namespace

void IP_b::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 1);
    writeLink(d, ops, insn, linkFlag);
    ops->writeRegister(d->iarReg, ops->add(operand(d, args, 0), address(ops, insn)));
}

void IP_ba::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 1);
    writeLink(d, ops, insn, linkFlag);
    ops->writeRegister(d->iarReg, operand(d, args, 0));
}

void IP_bc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    branchConditionally(d, ops, insn, args, linkFlag, true,
                        [&] { return ops->add(operand(d, args, 2), address(ops, insn)); });
}

void IP_bca::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    branchConditionally(d, ops, insn, args, linkFlag, true, [&] { return operand(d, args, 2); });
}

void IP_bcctr::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    branchConditionally(d, ops, insn, args, linkFlag, false, [&] {
        return ops->and_(ops->readRegister(d->ctrReg), ops->number_(32, 0xfffffffc));
    });
}

void IP_bclr::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    // The return address as it was before this instruction's own link write.
    SValuePtr target = ops->and_(ops->readRegister(d->lrReg), ops->number_(32, 0xfffffffc));
    branchConditionally(d, ops, insn, args, linkFlag, true, [&] { return target; });
}

void IP_sc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 1);
    QvAsmIntegerValueExpression *bv = isQvAsmIntegerValueExpression(args[0]);
    if (!bv)
        TINDLE_ASSERT_FAIL_("null pointer", "", "bv");
    (void)d;
    ops->interrupt(0, int(bv->get_absoluteValue()));
}

} // namespace Powerpc
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
