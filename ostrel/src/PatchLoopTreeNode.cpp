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
    : loop(nullptr), hierarchicalName(nullptr) {
    if (tree->loop) {
        loop = loops[tree->loop];
        hierarchicalName = strdup(tree->name());
    }
    for (Varnel::LoopTreeNode *child : tree->children)
        children.push_back(new PatchLoopTreeNode(obj, child, loops));
    for (Varnel::Function *f : tree->callees)
        callees.push_back(obj->getFunc(f, true));
}

PatchLoopTreeNode::~PatchLoopTreeNode() {
    for (PatchLoopTreeNode *child : children)
        delete child;
    std::free(hierarchicalName);
}

const char *PatchLoopTreeNode::name() const {
    assert(loop != NULL);
    return hierarchicalName;
}

PatchLoop *PatchLoopTreeNode::findLoop(const char *n) const {
    if (!n)
        return nullptr;
    if (loop && hierarchicalName && std::strcmp(n, hierarchicalName) == 0)
        return loop;
    for (PatchLoopTreeNode *child : children)
        if (PatchLoop *found = child->findLoop(n))
            return found;
    return nullptr;
}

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
