/*
 * Keeps a program's bytes as named regions and answers lookups by address, along with function
 * hints, linkage stub names and named counters. fromElf fills it from a file in a fixed order:
 * regions from the sections, then hints from the symbol table, then stub names. The later steps
 * look up the regions, so those must exist first. Only the counters are guarded by a lock; filling
 * the rest while other threads read it needs outside care.
 */
#include "CodeSource.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>

namespace Travex {

InstructionSource::~InstructionSource() = default;

namespace Varnel {

const char *const PARSE_TAILCALL_COUNT = "PARSE_TAILCALL_COUNT";
const char *const PARSE_TAILCALL_FAIL = "PARSE_TAILCALL_FAIL";

CodeRegion::CodeRegion(std::string name, Address start, std::vector<unsigned char> bytes, bool code,
                       Architecture arch, bool bigEndian)
    : m_Name(std::move(name)), m_Start(start), m_Bytes(std::move(bytes)), m_Code(code), m_Arch(arch),
      m_BigEndian(bigEndian) {}

// Null outside the region. The pointer is good for bytesAvailable(a) bytes: in a 16-byte region at
// 0x1000, address 0x100c is at offset 12 with 4 bytes left.
const unsigned char *CodeRegion::instructionBytes(Address a) const {
    return holdsAddress(a) ? m_Bytes.data() + (a - m_Start) : nullptr;
}

std::size_t CodeRegion::bytesAvailable(Address a) const {
    return holdsAddress(a) ? m_Bytes.size() - (a - m_Start) : 0;
}

CodeSource::CodeSource(Architecture arch, bool bigEndian) : m_Arch(arch), m_BigEndian(bigEndian) {}

CodeSource::~CodeSource() = default;

// The region is held through a unique_ptr, so the plain pointers in the list and the map stay
// valid as the vector grows. Regions must not overlap, because findRegion tests just one
// candidate.
CodeRegion *CodeSource::addRegion(const std::string &name, Address start, std::vector<unsigned char> bytes,
                                  bool code) {
    m_Regions.push_back(std::make_unique<CodeRegion>(name, start, std::move(bytes), code, m_Arch, m_BigEndian));
    CodeRegion *r = m_Regions.back().get();
    m_RegionList.push_back(r);
    m_ByStart[start] = r;
    return r;
}

// A hint outside code is dropped silently, so the regions have to be added before the hints.
void CodeSource::addHint(Address a, const std::string &name) {
    CodeRegion *r = findRegion(a);
    if (r && r->isCode())
        m_Hints.push_back(Hint{a, name, r});
}

// The only candidate is the region with the greatest start not above a. It is still tested, as a
// may lie in the gap behind it.
CodeRegion *CodeSource::findRegion(Address a) const {
    auto it = m_ByStart.upper_bound(a);
    if (it == m_ByStart.begin())
        return nullptr;
    --it;
    return it->second->holdsAddress(a) ? it->second : nullptr;
}

std::string CodeSource::stubName(Address a) const {
    auto it = m_StubNames.find(a);
    return it == m_StubNames.end() ? std::string() : it->second;
}

const unsigned char *CodeSource::instructionBytes(Address a) const {
    CodeRegion *r = findRegion(a);
    return r ? r->instructionBytes(a) : nullptr;
}

std::size_t CodeSource::bytesAvailable(Address a) const {
    CodeRegion *r = findRegion(a);
    return r ? r->bytesAvailable(a) : 0;
}

bool CodeSource::isCodeAddress(Address a) const {
    CodeRegion *r = findRegion(a);
    return r && r->isCode();
}

bool CodeSource::isDataAddress(Address a) const {
    CodeRegion *r = findRegion(a);
    return r && !r->isCode();
}

// A counter comes into being at zero on its first increment; getCounter reports 0 for an unknown
// name without creating it.
void CodeSource::incrementCounter(const std::string &name) {
    std::lock_guard<std::mutex> g(m_CounterLock);
    ++m_Counters[name];
}

long CodeSource::getCounter(const std::string &name) const {
    std::lock_guard<std::mutex> g(m_CounterLock);
    auto it = m_Counters.find(name);
    return it == m_Counters.end() ? 0 : it->second;
}

namespace {

// Releases the handles on every way out of fromElf. The Elf handle goes first, since it works on
// the descriptor.
struct ElfFile {
    int fd = -1;
    Elf *elf = nullptr;
    ~ElfFile() {
        if (elf)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

// Data sections other than these are not loaded, so addresses in them belong to no region.
bool isDataSection(const char *name) {
    static const char *const names[] = {".rodata", ".data.rel.ro", ".got", ".got.plt", ".data"};
    for (const char *n : names)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// Cuts a symbol version off at the first @, so both read@V and read@@V become read.
std::string baseName(const char *symbol) {
    std::string n(symbol);
    std::size_t at = n.find('@');
    return at == std::string::npos ? n : n.substr(0, at);
}

std::uint32_t readLE32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The offset-table slot that the linkage stub entry [p, p + n) at address a jumps through, or 0.
// The stubs jump through the slot rip-relative (x86-64), absolute (32-bit, fixed address) or
// relative to the table base in %ebx (32-bit, position independent).
Address stubSlot(const unsigned char *p, std::size_t n, Address a, bool is64, Address gotBase) {
    // Tries each byte offset, so instructions ahead of the jump are passed over. The bound leaves
    // room for the two opcode bytes and the four displacement bytes.
    for (std::size_t i = 0; i + 6 <= n; ++i) {
        if (p[i] != 0xff || (p[i + 1] != 0x25 && p[i + 1] != 0xa3))
            continue;
        std::int32_t disp = static_cast<std::int32_t>(readLE32(p + i + 2));
        // The displacement is signed and counts from the table base: base 0x4000 and 0xc give slot
        // 0x400c. This form has no use in 64-bit stubs and yields no slot there.
        if (p[i + 1] == 0xa3)
            return is64 ? 0 : gotBase + Address(std::int64_t(disp)) ;
        // The displacement counts from the end of the six-byte jump: a stub at 0x1020 with the
        // jump at offset 0 and displacement 0x2fe2 uses slot 0x4008.
        if (is64)
            return a + i + 6 + Address(std::int64_t(disp));
        // Going through the unsigned type keeps an address above 0x7fffffff from being
        // sign-extended.
        return Address(std::uint32_t(disp));
    }
    return 0;
}

} // namespace

// Returns null with error set when the file cannot be opened, is not ELF, is for another machine,
// has no section names or yields no region. Smaller troubles, such as an unreadable section or
// symbol, merely leave that item out.
std::unique_ptr<CodeSource> CodeSource::fromElf(const std::string &path, std::string &error) {
    // libelf requires this call before its other functions.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error = "libelf is too old";
        return nullptr;
    }
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        error = "cannot open " + path;
        return nullptr;
    }
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF || !gelf_getehdr(f.elf, &eh)) {
        error = path + " is no ELF file";
        return nullptr;
    }
    Architecture arch;
    // Machine and class must agree, which turns away 64-bit machine code in a 32-bit ELF file.
    if (eh.e_machine == EM_X86_64 && eh.e_ident[EI_CLASS] == ELFCLASS64)
        arch = Arch_x86_64;
    else if (eh.e_machine == EM_386 && eh.e_ident[EI_CLASS] == ELFCLASS32)
        arch = Arch_x86;
    else {
        error = path + " holds no x86 or x86-64 code";
        return nullptr;
    }
    size_t shstrndx;
    if (elf_getshdrstrndx(f.elf, &shstrndx) != 0) {
        error = path + " has no section names";
        return nullptr;
    }
    auto src = std::make_unique<CodeSource>(arch, eh.e_ident[EI_DATA] == ELFDATA2MSB);
    Elf_Scn *symtab = nullptr;
    std::vector<Elf_Scn *> relocs;
    Address gotPlt = 0;
    for (Elf_Scn *s = elf_nextscn(f.elf, nullptr); s; s = elf_nextscn(f.elf, s)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(s, &sh))
            continue;
        const char *name = elf_strptr(f.elf, shstrndx, sh.sh_name);
        if (!name)
            continue;
        // The symbol table has to be noted before the filter below, which passes over sections
        // that are not loaded into memory.
        if (sh.sh_type == SHT_SYMTAB)
            symtab = s;
        // The loaded flag selects the relocations meant for the dynamic linker.
        if ((sh.sh_type == SHT_RELA || sh.sh_type == SHT_REL) && (sh.sh_flags & SHF_ALLOC))
            relocs.push_back(s);
        if (std::strcmp(name, ".got.plt") == 0)
            gotPlt = sh.sh_addr;
        // A NOBITS section occupies no bytes in the file, so there is nothing to copy.
        if (sh.sh_type == SHT_NOBITS || !(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0)
            continue;
        bool code = (sh.sh_flags & SHF_EXECINSTR) != 0;
        if (!code && !isDataSection(name))
            continue;
        Elf_Data *d = elf_getdata(s, nullptr);
        if (!d || !d->d_buf || d->d_size != sh.sh_size)
            continue;
        const unsigned char *b = static_cast<const unsigned char *>(d->d_buf);
        // A section whose first or last byte falls in a known region is left out. Where sections
        // share address 0, for instance, the first one accepted stays.
        if (src->findRegion(sh.sh_addr) || src->findRegion(sh.sh_addr + sh.sh_size - 1))
            continue;
        // The bytes are copied because libelf's buffer goes away when f is destroyed at return.
        src->addRegion(name, sh.sh_addr, std::vector<unsigned char>(b, b + d->d_size), code);
    }
    if (src->regions().empty()) {
        error = path + " has no code";
        return nullptr;
    }
    // A stripped file has no such table; it then simply gives no hints.
    if (symtab) {
        GElf_Shdr sh;
        Elf_Data *d = elf_getdata(symtab, nullptr);
        if (gelf_getshdr(symtab, &sh) && d && sh.sh_entsize) {
            std::size_t n = sh.sh_size / sh.sh_entsize;
            for (std::size_t i = 0; i < n; ++i) {
                GElf_Sym sym;
                // Undefined symbols and those with value 0 have no code here to point at. Two
                // names for one address both become hints.
                if (!gelf_getsym(d, int(i), &sym) || GELF_ST_TYPE(sym.st_info) != STT_FUNC ||
                    sym.st_shndx == SHN_UNDEF || sym.st_value == 0)
                    continue;
                const char *name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
                src->addHint(sym.st_value, name ? name : "");
            }
        }
    }
    // Names of the linkage stubs, from the dynamic relocations of their offset-table slots.
    std::map<Address, std::string> slotNames;
    for (Elf_Scn *s : relocs) {
        GElf_Shdr sh, symsh;
        Elf_Data *d = elf_getdata(s, nullptr);
        // The links chain: the relocation section names its symbol table, whose own link names the
        // string table used below.
        Elf_Scn *syms = gelf_getshdr(s, &sh) ? elf_getscn(f.elf, sh.sh_link) : nullptr;
        Elf_Data *sd = syms ? elf_getdata(syms, nullptr) : nullptr;
        if (!d || !sd || !sh.sh_entsize || !gelf_getshdr(syms, &symsh))
            continue;
        std::size_t n = sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < n; ++i) {
            Address off;
            std::size_t symIndex;
            if (sh.sh_type == SHT_RELA) {
                GElf_Rela r;
                if (!gelf_getrela(d, int(i), &r))
                    continue;
                off = r.r_offset;
                symIndex = GELF_R_SYM(r.r_info);
            } else {
                GElf_Rel r;
                if (!gelf_getrel(d, int(i), &r))
                    continue;
                off = r.r_offset;
                symIndex = GELF_R_SYM(r.r_info);
            }
            GElf_Sym sym;
            // Index 0 means that the relocation refers to no symbol, as relative ones do.
            if (symIndex == 0 || !gelf_getsym(sd, int(symIndex), &sym))
                continue;
            const char *name = elf_strptr(f.elf, symsh.sh_link, sym.st_name);
            if (name && *name)
                slotNames[off] = baseName(name);
        }
    }
    for (CodeRegion *r : src->regions()) {
        if (r->name() != ".plt" && r->name() != ".plt.sec" && r->name() != ".plt.got")
            continue;
        // Entries of .plt.got are taken as 8 bytes long, those of the other two sections as 16; a
        // wrong stride would attach names to addresses inside a stub.
        std::size_t stride = r->name() == ".plt.got" ? 8 : 16;
        for (Address a = r->low(); a + stride <= r->high(); a += stride) {
            Address slot = stubSlot(r->instructionBytes(a), stride, a, arch == Arch_x86_64, gotPlt);
            auto it = slotNames.find(slot);
            // Zero means no jump was found. An entry whose slot has no named relocation, like the
            // common first entry of .plt, stays unnamed.
            if (slot && it != slotNames.end())
                src->addStubName(a, it->second);
        }
    }
    return src;
}

} // namespace Varnel
} // namespace Travex
