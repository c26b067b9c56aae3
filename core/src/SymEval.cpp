// The evaluator's instruction semantics are not yet written here: every expansion fails, which
// callers treat as an unknown instruction.
#include "SymEval.h"

#include <atomic>

namespace Travex {
namespace Sollux {

namespace {
std::atomic<unsigned long> expandCalls(0);
}

SymEval::Result SymEval::expand(Assignment::Ptr, bool) {
    ++expandCalls;
    return Result(AST::Ptr(), false);
}

unsigned long SymEval::calls() { return expandCalls; }

} // namespace Sollux
} // namespace Travex
