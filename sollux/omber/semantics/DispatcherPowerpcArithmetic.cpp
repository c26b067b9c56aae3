// The PowerPC integer processors: additions and subtractions with and without the carry bit,
// negation, products, quotients, the leading-zero count, the compares and the move from the
// condition register.
//
// XER's carry bit CA (bit 29) is the only XER bit these processors change; an instruction that
// sets it writes its destination first and XER after, and a record form sets CR0 last.
#include "omber/semantics/DispatcherPowerpcOperands.h"

#include "omber/util/Assert.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace Powerpc {

using BaseSemantics::SValuePtr;

namespace {

// The low 16 bits of the immediate operand @p i, sign-extended to 32.
SValuePtr signedImmediate(P::D d, P::Ops ops, P::A args, std::size_t i) {
    return ops->signExtend(ops->extract(operand(d, args, i), 0, 16), 32);
}

SValuePtr carryBit(P::D d, P::Ops ops) {
    return ops->extract(ops->readRegister(d->xerReg), 29, 30);
}

// The carry family: operand 0 = a + b + carry-in, CA = the carry out of bit 31, then CR0 from
// the sum when @p record.
void addWithCarry(P::D d, P::Ops ops, P::A args, const SValuePtr &a, const SValuePtr &b,
                  const SValuePtr &carryIn, bool record) {
    SValuePtr carries = ops->number_(32, 0);
    SValuePtr sum = ops->addWithCarries(a, b, carryIn, carries);
    SValuePtr carryOut = ops->extract(carries, 31, 32);
    d->write(args[0], sum);
    writeCarry(d, ops, carryOut);
    if (record)
        d->record(sum);
}

// The 4-bit field of a compare of a with b: LT 8, GT 4, EQ 2, SO 1. A signed order compares
// the values with their sign bits flipped as unsigned numbers.
SValuePtr compareField(P::D d, P::Ops ops, SValuePtr a, SValuePtr b, bool isSigned) {
    SValuePtr carries = ops->number_(32, 0);
    SValuePtr noCarry = ops->boolean_(false);
    SValuePtr biasedA = a, biasedB = b;
    if (isSigned) {
        biasedA = ops->xor_(a, ops->number_(32, 0x80000000));
        biasedB = ops->xor_(b, ops->number_(32, 0x80000000));
    }
    // NOT a + b carries out of bit 31 exactly when b > a.
    ops->addWithCarries(ops->invert(biasedA), biasedB, noCarry, carries);
    SValuePtr lt = ops->extract(carries, 31, 32);
    SValuePtr order = ops->ite(lt, ops->number_(3, 4), ops->number_(3, 2));
    SValuePtr eq = ops->equalToZero(ops->xor_(a, b));
    SValuePtr field = ops->ite(eq, ops->number_(3, 1), order);
    SValuePtr so = ops->extract(ops->readRegister(d->xerReg), 31, 32);
    return ops->concat(so, field);
}

// Writes the field of a compare of a with b to operand 0, which must name a 4-bit condition
// register field; @p condition is the check's text as the compare states it.
void writeCompare(P::D d, P::Ops ops, P::A args, const SValuePtr &a, const SValuePtr &b,
                  bool isSigned, const char *condition) {
    SValuePtr field = compareField(d, ops, a, b, isSigned);
    QvAsmRegisterReferenceExpression *bf = isQvAsmRegisterReferenceExpression(args[0]);
    if (!(bf && bf->get_descriptor().get_major() == powerpc_regclass_cr &&
          bf->get_descriptor().get_nbits() == 4))
        TINDLE_ASSERT_FAIL_("assertion failed", condition, "");
    ops->writeRegister(bf->get_descriptor(), field);
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// The carry family
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_addc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr b = operand(d, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, a, b, ops->boolean_(false), false);
}

void IP_adde::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr carryIn = carryBit(d, ops);
    SValuePtr b = operand(d, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, a, b, carryIn, false);
}

void IP_addic::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr b = signedImmediate(d, ops, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, a, b, ops->boolean_(false), recordFlag);
}

void IP_addme::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr carryIn = carryBit(d, ops);
    SValuePtr a = operand(d, args, 1);
    addWithCarry(d, ops, args, a, ops->number_(32, 0xffffffff), carryIn, false);
}

void IP_addze::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr carryIn = carryBit(d, ops);
    SValuePtr a = operand(d, args, 1);
    addWithCarry(d, ops, args, a, ops->number_(32, 0), carryIn, false);
}

// The subtract-from forms: operand 2 - operand 1 as NOT operand 1 + operand 2 + 1 (or + CA),
// so CA is set when no borrow occurs.
void IP_subfc::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr b = operand(d, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, ops->invert(a), b, ops->boolean_(true), false);
}

void IP_subfe::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr carryIn = carryBit(d, ops);
    SValuePtr b = operand(d, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, ops->invert(a), b, carryIn, false);
}

void IP_subfic::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr b = signedImmediate(d, ops, args, 2), a = operand(d, args, 1);
    addWithCarry(d, ops, args, ops->invert(a), b, ops->boolean_(true), false);
}

void IP_subfze::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr carryIn = carryBit(d, ops);
    SValuePtr a = operand(d, args, 1);
    addWithCarry(d, ops, args, ops->invert(a), ops->number_(32, 0), carryIn, false);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Without the carry
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_add::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->add(a, b));
}

void IP_addi::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), imm = signedImmediate(d, ops, args, 2);
    d->write(args[0], ops->add(a, imm));
}

void IP_addis::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1);
    SValuePtr high = ops->concat(ops->number_(16, 0), ops->extract(operand(d, args, 2), 0, 16));
    d->write(args[0], ops->add(a, ops->signExtend(high, d->addressWidth())));
}

void IP_subf::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    SValuePtr difference = ops->add(ops->negate(a), b);
    d->write(args[0], difference);
    if (recordFlag)
        d->record(difference);
}

void IP_neg::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    d->write(args[0], ops->negate(operand(d, args, 1)));
}

void IP_mullw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->extract(ops->signedMultiply(a, b), 0, 32));
}

void IP_mulhw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->extract(ops->signedMultiply(a, b), 32, 64));
}

void IP_mulhwu::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->extract(ops->unsignedMultiply(a, b), 32, 64));
}

void IP_divw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->signedDivide(a, b));
}

void IP_divwu::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 3);
    SValuePtr a = operand(d, args, 1), b = operand(d, args, 2);
    d->write(args[0], ops->unsignedDivide(a, b));
}

void IP_cntlzw::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 2);
    SValuePtr v = operand(d, args, 1);
    // 31 - m for the highest set bit m, which XOR gives for m in 0..31.
    SValuePtr count = ops->xor_(ops->mostSignificantSetBit(v), ops->number_(32, 31));
    d->write(args[0], ops->ite(ops->equalToZero(v), ops->number_(32, 32), count));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Compares and the condition register
////////////////////////////////////////////////////////////////////////////////////////////////

void IP_cmp::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 4);
    SValuePtr a = operand(d, args, 2), b = operand(d, args, 3);
    writeCompare(d, ops, args, a, b, true,
                 "required: bf && bf->get_descriptor().get_major() == powerpc_regclass_cr && bf->get_descriptor().get_nbits() == 4");
}

void IP_cmpi::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 4);
    SValuePtr a = operand(d, args, 2), b = signedImmediate(d, ops, args, 3);
    writeCompare(d, ops, args, a, b, true,
                 "required: bf && bf->get_descriptor().get_major() == powerpc_regclass_cr && bf->get_descriptor().get_nbits() == 4");
}

void IP_cmpl::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 4);
    SValuePtr a = operand(d, args, 2), b = operand(d, args, 3);
    writeCompare(d, ops, args, a, b, false,
                 "required: bf && bf->get_descriptor().get_major() == powerpc_regclass_cr && bf->get_descriptor().get_nbits()==4");
}

void IP_mfcr::p(D d, Ops ops, I insn, A args) {
    assert_args(insn, args, 1);
    d->write(args[0], ops->readRegister(d->crReg));
}

} // namespace Powerpc
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
