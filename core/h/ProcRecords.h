// Stand-in helper: the records of a process's auxiliary vector and of its memory map, read
// from the contents of its /proc files, for the auxiliary-vector reader.
#ifndef CORE_PROCRECORDS_H
#define CORE_PROCRECORDS_H

#include "Address.h"

#include <cstdio>
#include <string>

namespace Travex {
namespace StandIn {

/** What the auxiliary-vector reader takes from the vector; 0 and false where it says nothing. */
struct AuxvFacts {
    Address interpreterBase = 0;  // AT_BASE
    Address phdr = 0;             // AT_PHDR
    unsigned phdrCount = 0;       // AT_PHNUM
    unsigned pageSize = 0;        // AT_PAGESZ
    Address vsyscallText = 0;     // AT_SYSINFO
    bool haveVsyscallText = false;
    Address vsyscallBase = 0;     // AT_SYSINFO_EHDR
    bool foundVsyscall = false;
};

/** Reads the (type, value) entries of @p bytes, each word @p addrSize bytes, up to AT_NULL or
 *  the last whole entry. False when @p addrSize is not 4 or 8 or not one entry is whole. */
bool parseAuxv(const std::string &bytes, unsigned addrSize, AuxvFacts &out);

/** The end of the mapping of the memory-map text @p maps ("lo-hi ..." lines) that contains
 *  @p addr, or 0 when none does. */
Address mappingEnd(std::FILE *maps, Address addr);

} // namespace StandIn
} // namespace Travex

#endif
