// Stand-in for the instruction library's visitor over operand expression trees.
#ifndef TRAVEX_CORE_VISITOR_H
#define TRAVEX_CORE_VISITOR_H

namespace Travex {
namespace Brennac {

class BinaryFunction;
class Immediate;
class RegisterAST;
class Dereference;

/** Called on each node of a tree, children before their parent. */
class Visitor {
public:
    virtual ~Visitor() {}
    virtual void visit(BinaryFunction *) = 0;
    virtual void visit(Immediate *) = 0;
    virtual void visit(RegisterAST *) = 0;
    virtual void visit(Dereference *) = 0;
};

} // namespace Brennac
} // namespace Travex

#endif
