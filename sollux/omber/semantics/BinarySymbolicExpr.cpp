// Symbolic expression nodes: leaves, interior construction and the width rules, the name
// counter, hashing, comparison, queries, printing, the factories and simplification.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "omber/util/IntegerOps.h"
#include "omber/util/StringUtility.h"

#include "SMTSolver.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

namespace omber {
namespace BinaryAnalysis {
namespace SymbolicExpr {

using Tindle::Container::BitVector;

std::string toStr(Operator) { return ""; }

//------------------------------------------------------------------------------------------------
// Name counter
//------------------------------------------------------------------------------------------------

std::uint64_t nextNameCounter(std::uint64_t useThis) {
    // Made on first use and never destroyed: leaves may be made while the process exits.
    static boost::mutex *mutex = new boost::mutex;
    static std::uint64_t counter = 0;
    boost::lock_guard<boost::mutex> lock(*mutex);
    // UINT64_MAX asks for a fresh number, so it can't itself be reserved as a name. The first
    // fresh number is 1, because the counter is raised before it is returned.
    if (UINT64_MAX == useThis)
        return ++counter;
    // A number chosen by the caller pulls the counter up, so that later fresh numbers don't repeat
    // it. With the counter at 5, passing 9 returns 9 and the next fresh number is 10; passing 3
    // returns 3 and leaves the counter at 5.
    if (counter < useThis)
        counter = useThis;
    return useThis;
}

//------------------------------------------------------------------------------------------------
// Node
//------------------------------------------------------------------------------------------------

LeafPtr Node::isLeafNode() const { return LeafPtr(dynamic_cast<Leaf *>(const_cast<Node *>(this))); }

// The result is null for a leaf, since the dynamic cast fails. For an interior node it is another
// shared owner of the same node, not a copy.
InteriorPtr Node::isInteriorNode() const {
    return InteriorPtr(dynamic_cast<Interior *>(const_cast<Node *>(this)));
}

Ptr Node::newFlags(unsigned flags) const {
    if (flags == flags_)
        return self();
    // The node is rebuilt through create, so it is simplified again and may come back as a
    // different shape. The flags passed here are combined with those of the children in
    // adjustBitFlags, so the result can carry more flags than were asked for.
    if (const Interior *inode = dynamic_cast<const Interior *>(this))
        return Interior::create(0, inode->getOperator(), inode->children(), comment_, flags);
    const Leaf *leaf = dynamic_cast<const Leaf *>(this);
    TINDLE_NOT_NULL(leaf);
    if (leaf->isNumber())
        return makeConstant(leaf->bits(), comment_, flags);
    if (leaf->isVariable())
        return makeVariable(nBits_, comment_, flags);
    if (leaf->isMemory())
        return makeMemory(addressBits_, nBits_, comment_, flags);
    TINDLE_NOT_REACHABLE("invalid leaf node type");
}

//------------------------------------------------------------------------------------------------
// Leaf
//------------------------------------------------------------------------------------------------

void Leaf::setName(std::int32_t kind, std::uint64_t id) {
    // Variables and memory states both draw their number from nextNameCounter, which is what lets
    // the comparisons below go by the number when they match two named leaves.
    leafKind_ = kind;
    nameId_ = nextNameCounter(id);
}

LeafPtr Leaf::createConstant(const BitVector &bits, const std::string &comment, unsigned flags) {
    // Every node is at least one bit wide.
    if (bits.isEmpty())
        throw Exception("integers must have positive width");
    LeafPtr leaf(new Leaf(comment, flags));
    leaf->nBits_ = bits.size();
    leaf->bits_ = bits;
    return leaf;
}

LeafPtr Leaf::createInteger(std::uint64_t nBits, std::uint64_t value, const std::string &comment,
                            unsigned flags) {
    if (0 == nBits)
        throw Exception("integers must have positive width");
    LeafPtr leaf(new Leaf(comment, flags));
    leaf->nBits_ = nBits;
    leaf->bits_ = BitVector(nBits);
    leaf->bits_.fromInteger(value);
    return leaf;
}

LeafPtr Leaf::createVariable(std::uint64_t nBits, const std::string &comment, unsigned flags) {
    // UINT64_MAX is the value that nextNameCounter takes as a request for a fresh number, so both
    // ways of making a variable share one path.
    return createExistingVariable(nBits, UINT64_MAX, comment, flags);
}

LeafPtr Leaf::createExistingVariable(std::uint64_t nBits, std::uint64_t id,
                                     const std::string &comment, unsigned flags) {
    if (0 == nBits)
        throw Exception("variables must have positive width");
    LeafPtr leaf(new Leaf(comment, flags));
    leaf->nBits_ = nBits;
    leaf->setName(LeafVariable, id);
    return leaf;
}

LeafPtr Leaf::createMemory(std::uint64_t addressWidth, std::uint64_t valueWidth,
                           const std::string &comment, unsigned flags) {
    return createExistingMemory(addressWidth, valueWidth, UINT64_MAX, comment, flags);
}

LeafPtr Leaf::createExistingMemory(std::uint64_t addressWidth, std::uint64_t valueWidth,
                                   std::uint64_t id, const std::string &comment, unsigned flags) {
    if (0 == addressWidth)
        throw Exception("memory addresses must have positive width");
    if (0 == valueWidth)
        throw Exception("memory values must have positive width");
    LeafPtr leaf(new Leaf(comment, flags));
    // For a memory state nBits_ is the width of one stored value and addressBits_ the width of an
    // address. The rules for OpRead and OpWrite in Interior::adjustWidth compare their operands
    // with these two.
    leaf->nBits_ = valueWidth;
    leaf->addressBits_ = addressWidth;
    leaf->setName(LeafMemory, id);
    return leaf;
}

// Callers must know that the leaf is a constant of at most 64 bits. Wider constants have to be
// read through bits(), as the shift amount helpers further down do.
std::uint64_t Leaf::toInt() const {
    TINDLE_REQUIRE(isNumber());
    TINDLE_REQUIRE(nBits() <= 64);
    return bits_.toInteger();
}

const BitVector &Leaf::bits() const {
    TINDLE_REQUIRE(isNumber());
    return bits_;
}

std::uint64_t Leaf::nameId() const {
    TINDLE_REQUIRE(isVariable() || isMemory());
    return nameId_;
}

// A leaf has no children, so VisitSkipChildren makes no difference here: the post-visit still
// follows. VisitStop from the pre-visit is what suppresses it.
VisitAction Leaf::depthFirstTraversal(Visitor &visitor) const {
    const Ptr me = self();
    VisitAction action = visitor.preVisit(me);
    if (VisitStop != action)
        action = visitor.postVisit(me);
    return action;
}

//------------------------------------------------------------------------------------------------
// Interior construction and width rules
//------------------------------------------------------------------------------------------------

Interior::Interior(Operator op, const std::string &comment)
    : Node(comment, 0), op_(op), nNodes_(1) {}

Interior::Interior(std::uint64_t nBits, Operator op, const Ptr &a, const std::string &comment,
                   unsigned flags)
    : Interior(op, comment) {
    addChild(a);
    finish(nBits, flags);
}

Interior::Interior(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b,
                   const std::string &comment, unsigned flags)
    : Interior(op, comment) {
    children_.reserve(2);
    addChild(a);
    addChild(b);
    finish(nBits, flags);
}

Interior::Interior(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b, const Ptr &c,
                   const std::string &comment, unsigned flags)
    : Interior(op, comment) {
    children_.reserve(3);
    addChild(a);
    addChild(b);
    addChild(c);
    finish(nBits, flags);
}

Interior::Interior(std::uint64_t nBits, Operator op, const Nodes &children,
                   const std::string &comment, unsigned flags)
    : Interior(op, comment) {
    children_.reserve(children.size());
    for (const Ptr &child : children)
        addChild(child);
    finish(nBits, flags);
}

// The last step of the public forms of construction, run once the children are in place. Width and
// flags are both derived from the children, so addChild must have been called for all of them
// before this.
void Interior::finish(std::uint64_t nBits, unsigned flags) {
    adjustWidth();
    adjustBitFlags(flags);
    // A width of 0 means that the caller leaves it to the width rules. A non-zero width is a
    // check, not a request: asking for 16 bits from an addition of 8-bit operands throws instead
    // of converting.
    if (nBits != 0 && nBits != nBits_)
        throw Exception("operator size mismatch (specified=" + std::to_string(nBits) +
                        ", actual=" + std::to_string(nBits_) + ")");
}

Ptr Interior::create(std::uint64_t nBits, Operator op, const Ptr &a, const std::string &comment,
                     unsigned flags) {
    // The new node is put in an owning pointer before simplifyTop runs, because simplifyTop takes
    // shared pointers to the node through self(). The result may be another node altogether, in
    // which case this one is released when the function returns.
    InteriorPtr node(new Interior(nBits, op, a, comment, flags));
    return node->simplifyTop();
}

Ptr Interior::create(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b,
                     const std::string &comment, unsigned flags) {
    InteriorPtr node(new Interior(nBits, op, a, b, comment, flags));
    return node->simplifyTop();
}

Ptr Interior::create(std::uint64_t nBits, Operator op, const Ptr &a, const Ptr &b, const Ptr &c,
                     const std::string &comment, unsigned flags) {
    InteriorPtr node(new Interior(nBits, op, a, b, c, comment, flags));
    return node->simplifyTop();
}

Ptr Interior::create(std::uint64_t nBits, Operator op, const Nodes &children,
                     const std::string &comment, unsigned flags) {
    InteriorPtr node(new Interior(nBits, op, children, comment, flags));
    return node->simplifyTop();
}

void Interior::addChild(const Ptr &child) {
    TINDLE_NOT_NULL(child);
    children_.push_back(child);
    // The count is of the tree, so a child used twice is counted twice: x + x has 3 nodes. It
    // sticks at MAX_NNODES once the sum would pass it, and the test is written as a subtraction so
    // that it can't overflow itself. A saturated count is still above 1, which interiorOf depends
    // on.
    if (nNodes_ != MAX_NNODES) {
        const std::uint64_t n = child->nNodes();
        nNodes_ = n > MAX_NNODES - nNodes_ ? MAX_NNODES : nNodes_ + n;
    }
}

// Flags spread upwards: a node carries its own flags and those of its children, which already hold
// what lies below them. An indeterminate leaf therefore marks each expression built on it through
// this constructor path.
void Interior::adjustBitFlags(unsigned flags) {
    for (const Ptr &child : children_)
        flags |= child->flags();
    flags_ = flags;
}

namespace {

// A width rule's failure: the operator's display name and the message.
[[noreturn]] void widthError(Operator op, const char *message) {
    throw Exception(toStr(op) + message);
}

// The value of a begin, end or size constant, which must fit in 64 bits to be read at all.
std::uint64_t sizeArgument(Operator op, const Ptr &constant) {
    // toInt requires at most 64 bits, so a wider constant is turned into an Exception here before
    // it can reach that check. The test is on the width, so a 65-bit constant of value 1 is
    // refused as well.
    if (constant->nBits() > 64)
        widthError(op, " operator's bit or size argument must fit in 64 bits");
    return constant->toInt();
}

} // namespace

// Checks the operands against the operator's rules and sets nBits_ from them, and addressBits_ too
// where the result can be a memory state. A broken rule throws an Exception out of the
// constructor, so the simplifiers can rely on operand counts and widths without testing them
// again.
void Interior::adjustWidth() {
    const Operator op = op_;
    const Nodes &c = children_;
    if (c.empty())
        widthError(op, " operator requires argument(s)");
    auto expect = [&](std::size_t n, const char *message) {
        if (c.size() != n)
            widthError(op, message);
    };
    auto require = [&](bool ok, const char *message) {
        if (!ok)
            widthError(op, message);
    };
    const char *const two = " operator expects two arguments";
    const char *const three = " operator expects three arguments";
    const char *const one = " operator expects one argument";

    // The simplifiers replace nodes under the assumption that the widths derived here hold. A
    // change to the width of an operator's result has to be matched in the fold or rewrite that
    // computes its constants.
    switch (op) {
        case OpAdd:
        case OpBooleanAnd:
        case OpAnd:
        case OpOr:
        case OpXor:
        case OpInvert:
        case OpNoop:
        case OpBooleanOr:
        case OpSet:
            // These operators take one operand or more, because associative flattens nested uses
            // into one node and cancelling can shrink the list again. The equal widths are what
            // let foldBitwise and AddSimplifier::fold size their accumulator by the first constant
            // of a run.
            require(c[0]->isScalar(), " operator's arguments must all be scalar");
            for (std::size_t i = 1; i < c.size(); ++i) {
                require(c[i]->isScalar(), " operator's arguments must all be scalar");
                require(c[i]->nBits() == c[0]->nBits(),
                        " operator's arguments must all have the same width");
            }
            nBits_ = c[0]->nBits();
            break;

        case OpAsr:
        case OpRol:
        case OpRor:
        case OpShl0:
        case OpShl1:
        case OpShr0:
        case OpShr1:
            // Operand 0 is the amount and operand 1 the value, in that order throughout the shift
            // and rotate code. The amount may have a width of its own and has no influence on the
            // result's width.
            expect(2, two);
            require(c[0]->isScalar(), " operator's first argument (shift amount) must be scalar");
            require(c[1]->isScalar(), " operator's second argument (value to shift) must be scalar");
            nBits_ = c[1]->nBits();
            break;

        case OpConcat:
        case OpSignedMul:
        case OpMul: {
            const char *message = OpConcat == op ? " operator's arguments must be scalar"
                                                 : " operator's arguments must all be scalar";
            // The result is as wide as its operands together, for products too: two 8-bit factors
            // give 16 bits, so the product can't overflow. Flattening nested products or
            // concatenations therefore leaves the width unchanged.
            std::uint64_t total = 0;
            for (const Ptr &child : c) {
                require(child->isScalar(), message);
                total += child->nBits();
            }
            nBits_ = total;
            break;
        }

        case OpEq:
        case OpNe:
        case OpSignedGe:
        case OpSignedGt:
        case OpSignedLe:
        case OpSignedLt:
        case OpGe:
        case OpGt:
        case OpLe:
        case OpLt:
            expect(2, two);
            // The operands aren't required to be scalar here, unlike for the arithmetic operators.
            // The result is a single bit whatever their width.
            require(c[0]->nBits() == c[1]->nBits(),
                    " operator's arguments must both be the same width");
            nBits_ = 1;
            return;

        case OpExtract: {
            expect(3, three);
            require(c[0]->isNumber(),
                    " operator's first argument (begin bit) must be an integer constant");
            require(c[1]->isNumber(),
                    " operator's second argument (end bit) must be an integer constant");
            require(c[2]->isScalar(), " operator's third argument must be scalar");
            // The range is half open: begin is the lowest bit taken and end is one past the
            // highest. Begin 4 and end 12 give the 8 bits from 4 to 11.
            const std::uint64_t begin = sizeArgument(op, c[0]);
            const std::uint64_t end = sizeArgument(op, c[1]);
            require(begin < end, " operator's first argument must be less than the second");
            nBits_ = end - begin;
            break;
        }

        case OpIte:
            expect(3, three);
            require(c[0]->isScalar(), " operator's first argument (condition) must be scalar");
            require(1 == c[0]->nBits(), " operator's first argument (condition) must be Boolean");
            // The two alternatives may be memory states, so their address widths must agree as
            // well as their value widths, and the result takes over both.
            require(c[1]->nBits() == c[2]->nBits() && c[1]->addressBits() == c[2]->addressBits(),
                    " operator's second and third arguments must have equal width");
            nBits_ = c[1]->nBits();
            addressBits_ = c[1]->addressBits();
            break;

        case OpLssb:
        case OpMssb:
        case OpNegate:
            expect(1, one);
            require(c[0]->isScalar(), " argument must be scalar");
            nBits_ = c[0]->nBits();
            break;

        case OpRead:
            expect(2, two);
            require(!c[0]->isScalar(), " operator's first argument must be a memory state");
            require(c[1]->isScalar(), " operator's second argument (address) must be scalar");
            // The address must have exactly the address width of the memory state, and the result
            // has the width of its stored values. Reading a memory of 32-bit addresses and 8-bit
            // values takes a 32-bit address and gives 8 bits.
            require(c[0]->addressBits() == c[1]->nBits(),
                    " operator's arguments have mismatched sizes");
            nBits_ = c[0]->nBits();
            break;

        case OpSignedDiv:
        case OpDiv:
        case OpSignedMod:
        case OpMod:
            expect(2, two);
            require(c[0]->isScalar(), " operator's first argument must be scalar");
            require(c[1]->isScalar(), " operator's second argument must be scalar");
            // A quotient is as wide as the dividend and a remainder as wide as the divisor. A
            // 32-bit value divided by an 8-bit one gives 32 bits, its remainder 8 bits.
            // foldDivision picks the width of its constants by the same rule.
            nBits_ = (OpSignedDiv == op || OpDiv == op) ? c[0]->nBits() : c[1]->nBits();
            break;

        case OpSignExtend:
        case OpExtend: {
            expect(2, two);
            require(c[0]->isNumber(),
                    " operator's first argument (size) must be a numeric constant");
            require(c[1]->isScalar(), " operator's second argument must be scalar");
            // The new width is the value of operand 0, not its width: an 8-bit constant holding 32
            // makes a 32-bit result. The size may also be below the operand's width, in which case
            // the simplifier turns the node into an extraction.
            const std::uint64_t size = sizeArgument(op, c[0]);
            // Every node is at least one bit wide; the caller gets the error, not an assertion.
            require(size != 0, " operator's first argument (size) must be positive");
            nBits_ = size;
            break;
        }

        case OpWrite:
            expect(3, three);
            require(!c[0]->isScalar(), " operator's first operand must be a memory state");
            require(c[1]->isScalar(), " operator's second argument (address) must be scalar");
            require(c[2]->isScalar(), " operator's third argument (value to write) must be scalar");
            require(c[1]->nBits() == c[0]->addressBits(),
                    " operator's second argument (address) has incorrect width");
            require(c[2]->nBits() == c[0]->nBits(),
                    " operator's third argument (value to write) has incorrect width");
            // A write yields a whole memory state, so both widths come from the memory operand and
            // the result can serve as the memory of a later read or write.
            nBits_ = c[0]->nBits();
            addressBits_ = c[0]->addressBits();
            break;

        case OpZerop:
            expect(1, one);
            require(c[0]->isScalar(), " operator's argument must be scalar");
            nBits_ = 1;
            return;

        default:
            TINDLE_NOT_REACHABLE("invalid operator");
    }
    TINDLE_REQUIRE(nBits_ != 0);
}

Ptr Interior::child(std::size_t idx) const {
    TINDLE_REQUIRE(idx < children_.size());
    return children_[idx];
}

std::uint64_t Interior::toInt() const { TINDLE_FORBID2(true, "not a number"); }

// A post-visit follows each pre-visit that didn't answer VisitStop, even when the children are
// skipped, unless a child's traversal stops. Shared children are visited once per path; a visitor
// that wants each node once has to remember the nodes itself, as VariableFinder does.
VisitAction Interior::depthFirstTraversal(Visitor &visitor) const {
    const Ptr me = self();
    VisitAction action = visitor.preVisit(me);
    if (VisitStop == action)
        return action;
    if (VisitSkipChildren != action) {
        for (const Ptr &child : children_) {
            if (VisitStop == child->depthFirstTraversal(visitor))
                return VisitStop;
        }
    }
    return visitor.postVisit(me);
}

//------------------------------------------------------------------------------------------------
// Hashing
//------------------------------------------------------------------------------------------------

boost::mutex &symbolicExprMutex = *new boost::mutex;  // never destroyed, like the pool

namespace {

// The node as an interior node, or null for a leaf, without a dynamic cast on the hot paths:
// a leaf counts 1 node and an interior node at least 2, since it has at least one child.
inline const Interior *interiorOf(const Node *node) {
    return node->nNodes() > 1 ? static_cast<const Interior *>(node) : nullptr;
}
inline Interior *interiorOf(Node *node) {
    return node->nNodes() > 1 ? static_cast<Interior *>(node) : nullptr;
}

inline std::uint64_t rotateLeft(std::uint64_t x, unsigned s) {
    // The mask turns the right shift by 64 into a shift by 0 when s is 0. Without it the shift
    // would be as wide as the type, which is undefined.
    return (x << s) | (x >> ((64 - s) & 63));  // one rotate instruction, right for s = 0 too
}

inline void mix(std::uint64_t &h, std::uint64_t v) {
    // Ten rounds, with i running from 0 to 54. Each takes a rotation distance from the low 6 bits
    // of i, the hash so far and the value shifted by i, then mixes the whole value in. Since the
    // distance depends on the hash so far, the order of the mixed values matters.
    for (unsigned i = 0; i < 60; i += 6) {
        const unsigned s = (i ^ h ^ (v >> i)) & 63;
        h = rotateLeft(h, s) ^ v;
    }
}

} // namespace

// A node that has its hash also has usable hashes below it, so its children needn't be entered.
// The post-visit still runs for it and finds nothing to do.
VisitAction Hasher::preVisit(const Ptr &node) {
    return node->isHashed() ? VisitSkipChildren : VisitContinue;
}

VisitAction Hasher::postVisit(const Ptr &node) {
    if (!node->isHashed())
        node->hash(nodeHash(getRawPointer(node)));
    return VisitContinue;
}

// Combines widths, flags and either the operator with the children's hashes or the leaf's content.
// Comments are left out, so nodes that differ in their comments alone hash the same, in line with
// isEquivalentTo. The children must have been hashed first, which both callers ensure by working
// bottom up.
std::uint64_t Hasher::nodeHash(const Node *node) {
    std::uint64_t h = node->addressBits();
    mix(h, node->nBits());
    mix(h, node->flags());
    if (const Interior *inode = interiorOf(node)) {
        mix(h, inode->getOperator());
        for (const Ptr &child : inode->children()) {
            TINDLE_REQUIRE(child->isHashed());
            mix(h, child->hashval_.load(std::memory_order_acquire));
        }
    } else {
        const Leaf *leaf = static_cast<const Leaf *>(node);
        if (leaf->isNumber()) {
            const BitVector &bits = leaf->bits();
            if (bits.size() <= 64) {
                mix(h, bits.toInteger());
            } else {
                // Wide constants are taken in pieces of 64 bits from the low end. The last piece
                // is shorter when the width isn't a multiple: 100 bits give pieces of 64 and 36.
                for (std::uint64_t i = 0; i < bits.size(); i += 64) {
                    const std::uint64_t n = std::min<std::uint64_t>(64, bits.size() - i);
                    mix(h, bits.toInteger(Tindle::Container::BitRange::baseSize(i, n)));
                }
            }
        } else {
            mix(h, leaf->nameId());
        }
    }
    // 0 means "not computed": a node must never look unhashed once hashed.
    return 0 == h ? 1 : h;
}

// Depth-first and bottom up, with an explicit stack so that deep expressions don't exhaust the
// call stack. A frame remembers the next child to look at, and its node is hashed when no child is
// left. The raw pointers are enough because the root keeps the graph below it alive.
void Hasher::hashGraph(Node *root) {
    struct Frame {
        Node *node;
        const Interior *inode;
        std::size_t next;
    };
    // One stack per thread, kept between calls: hashing allocates nothing once warm.
    thread_local std::vector<Frame> stack;
    stack.clear();
    stack.push_back(Frame{root, interiorOf(root), 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.inode && top.next < top.inode->nChildren()) {
            // The index is advanced before the push, because the push may move the vector's
            // storage and leave top dangling. For the same reason top isn't used again before the
            // loop fetches it afresh.
            Node *child = getRawPointer(top.inode->children()[top.next++]);
            if (!child->isHashed())
                stack.push_back(Frame{child, interiorOf(child), 0});
            continue;
        }
        // The node is tested again because it may have been hashed since it was pushed, by another
        // thread working on a shared subexpression. Storing twice would do no harm, as both would
        // compute the same value.
        if (!top.node->isHashed())
            top.node->hashval_.store(nodeHash(top.node), std::memory_order_release);
        stack.pop_back();
    }
}

std::uint64_t Node::hash() {
    // A cached hash is read without the lock: it is never changed to another value once set
    // (every thread computes the same one), so the acquire load is all the reader needs.
    std::uint64_t h = hashval_.load(std::memory_order_acquire);
    // A cached value of 0 stands for "not computed", which works because nodeHash turns a computed
    // 0 into 1. The second load then picks up whichever thread's value is there.
    if (0 == h) {
        Hasher::hashGraph(this);
        h = hashval_.load(std::memory_order_acquire);
    }
    return h;
}

void Node::hash(std::uint64_t value) {
    boost::lock_guard<boost::mutex> lock(symbolicExprMutex);
    hashval_.store(value, std::memory_order_release);
}

//------------------------------------------------------------------------------------------------
// Equivalence, comparison and ordering
//------------------------------------------------------------------------------------------------

bool Leaf::isEquivalentTo(const Ptr &other) {
    if (this == getRawPointer(other))
        return true;
    // interiorOf tells the kind from the node count, so the static cast to Leaf is reached just
    // for leaves.
    const Node *on = getRawPointer(other);
    const Leaf *ol = interiorOf(on) ? nullptr : static_cast<const Leaf *>(on);
    if (!ol || nBits_ != ol->nBits_ || flags_ != ol->flags_)
        return false;
    if (isNumber())
        return ol->isNumber() && 0 == bits_.compare(ol->bits_);
    // Two named leaves are matched by number, without regard to their comments. Width and flags
    // have already been found equal, so the same name with other flags isn't equivalent.
    return !ol->isNumber() && nameId_ == ol->nameId_;
}

bool Interior::isEquivalentTo(const Ptr &other) {
    if (this == getRawPointer(other))
        return true;
    Interior *oi = interiorOf(getRawPointer(other));
    if (!oi || nBits_ != oi->nBits_ || flags_ != oi->flags_)
        return false;
    // Both sides are hashed first (each node once, cached), so different structures are told
    // apart at once and the hashes need no sharing afterwards.
    if (hash() != oi->hash())
        return false;
    return equivalentInteriors(this, oi);
}

bool Interior::equivalentInteriors(Interior *first, Interior *firstOther) {
    // An explicit work list instead of recursion, so deep graphs need little stack. A pair of
    // nodes that can be reached along another path (a node with more than one owner) is compared
    // once: a graph with much sharing costs its number of nodes, not of paths.
    std::vector<std::pair<Interior *, Interior *>> work{{first, firstOther}};
    // Holds the pairs already taken up, not yet proven one by one. Skipping a repeated pair is
    // sound because a mismatch found below its first occurrence makes the whole comparison fail. A
    // pair with one owner on each side can't be met by a second path, so it isn't recorded.
    std::set<std::pair<const Node *, const Node *>> proven;
    while (!work.empty()) {
        Interior *a = work.back().first, *b = work.back().second;
        work.pop_back();
        if (a->op_ != b->op_ || a->children_.size() != b->children_.size())
            return false;
        if ((Ptr::ownershipCount(a) > 1 || Ptr::ownershipCount(b) > 1) &&
            !proven.insert(std::make_pair(a, b)).second)
            continue;
        // Children are pushed last to first, so the leftmost pair is the next one taken from the
        // back of the work list.
        for (std::size_t i = a->children_.size(); i-- > 0;) {
            Node *ca = getRawPointer(a->children_[i]);
            Node *cb = getRawPointer(b->children_[i]);
            if (ca == cb)
                continue;
            Interior *ai = interiorOf(ca), *bi = interiorOf(cb);
            if (ai && bi) {
                // Width, flags and cached hashes are compared before the pair is queued, which
                // settles many mismatches without going deeper. The operator and the number of
                // children are checked when the pair is taken off the list.
                if (ai->nBits_ != bi->nBits_ || ai->flags_ != bi->flags_ ||
                    (ai->isHashed() && bi->isHashed() && ai->hash() != bi->hash()))
                    return false;
                work.emplace_back(ai, bi);
            } else if (!ca->isEquivalentTo(b->children_[i])) {
                return false;
            }
        }
    }
    // The caller has compared the two hashes before coming here, so a failure means that a cached
    // hash no longer fits its node.
    TINDLE_REQUIRE(first->hashval_.load()==firstOther->hashval_.load());
    return true;
}

namespace {

template <class T> int threeWay(const T &a, const T &b) { return a < b ? -1 : b < a ? 1 : 0; }

} // namespace

// Orders leaves by width, flags, constants before names, then value or name number. This is a
// different order from expr_cmp, which ignores width and flags and puts interior nodes first; the
// two aren't interchangeable.
int Leaf::compareStructure(const Ptr &other) {
    if (this == getRawPointer(other))
        return 0;
    const Leaf *ol = dynamic_cast<const Leaf *>(getRawPointer(other));
    if (!ol)
        return -1;  // leaves sort before interior nodes
    if (int c = threeWay(nBits_, ol->nBits_))
        return c;
    if (int c = threeWay(flags_, ol->flags_))
        return c;
    if (isNumber() != ol->isNumber())
        return isNumber() ? -1 : 1;
    if (isNumber()) {
        // Constants order by value: otherwise every two constants of one width would tie.
        const int c = bits_.compare(ol->bits_);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return threeWay(nameId_, ol->nameId_);
}

// Compares the cheap properties first and goes into the children last. Because widths and flags
// take part, two expressions that differ in those alone don't tie here, whereas they can in
// expr_cmp.
int Interior::compareStructure(const Ptr &other) {
    if (this == getRawPointer(other))
        return 0;
    const Interior *oi = dynamic_cast<const Interior *>(getRawPointer(other));
    if (!oi)
        return 1;
    if (int c = threeWay(op_, oi->op_))
        return c;
    if (int c = threeWay(nBits_, oi->nBits_))
        return c;
    if (int c = threeWay(children_.size(), oi->children_.size()))
        return c;
    if (int c = threeWay(flags_, oi->flags_))
        return c;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (int c = children_[i]->compareStructure(oi->children_[i]))
            return c;
    }
    return 0;
}

// Gives the operand order used for commutative operators: interior nodes, then variables, then
// memory states, then constants. Constants end up next to each other at the end, which
// foldConstants needs since it folds adjacent ones: 3 + x + 4 sorts to x + 3 + 4 and then folds to
// x + 7.
int expr_cmp(const Ptr &a, const Ptr &b) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(b);
    // Sorting the operands of every new commutative node calls this: no dynamic casts.
    const Interior *ai = interiorOf(getRawPointer(a));
    const Leaf *al = ai ? nullptr : static_cast<const Leaf *>(getRawPointer(a));
    const Interior *bi = interiorOf(getRawPointer(b));
    const Leaf *bl = bi ? nullptr : static_cast<const Leaf *>(getRawPointer(b));
    if (getRawPointer(a) == getRawPointer(b))
        return 0;
    if (ai && bl)
        return -1;
    if (al && bi)
        return 1;
    if (al && bl) {
        if (al->isNumber() != bl->isNumber())
            return al->isNumber() ? 1 : -1;
        if (al->isNumber())
            return al->bits().compare(bl->bits());
        if (al->isVariable() && bl->isMemory())
            return -1;
        if (al->isMemory() && bl->isVariable())
            return 1;
        TINDLE_REQUIRE((al->isVariable() && bl->isVariable()) || (al->isMemory() && bl->isMemory()));
        return threeWay(al->nameId(), bl->nameId());
    }
    if (ai->getOperator() != bi->getOperator())
        return ai->getOperator() < bi->getOperator() ? -1 : 1;
    // The common prefix of the children decides first, and the shorter list comes first when it
    // ties. Widths and flags aren't looked at, so distinct nodes can compare as 0.
    const std::size_t n = std::min(ai->nChildren(), bi->nChildren());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = expr_cmp(ai->children()[i], bi->children()[i]))
            return c;
    }
    return threeWay(ai->nChildren(), bi->nChildren());
}

bool commutative_order(const Ptr &a, const Ptr &b) {
    if (int c = expr_cmp(a, b))
        return c < 0;
    // Distinct nodes that tie in expr_cmp are ordered by address. This gives each pair of
    // different nodes a fixed order within a run, so a sorted list is recognised as sorted on the
    // next pass. std::less is used because the built-in comparison of unrelated pointers has no
    // guaranteed order.
    return std::less<const Node *>()(getRawPointer(a), getRawPointer(b));
}

// Orders by hash, with null before a node. Equivalent expressions built separately have the same
// hash, so neither is less than the other and they act as one key in an ordered container.
bool ExpressionLessp::operator()(const Ptr &a, const Ptr &b) const {
    if (!a)
        return bool(b);
    if (!b)
        return false;
    return a->hash() < b->hash();
}

//------------------------------------------------------------------------------------------------
// Must-equal and may-equal
//------------------------------------------------------------------------------------------------

namespace {

// The solver's answer about @p op of the two nodes; the build throws on a width mismatch.
int askSolver(SMTSolver *solver, Operator op, const Ptr &a, const Ptr &b) {
    // The question is built as an expression of its own, so it is simplified before the solver
    // sees it. For OpEq that can reduce it to a constant.
    return solver->satisfiable(Interior::create(0, op, a, b, "", 0));
}

} // namespace

// Leaves are settled without the solver: constants by value, names by number. Against an interior
// node the question is whether "not equal" can be satisfied, and just the answer 0 counts as
// proof; another answer, or no solver, gives false.
bool Leaf::mustEqual(const Ptr &other, SMTSolver *solver) {
    if (this == getRawPointer(other))
        return true;
    if (flags_ != other->flags())
        return false;
    if (const Leaf *ol = dynamic_cast<const Leaf *>(getRawPointer(other))) {
        if (isNumber())
            return ol->isNumber() && 0 == bits_.compare(ol->bits_);
        return !ol->isNumber() && nameId_ == ol->nameId_;
    }
    return solver && 0 == askSolver(solver, OpNe, self(), other);
}

bool Interior::mustEqual(const Ptr &other, SMTSolver *solver) {
    // Structural equivalence is tried before the solver, which is asked just when the two differ
    // in form. The simplifiers pass no solver, so for interior nodes they get exactly the
    // structural answer.
    if (this == getRawPointer(other) || isEquivalentTo(other))
        return true;
    return solver && 0 == askSolver(solver, OpNe, self(), other);
}

bool Leaf::mayEqual(const Ptr &other, SMTSolver *solver) {
    if (this == getRawPointer(other))
        return true;
    if (const Leaf *ol = dynamic_cast<const Leaf *>(getRawPointer(other))) {
        // Two constants are equal or they aren't. As soon as one of two leaves has a name, its
        // value is open, so they may be equal.
        if (isNumber() && ol->isNumber())
            return 0 == bits_.compare(ol->bits_);
        return true;
    }
    return solver && 1 == askSolver(solver, OpEq, self(), other);
}

bool Interior::mayEqual(const Ptr &other, SMTSolver *solver) {
    if (this == getRawPointer(other) || isEquivalentTo(other))
        return true;
    return solver && 1 == askSolver(solver, OpEq, self(), other);
}

//------------------------------------------------------------------------------------------------
// Traversal queries and substitution
//------------------------------------------------------------------------------------------------

namespace {

// Collects variables and memory states, entering each distinct node once.
class VariableFinder : public Visitor {
public:
    std::set<LeafPtr> variables;
    std::unordered_set<const Node *> seen;

    // A node met before still gets its post-visit after VisitSkipChildren. That is harmless here,
    // because inserting the same leaf into the set again changes nothing.
    VisitAction preVisit(const Ptr &node) override {
        return seen.insert(getRawPointer(node)).second ? VisitContinue : VisitSkipChildren;
    }
    VisitAction postVisit(const Ptr &node) override {
        LeafPtr leaf = node->isLeafNode();
        if (leaf && !leaf->isNumber())
            variables.insert(leaf);
        return VisitContinue;
    }
};

// Keeps the nodes of the current path; a node met again on its own path is a cycle. Subgraphs
// already checked are not entered again.
class CycleChecker : public Visitor {
public:
    std::vector<const Node *> ancestors;
    std::unordered_set<const Node *> done;

    VisitAction preVisit(const Ptr &node) override {
        // The search comes before the push, since the node would otherwise find itself on the
        // path.
        TINDLE_REQUIRE(std::find(ancestors.begin(), ancestors.end(), getRawPointer(node))==ancestors.end());
        ancestors.push_back(getRawPointer(node));
        // A finished node is pushed even though its children are skipped, because the traversal
        // still calls postVisit for it and that pops one entry. Pushing and popping must stay in
        // step.
        return done.count(getRawPointer(node)) ? VisitSkipChildren : VisitContinue;
    }
    VisitAction postVisit(const Ptr &node) override {
        TINDLE_REQUIRE(!ancestors.empty() && ancestors.back()==getRawPointer(node));
        ancestors.pop_back();
        done.insert(getRawPointer(node));
        return VisitContinue;
    }
};

} // namespace

std::set<LeafPtr> Node::getVariables() const {
    VariableFinder finder;
    depthFirstTraversal(finder);
    // The set is a member of the local visitor, not a local variable, so it would be copied on
    // return without the explicit move.
    return std::move(finder.variables);
}

void Node::assertAcyclic() const {
    CycleChecker checker;
    depthFirstTraversal(checker);
}

std::uint64_t Node::nNodesUnique() const {
    const Ptr me = self();
    // The address of one local pointer and the address just past it form a range of one element,
    // which lets a single node use the same code as a list of nodes.
    return SymbolicExpr::nNodesUnique(&me, &me + 1);
}

std::vector<Ptr> Node::findCommonSubexpressions() const {
    const Ptr me = self();
    return SymbolicExpr::findCommonSubexpressions(&me, &me + 1);
}

std::vector<Ptr> findCommonSubexpressions(const std::vector<Ptr> &nodes) {
    return findCommonSubexpressions(nodes.begin(), nodes.end());
}

namespace {

void checkSubstitution(const Ptr &fromPtr, const Ptr &toPtr) {
    const Node *from = getRawPointer(fromPtr);
    const Node *to = getRawPointer(toPtr);
    // Equal widths are required because the replacement takes the place of an operand in nodes
    // whose width rules depend on it.
    TINDLE_REQUIRE(from!=__null && to!=__null && from->nBits()==to->nBits());
}

} // namespace

Ptr Leaf::substitute(const Ptr &from, const Ptr &to) {
    checkSubstitution(from, to);
    if (isEquivalentTo(from))
        return to;
    return self();
}

Ptr Interior::substitute(const Ptr &from, const Ptr &to) {
    checkSubstitution(from, to);
    if (isEquivalentTo(from))
        return to;
    // Each distinct node is rewritten once per call; repeated subexpressions share the result.
    std::unordered_map<const Node *, Ptr> done;
    // The root was compared with the pattern just above. In substituteBelow each parent compares
    // its children before descending, so a node isn't compared with the pattern again on entry.
    return substituteBelow(from, to, done);
}

// Rebuilds the path from each match up to this node and keeps untouched subexpressions as they
// are. The replacement itself isn't searched, so it may contain the pattern: replacing x by x + 1
// ends after one step.
Ptr Interior::substituteBelow(const Ptr &from, const Ptr &to,
                              std::unordered_map<const Node *, Ptr> &done) {
    auto found = done.find(this);
    if (found != done.end())
        return found->second;
    Nodes newChildren;
    newChildren.reserve(children_.size());
    bool changed = false;
    for (const Ptr &child : children_) {
        Ptr replaced;
        if (child->isEquivalentTo(from)) {
            // A child that matches is replaced whole, without looking at matches inside it.
            replaced = to;
        } else if (Interior *inode = dynamic_cast<Interior *>(getRawPointer(child))) {
            replaced = inode->substituteBelow(from, to, done);
        } else {
            replaced = child;
        }
        changed = changed || replaced != child;
        newChildren.push_back(replaced);
    }
    // An unchanged node returns itself, so sharing with other expressions survives. A changed one
    // goes through create, which derives the width anew, takes flags from the new children and
    // simplifies: putting 2 for x in x + 3 gives the constant 5.
    Ptr result = changed ? Interior::create(0, op_, newChildren, comment_, 0) : self();
    done.emplace(this, result);
    return result;
}

//------------------------------------------------------------------------------------------------
// Printing
//------------------------------------------------------------------------------------------------

std::string commentEscape(const std::string &s) {
    int depth = 0;
    bool balanced = true;
    for (char ch : s) {
        if ('<' == ch) {
            ++depth;
        } else if ('>' == ch) {
            if (depth > 0) {
                --depth;
            } else {
                balanced = false;
                break;
            }
        }
    }
    if (balanced)
        return s;
    std::string escaped;
    escaped.reserve(s.size() + 4);
    // Both kinds of bracket get a backslash once escaping is needed. "a>b" becomes "a\>b", while
    // "list<int>" was returned unchanged above.
    for (char ch : s) {
        if ('<' == ch || '>' == ch)
            escaped += '\\';
        escaped += ch;
    }
    return escaped;
}

namespace {

// A comment written in place of a variable's name, each character escaped on its own.
void printNameComment(std::ostream &o, const std::string &comment) {
    for (char ch : comment) {
        switch (ch) {
            case '\a': o << "\\a"; break;
            case '\b': o << "\\b"; break;
            case '\t': o << "\\t"; break;
            case '\n': o << "\\n"; break;
            case '\v': o << "\\v"; break;
            case '\f': o << "\\f"; break;
            case '\r': o << "\\r"; break;
            case '(': case ')': case '<': case '>': case '[': case ']':
                o << '\\' << ch;
                break;
            default:
                if (std::isprint(static_cast<unsigned char>(ch))) {
                    o << ch;
                } else {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\%03o",
                                  static_cast<unsigned>(static_cast<int>(static_cast<signed char>(ch))));
                    o << buf;
                }
        }
    }
}

// Operators whose leaf operands print as unsigned numbers, and at which positions.
bool printsUnsigned(Operator op, std::size_t position) {
    switch (op) {
        case OpAnd: case OpOr: case OpXor: case OpConcat: case OpDiv: case OpGe: case OpGt:
        case OpLe: case OpLt: case OpMod: case OpMul:
            return true;
        case OpAsr: case OpRol: case OpRor: case OpExtend:
            return 0 == position;
        case OpExtract:
            return position < 2;
        default:
            return false;
    }
}

} // namespace

// The separator doubles as the report to the caller: it goes in as the opening bracket and comes
// out as a comma once something was written. The next item then continues the same list, and the
// caller knows whether a closing bracket is due.
void Node::printFlags(std::ostream &o, unsigned flags, char &sep) const {
    static const char *const words[] = {"indet", "unspec", "bottom"};
    for (unsigned bit = 0; bit < 3; ++bit) {
        if (flags & (1u << bit)) {
            o << sep << words[bit];
            sep = ',';
        }
    }
    // Flag bits without a word are shown together in hexadecimal, such as "f=8" when just bit 3 is
    // set beyond the named ones.
    if (const unsigned rest = flags & ~(FlagIndet | FlagUnspec | FlagBottom)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", rest);
        o << sep << "f=" << buf;
        sep = ',';
    }
}

void Leaf::print(std::ostream &o, Formatter &fmt) const { printAsSigned(o, fmt, true); }

void Leaf::printAsSigned(std::ostream &o, Formatter &fmt, bool asSigned) const {
    bool commentWritten = false;
    if (isNumber()) {
        if (1 == nBits_) {
            o << (bits_.isAllClear() ? "false" : "true");
        } else if (nBits_ > 64) {
            o << "0x" << bits_.toHex();
        } else {
            const std::uint64_t v = bits_.toInteger();
            // Looks at bits 16 to 31. When they are neither all clear nor all set, the value is
            // neither a small positive nor a small negative number. For 32 bits, 0x00401000 is
            // shown as an address, while 300 and 0xffffff00 go on to the numeric forms.
            const std::uint64_t mid = v & 0xffff0000u;
            if ((32 == nBits_ || 64 == nBits_) && mid != 0 && mid != 0xffff0000u) {
                // Looks like an address: hexadecimal whatever the options say.
                o << (fmt.useHex ? StringUtility::unsignedToHex2(v, nBits_)
                                 : StringUtility::addrToString(v, nBits_));
            } else if (asSigned) {
                if (fmt.useHex)
                    o << StringUtility::toHex2(v, nBits_, true, true, 256);
                else if ((v >> (nBits_ - 1)) & 1)
                    o << static_cast<std::int64_t>(IntegerOps::signExtend2(v, nBits_, 64));
                else
                    o << v;
            } else {
                if (fmt.useHex)
                    o << StringUtility::unsignedToHex2(v, nBits_);
                else
                    o << v;
            }
        }
    } else if (isVariable() || isMemory()) {
        if (Formatter::CommentForName == fmt.comments && !comment_.empty()) {
            printNameComment(o, comment_);
            commentWritten = true;
        } else {
            o << (isVariable() ? "v" : "m") << nameId_;
        }
    } else {
        TINDLE_NOT_REACHABLE("handled above");
    }

    if (fmt.showWidth)
        o << "[" << nBits_ << "]";
    char sep = '<';
    if (fmt.showFlags)
        printFlags(o, flags_, sep);
    // The comment is left out here when it already stood in for the name, so that it isn't shown
    // twice.
    if (!commentWritten && fmt.comments != Formatter::CommentHidden && !comment_.empty()) {
        o << sep << commentEscape(comment_);
        sep = ',';
    }
    // Some item has been written when the separator is no longer the opening bracket, so the
    // closing one is due just then.
    if (sep != '<')
        o << ">";
}

std::string Leaf::toString() const {
    if (isNumber())
        return "0x" + bits_.toHex();
    if (isVariable())
        return "v" + std::to_string(nameId_);
    if (isMemory())
        return "m" + std::to_string(nameId_);
    TINDLE_NOT_REACHABLE("invalid leaf type");
}

void Interior::print(std::ostream &o, Formatter &fmt) const {
    // The depth is restored however printing ends.
    struct DepthGuard {
        Formatter &fmt;
        // The depth lives in the formatter that is shared by the whole recursion, so it must go
        // down again even if writing to the stream throws.
        explicit DepthGuard(Formatter &fmt) : fmt(fmt) { ++fmt.curDepth; }
        ~DepthGuard() { --fmt.curDepth; }
    } depthGuard(fmt);

    o << "(" << toStr(op_);
    char sep = '[';
    if (fmt.showWidth) {
        o << "[" << nBits_;
        sep = ',';
    }
    if (fmt.showFlags)
        printFlags(o, flags_, sep);
    if (fmt.comments != Formatter::CommentHidden && !comment_.empty())
        o << sep << comment_ << "]";
    else if (sep != '[')
        o << "]";

    // curDepth already counts this node, and a maxDepth of 0 means no limit. At the limit the
    // operator is still shown, with " ..." in place of its operands.
    if (fmt.maxDepth != 0 && fmt.curDepth >= fmt.maxDepth) {
        if (!children_.empty())
            o << " ...";
    } else {
        for (std::size_t i = 0; i < children_.size(); ++i) {
            o << " ";
            // Just leaves have a signed and an unsigned form, so interior operands go through
            // their own print. That print makes the same choice for its operands by its own
            // operator.
            const Leaf *leaf = dynamic_cast<const Leaf *>(getRawPointer(children_[i]));
            if (leaf && printsUnsigned(op_, i))
                leaf->printAsSigned(o, fmt, false);
            else
                children_[i]->print(o, fmt);
        }
    }
    o << ")";
    if (!comment_.empty())
        o << "<" << commentEscape(comment_) << ">";
}

std::ostream &operator<<(std::ostream &o, Node &node) {
    Formatter fmt;
    node.print(o, fmt);
    return o;
}

std::ostream &operator<<(std::ostream &o, const Node::WithFormatter &w) {
    w.node->print(o, w.formatter);
    return o;
}

//------------------------------------------------------------------------------------------------
// Factories
//------------------------------------------------------------------------------------------------

Ptr makeConstant(const BitVector &bits, const std::string &comment, unsigned flags) {
    return Leaf::createConstant(bits, comment, flags);
}

Ptr makeInteger(std::uint64_t nBits, std::uint64_t value, const std::string &comment,
                unsigned flags) {
    return Leaf::createInteger(nBits, value, comment, flags);
}

Ptr makeBoolean(bool value, const std::string &comment, unsigned flags) {
    return Leaf::createInteger(1, value ? 1 : 0, comment, flags);
}

Ptr makeVariable(std::uint64_t nBits, const std::string &comment, unsigned flags) {
    return Leaf::createVariable(nBits, comment, flags);
}

Ptr makeExistingVariable(std::uint64_t nBits, std::uint64_t id, const std::string &comment,
                         unsigned flags) {
    return Leaf::createExistingVariable(nBits, id, comment, flags);
}

Ptr makeMemory(std::uint64_t addressWidth, std::uint64_t valueWidth, const std::string &comment,
               unsigned flags) {
    return Leaf::createMemory(addressWidth, valueWidth, comment, flags);
}

Ptr makeExistingMemory(std::uint64_t addressWidth, std::uint64_t valueWidth, std::uint64_t id,
                       const std::string &comment, unsigned flags) {
    return Leaf::createExistingMemory(addressWidth, valueWidth, id, comment, flags);
}

// The factories pass 0 as the width, so the width rules derive it from the operands. They return
// what create gives, which may be a constant or one of the operands and not a node of the named
// operator.
#define OMBER_SYMBOLIC_FACTORY1(name, op)                                  \
    Ptr name(const Ptr &a, const std::string &comment, unsigned flags) { \
        return Interior::create(0, op, a, comment, flags);               \
    }
#define OMBER_SYMBOLIC_FACTORY2(name, op)                                                \
    Ptr name(const Ptr &a, const Ptr &b, const std::string &comment, unsigned flags) { \
        return Interior::create(0, op, a, b, comment, flags);                          \
    }
#define OMBER_SYMBOLIC_FACTORY3(name, op)                                                  \
    Ptr name(const Ptr &a, const Ptr &b, const Ptr &c, const std::string &comment,      \
             unsigned flags) {                                                           \
        return Interior::create(0, op, a, b, c, comment, flags);                         \
    }

OMBER_SYMBOLIC_FACTORY2(makeAdd, OpAdd)
OMBER_SYMBOLIC_FACTORY2(makeBooleanAnd, OpBooleanAnd)
OMBER_SYMBOLIC_FACTORY2(makeAsr, OpAsr)
OMBER_SYMBOLIC_FACTORY2(makeAnd, OpAnd)
OMBER_SYMBOLIC_FACTORY2(makeOr, OpOr)
OMBER_SYMBOLIC_FACTORY2(makeXor, OpXor)
OMBER_SYMBOLIC_FACTORY2(makeConcat, OpConcat)
OMBER_SYMBOLIC_FACTORY2(makeEq, OpEq)
OMBER_SYMBOLIC_FACTORY3(makeExtract, OpExtract)
OMBER_SYMBOLIC_FACTORY1(makeInvert, OpInvert)
OMBER_SYMBOLIC_FACTORY3(makeIte, OpIte)
OMBER_SYMBOLIC_FACTORY1(makeLssb, OpLssb)
OMBER_SYMBOLIC_FACTORY1(makeMssb, OpMssb)
OMBER_SYMBOLIC_FACTORY2(makeNe, OpNe)
OMBER_SYMBOLIC_FACTORY1(makeNegate, OpNegate)
OMBER_SYMBOLIC_FACTORY2(makeBooleanOr, OpBooleanOr)
OMBER_SYMBOLIC_FACTORY2(makeRead, OpRead)
OMBER_SYMBOLIC_FACTORY2(makeRol, OpRol)
OMBER_SYMBOLIC_FACTORY2(makeRor, OpRor)
OMBER_SYMBOLIC_FACTORY2(makeSignedDiv, OpSignedDiv)
OMBER_SYMBOLIC_FACTORY2(makeSet, OpSet)
OMBER_SYMBOLIC_FACTORY3(makeSet, OpSet)
OMBER_SYMBOLIC_FACTORY2(makeSignExtend, OpSignExtend)
OMBER_SYMBOLIC_FACTORY2(makeSignedGe, OpSignedGe)
OMBER_SYMBOLIC_FACTORY2(makeSignedGt, OpSignedGt)
OMBER_SYMBOLIC_FACTORY2(makeShl0, OpShl0)
OMBER_SYMBOLIC_FACTORY2(makeShl1, OpShl1)
OMBER_SYMBOLIC_FACTORY2(makeShr0, OpShr0)
OMBER_SYMBOLIC_FACTORY2(makeShr1, OpShr1)
OMBER_SYMBOLIC_FACTORY2(makeSignedLe, OpSignedLe)
OMBER_SYMBOLIC_FACTORY2(makeSignedLt, OpSignedLt)
OMBER_SYMBOLIC_FACTORY2(makeSignedMod, OpSignedMod)
OMBER_SYMBOLIC_FACTORY2(makeSignedMul, OpSignedMul)
OMBER_SYMBOLIC_FACTORY2(makeDiv, OpDiv)
OMBER_SYMBOLIC_FACTORY2(makeExtend, OpExtend)
OMBER_SYMBOLIC_FACTORY2(makeGe, OpGe)
OMBER_SYMBOLIC_FACTORY2(makeGt, OpGt)
OMBER_SYMBOLIC_FACTORY2(makeLe, OpLe)
OMBER_SYMBOLIC_FACTORY2(makeLt, OpLt)
OMBER_SYMBOLIC_FACTORY2(makeMod, OpMod)
OMBER_SYMBOLIC_FACTORY2(makeMul, OpMul)
OMBER_SYMBOLIC_FACTORY3(makeWrite, OpWrite)
OMBER_SYMBOLIC_FACTORY1(makeZerop, OpZerop)

//------------------------------------------------------------------------------------------------
// Simplification: the driver that runs on every new interior node, its generic rewrites, and
// the simplifiers of the arithmetic operators.
//------------------------------------------------------------------------------------------------
namespace {

inline Interior *asInterior(const Ptr &node) { return interiorOf(getRawPointer(node)); }

// Null for variables, memory states and interior nodes, so a simplifier can test for a constant
// and get at its bits in one step. The pointer doesn't own the leaf; the node that holds it must
// stay alive.
inline Leaf *asConstant(const Ptr &node) {
    return node->isNumber() ? static_cast<Leaf *>(getRawPointer(node)) : nullptr;
}

// The width @p nBits as the size operand of an extension: 8 bits while it fits, else 32.
Ptr widthConstant(std::uint64_t nBits) { return makeInteger(nBits < 256 ? 8 : 32, nBits); }

// @p node zero-extended to @p nBits bits (itself when already that wide); the extension's size
// is a constant of @p sizeBits bits, or of widthConstant's width when 0.
Ptr zeroExtended(const Ptr &node, std::uint64_t nBits, std::uint64_t sizeBits = 0) {
    if (node->nBits() == nBits)
        return node;
    // Goes through create, so a constant is extended on the spot instead of leaving an extension
    // node behind.
    return Interior::create(0, OpExtend, sizeBits ? makeInteger(sizeBits, nBits) : widthConstant(nBits), node);
}

const std::uint64_t ALL_ONES = UINT64_MAX;

// A one-operand operator over a constant: @p op applied to a copy of its bits, carrying the
// node's comment and flags. Null for any other operand.
template <class Op>
Ptr foldOperand(Interior *node, Op op) {
    const Leaf *k = asConstant(node->children()[0]);
    if (!k)
        return Ptr();
    // The bits are copied before the change because the constant may be shared by other
    // expressions.
    BitVector bits = k->bits();
    op(bits);
    return makeConstant(bits, node->comment(), node->flags());
}

} // namespace

//------------------------------------------------------------------------------------------------
// Driver
//------------------------------------------------------------------------------------------------

Ptr Interior::simplifyTop() {
    Ptr node = self();
    while (Interior *in = asInterior(node)) {
        // One pass: the operator's steps in order; the first that changes the node ends it.
        Ptr next;
        const Interior *cur = in;
        // Records the result of a step that produced another node and tells the caller to end the
        // pass. The steps in the switch are joined with ||, so the later ones run just when the
        // earlier ones left the node as it was.
        auto changed = [&](const Ptr &result) {
            if (getRawPointer(result) == cur)
                return false;
            next = result;
            return true;
        };
        // Flattens, sorts and, if wanted, drops identity operands, as one step. If nothing
        // applies, each part hands back its own input, so the final pointer is still the current
        // node. The locals keep the intermediate nodes alive meanwhile.
        auto chain = [&](bool withIdentity, std::uint64_t v) -> Ptr {
            InteriorPtr flat = cur->associative();
            InteriorPtr sorted = flat->commutative();
            if (withIdentity)
                return sorted->identity(v);
            return sorted;
        };
        switch (cur->getOperator()) {
            case OpAdd:
                if (changed(cur->rewrite(AddSimplifier())) || changed(chain(true, 0)) ||
                    changed(cur->foldConstants(AddSimplifier())))
                    break;
                return node;
            case OpAnd:
            case OpBooleanAnd:
                // All ones leaves the other operand of a bitwise "and" as it is, so it is the
                // identity here, as 0 is for "or" and addition and 1 for the product.
                if (changed(chain(true, ALL_ONES)) || changed(cur->foldConstants(AndSimplifier())) ||
                    changed(cur->rewrite(AndSimplifier())))
                    break;
                return node;
            case OpOr:
            case OpBooleanOr:
                if (changed(chain(true, 0)) || changed(cur->foldConstants(OrSimplifier())) ||
                    changed(cur->rewrite(OrSimplifier())))
                    break;
                return node;
            case OpXor: {
                // Flattening and sorting aren't steps of their own here. If they changed
                // something, foldConstants returns the sorted copy even when it folds nothing, and
                // that differs from the current node. The same holds for OpConcat and OpSignedMul
                // below.
                InteriorPtr sorted = cur->associative()->commutative();
                if (changed(sorted->foldConstants(XorSimplifier())) ||
                    changed(cur->rewrite(XorSimplifier())))
                    break;
                return node;
            }
            case OpConcat:
                // A concatenation is flattened but not sorted, since the order of its operands
                // decides which bits they supply.
                if (changed(cur->associative()->foldConstants(ConcatSimplifier())) ||
                    changed(cur->rewrite(ConcatSimplifier())))
                    break;
                return node;
            case OpEq:
                if (changed(cur->commutative()) || changed(cur->rewrite(EqSimplifier())))
                    break;
                return node;
            case OpNe:
                // Inequality gets its operands put in order and nothing more; two constants aren't
                // compared here.
                if (changed(cur->commutative()))
                    break;
                return node;
            case OpSet:
                if (changed(chain(false, 0)) || changed(cur->rewrite(SetSimplifier())))
                    break;
                return node;
            case OpSignedMul:
                if (changed(cur->associative()->commutative()->foldConstants(SmulSimplifier())))
                    break;
                return node;
            case OpMul:
                if (changed(chain(true, 1)) || changed(cur->foldConstants(UmulSimplifier())))
                    break;
                return node;
            case OpInvert:
                if (changed(cur->involutary()) || changed(cur->rewrite(InvertSimplifier())))
                    break;
                return node;
            case OpNegate:
                if (changed(cur->involutary()) || changed(cur->rewrite(NegateSimplifier())))
                    break;
                return node;
            case OpAsr:
                if (changed(cur->additiveNesting()) || changed(cur->rewrite(AsrSimplifier())))
                    break;
                return node;
            case OpShl0:
            case OpShl1:
                // Nested shifts are merged first, so the simplifier's rewrite sees the outermost
                // amount as the total. The flag passed on is the bit that is shifted in.
                if (changed(cur->additiveNesting()) ||
                    changed(cur->rewrite(ShlSimplifier(OpShl1 == cur->getOperator()))))
                    break;
                return node;
            case OpShr0:
            case OpShr1:
                if (changed(cur->additiveNesting()) ||
                    changed(cur->rewrite(ShrSimplifier(OpShr1 == cur->getOperator()))))
                    break;
                return node;
            case OpRead:
            case OpWrite:
                return node;
            default: {
                // The operators whose one step is their simplifier's rewrite.
                Ptr r;
                switch (cur->getOperator()) {
                    case OpExtract: r = cur->rewrite(ExtractSimplifier()); break;
                    case OpIte: r = cur->rewrite(IteSimplifier()); break;
                    case OpLssb: r = cur->rewrite(LssbSimplifier()); break;
                    case OpMssb: r = cur->rewrite(MssbSimplifier()); break;
                    case OpNoop: r = cur->rewrite(NoopSimplifier()); break;
                    case OpRol: r = cur->rewrite(RolSimplifier()); break;
                    case OpRor: r = cur->rewrite(RorSimplifier()); break;
                    case OpSignedDiv: r = cur->rewrite(SdivSimplifier()); break;
                    case OpSignExtend: r = cur->rewrite(SextendSimplifier()); break;
                    case OpSignedGe: r = cur->rewrite(SgeSimplifier()); break;
                    case OpSignedGt: r = cur->rewrite(SgtSimplifier()); break;
                    case OpSignedLe: r = cur->rewrite(SleSimplifier()); break;
                    case OpSignedLt: r = cur->rewrite(SltSimplifier()); break;
                    case OpSignedMod: r = cur->rewrite(SmodSimplifier()); break;
                    case OpDiv: r = cur->rewrite(UdivSimplifier()); break;
                    case OpExtend: r = cur->rewrite(UextendSimplifier()); break;
                    case OpGe: r = cur->rewrite(UgeSimplifier()); break;
                    case OpGt: r = cur->rewrite(UgtSimplifier()); break;
                    case OpLe: r = cur->rewrite(UleSimplifier()); break;
                    case OpLt: r = cur->rewrite(UltSimplifier()); break;
                    case OpMod: r = cur->rewrite(UmodSimplifier()); break;
                    case OpZerop: r = cur->rewrite(ZeropSimplifier()); break;
                    default: TINDLE_NOT_REACHABLE("invalid operator");
                }
                if (changed(r))
                    break;
                return node;
            }
        }
        // Until this point node kept the current expression alive for the raw pointer cur. The
        // assignment may release it, so cur must not be used after it.
        node = next;
    }
    return node;
}

//------------------------------------------------------------------------------------------------
// Generic rewrites
//------------------------------------------------------------------------------------------------

Ptr Interior::rewrite(const Simplifier &simplifier) const {
    if (Ptr r = simplifier.rewrite(const_cast<Interior *>(this)))
        return r;
    return self();
}

// Replaces each run of adjacent constants by one constant. With the operands x, 3, 4 of an
// addition the run 3, 4 becomes 7, leaving x + 7. Runs are folded where they stand, so it also
// suits a concatenation, where the order counts.
Ptr Interior::foldConstants(const Simplifier &simplifier) const {
    const Nodes &c = children_;
    // Most nodes have no two adjacent constants: look before building anything.
    std::size_t first = 0;
    while (first + 1 < c.size() && !(c[first]->isNumber() && c[first + 1]->isNumber()))
        ++first;
    if (first + 1 >= c.size())
        return self();

    Nodes out(c.begin(), c.begin() + first);
    bool changed = false;
    for (std::size_t i = first; i < c.size();) {
        std::size_t end = i;
        while (end < c.size() && c[end]->isNumber())
            ++end;
        if (end - i >= 2) {
            // The simplifier may decline with null, for instance when a product would be wider
            // than 64 bits. The run is then kept as it was and doesn't count as a change.
            if (Ptr folded = simplifier.fold(c.begin() + i, c.begin() + end)) {
                out.push_back(folded);
                changed = true;
            } else {
                out.insert(out.end(), c.begin() + i, c.begin() + end);
            }
            i = end;
        } else {
            out.push_back(c[i++]);
        }
    }
    if (!changed)
        return self();
    if (1 == out.size())
        return out[0];
    // Built by the constructor and not by create, because the driver takes the result through
    // another pass anyway. Giving the width makes the constructor check that folding has preserved
    // it.
    return Ptr(new Interior(nBits_, op_, out, comment_));
}

// Turns (a + (b + c)) + d into the four operands a, b, c, d. Without a nested use of the same
// operator it returns the node itself, as the driver needs.
InteriorPtr Interior::associative() const {
    const Nodes &c = children_;
    auto nested = [this](const Ptr &child) {
        const Interior *in = asInterior(child);
        return in && in->op_ == op_;
    };
    if (std::none_of(c.begin(), c.end(), nested))
        return InteriorPtr(const_cast<Interior *>(this));

    // The nested nodes' children in left-to-right order, to any depth.
    Nodes out;
    std::vector<Ptr> work(c.rbegin(), c.rend());  // a stack: the next element last
    while (!work.empty()) {
        Ptr next = work.back();
        work.pop_back();
        if (nested(next)) {
            const Nodes &g = asInterior(next)->children_;
            // The children go in backwards, so the first of them is on top and is looked at next.
            // That keeps the order from left to right, which matters for a concatenation.
            work.insert(work.end(), g.rbegin(), g.rend());
        } else {
            out.push_back(next);
        }
    }
    return InteriorPtr(new Interior(nBits_, op_, out, comment_));
}

InteriorPtr Interior::commutative() const {
    const Nodes &c = children_;
    // The test comes first so that an ordered node is returned as it is. A sorted copy on each
    // call would look like a change to the driver every time.
    if (std::is_sorted(c.begin(), c.end(), commutative_order))
        return InteriorPtr(const_cast<Interior *>(this));
    Nodes sorted(c);
    std::sort(sorted.begin(), sorted.end(), commutative_order);
    return InteriorPtr(new Interior(nBits_, op_, sorted, comment_));
}

// Drops the operands that are the operator's identity v. Each child is compared at its own width,
// so all ones means 0xff for an 8-bit child and 0xffff for a 16-bit one.
Ptr Interior::identity(std::uint64_t v) const {
    // All ones is the identity of a child only when the 64 bits of v cover its whole width.
    auto isIdentity = [v](const Ptr &child) {
        const Leaf *k = asConstant(child);
        if (!k)
            return false;
        const BitVector &bits = k->bits();
        if (bits.size() <= 64)
            return bits.toInteger() == (bits.size() == 64 ? v : v & ((1ull << bits.size()) - 1));
        if (ALL_ONES == v)
            return false;
        // For children wider than 64 bits, the low 64 bits must equal v and the rest must be
        // clear.
        return bits.toInteger(Tindle::Container::BitRange::baseSize(0, 64)) == v &&
               bits.isAllClear(Tindle::Container::BitRange::baseSize(64, bits.size() - 64));
    };
    const Nodes &c = children_;
    if (std::none_of(c.begin(), c.end(), isIdentity))
        return self();

    Nodes kept;
    for (const Ptr &child : c) {
        if (!isIdentity(child))
            kept.push_back(child);
    }
    // Nothing but identities was left, as in 0 + 0, so the result is the identity at the node's
    // width.
    if (kept.empty())
        return makeInteger(nBits_, v, comment_);
    // A product is wider than its factors, so the remaining operand has to be brought to the
    // node's width: an 8-bit x times an 8-bit 1 becomes x zero-extended to 16 bits. For the other
    // operators the widths agree already and the operand itself is returned.
    if (1 == kept.size())
        return zeroExtended(kept[0], nBits_);
    InteriorPtr smaller(new Interior(0, op_, kept, comment_));
    // Dropping a factor narrows a product, and the node must keep its width. With 8-bit x, y and 1
    // the product of x and y has 16 bits instead of 24, so the node stays as it is.
    if (smaller->nBits() == nBits_)
        return smaller;
    return self();
}

// Applying the operator twice gives the original back, as in the negation of a negation. The
// driver uses it for OpInvert and OpNegate.
Ptr Interior::involutary() const {
    if (1 == children_.size()) {
        if (const Interior *in = asInterior(children_[0])) {
            if (in->op_ == op_ && 1 == in->children_.size())
                return in->children_[0];
        }
    }
    return self();
}

// Shifting by a and then by b in the same way equals one shift by a + b. Both nodes must have the
// same operator, so the same direction and the same bits shifted in.
Ptr Interior::additiveNesting() const {
    const Interior *nested = children_.size() > 1 ? asInterior(children_[1]) : nullptr;
    if (!nested || nested->op_ != op_)
        return self();
    // Written as in the invariant's report.
    TINDLE_REQUIRE(nested->nChildren()==nChildren());
    TINDLE_REQUIRE(nested->nBits()==nBits());
    // One bit wider than the wider amount: the sum of two amounts never wraps, so a total of
    // the value's width or more still shifts everything out.
    const Ptr &a = children_[0], &b = nested->children_[0];
    // Amounts of 8 bits holding 200 and 100 are added at 9 bits and give 300. At 8 bits the sum
    // would wrap to 44, and a shift of a wide value would then keep bits that should be gone.
    const std::uint64_t w = std::max(a->nBits(), b->nBits()) + 1;
    Ptr sum = Interior::create(0, OpAdd, zeroExtended(a, w), zeroExtended(b, w));
    return Ptr(new Interior(nBits_, op_, sum, nested->children_[1], comment_));
}

Ptr Interior::unaryNoOp() const { return 1 == children_.size() ? children_[0] : self(); }

//------------------------------------------------------------------------------------------------
// Simplifiers
//------------------------------------------------------------------------------------------------

Ptr Simplifier::fold(Nodes::const_iterator, Nodes::const_iterator) const { return Ptr(); }
Ptr Simplifier::rewrite(Interior *) const { return Ptr(); }

namespace {

typedef Tindle::Container::BitRange BitRange;

// The run of constants combined bit by bit, starting from all ones or all zeros.
Ptr foldBitwise(Nodes::const_iterator begin, Nodes::const_iterator end, bool start,
                BitVector &(BitVector::*op)(const BitVector &)) {
    // The start value must be neutral for the operation: all ones for "and", all zeros for "or"
    // and "xor". The callers below pass it along with the operation.
    BitVector acc((*begin)->nBits(), start);
    unsigned flags = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        (acc.*op)(asConstant(*i)->bits());
        flags |= (*i)->flags();
    }
    return makeConstant(acc, "", flags);
}

// @p node itself when it already carries @p comment, else a copy of it that carries it: a node
// that other expressions hold keeps its own comment.
Ptr withComment(const Ptr &node, const std::string &comment) {
    if (node->comment() == comment)
        return node;
    // Uses the constructor directly, so the copy keeps its shape and isn't simplified again.
    if (const Interior *in = asInterior(node))
        return Ptr(new Interior(in->nBits(), in->getOperator(), in->children(), comment,
                                in->flags()));
    const Leaf *leaf = static_cast<const Leaf *>(getRawPointer(node));
    if (leaf->isNumber())
        return makeConstant(leaf->bits(), comment, leaf->flags());
    if (leaf->isMemory())
        return makeExistingMemory(leaf->addressBits(), leaf->nBits(), leaf->nameId(), comment,
                                  leaf->flags());
    // The copy reuses the name number, so it still stands for the same variable; a fresh number
    // would make it an unrelated one.
    return makeExistingVariable(leaf->nBits(), leaf->nameId(), comment, leaf->flags());
}

Ptr makeExtraction(std::uint64_t begin, std::uint64_t end, const Ptr &x) {
    // Through create an extraction of the full width comes back as x itself, so callers needn't
    // treat that case apart.
    return Interior::create(0, OpExtract, makeInteger(32, begin), makeInteger(32, end), x);
}

// A shift or rotation amount compared with a width, read through its bit vector so that
// amounts of any width are understood: any set bit above bit 63 is at least the width.
bool amountAtLeast(const Leaf *amount, std::uint64_t w) {
    const BitVector &bits = amount->bits();
    const std::uint64_t n = bits.size();
    if (n > 64 && !bits.isAllClear(BitRange::baseSize(64, n - 64)))
        return true;
    return bits.toInteger(BitRange::baseSize(0, std::min<std::uint64_t>(n, 64))) >= w;
}

// The amount modulo @p w (not 0), computed on the whole vector.
std::uint64_t amountModulo(const Leaf *amount, std::uint64_t w) {
    const BitVector &bits = amount->bits();
    const std::uint64_t n = bits.size();
    unsigned __int128 r = 0;
    // Works from the highest 64-bit word down, as in long division. The remainder stays below w,
    // so shifting it up by 64 bits still fits in 128. For the 72-bit amount 2^64 + 1 and w = 5,
    // the upper word leaves 1, and then (2^64 + 1) mod 5 gives 2.
    for (std::uint64_t hi = ((n + 63) / 64) * 64; hi > 0; hi -= 64) {
        const std::uint64_t lo = hi - 64;
        const std::uint64_t word =
            bits.toInteger(BitRange::baseSize(lo, std::min<std::uint64_t>(n, hi) - lo));
        r = ((r << 64) | word) % w;
    }
    return static_cast<std::uint64_t>(r);
}

// The amount when below @p w, else @p w.
std::uint64_t clampedAmount(const Leaf *amount, std::uint64_t w) {
    // Shifting by w already moves each bit out, so larger amounts can be cut to w without changing
    // the result.
    return amountAtLeast(amount, w) ? w : amount->bits().toInteger(
                                              BitRange::baseSize(0, std::min<std::uint64_t>(
                                                                        amount->nBits(), 64)));
}

} // namespace

Ptr AndSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldBitwise(begin, end, true, &BitVector::bitwiseAnd);
}

Ptr OrSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldBitwise(begin, end, false, &BitVector::bitwiseOr);
}

Ptr XorSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldBitwise(begin, end, false, &BitVector::bitwiseXor);
}

Ptr AndSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    for (const Ptr &child : c) {
        const Leaf *k = asConstant(child);
        // One constant with no bit set decides the whole "and", whatever the other operands are.
        if (k && k->bits().isAllClear())
            return makeInteger(node->nBits(), 0, node->comment(), k->flags());
    }
    if (c.size() >= 2) {
        for (std::size_t i = 1; i < c.size(); ++i) {
            // If all operands are equivalent the result is the first of them, as x & x is x. One
            // operand that differs is enough to leave the node alone.
            if (!c[0]->isEquivalentTo(c[i]))
                return Ptr();
        }
        return c[0];
    }
    return 1 == c.size() ? c[0] : Ptr();
}

Ptr OrSimplifier::rewrite(Interior *node) const {
    for (const Ptr &child : node->children()) {
        const Leaf *k = asConstant(child);
        // No clear bit means all ones, which decides an "or" regardless of the other operands.
        if (k && !k->bits().leastSignificantClearBit())
            return makeConstant(k->bits(), node->comment(), k->flags());
    }
    return Ptr();
}

Ptr XorSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    const std::size_t n = c.size();
    std::vector<bool> removed(n, false);
    bool anyRemoved = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            // Equal operands cancel in pairs and each partner is used once, so three copies of x
            // leave one. The operands x, y, x, z become y, z. No solver is used, so just provable
            // equality by structure or value counts.
            if (!removed[j] && c[i]->mustEqual(c[j], nullptr)) {
                removed[i] = removed[j] = true;
                anyRemoved = true;
                break;
            }
        }
    }
    if (!anyRemoved)
        return Ptr();
    Nodes rest;
    for (std::size_t i = 0; i < n; ++i) {
        if (!removed[i])
            rest.push_back(c[i]);
    }
    if (rest.empty())
        return makeInteger(node->nBits(), 0, node->comment());
    return Interior::create(0, node->getOperator(), rest, node->comment());
}

Ptr InvertSimplifier::rewrite(Interior *node) const {
    return foldOperand(node, [](BitVector &bits) { bits.invert(); });
}

Ptr ConcatSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    std::uint64_t total = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i)
        total += (*i)->nBits();
    BitVector acc(total);
    unsigned flags = 0;
    // The first operand supplies the highest bits, so the position starts at the top and moves
    // down by the width of each constant. The 8-bit constants 0x12 and 0x34 give the 16-bit
    // 0x1234.
    std::uint64_t hi = total;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        const std::uint64_t w = (*i)->nBits(), lo = hi - w;
        acc.copy(BitRange::baseSize(lo, w), asConstant(*i)->bits(), BitRange::baseSize(0, w));
        flags |= (*i)->flags();
        hi = lo;
    }
    return makeConstant(acc, "", flags);
}

Ptr ConcatSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    if (c.empty())
        return Ptr();
    // Recognises a value that was cut into pieces and put together again. Going from the last
    // operand, the lowest bits, upwards, each piece must begin where the one before ended:
    // (extract 8 16 x) followed by (extract 0 8 x) gives back a 16-bit x.
    std::uint64_t offset = 0;
    Ptr source;
    for (std::size_t i = c.size(); i > 0; --i) {
        const Interior *part = asInterior(c[i - 1]);
        if (!part || OpExtract != part->getOperator())
            break;
        const Ptr &from_node = part->children()[0];
        const Leaf *from = asConstant(from_node);
        if (!from)
            break;
        TINDLE_REQUIRE(from_node->nBits() <= 8*sizeof offset);
        const Ptr &x = part->children()[2];
        // The source must be as wide as the whole concatenation, since otherwise the result would
        // have another width than the node it replaces.
        if (from->toInt() != offset || x->nBits() != node->nBits())
            break;
        if (!source)
            source = x;
        else if (!x->mustEqual(source, nullptr))
            break;
        offset += part->nBits();
    }
    // The loop stops at the first piece that doesn't fit, which leaves the offset short of the
    // node's width. Just a complete cover returns the source.
    return offset == node->nBits() ? source : Ptr();
}

Ptr ExtractSimplifier::rewrite(Interior *node) const {
    const Ptr &from_node = node->children()[0], &to_node = node->children()[1];
    const Ptr &x = node->children()[2];
    TINDLE_REQUIRE(!from_node->isNumber() || from_node->nBits() <= 8*sizeof(size_t));
    TINDLE_REQUIRE(!to_node->isNumber() || to_node->nBits() <= 8*sizeof(size_t));
    std::uint64_t from = from_node->toInt();
    const std::uint64_t to = to_node->toInt(), w = x->nBits();
    // A range that reaches past the top bit of the operand is left unsimplified.
    if (from >= to || to > w)
        return Ptr();

    if (const Leaf *k = asConstant(x)) {
        BitVector bits(to - from);
        bits.copy(bits.hull(), k->bits(), BitRange::baseSize(from, to - from));
        return makeConstant(bits, node->comment(), node->flags());
    }
    if (0 == from && to == w)
        return x;

    const Interior *xi = asInterior(x);
    if (xi && OpConcat == xi->getOperator()) {
        // Picks the parts of the concatenation that overlap the range, from the lowest part up.
        // Taking bits 4 to 12 of two 8-bit parts a and b, with b the lower one, collects (extract
        // 4 8 b) and (extract 0 4 a). Meanwhile from moves up to the next bit still needed.
        Nodes pieces;
        std::uint64_t partAt = 0;
        const Nodes &parts = xi->children();
        for (std::size_t i = parts.size(); i > 0; --i) {
            const Ptr &part = parts[i - 1];
            const std::uint64_t partEnd = partAt + part->nBits();
            if (partEnd <= from) {
                // wholly below the range
            } else if (partAt >= to) {
                break;
            } else if (partAt < from && partEnd > to) {
                pieces.push_back(makeExtraction(from - partAt, to - partAt, part));
                from = to;
            } else if (partAt < from) {
                pieces.push_back(makeExtraction(from - partAt, part->nBits(), part));
                from = partEnd;
            } else if (partEnd > to) {
                // Parts below have moved from up to their own end, so a part that reaches this
                // branch begins exactly there.
                TINDLE_REQUIRE(partAt == from);
                pieces.push_back(makeExtraction(0, to - partAt, part));
                break;
            } else {
                TINDLE_REQUIRE(partEnd <= to);
                pieces.push_back(part);
                from = partEnd;
            }
            partAt = partEnd;
        }
        if (1 == pieces.size())
            return withComment(pieces[0], node->comment());
        // Pieces were gathered from the low end, while a concatenation lists the high bits first.
        std::reverse(pieces.begin(), pieces.end());
        return Interior::create(0, OpConcat, pieces, node->comment());
    }
    if (xi && OpExtract == xi->getOperator()) {
        const Leaf *ib = asConstant(xi->children()[0]), *ie = asConstant(xi->children()[1]);
        if (ib && ie) {
            const std::uint64_t base = ib->toInt();
            // The inner range's start is added to both bounds, so two extractions become one: bits
            // 2 to 5 of (extract 8 16 y) are bits 10 to 13 of y.
            return Interior::create(0, OpExtract, makeInteger(32, from + base),
                                    makeInteger(32, to + base), xi->children()[2],
                                    node->comment());
        }
    }
    // Taking exactly the original bits back out of a zero extension undoes it.
    if (xi && 0 == from && OpExtend == xi->getOperator() && to == xi->children()[1]->nBits())
        return xi->children()[1];
    return Ptr();
}


// Adds two shift amounts at a width that holds both their sum and v, the width of the shifted
// value. Null means that no such width of at most 64 bits was found or that an amount is missing,
// and the caller then leaves the nested shifts as they are.
Ptr ShiftSimplifier::combine_strengths(Ptr s1, Ptr s2, std::uint64_t v) const {
    if (!s1 || !s2)
        return Ptr();
    const std::uint64_t b = std::max(s1->nBits(), s2->nBits());
    std::uint64_t nv = 1;
    if (v > 1) {
        // The bits of the smallest power of two not below v.
        std::uint64_t log2 = 0;
        while (log2 < 64 && (std::uint64_t(1) << log2) < v)
            ++log2;
        // For v = 32 the loop stops at 5, and 6 bits are needed to hold 32 itself. Two 3-bit
        // amounts are then added at 6 bits, since their own sum would need just 4.
        nv = log2 + 1;
    }
    // One bit wider than the wider strength, so that the sum never wraps.
    const std::uint64_t w = std::max(b + 1, nv);
    if (w > 64)
        return Ptr();
    // The extensions' size is a 32-bit constant here (additiveNesting's is 8 bits wide).
    return Interior::create(0, OpAdd, zeroExtended(s1, w, 32), zeroExtended(s2, w, 32));
}

namespace {

// The rules the two logical shift directions share; @p left tells the direction.
Ptr rewriteShift(const ShiftSimplifier &s, Interior *inode, bool left) {
    const Ptr &sa = inode->children()[0], &x = inode->children()[1];
    const std::uint64_t w = inode->nBits();
    const bool f = s.newbits;
    const Leaf *sa_leaf = asConstant(sa);
    if (sa_leaf) {
        if (const Leaf *k = asConstant(x)) {
            BitVector bits = k->bits();
            // The amount is cut to the width, so shifting a constant by more than its width leaves
            // nothing but shifted-in bits.
            const std::uint64_t n = clampedAmount(sa_leaf, w);
            if (left)
                bits.shiftLeft(n, f);
            else
                bits.shiftRight(n, f);
            return makeConstant(bits, inode->comment(), inode->flags());
        }
    }
    const Interior *xi = asInterior(x);
    if (xi && xi->getOperator() == inode->getOperator()) {
        if (Ptr c = s.combine_strengths(sa, xi->children()[0], xi->nBits()))
            return Interior::create(0, inode->getOperator(), c, xi->children()[1]);
    }
    if (!sa_leaf)
        return Ptr();
    // No bit of x survives a shift by its width or more, so the result is known even though x
    // isn't.
    if (amountAtLeast(sa_leaf, w))
        return makeConstant(BitVector(w, f), inode->comment(), left ? 0 : inode->flags());
    if (sa_leaf->bits().isAllClear())
        return x;
    // Read through the vector: the amount may be wider than 64 bits with a small value.
    const std::uint64_t n = clampedAmount(sa_leaf, w);
    TINDLE_REQUIRE(n>0 && n<inode->nBits());
    // A shift by a known amount is rewritten as a concatenation, which lets the rules for OpConcat
    // and OpExtract work on it. For an 8-bit x and amount 3, left gives bits 0 to 5 of x above 3
    // fill bits, and right gives 3 fill bits above bits 3 to 8 of x. Ends are exclusive.
    Ptr fill = makeConstant(BitVector(n, f));
    if (left)
        return Interior::create(0, OpConcat, makeExtraction(0, w - n, x), fill);
    return Interior::create(0, OpConcat, fill, makeExtraction(n, w, x));
}

// The rotations of constants, and rotations by a multiple of the width.
Ptr rewriteRotate(Interior *node, bool left) {
    const Leaf *sa = asConstant(node->children()[0]);
    if (!sa)
        return Ptr();
    const Ptr &x = node->children()[1];
    const std::uint64_t w = x->nBits(), n = amountModulo(sa, w);
    if (const Leaf *k = asConstant(x)) {
        BitVector bits = k->bits();
        // A left rotation by n is a right rotation by w - n: for 8 bits, left by 3 is right by 5.
        // When n is 0 it stays 0 and doesn't become w.
        bits.rotateRight(left && n ? w - n : n);
        return makeConstant(bits, node->comment(), node->flags());
    }
    // Rotating by a multiple of the width changes nothing, so the operand itself is the result
    // even when its value is unknown.
    return 0 == amountModulo(sa, node->nBits()) ? x : Ptr();
}

} // namespace

Ptr ShlSimplifier::rewrite(Interior *node) const { return rewriteShift(*this, node, true); }
Ptr ShrSimplifier::rewrite(Interior *node) const { return rewriteShift(*this, node, false); }

Ptr AsrSimplifier::rewrite(Interior *inode) const {
    TINDLE_REQUIRE(2==inode->nChildren());
    const Leaf *sa = asConstant(inode->children()[0]), *k = asConstant(inode->children()[1]);
    if (!sa || !k)
        return Ptr();
    BitVector bits = k->bits();
    const std::uint64_t w = bits.size();
    // The bit shifted in is the sign bit, set when the highest set bit is the top one. The 8-bit
    // 0x90 shifted by 2 gives 0xe4. An operand of 0 has no set bit, so the test for one must come
    // before get().
    bits.shiftRight(clampedAmount(sa, w), bits.mostSignificantSetBit() &&
                                              bits.mostSignificantSetBit().get() == w - 1);
    return makeConstant(bits, inode->comment(), inode->flags());
}

Ptr RolSimplifier::rewrite(Interior *node) const { return rewriteRotate(node, true); }
Ptr RorSimplifier::rewrite(Interior *node) const { return rewriteRotate(node, false); }

//------------------------------------------------------------------------------------------------
// Comparison, conditional, set and bit-search simplifiers
//------------------------------------------------------------------------------------------------

namespace {

// A comparison of two constants by @p holds of their three-way order, or true for equal
// operands when the order is not strict.
Ptr rewriteComparison(Interior *node, bool isSigned, bool (*holds)(int), bool reflexive) {
    const Ptr &a = node->children()[0], &b = node->children()[1];
    const Leaf *ka = asConstant(a), *kb = asConstant(b);
    if (ka && kb) {
        const int order =
            isSigned ? ka->bits().compareSigned(kb->bits()) : ka->bits().compare(kb->bits());
        return makeBoolean(holds(order), node->comment(), node->flags());
    }
    // Without constants, equal operands still settle the comparisons that allow equality, so x <=
    // x is true. A strict comparison of equal operands is left as it is.
    if (reflexive && a->mustEqual(b, nullptr))
        return makeBoolean(true, node->comment(), node->flags());
    return Ptr();
}

bool isEqualOrder(int order) { return 0 == order; }
bool isGe(int order) { return order >= 0; }
bool isGt(int order) { return order > 0; }
bool isLe(int order) { return order <= 0; }
bool isLt(int order) { return order < 0; }

// The index of the least or most significant set bit of a constant operand.
Ptr rewriteBitSearch(Interior *node, bool least) {
    const Leaf *k = asConstant(node->children()[0]);
    if (!k)
        return Ptr();
    Tindle::Optional<std::uint64_t> bit =
        least ? k->bits().leastSignificantSetBit() : k->bits().mostSignificantSetBit();
    if (bit)
        return makeInteger(node->nBits(), bit.get(), node->comment());
    // A constant without a set bit gives 0, the same index as for a constant whose bit 0 is found.
    return makeInteger(node->nBits(), 0, node->comment(), node->flags());
}

} // namespace

Ptr EqSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, false, isEqualOrder, true);
}
Ptr SgeSimplifier::rewrite(Interior *node) const { return rewriteComparison(node, true, isGe, true); }
Ptr SgtSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, true, isGt, false);
}
Ptr SleSimplifier::rewrite(Interior *node) const { return rewriteComparison(node, true, isLe, true); }
Ptr SltSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, true, isLt, false);
}
Ptr UgeSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, false, isGe, true);
}
Ptr UgtSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, false, isGt, false);
}
Ptr UleSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, false, isLe, true);
}
Ptr UltSimplifier::rewrite(Interior *node) const {
    return rewriteComparison(node, false, isLt, false);
}

Ptr ZeropSimplifier::rewrite(Interior *node) const {
    const Leaf *k = asConstant(node->children()[0]);
    if (!k)
        return Ptr();
    return makeBoolean(k->bits().isAllClear(), node->comment(), node->flags());
}

Ptr IteSimplifier::rewrite(Interior *node) const {
    const Ptr &cond = node->children()[0], &a = node->children()[1], &b = node->children()[2];
    if (const Leaf *k = asConstant(cond)) {
        if (k->nBits() != 1)
            throw Exception(toStr(node->getOperator()) +
                            " operator's first argument (condition) should be one bit wide");
        // The operand order is condition, value if true, value if false.
        return k->bits().isAllClear() ? b : a;
    }
    // If both alternatives are the same, the condition doesn't matter and can be dropped even when
    // it is unknown.
    return a->isEquivalentTo(b) ? a : Ptr();
}

Ptr SetSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    if (1 == c.size())
        return c[0];
    Nodes members;
    for (const Ptr &child : c) {
        bool repeated = false;
        for (const Ptr &m : members) {
            // Compares with the members kept so far, so the first of several equal ones stays and
            // the order of the rest is unchanged. The work grows with the square of the number of
            // members.
            if (child->mustEqual(m, nullptr)) {
                repeated = true;
                break;
            }
        }
        if (!repeated)
            members.push_back(child);
    }
    // Nothing was repeated, so null is returned; a rebuilt set of the same members would look like
    // a change to the driver.
    if (members.size() == c.size())
        return Ptr();
    if (1 == members.size())
        return members[0];
    return Interior::create(0, node->getOperator(), members, node->comment());
}

Ptr LssbSimplifier::rewrite(Interior *node) const { return rewriteBitSearch(node, true); }
Ptr MssbSimplifier::rewrite(Interior *node) const { return rewriteBitSearch(node, false); }

Ptr NoopSimplifier::rewrite(Interior *node) const {
    return 1 == node->nChildren() ? node->children()[0] : Ptr();
}

// Turns a set into a chain of conditionals on a new 32-bit variable, which is free to take any
// value and so can pick any member. An expression that isn't a set is returned as it is.
Ptr setToIte(const Ptr &expr) {
    TINDLE_NOT_NULL(expr);
    const Interior *iset = asInterior(expr);
    if (!iset || OpSet != iset->getOperator())
        return expr;
    TINDLE_REQUIRE(iset->nChildren() >= 1);
    Ptr selector = makeVariable(32);
    const Nodes &members = iset->children();
    Ptr result = members.back();
    // Built from the last member outwards. For members p, q, r the result is r unless the selector
    // is 2, which picks q, or 1, which picks p. With one member the loop doesn't run and that
    // member is the result.
    for (std::size_t k = members.size() - 1; k >= 1; --k) {
        Ptr cond = Interior::create(0, OpEq, selector, makeInteger(32, k));
        result = Interior::create(0, OpIte, cond, members[k - 1], result);
    }
    return result;
}

//------------------------------------------------------------------------------------------------
// Arithmetic simplifiers
//------------------------------------------------------------------------------------------------

Ptr AddSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    // The sum is kept at the operands' width, so it wraps around: the 8-bit constants 200 and 100
    // give 44.
    BitVector sum((*begin)->nBits());
    unsigned flags = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        sum.add(asConstant(*i)->bits());
        flags |= (*i)->flags();
    }
    return makeConstant(sum, "", flags);
}

Ptr AddSimplifier::rewrite(Interior *node) const {
    const Nodes &c = node->children();
    const std::size_t n = c.size();

    // Phase 1: x + -x is 0 and x + ~x is all ones (a decrement of the adjustment). Only the
    // second of a pair is looked at as the negation or complement, unless it is a leaf.
    BitVector adjustment(node->nBits());
    auto areDuals = [&adjustment](Ptr a, Ptr b) {
        TINDLE_NOT_NULL(a);
        TINDLE_NOT_NULL(b);
        TINDLE_REQUIRE(a->nBits()==b->nBits());
        if (!asInterior(b))
            std::swap(a, b);
        const Interior *bi = asInterior(b);
        if (!bi)
            return false;
        // Two's complement makes x + -x exactly 0, so this pair leaves nothing behind in the sum.
        if (OpNegate == bi->getOperator()) {
            TINDLE_REQUIRE(1==bi->nChildren());
            return a->isEquivalentTo(bi->children()[0]);
        }
        if (OpInvert == bi->getOperator() && a->isEquivalentTo(bi->children()[0])) {
            // x + ~x has all bits set, which is -1: for 8 bits, 5 + 250 is 255. The pair is
            // removed and the adjustment lowered by one to make up for it. It must be changed just
            // when the pair is really matched, since the caller then removes both operands.
            adjustment.decrement();
            return true;
        }
        return false;
    };
    // Nothing to cancel without a negation or complement among the operands.
    bool candidate = false;
    for (const Ptr &child : c) {
        const Interior *in = asInterior(child);
        if (in && (OpNegate == in->getOperator() || OpInvert == in->getOperator()))
            candidate = true;
    }
    if (!candidate)
        return Ptr();

    std::vector<bool> removed(n, false);
    bool anyRemoved = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        for (std::size_t j = i + 1; j < n && !removed[j]; ++j) {
            if (areDuals(c[i], c[j])) {
                removed[i] = removed[j] = true;
                anyRemoved = true;
                break;
            }
        }
    }
    if (anyRemoved) {
        Nodes rest;
        for (std::size_t i = 0; i < n; ++i) {
            if (!removed[i])
                rest.push_back(c[i]);
        }
        // The -1 of each complemented pair comes back as one constant. In 8 bits x + ~x + 3 leaves
        // 3 and 255, and create folds them to 2.
        if (!adjustment.isAllClear())
            rest.push_back(makeConstant(adjustment));
        if (rest.empty())
            return makeInteger(node->nBits(), 0, node->comment());
        if (1 == rest.size())
            return rest[0];
        return Interior::create(0, OpAdd, rest, node->comment());
    }

    // Phase 2: -(a + b) + c is -a + -b + c.
    Nodes terms;
    bool changed = false;
    for (const Ptr &child : c) {
        const Interior *neg = asInterior(child);
        const Interior *sum = neg && OpNegate == neg->getOperator() && 1 == neg->nChildren()
                                  ? asInterior(neg->children()[0])
                                  : nullptr;
        // Splitting the negated sum sets its terms free, so that a later pass can cancel them
        // against others: -(a + b) + a first becomes -a + -b + a, and then -b.
        if (sum && OpAdd == sum->getOperator()) {
            for (const Ptr &x : sum->children())
                terms.push_back(Interior::create(0, OpNegate, x));
            changed = true;
        } else {
            terms.push_back(child);
        }
    }
    if (!changed)
        return Ptr();
    return Interior::create(0, OpAdd, terms, node->comment());
}

Ptr NegateSimplifier::rewrite(Interior *node) const {
    return foldOperand(node, [](BitVector &bits) { bits.negate(); });
}

namespace {

// The product of a run of constants, each sign- or zero-extended to the product's width, when
// that width is at most 64 bits.
Ptr foldProduct(Nodes::const_iterator begin, Nodes::const_iterator end, bool isSigned) {
    // The widths are added up first, because the result must be as wide as the product node's
    // rules demand. Beyond 64 bits the machine's multiplication can't hold it, and null leaves the
    // constants unfolded.
    std::uint64_t total = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        total += (*i)->nBits();
        if (total > 64)
            return Ptr();
    }
    std::uint64_t product = 1;
    unsigned flags = 0;
    for (Nodes::const_iterator i = begin; i != end; ++i) {
        std::uint64_t value = (*i)->toInt();
        const std::uint64_t w = (*i)->nBits();
        // Fills the bits above the operand's width with its sign before multiplying. The 8-bit
        // 0xfe is -2, and times an 8-bit 3 it gives -6, which is 0xfffa in 16 bits. The test for w
        // below 64 keeps the shift within the type's width.
        if (isSigned && w < 64 && (value >> (w - 1)) & 1)
            value |= ~0ull << w;
        product *= value;
        flags |= (*i)->flags();
    }
    return makeInteger(total, product, "", flags);
}

// A constant of at most 64 bits as a signed value.
std::int64_t signedValue(const Leaf *k) {
    std::uint64_t value = k->toInt();
    const std::uint64_t w = k->nBits();
    if (w < 64 && (value >> (w - 1)) & 1)
        value |= ~0ull << w;
    return static_cast<std::int64_t>(value);
}

// The quotient or remainder of two constants of at most 64 bits, the divisor not zero; null
// otherwise. The most negative value divided by -1 gives itself and the remainder 0, without
// the overflow of the machine's division.
Ptr foldDivision(Interior *node, bool isSigned, bool remainder) {
    const Leaf *a = asConstant(node->children()[0]);
    const Leaf *b = node->nChildren() == 2 ? asConstant(node->children()[1]) : nullptr;
    // A zero divisor leaves the node as it is, so the division stays in the expression and isn't
    // carried out here.
    if (!a || !b || a->nBits() > 64 || b->nBits() > 64 || 0 == b->toInt())
        return Ptr();
    std::uint64_t result;
    if (isSigned) {
        const std::int64_t x = signedValue(a), y = signedValue(b);
        if (INT64_MIN == x && -1 == y)
            result = remainder ? 0 : static_cast<std::uint64_t>(x);
        else
            result = static_cast<std::uint64_t>(remainder ? x % y : x / y);
    } else {
        result = remainder ? a->toInt() % b->toInt() : a->toInt() / b->toInt();
    }
    // Takes the dividend's width for a quotient and the divisor's for a remainder, as adjustWidth
    // does, so the constant fits where the node stood.
    return makeInteger(remainder ? b->nBits() : a->nBits(), result, node->comment(),
                       node->flags());
}

// The extensions: a no-op at the value's width, a constant extended or cut, a narrowing as the
// extraction of the low bits.
Ptr extend(Interior *node, bool isSigned) {
    const Ptr &v = node->children()[1];
    const std::uint64_t w = node->nBits();
    if (v->nBits() == w)
        return v;
    if (const Leaf *k = asConstant(v)) {
        BitVector bits(w);
        if (isSigned) {
            bits.signExtend(k->bits());
        } else {
            // Copies as many bits as both widths have. The vector starts out clear, so a wider
            // result has zeros above them, and a narrower one loses the high bits.
            const std::uint64_t n = std::min(w, v->nBits());
            bits.copy(Tindle::Container::BitRange::baseSize(0, n), k->bits(),
                      Tindle::Container::BitRange::baseSize(0, n));
        }
        return makeConstant(bits, node->comment(), node->flags());
    }
    if (w < v->nBits())
        return Interior::create(0, OpExtract, makeInteger(32, 0), makeInteger(32, w), v,
                                node->comment());
    // Widening an operand that isn't constant can't be reduced further, so the extension node
    // stays.
    return Ptr();
}

} // namespace

Ptr SmulSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldProduct(begin, end, true);
}

Ptr UmulSimplifier::fold(Nodes::const_iterator begin, Nodes::const_iterator end) const {
    return foldProduct(begin, end, false);
}

Ptr SdivSimplifier::rewrite(Interior *node) const { return foldDivision(node, true, false); }
Ptr SmodSimplifier::rewrite(Interior *node) const { return foldDivision(node, true, true); }
Ptr UdivSimplifier::rewrite(Interior *node) const { return foldDivision(node, false, false); }
Ptr UmodSimplifier::rewrite(Interior *node) const { return foldDivision(node, false, true); }

Ptr SextendSimplifier::rewrite(Interior *node) const { return extend(node, true); }
Ptr UextendSimplifier::rewrite(Interior *node) const { return extend(node, false); }

} // namespace SymbolicExpr
} // namespace BinaryAnalysis
} // namespace omber
