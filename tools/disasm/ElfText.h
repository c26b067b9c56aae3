// The executable code section of an ELF file, read with every offset checked against the
// file's size: a damaged or hostile file gives an error text, never a read past the buffer.
#ifndef TRAVEX_TOOLS_ELFTEXT_H
#define TRAVEX_TOOLS_ELFTEXT_H

#include "Architecture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Travex {

struct ElfText {
    std::vector<unsigned char> bytes; // the section's contents
    std::uint64_t address = 0;        // where the section is loaded
    Architecture arch = Arch_none;    // x86 or x86-64
};

/** Reads the section named name (".text") of the x86 or x86-64 ELF file at path. Returns an
 *  empty string on success, else what is wrong. */
std::string readElfSection(const std::string &path, const std::string &name, ElfText &out);

} // namespace Travex

#endif
