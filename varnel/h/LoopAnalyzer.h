// Finds the loops of one parsed function, reducible and irreducible, in one depth-first
// traversal that tags every block with its innermost loop header; then arranges the loops and
// the functions called inside them into the function's loop tree.
#ifndef TRAVEX_VARNEL_LOOPANALYZER_H
#define TRAVEX_VARNEL_LOOPANALYZER_H

#include "CFG.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Varnel {

class LoopTreeNode;

class LoopAnalyzer {
public:
    explicit LoopAnalyzer(const Function *f);

    /** Fills the function's set of loops; always true. */
    bool analyzeLoops();
    /** Builds the function's loop tree (the loops must have been found) and gives it to the
     *  function, which frees an earlier tree. */
    void createLoopHierarchy();

    /** Edge order: ascending start of the target block. */
    static bool edge_sort(Edge *a, Edge *b);
    /** Loop order: ascending smallest entry start (0 for a loop without entries). */
    static bool loop_sort(Loop *a, Loop *b);

private:
    Block *WMZC_DFS(Block *b0, int position);
    void WMZC_TagHead(Block *b, Block *h);
    void createLoops(Block *header);
    void FillMoreBackEdges(Loop *loop);
    void dfsCreateLoopHierarchy(LoopTreeNode *parent, std::vector<Loop *> &loops, const std::string &level);
    void insertCalleeIntoLoopHierarchy(Function *callee, Address addr);
    bool dfsInsertCalleeIntoLoopHierarchy(LoopTreeNode *node, Function *callee, Address addr);

    /** Whether the traversal follows e: no calls, returns, catches, interprocedural or sink
     *  edges. */
    static bool followed(const Edge *e);

    const Function *func;
    std::map<Block *, std::set<Block *>> loopBody;
    std::map<Block *, Loop *> loops;
    std::map<Block *, Block *> loopHeader;
    std::map<Block *, int> dfsPathPosition;
    std::set<Block *> visited;
};

} // namespace Varnel
} // namespace Travex

#endif
