// Visitors over simplified jump-target expressions. JumpTableFormatVisitor decides whether an
// expression has the shape of a table dispatch: a memory read whose address adds a table base
// (a constant inside the program) to a scaled index (a variable shifted, rotated or multiplied by
// a constant). JumpCondVisitor records whether an expression inverts bits anywhere.
#ifndef TRAVEX_VARNEL_JUMPTABLEVISITORS_H
#define TRAVEX_VARNEL_JUMPTABLEVISITORS_H

#include "Absloc.h"
#include "BoundFactData.h"
#include "CFG.h"
#include "TrxAST.h"

#include <map>
#include <memory>

class JumpTableFormatVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    explicit JumpTableFormatVisitor(Travex::Varnel::Block *b);
    virtual ~JumpTableFormatVisitor() {}

    virtual ASTPtr visit(Travex::Sollux::VariableAST *) { return ASTPtr(); }
    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    /** Whether e can be the index term of a table address. */
    bool PotentialIndexing(Travex::AST::Ptr e);

    Travex::AbsRegion indexRegion;
    int memoryReadLayer;
    Travex::Varnel::Block *block;
    bool incorrectFormat;
    bool foundTableBase;
    bool foundIndex;
    bool firstAdd;
};

class JumpCondVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    JumpCondVisitor() : invertFound(false) {}
    virtual ~JumpCondVisitor() {}

    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    bool invertFound;
};

/** The interval of an expression's values under the facts that hold before it is computed,
 *  bottom-up: leaves from constants and the fact, operations by interval arithmetic. A bound the
 *  fact holds for a whole subexpression wins over what its children would give. */
class BoundCalcVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    BoundCalcVisitor(BoundFact &bf, bool heuristic) : boundFact(bf), heuristicBounds(heuristic) {}
    virtual ~BoundCalcVisitor();

    virtual ASTPtr visit(Travex::Sollux::ConstantAST *);
    virtual ASTPtr visit(Travex::Sollux::VariableAST *);
    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    /** The bound computed for that node object (owned by the visitor), or null. */
    StridedInterval *GetResultBound(Travex::AST::Ptr ast);

    std::map<const Travex::AST *, std::unique_ptr<StridedInterval>> bounds;
    BoundFact &boundFact;
    bool heuristicBounds;

private:
    StridedInterval *boundOf(const Travex::AST::Ptr &node) const;
};

/** The value of a jump-target expression for one index value, bottom-up; table entries are read
 *  from the code source in its byte order. evaluationValid turns false at the first node that
 *  cannot be evaluated (a foreign variable, an unhandled operation, an unreadable entry). */
class JumpTableReadVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    /** The code region is not used. */
    JumpTableReadVisitor(Travex::AbsRegion i, std::int64_t v, Travex::Varnel::CodeSource *c,
                         Travex::Varnel::CodeRegion *r, bool ze, int m);
    virtual ~JumpTableReadVisitor();

    virtual ASTPtr visit(Travex::Sollux::ConstantAST *);
    virtual ASTPtr visit(Travex::Sollux::VariableAST *);
    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    /** The table entry of readSize bytes at a, extended to 64 bits; false when the address is
     *  neither code nor data, not all its bytes are readable, or the size is not 1, 2, 4 or 8. */
    bool PerformMemoryRead(Travex::Address a, std::int64_t &v);

    Travex::AbsRegion index;
    std::int64_t indexValue;
    Travex::Varnel::CodeSource *codeSource;
    Travex::Address targetAddress;
    int readSize;
    bool evaluationValid;
    bool zeroExtend;
    /** Value of each node evaluated so far; a node keeps the first value stored for it. */
    std::map<const Travex::AST *, std::int64_t> values;

private:
    std::int64_t valueOf(const Travex::AST::Ptr &node) const;
};

#endif
