// A function's loop tree as the public interface shows it: the patching layer's tree one layer
// up, over public loops and the instrumenter's functions.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_LOOPTREENODE_H
#define TRAVEX_TRAVEXAPI_QUORIN_LOOPTREENODE_H

#include <map>
#include <vector>

class Quorin_addressSpace;
class Quorin_basicBlockLoop;
class Quorin_flowGraph;
class Quorin_function;
class func_instance;

namespace Travex {
namespace Ostrel {
class PatchLoop;
class PatchLoopTreeNode;
} // namespace Ostrel
} // namespace Travex

class Quorin_loopTreeNode {
public:
    /** Builds the node and its children; a loop missing from @p loops is entered as null.
     *  Callees that a public function already stands for are left out. */
    Quorin_loopTreeNode(Quorin_flowGraph *fg, Travex::Ostrel::PatchLoopTreeNode *tree,
                        std::map<Travex::Ostrel::PatchLoop *, Quorin_basicBlockLoop *> &loops);
    /** Deletes the children and frees the name. */
    ~Quorin_loopTreeNode();
    Quorin_loopTreeNode(const Quorin_loopTreeNode &) = delete;
    Quorin_loopTreeNode &operator=(const Quorin_loopTreeNode &) = delete;

    /** Precondition: the node has a loop. */
    const char *name() const;
    /** This node's loop when its name is @p n, else the first found among the children, depth
     *  first; null when none (and for a null name). */
    Quorin_basicBlockLoop *findLoop(const char *n) const;
    unsigned numCallees() const { return static_cast<unsigned>(callees.size()); }
    /** Appends the public function of each callee, made by @p as when it has none yet. */
    bool getCallees(std::vector<Quorin_function *> &out, Quorin_addressSpace *as) const;
    /** The pretty name of the callee's first symbol. Preconditions: i < numCallees() and the
     *  callee is not null. */
    const char *getCalleeName(unsigned i) const;

    Quorin_basicBlockLoop *loop;
    std::vector<Quorin_loopTreeNode *> children;
    char *loopName;
    std::vector<func_instance *> callees;
};

#endif
