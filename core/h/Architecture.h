// Stand-in for the toolkit's instruction-set selector.
#ifndef TRAVEX_CORE_ARCHITECTURE_H
#define TRAVEX_CORE_ARCHITECTURE_H

#include <cstdint>

namespace Travex {

/** The 32-bit architecture code handed to decoders, formatters and adapters. Only the top byte
 *  carries meaning; register identities reuse it as their own top byte. */
enum Architecture : std::uint32_t {
    Arch_none = 0x00000000,
    Arch_x86 = 0x14000000,
    Arch_x86_64 = 0x18000000,
    Arch_ppc32 = 0x24000000,
    Arch_ppc64 = 0x28000000,
    Arch_aarch32 = 0x44000000,
    Arch_aarch64 = 0x48000000,
    Arch_cuda = 0x88000000
};

} // namespace Travex

#endif
