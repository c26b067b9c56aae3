// Coarse categories of instruction identities, with which the instruction classes answer
// whether an instruction is a call, a return or a branch.
#ifndef TRAVEX_BRENNAC_INSTRUCTION_CATEGORIES_H
#define TRAVEX_BRENNAC_INSTRUCTION_CATEGORIES_H

#include "entryIDs.h"

namespace Travex {
namespace Brennac {

// Code 7 is not produced.
enum InsnCategory {
    cat_call = 0,
    cat_return = 1,
    cat_branch = 2,
    cat_compare = 3,
    cat_prefetch = 4,
    cat_sysenter = 5,
    cat_syscall = 6,
    cat_none = 8
};

InsnCategory entryToCategory(entryID id);

} // namespace Brennac
} // namespace Travex

#endif
