// Stand-in for the dataflow core's symbolic evaluator: the expression tree an assignment's output
// is computed as. It counts its calls so callers that cache expansions can be checked. It has no
// instruction semantics yet: every expansion fails (a null tree and false).
#ifndef TRAVEX_CORE_SYMEVAL_H
#define TRAVEX_CORE_SYMEVAL_H

#include "Assignment.h"
#include "TrxAST.h"

#include <utility>

namespace Travex {
namespace Sollux {

class SymEval {
public:
    typedef std::pair<AST::Ptr, bool> Result;

    /** The tree of a's output and whether the instruction's semantics were known. For now
     *  always a null tree and false, so callers see every instruction as unknown. */
    static Result expand(Assignment::Ptr a, bool applyVisitors);
    /** How many times expand has run in this process. */
    static unsigned long calls();
};

} // namespace Sollux
} // namespace Travex

#endif
