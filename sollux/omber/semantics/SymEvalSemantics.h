// Symbolic-evaluation semantics: the semantic domain whose values are the dataflow library's
// expression trees.
//
// The symbolic evaluator runs one instruction through an architecture's dispatcher over these
// classes to learn, for each of the instruction's assignments, the tree of the value it writes:
//   - every register read yields a variable node for the register's abstract location at the
//     instruction's address, every memory read a "deref" node over the address tree;
//   - every operation of the operator set builds one operation node over its operands' trees,
//     without computing or simplifying anything;
//   - every register or memory write stores the written tree in the caller's result map under
//     the assignment that writes that location (writes to locations that no assignment names
//     are dropped).
// Nothing is kept from one instruction to the next except what the caller keeps in its map.
//
// Widths. Trees carry their own sizes; value widths are kept only as far as the framework needs
// them:
//   - a value made from a number has the width it was given, a value made from a tree reports
//     64 bits whatever the tree, and copy() changes the width only when asked;
//   - undefined_(n) is a 32-bit value holding n as a constant: the default value of a read only
//     carries the width to read, which a memory read takes as the size of its "deref" node.
// Derived operations of the operator base that compute with widths (the comparisons above all)
// therefore see 64 for every value made by an operation; the unsigned less-than is built here
// instead, from bits no higher than its operands' width. Whether several memory writes of one
// instruction need more than one assignment is left to the dispatchers: here they all go to the
// one assignment that writes memory.
//
// None of these classes is locked; one evaluator thread uses one state, its values and its
// result map at a time.
#ifndef OMBER_SYM_EVAL_SEMANTICS_H
#define OMBER_SYM_EVAL_SEMANTICS_H

#include "omber/semantics/BaseSemantics2.h"

#include "Absloc.h"
#include "Address.h"
#include "Architecture.h"
#include "Assignment.h"
#include "Instruction.h"
#include "TrxAST.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace SymEvalSemantics {

/** The caller's answer: the tree that each assignment of the instruction writes. */
typedef std::map<Travex::Assignment::Ptr, Travex::AST::Ptr, Travex::AssignmentPtrValueComp>
    ResultMap;
/** Which assignment writes each location: a register's location, or the one memory location. */
typedef std::map<Travex::Absloc, Travex::Assignment::Ptr> WriterMap;

////////////////////////////////////////////////////////////////////////////////////////////////
// Values
////////////////////////////////////////////////////////////////////////////////////////////////

class SValue;
typedef Tindle::SharedPointer<SValue> SValuePtr;

/** A semantic value holding (and sharing) a dataflow expression tree. */
class SValue : public BaseSemantics::SValue {
    Travex::AST::Ptr expr;

protected:
    explicit SValue(const Travex::AST::Ptr &tree);
    SValue(std::size_t nbits, std::uint64_t number);

public:
    virtual ~SValue() {}

    /** A 64-bit value holding @p tree. */
    static SValuePtr instance(const Travex::AST::Ptr &tree);
    /** An @p nbits wide value whose tree is the constant @p number of size @p nbits. */
    static SValuePtr instance(std::size_t nbits, std::uint64_t number);
    /** The same value as one of this domain; a null value or one of another domain is a
     *  violated precondition. */
    static SValuePtr promote(const BaseSemantics::SValuePtr &value);

    /** 32 bits wide, holding @p nbits as a constant of size 32. */
    virtual BaseSemantics::SValuePtr undefined_(std::size_t nbits) const;
    /** An unspecified bottom node; @p nbits is not used. */
    virtual BaseSemantics::SValuePtr unspecified_(std::size_t nbits) const;
    /** A bottom node; @p nbits is not used. */
    virtual BaseSemantics::SValuePtr bottom_(std::size_t nbits) const;
    virtual BaseSemantics::SValuePtr number_(std::size_t nbits, std::uint64_t number) const;
    virtual BaseSemantics::SValuePtr boolean_(bool value) const;
    /** The same tree; 64 bits wide when @p new_width is 0. */
    virtual BaseSemantics::SValuePtr copy(std::size_t new_width = 0) const;
    /** Values of this domain are never merged: calling it is a violated precondition. */
    virtual Tindle::Optional<BaseSemantics::SValuePtr>
    createOptionalMerge(const BaseSemantics::SValuePtr &other,
                        const BaseSemantics::MergerPtr &merger, SMTSolver *solver) const;
    virtual bool isBottom() const;
    virtual bool is_number() const;
    /** The constant's value; a tree that is not a constant is a violated precondition. */
    virtual std::uint64_t get_number() const;
    /** Writes nothing: trees print themselves. */
    virtual void print(std::ostream &, BaseSemantics::Formatter &) const {}

    /** A new owner of the value's tree. */
    virtual Travex::AST::Ptr get_expression() const { return expr; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Register state
////////////////////////////////////////////////////////////////////////////////////////////////

class RegisterStateAST;
typedef boost::shared_ptr<RegisterStateAST> RegisterStateASTPtr;

/** Stores nothing: a read names the register's location, a write lands in the result map.
 *  Which location a descriptor stands for depends on the architecture, so the architecture
 *  subclasses below are the ones to use. */
class RegisterStateAST : public BaseSemantics::RegisterState {
public:
    RegisterStateAST(const BaseSemantics::SValuePtr &protoval,
                     const RegisterDictionary *regdict);
    virtual ~RegisterStateAST() {}

    static RegisterStateASTPtr instance(const BaseSemantics::SValuePtr &protoval,
                                        const RegisterDictionary *regdict);
    /** The same state as a RegisterStateAST; a null state or one of another kind is a violated
     *  precondition. */
    static RegisterStateASTPtr promote(const BaseSemantics::RegisterStatePtr &state);

    virtual BaseSemantics::RegisterStatePtr create(const BaseSemantics::SValuePtr &protoval,
                                                   const RegisterDictionary *regdict) const;
    // A state serves one instruction and holds nothing: copying, clearing or zeroing it means
    // the caller is not the symbolic evaluation.
    virtual BaseSemantics::RegisterStatePtr clone() const;
    virtual void clear();
    virtual void zero();
    /** Changes nothing and answers true. */
    virtual bool merge(const BaseSemantics::RegisterStatePtr &other,
                       BaseSemantics::RiscOperators *ops);
    // The framework's reads and writes lack the instruction's address and the result map; the
    // state forwards to the two below instead.
    virtual BaseSemantics::SValuePtr readRegister(const RegisterDescriptor &reg,
                                                  const BaseSemantics::SValuePtr &dflt,
                                                  BaseSemantics::RiscOperators *ops);
    virtual void writeRegister(const RegisterDescriptor &reg,
                               const BaseSemantics::SValuePtr &value,
                               BaseSemantics::RiscOperators *ops);
    /** Writes nothing. */
    virtual void print(std::ostream &, BaseSemantics::Formatter &) const {}

    /** The abstract location of @p reg; only an architecture subclass knows it. */
    virtual Travex::Absloc convert(const RegisterDescriptor &reg);

    /** A variable node for the register's location at @p addr, as a 64-bit value. Stored
     *  values are never looked at. */
    BaseSemantics::SValuePtr readRegister(const RegisterDescriptor &reg, Travex::Address addr);
    /** Stores the tree of @p value as the result of the assignment that writes the register;
     *  nothing happens when no assignment writes it. */
    void writeRegister(const RegisterDescriptor &reg, const BaseSemantics::SValuePtr &value,
                       ResultMap &results, WriterMap &writers);
};

/** What the three architecture states share: they make states of their own kind. */
template <class Derived> class RegisterStateASTOf : public RegisterStateAST {
public:
    RegisterStateASTOf(const BaseSemantics::SValuePtr &protoval, const RegisterDictionary *regdict)
        : RegisterStateAST(protoval, regdict) {}
    virtual ~RegisterStateASTOf() {}

    static RegisterStateASTPtr instance(const BaseSemantics::SValuePtr &protoval,
                                        const RegisterDictionary *regdict) {
        return RegisterStateASTPtr(new Derived(protoval, regdict));
    }
    virtual BaseSemantics::RegisterStatePtr create(const BaseSemantics::SValuePtr &protoval,
                                                   const RegisterDictionary *regdict) const {
        return instance(protoval, regdict);
    }
};

/** AArch64 descriptors, over the registers of Travex::aarch64. */
class RegisterStateASTARM64 : public RegisterStateASTOf<RegisterStateASTARM64> {
public:
    RegisterStateASTARM64(const BaseSemantics::SValuePtr &protoval,
                          const RegisterDictionary *regdict)
        : RegisterStateASTOf(protoval, regdict) {}
    virtual ~RegisterStateASTARM64() {}
    virtual Travex::Absloc convert(const RegisterDescriptor &reg);
};

/** 32-bit PowerPC descriptors, over the registers of Travex::ppc32. */
class RegisterStateASTPPC32 : public RegisterStateASTOf<RegisterStateASTPPC32> {
public:
    RegisterStateASTPPC32(const BaseSemantics::SValuePtr &protoval,
                          const RegisterDictionary *regdict)
        : RegisterStateASTOf(protoval, regdict) {}
    virtual ~RegisterStateASTPPC32() {}
    virtual Travex::Absloc convert(const RegisterDescriptor &reg);
};

/** 64-bit PowerPC descriptors, over the registers of Travex::ppc64. */
class RegisterStateASTPPC64 : public RegisterStateASTOf<RegisterStateASTPPC64> {
public:
    RegisterStateASTPPC64(const BaseSemantics::SValuePtr &protoval,
                          const RegisterDictionary *regdict)
        : RegisterStateASTOf(protoval, regdict) {}
    virtual ~RegisterStateASTPPC64() {}
    virtual Travex::Absloc convert(const RegisterDescriptor &reg);
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Memory state
////////////////////////////////////////////////////////////////////////////////////////////////

class MemoryStateAST;
typedef boost::shared_ptr<MemoryStateAST> MemoryStateASTPtr;

/** Stores nothing: a read is a "deref" node over the address, a write lands in the result map
 *  under the one assignment that writes memory. */
class MemoryStateAST : public BaseSemantics::MemoryState {
public:
    MemoryStateAST(const BaseSemantics::SValuePtr &addrProtoval,
                   const BaseSemantics::SValuePtr &valProtoval)
        : BaseSemantics::MemoryState(addrProtoval, valProtoval) {}
    virtual ~MemoryStateAST() {}

    static MemoryStateASTPtr instance(const BaseSemantics::SValuePtr &addrProtoval,
                                      const BaseSemantics::SValuePtr &valProtoval);
    /** The same state as a MemoryStateAST; a null state or one of another kind is a violated
     *  precondition. */
    static MemoryStateASTPtr promote(const BaseSemantics::MemoryStatePtr &state);

    virtual BaseSemantics::MemoryStatePtr create(const BaseSemantics::SValuePtr &addrProtoval,
                                                 const BaseSemantics::SValuePtr &valProtoval) const;
    virtual BaseSemantics::MemoryStatePtr clone() const;
    virtual void clear();
    /** Changes nothing and answers true. */
    virtual bool merge(const BaseSemantics::MemoryStatePtr &other,
                       BaseSemantics::RiscOperators *addrOps,
                       BaseSemantics::RiscOperators *valOps);
    /** A read of as many bits as @p dflt holds as its number (see SValue::undefined_). */
    virtual BaseSemantics::SValuePtr readMemory(const BaseSemantics::SValuePtr &address,
                                                const BaseSemantics::SValuePtr &dflt,
                                                BaseSemantics::RiscOperators *addrOps,
                                                BaseSemantics::RiscOperators *valOps);
    // Lacks the result map: the state forwards to the write below instead.
    virtual void writeMemory(const BaseSemantics::SValuePtr &addr,
                             const BaseSemantics::SValuePtr &value,
                             BaseSemantics::RiscOperators *addrOps,
                             BaseSemantics::RiscOperators *valOps);
    /** Writes nothing. */
    virtual void print(std::ostream &, BaseSemantics::Formatter &) const {}

    /** A 64-bit value whose tree is a "deref" node of size @p nbits over the address tree.
     *  Earlier writes are never looked at. */
    BaseSemantics::SValuePtr readMemory(const BaseSemantics::SValuePtr &address,
                                        std::size_t nbits);
    /** Records the address tree in the output region of the assignment that writes memory and
     *  stores the value's tree as its result; nothing happens when no assignment writes
     *  memory. A later write replaces both. @p nbits is not used. */
    void writeMemory(const BaseSemantics::SValuePtr &addr, const BaseSemantics::SValuePtr &value,
                     ResultMap &results, WriterMap &writers, std::size_t nbits);
};

////////////////////////////////////////////////////////////////////////////////////////////////
// State
////////////////////////////////////////////////////////////////////////////////////////////////

class StateAST;
typedef boost::shared_ptr<StateAST> StateASTPtr;

/** The state of one instruction's evaluation: the caller's result map (which must outlive the
 *  state), the instruction and, worked out once at creation, which of the instruction's
 *  assignments writes each location. */
class StateAST : public BaseSemantics::State {
    ResultMap &results;
    Travex::Architecture arch;
    Travex::Address addr;
    Travex::Brennac::Instruction instruction;
    WriterMap writers;

public:
    StateAST(ResultMap &results, Travex::Address addr, Travex::Architecture arch,
             const Travex::Brennac::Instruction &instruction,
             const BaseSemantics::RegisterStatePtr &registers,
             const BaseSemantics::MemoryStatePtr &memory);
    virtual ~StateAST() {}

    static StateASTPtr instance(ResultMap &results, Travex::Address addr,
                                Travex::Architecture arch,
                                const Travex::Brennac::Instruction &instruction,
                                const BaseSemantics::RegisterStatePtr &registers,
                                const BaseSemantics::MemoryStatePtr &memory);
    /** The same state as a StateAST; a null state or one of another kind is a violated
     *  precondition. */
    static StateASTPtr promote(const BaseSemantics::StatePtr &state);

    using BaseSemantics::State::create;
    using BaseSemantics::State::readMemory;
    using BaseSemantics::State::writeMemory;

    virtual BaseSemantics::SValuePtr readRegister(const RegisterDescriptor &desc,
                                                  const BaseSemantics::SValuePtr &dflt,
                                                  BaseSemantics::RiscOperators *ops);
    virtual void writeRegister(const RegisterDescriptor &reg,
                               const BaseSemantics::SValuePtr &value,
                               BaseSemantics::RiscOperators *ops);
    /** Records the write with the width of @p value. */
    virtual void writeMemory(const BaseSemantics::SValuePtr &addr,
                             const BaseSemantics::SValuePtr &value,
                             BaseSemantics::RiscOperators *addrOps,
                             BaseSemantics::RiscOperators *valOps);

    virtual StateASTPtr create(ResultMap &results, Travex::Address addr,
                               Travex::Architecture arch,
                               const Travex::Brennac::Instruction &instruction,
                               const BaseSemantics::RegisterStatePtr &registers,
                               const BaseSemantics::MemoryStatePtr &memory) const;
    /** A read of @p nbits bits; @p dflt and the operator sets are not used. */
    virtual BaseSemantics::SValuePtr readMemory(const BaseSemantics::SValuePtr &address,
                                                const BaseSemantics::SValuePtr &dflt,
                                                BaseSemantics::RiscOperators *addrOps,
                                                BaseSemantics::RiscOperators *valOps,
                                                std::size_t nbits);
    virtual void writeMemory(const BaseSemantics::SValuePtr &addr,
                             const BaseSemantics::SValuePtr &value,
                             BaseSemantics::RiscOperators *addrOps,
                             BaseSemantics::RiscOperators *valOps, std::size_t nbits);

    /** The instruction's address and architecture, and the instruction, for the state's users. */
    Travex::Address get_addr() const { return addr; }
    Travex::Architecture get_arch() const { return arch; }
    const Travex::Brennac::Instruction &get_instruction() const { return instruction; }
    /** Which assignment writes each location. */
    const WriterMap &get_writers() const { return writers; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators
////////////////////////////////////////////////////////////////////////////////////////////////

/** Every operation builds one operation node over its operands' trees (addWithCarries a few),
 *  as a 64-bit value; register and memory access go through the current state. */
class RiscOperatorsAST : public BaseSemantics::RiscOperators {
public:
    explicit RiscOperatorsAST(const BaseSemantics::SValuePtr &protoval,
                              SMTSolver *solver = nullptr);
    explicit RiscOperatorsAST(const BaseSemantics::StatePtr &state, SMTSolver *solver = nullptr);
    virtual ~RiscOperatorsAST() {}

    /** An operator set over a prototypical value of this domain; the solver is kept, never
     *  used. */
    static BaseSemantics::RiscOperatorsPtr instance(const BaseSemantics::SValuePtr &protoval,
                                                    SMTSolver *solver = nullptr);
    /** An operator set whose current state is @p state (with a prototype of this domain). */
    static BaseSemantics::RiscOperatorsPtr instance(const BaseSemantics::StatePtr &state,
                                                    SMTSolver *solver = nullptr);

    virtual BaseSemantics::RiscOperatorsPtr create(const BaseSemantics::SValuePtr &protoval,
                                                   SMTSolver *solver = nullptr) const;
    virtual BaseSemantics::RiscOperatorsPtr create(const BaseSemantics::StatePtr &state,
                                                   SMTSolver *solver = nullptr) const;

    virtual BaseSemantics::SValuePtr number_(std::size_t nbits, std::uint64_t value);
    virtual BaseSemantics::SValuePtr boolean_(bool value);

    virtual BaseSemantics::SValuePtr and_(const BaseSemantics::SValuePtr &a,
                                          const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr or_(const BaseSemantics::SValuePtr &a,
                                         const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr xor_(const BaseSemantics::SValuePtr &a,
                                          const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr invert(const BaseSemantics::SValuePtr &a);
    /** An "extract" node of size end - begin (unsigned, unchecked) over a and the two bounds
     *  as 64-bit constants. */
    virtual BaseSemantics::SValuePtr extract(const BaseSemantics::SValuePtr &a, std::size_t begin,
                                             std::size_t end);
    virtual BaseSemantics::SValuePtr concat(const BaseSemantics::SValuePtr &a,
                                            const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr leastSignificantSetBit(const BaseSemantics::SValuePtr &a);
    virtual BaseSemantics::SValuePtr mostSignificantSetBit(const BaseSemantics::SValuePtr &a);
    virtual BaseSemantics::SValuePtr rotateLeft(const BaseSemantics::SValuePtr &a,
                                                const BaseSemantics::SValuePtr &amount);
    virtual BaseSemantics::SValuePtr rotateRight(const BaseSemantics::SValuePtr &a,
                                                 const BaseSemantics::SValuePtr &amount);
    virtual BaseSemantics::SValuePtr shiftLeft(const BaseSemantics::SValuePtr &a,
                                               const BaseSemantics::SValuePtr &amount);
    virtual BaseSemantics::SValuePtr shiftRight(const BaseSemantics::SValuePtr &a,
                                                const BaseSemantics::SValuePtr &amount);
    virtual BaseSemantics::SValuePtr shiftRightArithmetic(const BaseSemantics::SValuePtr &a,
                                                          const BaseSemantics::SValuePtr &amount);
    virtual BaseSemantics::SValuePtr equalToZero(const BaseSemantics::SValuePtr &a);
    virtual BaseSemantics::SValuePtr ite(const BaseSemantics::SValuePtr &selector,
                                         const BaseSemantics::SValuePtr &a,
                                         const BaseSemantics::SValuePtr &b);
    /** A "signExtend" node over a and @p nbits as a 64-bit constant. */
    virtual BaseSemantics::SValuePtr signExtend(const BaseSemantics::SValuePtr &a,
                                                std::size_t nbits);
    virtual BaseSemantics::SValuePtr add(const BaseSemantics::SValuePtr &a,
                                         const BaseSemantics::SValuePtr &b);
    /** The borrow out of a - b at w bits, w the wider operand's width: an "extract" node of
     *  size 1 taking bit w - 1 of (~a & b) | (~(a ^ b) & (a - b)). The other unsigned
     *  comparisons of the operator base are built on it. This set overrides it although the
     *  inherited one would serve in name: that one, seeing 64 bits for every value, is wrong
     *  for operands 2^63 or more apart. */
    virtual BaseSemantics::SValuePtr isUnsignedLessThan(const BaseSemantics::SValuePtr &a,
                                                        const BaseSemantics::SValuePtr &b);
    /** a + (b + c) with both operands one bit wider than a and b; @p carries receives bits 1 to
     *  w of a ^ b ^ sum (bit i the carry into bit i + 1), the result bits 0 to w - 1 of the sum,
     *  w being the width of a. */
    virtual BaseSemantics::SValuePtr addWithCarries(const BaseSemantics::SValuePtr &a,
                                                    const BaseSemantics::SValuePtr &b,
                                                    const BaseSemantics::SValuePtr &c,
                                                    BaseSemantics::SValuePtr &carries);
    virtual BaseSemantics::SValuePtr negate(const BaseSemantics::SValuePtr &a);
    virtual BaseSemantics::SValuePtr signedDivide(const BaseSemantics::SValuePtr &a,
                                                  const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr signedModulo(const BaseSemantics::SValuePtr &a,
                                                  const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr signedMultiply(const BaseSemantics::SValuePtr &a,
                                                    const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr unsignedDivide(const BaseSemantics::SValuePtr &a,
                                                    const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr unsignedModulo(const BaseSemantics::SValuePtr &a,
                                                    const BaseSemantics::SValuePtr &b);
    virtual BaseSemantics::SValuePtr unsignedMultiply(const BaseSemantics::SValuePtr &a,
                                                      const BaseSemantics::SValuePtr &b);
    /** The current state's read; the segment register and the condition are not used. */
    virtual BaseSemantics::SValuePtr readMemory(const RegisterDescriptor &segreg,
                                                const BaseSemantics::SValuePtr &address,
                                                const BaseSemantics::SValuePtr &dflt,
                                                const BaseSemantics::SValuePtr &condition);
    /** The current state's write; the segment register and the condition are not used. */
    virtual void writeMemory(const RegisterDescriptor &segreg,
                             const BaseSemantics::SValuePtr &address,
                             const BaseSemantics::SValuePtr &value,
                             const BaseSemantics::SValuePtr &condition);

    /** One operation node over a's tree, without a size. */
    BaseSemantics::SValuePtr createUnaryAST(Travex::Sollux::OMBEROperation::Op op,
                                            const BaseSemantics::SValuePtr &a);
    /** One operation node over a's and b's trees, in that order, without a size. */
    BaseSemantics::SValuePtr createBinaryAST(Travex::Sollux::OMBEROperation::Op op,
                                             const BaseSemantics::SValuePtr &a,
                                             const BaseSemantics::SValuePtr &b);
    /** One operation node of size @p size over a's, b's and c's trees, in that order. */
    BaseSemantics::SValuePtr createTernaryAST(Travex::Sollux::OMBEROperation::Op op,
                                              const BaseSemantics::SValuePtr &a,
                                              const BaseSemantics::SValuePtr &b,
                                              const BaseSemantics::SValuePtr &c,
                                              std::uint64_t size);
};

} // namespace SymEvalSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
