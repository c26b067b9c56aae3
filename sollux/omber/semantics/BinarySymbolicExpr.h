// Symbolic expressions: immutable, hashed, reference-counted graphs over bit vectors.
//
// A node is a leaf (a constant, a variable or a memory state) or an interior node (an operator
// over an ordered list of children). Nodes are shared through intrusive counts, never change
// once made (the cached hash is the one field filled in later) and are simplified when an
// interior node is made, so no caller ever sees an unsimplified operator node.
//
// Threads: reference counts are plain counters, so one graph is used by one thread at a time.
// The name counter and the cached hashes are the only state written after a node is made: the
// counter is under its own lock, and a cached hash is an atomic word that is written once (with
// the same value by whichever thread computes it), so several threads may hash one graph.
#ifndef OMBER_BINARY_SYMBOLIC_EXPR_H
#define OMBER_BINARY_SYMBOLIC_EXPR_H

#include "omber/util/Attribute.h"
#include "omber/util/BitVector.h"
#include "omber/util/SharedPointer.h"
#include "omber/util/SmallObject.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace omber {
namespace BinaryAnalysis {

class SMTSolver;

namespace SymbolicExpr {

class Node;
class Leaf;
class Interior;
class Formatter;

typedef Tindle::SharedPointer<Node> Ptr;
typedef Tindle::SharedPointer<Leaf> LeafPtr;
typedef Tindle::SharedPointer<Interior> InteriorPtr;
typedef std::vector<Ptr> Nodes;

/** Every failure of the expression library that a caller can cause: malformed operands, widths
 *  of zero. Carries its message only. */
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &mesg) : std::runtime_error(mesg) {}
};

/** The operators, values 0 to 42. */
enum Operator : std::int32_t {
    OpAdd,         // sum modulo 2^width
    OpBooleanAnd,  // conjunction, simplified as OpAnd
    OpAsr,         // arithmetic shift right: amount, value
    OpAnd,         // bitwise and
    OpOr,          // bitwise or
    OpXor,         // bitwise exclusive or
    OpConcat,      // concatenation, first child most significant
    OpEq,          // equality, 1 bit
    OpExtract,     // bits begin to end-1 of the value: begin, end, value
    OpInvert,      // bitwise complement
    OpIte,         // if-then-else on a 1-bit condition
    OpLssb,        // index of the least significant set bit
    OpMssb,        // index of the most significant set bit
    OpNe,          // inequality, 1 bit
    OpNegate,      // two's-complement negation
    OpNoop,        // stands for its single child
    OpBooleanOr,   // disjunction, simplified as OpOr
    OpRead,        // value read from a memory state: memory, address
    OpRol,         // rotate left: amount, value
    OpRor,         // rotate right: amount, value
    OpSignedDiv,   // signed quotient, the dividend's width
    OpSet,         // one of the alternatives
    OpSignExtend,  // sign extension or truncation: new width, value
    OpSignedGe,
    OpSignedGt,
    OpShl0,        // shift left, vacated bits 0: amount, value
    OpShl1,        // shift left, vacated bits 1
    OpShr0,        // shift right, vacated bits 0
    OpShr1,        // shift right, vacated bits 1
    OpSignedLe,
    OpSignedLt,
    OpSignedMod,   // signed remainder, the divisor's width
    OpSignedMul,   // signed product, as wide as all factors together
    OpDiv,         // unsigned quotient, the dividend's width
    OpExtend,      // zero extension or truncation: new width, value
    OpGe,
    OpGt,
    OpLe,
    OpLt,
    OpMod,         // unsigned remainder, the divisor's width
    OpMul,         // unsigned product, as wide as all factors together
    OpWrite,       // memory state after a store: memory, address, value
    OpZerop        // 1 when the operand is zero
};

/** The operator's display name: the empty string for every operator, so printed expressions
 *  carry no operator names and the width-rule messages begin with a blank. */
std::string toStr(Operator);

/** Flag bits of a node. An interior node carries the flags of all its children, so a flag marks
 *  every expression built from a flagged value. Bits 3 to 31 have no fixed meaning here. */
const unsigned FlagIndet = 0x1;
const unsigned FlagUnspec = 0x2;
const unsigned FlagBottom = 0x4;

/** Node counts saturate here: a count that would pass it stays at it. */
const std::uint64_t MAX_NNODES = UINT64_MAX;

/** A visitor's answer. */
enum VisitAction {
    VisitContinue,      // go on normally
    VisitSkipChildren,  // from preVisit: do not enter the children; postVisit still runs
    VisitStop           // end the whole traversal at once
};

/** Depth-first visitor: preVisit before a node's children, postVisit after them. A node reached
 *  along several paths is visited once per path unless the visitor skips it. */
class Visitor {
public:
    virtual ~Visitor() {}
    virtual VisitAction preVisit(const Ptr &) = 0;
    virtual VisitAction postVisit(const Ptr &) = 0;
};

/** Printing options, changed during printing (the depth). The defaults are those of the plain
 *  operator<<. */
class Formatter {
public:
    enum ShowComments { CommentHidden = 0, CommentAppended = 1, CommentForName = 2 };

    int comments = CommentForName;  // how comments are shown
    bool useHex = true;             // constants of 2 to 64 bits in hexadecimal
    std::uint64_t maxDepth = 0;     // interior nodes this deep or deeper print " ..."; 0: no limit
    std::uint64_t curDepth = 0;     // depth of the interior node being printed, outermost 1
    bool showWidth = true;          // print widths
    bool showFlags = true;          // print flag words
};

/** Name ids of variables and memory states: one process-wide counter shared by both kinds.
 *
 *  With the request 2^64-1 the counter is incremented and its new value returned (a fresh name;
 *  the first is 1). Any other request is returned unchanged, and the counter is raised to it
 *  when smaller, so fresh names never repeat an explicit one. */
std::uint64_t nextNameCounter(std::uint64_t useThis = UINT64_MAX);

/** Taken by Node::hash(value), the setter of a cached hash; reading a cached hash needs no
 *  lock. */
extern boost::mutex &symbolicExprMutex;

/** Base class of every expression node. */
class Hasher;

class Node : public Tindle::SharedObject,
             public Tindle::SharedFromThis<Node>,
             public Tindle::SmallObject,
             public Tindle::Attribute::Storage {
protected:
    std::uint64_t nBits_;        // width in bits, at least 1
    std::uint64_t addressBits_;  // address width of a memory state; 0 for every scalar node
    unsigned flags_;
    std::string comment_;
    // 0: not computed yet. Stored with release and read with acquire, so a thread that sees a
    // hash also sees the hashes of the children it was computed from.
    std::atomic<std::uint64_t> hashval_;

    Node(const std::string &comment, unsigned flags)
        : nBits_(0), addressBits_(0), flags_(flags), comment_(comment), hashval_(0) {}

    friend class Hasher;

public:
    /** A node pointer with the options to print it with. */
    class WithFormatter {
    public:
        WithFormatter(const Ptr &node, Formatter &formatter) : node(node), formatter(formatter) {}
        Ptr node;
        Formatter &formatter;
    };

    virtual ~Node() {}

    /** True when the two expressions are known to be equal for every value of their variables.
     *  The solver, when not null, decides what structure alone cannot. */
    virtual bool mustEqual(const Ptr &other, SMTSolver *solver) = 0;

    /** True when the two expressions can be equal. Without a solver, an interior node and a
     *  structurally different expression give false: false then means "not shown equal", not
     *  "never equal". */
    virtual bool mayEqual(const Ptr &other, SMTSolver *solver) = 0;

    /** True when the two expressions have the same structure (widths, flags, operators, values
     *  and name ids; comments play no part). */
    virtual bool isEquivalentTo(const Ptr &other) = 0;

    /** Three-way structural order: -1, 0 or 1. */
    virtual int compareStructure(const Ptr &other) = 0;

    /** This expression with every subexpression equivalent to @p from replaced by @p to (of
     *  equal width). Returns this very node when nothing changes. */
    virtual Ptr substitute(const Ptr &from, const Ptr &to) = 0;

    /** True only for a constant leaf. */
    virtual bool isNumber() const = 0;

    /** The value of a constant of at most 64 bits. */
    virtual std::uint64_t toInt() const = 0;

    /** Walks the graph below this node depth first (see Visitor). */
    virtual VisitAction depthFirstTraversal(Visitor &) const = 0;

    /** The nodes of the tree below and including this one, a shared subexpression counted once
     *  per path; saturates at MAX_NNODES. */
    virtual std::uint64_t nNodes() const = 0;

    virtual void print(std::ostream &, Formatter &) const = 0;

    std::uint64_t nBits() const { return nBits_; }
    std::uint64_t addressBits() const { return addressBits_; }
    bool isScalar() const { return 0 == addressBits_; }
    unsigned flags() const { return flags_; }
    const std::string &comment() const { return comment_; }

    /** This node as a leaf, or null when it is an interior node. */
    LeafPtr isLeafNode() const;
    /** This node as an interior node, or null when it is a leaf. */
    InteriorPtr isInteriorNode() const;

    /** The same expression with the flags @p flags: this node when they are its flags already.
     *  An interior node is made again (and simplified) with the flags ORed with its children's.
     *  A variable or memory state becomes a new leaf with a fresh name id, so it is not the same
     *  variable any more. */
    Ptr newFlags(unsigned flags) const;

    /** The structural hash, computed bottom-up and cached on first use. */
    std::uint64_t hash();
    /** Sets the cached hash. */
    void hash(std::uint64_t);
    bool isHashed() const { return hashval_.load(std::memory_order_acquire) != 0; }

    /** The variables and memory states of the expression, ordered by node address. */
    std::set<LeafPtr> getVariables() const;

    /** Ends the process when the graph has a cycle. */
    void assertAcyclic() const;

    /** The number of distinct nodes of the expression. */
    std::uint64_t nNodesUnique() const;

    /** The subexpressions reached more than once, in the order of their second arrival. */
    std::vector<Ptr> findCommonSubexpressions() const;

    /** Writes @p flags' words after @p sep, setting @p sep to ',' once something is written. */
    void printFlags(std::ostream &, unsigned flags, char &sep) const;

protected:
    // The pointer to this node while it is alive, without the dynamic check of sharedFromThis:
    // every node is a Node.
    Ptr self() const { return Ptr(const_cast<Node *>(this)); }
};

/** A constant, variable or memory state. */
class Leaf : public Node {
public:
    enum LeafKind { LeafConstant = 0, LeafVariable = 1, LeafMemory = 2 };

private:
    std::int32_t leafKind_;
    Tindle::Container::BitVector bits_;  // a constant's value, exactly nBits_ bits
    std::uint64_t nameId_;               // 0 for a constant

    Leaf(const std::string &comment, unsigned flags)
        : Node(comment, flags), leafKind_(LeafConstant), nameId_(0) {}

public:
    /** A constant as wide as @p bits (at least 1 bit), holding a copy of it. */
    static LeafPtr createConstant(const Tindle::Container::BitVector &bits,
                                  const std::string &comment = "", unsigned flags = 0);
    /** A constant of @p nBits bits holding the low bits of @p value, higher bits clear. */
    static LeafPtr createInteger(std::uint64_t nBits, std::uint64_t value,
                                 const std::string &comment = "", unsigned flags = 0);
    /** A variable with a fresh name id. */
    static LeafPtr createVariable(std::uint64_t nBits, const std::string &comment = "",
                                  unsigned flags = 0);
    /** A variable with the name id @p id (2^64-1 asks for a fresh one). */
    static LeafPtr createExistingVariable(std::uint64_t nBits, std::uint64_t id,
                                          const std::string &comment = "", unsigned flags = 0);
    /** A memory state of @p addressWidth-bit addresses and @p valueWidth-bit values, with a fresh
     *  name id. */
    static LeafPtr createMemory(std::uint64_t addressWidth, std::uint64_t valueWidth,
                                const std::string &comment = "", unsigned flags = 0);
    static LeafPtr createExistingMemory(std::uint64_t addressWidth, std::uint64_t valueWidth,
                                        std::uint64_t id, const std::string &comment = "",
                                        unsigned flags = 0);

    bool mustEqual(const Ptr &other, SMTSolver *solver) override;
    bool mayEqual(const Ptr &other, SMTSolver *solver) override;
    bool isEquivalentTo(const Ptr &other) override;
    int compareStructure(const Ptr &other) override;
    Ptr substitute(const Ptr &from, const Ptr &to) override;
    bool isNumber() const override { return LeafConstant == leafKind_; }
    std::uint64_t toInt() const override;
    VisitAction depthFirstTraversal(Visitor &) const override;
    std::uint64_t nNodes() const override { return 1; }
    void print(std::ostream &, Formatter &) const override;

    virtual bool isVariable() const { return LeafVariable == leafKind_; }
    virtual bool isMemory() const { return LeafMemory == leafKind_; }

    /** A constant's value. */
    const Tindle::Container::BitVector &bits() const;

    /** A variable's or memory state's name id. */
    std::uint64_t nameId() const;

    /** Prints a constant as a signed or as an unsigned number; other leaves as print does. */
    void printAsSigned(std::ostream &, Formatter &, bool asSigned = true) const;

    /** "0x" and the hexadecimal digits of a constant, "v" or "m" and the name id otherwise. */
    std::string toString() const;

private:
    void setName(std::int32_t kind, std::uint64_t id);
};

class Simplifier;

/** An operator applied to one or more children. */
class Interior : public Node {
    Operator op_;
    Nodes children_;        // never empty, never null
    std::uint64_t nNodes_;  // 1 plus the children's counts, saturating

public:
    /** Makes the node unsimplified: the children are attached, the width derived (or checked
     *  against @p nBits when that is not 0) and the flags ORed with the children's. Throws
     *  Exception on malformed operands. Callers other than the simplifier use create. */
    Interior(std::uint64_t nBits, Operator op, const Ptr &a, const std::string &comment = "",
             unsigned flags = 0);
    Interior(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b,
             const std::string &comment = "", unsigned flags = 0);
    Interior(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b, const Ptr &c,
             const std::string &comment = "", unsigned flags = 0);
    Interior(std::uint64_t nBits, Operator op, const Nodes &children,
             const std::string &comment = "", unsigned flags = 0);

    /** The simplified expression of the operator over the children; @p nBits 0 derives the
     *  width. The result may be any node, a leaf included. */
    static Ptr create(std::uint64_t nBits, Operator op, const Ptr &a,
                      const std::string &comment = "", unsigned flags = 0);
    static Ptr create(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b,
                      const std::string &comment = "", unsigned flags = 0);
    static Ptr create(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b,
                      const Ptr &c, const std::string &comment = "", unsigned flags = 0);
    static Ptr create(std::uint64_t nBits, Operator op, const Nodes &children,
                      const std::string &comment = "", unsigned flags = 0);

    bool mustEqual(const Ptr &other, SMTSolver *solver) override;
    bool mayEqual(const Ptr &other, SMTSolver *solver) override;
    bool isEquivalentTo(const Ptr &other) override;
    int compareStructure(const Ptr &other) override;
    Ptr substitute(const Ptr &from, const Ptr &to) override;
    bool isNumber() const override { return false; }
    std::uint64_t toInt() const override;
    VisitAction depthFirstTraversal(Visitor &) const override;
    std::uint64_t nNodes() const override { return nNodes_; }
    void print(std::ostream &, Formatter &) const override;

    Operator getOperator() const { return op_; }
    std::size_t nChildren() const { return children_.size(); }
    /** Child @p idx, which must exist. */
    Ptr child(std::size_t idx) const;
    const Nodes &children() const { return children_; }

    /** Appends a child during construction. */
    void addChild(const Ptr &child);

    /** Derives the width and address width from the operator and the children, or throws
     *  Exception with the rule's message. */
    void adjustWidth();

    /** The flags become @p flags ORed with every child's. */
    void adjustBitFlags(unsigned flags);

    /** The simplified form of this node (this node when nothing applies): the operator's
     *  generic rewrites and simplifier, repeated until a pass changes nothing. */
    Ptr simplifyTop();

    // The driver's steps. Each returns this very node when it changes nothing; the nodes they
    // build are made unsimplified, with this node's width, operator and comment.

    /** The simplifier's replacement of this node, or this node. */
    Ptr rewrite(const Simplifier &) const;
    /** Every run of two or more adjacent constant children replaced by the simplifier's fold. */
    Ptr foldConstants(const Simplifier &) const;
    /** Nested children of the same operator flattened into this node, in order. */
    InteriorPtr associative() const;
    /** The children sorted by commutative_order. */
    InteriorPtr commutative() const;
    /** Constant children equal to @p v (written into the child's width) removed. All ones is
     *  removed only from children of at most 64 bits, where it is the whole width. */
    Ptr identity(std::uint64_t v) const;
    /** The grandchild of op(op(x)). */
    Ptr involutary() const;
    /** op(a, op(b, x)) as op(a + b, x), the sum one bit wider than the wider amount so that it
     *  never wraps. */
    Ptr additiveNesting() const;
    /** The only child of a one-child node. */
    Ptr unaryNoOp() const;

private:
    Interior(Operator op, const std::string &comment);
    void finish(std::uint64_t nBits, unsigned flags);
    static bool equivalentInteriors(Interior *a, Interior *b);
    Ptr substituteBelow(const Ptr &from, const Ptr &to,
                        std::unordered_map<const Node *, Ptr> &done);
};

//------------------------------------------------------------------------------------------------
// Simplifiers: the rules of one operator, without state. The driver makes the one it needs.
//------------------------------------------------------------------------------------------------

class Simplifier {
public:
    virtual ~Simplifier() {}
    /** One node replacing the run [begin, end) of two or more constant children, or null to
     *  keep the run. */
    virtual Ptr fold(Nodes::const_iterator begin, Nodes::const_iterator end) const;
    /** A replacement of the whole node, or null when no rule applies. */
    virtual Ptr rewrite(Interior *) const;
};

#define OMBER_SYMBOLIC_SIMPLIFIER(name, base, members) \
    class name : public base {                           \
    public:                                              \
        members                                          \
    };
#define OMBER_SYMBOLIC_FOLD Ptr fold(Nodes::const_iterator, Nodes::const_iterator) const override;
#define OMBER_SYMBOLIC_REWRITE Ptr rewrite(Interior *) const override;

/** The shifts: the value of the bits shifted in. */
class ShiftSimplifier : public Simplifier {
public:
    explicit ShiftSimplifier(bool newbits) : newbits(newbits) {}
    /** The sum of two shift amounts, each zero-extended to one bit more than the wider of them
     *  (and at least wide enough for the value width @p v), so the sum never wraps; null when
     *  either is null or the sum would be wider than 64 bits. */
    Ptr combine_strengths(Ptr s1, Ptr s2, std::uint64_t v) const;
    bool newbits;
};

OMBER_SYMBOLIC_SIMPLIFIER(AddSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(AndSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(OrSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(XorSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(ConcatSimplifier, Simplifier,
                          OMBER_SYMBOLIC_FOLD OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SmulSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD)
OMBER_SYMBOLIC_SIMPLIFIER(UmulSimplifier, Simplifier, OMBER_SYMBOLIC_FOLD)
OMBER_SYMBOLIC_SIMPLIFIER(AsrSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(EqSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(ExtractSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(InvertSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(IteSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(LssbSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(MssbSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(NegateSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(NoopSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(RolSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(RorSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SdivSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SetSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SextendSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SgeSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SgtSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SleSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SltSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(SmodSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UdivSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UextendSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UgeSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UgtSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UleSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UltSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(UmodSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)
OMBER_SYMBOLIC_SIMPLIFIER(ZeropSimplifier, Simplifier, OMBER_SYMBOLIC_REWRITE)

/** Shifts left; the shifted-in bits are those of ShiftSimplifier. */
class ShlSimplifier : public ShiftSimplifier {
public:
    explicit ShlSimplifier(bool newbits) : ShiftSimplifier(newbits) {}
    Ptr rewrite(Interior *) const override;
};
/** Shifts right; the shifted-in bits are those of ShiftSimplifier. */
class ShrSimplifier : public ShiftSimplifier {
public:
    explicit ShrSimplifier(bool newbits) : ShiftSimplifier(newbits) {}
    Ptr rewrite(Interior *) const override;
};

#undef OMBER_SYMBOLIC_SIMPLIFIER
#undef OMBER_SYMBOLIC_FOLD
#undef OMBER_SYMBOLIC_REWRITE

/** Computes hashes bottom-up: hashed subtrees are not entered, and a node is hashed after its
 *  children. */
class Hasher : public Visitor {
public:
    VisitAction preVisit(const Ptr &) override;
    VisitAction postVisit(const Ptr &) override;

private:
    friend class Node;
    // The hash of one node whose children are hashed.
    static std::uint64_t nodeHash(const Node *);
    // What a traversal with a Hasher does, without counting references on the way and without
    // recursion, so that deep graphs are hashed at the speed of the mixing and in little stack.
    static void hashGraph(Node *root);
};

/** Three-way order of the operands of commutative operators. */
int expr_cmp(const Ptr &a, const Ptr &b);
/** Strict total order: expr_cmp, ties broken by node address. */
bool commutative_order(const Ptr &a, const Ptr &b);

/** Orders expressions by hash, null first, for ordered containers. */
class ExpressionLessp {
public:
    bool operator()(const Ptr &a, const Ptr &b) const;
};

/** Distinct nodes of all the expressions of [begin, end), node pointers all live. */
template <class Iterator> std::uint64_t nNodesUnique(Iterator begin, Iterator end) {
    class Counter : public Visitor {
    public:
        std::unordered_set<const Node *> seen;
        std::uint64_t n = 0;
        VisitAction preVisit(const Ptr &node) override {
            if (!seen.insert(getRawPointer(node)).second)
                return VisitSkipChildren;
            ++n;
            return VisitContinue;
        }
        VisitAction postVisit(const Ptr &) override { return VisitContinue; }
    } counter;
    for (Iterator i = begin; i != end; ++i) {
        if (VisitStop == (*i)->depthFirstTraversal(counter))
            break;
    }
    return counter.n;
}

/** Subexpressions reached more than once from [begin, end), in the order of their second
 *  arrival. Nothing below a repeated node is visited again, so a subexpression shared only
 *  inside a repeated one is not reported. */
template <class Iterator> std::vector<Ptr> findCommonSubexpressions(Iterator begin, Iterator end) {
    class Finder : public Visitor {
    public:
        std::map<Ptr, std::size_t> nSeen;
        std::vector<Ptr> common;
        VisitAction preVisit(const Ptr &node) override {
            const std::size_t n = ++nSeen[node];
            if (2 == n)
                common.push_back(node);
            return n > 1 ? VisitSkipChildren : VisitContinue;
        }
        VisitAction postVisit(const Ptr &) override { return VisitContinue; }
    } finder;
    for (Iterator i = begin; i != end; ++i)
        (*i)->depthFirstTraversal(finder);
    return finder.common;
}
std::vector<Ptr> findCommonSubexpressions(const std::vector<Ptr> &);

/** @p s with '<' and '>' escaped when they do not balance. */
std::string commentEscape(const std::string &s);

std::ostream &operator<<(std::ostream &, Node &);
std::ostream &operator<<(std::ostream &, const Node::WithFormatter &);

//------------------------------------------------------------------------------------------------
// Factories. Operator factories derive the width and return the simplified expression.
//------------------------------------------------------------------------------------------------

Ptr makeConstant(const Tindle::Container::BitVector &, const std::string &comment = "",
                 unsigned flags = 0);
Ptr makeInteger(std::uint64_t nBits, std::uint64_t value, const std::string &comment = "",
                unsigned flags = 0);
/** A 1-bit integer: 1 for true, 0 for false. */
Ptr makeBoolean(bool, const std::string &comment = "", unsigned flags = 0);
Ptr makeVariable(std::uint64_t nBits, const std::string &comment = "", unsigned flags = 0);
Ptr makeExistingVariable(std::uint64_t nBits, std::uint64_t id, const std::string &comment = "",
                         unsigned flags = 0);
Ptr makeMemory(std::uint64_t addressWidth, std::uint64_t valueWidth,
               const std::string &comment = "", unsigned flags = 0);
Ptr makeExistingMemory(std::uint64_t addressWidth, std::uint64_t valueWidth, std::uint64_t id,
                       const std::string &comment = "", unsigned flags = 0);

#define OMBER_SYMBOLIC_FACTORY1(name) \
    Ptr name(const Ptr &a, const std::string &comment = "", unsigned flags = 0);
#define OMBER_SYMBOLIC_FACTORY2(name) \
    Ptr name(const Ptr &a, const Ptr &b, const std::string &comment = "", unsigned flags = 0);
#define OMBER_SYMBOLIC_FACTORY3(name)                                                        \
    Ptr name(const Ptr &a, const Ptr &b, const Ptr &c, const std::string &comment = "", \
             unsigned flags = 0);

OMBER_SYMBOLIC_FACTORY2(makeAdd)
OMBER_SYMBOLIC_FACTORY2(makeBooleanAnd)
OMBER_SYMBOLIC_FACTORY2(makeAsr)          // amount, value
OMBER_SYMBOLIC_FACTORY2(makeAnd)
OMBER_SYMBOLIC_FACTORY2(makeOr)
OMBER_SYMBOLIC_FACTORY2(makeXor)
OMBER_SYMBOLIC_FACTORY2(makeConcat)
OMBER_SYMBOLIC_FACTORY2(makeEq)
OMBER_SYMBOLIC_FACTORY3(makeExtract)      // begin, end, value
OMBER_SYMBOLIC_FACTORY1(makeInvert)
OMBER_SYMBOLIC_FACTORY3(makeIte)          // condition, then, else
OMBER_SYMBOLIC_FACTORY1(makeLssb)
OMBER_SYMBOLIC_FACTORY1(makeMssb)
OMBER_SYMBOLIC_FACTORY2(makeNe)
OMBER_SYMBOLIC_FACTORY1(makeNegate)
OMBER_SYMBOLIC_FACTORY2(makeBooleanOr)
OMBER_SYMBOLIC_FACTORY2(makeRead)         // memory, address
OMBER_SYMBOLIC_FACTORY2(makeRol)          // amount, value
OMBER_SYMBOLIC_FACTORY2(makeRor)          // amount, value
OMBER_SYMBOLIC_FACTORY2(makeSignedDiv)
OMBER_SYMBOLIC_FACTORY2(makeSet)
OMBER_SYMBOLIC_FACTORY3(makeSet)
OMBER_SYMBOLIC_FACTORY2(makeSignExtend)   // new width, value
OMBER_SYMBOLIC_FACTORY2(makeSignedGe)
OMBER_SYMBOLIC_FACTORY2(makeSignedGt)
OMBER_SYMBOLIC_FACTORY2(makeShl0)         // amount, value
OMBER_SYMBOLIC_FACTORY2(makeShl1)
OMBER_SYMBOLIC_FACTORY2(makeShr0)
OMBER_SYMBOLIC_FACTORY2(makeShr1)
OMBER_SYMBOLIC_FACTORY2(makeSignedLe)
OMBER_SYMBOLIC_FACTORY2(makeSignedLt)
OMBER_SYMBOLIC_FACTORY2(makeSignedMod)
OMBER_SYMBOLIC_FACTORY2(makeSignedMul)
OMBER_SYMBOLIC_FACTORY2(makeDiv)
OMBER_SYMBOLIC_FACTORY2(makeExtend)       // new width, value
OMBER_SYMBOLIC_FACTORY2(makeGe)
OMBER_SYMBOLIC_FACTORY2(makeGt)
OMBER_SYMBOLIC_FACTORY2(makeLe)
OMBER_SYMBOLIC_FACTORY2(makeLt)
OMBER_SYMBOLIC_FACTORY2(makeMod)
OMBER_SYMBOLIC_FACTORY2(makeMul)
OMBER_SYMBOLIC_FACTORY3(makeWrite)        // memory, address, value
OMBER_SYMBOLIC_FACTORY1(makeZerop)

#undef OMBER_SYMBOLIC_FACTORY1
#undef OMBER_SYMBOLIC_FACTORY2
#undef OMBER_SYMBOLIC_FACTORY3

/** A set of alternatives as a chain of if-then-else over a fresh 32-bit selector variable s:
 *  {a, b, c} becomes (ite (eq s 1) a (ite (eq s 2) b c)), the last member being the default.
 *  Any other expression is returned as it is. Draws a new variable name for every set. */
Ptr setToIte(const Ptr &expr);

} // namespace SymbolicExpr
} // namespace BinaryAnalysis
} // namespace omber

#endif
