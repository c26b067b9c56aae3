#ifndef TRAVEX_COMMON_ENTRYIDS_H
#define TRAVEX_COMMON_ENTRYIDS_H

// One global enumeration of instruction identities for every architecture. The x86 part
// (0 to 1192) is listed in entryIDs-x86.def; the other architectures' decoders add theirs in
// their own ranges (PowerPC 1195 to 2149, ARMv8 2331 to 2905).
enum entryID : unsigned {
#define TRAVEX_X86_ID(name, number, text) name = number,
#include "entryIDs-x86.def"
#undef TRAVEX_X86_ID
    e_x86_last = 1192,
#include "entryIDs-power-aarch64.def"
};

// Repeat prefixes as the instruction printers name them.
enum prefixEntryID : unsigned {
    prefix_none = 0,
    prefix_rep = 1,
    prefix_repnz = 2
};

#endif
