// The instrumentation library's CFG maker: the patching layer's objects are the instrumenter's
// functions, blocks and edges, registered with the mapped object of the patch object.
#ifndef TRAVEX_TRAVEXAPI_TRXCFGMAKER_H
#define TRAVEX_TRAVEXAPI_TRXCFGMAKER_H

#include "CFGMaker.h"

namespace Travex {
namespace Ostrel {

class TrxCFGMaker : public CFGMaker {
public:
    /** Null for a null function. Precondition: the function has its symbol-table function. A
     *  module that cannot be found is reported on standard error and left out. */
    PatchFunction *makeFunction(Varnel::Function *f, PatchObject *obj) override;
    /** Precondition: the parent has a module. */
    PatchFunction *copyFunction(PatchFunction *parent, PatchObject *obj) override;
    PatchBlock *makeBlock(Varnel::Block *b, PatchObject *obj) override;
    /** Not added to the patch object. */
    PatchBlock *copyBlock(PatchBlock *parent, PatchObject *obj) override;
    /** A missing end is the block that already stands for the parsed end, in this object or in
     *  the one of the address space that holds the end's code. */
    PatchEdge *makeEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, PatchObject *obj) override;
    PatchEdge *copyEdge(PatchEdge *parent, PatchObject *obj) override;
};

} // namespace Ostrel
} // namespace Travex

#endif
