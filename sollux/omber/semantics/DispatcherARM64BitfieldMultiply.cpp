// The AArch64 bitfield moves (BFM, SBFM, UBFM and their aliases), the register-amount shifts and
// rotate, the leading zero and sign bit counts, and the multiplies and divides.
//
// Within each family one body serves every class: the instruction word, not the class, picks
// merge, zero-fill or sign-fill, the shift type, the count, add or subtract, and the signed or
// unsigned divide. Each body reads its operands first and writes the destination once, last.
// An operand list shorter than the operands a body reads is refused before anything is read.
#include "omber/semantics/DispatcherARM64.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace ARM64 {

using BaseSemantics::RiscOperators;
using BaseSemantics::SValuePtr;

namespace {

// Where R (the rotation) and S (the sign-bit index) of a bitfield move come from.
enum class BitfieldOperands {
    Four,  // R and S are operands 2 and 3
    Three, // R is operand 2, S the word's imms
    Two    // R and S are the word's immr and imms
};

void bitfieldMove(DispatcherARM64 *d, RiscOperators *ops,
                  QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                  std::uint32_t raw, BitfieldOperands from) {
    InsnProcessor::require_args(insn, args, from == BitfieldOperands::Four ? 4 : from == BitfieldOperands::Three ? 3 : 2);
    const int datasize = field(raw, 31, 31) ? 64 : 32;
    const int N = int(field(raw, 22, 22)), immr = int(field(raw, 21, 16)), imms = int(field(raw, 15, 10));
    SValuePtr tmask = d->getBitfieldMask(immr, imms, N, false, datasize);
    SValuePtr wmask = d->getBitfieldMask(immr, imms, N, true, datasize);
    // The merge starts from the old destination; both fills from zero, 64 bits for either width.
    SValuePtr dst = d->inzero(raw) ? d->Zeros(64) : d->read(args[0], 0, 0);
    SValuePtr src = d->read(args[1], 0, 0);
    SValuePtr R = from == BitfieldOperands::Two ? ops->number_(32, immr) : d->read(args[2], 0, 0);
    SValuePtr rotated = d->ROR(src, R);
    SValuePtr bot = ops->or_(ops->and_(dst, d->NOT(wmask)), ops->and_(rotated, wmask));
    SValuePtr top = dst;
    if (d->extend(raw)) {
        SValuePtr one = ops->number_(1, 1);
        SValuePtr S = from == BitfieldOperands::Four ? d->read(args[3], 0, 0) : ops->number_(32, imms);
        // The sign bit is one bit wide, so that its replication fills all 64 bits.
        SValuePtr signBit = ops->unsignedExtend(ops->and_(ops->shiftRight(src, S), one), 1);
        top = d->Replicate(signBit);
    }
    SValuePtr result = ops->or_(ops->and_(top, d->NOT(tmask)), ops->and_(bot, tmask));
    d->write(args[0], result, 0);
}

void shiftByRegister(DispatcherARM64 *d, RiscOperators *ops,
                     QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                     std::uint32_t raw) {
    InsnProcessor::require_args(insn, args, 3);
    SValuePtr m = d->read(args[2], 0, 0);
    const int datasize = d->getDatasize(raw);
    // Built as an operation on values, so that a symbolic amount stays symbolic.
    SValuePtr amount = ops->unsignedModulo(d->UInt(m), ops->number_(32, datasize));
    const int type = d->getShiftType(raw);
    SValuePtr n = d->read(args[1], 0, 0);
    d->write(args[0], d->ShiftReg(n, type, amount), 0);
}

void countLeadingBits(DispatcherARM64 *d, RiscOperators *ops,
                      QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                      std::uint32_t raw) {
    InsnProcessor::require_args(insn, args, 2);
    const int datasize = d->getDatasize(raw);
    // The counts run over the value's width: give the operand its architectural one.
    SValuePtr x = ops->unsignedExtend(d->read(args[1], 0, 0), datasize);
    SValuePtr count = d->opcode(raw) == 0 ? d->CountLeadingZeroBits(x) : d->CountLeadingSignBits(x);
    d->write(args[0], ops->extract(count, 0, datasize), 0);
}

// MADD, MSUB and their aliases: c + a * b or c - a * b at the operation width.
void multiplyAdd(DispatcherARM64 *d, RiscOperators *ops,
                 QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                 std::uint32_t raw) {
    InsnProcessor::require_args(insn, args, 4);
    SValuePtr a = d->read(args[1], 0, 0), b = d->read(args[2], 0, 0), c = d->read(args[3], 0, 0);
    const int sub = d->subop(raw);
    SValuePtr product = ops->unsignedMultiply(d->UInt(a), d->UInt(b));
    if (sub == 1)
        product = ops->negate(product);
    SValuePtr r = ops->add(d->UInt(c), product);
    d->write(args[0], ops->extract(r, 0, d->getDatasize(raw)), 0);
}

// The long forms: a 64-bit c plus or minus the full product of two 32-bit registers.
void multiplyAddLong(DispatcherARM64 *d, RiscOperators *ops,
                     QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                     std::uint32_t raw, bool isUnsigned) {
    InsnProcessor::require_args(insn, args, 4);
    SValuePtr a = d->read(args[1], 0, 0), b = d->read(args[2], 0, 0), c = d->read(args[3], 0, 0);
    const int sub = d->subop(raw);
    SValuePtr product = isUnsigned ? ops->unsignedMultiply(d->Int(a, true), d->Int(b, true))
                                   : ops->signedMultiply(a, b);
    if (sub == 1)
        product = ops->negate(product);
    SValuePtr r = ops->add(isUnsigned ? d->Int(c, true) : c, product);
    d->write(args[0], ops->extract(r, 0, 64), 0);
}

// SMULH, UMULH: bits 127..64 of the 128-bit product.
void multiplyHigh(DispatcherARM64 *d, RiscOperators *ops,
                  QvAsmArmv8Instruction *insn, const InsnProcessor::OperandList &args,
                  bool isUnsigned) {
    InsnProcessor::require_args(insn, args, 3);
    SValuePtr a = d->read(args[1], 0, 0), b = d->read(args[2], 0, 0);
    SValuePtr product = isUnsigned ? ops->unsignedMultiply(d->Int(a, true), d->Int(b, true))
                                   : ops->signedMultiply(a, b);
    d->write(args[0], ops->extract(product, 64, 128), 0);
}

} // namespace

#define TRAVEX_ARM64_BITFIELD(cls, from)                                                           \
    void cls::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,               \
                const OperandList &args, std::uint32_t raw) {                                      \
        bitfieldMove(d, ops, insn, args, raw, BitfieldOperands::from);                      \
    }
TRAVEX_ARM64_BITFIELD(IP_bfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_bfi_bfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_bfxil_bfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_sbfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_sbfx_sbfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_sbfiz_sbfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_ubfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_ubfx_ubfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_ubfiz_ubfm_execute, Four)
TRAVEX_ARM64_BITFIELD(IP_asr_sbfm_execute, Three)
TRAVEX_ARM64_BITFIELD(IP_lsr_ubfm_execute, Three)
TRAVEX_ARM64_BITFIELD(IP_lsl_ubfm_execute, Three)
TRAVEX_ARM64_BITFIELD(IP_sxtb_sbfm_execute, Two)
TRAVEX_ARM64_BITFIELD(IP_sxth_sbfm_execute, Two)
TRAVEX_ARM64_BITFIELD(IP_sxtw_sbfm_execute, Two)
TRAVEX_ARM64_BITFIELD(IP_uxth_ubfm_execute, Two)
#undef TRAVEX_ARM64_BITFIELD

// The byte zero extension builds its 32-bit result from the source's low byte; the word is not
// consulted.
void IP_uxtb_ubfm_execute::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                             const OperandList &args, std::uint32_t) {
    InsnProcessor::require_args(insn, args, 2);
    SValuePtr v = d->read(args[1], 0, 0);
    d->write(args[0], ops->unsignedExtend(ops->extract(v, 0, 8), 32), 0);
}

#define TRAVEX_ARM64_BODY(cls, call)                                                               \
    void cls::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,               \
                const OperandList &args, std::uint32_t raw) {                                      \
        (void)raw;                                                                                 \
        call;                                                                                      \
    }
TRAVEX_ARM64_BODY(IP_lslv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_lsl_lslv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_lsrv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_lsr_lsrv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_asrv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_asr_asrv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_rorv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_ror_rorv_execute, shiftByRegister(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_clz_int_execute, countLeadingBits(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_cls_int_execute, countLeadingBits(d, ops, insn, args, raw))

TRAVEX_ARM64_BODY(IP_madd_execute, multiplyAdd(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_mul_madd_execute, multiplyAdd(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_msub_execute, multiplyAdd(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_mneg_msub_execute, multiplyAdd(d, ops, insn, args, raw))
TRAVEX_ARM64_BODY(IP_umaddl_execute, multiplyAddLong(d, ops, insn, args, raw, true))
TRAVEX_ARM64_BODY(IP_umull_umaddl_execute, multiplyAddLong(d, ops, insn, args, raw, true))
TRAVEX_ARM64_BODY(IP_umsubl_execute, multiplyAddLong(d, ops, insn, args, raw, true))
TRAVEX_ARM64_BODY(IP_umnegl_umsubl_execute, multiplyAddLong(d, ops, insn, args, raw, true))
TRAVEX_ARM64_BODY(IP_smaddl_execute, multiplyAddLong(d, ops, insn, args, raw, false))
TRAVEX_ARM64_BODY(IP_smull_smaddl_execute, multiplyAddLong(d, ops, insn, args, raw, false))
TRAVEX_ARM64_BODY(IP_smsubl_execute, multiplyAddLong(d, ops, insn, args, raw, false))
TRAVEX_ARM64_BODY(IP_smnegl_smsubl_execute, multiplyAddLong(d, ops, insn, args, raw, false))
TRAVEX_ARM64_BODY(IP_umulh_execute, multiplyHigh(d, ops, insn, args, true))
TRAVEX_ARM64_BODY(IP_smulh_execute, multiplyHigh(d, ops, insn, args, false))
#undef TRAVEX_ARM64_BODY

// UDIV and SDIV: the word's o1 picks the signed divide. A zero divisor gives zero, built as a
// value so that a symbolic divisor gives a choice and not a branch.
void IP_udiv_execute::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *insn,
                        const OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(insn, args, 3);
    SValuePtr a = d->read(args[1], 0, 0), b = d->read(args[2], 0, 0);
    SValuePtr q = d->opcode(raw) == 0 ? ops->unsignedDivide(d->Int(a, true), d->Int(b, true))
                                      : ops->signedDivide(a, b);
    SValuePtr r = ops->ite(ops->isEqual(d->isZero(b), ops->boolean_(true)), d->Zeros(64), q);
    d->write(args[0], ops->extract(r, 0, d->getDatasize(raw)), 0);
}

} // namespace ARM64
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
