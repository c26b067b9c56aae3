// The patching library's view of an instrumented address space: the writes and allocations the
// patching core makes for an object go to the instrumenter's address space of that object, and
// it keeps the instrumenter address spaces it spans.
#ifndef TRAVEX_TRAVEXAPI_TRXADDRSPACE_H
#define TRAVEX_TRAVEXAPI_TRXADDRSPACE_H

#include "PatchCore.h"

#include <set>

class AddressSpace;
class TrxObject;

namespace Travex {
namespace Ostrel {

class TrxAddrSpace : public AddrSpace {
public:
    static TrxAddrSpace *create();
    ~TrxAddrSpace() override = default;

    // Precondition of the four: obj is a TrxObject.
    virtual bool write(PatchObject *obj, Address to, Address from, size_t size);
    /** Allocates in the process (heap kind 7, no nearness asked); near is not passed on. */
    virtual Address malloc(PatchObject *obj, size_t size, Address near);
    virtual bool realloc(PatchObject *obj, Address orig, size_t size);
    virtual bool free(PatchObject *obj, Address orig);

    /** Loads obj and adds its address space. As the patching core expects it: false after a
     *  load (successful or not), true for a null object, which changes nothing. */
    bool loadLibrary(TrxObject *obj);
    /** Always true; removing an address space it does not span changes nothing. */
    bool removeAddrSpace(AddressSpace *as);

    const std::set<AddressSpace *> &addrSpaces() const { return as_; }

private:
    std::set<AddressSpace *> as_;
};

} // namespace Ostrel
} // namespace Travex

#endif
