// The second slice of the jump-table analysis: from the assignment of the table index backward,
// recording every assignment it meets; each new one rebuilds the analysis graph, runs the
// bound-facts calculator over it and asks whether the index is bounded. The analysis graph's
// edges carry the control-flow type of the way from one recorded assignment to the next
// (fall-through, conditional taken, not taken), which the calculator narrows its facts by.
#ifndef TRAVEX_VARNEL_JUMPTABLEINDEXPRED_H
#define TRAVEX_VARNEL_JUMPTABLEINDEXPRED_H

#include "BoundFactData.h"
#include "CFG.h"
#include "Graph.h"
#include "SymbolicExpression.h"
#include "slicing.h"

#include <boost/shared_ptr.hpp>

class TypedSliceEdge : public Travex::Edge {
public:
    typedef boost::shared_ptr<TypedSliceEdge> Ptr;

    static Ptr create(const Travex::Node::Ptr &source, const Travex::Node::Ptr &target,
                      Travex::Varnel::EdgeTypeEnum type) {
        return Ptr(new TypedSliceEdge(source, target, type));
    }
    virtual ~TypedSliceEdge() {}

    Travex::Varnel::EdgeTypeEnum type() const { return static_cast<Travex::Varnel::EdgeTypeEnum>(type_); }

private:
    TypedSliceEdge(const Travex::Node::Ptr &source, const Travex::Node::Ptr &target,
                   Travex::Varnel::EdgeTypeEnum type)
        : Travex::Edge(source, target), type_(type) {}

    std::uint32_t type_;
};

class BoundFactsCalculator;

class JumpTableIndexPred : public Travex::Slicer::Predicates {
public:
    typedef Travex::Varnel::Block Block;
    typedef Travex::Varnel::Function Function;

    JumpTableIndexPred(Function *f, Block *b, Travex::AbsRegion i, SymbolicExpression &sym)
        : func(f), block(b), index(i), se(&sym), abandoned(false), boundFound(false),
          bound(StridedInterval::bottom) {}
    virtual ~JumpTableIndexPred() {}

    /** Records a (at most 51 assignments) and answers false once the index is bounded. */
    virtual bool addNodeCallback(Travex::Assignment::Ptr a, std::set<Travex::Varnel::Edge *> &visitedEdges);
    /** At the first step only the index stays active; always true. */
    virtual bool modifyCurrentFrame(Travex::Slicer::SliceFrame &frame, Travex::Graph::Ptr g, Travex::Slicer *);
    /** Indirect edges are not sliced over. */
    virtual bool ignoreEdge(Travex::Varnel::Edge *e) { return e->type() == Travex::Varnel::INDIRECT; }

    /** The graph of the recorded assignments that matter, in program order over the visited
     *  control-flow edges. */
    Travex::Graph::Ptr BuildAnalysisGraph(std::set<Travex::Varnel::Edge *> &visitedEdges);
    /** Whether the calculator's facts bound the index to 1 to 1,000,000 values; the bound is
     *  copied into r (also when rejected). */
    bool IsIndexBounded(Travex::Graph::Ptr g, BoundFactsCalculator *bfc, StridedInterval &r);
    /** Does nothing; true. */
    bool FillInOutEdges(StridedInterval &target, std::vector<std::pair<Travex::Address, Travex::Varnel::EdgeTypeEnum>> &outEdges);
    /** Whether the store a writes a location that a recorded load reads. */
    bool MatchReadAST(Travex::Assignment::Ptr a);

    Function *func;
    Block *block;
    Travex::AbsRegion index;
    SymbolicExpression *se;
    std::vector<Travex::AST::Ptr> memoryReads;
    bool abandoned;
    bool boundFound;
    StridedInterval bound;
    std::set<Travex::Assignment::Ptr> seenAssignments;

private:
    typedef std::map<Block *, std::map<Travex::Assignment::Ptr, Travex::SliceNode::Ptr>> NodeMap;
    void BuildEdgesAux(Travex::SliceNode::Ptr srcNode, Block *curBlock, NodeMap &targetMap,
                       Travex::Graph::Ptr newG, std::set<Block *> &visit, Travex::Varnel::EdgeTypeEnum t,
                       std::set<Travex::Varnel::Edge *> allowedEdges);
};

#endif
