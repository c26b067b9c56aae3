#ifndef OMBER_SEMANTICS_INSTRUCTION_ENUMS_ARMV8_H
#define OMBER_SEMANTICS_INSTRUCTION_ENUMS_ARMV8_H

// AArch64 instruction kinds of the semantics layer: the key of the AArch64 dispatcher's
// processor table and the result of the conversion from instruction identities. Kinds follow
// the alphabetical order of the instruction forms' names (add_addsub_ext before
// add_addsub_imm); an identity's kind is its distance from the ARMv8 block's start, so the
// names come from the same list as the identities'. 0 is no kind.

#include "entryIDs.h"

namespace omber {
namespace BinaryAnalysis {

enum Armv8InstructionKind : unsigned {
    armv8_unknown_instruction = 0,
#define TRAVEX_AARCH64_FORM(name, kind) armv8_##name = kind,
#include "entryIDs-aarch64.def"
#undef TRAVEX_AARCH64_FORM
    armv8_last_instruction = aarch64_last_id - aarch64_first_id + 2
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
