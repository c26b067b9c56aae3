// How the symbol-table library describes where a variable lives.
#ifndef TRAVEX_VARIABLE_LOCATION_H
#define TRAVEX_VARIABLE_LOCATION_H

namespace Travex {

enum storageClass {
    storageUnset,
    storageAddr,      // at an address
    storageReg,       // in a register
    storageRegOffset, // at an offset from a register
};

enum storageRefClass {
    storageRefUnset,
    storageRef,       // the location holds the variable's address
    storageNoRef,     // the location holds the variable
};

} // namespace Travex

#endif
