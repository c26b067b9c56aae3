/*
 * Copies one named section of an x86 or x86-64 ELF file into memory, together with its load
 * address and architecture. readElfSection first checks that the file is regular, which also
 * records its size, then uses the identification bytes to choose the 32-bit or 64-bit header
 * layout. findSection, a template over those layouts, loads the section name table and walks the
 * section headers until a name matches. Reads go through ElfFile, which compares each range with
 * the recorded size and keeps the text of a system read error, so failure() can report that in
 * place of the general message.
 */
#include "ElfText.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Travex {

namespace {

// The open file, read piece by piece at checked offsets: only the headers and the one section
// asked for are ever read, so a large file that is no ELF file costs one header's read.
class ElfFile {
public:
    explicit ElfFile(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ElfFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;

    /** Empty when the file is open and regular, else what is wrong. */
    std::string check(const std::string &path) {
        if (fd_ < 0)
            return "cannot open " + path;
        struct stat st;
        if (fstat(fd_, &st) != 0)
            return "cannot read " + path + ": " + std::strerror(errno);
        if (!S_ISREG(st.st_mode))
            return "not a regular file";
        // Until this is set size_ is 0 and holds() refuses any nonempty range, so check() must
        // come before the first read.
        size_ = static_cast<std::uint64_t>(st.st_size);
        return "";
    }

    std::uint64_t size() const { return size_; }

    /** Whether [off, off + n) lies inside the file. */
    bool holds(std::uint64_t off, std::uint64_t n) const { return off <= size_ && size_ - off >= n; }

    /** Reads n bytes at off. False when they lie outside the file; a failed or short read of
     *  bytes the file's size promised leaves its text in error(). */
    bool read(std::uint64_t off, void *to, std::uint64_t n) {
        // holds() compares n with size_ - off after testing off, so a huge offset or length cannot
        // wrap round as off + n could.
        if (!holds(off, n))
            return false;
        unsigned char *p = static_cast<unsigned char *>(to);
        while (n > 0) {
            // pread may deliver fewer bytes than asked, so the loop advances until n is used up
            // and repeats a call that a signal interrupted.
            const ssize_t got = pread(fd_, p, n, static_cast<off_t>(off));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                error_ = got < 0 ? std::string("read error: ") + std::strerror(errno)
                                 : std::string("file shorter than its size");
                return false;
            }
            p += got;
            off += static_cast<std::uint64_t>(got);
            n -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // Copies file bytes straight into the structure, so T must match the layout in the file, byte
    // order included.
    template <class T> bool readAt(std::uint64_t off, T &out) { return read(off, &out, sizeof(T)); }

    /** The read error if one happened, else @p otherwise. */
    std::string failure(const std::string &otherwise) const { return error_.empty() ? otherwise : error_; }

private:
    int fd_;
    std::uint64_t size_ = 0;
    std::string error_;
};

template <class Ehdr, class Shdr>
std::string findSection(ElfFile &f, const Ehdr &eh, const std::string &name, ElfText &out) {
    // Header offsets below are computed with sizeof(Shdr), which holds just when the file uses the
    // same entry size. For 64-bit files that is 64 bytes, so header 3 starts at e_shoff + 192.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0)
        return "no section headers";
    Shdr strtab;
    if (eh.e_shstrndx >= eh.e_shnum ||
        !f.readAt(eh.e_shoff + std::uint64_t(eh.e_shstrndx) * sizeof(Shdr), strtab))
        return f.failure("bad section name table");
    // Tested before the string is allocated, so a false size in the header cannot ask for more
    // memory than the file is long.
    if (!f.holds(strtab.sh_offset, strtab.sh_size))
        return "section name table outside the file";
    std::string names(static_cast<std::size_t>(strtab.sh_size), '\0');
    if (!f.read(strtab.sh_offset, &names[0], strtab.sh_size))
        return f.failure("section name table outside the file");
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!f.readAt(eh.e_shoff + std::uint64_t(i) * sizeof(Shdr), sh))
            return f.failure("section header outside the file");
        if (sh.sh_name >= names.size())
            continue;
        const char *n = names.data() + sh.sh_name;
        const std::size_t room = names.size() - sh.sh_name;
        // The length must agree as well as the characters: ".text.hot" has 9 and does not match
        // ".text" with 5. strnlen stops at the end of the table if the closing null is absent.
        if (strnlen(n, room) != name.size() || name.compare(0, name.size(), n, name.size()) != 0)
            continue;
        // Such a section, .bss for example, takes no space in the file, so its offset and size
        // describe no bytes to read.
        if (sh.sh_type == SHT_NOBITS)
            return "section has no contents";
        if (!f.holds(sh.sh_offset, sh.sh_size))
            return "section outside the file";
        out.bytes.resize(static_cast<std::size_t>(sh.sh_size));
        if (!f.read(sh.sh_offset, out.bytes.data(), sh.sh_size)) {
            // Drops the buffer so that a failed read does not leave zeros or part of the section
            // behind.
            out.bytes.clear();
            return f.failure("section outside the file");
        }
        out.address = sh.sh_addr;
        return "";
    }
    return "no section " + name;
}

} // namespace

// The architecture is stored before the section is looked up, so out can be partly filled when an
// error text comes back.
std::string readElfSection(const std::string &path, const std::string &name, ElfText &out) {
    ElfFile f(path);
    const std::string bad = f.check(path);
    if (!bad.empty())
        return bad;
    unsigned char ident[EI_NIDENT];
    if (!f.read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return f.failure("not an ELF file");
    // The headers are used without swapping bytes, so big-endian files are turned away here.
    if (ident[EI_DATA] != ELFDATA2LSB)
        return "not a little-endian ELF file";
    if (ident[EI_CLASS] == ELFCLASS64) {
        Elf64_Ehdr eh;
        if (!f.readAt(0, eh))
            return f.failure("truncated ELF header");
        if (eh.e_machine != EM_X86_64)
            return "not an x86-64 file";
        out.arch = Arch_x86_64;
        return findSection<Elf64_Ehdr, Elf64_Shdr>(f, eh, name, out);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        Elf32_Ehdr eh;
        if (!f.readAt(0, eh))
            return f.failure("truncated ELF header");
        // The machine must agree with the class, so a 32-bit class file for x86-64 (the x32 ABI)
        // is refused too.
        if (eh.e_machine != EM_386)
            return "not an x86 file";
        out.arch = Arch_x86;
        return findSection<Elf32_Ehdr, Elf32_Shdr>(f, eh, name, out);
    }
    return "unknown ELF class";
}

} // namespace Travex
