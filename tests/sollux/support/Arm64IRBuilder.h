// Builds the instruction IR of one AArch64 word, as the semantics layer's decoder hands it to
// the dispatcher: the kind of the word's form and its operands in the shapes the processors
// read. IR from assembler text would not do: the processors read fields of the real word, so
// the IR is built from the word and checked against llvm-mc's reading of the same word.
//
// Operand shapes:
//   - registers: Xn {0,n,0,64}, Wn {0,n,0,32}; register 31 is SP/WSP {4,0,0,*} where the form
//     names the stack pointer and XZR/WZR elsewhere;
//   - immediates at the register's width: add/sub immediates shifted, move-wide imm16 unshifted;
//   - branch targets and literal addresses absolute, 64 bits;
//   - memory: Mem(Add(base, imm)) for offsets (also pre-index), Mem(base) followed by the offset
//     for post-index, Mem(Add(base, Lsl(ext(Rm), s))) for register offsets; pairs [Rt, Rt2, Mem]
//     (post-index: and the offset); Mem(base) for load-acquire and store-release;
//   - extended registers ext(Rm) with their left shift, shifted registers as Lsl/Lsr/Asr/Ror of
//     the register by the amount (a plain register when the amount is 0 and the shift LSL).
//   - adr/adrp: Add(pc, offset), the offset relative to the instruction (adrp: its page);
//   - ccmn: [Rn, Rm or imm5, nzcv:4, cond:4]; fmov: [destination, source] with Sn/Dn {1,n,0,*};
//   - logical immediates as their decoded mask at the register's width.
// Forms covered: add and subtract (immediate, shifted and extended register, with their compare,
// negate and mov aliases), add and subtract with carry (and ngc), conditional compare (ccmn),
// adr and adrp, logical (immediate and shifted register, with tst, mvn and mov), fmov between
// general and floating-point registers, conditional select, move wide, branches (b, bl, b.cond, cbz, cbnz, tbz, tbnz,
// br, blr), single-register loads and stores (unsigned offset, pre- and post-index, unscaled,
// register offset, unprivileged, literal), load-acquire and store-release, and pairs; bitfield
// moves [Rd, Rn, immr, imms] (the encoding's fields; [Rd, Rn, immr] for the immediate shifts,
// [Rd, Rn] for the extensions), register shifts and divides [Rd, Rn, Rm], clz and cls [Rd, Rn],
// multiply-adds [Rd, Rn, Rm, Ra] (the aliases with the zero register as Ra; Xd, Wn, Wm, Xa for
// the long forms), high multiplies [Xd, Xn, Xm]. Other words give no instruction.
#ifndef TESTS_SEMANTICS_HARNESS_ARM64_IR_BUILDER_H
#define TESTS_SEMANTICS_HARNESS_ARM64_IR_BUILDER_H

#include "QvAsmInstruction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SemanticsHarness {

/** The IR of @p word at @p address, or null for a word of a form not covered. A @p kind other
 *  than 0 replaces the word's own (for showing that the word, not the kind, decides); it also
 *  lets the ccmp words, which have no kind, be built. */
std::unique_ptr<QvAsmArmv8Instruction> buildArm64(std::uint32_t word, std::uint64_t address,
                                                  int kind = 0);

/** The architecture's DecodeBitMasks (with immediate false): wmask and tmask of @p M bits for
 *  N, imms and immr; false for a reserved encoding. */
bool decodeBitMasks(unsigned N, unsigned imms, unsigned immr, unsigned M, std::uint64_t &wmask,
                    std::uint64_t &tmask);

/** The mnemonics llvm-mc may print for a kind (the form's own and its aliases'). */
std::vector<std::string> arm64Mnemonics(int kind);

/** A register as llvm-mc spells it (x3, wzr, sp). */
std::string registerName(const RegisterDescriptor &reg);

/** The registers the operands name, depth first, as llvm-mc spells them (x3, wzr, sp). */
std::vector<std::string> registerNames(const QvAsmInstruction &insn);

/** Checks @p insn against llvm-mc's text of its word: the mnemonic is one of the kind's and
 *  the registers llvm-mc prints appear, in order, among those of the operands (aliases leave
 *  out the zero register and repeated sources). Empty when they agree, else what differs. */
std::string checkAgainstText(const QvAsmArmv8Instruction &insn, const std::string &llvmText);

} // namespace SemanticsHarness

#endif
