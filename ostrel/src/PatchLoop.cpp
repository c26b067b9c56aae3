/*
 * Mirrors a parsed loop by translating its back edges, blocks and entries through the patch object
 * once, at construction. Later queries read only those stored sets and the nesting links, which
 * start out empty and null here. The block and address tests come in an inclusive and an exclusive
 * form, and both first collect a block list and then scan it with a shared helper.
 */
#include "PatchLoop.h"

#include <cstdio>

namespace Travex {
namespace Ostrel {

PatchLoop::PatchLoop(PatchObject *obj, Varnel::Loop *l) : func_(nullptr), loop_(l), parent(nullptr) {
    std::vector<Varnel::Edge *> edges;
    l->getBackEdges(edges);
    // Both end blocks are resolved first because the edge lookup takes them as arguments.
    for (Varnel::Edge *e : edges)
        backEdges.insert(obj->getEdge(e, obj->getBlock(e->src(), true), obj->getBlock(e->trg(), true), true));
    func_ = obj->getFunc(const_cast<Varnel::Function *>(l->getFunction()), true);
    std::vector<Varnel::Block *> bs;
    l->getLoopBasicBlocks(bs);
    for (Varnel::Block *b : bs)
        blocks.insert(obj->getBlock(b, true));
    std::vector<Varnel::Block *> es;
    l->getLoopEntries(es);
    for (Varnel::Block *b : es)
        entries.insert(obj->getBlock(b, true));
}

bool PatchLoop::hasAncestor(const PatchLoop *other) const {
    // Reads the other loop's set and not the parent chain, so the answer is false until that set
    // is filled. The cast only fits the set's key type; nothing is modified.
    return other->containedLoops.count(const_cast<PatchLoop *>(this)) != 0;
}

bool PatchLoop::getLoops(std::vector<PatchLoop *> &out, bool outerMostOnly) const {
    // Direct children are told apart by their parent link, so the outermost-only form needs both
    // the set and the links in place.
    for (PatchLoop *l : containedLoops)
        if (!outerMostOnly || l->parent == this)
            out.push_back(l);
    return true;
}

int PatchLoop::getBackEdges(std::vector<PatchEdge *> &out) const {
    out.insert(out.end(), backEdges.begin(), backEdges.end());
    return static_cast<int>(out.size());
}

int PatchLoop::getLoopEntries(std::vector<PatchBlock *> &out) const {
    out.insert(out.end(), entries.begin(), entries.end());
    return static_cast<int>(out.size());
}

bool PatchLoop::getLoopBasicBlocks(std::vector<PatchBlock *> &out) const {
    out.insert(out.end(), blocks.begin(), blocks.end());
    return true;
}

bool PatchLoop::getLoopBasicBlocksExclusive(std::vector<PatchBlock *> &out) const {
    // Gathers the blocks of every contained loop first, then keeps the rest: with blocks A, B, C
    // and a contained loop holding C, the result is A and B.
    std::set<PatchBlock *> nested;
    for (PatchLoop *l : containedLoops)
        nested.insert(l->blocks.begin(), l->blocks.end());
    for (PatchBlock *b : blocks)
        if (!nested.count(b))
            out.push_back(b);
    return true;
}

namespace {

// Compares start addresses and not pointers, so a different block object with the same start also
// matches.
bool startsLike(const std::vector<PatchBlock *> &blocks, const PatchBlock *b) {
    for (PatchBlock *x : blocks)
        if (x->start() == b->start())
            return true;
    return false;
}

// The end address is exclusive: a block from 0x10 to 0x20 covers 0x1f but not 0x20.
bool covers(const std::vector<PatchBlock *> &blocks, Address a) {
    for (PatchBlock *x : blocks)
        if (x->start() <= a && a < x->end())
            return true;
    return false;
}

} // namespace

bool PatchLoop::hasBlock(const PatchBlock *b) const {
    std::vector<PatchBlock *> all;
    getLoopBasicBlocks(all);
    return startsLike(all, b);
}

bool PatchLoop::hasBlockExclusive(const PatchBlock *b) const {
    std::vector<PatchBlock *> own;
    getLoopBasicBlocksExclusive(own);
    return startsLike(own, b);
}

bool PatchLoop::containsAddressInclusive(Address a) const {
    std::vector<PatchBlock *> all;
    getLoopBasicBlocks(all);
    return covers(all, a);
}

bool PatchLoop::containsAddress(Address a) const {
    std::vector<PatchBlock *> own;
    getLoopBasicBlocksExclusive(own);
    return covers(own, a);
}

std::string PatchLoop::format() const {
    char head[64];
    std::snprintf(head, sizeof head, "(PatchLoop %p: ", static_cast<const void *>(this));
    std::string s = head;
    std::vector<PatchBlock *> all;
    getLoopBasicBlocks(all);
    for (PatchBlock *b : all) {
        char addr[32];
        // Each address carries its own separator, so blocks at 0x400 and 0x410 can end the text as
        // "400, 410, )".
        std::snprintf(addr, sizeof addr, "%lx, ", static_cast<unsigned long>(b->start()));
        s += addr;
    }
    return s + ")\n";
}

} // namespace Ostrel
} // namespace Travex
