/*
 * Copies a parsed loop tree recursively, translating loops through the caller's map and callees
 * through the patch object. Searching by name and freeing the tree are left to helpers shared with
 * the parsed tree's code.
 */
#include "PatchLoopTreeNode.h"

#include "LoopTreeNode.h"
#include "PatchLoop.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Travex {
namespace Ostrel {

PatchLoopTreeNode::PatchLoopTreeNode(PatchObject *obj, Varnel::LoopTreeNode *tree,
                                     std::map<Varnel::Loop *, PatchLoop *> &loops)
    : loop(nullptr), loopName(nullptr) {
    if (tree->loop) {
        // Indexing the map inserts a null entry for a missing loop, so the caller's map can grow
        // during the build.
        loop = loops[tree->loop];
        // The node owns this copy, which the destructor frees; without a loop the name stays null.
        loopName = strdup(tree->name());
    }
    for (Varnel::LoopTreeNode *child : tree->children)
        children.push_back(new PatchLoopTreeNode(obj, child, loops));
    for (Varnel::Function *f : tree->callees)
        callees.push_back(obj->getFunc(f, true));
}

PatchLoopTreeNode::~PatchLoopTreeNode() { Varnel::freeLoopTree(*this); }

const char *PatchLoopTreeNode::name() const {
    assert(loop != NULL);
    return loopName;
}

PatchLoop *PatchLoopTreeNode::findLoop(const char *n) const { return Varnel::findLoopNamed(*this, n); }

bool PatchLoopTreeNode::getCallees(std::vector<PatchFunction *> &out) const {
    out.insert(out.end(), callees.begin(), callees.end());
    return true;
}

const char *PatchLoopTreeNode::getCalleeName(unsigned i) const {
    assert(i < callees.size());
    assert(callees[i] != NULL);
    return callees[i]->function()->name().c_str();
}

} // namespace Ostrel
} // namespace Travex
