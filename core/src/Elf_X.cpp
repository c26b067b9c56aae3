/*
 * Wraps libelf to give the header and sections of an ELF file or buffer, and finds the separate
 * debug file named by its .gnu_debuglink section. The newElf_X functions make a reader and add it
 * to a list guarded by readersLock; the constructor caches the ELF header and one Elf_X_Shdr per
 * section. findDebugFile searches those sections by name and accepts a candidate whose
 * gnuDebuglinkCrc matches. A failed open still gives a reader, but one without header or sections.
 */
#include "Elf_X.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Travex {

Elf_X_Shdr::Elf_X_Shdr(Elf_Scn *scn) : scn_(scn) {
    valid_ = scn != nullptr && gelf_getshdr(scn, &shdr_) != nullptr;
}

bool Elf_X_Shdr::isDataValid() const {
    return data() != nullptr;
}

// Null for an invalid section, for SHT_NOBITS, which occupies no bytes in the file, and when
// libelf gives no data.
const char *Elf_X_Shdr::data() const {
    if (!valid_ || shdr_.sh_type == SHT_NOBITS)
        return nullptr;
    Elf_Data *d = elf_getdata(scn_, nullptr);
    return d ? static_cast<const char *>(d->d_buf) : nullptr;
}

std::size_t Elf_X_Shdr::dataSize() const {
    if (!data())
        return 0;
    // data() has just succeeded, so asking again from nullptr gives the same first descriptor and
    // not null.
    return elf_getdata(scn_, nullptr)->d_size;
}

namespace {

// Every reader ever made; never destroyed, for the reason the class comment gives.
std::vector<Elf_X *> &allReaders() {
    static std::vector<Elf_X *> *readers = new std::vector<Elf_X *>;
    return *readers;
}
std::mutex &readersLock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// Reads a regular file in full; an empty one succeeds with an empty vector. If the file shrinks
// after fstat, read returns 0 and the call fails.
bool readWholeFile(const std::string &path, std::vector<char> &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = read(fd, out.data() + done, out.size() - done);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return ok;
}

} // namespace

Elf_X::Elf_X(Elf *elf, const std::string &name, int fd) : elf_(elf), fd_(fd), name_(name) {
    if (!elf_ || elf_kind(elf_) != ELF_K_ELF)
        return;
    hasEhdr_ = gelf_getehdr(elf_, &ehdr_) != nullptr;
    if (!hasEhdr_)
        return;
    // Zero stands for no section name table, and findDebugFile gives up on it.
    if (elf_getshdrstrndx(elf_, &shstrndx_) != 0)
        shstrndx_ = 0;
    std::size_t count = 0;
    if (elf_getshdrnum(elf_, &count) != 0)
        count = 0;
    // Section 0 is kept too, so an index into sections_ equals the ELF section index.
    for (std::size_t i = 0; i < count; ++i)
        sections_.emplace_back(elf_getscn(elf_, i));
}

Elf_X *Elf_X::newElf_X(const std::string &path) {
    elf_version(EV_CURRENT);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Elf *elf = fd >= 0 ? elf_begin(fd, ELF_C_READ_MMAP, nullptr) : nullptr;
    Elf_X *reader = new Elf_X(elf, path, fd);
    std::lock_guard<std::mutex> guard(readersLock());
    allReaders().push_back(reader);
    return reader;
}

// libelf works on the buffer in place, so it must outlive the reader's use of it.
Elf_X *Elf_X::newElf_X(char *buffer, std::size_t size, const std::string &name) {
    elf_version(EV_CURRENT);
    Elf *elf = buffer ? elf_memory(buffer, size) : nullptr;
    Elf_X *reader = new Elf_X(elf, name, -1);
    std::lock_guard<std::mutex> guard(readersLock());
    allReaders().push_back(reader);
    return reader;
}

void Elf_X::end() {
    ended_ = true;
}

const Elf_X_Shdr &Elf_X::get_shdr(std::size_t i) const {
    static const Elf_X_Shdr invalid;
    return i < sections_.size() ? sections_[i] : invalid;
}

// CRC-32, a byte at a time through a table built on first use. Entry 128, for instance, shifts
// down to 1 in seven steps, and the eighth makes it 0xedb88320. Empty data gives 0.
unsigned long gnuDebuglinkCrc(const char *data, std::size_t size) {
    static const auto table = [] {
        std::vector<unsigned long> t(256);
        for (unsigned long n = 0; n < 256; ++n) {
            unsigned long c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320UL ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    unsigned long crc = 0xffffffffUL;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffUL;
}

// The output parameters are written only on success. output_buffer points into debugImages_, so
// the reader owns the bytes and the caller must not free them.
bool Elf_X::findDebugFile(const std::string &origfilename, std::string &output_name,
                          char *&output_buffer, unsigned long &output_buffer_size) {
    if (!isValid() || shstrndx_ == 0)
        return false;
    const Elf_X_Shdr &strtab = get_shdr(shstrndx_);
    const char *names = strtab.data();
    std::size_t namesSize = strtab.dataSize();
    if (!names)
        return false;
    const char *link = nullptr;
    std::size_t linkSize = 0;
    for (const Elf_X_Shdr &s : sections_) {
        if (!s.isValid() || s.sh_name() >= namesSize)
            continue;
        const char *name = names + s.sh_name();
        // No NUL before the end of the table: strcmp would read past it.
        if (strnlen(name, namesSize - s.sh_name()) == namesSize - s.sh_name())
            continue;
        if (std::strcmp(name, ".gnu_debuglink") == 0 && s.data()) {
            link = s.data();
            linkSize = s.dataSize();
            break;
        }
    }
    if (!link)
        return false;
    // The link: a NUL-terminated name, padding to four bytes, then the CRC in the file's
    // byte order.
    std::size_t nameLen = strnlen(link, linkSize);
    // Leaves room for the NUL, then rounds up to four: a 9-character name takes 10 bytes with its
    // NUL, and (9 + 4) & ~3 puts the CRC at 12.
    std::size_t crcAt = (nameLen + 4) & ~std::size_t(3);
    if (nameLen == 0 || nameLen == linkSize || crcAt + 4 > linkSize)
        return false;
    const unsigned char *c = reinterpret_cast<const unsigned char *>(link + crcAt);
    unsigned long crc = ehdr_.e_ident[EI_DATA] == ELFDATA2MSB
                            ? (unsigned long)c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]
                            : (unsigned long)c[3] << 24 | c[2] << 16 | c[1] << 8 | c[0];
    std::string base(link, nameLen);
    // Only the last path component counts, so the search stays in the original's folder and its
    // .debug subfolder.
    std::string::size_type slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return false;

    std::string folder;
    std::string::size_type origSlash = origfilename.rfind('/');
    if (origSlash != std::string::npos)
        folder = origfilename.substr(0, origSlash + 1);
    for (const std::string &candidate : {folder + base, folder + ".debug/" + base}) {
        if (candidate == origfilename)
            continue;
        std::vector<char> image;
        if (!readWholeFile(candidate, image) || gnuDebuglinkCrc(image.data(), image.size()) != crc)
            continue;
        debugImages_.push_back(std::move(image));
        output_name = candidate;
        output_buffer = debugImages_.back().data();
        output_buffer_size = debugImages_.back().size();
        return true;
    }
    return false;
}

} // namespace Travex
