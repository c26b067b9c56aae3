// Control-flow graphs written by hand or generated, made through the object factory: one
// function of blocks at chosen addresses (each block covers 16 bytes) and edges between them.
#ifndef TRAVEX_TESTS_VARNEL_SYNTHETICCFG_H
#define TRAVEX_TESTS_VARNEL_SYNTHETICCFG_H

#include "HandCfg.h"
#include "NaturalLoops.h"

#include <map>
#include <memory>
#include <string>

namespace Travex {
namespace Testing {

class SyntheticCfg : public HandCfg {
public:
    explicit SyntheticCfg(const std::string &name = "f", Address entry = 0x1000) {
        func = makeFunction(entry, name, nullptr);
        block(entry);
    }

    /** The block at a (made on first use, in the synthetic function; a new function's first block
     *  is its entry). */
    Varnel::Block *block(Address a, Varnel::Function *f = nullptr) {
        Varnel::Block *&b = blocks[a];
        if (!b) {
            f = f ? f : func;
            b = makeBlock(f, nullptr, a, {a, a + 8}, a + 16, false);
            if (!f->entry())
                f->setEntry(b);
        }
        return b;
    }
    Varnel::Edge *edge(Address from, Address to, Varnel::EdgeTypeEnum t = Varnel::DIRECT, bool interproc = false) {
        Varnel::Block *s = block(from);
        return link(s, block(to), t, interproc);
    }
    /** Block addresses of graph nodes. */
    static Address nodeAddr(unsigned v) { return 0x1000 + 0x10 * Address(v); }
    /** The graph's nodes as blocks (node 0 the entry) and its edges as direct edges. */
    void build(const Digraph &g) {
        for (unsigned v = 0; v < g.n; ++v)
            block(nodeAddr(v));
        for (const auto &e : g.edges)
            edge(nodeAddr(e.first), nodeAddr(e.second));
    }

    /** Another function, entered at the block at entry. */
    Varnel::Function *callee(const std::string &name, Address entry) {
        Varnel::Function *g = makeFunction(entry, name, nullptr);
        block(entry, g);
        return g;
    }

    Varnel::Function *func;
    std::map<Address, Varnel::Block *> blocks;
};

} // namespace Testing
} // namespace Travex

#endif
