// The value domain of the jump-table bound analysis.
//
// A StridedInterval is a set of 64-bit signed integers {low, low + stride, ..., high}: a negative
// stride is the empty set, stride 0 the single value low. Every operation works in place on the
// small value. Arithmetic wraps as two's-complement 64-bit numbers do; where a result would wrap
// around the ends of the number line, or come out with its ends reversed, the operation answers
// `top` (everything) rather than a set that loses members.
#ifndef TRAVEX_VARNEL_BOUNDFACTDATA_H
#define TRAVEX_VARNEL_BOUNDFACTDATA_H

#include "Assignment.h"
#include "CFG.h"
#include "Instruction.h"
#include "TrxAST.h"
#include "entryIDs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class StridedInterval {
public:
    /** Every 64-bit integer: {1, least, greatest}. */
    static const StridedInterval top;
    /** The empty set: {-1, 0, 0}. */
    static const StridedInterval bottom;

    // constexpr so that top and bottom are set before any other file's static objects read them.
    constexpr StridedInterval() : stride(-1), low(0), high(0) {}
    constexpr StridedInterval(std::int64_t s, std::int64_t l, std::int64_t h) : stride(s), low(l), high(h) {}
    /** The constant v: {0, v, v}. */
    explicit constexpr StridedInterval(std::int64_t v) : stride(0), low(v), high(v) {}

    void Neg();
    void Not();
    void Add(const StridedInterval &o);
    void Sub(const StridedInterval &o);
    void And(const StridedInterval &o);
    void Or(const StridedInterval &o);
    void Xor(const StridedInterval &o);
    void Mul(const StridedInterval &o);
    void Div(const StridedInterval &o);
    void ShiftLeft(const StridedInterval &o);
    void ShiftRight(const StridedInterval &o);
    /** The least strided interval that holds the members of both. */
    void Join(const StridedInterval &o);
    /** The common members (o is not changed). */
    void Intersect(StridedInterval &o);
    /** Removes v when it is an end of the interval; members inside stay. */
    void DeleteElement(std::int64_t v);

    /** The number of steps from low to high: 0 when empty, 1 for a constant. */
    std::uint64_t size() const;
    bool IsConst() const { return stride == 0; }
    bool IsConst(std::int64_t v) const { return stride == 0 && low == v && high == v; }

    bool operator==(const StridedInterval &o) const {
        return stride == o.stride && low == o.low && high == o.high;
    }
    bool operator!=(const StridedInterval &o) const { return !(*this == o); }
    bool operator<(const StridedInterval &o) const;

    /** "stride[low,high] stride[low,high]": decimal, then hexadecimal in two's complement. */
    std::string format() const;
    /** The text of format() and a newline on the parsing debug channel. */
    void Print() const;

    std::int64_t stride;
    std::int64_t low;
    std::int64_t high;

private:
    bool empty() const { return stride < 0; }
    /** Sets the receiver from ends computed exactly; anything that does not fit as a strided
     *  interval of 64-bit numbers becomes top. */
    void setExact(__int128 s, __int128 l, __int128 h);
    /** Division by k > 0 or k < 0 (not 0) with the stride rule shared by Div and ShiftRight. */
    void divideBy(std::int64_t k);
};

// What the jump-table bound analysis knows at one node of its graph: bounds of expressions,
// relations between pairs of them, the comparison held in the flags, which expression each
// location holds, and a constant on top of the stack.
//
// Expressions are looked up by structural equality (AST::operator==), linearly and in map order,
// the first match winning; the maps themselves are ordered by the identity of the AST objects,
// so Print and the position-by-position comparison follow object addresses, not contents.
//
// Kept on purpose, as the analysis has always worked:
// - every upper-bounded fact drawn from a condition has 0 as its lower end, signed conditions
//   included, and c + 1 and c - 1 wrap as unsigned 64-bit numbers (so c = 0 gives the reversed
//   {1, 0, -1} on an edge no value follows); an unsigned condition's upper end of 2^63 or more
//   is MAX, as every value from 0 to MAX lies below it;
// - the PowerPC and AArch64 conditional branches (1391, 2361) read as jbe on the taken edge and
//   jnbe on the not-taken edge whatever their condition, and the PowerPC branches to the link and
//   count registers (1329, 1345) have no row: they print "Unhandled conditional jump type. entry
//   id is %d" on standard error and change nothing;
// - the bounds of `and` and of one-byte memory reads (BoundCalcVisitor) are heuristics.
class BoundFact {
public:
    typedef Travex::AST::Ptr ASTPtr;

    /** The entry identity one past the last: no instruction. */
    static constexpr unsigned noEntry = aarch64_last_id + 1;

    /** Mirror pairs (2 and 3, 4 and 5, 6 and 7, 8 and 9) differ in the lowest bit: a relation
     *  read with its sides exchanged has the other member of its pair. */
    enum RelationType : std::uint32_t {
        Equal = 0,
        NotEqual = 1,
        UnsignedLess = 2,
        UnsignedGreater = 3,
        UnsignedLessOrEqual = 4,
        UnsignedGreaterOrEqual = 5,
        SignedLess = 6,
        SignedGreater = 7,
        SignedLessOrEqual = 8,
        SignedGreaterOrEqual = 9
    };

    /** left, type, right. */
    struct Relation {
        Relation(ASTPtr l, ASTPtr r, RelationType t) : left(l), right(r), type(t) {}
        ASTPtr left;
        ASTPtr right;
        RelationType type;
    };

    /** The flags hold the comparison of element1 with element2, set by instruction id. */
    struct FlagPredicate {
        FlagPredicate() : valid(false), id(noEntry) {}
        /** An invalid receiver differs exactly from a valid other; two valid ones differ in id
         *  or in elements, which may also match crosswise. */
        bool operator!=(const FlagPredicate &o) const;

        bool valid;
        unsigned id;
        ASTPtr element1;
        ASTPtr element2;
    };

    typedef std::map<ASTPtr, std::unique_ptr<StridedInterval>> FactType;
    typedef std::map<ASTPtr, ASTPtr> AliasMap;

    BoundFact();
    BoundFact(const BoundFact &o);
    BoundFact &operator=(const BoundFact &o);
    ~BoundFact();

    bool operator!=(const BoundFact &o) const;
    /** The fact on the parsing debug channel. */
    void Print() const;

    /** The stored bound of an expression equal to ast (owned by the fact), or null. */
    StridedInterval *GetBound(const Travex::AST *ast) const;
    StridedInterval *GetBound(const ASTPtr &ast) const { return GetBound(ast.get()); }

    /** Sets the bound of ast, taking ownership of the interval. narrowing is true for facts
     *  that narrow what is known (conditions) and false when ast receives a new value. */
    void GenFact(const ASTPtr &ast, StridedInterval *bound, bool narrowing);
    /** Forgets the bound of ast and, unless narrowing, every relation that mentions it. */
    void KillFact(const ASTPtr &ast, bool narrowing);
    /** Narrows the bound of ast to its members in interval (or sets it when there is none). */
    void IntersectInterval(const ASTPtr &ast, StridedInterval interval);
    /** Removes v from the bound of ast when v is one of its ends. */
    void DeleteElementFromInterval(const ASTPtr &ast, std::int64_t v);
    /** Empties bounds, relations and aliases and forgets the predicate; the stack top stays. */
    void SetToBottom();
    /** Keeps what holds in both this fact and o (the block is not consulted). */
    void Meet(BoundFact &o, Travex::Varnel::Block *b);

    /** Exchanges what is known about a and b. */
    void SwapFact(const ASTPtr &a, const ASTPtr &b);
    /** Records that location holds expr, with the aliases substituted into expr; unless
     *  boundAlreadySet, a bound of expr becomes the bound of location. */
    void TrackAlias(ASTPtr expr, const ASTPtr &location, bool boundAlreadySet);
    /** The expression an equal location holds, or null. */
    ASTPtr GetAlias(const ASTPtr &ast) const;
    void InsertRelation(const ASTPtr &left, const ASTPtr &right, RelationType type);
    /** For a location holding X - Y + K with a relation between X and Y: a new interval
     *  {1, 0, K - 1} that the caller owns; otherwise null. */
    StridedInterval *ApplyRelations(const ASTPtr &location);
    /** For a location holding V minus V with its low k bits cleared: a new interval
     *  {1, 0, 2^k - 1} (k up to 62) that the caller owns; otherwise null. */
    StridedInterval *ApplyRelations2(const ASTPtr &location);
    void PushAConst(std::int64_t value);
    /** Moves the known stack-top constant into the bound of ast; false when none is known. */
    bool PopAConst(const ASTPtr &ast);

    /** Records in the predicate what the flag-setting assignment compares. */
    void SetPredicate(Travex::Assignment::Ptr assign, std::pair<ASTPtr, bool> expand);
    /** Moves the predicate's constant when a compared location is incremented by a constant. */
    void AdjustPredicate(const ASTPtr &location, const ASTPtr &expr);
    /** Narrows the fact on one edge of a conditional jump; false for an edge type that is not
     *  a conditional one. */
    bool ConditionalJumpBound(Travex::Brennac::Instruction insn, Travex::Varnel::EdgeTypeEnum type);

    FactType facts;
    std::vector<Relation> relations;
    AliasMap aliases;
    FlagPredicate predicate;
    std::int64_t stackTop;
    bool stackTopKnown;

private:
    FactType::iterator findFact(const Travex::AST *ast);
};

/** Finds the two compared elements inside the expansion of a flag-setting instruction: the
 *  innermost eqZero? node tells them. */
class ComparisonVisitor : public Travex::ASTVisitor {
public:
    using Travex::ASTVisitor::visit;

    ComparisonVisitor() {}
    virtual ~ComparisonVisitor() {}

    virtual ASTPtr visit(Travex::Sollux::OmberAST *);

    /** The first and second compared elements; null until found. */
    ASTPtr element1;
    ASTPtr element2;
};

#endif
