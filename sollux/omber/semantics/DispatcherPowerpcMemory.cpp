// The PowerPC load, store and move processors. Plain forms go through the dispatcher's read and
// write; the update forms compute the effective address and the stored value before any write
// and then write the address back into the base register, after the loaded register, so that a
// base that is also the destination ends up holding the address. The multiple-word forms visit
// registers upward from the named one with addresses upward by 4 and leave the base alone.
//
// Key 404 is the conditional store (stwcx.). The store is modelled as done, so CR0 reports
// success: EQ with XER's SO.
#include "omber/semantics/DispatcherPowerpcOperands.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"
#include "omber/util/Assert.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace Powerpc {

using BaseSemantics::SValuePtr;

namespace {

SValuePtr zeroExtended(P::Ops ops, const SValuePtr &v, std::size_t nbits) {
    return ops->concat(v, ops->number_(32 - nbits, 0));
}

SValuePtr loadWord(P::Ops ops, const SValuePtr &address) {
    return ops->readMemory(RegisterDescriptor(), address, ops->undefined_(32), ops->boolean_(true));
}

void storeWord(P::Ops ops, const SValuePtr &address, const SValuePtr &v) {
    ops->writeMemory(RegisterDescriptor(), address, v, ops->boolean_(true));
}

// The base register of an update form's memory operand (operand 1): the left side of its
// address, which must be an addition.
QvAsmExpression *updatedBase(P::A args) {
    QvAsmMemoryReferenceExpression *mre = isQvAsmMemoryReferenceExpression(args[1]);
    QvAsmBinaryAdd *binaryAdd = mre ? isQvAsmBinaryAdd(mre->get_address()) : nullptr;
    if (!binaryAdd)
        TINDLE_ASSERT_FAIL_("null pointer", "", "binaryAdd");
    return binaryAdd->get_lhs();
}

// Operand 0 of the multiple-word forms, which must be a general register; @p condition is the
// check's text.
RegisterDescriptor firstRegister(P::A args, const char *condition) {
    QvAsmRegisterReferenceExpression *reg = isQvAsmRegisterReferenceExpression(args[0]);
    if (!(reg && reg->get_descriptor().get_major() == powerpc_regclass_gpr))
        TINDLE_ASSERT_FAIL_("assertion failed", condition, "");
    return reg->get_descriptor();
}

// Calls @p each with every register from operand 0's up to r31 and its word's address.
template <typename Each>
void eachWord(P::Ops ops, const SValuePtr &ea, const RegisterDescriptor &first, Each each) {
    for (unsigned r = first.get_minor(); r <= 31; ++r) {
        SValuePtr address = ops->add(ea, ops->number_(32, 4 * (r - first.get_minor())));
        each(RegisterDescriptor(first.get_major(), r, first.get_offset(), first.get_nbits()), address);
    }
}

} // namespace

void IP_lbz::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[0], zeroExtended(ops, d->read(args[1], 8), 8));
}

void IP_lhz::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[0], zeroExtended(ops, d->read(args[1], 16), 16));
}

void IP_lha::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[0], ops->signExtend(d->read(args[1], 16), 32));
}

void IP_move::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    (void)ops;
    d->write(args[0], operand(d, args, 1));
}

void IP_stb::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[1], ops->extract(operand(d, args, 0), 0, 8));
}

void IP_sth::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[1], ops->extract(operand(d, args, 0), 0, 16));
}

void IP_stw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[1], operand(d, args, 0));
    if (insn->get_kind() == powerpc_stwcx_record) {
        SValuePtr so = ops->extract(ops->readRegister(d->xerReg), 31, 32);
        ops->writeRegister(d->cr0Reg, ops->concat(so, ops->number_(3, 1)));
    }
}

void IP_stwu::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    QvAsmExpression *base = updatedBase(args);
    SValuePtr ea = d->effectiveAddress(args[1], 32);
    SValuePtr v = operand(d, args, 0);
    storeWord(ops, ea, v);
    d->write(base, ea);
}

void IP_lwzu::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    QvAsmExpression *base = updatedBase(args);
    SValuePtr ea = d->effectiveAddress(args[1], 32);
    d->write(args[0], loadWord(ops, ea));
    d->write(base, ea);
}

void IP_lbzu::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    QvAsmExpression *base = updatedBase(args);
    SValuePtr ea = d->effectiveAddress(args[1], 32);
    d->write(args[0], zeroExtended(ops, d->read(args[1], 8), 8));
    d->write(base, ea);
}

void IP_lmw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr ea = d->effectiveAddress(args[1], 32);
    RegisterDescriptor first =
        firstRegister(args, "required: rt && rt->get_descriptor().get_major() == powerpc_regclass_gpr");
    eachWord(ops, ea, first, [ops](const RegisterDescriptor &reg, const SValuePtr &address) {
        ops->writeRegister(reg, loadWord(ops, address));
    });
}

void IP_stmw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr ea = d->effectiveAddress(args[1], 32);
    RegisterDescriptor first =
        firstRegister(args, "required: rs && rs->get_descriptor().get_major() == powerpc_regclass_gpr");
    eachWord(ops, ea, first, [ops](const RegisterDescriptor &reg, const SValuePtr &address) {
        storeWord(ops, address, ops->readRegister(reg));
    });
}

} // namespace Powerpc
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
