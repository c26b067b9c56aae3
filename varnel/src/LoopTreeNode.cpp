/*
 * Implements a node of the loop tree, which ties a loop and its name to the functions called
 * there; lookup and release work on the whole subtree.
 */
#include "LoopTreeNode.h"

#include "CFG.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Travex {
namespace Varnel {

// The name is duplicated because callers may pass the buffer of a temporary string.
LoopTreeNode::LoopTreeNode(Loop *l, const char *n) : loop(l), loopName(n ? strdup(n) : nullptr) {}

LoopTreeNode::~LoopTreeNode() { freeLoopTree(*this); }

const char *LoopTreeNode::name() const {
    // The root has neither loop nor name.
    assert(loop != NULL);
    return loopName;
}

unsigned LoopTreeNode::numCallees() const { return unsigned(callees.size()); }

const char *LoopTreeNode::getCalleeName(unsigned i) const {
    assert(i < callees.size());
    assert(callees[i] != NULL);
    return callees[i]->name().c_str();
}

Loop *LoopTreeNode::findLoop(const char *n) const { return findLoopNamed(*this, n); }

bool LoopTreeNode::getCallees(std::vector<Function *> &out) const {
    out.insert(out.end(), callees.begin(), callees.end());
    return true;
}

} // namespace Varnel
} // namespace Travex
