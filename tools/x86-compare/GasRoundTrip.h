#ifndef TRAVEX_TOOLS_X86_GAS_ROUND_TRIP_H
#define TRAVEX_TOOLS_X86_GAS_ROUND_TRIP_H

// Assembles the front end's printed text of instructions with the GNU assembler and decodes
// what it made: text that means the instruction assembles, and its bytes print the same text
// again, whatever encoding the assembler chose (test and developer use only).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace X86Comparison {

struct RoundTripStats {
    size_t instructions = 0; // instructions whose text went through the assembler
    size_t agreed = 0;       // of them, assembling to bytes that print the same text
    size_t skipped = 0;      // invalid ones, not sent
    std::map<std::string, size_t> listedByReason;
    size_t failureCount = 0;
    std::map<std::string, size_t> failuresByMnemonic;
    std::vector<std::string> failures; // the first few, as text
};

// Sweeps the code with the front end and sends every instruction's text through the
// assembler of the mode. False when the assembler cannot be run.
bool roundTrip(const uint8_t* code, size_t size, bool mode64, RoundTripStats& stats);

} // namespace X86Comparison

#endif
