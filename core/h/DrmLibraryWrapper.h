// Stand-in: the stack walker core's symbol readers of library files, one per file, over
// libelf.
#ifndef CORE_DRMLIBRARYWRAPPER_H
#define CORE_DRMLIBRARYWRAPPER_H

#include "Address.h"

#include <string>
#include <vector>

namespace Travex {
namespace Drummel {

struct SymbolEntry {
    Address start = 0;
    Address size = 0;
    std::string name; // as the file has it
    bool isValid() const { return !name.empty(); }
};

/** The function and object symbols of one file (.symtab, else .dynsym). */
class SymReader {
public:
    explicit SymReader(std::vector<SymbolEntry> symbols);
    /** The symbol whose extent holds @p offset (an address of the file's own numbering); an
     *  invalid one when none does. */
    SymbolEntry getContainingSymbol(Address offset) const;
    /** @p sym's name, demangled when it is a mangled C++ name. */
    static std::string getDemangledName(const SymbolEntry &sym);

private:
    std::vector<SymbolEntry> symbols_; // by start
};

class LibraryWrapper {
public:
    /** The reader of @p filename, made once; null when the file cannot be read. */
    static SymReader *getLibrary(const std::string &filename);
};

} // namespace Drummel
} // namespace Travex

#endif
