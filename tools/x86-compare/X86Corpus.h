#ifndef TRAVEX_TOOLS_X86_CORPUS_H
#define TRAVEX_TOOLS_X86_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace X86Comparison {

// Every one-byte and 0F opcode under each ModR/M byte and a set of prefix combinations, with
// enough bytes after the ModR/M byte for the longest SIB, displacement and immediate.
void forEachGenerated(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit);

// Every opcode of the VEX (two- and three-byte), EVEX and XOP maps under each pp, vector
// length and W, with a few ModR/M forms (two registers, memory with and without SIB, 8- and
// 32-bit displacements, rIP-relative) and bytes enough for a displacement and an immediate.
// vvvv names no register; EVEX comes without a mask, with mask k1, and with mask k1 and
// the broadcast bit.
void forEachGeneratedVex(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit);

// The fields beside the opcode that the VEX, EVEX and XOP rows check, in every combination:
// every ModR/M.reg in a register form and in a memory form through a SIB byte (index 4,
// the vector index of a gather); VEX and XOP under each W and L, VEX with vvvv 1111 and
// 0000; EVEX under each W, L'L 0 to 3, b and mask (none or k1).
void forEachVexField(bool mode64, const std::function<void(const uint8_t*, size_t)>& visit);

} // namespace X86Comparison

#endif
