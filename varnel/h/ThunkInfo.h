// One call to a PC thunk (a tiny function that loads its own return address into a register),
// as the jump-table analysis finds it; keyed by the call instruction's address.
#ifndef TRAVEX_VARNEL_THUNKINFO_H
#define TRAVEX_VARNEL_THUNKINFO_H

#include "Address.h"
#include "CFG.h"
#include "MachRegister.h"

#include <map>

struct ThunkInfo {
    /** The register the thunk writes. */
    Travex::MachRegister reg;
    /** What the register holds once the call and the instruction after it have run. */
    Travex::Address value = 0;
    /** The block holding the call (not owned). */
    Travex::Varnel::Block *block = nullptr;
};

typedef std::map<Travex::Address, ThunkInfo> ThunkData;

#endif
