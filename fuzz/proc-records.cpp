// Fuzz target of the readers of a process's /proc records: the input after its first byte is
// read as an auxiliary vector (of 32-bit words when the first byte is odd, else 64-bit) and as
// a memory map, which is then asked for the mappings of a few addresses.

#include "Check.h"
#include "ProcRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Travex::Address;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned addrSize = data[0] & 1 ? 4 : 8;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    Travex::StandIn::AuxvFacts facts;
    check(Travex::StandIn::parseAuxv(bytes, addrSize, facts) == (bytes.size() >= 2 * addrSize));

    std::vector<Address> probes = {0, facts.vsyscallBase, facts.phdr, ~Address(0)};
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(bytes.c_str(), "%lx-%lx", &lo, &hi) == 2) {
        probes.push_back(lo);
        probes.push_back(hi - 1);
    }
    for (Address probe : probes) {
        // The map in a block of exactly its size; the stream reads nothing beyond it.
        std::vector<char> map(bytes.begin(), bytes.end());
        std::FILE *maps = map.empty() ? nullptr : fmemopen(map.data(), map.size(), "r");
        if (!maps)
            return 0;
        Address end = Travex::StandIn::mappingEnd(maps, probe);
        std::fclose(maps);
        check(end == 0 || end > probe);
    }
    return 0;
}
