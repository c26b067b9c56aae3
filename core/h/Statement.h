// Stand-in: the symbol table's source statement, as the public interface reads it.
#ifndef TRAVEX_CORE_STATEMENT_H
#define TRAVEX_CORE_STATEMENT_H

#include "Address.h"

#include <string>

namespace Travex {
namespace Quillet {

/** The symbol table's source statement: an address range of a file's line and column. */
struct Statement {
    Address startAddr = 0;
    Address endAddr = 0;
    unsigned line = 0;
    unsigned column = 0;
    std::string file;
    const std::string &getFile() const { return file; }
};

} // namespace Quillet
} // namespace Travex

#endif
