// z3 as the solver of the symbolic expressions: expressions are translated to z3 terms (bit
// vectors, and arrays for memory states) and the one-bit question is checked.
#ifndef TRAVEX_TESTS_SYMBOLIC_Z3_H
#define TRAVEX_TESTS_SYMBOLIC_Z3_H

#include "omber/semantics/BinarySymbolicExpr.h"

#include "SMTSolver.h"

#include <z3++.h>

#include <map>
#include <stdexcept>

namespace TestSupport {

/** Thrown for an operator or operand form that the translation does not cover. */
class Untranslated : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** Translates expressions into terms of one z3 context. A variable vN becomes the bit-vector
 *  constant "vN", a memory state mN the array "mN" from addresses to values, so separately made
 *  expressions over the same names share their z3 constants. Comparisons give 1-bit vectors. */
class Z3Translator {
public:
    explicit Z3Translator(z3::context &ctx) : ctx_(ctx) {}

    /** The term of @p node; throws Untranslated for what is not covered. */
    z3::expr translate(const omber::BinaryAnalysis::SymbolicExpr::Ptr &node);

private:
    z3::context &ctx_;
    std::map<const omber::BinaryAnalysis::SymbolicExpr::Node *, z3::expr> done_;

    z3::expr leaf(const omber::BinaryAnalysis::SymbolicExpr::Leaf &);
    z3::expr interior(const omber::BinaryAnalysis::SymbolicExpr::Interior &);
};

/** The solver interface over z3: 0 when the one-bit expression is never 1, 1 when it can be, 2
 *  when z3 gives up or the expression holds something not translated. */
class Z3Solver : public omber::BinaryAnalysis::SMTSolver {
public:
    int satisfiable(const omber::BinaryAnalysis::SymbolicExpr::Ptr &) override;

    /** The number of questions asked so far. */
    int nQuestions() const { return nQuestions_; }

private:
    z3::context ctx_;
    int nQuestions_ = 0;
};

} // namespace TestSupport

#endif
