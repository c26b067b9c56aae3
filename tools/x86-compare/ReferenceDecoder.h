// The reference decoder, one instance per mode, set up on first use.
#ifndef TRAVEX_TOOLS_REFERENCE_DECODER_H
#define TRAVEX_TOOLS_REFERENCE_DECODER_H

#include <Zydis/Zydis.h>

namespace X86Comparison {

/** The reference decoder for 64-bit mode, or for 32-bit mode when @p mode64 is false. */
const ZydisDecoder& referenceDecoder(bool mode64);

} // namespace X86Comparison

#endif
