#ifndef TRAVEX_TOOLS_X86_USES_COMPARISON_H
#define TRAVEX_TOOLS_X86_USES_COMPARISON_H

// Compares what the instruction front end says an instruction reads and writes (the registers
// of its read and write sets, flags aside, and whether it loads or stores) with the operand
// actions of an independent x86 decoder (test and developer use only).

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace X86Comparison {

struct UsesStats {
    size_t instructions = 0; // instructions both sides decode alike in length
    size_t lengthsDiffer = 0; // the others the reference decodes (not compared here)
    size_t agreed = 0;       // of them, agreeing in registers read and written and memory use
    size_t deliberate = 0;   // of the others, those whose differences are all on the list
    std::map<std::string, size_t> deliberateByReason;
    std::map<std::string, std::vector<std::string>> examplesByReason; // one of each kind
    std::set<std::string> listedKinds;                                 // "mnemonic: difference"
    size_t failureCount = 0;
    std::map<std::string, size_t> failuresByKind; // "mnemonic: difference"
    std::vector<std::string> failures;            // the first few, as text

    void fail(const std::string& kind, const std::string& text);
};

// One instruction at bytes (at most size bytes of it are given). Answers the reference's
// length, 0 when it rejects the bytes.
size_t compareUses(const uint8_t* bytes, size_t size, bool mode64, UsesStats& stats);

// Linear sweep by the reference's lengths.
void sweepUses(const uint8_t* code, size_t size, bool mode64, UsesStats& stats);

} // namespace X86Comparison

#endif
