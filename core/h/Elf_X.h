// Stand-in: the symbol-table library's ELF reader over libelf, as the DWARF handles use it.
#ifndef CORE_ELF_X_H
#define CORE_ELF_X_H

#include <cstddef>
#include <string>
#include <vector>

#include <gelf.h>
#include <libelf.h>

namespace Travex {

/** One section of an ELF file. Invalid when its header cannot be read. */
class Elf_X_Shdr {
public:
    Elf_X_Shdr() = default;
    explicit Elf_X_Shdr(Elf_Scn *scn);

    bool isValid() const { return valid_; }
    unsigned long sh_type() const { return shdr_.sh_type; }
    unsigned long sh_name() const { return shdr_.sh_name; }
    unsigned long sh_size() const { return shdr_.sh_size; }
    /** True when the section's contents could be read (false for SHT_NOBITS). */
    bool isDataValid() const;
    /** The section's contents as libelf hands them out; null when there are none. */
    const char *data() const;
    std::size_t dataSize() const;

private:
    Elf_Scn *scn_ = nullptr;
    GElf_Shdr shdr_{};
    bool valid_ = false;
};

/** An ELF file opened read-only, from a path or from a buffer in memory. Readers are kept for
 *  the life of the process: shared DWARF views keep a reader that they do not own, so ending a
 *  reader only marks it ended and never frees what such a view may still read. */
class Elf_X {
public:
    /** Opens the file at @p path; the reader is not valid when the file cannot be read or is
     *  no ELF file. */
    static Elf_X *newElf_X(const std::string &path);
    /** Reads an ELF image of @p size bytes at @p buffer, which must stay alive as long as the
     *  reader (buffers from findDebugFile do). */
    static Elf_X *newElf_X(char *buffer, std::size_t size, const std::string &name);

    /** Marks the reader ended. */
    void end();

    bool isValid() const { return elf_ != nullptr && hasEhdr_; }
    Elf *e_elfp() const { return elf_; }
    const std::string &name() const { return name_; }
    unsigned e_machine() const { return ehdr_.e_machine; }
    /** The index of the section-name string table; 0 when there is none. */
    std::size_t e_shstrndx() const { return shstrndx_; }
    std::size_t e_shnum() const { return sections_.size(); }
    /** Section @p i; an invalid section for an index past the end. */
    const Elf_X_Shdr &get_shdr(std::size_t i) const;

    /** Looks for the separate debug file that the .gnu_debuglink section names. Only the
     *  link's base name is used, looked up beside @p origfilename and in that folder's .debug/
     *  (the name comes from the file, so it never leads elsewhere), and the candidate's CRC
     *  must match the link's. On success the file's name and contents (kept for the life of
     *  the process) are handed out. */
    bool findDebugFile(const std::string &origfilename, std::string &output_name,
                       char *&output_buffer, unsigned long &output_buffer_size);

private:
    Elf_X(Elf *elf, const std::string &name, int fd);
    Elf_X(const Elf_X &) = delete;
    Elf_X &operator=(const Elf_X &) = delete;

    Elf *elf_;
    int fd_;
    std::string name_;
    GElf_Ehdr ehdr_{};
    bool hasEhdr_ = false;
    std::size_t shstrndx_ = 0;
    std::vector<Elf_X_Shdr> sections_;
    std::vector<std::vector<char>> debugImages_;
    bool ended_ = false;
};

/** The CRC-32 that .gnu_debuglink records of its debug file. */
unsigned long gnuDebuglinkCrc(const char *data, std::size_t size);

} // namespace Travex

#endif
