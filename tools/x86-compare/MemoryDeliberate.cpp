#include "MemoryComparison.h"

namespace X86Comparison {

// The memory accesses where the decoder and the reference differ on purpose. Every other
// difference in base, index, scale, displacement, size or direction is a fault.
const char* deliberateMemoryDifference(const std::string& mnemonic, const uint8_t* opcode,
                                       const char* kind) {
    (void)mnemonic;
    (void)opcode;
    (void)kind;
    return nullptr;
}

} // namespace X86Comparison
