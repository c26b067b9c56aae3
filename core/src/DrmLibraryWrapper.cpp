/*
 * Finds the function or object that contains an address in an ELF file. The first request for a
 * file name reads its symbol table into a reader sorted by start address and puts it in a map
 * shared by the whole process under one lock. Later requests for that name get the same reader.
 * Lookups search the sorted list, and names are demangled only when asked for.
 */
#include "DrmLibraryWrapper.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace Travex {
namespace Drummel {

SymReader::SymReader(std::vector<SymbolEntry> symbols) : symbols_(std::move(symbols)) {
    // The binary search in lookups needs this order. Symbols with the same start stay in table
    // order, so the backward scan tries the last of them first.
    std::stable_sort(symbols_.begin(), symbols_.end(),
                     [](const SymbolEntry &a, const SymbolEntry &b) { return a.start < b.start; });
}

SymbolEntry SymReader::getContainingSymbol(Address offset) const {
    auto after = std::upper_bound(symbols_.begin(), symbols_.end(), offset,
                                  [](Address o, const SymbolEntry &s) { return o < s.start; });
    // Symbols may nest or overlap: the nearest one below whose extent holds the offset.
    for (auto it = after; it != symbols_.begin();) {
        --it;
        // No start here exceeds offset, so the subtraction cannot wrap. With A at 0x100 of size
        // 0x100 and B at 0x140 of size 0x10, offset 0x180 misses B (0x40 past its start) and hits
        // A (0x80).
        if (offset - it->start < it->size)
            return *it;
        if (offset - it->start > (Address(1) << 24))
            break;
    }
    return SymbolEntry();
}

std::string SymReader::getDemangledName(const SymbolEntry &sym) {
    int status = 0;
    // A name that is not mangled gives a nonzero status and is returned as it stands. The buffer
    // comes from malloc, hence the free.
    char *plain = abi::__cxa_demangle(sym.name.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : sym.name;
    std::free(plain);
    return name;
}

namespace {

// The defined functions and objects of the symbol table of type @p type; false when the file
// has none.
bool readSymbols(Elf *elf, unsigned type, std::vector<SymbolEntry> &out) {
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != type || shdr.sh_entsize == 0)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (!data)
            continue;
        std::size_t count = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym) || sym.st_shndx == SHN_UNDEF ||
                sym.st_size == 0)
                continue;
            unsigned kind = GELF_ST_TYPE(sym.st_info);
            if (kind != STT_FUNC && kind != STT_OBJECT && kind != STT_GNU_IFUNC)
                continue;
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (!name || !*name)
                continue;
            out.push_back({sym.st_value, sym.st_size, name});
        }
        return !out.empty();
    }
    return false;
}

} // namespace

SymReader *LibraryWrapper::getLibrary(const std::string &filename) {
    static std::mutex *lock = new std::mutex;
    // Readers are kept for the life of the process: frames and lookups hold on to them.
    static auto *readers = new std::map<std::string, std::unique_ptr<SymReader>>;
    std::lock_guard<std::mutex> guard(*lock);
    auto found = readers->find(filename);
    if (found != readers->end())
        return found->second.get();
    // Stays null when the file cannot be opened or is not ELF. That null is stored too, so the
    // name is not tried again. An ELF file without usable symbols gets an empty reader instead.
    SymReader *result = nullptr;
    elf_version(EV_CURRENT);
    int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
            std::vector<SymbolEntry> symbols;
            if (elf_kind(elf) == ELF_K_ELF &&
                (readSymbols(elf, SHT_SYMTAB, symbols) || readSymbols(elf, SHT_DYNSYM, symbols)))
                result = new SymReader(std::move(symbols));
            else if (elf_kind(elf) == ELF_K_ELF)
                result = new SymReader({});
            elf_end(elf);
        }
        close(fd);
    }
    (*readers)[filename].reset(result);
    return result;
}

} // namespace Drummel
} // namespace Travex
