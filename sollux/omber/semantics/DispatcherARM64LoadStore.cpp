// The AArch64 integer loads and stores: single registers in every addressing form, register
// pairs, load-acquire and store-release, and pc-relative literal loads.
//
// The classes of one group share one code; the instruction word, not the class, chooses the
// width, the direction, the extension and the addressing form. Accesses are plain reads and
// writes of the state: alignment, exclusivity, ordering and privilege are not modelled, so an
// unprivileged access is the unscaled one and ldar/stlr are plain ones.
//
// Order. The address comes first, before the data register is read; a store reads every data
// register before it writes memory; write-back comes last, after the access and after the data
// register is written, so a load into its own base ends with the written-back address. The
// write-back of the stack pointer goes to the sp register itself, not through the operand.
//
// A pair's two stores both reach the state in order, but the symbolic evaluator's result map
// keeps one memory value per instruction: the second store is the one it shows.
#include "omber/semantics/DispatcherARM64.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace ARM64 {

using BaseSemantics::RiscOperators;
using BaseSemantics::SValuePtr;

namespace {

// Writes @p address back to the base of the memory reference @p mem: the stack pointer where
// Rn is 31, else the register the reference's address starts from.
void writeBack(DispatcherARM64 *d, QvAsmExpression *mem, const SValuePtr &address,
               std::uint32_t raw) {
    if (field(raw, 9, 5) == 31)
        d->writeRegister(d->stackPointerRegister(), address);
    else
        d->write(d->getWriteBackTarget(mem), address, 0);
}

// One register loaded or stored; @p mayWriteBack for the classes whose pre- and post-indexed
// words write the address back.
void singleRegister(DispatcherARM64 *d, RiscOperators *ops, const InsnProcessor::OperandList &args,
                    std::uint32_t raw, bool mayWriteBack) {
    // Pre- and post-indexed words have neither the unsigned-offset nor the register-offset bit.
    const bool writesBack = mayWriteBack && !field(raw, 24, 24) && !field(raw, 21, 21);
    const bool postIndexed = writesBack && !field(raw, 11, 11);
    InsnProcessor::require_args(d->currentInstruction(), args, postIndexed ? 3 : 2);
    SValuePtr address = d->effectiveAddress(args[1], 0);
    const std::size_t datasize = std::size_t(8) << field(raw, 31, 30);
    const std::uint32_t opc = field(raw, 23, 22);
    if (opc == 0) {
        SValuePtr data = d->read(args[0], 0, 0);
        d->writeMemory(address, datasize, data);
    } else {
        SValuePtr data = d->readMemory(address, datasize);
        SValuePtr value = (opc & 2) ? d->SignExtend(data, d->getRegSize(raw))
                                    : d->ZeroExtend(data, field(raw, 31, 30) == 3 ? 64 : 32);
        d->write(args[0], value, 0);
    }
    if (!writesBack)
        return;
    if (postIndexed) // the base plus the offset goes back
        address = ops->add(address, d->read(args[2], 0, 0));
    writeBack(d, args[1], address, raw);
}

// A register pair: the memory reference is operand 2 and, post-indexed, the offset operand 3.
void registerPair(DispatcherARM64 *d, RiscOperators *ops, const InsnProcessor::OperandList &args,
                  std::uint32_t raw, bool mayWriteBack) {
    // Addressing mode: 01 post-index, 11 pre-index write back; 10 signed offset, 00 no-allocate.
    const std::uint32_t mode = field(raw, 24, 23);
    const bool writesBack = mayWriteBack && (mode == 1 || mode == 3);
    InsnProcessor::require_args(d->currentInstruction(), args, writesBack && mode == 1 ? 4 : 3);
    SValuePtr address = d->effectiveAddress(args[2], 0);
    const std::size_t datasize = field(raw, 31, 31) ? 64 : 32;
    SValuePtr address1 = ops->add(address, ops->number_(32, 0));
    SValuePtr address2 = ops->add(address, ops->number_(32, datasize / 8));
    if (!field(raw, 22, 22)) {
        SValuePtr data1 = d->read(args[0], 0, 0);
        SValuePtr data2 = d->read(args[1], 0, 0);
        d->writeMemory(address1, datasize, data1);
        d->writeMemory(address2, datasize, data2);
    } else {
        SValuePtr data1 = d->readMemory(address1, datasize);
        SValuePtr data2 = d->readMemory(address2, datasize);
        if (mayWriteBack && field(raw, 30, 30)) {
            data1 = d->SignExtend(data1, 64);
            data2 = d->SignExtend(data2, 64);
        }
        d->write(args[0], data1, 0);
        d->write(args[1], data2, 0);
    }
    if (!writesBack)
        return;
    if (mode == 1)
        address = ops->add(address, d->read(args[3], 0, 0));
    writeBack(d, args[2], address, raw);
}

void acquireRelease(DispatcherARM64 *d, const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 2);
    SValuePtr address = d->effectiveAddress(args[1], 0);
    const std::size_t datasize = std::size_t(8) << field(raw, 31, 30);
    if (!field(raw, 22, 22)) {
        d->writeMemory(address, datasize, d->read(args[0], 0, 0));
    } else {
        SValuePtr data = d->readMemory(address, datasize);
        d->write(args[0], d->ZeroExtend(data, field(raw, 31, 30) == 3 ? 64 : 32), 0);
    }
}

void literalLoad(DispatcherARM64 *d, const InsnProcessor::OperandList &args, std::uint32_t raw) {
    InsnProcessor::require_args(d->currentInstruction(), args, 2);
    SValuePtr address = d->effectiveAddress(args[1], 0);
    SValuePtr data = d->readMemory(address, d->ldStrLiteralAccessSize(raw));
    if (field(raw, 31, 30) == 2)
        data = d->SignExtend(data, 64);
    d->write(args[0], data, 0);
}

} // namespace

#define TRAVEX_ARM64_PROCESSOR_BODY(cls, call)                                                     \
    void cls::p(DispatcherARM64 *d, RiscOperators *ops, QvAsmArmv8Instruction *,                   \
                const OperandList &args, std::uint32_t raw) {                                      \
        (void)ops;                                                                                 \
        call;                                                                                      \
    }

// Immediate- and register-offset classes: the word decides whether it writes back.
#define TRAVEX_ARM64_INDEXED(cls) TRAVEX_ARM64_PROCESSOR_BODY(cls, singleRegister(d, ops, args, raw, true))
// Unscaled and unprivileged classes: never written back.
#define TRAVEX_ARM64_UNINDEXED(cls) TRAVEX_ARM64_PROCESSOR_BODY(cls, singleRegister(d, ops, args, raw, false))

TRAVEX_ARM64_INDEXED(IP_ldr_imm_gen_execute)
TRAVEX_ARM64_INDEXED(IP_ldrb_imm_execute)
TRAVEX_ARM64_INDEXED(IP_ldrh_imm_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsb_imm_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsh_imm_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsw_imm_execute)
TRAVEX_ARM64_INDEXED(IP_str_imm_gen_execute)
TRAVEX_ARM64_INDEXED(IP_strb_imm_execute)
TRAVEX_ARM64_INDEXED(IP_strh_imm_execute)
TRAVEX_ARM64_INDEXED(IP_ldr_reg_gen_execute)
TRAVEX_ARM64_INDEXED(IP_ldrb_reg_execute)
TRAVEX_ARM64_INDEXED(IP_ldrh_reg_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsb_reg_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsh_reg_execute)
TRAVEX_ARM64_INDEXED(IP_ldrsw_reg_execute)
TRAVEX_ARM64_INDEXED(IP_str_reg_gen_execute)
TRAVEX_ARM64_INDEXED(IP_strb_reg_execute)
TRAVEX_ARM64_INDEXED(IP_strh_reg_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldur_gen_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldurb_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldurh_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldursb_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldursh_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldursw_execute)
TRAVEX_ARM64_UNINDEXED(IP_stur_gen_execute)
TRAVEX_ARM64_UNINDEXED(IP_sturb_execute)
TRAVEX_ARM64_UNINDEXED(IP_sturh_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldtr_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldtrb_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldtrh_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldtrsb_execute)
TRAVEX_ARM64_UNINDEXED(IP_ldtrsh_execute)
TRAVEX_ARM64_UNINDEXED(IP_sttr_execute)
TRAVEX_ARM64_UNINDEXED(IP_sttrb_execute)
TRAVEX_ARM64_UNINDEXED(IP_sttrh_execute)

// Register pairs: ldp, stp and ldpsw write back where the word says; the no-allocate pairs
// never do and have no signed form.
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldp_gen_execute, registerPair(d, ops, args, raw, true))
TRAVEX_ARM64_PROCESSOR_BODY(IP_stp_gen_execute, registerPair(d, ops, args, raw, true))
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldpsw_execute, registerPair(d, ops, args, raw, true))
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldnp_gen_execute, registerPair(d, ops, args, raw, false))
TRAVEX_ARM64_PROCESSOR_BODY(IP_stnp_gen_execute, registerPair(d, ops, args, raw, false))

TRAVEX_ARM64_PROCESSOR_BODY(IP_ldar_execute, acquireRelease(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldarb_execute, acquireRelease(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldarh_execute, acquireRelease(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_stlr_execute, acquireRelease(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_stlrb_execute, acquireRelease(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_stlrh_execute, acquireRelease(d, args, raw))

TRAVEX_ARM64_PROCESSOR_BODY(IP_ldr_lit_gen_execute, literalLoad(d, args, raw))
TRAVEX_ARM64_PROCESSOR_BODY(IP_ldrsw_lit_execute, literalLoad(d, args, raw))

#undef TRAVEX_ARM64_INDEXED
#undef TRAVEX_ARM64_UNINDEXED
#undef TRAVEX_ARM64_PROCESSOR_BODY

} // namespace ARM64
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
