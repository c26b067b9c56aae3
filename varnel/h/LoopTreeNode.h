// One node of a function's loop tree: the root stands for the function and has no loop; every
// other node stands for one loop, with its name, its nested loops as children and the functions
// called from inside it (and from no loop nested in it).
#ifndef TRAVEX_VARNEL_LOOPTREENODE_H
#define TRAVEX_VARNEL_LOOPTREENODE_H

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Travex {
namespace Varnel {

class Function;
class Loop;

class LoopTreeNode {
public:
    /** n is copied; null gives a node without a name. */
    LoopTreeNode(Loop *l, const char *n);
    /** Deletes the subtree and the name; the loop and the callees are not freed. */
    ~LoopTreeNode();
    LoopTreeNode(const LoopTreeNode &) = delete;
    LoopTreeNode &operator=(const LoopTreeNode &) = delete;

    /** Precondition: the node has a loop. */
    const char *name() const;
    unsigned numCallees() const;
    /** Precondition: i < numCallees() and the callee is not null. */
    const char *getCalleeName(unsigned i) const;
    /** Pre-order search by name; null when no loop has it (and for a null name). */
    Loop *findLoop(const char *n) const;
    /** Appends this node's own callees; always true. */
    bool getCallees(std::vector<Function *> &out) const;

    Loop *loop;
    std::vector<LoopTreeNode *> children;
    char *loopName;
    std::vector<Function *> callees;
};

// What the loop trees of the parser, the patching layer and the public interface share: each node
// has `loop` (null at the root), its C-allocated `loopName` and its owned `children`.

/** The loop named @p n under @p node: the node's own when it has a loop of that name, else the
 *  first found among the children, depth first; null when none, and for a null name. */
template <class Node>
auto findLoopNamed(const Node &node, const char *n) -> decltype(node.loop) {
    if (!n)
        return nullptr;
    if (node.loop && node.loopName && std::strcmp(node.loopName, n) == 0)
        return node.loop;
    for (const Node *c : node.children)
        if (auto l = findLoopNamed(*c, n))
            return l;
    return nullptr;
}

/** Deletes the node's children and frees its name. */
template <class Node>
void freeLoopTree(Node &node) {
    for (Node *c : node.children)
        delete c;
    std::free(node.loopName);
}

} // namespace Varnel
} // namespace Travex

#endif
