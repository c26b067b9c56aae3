// The satisfiability solver that operator sets, value merges and expression comparisons may be
// handed.
//
// The solver itself lies outside these libraries: the semantics classes only keep the pointer
// they are given (it may be null) and pass it on. The symbolic expressions ask it one question,
// whether a one-bit expression can be true.
#ifndef OMBER_SMT_SOLVER_H
#define OMBER_SMT_SOLVER_H

namespace Tindle {
template <class T> class SharedPointer;
}

namespace omber {
namespace BinaryAnalysis {

namespace SymbolicExpr {
class Node;
typedef Tindle::SharedPointer<Node> Ptr;
}

class SMTSolver {
public:
    virtual ~SMTSolver() {}

    /** Whether the one-bit expression can be true: 0 never, 1 it can, any other value
     *  undecided. A solver that decides nothing answers 2. */
    virtual int satisfiable(const SymbolicExpr::Ptr &) { return 2; }
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
