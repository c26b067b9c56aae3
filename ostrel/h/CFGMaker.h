// Makes the patching layer's functions, blocks and edges over parsed ones, or copies of them for
// another patch object (a forked process), when the patching core first needs them. The core
// owns what these return.
#ifndef TRAVEX_OSTREL_CFGMAKER_H
#define TRAVEX_OSTREL_CFGMAKER_H

#include "PatchCore.h"

namespace Travex {
namespace Ostrel {

class CFGMaker {
public:
    virtual ~CFGMaker() = default;
    virtual PatchFunction *makeFunction(Varnel::Function *f, PatchObject *obj);
    virtual PatchFunction *copyFunction(PatchFunction *parent, PatchObject *obj);
    virtual PatchBlock *makeBlock(Varnel::Block *b, PatchObject *obj);
    virtual PatchBlock *copyBlock(PatchBlock *parent, PatchObject *obj);
    /** A missing end (null) is the patch object's block for the parsed edge's end. */
    virtual PatchEdge *makeEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, PatchObject *obj);
    /** The ends are the patch object's blocks for the parent's ends. */
    virtual PatchEdge *copyEdge(PatchEdge *parent, PatchObject *obj);
};

} // namespace Ostrel
} // namespace Travex

#endif
