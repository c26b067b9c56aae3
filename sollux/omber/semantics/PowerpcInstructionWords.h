// 32-bit PowerPC instruction words as instructions of the IR, with the operand shapes the
// PowerPC processors read.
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
// reserved bits set give null. The instruction's raw bytes are the word, big-endian.
#ifndef OMBER_POWERPC_INSTRUCTION_WORDS_H
#define OMBER_POWERPC_INSTRUCTION_WORDS_H

#include "QvAsmInstruction.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace omber {
namespace BinaryAnalysis {

/** The instruction the word @p word at @p address is, or null. */
std::unique_ptr<QvAsmPowerpcInstruction> powerpcInstruction(std::uint32_t word, std::uint64_t address);

/** One form the table knows: its mnemonic (plain form), the word with every operand field 0
 *  and the kind of the plain form. */
struct PowerpcForm {
    const char *mnemonic;
    std::uint32_t word;
    unsigned kind;
    bool hasRecordForm;
    unsigned accessBits = 0; // the memory operand's width, for loads and stores
};
const std::vector<PowerpcForm> &powerpcForms();

/** The bits of @p form's words that vary with its operands: all below the primary opcode, less
 *  the extended opcode of opcode 31; for sc only LEV (its other bits are reserved). */
std::uint32_t powerpcOperandBits(const PowerpcForm &form);

} // namespace BinaryAnalysis
} // namespace omber

#endif
