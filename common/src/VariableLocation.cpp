/*
 * Maps storage-class values to their enumerator names as string literals, which callers must not
 * free.
 */
#include "VariableLocation-names.h"

namespace Travex {

const char *storageClass2Str(storageClass sc) {
    switch (sc) {
    case storageUnset:
        return "storageUnset";
    case storageAddr:
        return "storageAddr";
    case storageReg:
        return "storageReg";
    case storageRegOffset:
        return "storageRegOffset";
    }
    // Reached when no case matches, as with an out-of-range cast.
    return "bad_storage_class";
}

const char *storageRefClass2Str(storageRefClass sc) {
    switch (sc) {
    case storageRefUnset:
        return "storageRefUnset";
    case storageRef:
        return "storageRef";
    case storageNoRef:
        return "storageNoRef";
    }
    // Same text as storageClass2Str's fallback, so output alone cannot tell them apart.
    return "bad_storage_class";
}

} // namespace Travex
