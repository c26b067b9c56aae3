// One node of a function's loop tree: the root stands for the function and has no loop; every
// other node stands for one loop, with its name, its nested loops as children and the functions
// called from inside it (and from no loop nested in it).
#ifndef TRAVEX_VARNEL_LOOPTREENODE_H
#define TRAVEX_VARNEL_LOOPTREENODE_H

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

} // namespace Varnel
} // namespace Travex

#endif
