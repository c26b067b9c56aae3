/*
 * Turns a code address into the name of the symbol that contains it. The default lookup goes from
 * its walker to the process, asks the library tracker which file covers the address, and queries
 * that file's symbol reader. A lookup starts with no walker, so one must be set before the default
 * lookup runs.
 */
#include "symlookup.h"

#include "DrmLibraryWrapper.h"
#include "DrmProcessState.h"
#include "DrmWalker.h"
#include "drummelErrors.h"

#include <cassert>

namespace Travex {
namespace Drummel {

SymbolLookup::SymbolLookup(std::string exec_name)
    : walker(nullptr), executable_path(std::move(exec_name)) {
    sw_printf("[%s:%u] - Creating SymbolLookup %p\n", __FILE__, __LINE__,
              static_cast<void *>(this));
}

SymbolLookup::~SymbolLookup() {
    walker = nullptr;
    sw_printf("[%s:%u] - Destroying SymbolLookup %p\n", __FILE__, __LINE__,
              static_cast<void *>(this));
}

Walker *SymbolLookup::getWalker() {
    assert(walker);
    return walker;
}

ProcessState *SymbolLookup::getProcessState() {
    return getWalker()->getProcessState();
}

SymDefaultLookup::SymDefaultLookup(std::string exec_name) : SymbolLookup(std::move(exec_name)) {}

SymDefaultLookup::~SymDefaultLookup() {}

bool SymDefaultLookup::lookupAtAddr(Address addr, std::string &out_name, void *&out_value) {
    LibraryTracker *tracker = getProcessState()->getLibraryTracker();
    std::pair<std::string, Address> lib;
    if (!tracker || !tracker->getLibraryAtAddr(addr, lib)) {
        sw_printf("[%s:%u] - Failed to find a library at %lx for lookup\n", __FILE__, __LINE__,
                  static_cast<unsigned long>(addr));
        return false;
    }
    SymReader *reader = LibraryWrapper::getLibrary(lib.first);
    if (!reader) {
        sw_printf("[%s:%u] - Failed to open a symbol reader for %s\n", __FILE__, __LINE__,
                  lib.first.c_str());
        return false;
    }
    // The reader is asked for an address relative to the library: with lib.second 0x400000 and
    // addr 0x401234 it gets 0x1234.
    SymbolEntry sym = reader->getContainingSymbol(addr - lib.second);
    if (!sym.isValid()) {
        sw_printf("[%s:%u] - Could not find symbol in binary\n", __FILE__, __LINE__);
        return false;
    }
    // Both outputs are written only here, so a false return leaves the caller's values as they
    // were.
    out_name = SymReader::getDemangledName(sym);
    out_value = nullptr;
    sw_printf("[%s:%u] - Found symbol %s at address %lx\n", __FILE__, __LINE__, out_name.c_str(),
              static_cast<unsigned long>(addr));
    return true;
}

DrmSymtab::DrmSymtab(std::string exec_name) : SymbolLookup(std::move(exec_name)) {
    assert(0);
}

DrmSymtab::~DrmSymtab() {}

bool DrmSymtab::lookupAtAddr(Address, std::string &, void *&) {
    sw_printf("[%s:%u] - Error: Called root symbol lookup\n", __FILE__, __LINE__);
    // Reached only where NDEBUG removes assertions, since the constructor asserts too; the lookup
    // then reports failure.
    assert(0);
    return false;
}

} // namespace Drummel
} // namespace Travex
