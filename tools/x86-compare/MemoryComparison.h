#ifndef TRAVEX_TOOLS_X86_MEMORY_COMPARISON_H
#define TRAVEX_TOOLS_X86_MEMORY_COMPARISON_H

// Compares the decoder's memory-access records and byte positions with the operands and raw
// bytes an independent x86 decoder reports (test and developer use only).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace X86Comparison {

struct MemoryStats {
    size_t instructions = 0; // instructions both sides decode alike in length
    size_t accesses = 0;     // memory operands of the reference looked at
    size_t agreed = 0;       // of them, agreeing in every field
    // Of the above, those of VEX, XOP and EVEX encodings.
    size_t vexInstructions = 0;
    size_t vexAccesses = 0;
    size_t vexAgreed = 0;
    // EVEX memory operands with an 8-bit (compressed) displacement, and of them those whose
    // scaled displacement agrees.
    size_t compressed = 0;
    size_t compressedAgreed = 0;
    size_t deliberate = 0;   // differences on the deliberate list
    size_t positionsCompared = 0;
    size_t positionsAgreed = 0;
    std::map<std::string, size_t> deliberateByReason;
    size_t failureCount = 0;
    std::map<std::string, size_t> failuresByKind; // "mnemonic: field"
    std::vector<std::string> failures;            // the first few, as text
    std::string showMnemonic; // when set, the failures listed are those of this mnemonic
    bool showAll = false;     // list every failure

    void fail(const std::string& mnemonic, const std::string& kind, const std::string& text);
};

// One instruction at bytes (at most size bytes of it are given), of any encoding. Instructions
// the reference rejects, or whose length the two sides do not share, are left to the length
// comparison. Answers the reference's length, 0 when it rejects the bytes.
size_t compareMemory(const uint8_t* bytes, size_t size, bool mode64, MemoryStats& stats);

// Linear sweep by the reference's lengths, as the length comparison's sweep.
void sweepMemory(const uint8_t* code, size_t size, bool mode64, MemoryStats& stats);

// Why a field of a memory access may differ from the reference's, or nullptr when it must
// agree. kind is "missing" (the reference has the access, we do not), "extra" (we have it,
// the reference does not), the field: "scale", "disp", "size", "rw", "addr", "positions"
// (byte positions, REX and VEX, XOP or EVEX prefix fields), or the prefix record's "lock",
// "repeat" or "ripRelative".
// bytes is the instruction, opcodeAt the offset of its first opcode byte.
const char* deliberateMemoryDifference(const std::string& mnemonic, const uint8_t* bytes,
                                       unsigned opcodeAt, bool mode64, const char* kind);

} // namespace X86Comparison

#endif
