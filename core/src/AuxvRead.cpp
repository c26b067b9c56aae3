// Stand-in: reading a process's auxiliary vector from /proc/<pid>/auxv.
#include "parseauxv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Far more than any vector the kernel writes; a larger file is not read beyond it.
const std::size_t maxAuxvBytes = 64 * 1024;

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

// The end of the mapping of /proc/<pid>/maps that contains @p addr, or 0.
Travex::Address mappingEnd(int pid, Travex::Address addr) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", pid);
    FILE *maps = std::fopen(path, "re");
    if (!maps)
        return 0;
    Travex::Address end = 0;
    char line[512];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps)) {
        // Only the start of a line holds its range; the rest of a long line is passed over.
        bool atStart = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        unsigned long lo = 0, hi = 0;
        if (atStart && std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && addr >= lo && addr < hi) {
            end = hi;
            break;
        }
    }
    std::fclose(maps);
    return end;
}

} // namespace

bool AuxvParser::readAuxvInfo() {
    if (addr_size != 4 && addr_size != 8)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/auxv", pid);
    std::string data = readSmallFile(path);
    const std::size_t entrySize = 2 * addr_size;
    if (data.size() < entrySize)
        return false;

    bool haveText = false;
    for (std::size_t at = 0; at + entrySize <= data.size(); at += entrySize) {
        std::uint64_t type = 0, value = 0;
        if (addr_size == 4) {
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
        case AT_BASE: interpreter_base = value; break;
        case AT_PHDR: phdr = value; break;
        case AT_PHNUM: phdr_count = static_cast<unsigned>(value); break;
        case AT_PAGESZ: page_size = static_cast<unsigned>(value); break;
        case AT_SYSINFO: vsyscall_text = value; haveText = true; break;
        case AT_SYSINFO_EHDR:
            vsyscall_base = value;
            found_vsyscall = true;
            break;
        default: break;
        }
    }
    if (found_vsyscall) {
        if (!haveText)
            vsyscall_text = vsyscall_base;
        vsyscall_end = mappingEnd(pid, vsyscall_base);
        if (!vsyscall_end)
            vsyscall_end = vsyscall_base + page_size;
    }
    return true;
}
