// A concrete evaluator of symbolic expressions with the meaning the z3 translation gives them,
// for cheap checks on many values before (or instead of) a proof.
#ifndef TRAVEX_TESTS_SYMBOLIC_CONCRETE_H
#define TRAVEX_TESTS_SYMBOLIC_CONCRETE_H

#include "omber/semantics/BinarySymbolicExpr.h"

#include <cstdint>
#include <map>
#include <string>

namespace TestSupport {

typedef unsigned __int128 Value128;

/** The decimal digits of @p v, as z3 prints a numeral. */
std::string decimal(Value128 v);

/** Evaluates expressions of at most 128 bits. A variable vN takes the value set for N (0 when
 *  none is), a read from a memory state a fixed pseudo-random function of the state's name id
 *  and the address. Quotients and remainders by zero are z3's: all ones (or 1 for a negative
 *  signed dividend) and the dividend. Throws Untranslated (SymbolicZ3.h) for wider nodes,
 *  writes and sets. */
class ConcreteEvaluator {
public:
    std::map<std::uint64_t, Value128> variables;

    Value128 evaluate(const omber::BinaryAnalysis::SymbolicExpr::Ptr &);

private:
    std::map<const omber::BinaryAnalysis::SymbolicExpr::Node *, Value128> done_;
    Value128 interior(const omber::BinaryAnalysis::SymbolicExpr::Interior &);
};

} // namespace TestSupport

#endif
