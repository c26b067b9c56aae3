// Stand-in: the mapped regions of a loaded object, from the load segments of its file.
#include "addrtranslate.h"

#include "ElfFileHeaders.h"

#include <elf.h>

namespace Travex {

LoadedLib::Regions *LoadedLib::getMappedRegions() {
    if (mapped_regions.empty() && !regions_read) {
        regions_read = 1;
        StandIn::ElfFileHeaders headers;
        if (StandIn::readElfFileHeaders(name, headers)) {
            for (const StandIn::ElfSegment &s : headers.segments)
                if (s.type == PT_LOAD && s.memsz != 0)
                    mapped_regions.push_back(std::make_pair(load_addr + s.vaddr, s.memsz));
        }
        regions_found = mapped_regions.size();
    }
    return mapped_regions.empty() ? nullptr : &mapped_regions;
}

} // namespace Travex
