// Stand-in: the part of the symbol-table library's table class that the object reader's
// frame queries use, its last-error record.
#ifndef CORE_SYMTAB_H
#define CORE_SYMTAB_H

namespace Travex {
namespace Quillet {

/** The symbol table's error codes are the frame parser's (DwarfTravex::FrameErrors_t) where a
 *  frame query sets them. */
typedef int SymtabError;

class Symtab {
public:
    /** Records @p new_err as the last error of this thread's symbol-table work. */
    static void setSymtabError(SymtabError new_err);
    static SymtabError getLastSymtabError();
};

} // namespace Quillet
} // namespace Travex

#endif
