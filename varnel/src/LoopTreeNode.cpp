#include "LoopTreeNode.h"

#include "CFG.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Travex {
namespace Varnel {

LoopTreeNode::LoopTreeNode(Loop *l, const char *n) : loop(l), loopName(n ? strdup(n) : nullptr) {}

LoopTreeNode::~LoopTreeNode() {
    for (LoopTreeNode *c : children)
        delete c;
    std::free(loopName);
}

const char *LoopTreeNode::name() const {
    assert(loop != NULL);
    return loopName;
}

unsigned LoopTreeNode::numCallees() const { return unsigned(callees.size()); }

const char *LoopTreeNode::getCalleeName(unsigned i) const {
    assert(i < callees.size());
    assert(callees[i] != NULL);
    return callees[i]->name().c_str();
}

Loop *LoopTreeNode::findLoop(const char *n) const {
    if (!n)
        return nullptr;
    if (loop && loopName && std::strcmp(loopName, n) == 0)
        return loop;
    for (const LoopTreeNode *c : children)
        if (Loop *l = c->findLoop(n))
            return l;
    return nullptr;
}

bool LoopTreeNode::getCallees(std::vector<Function *> &out) const {
    out.insert(out.end(), callees.begin(), callees.end());
    return true;
}

} // namespace Varnel
} // namespace Travex
