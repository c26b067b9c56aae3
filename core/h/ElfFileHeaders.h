// Stand-in helper: the headers of an ELF file, read with every size and offset checked, for the
// file cache and the region reader.
#ifndef CORE_ELFFILEHEADERS_H
#define CORE_ELFFILEHEADERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace Travex {
namespace StandIn {

struct ElfSegment {
    std::uint32_t type;
    std::uint64_t offset, vaddr, filesz, memsz;
};

struct ElfFileHeaders {
    unsigned addrSize = 0;          // 4 or 8
    std::vector<ElfSegment> segments;
    std::string interpreter;        // the PT_INTERP path, empty when none
};

/** Reads the file header, program headers and interpreter path of @p path. False for a file
 *  that cannot be read or is not a well-formed ELF file. */
bool readElfFileHeaders(const std::string &path, ElfFileHeaders &out);

} // namespace StandIn
} // namespace Travex

#endif
