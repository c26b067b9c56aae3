// The PowerPC logical, shift and rotate processors. Only srawi touches XER (its carry bit CA);
// the record forms set CR0 from the result last. Rotate masks are built from the instruction's
// constant MB and ME while it is processed, not symbolically.
//
// rldicr (keys 343, 345, 347) is modelled as a 32-bit rotate without a mask: a 32-bit model of
// 64-bit instructions, right for small values shifted left (the index scaling of jump tables)
// and not for values whose bits reach the mask.
#include "omber/semantics/DispatcherPowerpcOperands.h"

#include "omber/util/Assert.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace Powerpc {

using BaseSemantics::SValuePtr;

namespace {

// Operand @p i's low 16 bits in the high half of a word whose low half is 0.
SValuePtr shiftedImmediate(P::D d, P::Ops ops, P::A args, std::size_t i) {
    return ops->concat(ops->number_(16, 0), ops->extract(operand(d, args, i), 0, 16));
}

void writeResult(P::D d, P::A args, const SValuePtr &r, bool record) {
    d->write(args[0], r);
    if (record)
        d->record(r);
}

// The value of a mask bound, which must be an integer constant; @p note names it.
std::uint8_t maskBound(QvAsmExpression *e, const char *note) {
    QvAsmIntegerValueExpression *v = isQvAsmIntegerValueExpression(e);
    if (!v)
        TINDLE_ASSERT_FAIL_("null pointer", "", note);
    return std::uint8_t(v->get_absoluteValue());
}

// The rotate mask of PowerPC bits MB to ME (bit 0 the most significant), wrapping round when
// ME < MB; MB is looked at first.
std::uint32_t rotateMask(P::A args) {
    const unsigned mb = maskBound(args[3], "mb");
    const unsigned me = maskBound(args[4], "me");
    std::uint32_t mask = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const bool in = me >= mb ? (bit >= mb && bit <= me) : (bit >= mb || bit <= me);
        if (in)
            mask |= std::uint32_t(1) << (31 - bit);
    }
    return mask;
}

// A rotate amount: bits 0 to 5 of operand 2.
SValuePtr rotateAmount(P::D d, P::Ops ops, P::A args) {
    return ops->extract(operand(d, args, 2), 0, 5);
}

// slw and srw: bits 0 to 5 of operand 2 give the amount, and bit 5 set gives 0.
template <typename Shift>
void shiftWord(P::D d, P::Ops ops, P::A args, Shift shift) {
    SValuePtr n = ops->extract(operand(d, args, 2), 0, 6);
    SValuePtr s = ops->extract(n, 0, 5);
    SValuePtr shifted = shift(operand(d, args, 1), s);
    d->write(args[0], ops->ite(ops->extract(n, 5, 6), ops->number_(32, 0), shifted));
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Logical
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_and::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    writeResult(d, args, ops->and_(a, b), recordFlag);
}

void IP_andc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr complement = ops->invert(operand(d, args, 2));
    SValuePtr a = operand(d, args, 1);
    writeResult(d, args, ops->and_(a, complement), recordFlag);
}

void IP_andis::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1);
    writeResult(d, args, ops->and_(a, shiftedImmediate(d, ops, args, 2)), recordFlag);
}

void IP_or::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    writeResult(d, args, ops->or_(a, b), recordFlag);
}

void IP_orc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->or_(a, ops->invert(b)));
}

void IP_oris::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1);
    d->write(args[0], ops->or_(a, shiftedImmediate(d, ops, args, 2)));
}

void IP_nor::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->invert(ops->or_(a, b)));
}

void IP_xor::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    writeResult(d, args, ops->xor_(a, b), recordFlag);
}

void IP_xoris::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1);
    d->write(args[0], ops->xor_(a, shiftedImmediate(d, ops, args, 2)));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Shifts
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_slw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    shiftWord(d, ops, args,
              [ops](const SValuePtr &v, const SValuePtr &s) { return ops->shiftLeft(v, s); });
}

void IP_srw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    shiftWord(d, ops, args,
              [ops](const SValuePtr &v, const SValuePtr &s) { return ops->shiftRight(v, s); });
}

void IP_srawi::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr s = operand(d, args, 1);
    SValuePtr amount = ops->extract(operand(d, args, 2), 0, 5);
    SValuePtr sign = ops->extract(s, 31, 32);
    SValuePtr lostMask = ops->invert(ops->shiftLeft(ops->number_(32, 0xffffffff), amount));
    SValuePtr lost = ops->and_(s, lostMask);
    SValuePtr carry = ops->and_(ops->invert(ops->equalToZero(lost)), sign);
    d->write(args[0], ops->shiftRightArithmetic(s, amount));
    writeCarry(d, ops, carry);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Rotates
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_rlwinm::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 5);
    SValuePtr s = operand(d, args, 1);
    SValuePtr sh = rotateAmount(d, ops, args);
    const std::uint32_t mask = rotateMask(args);
    SValuePtr masked = ops->and_(ops->rotateLeft(s, sh), ops->number_(32, mask));
    writeResult(d, args, masked, recordFlag);
}

void IP_rlwimi::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 5);
    SValuePtr s = operand(d, args, 1);
    SValuePtr old = operand(d, args, 0);
    SValuePtr sh = rotateAmount(d, ops, args);
    SValuePtr mask = ops->number_(32, rotateMask(args));
    SValuePtr inserted = ops->and_(ops->rotateLeft(s, sh), mask);
    SValuePtr kept = ops->and_(old, ops->invert(mask));
    d->write(args[0], ops->or_(inserted, kept));
}

void IP_rldicr::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 4);
    SValuePtr s = operand(d, args, 1);
    d->write(args[0], ops->rotateLeft(s, rotateAmount(d, ops, args)));
}

} // namespace Powerpc
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
