/*
 * Reads an ELF file once, in the constructor, into a map from names to symbols, and answers
 * lookups from that map afterwards. The program headers supply the size and alignment of the
 * thread-local segment, which tlsAddress() needs to turn an offset into an address. Errors are
 * kept as text, and ok() tells whether there was one.
 */
#include "ElfSymbols.h"

#include <cstdlib>
#include <cxxabi.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace TargetControl {

namespace {

// "f(int)" -> "f"; names without a parameter list stay as they are.
std::string demangledBase(const char *name) {
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || text == nullptr)
        return "";
    std::string result = text;
    // The demangler allocates its result with malloc, so it is released with free once copied.
    free(text);
    size_t paren = result.find('(');
    return paren == std::string::npos ? result : result.substr(0, paren);
}

} // namespace

ElfSymbols::ElfSymbols(const std::string &path) {
    // libelf requires this version call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error_ = "libelf too old";
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + path;
        return;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (elf == nullptr) {
        error_ = elf_errmsg(-1);
        close(fd);
        return;
    }
    size_t phnum = 0;
    elf_getphdrnum(elf, &phnum);
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) != nullptr && ph.p_type == PT_TLS) {
            tlsMemSize_ = ph.p_memsz;
            // An alignment of 0 means no constraint; storing 1 keeps the division in tlsAddress()
            // valid.
            tlsAlign_ = ph.p_align > 0 ? ph.p_align : 1;
        }
    }
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        // An entry size of 0 yields no entries instead of a division by zero.
        size_t count = sh.sh_entsize > 0 ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t i = 0; data != nullptr && i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr)
                continue;
            int type = GELF_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_TLS)
                continue;
            const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0')
                continue;
            ElfSymbol s;
            s.value = sym.st_value;
            s.size = sym.st_size;
            s.tls = type == STT_TLS;
            s.function = type == STT_FUNC;
            // Global definitions win over local ones of the same name.
            bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            // A local symbol only fills a free name, while a global one overwrites, even another
            // global.
            if (global || symbols_.count(name) == 0)
                symbols_[name] = s;
            // "_Z6workerPv" is thus also found as "worker". Overloads share one base name, and the
            // last global one in the table keeps it.
            std::string base = demangledBase(name);
            if (!base.empty() && (global || symbols_.count(base) == 0))
                symbols_[base] = s;
        }
    }
    elf_end(elf);
    close(fd);
    if (symbols_.empty())
        error_ = "no symbol table in " + path;
}

// The pointer leads into the map, which does not change after construction, so it holds as long as
// this object lives.
const ElfSymbol *ElfSymbols::find(const std::string &name) const {
    auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
}

uint64_t ElfSymbols::address(const std::string &name) const {
    const ElfSymbol *s = find(name);
    // A thread-local symbol gives 0 here because its value is an offset, not an address.
    return s != nullptr && !s->tls ? s->value : 0;
}

uint64_t ElfSymbols::tlsAddress(const std::string &name, uint64_t fsBase) const {
    const ElfSymbol *s = find(name);
    if (s == nullptr || !s->tls)
        return 0;
    // The segment size is rounded up to its alignment: 20 bytes aligned to 16 take 32, so offset 4
    // lies at fsBase - 28.
    uint64_t block = (tlsMemSize_ + tlsAlign_ - 1) / tlsAlign_ * tlsAlign_;
    return fsBase - block + s->value;
}

} // namespace TargetControl
