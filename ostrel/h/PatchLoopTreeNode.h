// A parsed function's loop tree mirrored over the patching layer: each node's loop is the
// PatchLoop of the parsed node's loop, and its callees are the patch functions of the parsed
// node's callees.
#ifndef TRAVEX_OSTREL_PATCHLOOPTREENODE_H
#define TRAVEX_OSTREL_PATCHLOOPTREENODE_H

#include "PatchCore.h"

#include <map>
#include <vector>

namespace Travex {
namespace Varnel {
class LoopTreeNode;
}
namespace Ostrel {

class PatchLoop;

class PatchLoopTreeNode {
public:
    /** Builds the node and, in order, its children; a loop missing from @p loops is entered as
     *  null. */
    PatchLoopTreeNode(PatchObject *obj, Varnel::LoopTreeNode *tree, std::map<Varnel::Loop *, PatchLoop *> &loops);
    /** Deletes the children and frees the name. */
    ~PatchLoopTreeNode();
    PatchLoopTreeNode(const PatchLoopTreeNode &) = delete;
    PatchLoopTreeNode &operator=(const PatchLoopTreeNode &) = delete;

    /** Precondition: the node has a loop. */
    const char *name() const;
    /** This node's loop when its name is @p n, else the first found among the children, depth
     *  first; null when none (and for a null name). */
    PatchLoop *findLoop(const char *n) const;
    unsigned numCallees() const { return static_cast<unsigned>(callees.size()); }
    bool getCallees(std::vector<PatchFunction *> &out) const;
    /** Preconditions: i < numCallees() and the callee is not null. */
    const char *getCalleeName(unsigned i) const;

    PatchLoop *loop;
    std::vector<PatchLoopTreeNode *> children;
    char *loopName;
    std::vector<PatchFunction *> callees;
};

} // namespace Ostrel
} // namespace Travex

#endif
