// The satisfiability solver that operator sets and value merges may be handed.
//
// The solver itself lies outside these libraries: the semantics classes only keep the pointer
// they are given (it may be null) and pass it on, and never call it.
#ifndef OMBER_SMT_SOLVER_H
#define OMBER_SMT_SOLVER_H

namespace omber {
namespace BinaryAnalysis {

class SMTSolver {
public:
    virtual ~SMTSolver() {}
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
