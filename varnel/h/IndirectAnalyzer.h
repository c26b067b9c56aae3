// Resolution of one indirect jump through its jump table. The parser makes one analyzer per
// block that ends in an indirect jump, calls NewJumpTableAnalysis once and destroys it; the
// analysis hands the table's targets back as new edges of type indirect.
//
// Every read of the program's bytes is bounded by what the code source holds at the address:
// decode windows are clamped to the readable bytes, and a table entry is read only when all its
// bytes are there.
#ifndef TRAVEX_VARNEL_INDIRECTANALYZER_H
#define TRAVEX_VARNEL_INDIRECTANALYZER_H

#include "Absloc.h"
#include "Assignment.h"
#include "BoundFactData.h"
#include "CFG.h"
#include "ThunkInfo.h"
#include "TrxAST.h"

#include <set>
#include <utility>
#include <vector>

class IndirectControlFlowAnalyzer {
public:
    typedef Travex::Address Address;
    typedef Travex::Varnel::Block Block;
    typedef Travex::Varnel::Function Function;
    typedef std::vector<std::pair<Address, Travex::Varnel::EdgeTypeEnum>> EdgeList;

    /** At most this many table entries are read for one jump. */
    static const unsigned maxTableEntries = 1000001;

    IndirectControlFlowAnalyzer(Function *f, Block *b) : func(f), block(b) {}

    /** Appends one (target, indirect) pair per distinct target found, ascending, to the end of
     *  outEdges; true when it appended any. On false outEdges is as it was. */
    bool NewJumpTableAnalysis(EdgeList &outEdges);

    /** Refills reachableBlocks: the blocks of the function from which block can be reached
     *  without crossing a call, return or interprocedural edge. */
    void GetAllReachableBlock();
    /** Adds the calls to PC thunks of the reachable blocks to thunks. */
    void FindAllThunks();
    /** The width in bytes of the first memory operand the instruction reads; 0 for none. */
    int GetMemoryReadSize(Travex::Assignment::Ptr memLoc);
    /** Whether the instruction zero-extends the value it loads. */
    bool IsZeroExtend(Travex::Assignment::Ptr memLoc);
    /** Whether the code at addr runs into junk (an invalid instruction, two zero bytes, the end of
     *  its region) before its first control transfer. */
    bool FindJunkInstruction(Address addr);
    /** Evaluates jumpTargetExpr for every index the bound allows, reading entries of readSize
     *  bytes, and appends the distinct targets (and the constant targets that are code),
     *  ascending, as (target, indirect) to targetEdges. A bound low above 0 is moved to 0. */
    void ReadTable(Travex::AST::Ptr jumpTargetExpr, Travex::AbsRegion index, StridedInterval &indexBound,
                   int memoryReadSize, bool isZeroExtend, std::set<Address> &constantTargets,
                   EdgeList &targetEdges);

    Function *func;
    Block *block;
    std::set<Block *> reachableBlocks;
    ThunkData thunks;
};

#endif
