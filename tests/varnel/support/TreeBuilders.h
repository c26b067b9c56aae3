// Short makers of dataflow trees for the jump-table tests.
#ifndef TRAVEX_TESTS_VARNEL_TREEBUILDERS_H
#define TRAVEX_TESTS_VARNEL_TREEBUILDERS_H

#include "Absloc.h"
#include "TrxAST.h"

namespace TreeBuilders {

typedef Travex::Sollux::OMBEROperation O;

/** A constant of w bits. */
inline Travex::AST::Ptr K(std::uint64_t v, std::uint64_t w = 64) {
    return Travex::Sollux::ConstantAST::create(v, w);
}
/** The variable of a register as it stood at address a. */
inline Travex::AST::Ptr V(Travex::MachRegister r, std::uint64_t a = 0) {
    return Travex::Sollux::VariableAST::create(Travex::AbsRegion(Travex::Absloc(r)), a);
}
/** An operation node of the given size over children. */
inline Travex::AST::Ptr N(O::Op op, Travex::AST::Children c, std::uint64_t size = 0) {
    return Travex::Sollux::OmberAST::create(O(op, size), c);
}

} // namespace TreeBuilders

#endif
