// Control-flow graphs written by hand over real bytes: a code source of chosen regions, and
// functions and blocks made through the object factory whose instructions are decoded from
// those bytes (so a block's last instruction is a real one).
#ifndef TRAVEX_TESTS_VARNEL_REGIONCFG_H
#define TRAVEX_TESTS_VARNEL_REGIONCFG_H

#include "HandCfg.h"
#include "InstructionDecoder.h"

#include <string>
#include <vector>

namespace Travex {
namespace Testing {

class RegionCfg : public HandCfg {
public:
    explicit RegionCfg(Architecture arch = Arch_x86_64, bool bigEndian = false) : HandCfg(arch, bigEndian) {}

    Varnel::CodeRegion *code(Address start, std::vector<unsigned char> bytes, const std::string &name = ".text") {
        return source.addRegion(name, start, std::move(bytes), true);
    }
    Varnel::CodeRegion *data(Address start, std::vector<unsigned char> bytes, const std::string &name = ".rodata") {
        return source.addRegion(name, start, std::move(bytes), false);
    }

    /** A function entered at entry, in the region holding it; its entry block is made by the
     *  first block() call at entry. */
    Varnel::Function *function(Address entry, const std::string &name = "f") {
        return makeFunction(entry, name, source.findRegion(entry));
    }

    /** The block [start, end) of f, its instructions decoded from the region's bytes. */
    Varnel::Block *block(Varnel::Function *f, Address start, Address end) {
        Varnel::CodeRegion *r = source.findRegion(start);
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
        Varnel::Block *b = makeBlock(f, r, start, insns, end, true);
        if (!f->entry() && start == f->addr())
            f->setEntry(b);
        return b;
    }

    Varnel::Edge *edge(Varnel::Block *s, Varnel::Block *d, Varnel::EdgeTypeEnum t, bool interproc = false) {
        return link(s, d, t, interproc);
    }
};

} // namespace Testing
} // namespace Travex

#endif
