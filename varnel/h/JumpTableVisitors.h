// Visitors over simplified jump-target expressions. JumpTableFormatVisitor decides whether an
// expression has the shape of a table dispatch: a memory read whose address adds a table base
// (a constant inside the program) to a scaled index (a variable shifted, rotated or multiplied by
// a constant). JumpCondVisitor records whether an expression inverts bits anywhere.
#ifndef TRAVEX_VARNEL_JUMPTABLEVISITORS_H
#define TRAVEX_VARNEL_JUMPTABLEVISITORS_H

#include "Absloc.h"
#include "CFG.h"
#include "TrxAST.h"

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

#endif
