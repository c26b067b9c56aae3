// Fuzz target of the decoder front end: the first input byte picks the architecture, the rest
// sits in a heap block of exactly its size and is swept through InstructionDecoder, each
// instruction printed with and without its address. Any read past the block runs off it; a
// sweep that does not cover every byte exactly once traps.
#include "InstructionDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace Travex;
using namespace Travex::Brennac;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    static const Architecture arches[] = {Arch_x86, Arch_x86_64, Arch_ppc32, Arch_ppc64,
                                          Arch_aarch32, Arch_aarch64, Arch_cuda};
    const Architecture arch = arches[data[0] % (sizeof arches / sizeof arches[0])];
    const size_t n = size - 1;
    std::unique_ptr<unsigned char[]> block(new unsigned char[n ? n : 1]);
    if (n)
        std::memcpy(block.get(), data + 1, n);
    InstructionDecoder d(block.get(), n, arch);
    size_t covered = 0;
    for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
        covered += i.size();
        if (covered > n)
            __builtin_trap();
        (void)i.format();
        (void)i.format(0x400000 + covered);
    }
    if (covered != n)
        __builtin_trap();
    return 0;
}
