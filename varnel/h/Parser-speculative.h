// The gap search and the single-address tests of the two gap-parsing drivers
// (Parser::parse_gap_heuristic and Parser::probabilistic_gap_parsing).
#ifndef TRAVEX_VARNEL_PARSER_SPECULATIVE_H
#define TRAVEX_VARNEL_PARSER_SPECULATIVE_H

#include "CFG.h"

#include <set>

namespace hd {

typedef std::set<Travex::Varnel::Function *, Travex::Varnel::Function::less> FuncSet;

/** One past the function's code: the end of its last extent, or its entry plus 1 when it has
 *  none. */
Travex::Address calc_end(Travex::Varnel::Function *f);

/** The next gap of more than 5 bytes that ends above addr, from the function at cursor on (the
 *  gap from the region's start to the first function only while cursor is the first position);
 *  the cursor is left on the function before the gap. */
bool compute_gap(Travex::Varnel::CodeRegion *cr, Travex::Address addr, FuncSet &funcs, FuncSet::iterator &cursor,
                 Travex::Address &gap_start, Travex::Address &gap_end);

/** The next gap above addr: the one before the first function (or the whole region when there is
 *  none) whatever its size, with reset set; else one of more than 15 bytes from the function at
 *  cursor on. The gap starts above addr. */
bool compute_gap_new(Travex::Varnel::CodeRegion *cr, Travex::Address addr, FuncSet &funcs, FuncSet::iterator &cursor,
                     Travex::Address &gap_start, Travex::Address &gap_end, bool &reset);

/** Whether a frame set-up of gcc's (MSVC's) shape starts at addr. */
bool gap_heuristic_GCC(Travex::Varnel::CodeObject *co, Travex::Varnel::CodeRegion *cr, Travex::Address addr);
bool gap_heuristic_MSVS(Travex::Varnel::CodeObject *co, Travex::Varnel::CodeRegion *cr, Travex::Address addr);
bool gap_heuristics(Travex::Varnel::CodeObject *co, Travex::Varnel::CodeRegion *cr, Travex::Address addr);
/** Whether the instruction at addr is a no-operation instruction. */
bool IsNop(Travex::Varnel::CodeObject *co, Travex::Varnel::CodeRegion *cr, Travex::Address addr);

} // namespace hd

#endif
