// 32-bit PowerPC instruction words as instructions of the IR, with the operand shapes the
// PowerPC processors read, for the execution tests.
//
// Operands follow the architecture's operand order: general register {1, n, 0, 32}, condition
// register field {3, 0, 4*BF, 4}, condition bit {3, 0, BI, 1}. A D-form's RA of 0 in addi and
// addis is the constant 0; SIMM is a 16-bit constant (its signed value is the immediate), UIMM a
// 32-bit one. The compares have four operands: BF, L (a constant), RA, RB or the immediate.
// The logical, shift and rotate forms put RA first and RS second (and rA, rS, rB); SH, MB and ME
// are 32-bit constants. Loads and stores have the register and a memory operand of the access's
// width whose address is (RA|0) + SIMM or (RA|0) + RB. Branches carry the displacement (or with
// AA the target) as a signed 32-bit constant; sc its LEV. Record forms have the plain form's
// kind + 1. Forms outside the table (the overflow-enabled XO forms among them) and words with
// reserved bits set give null.
#ifndef TESTS_SEMANTICS_HARNESS_POWERPC_IR_BUILDER_H
#define TESTS_SEMANTICS_HARNESS_POWERPC_IR_BUILDER_H

#include "QvAsmInstruction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SemanticsHarness {

/** The instruction the word @p word at @p address is, or null. */
std::unique_ptr<QvAsmPowerpcInstruction> buildPowerpc(std::uint32_t word, std::uint64_t address);

/** One form the builder knows: its mnemonic (plain form), the word with every operand field 0
 *  and the kind of the plain form. */
struct PowerpcForm {
    const char *mnemonic;
    std::uint32_t word;
    unsigned kind;
    bool hasRecordForm;
    unsigned accessBits = 0; // the memory operand's width, for loads and stores
};
const std::vector<PowerpcForm> &powerpcForms();

/** The bits of @p form's words that random words vary: all below the primary opcode, less the
 *  extended opcode of opcode 31; for sc only LEV (its other bits are reserved). */
std::uint32_t operandBits(const PowerpcForm &form);

/** The instruction as assembler text in the architecture's operand order ("add 3, 4, 5",
 *  "cmpwi 7, 3, -1"), which llvm-mc assembles back to the word. */
std::string powerpcText(QvAsmPowerpcInstruction *insn);

} // namespace SemanticsHarness

#endif
