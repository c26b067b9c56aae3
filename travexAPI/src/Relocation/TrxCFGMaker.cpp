/*
 * Builds the instrumenter's own function, block and edge objects when the patching layer asks for
 * them, either from parsed code or as copies of a parent's objects. The make methods start from
 * parser objects, and the copy methods start from existing instances and attach the result to the
 * mapped object behind obj. The static casts rely on the layers having been filled with the
 * instrumenter's own types.
 */
#include "TrxCFGMaker.h"

#include "Instrumenter.h"

#include <cassert>
#include <cstdio>

namespace Travex {
namespace Ostrel {

namespace {

mapped_object *mappedOf(PatchObject *obj) { return static_cast<TrxObject *>(obj)->lowlevel_obj(); }

/** The instrumenter's block already standing for b: in obj's own mapped object when b's code is
 *  obj's, else in the one its address space keeps for b's code object. */
block_instance *existingBlock(Varnel::Block *b, PatchObject *obj) {
    mapped_object *mo = mappedOf(obj);
    if (b->obj() != obj->co())
        mo = mo->proc() ? mo->proc()->findObject(b->obj()) : nullptr;
    return mo ? mo->findBlock(b) : nullptr;
}

} // namespace

PatchFunction *TrxCFGMaker::makeFunction(Varnel::Function *f, PatchObject *obj) {
    if (!f)
        return nullptr;
    parse_func *img_func = static_cast<parse_func *>(f);
    assert(img_func->getSymtabFunction());
    mapped_object *mo = mappedOf(obj);
    mapped_module *mod = mo->findModule(img_func->pdmod());
    if (!mod) {
        std::fprintf(stderr, "%s[%d]: ERROR: cannot find module %p\n", __FILE__, __LINE__,
                     static_cast<void *>(img_func->pdmod()));
        std::fprintf(stderr, "%s[%d]:  ERROR:  Cannot find module %s\n", __FILE__, __LINE__,
                     img_func->pdmod() ? img_func->pdmod()->fileName().c_str() : "");
    }
    func_instance *fi = new func_instance(img_func, obj->codeBase(), mod);
    // Registers the function so that the mapped object can find it later.
    mo->addFunction(fi);
    return fi;
}

PatchFunction *TrxCFGMaker::copyFunction(PatchFunction *parent, PatchObject *obj) {
    func_instance *parFunc = static_cast<func_instance *>(parent);
    assert(parFunc->mod());
    mapped_object *mo = mappedOf(obj);
    // The copy must refer to the child's own module, so the parent's module is translated first.
    mapped_module *mod = mo->getOrCreateForkedModule(parFunc->mod());
    func_instance *fi = new func_instance(parFunc, mod);
    mo->addFunction(fi);
    return fi;
}

PatchBlock *TrxCFGMaker::makeBlock(Varnel::Block *b, PatchObject *obj) {
    block_instance *bi = new block_instance(b, mappedOf(obj));
    // A new block is entered in the object here, whereas copyBlock makes no such call.
    obj->addBlock(bi);
    return bi;
}

PatchBlock *TrxCFGMaker::copyBlock(PatchBlock *parent, PatchObject *obj) {
    return new block_instance(static_cast<block_instance *>(parent), mappedOf(obj));
}

PatchEdge *TrxCFGMaker::makeEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, PatchObject *obj) {
    // An end that the caller leaves null is looked up among existing blocks, and no block is
    // created for it. If the lookup finds nothing, the edge is built with a null end.
    block_instance *s = src ? static_cast<block_instance *>(src) : existingBlock(e->src(), obj);
    block_instance *t = trg ? static_cast<block_instance *>(trg) : existingBlock(e->trg(), obj);
    return new edge_instance(e, s, t);
}

PatchEdge *TrxCFGMaker::copyEdge(PatchEdge *parent, PatchObject *obj) {
    return new edge_instance(static_cast<edge_instance *>(parent), mappedOf(obj));
}

} // namespace Ostrel
} // namespace Travex
