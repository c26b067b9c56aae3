// Function symbols, entry point and build id of an ELF file, read with libelf: the reference
// function starts of the gap-parsing runs.
#ifndef TRAVEX_TESTS_VARNEL_ELFSYMBOLS_H
#define TRAVEX_TESTS_VARNEL_ELFSYMBOLS_H

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Travex {
namespace Testing {

// Walks the sections of an ELF file once and sorts what it finds into an ElfFacts: notes give the
// build id, and each kind of symbol table fills its own list of ElfFunction. Names are copied into
// strings, so the result outlives the libelf handle. The lists are appended to and never cleared,
// so each file needs a fresh ElfFacts.
struct ElfFunction {
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

struct ElfFacts {
    std::uint64_t entry = 0;
    std::string buildId; // lower-case hexadecimal, empty when the file has none
    std::vector<ElfFunction> symtab; // defined functions of .symtab
    std::vector<ElfFunction> dynsym; // defined functions of .dynsym
};

/** False when path is no readable ELF file. */
inline bool readElfFacts(const std::string &path, ElfFacts &out) {
    // libelf requires the version handshake before elf_begin, which fails without it.
    elf_version(EV_CURRENT);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    // A file that opens but is not an ELF object has no ELF header and ends here.
    if (!elf || !gelf_getehdr(elf, &eh)) {
        if (elf)
            elf_end(elf);
        close(fd);
        return false;
    }
    out.entry = eh.e_entry;
    for (Elf_Scn *s = elf_nextscn(elf, nullptr); s; s = elf_nextscn(elf, s)) {
        GElf_Shdr sh;
        Elf_Data *d = gelf_getshdr(s, &sh) ? elf_getdata(s, nullptr) : nullptr;
        if (!d)
            continue;
        if (sh.sh_type == SHT_NOTE) {
            GElf_Nhdr nh;
            std::size_t off = 0, nameOff, descOff;
            // gelf_getnote returns the offset of the next note, and 0 after the last one ends the
            // loop.
            while ((off = gelf_getnote(d, off, &nh, &nameOff, &descOff)) > 0)
                if (nh.n_type == NT_GNU_BUILD_ID) {
                    const unsigned char *p = static_cast<const unsigned char *>(d->d_buf) + descOff;
                    out.buildId.clear();
                    for (unsigned k = 0; k < nh.n_descsz; ++k) {
                        // Two digits and the terminator; the padding keeps byte 0x0a as "0a".
                        char b[3];
                        std::snprintf(b, sizeof b, "%02x", p[k]);
                        out.buildId += b;
                    }
                }
        }
        // The entry size divides the section size below, so zero must be excluded: 72 bytes of
        // 24-byte entries give indices 0 to 2.
        if ((sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) || !sh.sh_entsize)
            continue;
        std::vector<ElfFunction> &list = sh.sh_type == SHT_SYMTAB ? out.symtab : out.dynsym;
        for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym sym;
            // Imports are undefined here and have no start in this file; a symbol of size 0 is
            // still kept.
            if (!gelf_getsym(d, static_cast<int>(i), &sym) || GELF_ST_TYPE(sym.st_info) != STT_FUNC ||
                sym.st_shndx == SHN_UNDEF || sym.st_value == 0)
                continue;
            // For a symbol table, sh_link is the index of its string table section.
            const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
            list.push_back(ElfFunction{name ? name : "", sym.st_value, sym.st_size});
        }
    }
    elf_end(elf);
    close(fd);
    return true;
}

} // namespace Testing
} // namespace Travex

#endif
