// The starts of a program's frame descriptions, from the search table of its .eh_frame_hdr
// (version 1, a 4-byte count, pairs of 4-byte offsets from the header), ascending. Empty when the
// program has none or uses other encodings.
#ifndef TRAVEX_TESTS_VARNEL_FRAMESTARTS_H
#define TRAVEX_TESTS_VARNEL_FRAMESTARTS_H

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Travex {
namespace Testing {

inline std::vector<std::uint64_t> frameStarts(const std::string &path) {
    std::vector<std::uint64_t> starts;
    elf_version(EV_CURRENT);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
    std::size_t shstrndx = 0;
    if (elf && elf_getshdrstrndx(elf, &shstrndx) == 0)
        for (Elf_Scn *s = elf_nextscn(elf, nullptr); s; s = elf_nextscn(elf, s)) {
            GElf_Shdr sh;
            const char *name = gelf_getshdr(s, &sh) ? elf_strptr(elf, shstrndx, sh.sh_name) : nullptr;
            Elf_Data *d = name && std::string(name) == ".eh_frame_hdr" ? elf_getdata(s, nullptr) : nullptr;
            if (!d || d->d_size < 12)
                continue;
            const unsigned char *p = static_cast<const unsigned char *>(d->d_buf);
            auto s4 = [&](std::size_t at) {
                return std::int64_t(std::int32_t(std::uint32_t(p[at]) | std::uint32_t(p[at + 1]) << 8 |
                                                 std::uint32_t(p[at + 2]) << 16 | std::uint32_t(p[at + 3]) << 24));
            };
            // Pc-relative 4-byte frame pointer, 4-byte count, table of header-relative 4-byte pairs.
            if (p[0] != 1 || p[1] != 0x1b || p[2] != 0x03 || p[3] != 0x3b)
                continue;
            const std::size_t count = std::size_t(std::uint32_t(s4(8)));
            for (std::size_t i = 0; i < count && 12 + 8 * i + 8 <= d->d_size; ++i)
                starts.push_back(sh.sh_addr + std::uint64_t(s4(12 + 8 * i)));
        }
    if (elf)
        elf_end(elf);
    if (fd >= 0)
        close(fd);
    std::sort(starts.begin(), starts.end());
    return starts;
}

} // namespace Testing
} // namespace Travex

#endif
