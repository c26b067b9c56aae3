// Evaluates the dataflow expression trees of the symbolic-evaluation semantics over concrete
// values, so that a tree can be checked against a real execution.
//
// Values are 128 bits wide, so that no carry out of a 64-bit operation is lost. Nodes carry no
// width of their own except where their builder gave one (constants, extract, deref, the result
// of signExtend, a variable's register); the width of any other node follows from its children
// (see width()). Invert and negate are the operations whose value depends on a width the tree
// need not record; the readings differ in the width they take:
//   - Wide: all 128 bits, keeping every bit as add and shl do.
//   - OwnWidth: their operand's width where the operand states one (a constant, a variable, a
//     sized node), else all 128 bits. A carry-in made as the complement of a 1-bit constant
//     is 1 here and 2^128 - 1 in the Wide reading.
//   - OperandWidth: always their operand's width, inferred where the operand states none, as
//     an evaluator that sizes every node by its operands would read them.
//   - Word64: as Wide, with every node's value cut to 64 bits, as an evaluator with 64-bit
//     words sees it.
//   - Sized: as OperandWidth, with every node's value cut to its width (see width()), as a
//     machine that works each operation at its operands' width sees it: add(x:32, y:32) drops
//     its carry out of bit 31.
// Where the readings of a tree differ, the tree depends on a width it does not record; tests
// decide on one reading and list the cases where another one differs.
// Operations that depend on the position of the top bit (shr, shrA, rotations, divisions,
// multiplications, concat, sign extension) first cut their operands to their widths.
#ifndef TESTS_SEMANTICS_HARNESS_TREE_EVALUATOR_H
#define TESTS_SEMANTICS_HARNESS_TREE_EVALUATOR_H

#include "Machine.h"

#include "TrxAST.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace SemanticsHarness {

enum class Reading { Wide, OwnWidth, OperandWidth, Word64, Sized };

/** What the leaves mean. */
struct Leaves {
    /** The value and width of a variable node; false when the node is unknown. */
    std::function<bool(const Travex::AST *, u128 &value, unsigned &width)> variable;
    /** The @p nbits value in memory at @p address; false when it is not mapped. */
    std::function<bool(std::uint64_t address, unsigned nbits, u128 &value)> load;
};

class TreeEvaluator {
    Leaves leaves_;
    std::vector<std::string> problems_;
    // Trees share subtrees (a replication doubles its tree on every pass): each node is
    // evaluated once per reading.
    std::unordered_map<const Travex::AST *, u128> values_[5];
    std::unordered_map<const Travex::AST *, unsigned> widths_;

    u128 node(const Travex::AST::Ptr &t, Reading reading);
    u128 value(const Travex::AST::Ptr &t, Reading reading);
    unsigned inferWidth(const Travex::AST::Ptr &t);
    /** The width a node states itself; 0 for a node whose width only follows from its
     *  children. */
    unsigned ownWidth(const Travex::AST::Ptr &t);

public:
    explicit TreeEvaluator(const Leaves &leaves) : leaves_(leaves) {}

    /** The value of @p tree. Values and widths are kept per node for the evaluator's life, so
     *  trees must not change while it lives. Anything the evaluator cannot give a value (an unknown variable
     *  or operation, a bottom node, an unmapped load, a division by zero) is added to
     *  problems() and evaluates to 0. */
    u128 evaluate(const Travex::AST::Ptr &tree, Reading reading = Reading::Wide);

    /** The width the tree's value stands for. */
    unsigned width(const Travex::AST::Ptr &tree);

    const std::vector<std::string> &problems() const { return problems_; }
    void clearProblems() { problems_.clear(); }
};

} // namespace SemanticsHarness

#endif
