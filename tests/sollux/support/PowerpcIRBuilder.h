// 32-bit PowerPC instruction words as instructions of the IR, for the execution tests: the
// library's word table under the harness's names, and the text llvm-mc assembles back.
#ifndef TESTS_SEMANTICS_HARNESS_POWERPC_IR_BUILDER_H
#define TESTS_SEMANTICS_HARNESS_POWERPC_IR_BUILDER_H

#include "omber/semantics/PowerpcInstructionWords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SemanticsHarness {

using omber::BinaryAnalysis::PowerpcForm;

/** The instruction the word @p word at @p address is, or null. */
inline std::unique_ptr<QvAsmPowerpcInstruction> buildPowerpc(std::uint32_t word, std::uint64_t address) {
    return omber::BinaryAnalysis::powerpcInstruction(word, address);
}
inline const std::vector<PowerpcForm> &powerpcForms() { return omber::BinaryAnalysis::powerpcForms(); }
inline std::uint32_t operandBits(const PowerpcForm &form) {
    return omber::BinaryAnalysis::powerpcOperandBits(form);
}

/** The instruction as assembler text in the architecture's operand order ("add 3, 4, 5",
 *  "cmpwi 7, 3, -1"), which llvm-mc assembles back to the word. */
std::string powerpcText(QvAsmPowerpcInstruction *insn);

} // namespace SemanticsHarness

#endif
