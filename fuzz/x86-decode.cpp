// Fuzz target of the x86 decoder: the input, padded to at least 15 bytes, sits at the very end
// of a heap block of its own size, and every position with 15 bytes behind it is decoded in
// both modes, with and without memory-access and condition records, and through the code
// generator's older interface (old-type bits, prefix counts and copies, displacements and
// relocation space). A read past the 15 bytes of a decode runs off the block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "arch-x86-codegen.h"
#include "arch-x86.h"

namespace {

// Returns the length that the older interface gives.
unsigned oldInterface(const unsigned char* at, bool mode64) {
    using namespace NS_x86;
    const size_t limit = maxInstructionLength;
    unsigned type = 0;
    const unsigned char* opcode = nullptr;
    unsigned size = get_instruction(at, type, &opcode, mode64);
    if (size > limit || opcode < at || opcode > at + limit)
        __builtin_trap();
    if (type & ILLEGAL)
        return size;
    unsigned prefixes = count_prefixes(type);
    if (prefixes > size)
        __builtin_trap();
    unsigned char copied[maxInstructionLength];
    const unsigned char* src = at;
    unsigned char* dst = copied;
    copy_prefixes(src, dst, type);
    src = at;
    dst = copied;
    copy_prefixes_nosize(src, dst, type);
    (void)skip_headers(at);
    (void)get_target(at, type, size, 0x400000);
    (void)instruction(at, type, size, opcode).spaceToRelocate();
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t limit = NS_x86::maxInstructionLength;
    size_t n = size < limit ? limit : size;
    std::unique_ptr<unsigned char[]> block(new unsigned char[n]);
    std::memset(block.get(), 0, n);
    std::memcpy(block.get(), data, size);
    for (size_t at = 0; at + limit <= n; ++at) {
        for (bool mode64 : {false, true}) {
            // The records asked for change nothing of the decode itself.
            unsigned sizes[2] = {0, 0};
            int ids[2] = {-1, -1};
            unsigned k = 0;
            for (unsigned caps : {0u, unsigned(NS_x86::CAP_MEMACCESS | NS_x86::CAP_CONDITION)}) {
                NS_x86::ia32_memacc mac[3];
                NS_x86::ia32_condition cond;
                ia32_locations loc;
                NS_x86::ia32_instruction insn(mac, &cond, &loc);
                NS_x86::ia32_decode(caps, block.get() + at, insn, mode64);
                if (insn.size < 1 || insn.size > limit)
                    __builtin_trap();
                sizes[k] = insn.size;
                if (insn.entry) {
                    ids[k] = int(insn.entry->getID(&loc));
                    insn.entry->name(&loc);
                }
                ++k;
            }
            if (sizes[0] != sizes[1] || ids[0] != ids[1])
                __builtin_trap();
            if (oldInterface(block.get() + at, mode64) != sizes[0])
                __builtin_trap();
        }
    }
    return 0;
}
