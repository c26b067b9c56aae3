// The first slice of the jump-table analysis: from the indirect jump backward, it turns the
// slice into one expression for the jump target and decides whether that is a table base plus a
// scaled index read through memory, recording the index region, the assignment that reads the
// index, the table read and the constant targets met. Values spilled to the stack and reloaded
// are followed to the register that was stored; on 64-bit PowerPC the table-of-contents
// register r2 reads as its known value.
#ifndef TRAVEX_VARNEL_JUMPTABLEFORMATPRED_H
#define TRAVEX_VARNEL_JUMPTABLEFORMATPRED_H

#include "CFG.h"
#include "ReachFact.h"
#include "SymbolicExpression.h"
#include "ThunkInfo.h"
#include "slicing.h"

#include <boost/functional/hash.hpp>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class JumpTableFormatPred : public Travex::Slicer::Predicates {
public:
    typedef Travex::AST::Ptr ASTPtr;

    JumpTableFormatPred(Travex::Varnel::Function *f, Travex::Varnel::Block *b, ReachFact &r, ThunkData &t,
                        SymbolicExpression &sym);
    virtual ~JumpTableFormatPred() {}

    /** True asks the slicer to go on backward, false to stop. */
    virtual bool modifyCurrentFrame(Travex::Slicer::SliceFrame &frame, Travex::Graph::Ptr g, Travex::Slicer *slicer);
    /** Indirect edges are not sliced over. */
    virtual bool ignoreEdge(Travex::Varnel::Edge *e) { return e->type() == Travex::Varnel::INDIRECT; }
    /** The text of the jump target last accepted; empty when there is none. */
    std::string format();
    /** Computes tocAddress from the function's r2 set-up (at its entry or 8 bytes before). */
    bool FindTOC();

    /** The first slice node other than the table read whose instruction reads memory. */
    bool findRead(Travex::Graph::Ptr g, Travex::SliceNode::Ptr &n);
    /** A load through PowerPC r2: its inputs leave the active map. */
    bool isTOCRead(Travex::Slicer::SliceFrame &frame, Travex::SliceNode::Ptr n);
    /** Follows a reload to the store of the spilled register and slices on that register. */
    bool adjustSliceFrame(Travex::Slicer::SliceFrame &frame, Travex::SliceNode::Ptr n, Travex::Slicer *slicer);

    Travex::Varnel::Function *func;
    Travex::Varnel::Block *block;
    ReachFact &reachFact;
    ThunkData &thunks;
    SymbolicExpression &symbolicExpression;
    bool jumpTableFormat;
    bool unknownInstruction;
    bool foundIndex;
    bool foundTableBase;
    Travex::AbsRegion indexRegion;
    Travex::Assignment::Ptr indexAssignment;
    bool firstMemoryRead;
    Travex::Assignment::Ptr memoryReadAssignment;
    ASTPtr jumpTarget;
    std::set<Travex::Address> constantTargets;
    std::unordered_map<Travex::Assignment::Ptr, std::pair<ASTPtr, ASTPtr>, boost::hash<Travex::Assignment::Ptr>>
        spillSubstitutions;
    Travex::Address tocAddress;

private:
    /** Step 4 of modifyCurrentFrame: the candidate target expression, or false to stop. */
    bool computeTarget(Travex::Graph::Ptr g, ASTPtr &candidate, bool &onlyConstants);
};

#endif
