/*
 * Reads the address size, program headers and interpreter path of an ELF file with pread.
 * readElfFileHeaders checks the identification bytes, picks the 32-bit or 64-bit structures and
 * calls readHeaders, which fetches them through readAt. The result is all or nothing: on failure
 * out is reset to its default state.
 */
#include "ElfFileHeaders.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace Travex {
namespace StandIn {

namespace {

// Bounds the string allocated for the interpreter, since the segment's size comes from the file.
const std::uint64_t maxInterpreterLength = 4096;

bool readAt(int fd, std::uint64_t offset, void *buffer, std::size_t size) {
    unsigned char *p = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

template <class Ehdr, class Phdr> bool readHeaders(int fd, ElfFileHeaders &out) {
    Ehdr header;
    if (!readAt(fd, 0, &header, sizeof header))
        return false;
    // The loop steps by sizeof(Phdr), so a different entry size cannot be walked; with no program
    // headers the stated size does not matter.
    if (header.e_phnum != 0 && header.e_phentsize != sizeof(Phdr))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr ph;
        // With e_phoff 64 and 56-byte entries, entry 2 is read at 64 + 2 * 56 = 176.
        if (!readAt(fd, header.e_phoff + std::uint64_t(i) * sizeof(Phdr), &ph, sizeof ph))
            return false;
        out.segments.push_back({ph.p_type, ph.p_offset, ph.p_vaddr, ph.p_filesz, ph.p_memsz});
    }
    for (const ElfSegment &s : out.segments) {
        if (s.type != PT_INTERP)
            continue;
        std::uint64_t length = s.filesz < maxInterpreterLength ? s.filesz : maxInterpreterLength;
        std::string text(length, '\0');
        if (!readAt(fd, s.offset, &text[0], length))
            return false;
        // Without a NUL, find gives npos and the whole text is kept.
        out.interpreter = text.substr(0, text.find('\0'));
        break;
    }
    return true;
}

} // namespace

bool readElfFileHeaders(const std::string &path, ElfFileHeaders &out) {
    out = ElfFileHeaders();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char ident[EI_NIDENT];
    bool ok = readAt(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0;
    if (ok && ident[EI_CLASS] == ELFCLASS32) {
        out.addrSize = 4;
        ok = readHeaders<Elf32_Ehdr, Elf32_Phdr>(fd, out);
    } else if (ok && ident[EI_CLASS] == ELFCLASS64) {
        out.addrSize = 8;
        ok = readHeaders<Elf64_Ehdr, Elf64_Phdr>(fd, out);
    } else {
        ok = false;
    }
    close(fd);
    if (!ok)
        out = ElfFileHeaders();
    return ok;
}

} // namespace StandIn
} // namespace Travex
