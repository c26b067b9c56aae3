/*
 * Allocates the patching layer's objects, each kind either from a parsed object or from an
 * existing patch object. Functions and blocks go straight to a constructor, while edges first need
 * both end blocks resolved through the receiving patch object.
 */
#include "CFGMaker.h"

namespace Travex {
namespace Ostrel {

PatchFunction *CFGMaker::makeFunction(Varnel::Function *f, PatchObject *obj) { return new PatchFunction(f, obj); }

PatchFunction *CFGMaker::copyFunction(PatchFunction *parent, PatchObject *obj) {
    return new PatchFunction(parent, obj);
}

PatchBlock *CFGMaker::makeBlock(Varnel::Block *b, PatchObject *obj) { return new PatchBlock(b, obj); }

PatchBlock *CFGMaker::copyBlock(PatchBlock *parent, PatchObject *obj) { return new PatchBlock(parent, obj); }

PatchEdge *CFGMaker::makeEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, PatchObject *obj) {
    if (!src)
        src = obj->getBlock(e->src(), true);
    if (!trg)
        trg = obj->getBlock(e->trg(), true);
    return new PatchEdge(e, src, trg);
}

PatchEdge *CFGMaker::copyEdge(PatchEdge *parent, PatchObject *obj) {
    // The parent's own blocks are not reused: the parsed block behind each is looked up again in
    // obj.
    PatchBlock *src = obj->getBlock(parent->source()->block(), true);
    PatchBlock *trg = obj->getBlock(parent->target()->block(), true);
    return new PatchEdge(parent, src, trg);
}

} // namespace Ostrel
} // namespace Travex
