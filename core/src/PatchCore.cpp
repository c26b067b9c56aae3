/*
 * Maps parsed functions, blocks and edges to their patch-level counterparts, which are made on the
 * first lookup that asks for creation and reused after that; lookups are logged whether or not
 * they find anything.
 */
#include "PatchCore.h"

namespace Travex {
namespace Ostrel {

PatchFunction *PatchObject::getFunc(Varnel::Function *f, bool create) {
    funcLookups.push_back(f);
    std::unique_ptr<PatchFunction> &p = funcs_[f];
    if (!p && create && f)
        p = std::make_unique<PatchFunction>(f, this);
    return p.get();
}

PatchBlock *PatchObject::getBlock(Varnel::Block *b, bool create) {
    blockLookups.push_back(b);
    auto it = blocks_.find(b);
    if (it != blocks_.end())
        return it->second;
    if (!create || !b)
        return nullptr;
    // Ownership is kept apart from the map, because addBlock() also enters blocks there that this
    // object does not own.
    ownedBlocks_.push_back(std::make_unique<PatchBlock>(b, this));
    return blocks_[b] = ownedBlocks_.back().get();
}

PatchEdge *PatchObject::getEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, bool create) {
    edgeLookups.push_back(e);
    std::unique_ptr<PatchEdge> &p = edges_[e];
    if (!p && create && e)
        p = std::make_unique<PatchEdge>(e, src, trg);
    return p.get();
}

void PatchObject::addBlock(PatchBlock *b) {
    added.push_back(b);
    // emplace keeps a block already mapped.
    if (b && b->block())
        blocks_.emplace(b->block(), b);
}

bool AddrSpace::loadObject(PatchObject *obj) {
    loaded.push_back(obj);
    return true;
}

} // namespace Ostrel
} // namespace Travex
