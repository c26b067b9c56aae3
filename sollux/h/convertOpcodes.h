// Conversion of instruction identities (entryID) to the semantics layer's instruction kinds,
// through which the architecture dispatchers select an instruction processor. A kind of 0
// means the semantics layer has no kind for the instruction, and so no semantics.
#ifndef SOLLUX_CONVERT_OPCODES_H
#define SOLLUX_CONVERT_OPCODES_H

#include <string>

#include "entryIDs.h"

namespace Travex {
namespace Sollux {

class OmberInsnX86Factory {
public:
    /** The x86 kind; with a repeat prefix only the string instructions have one. */
    static unsigned convertKind(entryID id, prefixEntryID prefix);
};

class OmberInsnPPCFactory {
public:
    /** The PowerPC kind; a mnemonic with a '.' (the record form) gives the kind above. */
    static unsigned convertKind(entryID id, std::string mnemonic);
    /** The kind of an instruction whose plain form has kind @p k: the kind above for a
     *  mnemonic with a '.', except for 0 and the kinds that are record forms already (29, 30,
     *  404), which stay as they are. */
    static unsigned recordFormKind(unsigned k, const std::string& mnemonic);
    /** The kind of a branch by its absolute-address and link bits. */
    static unsigned makeOmberBranchOpcode(entryID id, bool isAbsolute, bool isLink);
};

class OmberInsnArmv8Factory {
public:
    static unsigned convertKind(entryID id);
};

} // namespace Sollux
} // namespace Travex

#endif
