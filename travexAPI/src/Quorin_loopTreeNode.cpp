/*
 * Mirrors a low-level loop tree as API nodes, copying names, children and callees recursively.
 * Nodes for the same graph share the loops map, which ties each low-level loop to its API loop.
 */
#include "Quorin_loopTreeNode.h"

#include "Instrumenter.h"
#include "LoopTreeNode.h"
#include "PatchLoopTreeNode.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

Quorin_loopTreeNode::Quorin_loopTreeNode(Quorin_flowGraph *fg, Travex::Ostrel::PatchLoopTreeNode *tree,
                                         std::map<Travex::Ostrel::PatchLoop *, Quorin_basicBlockLoop *> &loops)
    : loop(nullptr), loopName(nullptr) {
    // A node without a loop keeps a null loop and name, so name() must not be called on it.
    if (tree->loop) {
        // Indexing the map adds a null entry if the loop is absent.
        loop = loops[tree->loop];
        loopName = strdup(tree->name());
    }
    for (Travex::Ostrel::PatchLoopTreeNode *child : tree->children)
        children.push_back(new Quorin_loopTreeNode(fg, child, loops));
    for (Travex::Ostrel::PatchFunction *f : tree->callees) {
        func_instance *fi = static_cast<func_instance *>(f);
        // Functions with publicFunction set are left out of the callee list.
        if (fi && fi->publicFunction)
            continue;
        callees.push_back(fi);
    }
}

Quorin_loopTreeNode::~Quorin_loopTreeNode() { Travex::Varnel::freeLoopTree(*this); }

const char *Quorin_loopTreeNode::name() const {
    assert(loop != NULL);
    return loopName;
}

Quorin_basicBlockLoop *Quorin_loopTreeNode::findLoop(const char *n) const {
    return Travex::Varnel::findLoopNamed(*this, n);
}

bool Quorin_loopTreeNode::getCallees(std::vector<Quorin_function *> &out, Quorin_addressSpace *as) const {
    // Results are appended; earlier contents of the vector stay.
    for (func_instance *f : callees)
        out.push_back(as->findOrCreateFunction(f));
    return true;
}

const char *Quorin_loopTreeNode::getCalleeName(unsigned i) const {
    assert(i < callees.size());
    assert(callees[i] != NULL);
    return callees[i]->pfunc()->getSymtabFunction()->getFirstSymbol()->getPrettyName().c_str();
}
