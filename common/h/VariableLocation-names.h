// Printable names of the storage classes of variable locations.
#ifndef TRAVEX_VARIABLE_LOCATION_NAMES_H
#define TRAVEX_VARIABLE_LOCATION_NAMES_H

#include "VariableLocation.h"

namespace Travex {

/** The class's name, or "bad_storage_class" for a value outside the enumeration. */
const char *storageClass2Str(storageClass sc);
const char *storageRefClass2Str(storageRefClass sc);

} // namespace Travex

#endif
