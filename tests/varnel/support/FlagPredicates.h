// Conditional jumps and flag predicates for the bound-fact tests.
#ifndef TRAVEX_TESTS_VARNEL_FLAGPREDICATES_H
#define TRAVEX_TESTS_VARNEL_FLAGPREDICATES_H

#include "BoundFactData.h"

namespace FlagPredicates {

/** A two-byte x86-64 jump whose operation has the given identity. */
inline Travex::Brennac::Instruction jump(unsigned id) {
    static const unsigned char raw[2] = {0x72, 0x00};
    return Travex::Brennac::Instruction(Travex::Brennac::Operation(id, "jcc", Travex::Arch_x86_64), 2, raw,
                                        Travex::Arch_x86_64);
}

/** The flags of f hold the comparison of e1 with e2, set by instruction id. */
inline void compare(BoundFact &f, const Travex::AST::Ptr &e1, const Travex::AST::Ptr &e2, unsigned id = e_cmp) {
    f.predicate.valid = true;
    f.predicate.id = id;
    f.predicate.element1 = e1;
    f.predicate.element2 = e2;
}

} // namespace FlagPredicates

#endif
