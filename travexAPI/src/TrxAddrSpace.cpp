/*
 * Carries out the patching layer's memory requests by forwarding them to the address space that
 * owns the given object. Loading a library also records its address space in as_, and
 * removeAddrSpace takes it out again.
 */
#include "TrxAddrSpace.h"

#include "Instrumenter.h"

#include <cassert>

namespace Travex {
namespace Ostrel {

namespace {

AddressSpace *spaceOf(PatchObject *obj) {
    // The cast gives null for a null obj or one that is not a TrxObject, and the assert stops both
    // in builds that keep assertions.
    TrxObject *t = dynamic_cast<TrxObject *>(obj);
    assert(t);
    return t->addrSpace();
}

} // namespace

TrxAddrSpace *TrxAddrSpace::create() { return new TrxAddrSpace(); }

bool TrxAddrSpace::write(PatchObject *obj, Address to, Address from, size_t size) {
    // The source address is turned into a pointer in this process, while to is an address in the
    // target.
    return spaceOf(obj)->writeDataSpace(to, static_cast<unsigned>(size), reinterpret_cast<const void *>(from));
}

Address TrxAddrSpace::malloc(PatchObject *obj, size_t size, Address) {
    return spaceOf(obj)->inferiorMalloc(static_cast<unsigned>(size), 7, 0, nullptr);
}

bool TrxAddrSpace::realloc(PatchObject *obj, Address orig, size_t size) {
    return spaceOf(obj)->inferiorRealloc(orig, static_cast<unsigned>(size));
}

bool TrxAddrSpace::free(PatchObject *obj, Address orig) {
    spaceOf(obj)->inferiorFree(orig);
    return true;
}

bool TrxAddrSpace::loadLibrary(TrxObject *obj) {
    if (!obj)
        return true;
    loadObject(obj);
    as_.insert(obj->addrSpace());
    return false;
}

bool TrxAddrSpace::removeAddrSpace(AddressSpace *as) {
    // Only the entry is dropped; the address space object itself is not deleted here.
    as_.erase(as);
    return true;
}

} // namespace Ostrel
} // namespace Travex
