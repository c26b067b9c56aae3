#ifndef TRAVEX_COMMON_ARCH_X86_FLAGS_H
#define TRAVEX_COMMON_ARCH_X86_FLAGS_H

// Which status and control flags an x86 instruction reads and writes, for the dataflow and
// liveness analyses. Reads are never under-reported: a flag that may be read is listed, since
// a missed read lets liveness drop a live flag. Writes list only flags that are written (set,
// cleared, computed or left undefined).

#include <set>
#include <unordered_map>
#include <vector>

#include "MachRegister.h"
#include "entryIDs.h"

namespace NS_x86 {

using flagSet = std::set<Travex::MachRegister>;

struct flagInfo {
    flagInfo() = default;
    flagInfo(const std::vector<Travex::MachRegister>& r, const std::vector<Travex::MachRegister>& w)
        : readFlags(r), writtenFlags(w) {}

    std::vector<Travex::MachRegister> readFlags;
    std::vector<Travex::MachRegister> writtenFlags;
};

// One row per identity that touches flags; identities without a row touch none.
using flagTable = std::unordered_map<entryID, flagInfo>;

} // namespace NS_x86

#endif
