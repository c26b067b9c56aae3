/*
 * Keeps the last error code separately for each thread, so threads don't overwrite one another's.
 */
#include "Symtab.h"

namespace Travex {
namespace Quillet {

namespace {
thread_local SymtabError lastError = 0;
}

void Symtab::setSymtabError(SymtabError new_err) {
    lastError = new_err;
}

SymtabError Symtab::getLastSymtabError() {
    return lastError;
}

} // namespace Quillet
} // namespace Travex
