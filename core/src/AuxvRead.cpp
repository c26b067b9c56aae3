// Stand-in: reading a process's auxiliary vector from /proc/<pid>/auxv.
#include "parseauxv.h"

#include "ProcRecords.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Travex {
namespace StandIn {

// Reads the vector as an array of type and value pairs, each word addrSize bytes wide and in the
// host's byte order. False means the width is neither 4 nor 8 or the data holds no whole entry,
// and out has been reset by then. A vector that ends without AT_NULL still counts as read.
bool parseAuxv(const std::string &data, unsigned addrSize, AuxvFacts &out) {
    out = AuxvFacts();
    if (addrSize != 4 && addrSize != 8)
        return false;
    const std::size_t entrySize = 2 * addrSize;
    if (data.size() < entrySize)
        return false;
    // A trailing piece shorter than an entry is dropped: with addrSize 4 an entry takes 8 bytes,
    // so 20 bytes give the entries at 0 and 8 and the loop stops at 16.
    for (std::size_t at = 0; at + entrySize <= data.size(); at += entrySize) {
        std::uint64_t type = 0, value = 0;
        // The 32-bit words go through their own variables so that they widen with zeros; memcpy
        // also spares the buffer any alignment demand.
        if (addrSize == 4) {
            std::uint32_t t, v;
            std::memcpy(&t, data.data() + at, 4);
            std::memcpy(&v, data.data() + at + 4, 4);
            type = t;
            value = v;
        } else {
            std::memcpy(&type, data.data() + at, 8);
            std::memcpy(&value, data.data() + at + 8, 8);
        }
        if (type == AT_NULL)
            break;
        switch (type) {
        case AT_BASE: out.interpreterBase = value; break;
        case AT_PHDR: out.phdr = value; break;
        case AT_PHNUM: out.phdrCount = static_cast<unsigned>(value); break;
        case AT_PAGESZ: out.pageSize = static_cast<unsigned>(value); break;
        // The flag keeps an absent entry apart from one whose value is 0; readAuxvInfo picks its
        // fallback by it.
        case AT_SYSINFO:
            out.vsyscallText = value;
            out.haveVsyscallText = true;
            break;
        case AT_SYSINFO_EHDR:
            out.vsyscallBase = value;
            out.foundVsyscall = true;
            break;
        default: break;
        }
    }
    return true;
}

// Returns the end of the half-open range that holds addr, or 0 when no line has it.
Address mappingEnd(std::FILE *maps, Address addr) {
    char line[512];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps)) {
        // Only the start of a line holds its range; the rest of a long line is passed over.
        bool atStart = lineStart;
        // A piece without a newline means the next fgets continues the same line, and that
        // continuation must not be parsed as a range.
        lineStart = std::strchr(line, '\n') != nullptr;
        unsigned long lo = 0, hi = 0;
        if (atStart && std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && addr >= lo && addr < hi)
            return hi;
    }
    return 0;
}

} // namespace StandIn
} // namespace Travex

namespace {

// Far more than any vector the kernel writes; a larger file is not read beyond it.
const std::size_t maxAuxvBytes = 64 * 1024;

// An unopenable file gives an empty string, which parseAuxv then rejects; a read error ends the
// loop and keeps what came before it.
std::string readSmallFile(const std::string &path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while (text.size() < maxAuxvBytes && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

} // namespace

// The members are assigned only after the parse succeeds, so a false return leaves them as they
// were.
bool AuxvParser::readAuxvInfo() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/auxv", pid);
    Travex::StandIn::AuxvFacts facts;
    if (!Travex::StandIn::parseAuxv(readSmallFile(path), addr_size, facts))
        return false;
    interpreter_base = facts.interpreterBase;
    phdr = facts.phdr;
    phdr_count = facts.phdrCount;
    page_size = facts.pageSize;
    vsyscall_text = facts.vsyscallText;
    vsyscall_base = facts.vsyscallBase;
    found_vsyscall = facts.foundVsyscall;
    if (found_vsyscall) {
        if (!facts.haveVsyscallText)
            vsyscall_text = vsyscall_base;
        std::snprintf(path, sizeof path, "/proc/%d/maps", pid);
        vsyscall_end = 0;
        if (std::FILE *maps = std::fopen(path, "re")) {
            vsyscall_end = Travex::StandIn::mappingEnd(maps, vsyscall_base);
            std::fclose(maps);
        }
        // Without a readable map, or with no mapping around the base, the area is taken to be one
        // page long.
        if (!vsyscall_end)
            vsyscall_end = vsyscall_base + page_size;
    }
    return true;
}
