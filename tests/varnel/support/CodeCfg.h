// A function of blocks over real machine code, written by hand: each block is a list of
// instructions (their bytes) at a start address, all in one code region, with the edges between
// blocks given by index. Objects are made through the object factory.
#ifndef TRAVEX_TESTS_VARNEL_CODECFG_H
#define TRAVEX_TESTS_VARNEL_CODECFG_H

#include "HandCfg.h"

#include <algorithm>
#include <map>
#include <vector>

namespace Travex {
namespace Testing {

class CodeCfg : public HandCfg {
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
        : HandCfg(arch, bigEndian) {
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
        func = makeFunction(code.front().start, "f", region);
        for (const BlockCode &c : code) {
            std::vector<Address> addrs;
            Address a = c.start;
            for (const Bytes &i : c.insns) {
                addrs.push_back(a);
                a += i.size();
            }
            Varnel::Block *b = makeBlock(func, region, c.start, addrs, a, true);
            if (!func->entry())
                func->setEntry(b);
            blocks.push_back(b);
        }
    }

    Varnel::Edge *edge(unsigned from, unsigned to, Varnel::EdgeTypeEnum t, bool interproc = false) {
        return link(blocks[from], blocks[to], t, interproc);
    }

    /** The instruction at a, decoded from the region. */
    Brennac::Instruction insn(Address a) const {
        std::map<Address, Brennac::Instruction> insns;
        for (Varnel::Block *b : blocks)
            b->getInsns(insns);
        return insns[a];
    }

    Varnel::CodeRegion *region;
    Varnel::Function *func;
    std::vector<Varnel::Block *> blocks;
};

} // namespace Testing
} // namespace Travex

#endif
