// The AArch64 integer data-processing processors: add and subtract in their immediate,
// extended-register and shifted-register forms with the compare, negate and stack-pointer move
// aliases, add and subtract with carry, conditional compare and select, pc-relative addresses,
// the logical operations and the register and wide moves.
//
// The classes of one group share one body, and the instruction word, not the class, chooses
// the operation: bit 30 subtracts, the S bit or opc 3 sets the flags, N inverts the second
// logical operand, opc chooses the move-wide operation. Widths, shifts, extensions and
// immediates come with the operands, as read evaluates them.
//
// Order. Every operand is read before anything is written; the flags go in the order n, z, c,
// v, before the destination, which is written last.
#include "omber/semantics/DispatcherARM64.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace ARM64 {

using BaseSemantics::RiscOperators;
using BaseSemantics::SValuePtr;

namespace {

bool bitOf(std::uint32_t raw, unsigned n) { return (raw >> n) & 1; }

unsigned rd(std::uint32_t raw) { return raw & 0x1f; }

// The zero register: its 32-bit view serves as the zero operand of the 32- and 64-bit forms,
// its 64-bit view as the place a discarded result goes.
const RegisterDescriptor zeroRegister32(armv8_regclass_gpr, 31, 0, 32);
const RegisterDescriptor zeroRegister64(armv8_regclass_gpr, 31, 0, 64);

struct Flags {
    SValuePtr n, z, c, v;
};

void writeFlags(DispatcherARM64 *d, const Flags &f) {
    d->writeRegister(d->nRegister(), f.n);
    d->writeRegister(d->zRegister(), f.z);
    d->writeRegister(d->cRegister(), f.c);
    d->writeRegister(d->vRegister(), f.v);
}

// operand1 + operand2 + 0, or operand1 + NOT(operand2) + 1 where bit 30 is set.
SValuePtr addOrSubtract(DispatcherARM64 *d, RiscOperators *ops, const SValuePtr &operand1,
                        SValuePtr operand2, std::uint32_t raw, Flags &f) {
    const bool subtract = bitOf(raw, 30);
    if (subtract)
        operand2 = d->NOT(operand2);
    SValuePtr carryIn = ops->boolean_(false);
    return d->doAddOperation(operand1, operand2, subtract, carryIn, f.n, f.z, f.c, f.v);
}

// The result of an unflagged immediate or extended-register form (and of the stack-pointer
// move and the logical immediates) with Rd = 31 goes to the stack pointer; operand 0 names
// the zero register's place there only in the flag-setting words.
void writeResult(DispatcherARM64 *d, QvAsmExpression *destination, const SValuePtr &result,
                 std::uint32_t raw, bool setsFlags, bool stackPointerForm) {
    if (!setsFlags && stackPointerForm && rd(raw) == 31)
        d->writeRegister(d->stackPointerRegister(), result);
    else
        d->write(destination, result, 0);
}

// Add and subtract: immediate and extended-register forms (@p stackPointerForm) and
// shifted-register forms.
void addSubtract(DispatcherARM64 *d, RiscOperators *ops, const InsnProcessor::OperandList &args,
                 std::uint32_t raw, bool stackPointerForm) {
    SValuePtr operand1 = d->read(args[1], 0, 0);
    SValuePtr operand2 = d->read(args[2], 0, 0);
    Flags f;
    SValuePtr result = addOrSubtract(d, ops, operand1, operand2, raw, f);
    const bool setsFlags = bitOf(raw, 29);
    if (setsFlags)
        writeFlags(d, f);
    writeResult(d, args[0], result, raw, setsFlags, stackPointerForm);
}

// Add and subtract with carry; @p zeroFirst for the negating forms, whose only source is
// operand 1. @p flagsFromS: adc and adcs read the S bit itself, the others setflags.
void withCarry(DispatcherARM64 *d, const InsnProcessor::OperandList &args, std::uint32_t raw,
               bool zeroFirst, bool flagsFromS) {
    SValuePtr operand1 = zeroFirst ? d->readRegister(zeroRegister32) : d->read(args[1], 0, 0);
    SValuePtr operand2 = d->read(args[zeroFirst ? 1 : 2], 0, 0);
    Flags f;
    if (bitOf(raw, 30))
        operand2 = d->NOT(operand2);
    SValuePtr carry = d->readRegister(d->cRegister());
    SValuePtr result = d->doAddOperation(operand1, operand2, false, carry, f.n, f.z, f.c, f.v);
    if (flagsFromS ? bitOf(raw, 29) : d->setflags(raw))
        writeFlags(d, f);
    d->write(args[0], result, 0);
}

// neg and negs: the shifted-register subtraction from a 32-bit zero.
void negate(DispatcherARM64 *d, RiscOperators *ops, const InsnProcessor::OperandList &args,
            std::uint32_t raw) {
    SValuePtr operand1 = d->readRegister(zeroRegister32);
    SValuePtr operand2 = d->read(args[1], 0, 0);
    Flags f;
    SValuePtr result = addOrSubtract(d, ops, operand1, operand2, raw, f);
    if (d->setflags(raw))
        writeFlags(d, f);
    d->write(args[0], result, 0);
}

// mov to or from the stack pointer: the immediate addition of a zero as wide as the source.
void moveStackPointer(DispatcherARM64 *d, RiscOperators *ops,
                      const InsnProcessor::OperandList &args, std::uint32_t raw) {
    SValuePtr operand1 = d->read(args[1], 0, 0);
    SValuePtr operand2 = d->Zeros(operand1->get_width());
    Flags f;
    SValuePtr result = addOrSubtract(d, ops, operand1, operand2, raw, f);
    const bool setsFlags = d->setflags(raw);
    if (setsFlags)
        writeFlags(d, f);
    writeResult(d, args[0], result, raw, setsFlags, true);
}

// ccmn (and, for a word with bit 30 set, ccmp): the flags of the comparison where the
// condition of operand 3 holds, else the flag immediate's bits 3..0 as n, z, c, v.
void conditionalCompare(DispatcherARM64 *d, RiscOperators *ops,
                        const InsnProcessor::OperandList &args, std::uint32_t raw) {
    SValuePtr operand1 = d->read(args[0], 0, 0);
    SValuePtr operand2 = d->read(args[1], 0, 0);
    SValuePtr flags = d->read(args[2], 0, 0);
    Flags immediate;
    immediate.n = ops->extract(flags, 3, 4);
    immediate.z = ops->extract(flags, 2, 3);
    immediate.c = ops->extract(flags, 1, 2);
    immediate.v = ops->extract(flags, 0, 1);
    const bool subtract = bitOf(raw, 30);
    SValuePtr alternative = subtract ? d->NOT(operand2) : operand2;
    SValuePtr yes = ops->boolean_(true);
    SValuePtr holds = ops->isEqual(d->ConditionHolds(d->read(args[3], 0, 0)), yes);
    // The selection keeps the width of operand 2, which the addition's sign extension reads.
    operand2 = ops->unsignedExtend(ops->ite(holds, alternative, operand2), operand2->get_width());
    SValuePtr carryIn = ops->boolean_(false);
    Flags computed;
    d->doAddOperation(operand1, operand2, subtract, carryIn, computed.n, computed.z, computed.c,
                      computed.v);
    auto choose = [&](const SValuePtr &ifHolds, const SValuePtr &otherwise) {
        return ops->unsignedExtend(ops->ite(holds, ifHolds, otherwise), 1);
    };
    Flags f;
    f.n = choose(computed.n, immediate.n);
    f.z = choose(computed.z, immediate.z);
    f.c = choose(computed.c, immediate.c);
    f.v = choose(computed.v, immediate.v);
    writeFlags(d, f);
}

// csel, csinc, csinv, csneg: operand 1 where the word's condition holds, else operand 2
// inverted where bit 30 is set and incremented where bit 10 is.
void conditionalSelect(DispatcherARM64 *d, RiscOperators *ops,
                       const InsnProcessor::OperandList &args, std::uint32_t raw) {
    SValuePtr operand1 = d->read(args[1], 0, 0);
    SValuePtr operand2 = d->read(args[2], 0, 0);
    const std::size_t width = operand2->get_width();
    if (bitOf(raw, 30))
        operand2 = d->NOT(operand2);
    if (bitOf(raw, 10))
        operand2 = ops->unsignedExtend(ops->add(operand2, ops->number_(32, 1)), width);
    SValuePtr yes = ops->boolean_(true);
    const int cond = d->getConditionVal(raw);
    SValuePtr holds = ops->isEqual(d->ConditionHolds(ops->number_(32, cond)), yes);
    SValuePtr result = ops->unsignedExtend(ops->ite(holds, operand1, operand2), width);
    d->write(args[0], result, 0);
}

// adr and adrp: the instruction's own address (its page for adrp, bit 31) plus the offset that
// is the right-hand side of operand 1. The address is the instruction's, not the pc's: the pc
// the state holds is the value at the instruction's start whatever the processor writes.
void pcRelative(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                const InsnProcessor::OperandList &args, std::uint32_t raw) {
    std::uint64_t address = insn->get_address();
    if (bitOf(raw, 31))
        address &= ~std::uint64_t(0xfff);
    SValuePtr base = ops->number_(64, address);
    QvAsmBinaryExpression *offsetExpression = dynamic_cast<QvAsmBinaryExpression *>(args[1]);
    if (!offsetExpression)
        throw BaseSemantics::Exception("null pointer: offset (operand 1 is no binary expression)",
                                       insn);
    SValuePtr offset = d->read(offsetExpression->get_rhs(), 0, 0);
    SValuePtr result = ops->add(base, offset);
    d->write(args[0], result, 0);
}

// The logical operation the word's opc names, of @p a and @p b.
SValuePtr logical(DispatcherARM64 *d, RiscOperators *ops, const SValuePtr &a, const SValuePtr &b,
                  std::uint32_t raw) {
    switch (d->op(raw)) {
    case 1:
        return ops->or_(a, b);
    case 2:
        return ops->xor_(a, b);
    default:
        return ops->and_(a, b);
    }
}

// The flags of a logical result: n its top bit at the width of the first source as read (the
// result of an operation reports 64 bits whatever it holds), z whether it is 0, c and v 0.
void writeLogicalFlags(DispatcherARM64 *d, RiscOperators *ops, const SValuePtr &result,
                       std::size_t width) {
    Flags f;
    f.n = ops->unsignedExtend(ops->extract(result, width - 1, width), 1);
    f.z = ops->unsignedExtend(d->isZero(result), 1);
    f.c = ops->number_(1, 0);
    f.v = ops->number_(1, 0);
    writeFlags(d, f);
}

// The logical operation of sources @p a and @p b, with the flags written where opc is 3; in
// the shifted-register forms (@p shifted) N inverts b first. The result keeps b's width (a is
// mvn's 32-bit zero beside a 64-bit source).
SValuePtr logicalResult(DispatcherARM64 *d, RiscOperators *ops, const SValuePtr &a, SValuePtr b,
                        std::uint32_t raw, bool shifted) {
    if (shifted && bitOf(raw, 21))
        b = d->NOT(b);
    SValuePtr result = ops->unsignedExtend(logical(d, ops, a, b, raw), b->get_width());
    if (d->setflags(raw))
        writeLogicalFlags(d, ops, result, a->get_width());
    return result;
}

void logicalShiftedBody(DispatcherARM64 *d, RiscOperators *ops,
                        const InsnProcessor::OperandList &args, std::uint32_t raw) {
    SValuePtr a = d->read(args[1], 0, 0);
    SValuePtr b = d->read(args[2], 0, 0);
    d->write(args[0], logicalResult(d, ops, a, b, raw, true), 0);
}

void logicalImmediateBody(DispatcherARM64 *d, RiscOperators *ops,
                          const InsnProcessor::OperandList &args, std::uint32_t raw) {
    SValuePtr a = d->read(args[1], 0, 0);
    SValuePtr b = d->read(args[2], 0, 0);
    SValuePtr result = logicalResult(d, ops, a, b, raw, false);
    writeResult(d, args[0], result, raw, d->setflags(raw), true);
}

// The wide moves: the immediate of operand 1 spliced into bits pos + 15..pos of zero (movz,
// movn, which then inverts the whole value) or of the destination (movk).
void moveWide(DispatcherARM64 *d, RiscOperators *ops, const InsnProcessor::OperandList &args,
              std::uint32_t raw) {
    const int opc = d->opcode(raw);
    SValuePtr r = opc == 3 ? d->read(args[0], 0, 0) : d->Zeros(64);
    const std::size_t pos = (raw >> 17) & 0x30, width = r->get_width();
    // The parts below and above the halfword; where one is empty (hw 0, or the top halfword)
    // it is left out rather than extracted as a value of no bits.
    SValuePtr high;
    if (pos + 16 < width)
        high = ops->shiftLeft(ops->extract(r, pos + 16, width), ops->number_(32, pos + 16));
    SValuePtr imm = d->read(args[1], 0, 0);
    SValuePtr placed = ops->shiftLeft(imm, ops->number_(32, pos));
    SValuePtr spliced = high ? ops->or_(placed, high) : placed;
    if (pos > 0)
        spliced = ops->or_(ops->extract(r, 0, pos), spliced);
    r = ops->unsignedExtend(spliced, width);
    if (opc == 0)
        r = d->NOT(r);
    d->write(args[0], r, 0);
}

} // namespace

#define TRAVEX_ARM64_BODY(cls, call)                                                               \
    void cls::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,               \
                const OperandList &args, std::uint32_t raw) {                                      \
        (void)ops;                                                                                 \
        (void)insn;                                                                                \
        (void)raw;                                                                                 \
        call;                                                                                      \
    }

// Add and subtract.
#define TRAVEX_ARM64_ADD_SUB(cls, stackPointerForm)                                                \
    TRAVEX_ARM64_BODY(cls, addSubtract(d, ops, args, raw, stackPointerForm))
TRAVEX_ARM64_ADD_SUB(IP_add_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_adds_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_sub_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_subs_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_cmn_adds_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_cmp_subs_addsub_imm_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_add_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_adds_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_sub_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_subs_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_cmn_adds_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_cmp_subs_addsub_ext_execute, true)
TRAVEX_ARM64_ADD_SUB(IP_add_addsub_shift_execute, false)
TRAVEX_ARM64_ADD_SUB(IP_adds_addsub_shift_execute, false)
TRAVEX_ARM64_ADD_SUB(IP_sub_addsub_shift_execute, false)
TRAVEX_ARM64_ADD_SUB(IP_subs_addsub_shift_execute, false)
TRAVEX_ARM64_ADD_SUB(IP_cmn_adds_addsub_shift_execute, false)
TRAVEX_ARM64_ADD_SUB(IP_cmp_subs_addsub_shift_execute, false)
#undef TRAVEX_ARM64_ADD_SUB

// Carry, negate, stack-pointer move, conditional compare and select, pc-relative addresses.
TRAVEX_ARM64_BODY(IP_adc_execute, withCarry(d, args, raw, false, true))
TRAVEX_ARM64_BODY(IP_adcs_execute, withCarry(d, args, raw, false, true))
TRAVEX_ARM64_BODY(IP_sbc_execute, withCarry(d, args, raw, false, false))
TRAVEX_ARM64_BODY(IP_sbcs_execute, withCarry(d, args, raw, false, false))
TRAVEX_ARM64_BODY(IP_ngc_sbc_execute, withCarry(d, args, raw, true, false))
TRAVEX_ARM64_BODY(IP_ngcs_sbcs_execute, withCarry(d, args, raw, true, false))
TRAVEX_ARM64_BODY(IP_neg_sub_addsub_shift_execute, negate(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_negs_subs_addsub_shift_execute, negate(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_mov_add_addsub_imm_execute, moveStackPointer(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_ccmn_imm_execute, conditionalCompare(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_ccmn_reg_execute, conditionalCompare(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_csel_execute, conditionalSelect(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_adr_execute, pcRelative(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_adrp_execute, pcRelative(d, ops, insn, args, raw))

// Logical operations.
#define TRAVEX_ARM64_LOGICAL_SHIFTED(cls) TRAVEX_ARM64_BODY(cls, logicalShiftedBody(d, ops, args, raw))
#define TRAVEX_ARM64_LOGICAL_IMMEDIATE(cls)                                                        \
    TRAVEX_ARM64_BODY(cls, logicalImmediateBody(d, ops, args, raw))
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_and_log_shift_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_ands_log_shift_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_bic_log_shift_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_bics_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_eon_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_eor_log_shift_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_orn_log_shift_execute)
TRAVEX_ARM64_LOGICAL_SHIFTED(IP_orr_log_shift_execute)
TRAVEX_ARM64_LOGICAL_IMMEDIATE(IP_and_log_imm_execute)
TRAVEX_ARM64_LOGICAL_IMMEDIATE(IP_ands_log_imm_execute)
TRAVEX_ARM64_LOGICAL_IMMEDIATE(IP_eor_log_imm_execute)
TRAVEX_ARM64_LOGICAL_IMMEDIATE(IP_orr_log_imm_execute)
#undef TRAVEX_ARM64_LOGICAL_SHIFTED
#undef TRAVEX_ARM64_LOGICAL_IMMEDIATE

// mvn: the shifted-register body over the 32-bit zero and operand 1.
void IP_mvn_orn_log_shift_execute::p(DispatcherARM64 *d, RiscOperators *ops,
                                     QvAsmArmv8Instruction *, const OperandList &args,
                                     std::uint32_t raw) {
    SValuePtr a = d->readRegister(zeroRegister32);
    SValuePtr b = d->read(args[1], 0, 0);
    d->write(args[0], logicalResult(d, ops, a, b, raw, true), 0);
}

// tst: the sources are operands 0 and 1, and the result goes to the zero register.
void IP_tst_ands_log_shift_execute::p(DispatcherARM64 *d, RiscOperators *ops,
                                      QvAsmArmv8Instruction *, const OperandList &args,
                                      std::uint32_t raw) {
    SValuePtr a = d->read(args[0], 0, 0);
    SValuePtr b = d->read(args[1], 0, 0);
    d->writeRegister(zeroRegister64, logicalResult(d, ops, a, b, raw, true));
}

void IP_tst_ands_log_imm_execute::p(DispatcherARM64 *d, RiscOperators *ops,
                                    QvAsmArmv8Instruction *, const OperandList &args,
                                    std::uint32_t raw) {
    SValuePtr a = d->read(args[0], 0, 0);
    SValuePtr b = d->read(args[1], 0, 0);
    SValuePtr result = logicalResult(d, ops, a, b, raw, false);
    if (!d->setflags(raw) && rd(raw) == 31)
        d->writeRegister(d->stackPointerRegister(), result);
    else
        d->writeRegister(zeroRegister64, result);
}

// Register moves: the bits of operand 1, unchanged, to operand 0.
#define TRAVEX_ARM64_MOVE(cls) TRAVEX_ARM64_BODY(cls, d->write(args[0], d->read(args[1], 0, 0), 0))
TRAVEX_ARM64_MOVE(IP_mov_orr_log_imm_execute)
TRAVEX_ARM64_MOVE(IP_mov_orr_log_shift_execute)
TRAVEX_ARM64_MOVE(IP_fmov_float_gen_execute)
#undef TRAVEX_ARM64_MOVE

// Wide moves.
TRAVEX_ARM64_BODY(IP_movz_execute, moveWide(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_mov_movz_execute, moveWide(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_movn_execute, moveWide(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_mov_movn_execute, moveWide(d, ops, args, raw))
TRAVEX_ARM64_BODY(IP_movk_execute, moveWide(d, ops, args, raw))

#undef TRAVEX_ARM64_BODY

} // namespace ARM64
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
