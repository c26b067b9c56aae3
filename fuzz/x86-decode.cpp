// Fuzz target of the x86 decoder: the input, padded to at least 15 bytes, sits at the very end
// of a heap block of its own size, and every position with 15 bytes behind it is decoded in
// both modes, with and without memory-access and condition records. A read past the 15 bytes
// of a decode runs off the block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "arch-x86.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t limit = NS_x86::maxInstructionLength;
    size_t n = size < limit ? limit : size;
    std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
    std::memset(block.get(), 0, n);
    std::memcpy(block.get(), data, size);
    for (size_t at = 0; at + limit <= n; ++at) {
        for (bool mode64 : {false, true}) {
            for (unsigned caps : {0u, unsigned(NS_x86::CAP_MEMACCESS | NS_x86::CAP_CONDITION)}) {
                NS_x86::ia32_memacc mac[3];
                NS_x86::ia32_condition cond;
                ia32_locations loc;
                NS_x86::ia32_instruction insn(mac, &cond, &loc);
                NS_x86::ia32_decode(caps, block.get() + at, insn, mode64);
                if (insn.size > limit)
                    __builtin_trap();
                if (insn.entry) {
                    insn.entry->getID(&loc);
                    insn.entry->name(&loc);
                }
            }
        }
    }
    return 0;
}
