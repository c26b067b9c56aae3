// The jump-table analysis's toolbox for dataflow expression trees: a fixed set of rewrite rules
// (SimplifyRoot, applied bottom-up by SimplifyAnAST), substitution, deep copies and searches of
// trees, reads of constant memory through the code source, and the program-counter value an
// instruction sees. One object serves one analysed indirect jump in one thread.
#ifndef TRAVEX_VARNEL_SYMBOLICEXPRESSION_H
#define TRAVEX_VARNEL_SYMBOLICEXPRESSION_H

#include "Address.h"
#include "Architecture.h"
#include "Assignment.h"
#include "CodeSource.h"
#include "TrxAST.h"

#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

class SymbolicExpression {
public:
    typedef Travex::AST::Ptr ASTPtr;

    SymbolicExpression(Travex::Varnel::CodeSource *cs, Travex::Varnel::CodeRegion *cr)
        : expandCache(10), codeSource(cs), codeRegion(cr) {}

    /** The tree of a's output, expanded and simplified (keeping multiplications by one) once per
     *  assignment; with keepMultiOne false the answer is a further simplified copy, so the cached
     *  tree stays as the format checks need it. The flag tells whether expansion succeeded. */
    std::pair<ASTPtr, bool> ExpandAssignment(Travex::Assignment::Ptr a, bool keepMultiOne);

    /** Simplifies the children of e in place, bottom-up, then answers the simplified root. */
    ASTPtr SimplifyAnAST(ASTPtr e, Travex::Address pcValue, bool keepMultiOne);
    /** One rewrite at the root only; an unchanged node is answered as itself. */
    ASTPtr SimplifyRoot(ASTPtr e, Travex::Address pcValue, bool keepMultiOne);

    /** Replaces, in place, every subtree equal to a key of the map by its value. */
    static ASTPtr SubstituteAnAST(ASTPtr e, const std::map<ASTPtr, ASTPtr> &map);
    /** A tree equal to e that shares no node with it. */
    static ASTPtr DeepCopyAnAST(ASTPtr e);
    /** Whether some subtree of e equals s. */
    static bool ContainAnAST(ASTPtr e, ASTPtr s);

    /** The value of the size bytes at a (1, 2, 4 or 8; 0 for an address's width) in the code
     *  source's byte order, when every one of them lies in one loaded code or data range. */
    bool ReadMemory(Travex::Address a, Travex::Address &out, int size);

    /** What the program counter reads as while the instruction at address runs. */
    static Travex::Address PCValue(Travex::Address address, Travex::Address size,
                                   Travex::Architecture arch);

    /** Keyed by the assignment's identity; a null tree records a failed expansion. */
    struct IdentityHash {
        std::size_t operator()(const Travex::Assignment::Ptr &a) const {
            return std::hash<const Travex::Assignment *>()(a.get());
        }
    };
    std::unordered_map<Travex::Assignment::Ptr, ASTPtr, IdentityHash> expandCache;
    Travex::Varnel::CodeSource *codeSource;
    Travex::Varnel::CodeRegion *codeRegion;
};

class SimplifyVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    SimplifyVisitor(Travex::Address pc, bool keep, SymbolicExpression *se)
        : pcValue(pc), keepMultiOne(keep), symbolicExpression(se) {}
    virtual ~SimplifyVisitor() {}

    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    Travex::Address pcValue;
    bool keepMultiOne;
    SymbolicExpression *symbolicExpression;
};

#endif
