// A function of blocks over real machine code, written by hand: each block is a list of
// instructions (their bytes) at a start address, all in one code region, with the edges between
// blocks given by index. Objects are made through the object factory.
#ifndef TRAVEX_TESTS_VARNEL_CODECFG_H
#define TRAVEX_TESTS_VARNEL_CODECFG_H

#include "CFG.h"
#include "CFGFactory.h"

#include <algorithm>
#include <vector>

namespace Travex {
namespace Testing {

class CodeCfg {
public:
    typedef std::vector<unsigned char> Bytes;
    struct BlockCode {
        Address start;
        std::vector<Bytes> insns;
    };

    /** The blocks (the first is the function's entry); data, when given, is a read-only region
     *  at dataAt; bigEndian for code read in that byte order. */
    CodeCfg(const std::vector<BlockCode> &code, Architecture arch = Arch_x86_64, Address dataAt = 0,
            const Bytes &data = Bytes(), bool bigEndian = false)
        : source(arch, bigEndian), obj(&source, &factory) {
        Address low = code.front().start, high = low;
        for (const BlockCode &b : code) {
            Address a = b.start;
            for (const Bytes &i : b.insns)
                a += i.size();
            low = std::min(low, b.start);
            high = std::max(high, a);
        }
        Bytes image(high - low, 0x90);
        for (const BlockCode &b : code) {
            Address a = b.start;
            for (const Bytes &i : b.insns) {
                std::copy(i.begin(), i.end(), image.begin() + (a - low));
                a += i.size();
            }
        }
        region = source.addRegion(".text", low, image, true);
        if (!data.empty())
            source.addRegion(".rodata", dataAt, data, false);
        func = factory._mkfunc(code.front().start, Varnel::HINT, "f", &obj, region, &source);
        obj.addFunc(func);
        for (const BlockCode &c : code) {
            Varnel::Block *b = factory._mkblock(func, region, c.start);
            std::vector<Address> addrs;
            Address a = c.start;
            for (const Bytes &i : c.insns) {
                addrs.push_back(a);
                a += i.size();
            }
            b->setInsns(addrs, a);
            func->addBlock(b);
            obj.addBlock(b);
            if (!func->entry())
                func->setEntry(b);
            blocks.push_back(b);
        }
    }

    Varnel::Edge *edge(unsigned from, unsigned to, Varnel::EdgeTypeEnum t, bool interproc = false) {
        Varnel::Edge *e = factory._mkedge(blocks[from], blocks[to], t);
        e->setInterproc(interproc);
        blocks[from]->addTarget(e);
        blocks[to]->addSource(e);
        return e;
    }

    /** The instruction at a, decoded from the region. */
    Brennac::Instruction insn(Address a) const {
        std::map<Address, Brennac::Instruction> insns;
        for (Varnel::Block *b : blocks)
            b->getInsns(insns);
        return insns[a];
    }

    Varnel::CFGFactory factory;
    Varnel::CodeSource source;
    Varnel::CodeObject obj;
    Varnel::CodeRegion *region;
    Varnel::Function *func;
    std::vector<Varnel::Block *> blocks;
};

} // namespace Testing
} // namespace Travex

#endif
