// Stand-in for the dataflow core's symbolic evaluator: the expression tree an assignment's output
// is computed as. It counts its calls so callers that cache expansions can be checked.
//
// It knows a small part of x86 and x86-64: mov, movzx, movsx, movsxd, cbw/cwde/cdqe, lea, add,
// sub, cmp, test, and, or, xor, shl, shr, sar, inc, dec, neg, not, push, pop, xchg, setcc, bsf,
// bsr, the conditional jumps, jmp, call, ret, leave, nop and endbr64. The trees use the
// operation nodes of the dataflow trees and compute nothing themselves (except that a − c for a
// constant c is written as a + (−c), the constant negated at the operation's width):
//   - a register reads as the variable of its full register at the instruction's address, a
//     part of one as extract:<bits>(full, <low:64>, <high:64>); the instruction pointer as its
//     variable; memory as deref:<bits>(address), an address as add/uMult over its parts;
//   - a write of a part keeps the rest: concat(value, <0:32>) for a 32-bit register of 64-bit
//     code (a constant is written as the zero-extended 64-bit constant), concat(value,
//     extract(full, high, width)) for 16 and 8 bits (and the low byte before it for ah, ch, dh,
//     bh);
//   - a − b is add(a, add(invert(b), <1>)), −a add(invert(a), <1>), a zero-extension no node,
//     a sign-extension signExtend(a, <bits:64>);
//   - the zero flag of a result r is eqZero?(r), the sign flag extract:1(r, <w−1>, <w>), the
//     parity flag the complemented xor of r's low eight bits; the carry, overflow and adjust
//     flags of a sum or difference come from the operands' and r's bits (the carry out of the
//     top bit as or(and(a, b), and(or(a, b), invert(r))) at bit w−1, a borrow likewise); the
//     logical operations clear the carry and overflow flags; a shift's carry is the last bit
//     shifted out, and a count of 0 (the count masked as the processor masks it) leaves every
//     flag as it was; a flag the architecture leaves undefined is a bottom node;
//   - a conditional jump's instruction pointer is if(condition, <target>, <next>), the
//     condition over the flag variables (invert for the negated conditions), a setcc writes
//     if(condition, <1:8>, <0:8>).
// Anything else fails: a null tree and false.
//
// 32-bit PowerPC instructions run through the PowerPC dispatcher of the dataflow library over
// its symbolic-evaluation state, for every form its word table and processors know: a register
// reads as its variable at the instruction's address, memory as deref:<bits>(address, <1:1>),
// and the program counter of blr is and(<V(lr)>, <0xfffffffc:32>) as the architecture masks it
// (a conditional form is if(condition, target, next); one whose condition is a constant that
// holds, or an and of such, as the branch-always options make it, is its target alone).
// Code of other architectures fails, unless a script is installed for the architecture: then
// the script gives the tree of each assignment (null when it knows none, which fails).
#ifndef TRAVEX_CORE_SYMEVAL_H
#define TRAVEX_CORE_SYMEVAL_H

#include "Assignment.h"
#include "Graph.h"
#include "TrxAST.h"

#include <functional>
#include <map>
#include <utility>

namespace Travex {
namespace Sollux {

class SymEval {
public:
    typedef std::pair<AST::Ptr, bool> Result;
    /** The tree of each assignment of a slice. */
    typedef std::map<Assignment::Ptr, AST::Ptr, AssignmentPtrValueComp> ResultMap;
    /** The tree of an assignment's output, null when there is none. */
    typedef std::function<AST::Ptr(const Assignment &)> Script;

    /** The tree of a's output and whether the instruction's semantics were known: a null tree
     *  and false for an assignment without its instruction, an instruction outside the list
     *  above, or an output the semantics do not give. */
    static Result expand(Assignment::Ptr a, bool applyVisitors);
    /** The trees of every slice node's assignment (nodes without one are skipped), added to
     *  out; false when any of them failed, which then has no entry. In a node's tree, every
     *  variable of a register that a node with an edge into it writes is replaced by that
     *  node's tree, and its memory read by the tree of a store with an edge into it, so a tree
     *  reads the values the slice starts from. */
    static bool expand(boost::shared_ptr<Graph> slice, ResultMap &out);
    /** Installs the script that expands the assignments of an architecture without semantics
     *  here (x86, x86-64 and 32-bit PowerPC keep their own, whatever is installed); an empty
     *  one removes it. Returns the one it replaces. None is installed at first. Not locked:
     *  install before expanding starts. */
    static Script setScript(Architecture a, Script s);
    /** How many times expand has run in this process (for single assignments). */
    static unsigned long calls();
};

} // namespace Sollux
} // namespace Travex

#endif
