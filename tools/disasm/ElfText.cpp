#include "ElfText.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Travex {

namespace {

template <class T> bool readAt(const std::vector<unsigned char> &f, std::uint64_t off, T &out) {
    if (off > f.size() || f.size() - off < sizeof(T))
        return false;
    std::memcpy(&out, f.data() + off, sizeof(T));
    return true;
}

template <class Ehdr, class Shdr>
std::string findSection(const std::vector<unsigned char> &f, const std::string &name, ElfText &out) {
    Ehdr eh;
    if (!readAt(f, 0, eh))
        return "truncated ELF header";
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0)
        return "no section headers";
    Shdr strtab;
    if (eh.e_shstrndx >= eh.e_shnum ||
        !readAt(f, eh.e_shoff + std::uint64_t(eh.e_shstrndx) * sizeof(Shdr), strtab))
        return "bad section name table";
    if (strtab.sh_offset > f.size() || f.size() - strtab.sh_offset < strtab.sh_size)
        return "section name table outside the file";
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!readAt(f, eh.e_shoff + std::uint64_t(i) * sizeof(Shdr), sh))
            return "section header outside the file";
        if (sh.sh_name >= strtab.sh_size)
            continue;
        const char *n = reinterpret_cast<const char *>(f.data() + strtab.sh_offset + sh.sh_name);
        const std::size_t room = static_cast<std::size_t>(strtab.sh_size - sh.sh_name);
        if (strnlen(n, room) != name.size() || name.compare(0, name.size(), n, name.size()) != 0)
            continue;
        if (sh.sh_type == SHT_NOBITS)
            return "section has no contents";
        if (sh.sh_offset > f.size() || f.size() - sh.sh_offset < sh.sh_size)
            return "section outside the file";
        out.bytes.assign(f.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset),
                         f.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset + sh.sh_size));
        out.address = sh.sh_addr;
        return "";
    }
    return "no section " + name;
}

} // namespace

std::string readElfSection(const std::string &path, const std::string &name, ElfText &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path;
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (f[EI_DATA] != ELFDATA2LSB)
        return "not a little-endian ELF file";
    if (f[EI_CLASS] == ELFCLASS64) {
        Elf64_Ehdr eh;
        if (!readAt(f, 0, eh))
            return "truncated ELF header";
        if (eh.e_machine != EM_X86_64)
            return "not an x86-64 file";
        out.arch = Arch_x86_64;
        return findSection<Elf64_Ehdr, Elf64_Shdr>(f, name, out);
    }
    if (f[EI_CLASS] == ELFCLASS32) {
        Elf32_Ehdr eh;
        if (!readAt(f, 0, eh))
            return "truncated ELF header";
        if (eh.e_machine != EM_386)
            return "not an x86 file";
        out.arch = Arch_x86;
        return findSection<Elf32_Ehdr, Elf32_Shdr>(f, name, out);
    }
    return "unknown ELF class";
}

} // namespace Travex
