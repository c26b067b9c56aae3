// Control-flow graphs written by hand over real bytes: a code source of chosen regions, and
// functions and blocks made through the object factory whose instructions are decoded from
// those bytes (so a block's last instruction is a real one).
#ifndef TRAVEX_TESTS_VARNEL_REGIONCFG_H
#define TRAVEX_TESTS_VARNEL_REGIONCFG_H

#include "CFG.h"
#include "CFGFactory.h"
#include "InstructionDecoder.h"

#include <string>
#include <vector>

namespace Travex {
namespace Testing {

class RegionCfg {
public:
    explicit RegionCfg(Architecture arch = Arch_x86_64, bool bigEndian = false)
        : source(arch, bigEndian), obj(&source, &factory) {}

    Varnel::CodeRegion *code(Address start, std::vector<unsigned char> bytes, const std::string &name = ".text") {
        return source.addRegion(name, start, std::move(bytes), true);
    }
    Varnel::CodeRegion *data(Address start, std::vector<unsigned char> bytes, const std::string &name = ".rodata") {
        return source.addRegion(name, start, std::move(bytes), false);
    }

    /** A function entered at entry, in the region holding it; its entry block is made by the
     *  first block() call at entry. */
    Varnel::Function *function(Address entry, const std::string &name = "f") {
        Varnel::Function *f = factory._mkfunc(entry, Varnel::HINT, name, &obj, source.findRegion(entry), &source);
        obj.addFunc(f);
        return f;
    }

    /** The block [start, end) of f, its instructions decoded from the region's bytes. */
    Varnel::Block *block(Varnel::Function *f, Address start, Address end) {
        Varnel::CodeRegion *r = source.findRegion(start);
        Varnel::Block *b = factory._mkblock(f, r, start);
        std::vector<Address> insns;
        if (r) {
            Brennac::InstructionDecoder dec(r->instructionBytes(start), r->bytesAvailable(start), source.codeArchitecture());
            for (Address a = start; a < end;) {
                Brennac::Instruction i = dec.decode();
                if (i.size() == 0)
                    break;
                insns.push_back(a);
                a += i.size();
            }
        }
        b->setInsns(insns, end);
        obj.addBlock(b);
        f->addBlock(b);
        if (!f->entry() && start == f->addr())
            f->setEntry(b);
        return b;
    }

    Varnel::Edge *edge(Varnel::Block *s, Varnel::Block *d, Varnel::EdgeTypeEnum t, bool interproc = false) {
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
