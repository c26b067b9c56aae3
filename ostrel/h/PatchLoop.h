// A parsed loop mirrored over the patching layer's blocks, edges and function. The patching
// core builds the loops of a function and links their nesting (the contained loops and the
// parent); every list handed out follows the sets' pointer order.
#ifndef TRAVEX_OSTREL_PATCHLOOP_H
#define TRAVEX_OSTREL_PATCHLOOP_H

#include "PatchCore.h"

#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Ostrel {

class PatchLoop {
public:
    PatchLoop(PatchObject *obj, Varnel::Loop *l);

    PatchFunction *getFunction() const { return func_; }
    /** True when this loop is nested, at any depth, in @p other. */
    bool hasAncestor(const PatchLoop *other) const;
    /** Appends the contained loops, or with @p outerMostOnly those whose parent is this one;
     *  always true. */
    bool getLoops(std::vector<PatchLoop *> &out, bool outerMostOnly) const;
    bool getContainedLoops(std::vector<PatchLoop *> &out) const { return getLoops(out, false); }
    bool getOuterLoops(std::vector<PatchLoop *> &out) const { return getLoops(out, true); }
    /** Each appends and answers the list's size afterwards. */
    int getBackEdges(std::vector<PatchEdge *> &out) const;
    int getLoopEntries(std::vector<PatchBlock *> &out) const;
    bool getLoopBasicBlocks(std::vector<PatchBlock *> &out) const;
    /** The blocks that belong to none of the contained loops. */
    bool getLoopBasicBlocksExclusive(std::vector<PatchBlock *> &out) const;
    /** Whether a block of the loop starts where @p b starts. */
    bool hasBlock(const PatchBlock *b) const;
    bool hasBlockExclusive(const PatchBlock *b) const;
    bool containsAddressInclusive(Address a) const;
    /** Over the exclusive blocks only. */
    bool containsAddress(Address a) const;
    std::string format() const;

    std::set<PatchEdge *> backEdges;
    std::set<PatchBlock *> entries;
    PatchFunction *func_;
    /** Every loop nested in this one at any depth (filled by the patching core). */
    std::set<PatchLoop *> containedLoops;
    std::set<PatchBlock *> blocks;
    Varnel::Loop *loop_;
    /** Null for an outermost loop (set by the patching core). */
    PatchLoop *parent;
};

} // namespace Ostrel
} // namespace Travex

#endif
