// z3 terms for the jump-table analysis's values: membership in a strided interval, over 64-bit
// bit vectors read as signed numbers.
#ifndef TRAVEX_TESTS_DATAFLOW_Z3_H
#define TRAVEX_TESTS_DATAFLOW_Z3_H

#include "BoundFactData.h"
#include "TrxAST.h"

#include <stdexcept>

#include <z3++.h>

namespace TestSupport {

/** A 64-bit bit-vector numeral of v. */
z3::expr bv64(z3::context &ctx, std::int64_t v);

/** x lies in i: never for an empty interval, x = low for a constant, else
 *  low <= x <= high (signed) and x - low a multiple of the stride. */
z3::expr memberOf(const z3::expr &x, const StridedInterval &i);

/** low <= x <= high (signed) for a non-empty i: membership without the stride, for results
 *  whose stride is not a power of two (z3 decides remainders by other numbers too slowly over
 *  64 bits to be a test's work). */
z3::expr withinBounds(const z3::expr &x, const StridedInterval &i);

/** A member of a non-empty i written as low + k * stride with k * stride <= high - low and no
 *  overflow of the product; the constraint goes into @p constraint. */
z3::expr memberTerm(z3::context &ctx, const z3::expr &k, const StridedInterval &i,
                    z3::expr &constraint);

/** Thrown for a node the 64-bit reading below does not cover. */
class UntranslatedTree : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** The 64-bit value of a dataflow tree: constants are their stored value, a variable is the
 *  bit-vector constant named by its text, every operation works on 64 bits (extract keeps the
 *  low bits of its size, if tests its condition against 0). Covers extract, invert, and, or,
 *  xor, add, shl, sMult, uMult and if; throws UntranslatedTree for the rest. */
z3::expr valueOf(z3::context &ctx, const Travex::AST::Ptr &tree);

} // namespace TestSupport

#endif
