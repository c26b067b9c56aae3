// What every hand-written control-flow graph of the tests holds: the object factory, a code
// source and the code object over both, and the steps that make functions, blocks and edges
// through the factory. The graphs differ in where their blocks and instructions come from.
#ifndef TRAVEX_TESTS_VARNEL_HANDCFG_H
#define TRAVEX_TESTS_VARNEL_HANDCFG_H

#include "CFG.h"
#include "CFGFactory.h"

#include <string>
#include <vector>

namespace Travex {
namespace Testing {

class HandCfg {
public:
    explicit HandCfg(Architecture arch = Arch_x86_64, bool bigEndian = false)
        : source(arch, bigEndian), obj(&source, &factory) {}

    /** A function of the code object entered at @p entry, in @p region (may be null). */
    Varnel::Function *makeFunction(Address entry, const std::string &name, Varnel::CodeRegion *region) {
        Varnel::Function *f = factory._mkfunc(entry, Varnel::HINT, name, &obj, region, &source);
        obj.addFunc(f);
        return f;
    }

    /** A block of @p f at @p start in @p region (may be null), its instructions at @p insns and
     *  its end at @p end; recorded in the code object too when @p inObject. */
    Varnel::Block *makeBlock(Varnel::Function *f, Varnel::CodeRegion *region, Address start,
                             const std::vector<Address> &insns, Address end, bool inObject) {
        Varnel::Block *b = factory._mkblock(f, region, start);
        b->setInsns(insns, end);
        f->addBlock(b);
        if (inObject)
            obj.addBlock(b);
        return b;
    }

    /** An edge from @p s (null: from nowhere) to @p d, in the blocks' edge lists. */
    Varnel::Edge *link(Varnel::Block *s, Varnel::Block *d, Varnel::EdgeTypeEnum t, bool interproc = false) {
        Varnel::Edge *e = factory._mkedge(s, d, t);
        e->setInterproc(interproc);
        if (s)
            s->addTarget(e);
        d->addSource(e);
        return e;
    }

    Varnel::CFGFactory factory;
    Varnel::CodeSource source;
    Varnel::CodeObject obj;
};

} // namespace Testing
} // namespace Travex

#endif
