// The dataflow engine of the jump-table bound analysis: bound facts before and after every node
// of the analysis graph, from a virtual entry node, one strongly connected component at a time
// in topological order, each node worked at most 10 times (no widening).
#ifndef TRAVEX_VARNEL_BOUNDFACTCALCULATOR_H
#define TRAVEX_VARNEL_BOUNDFACTCALCULATOR_H

#include "BoundFactData.h"
#include "SymbolicExpression.h"
#include "slicing.h"

#include <boost/functional/hash.hpp>

#include <map>
#include <unordered_map>
#include <vector>

class BoundFactsCalculator {
public:
    typedef Travex::Node::Ptr NodePtr;

    BoundFactsCalculator(Travex::Varnel::Function *f, Travex::Graph::Ptr s, bool firstBlock,
                         bool heuristicBounds, SymbolicExpression *se)
        : func(f), slice(s), firstBlock(firstBlock), heuristicBounds(heuristicBounds), se(se),
          sccCount(0) {}
    ~BoundFactsCalculator();
    BoundFactsCalculator(const BoundFactsCalculator &) = delete;
    BoundFactsCalculator &operator=(const BoundFactsCalculator &) = delete;

    /** Computes the facts of every node; always true. */
    bool CalculateBoundedFacts();
    /** The fact before (after) node, owned by the calculator; null when it has none. */
    BoundFact *GetBoundFactIn(const NodePtr &node);
    BoundFact *GetBoundFactOut(const NodePtr &node);
    /** Thunks are not consulted: nothing happens. */
    void ThunkBound(BoundFact *&curFact, NodePtr src, NodePtr trg, bool &newCopy);

    std::map<NodePtr, BoundFact *> boundFactsIn;
    std::map<NodePtr, BoundFact *> boundFactsOut;
    Travex::Varnel::Function *func;
    Travex::Graph::Ptr slice;
    bool firstBlock;
    bool heuristicBounds;
    SymbolicExpression *se;
    std::unordered_map<NodePtr, int, boost::hash<NodePtr>> analysisOrder;
    std::unordered_map<NodePtr, int, boost::hash<NodePtr>> visited;
    std::vector<NodePtr> postOrder;
    int sccCount;

private:
    void DetermineAnalysisOrder();
    void NaturalDFS(const NodePtr &n);
    void ReverseDFS(const NodePtr &n);
    bool HasIncomingEdgesFromLowerLevel(int curOrder, const std::vector<NodePtr> &nodes);
    BoundFact *Meet(const NodePtr &node);
    void CalcTransferFunction(const NodePtr &node, BoundFact *newFact);
    std::vector<NodePtr> componentNodes(int order);
};

#endif
