// llvm-mc as the reference assembler and disassembler of the execution tests, for AArch64 and
// 32-bit PowerPC. Each call runs llvm-mc once over a batch of lines.
#ifndef TESTS_SEMANTICS_HARNESS_ASSEMBLER_H
#define TESTS_SEMANTICS_HARNESS_ASSEMBLER_H

#include "UnicornRunner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SemanticsHarness {

/** The path of llvm-mc, or empty when it is not installed. */
std::string findAssembler();

/** The encodings of @p lines, one instruction per line, as bytes in memory order. False (with
 *  llvm-mc's complaint in @p error) when a line does not assemble. */
bool assemble(Isa isa, const std::vector<std::string> &lines,
              std::vector<std::vector<std::uint8_t>> &encodings, std::string *error = nullptr);

/** One instruction's word from its bytes in memory order (four bytes). */
std::uint32_t wordOf(Isa isa, const std::vector<std::uint8_t> &bytes);
/** The bytes in memory order of a word. */
std::vector<std::uint8_t> bytesOf(Isa isa, std::uint32_t word);

/** The word of one line; stops the test program when it does not assemble. */
std::uint32_t assembleWord(Isa isa, const std::string &line);

/** llvm-mc's text of each word: mnemonic and operands separated by one blank, operands as
 *  llvm-mc prints them; empty for a word it does not decode. */
bool disassemble(Isa isa, const std::vector<std::uint32_t> &words, std::vector<std::string> &texts,
                 std::string *error = nullptr);

} // namespace SemanticsHarness

#endif
