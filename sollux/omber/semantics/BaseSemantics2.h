// Base classes of instruction semantics: semantic values made from prototypes, register and
// memory states paired in a state, and the RISC operator set through which every instruction's
// effect is expressed.
//
// A semantic domain derives its value, states and operator set from these classes and supplies
// the pure operations. Everything the base classes do to values goes through the domain's
// virtual operations, so a domain that overrides one operation changes every operation built
// on it.
#ifndef OMBER_BASE_SEMANTICS2_H
#define OMBER_BASE_SEMANTICS2_H

#include "omber/semantics/Registers.h"
#include "omber/util/Optional.h"
#include "omber/util/SharedPointer.h"
#include "omber/util/SmallObject.h"

#include "QvAsmFloatType.h"
#include "QvAsmInstruction.h"
#include "SMTSolver.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

class SValue;
typedef Tindle::SharedPointer<SValue> SValuePtr;

class Merger;
typedef Tindle::SharedPointer<Merger> MergerPtr;

class RegisterState;
typedef boost::shared_ptr<RegisterState> RegisterStatePtr;

class MemoryState;
typedef boost::shared_ptr<MemoryState> MemoryStatePtr;

class State;
typedef boost::shared_ptr<State> StatePtr;

class RiscOperators;
typedef boost::shared_ptr<RiscOperators> RiscOperatorsPtr;

////////////////////////////////////////////////////////////////////////////////////////////////
// Print options
////////////////////////////////////////////////////////////////////////////////////////////////

/** Options handed to every print of the semantics classes. */
class Formatter {
protected:
    const RegisterDictionary *register_dictionary;
    bool hide_initial_values;
    std::string line_prefix;
    std::string indent_step;
    bool show_writers;
    bool show_properties;

public:
    Formatter()
        : register_dictionary(nullptr), hide_initial_values(false), indent_step("  "),
          show_writers(true), show_properties(true) {}
    virtual ~Formatter() {}

    /** Dictionary that names registers; null means the printed register state's own. */
    const RegisterDictionary *get_register_dictionary() const { return register_dictionary; }
    void set_register_dictionary(const RegisterDictionary *dict) { register_dictionary = dict; }

    /** Whether register printing leaves out registers that still hold their initial value. */
    bool get_hide_initial_values() const { return hide_initial_values; }
    void set_hide_initial_values(bool b) { hide_initial_values = b; }

    /** Text written at the start of every printed line. */
    const std::string &get_line_prefix() const { return line_prefix; }
    void set_line_prefix(const std::string &s) { line_prefix = s; }

    /** Text appended to the line prefix for each nested level. */
    const std::string &get_indent_step() const { return indent_step; }
    void set_indent_step(const std::string &s) { indent_step = s; }

    /** Whether register printing shows which addresses wrote each register. */
    bool get_show_writers() const { return show_writers; }
    void set_show_writers(bool b) { show_writers = b; }

    /** Whether register printing shows the read and write properties of each register. */
    bool get_show_properties() const { return show_properties; }
    void set_show_properties(bool b) { show_properties = b; }
};

/** An object paired with print options, so that the stream operator prints it with them.
 *  Built by the objects' with_format (or +); the object must be held by a shared pointer. */
template <class ObjectPtr> class ObjectWithFormatter {
    ObjectPtr obj;
    Formatter &fmt;

public:
    ObjectWithFormatter(const ObjectPtr &obj, Formatter &fmt) : obj(obj), fmt(fmt) {}
    std::ostream &print(std::ostream &stream) const {
        obj->print(stream, fmt);
        return stream;
    }
};

template <class ObjectPtr>
std::ostream &operator<<(std::ostream &stream, const ObjectWithFormatter<ObjectPtr> &x) {
    return x.print(stream);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Exceptions
////////////////////////////////////////////////////////////////////////////////////////////////

/** Recoverable error of instruction semantics, naming the instruction being processed. */
class Exception : public std::runtime_error {
public:
    /** The instruction being processed, or null. The dispatcher fills it in when it is null. */
    QvAsmInstruction *insn;

    Exception(const std::string &mesg, QvAsmInstruction *insn)
        : std::runtime_error(mesg), insn(insn) {}
    virtual ~Exception() noexcept {}

    /** Writes the message on one line; the instruction is not printed. */
    void print(std::ostream &) const;
};

/** An operation that the semantics classes do not provide. */
class NotImplemented : public Exception {
public:
    NotImplemented(const std::string &mesg, QvAsmInstruction *insn) : Exception(mesg, insn) {}
    virtual ~NotImplemented() noexcept {}
};

std::ostream &operator<<(std::ostream &, const Exception &);

////////////////////////////////////////////////////////////////////////////////////////////////
// Merge policy
////////////////////////////////////////////////////////////////////////////////////////////////

/** Policy for merging values and states. It carries nothing of its own: domains that need a
 *  policy derive from it, and states hold a null one unless a caller sets one. */
class Merger : public Tindle::SharedObject {
public:
    typedef MergerPtr Ptr;
    virtual ~Merger() {}
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Semantic values
////////////////////////////////////////////////////////////////////////////////////////////////

/** Abstract semantic value of some width in bits.
 *
 *  Values are made only through the virtual constructors of a prototypical value and are held
 *  by SValuePtr; the last holder frees them. */
class SValue : public Tindle::SharedObject,
               public Tindle::SharedFromThis<SValue>,
               public Tindle::SmallObject {
protected:
    std::size_t width;

    explicit SValue(std::size_t nbits) : width(nbits) {}
    SValue(const SValue &other)
        : Tindle::SharedObject(other), Tindle::SharedFromThis<SValue>(other),
          Tindle::SmallObject(other), width(other.width) {}

public:
    typedef SValuePtr Ptr;

    virtual ~SValue() {}

    /** A new value of this domain, @p nbits wide, standing for a value that is not defined. */
    virtual SValuePtr undefined_(std::size_t nbits) const = 0;
    /** A new value, @p nbits wide, standing for a value that is not specified. */
    virtual SValuePtr unspecified_(std::size_t nbits) const = 0;
    /** A new value, @p nbits wide, about which nothing is known. */
    virtual SValuePtr bottom_(std::size_t nbits) const = 0;
    /** A new concrete value. */
    virtual SValuePtr number_(std::size_t nbits, std::uint64_t number) const = 0;
    /** A new one-bit concrete value: 1 for true, 0 for false. */
    virtual SValuePtr boolean_(bool value) const { return number_(1, value ? 1 : 0); }
    /** A new value equal to this one; a @p new_width of 0 keeps the width. */
    virtual SValuePtr copy(std::size_t new_width = 0) const = 0;
    /** The merge of this value with @p other, when there is one. */
    virtual Tindle::Optional<SValuePtr> createOptionalMerge(const SValuePtr &other,
                                                            const MergerPtr &merger,
                                                            SMTSolver *solver) const = 0;
    virtual bool isBottom() const = 0;
    /** True when the value is concrete. */
    virtual bool is_number() const = 0;
    /** The concrete value; ask only after is_number said true. */
    virtual std::uint64_t get_number() const = 0;
    virtual std::size_t get_width() const { return width; }
    virtual void set_width(std::size_t nbits) { width = nbits; }
    virtual void print(std::ostream &, Formatter &) const = 0;
    /** Values of the base keep no comment. */
    virtual std::string get_comment() const { return std::string(); }
    virtual void set_comment(const std::string &) const {}

    typedef ObjectWithFormatter<SValuePtr> WithFormatter;

    /** This value (which a shared pointer must hold) paired with @p fmt. */
    WithFormatter with_format(Formatter &fmt) { return WithFormatter(sharedFromThis(), fmt); }
    WithFormatter operator+(Formatter &fmt) { return with_format(fmt); }
};

std::ostream &operator<<(std::ostream &, const SValue &);

////////////////////////////////////////////////////////////////////////////////////////////////
// Register state
////////////////////////////////////////////////////////////////////////////////////////////////

/** Abstract store of register values. */
class RegisterState : public boost::enable_shared_from_this<RegisterState> {
protected:
    MergerPtr merger_;
    SValuePtr protoval_;
    const RegisterDictionary *regdict;

    RegisterState(const SValuePtr &protoval, const RegisterDictionary *regdict)
        : protoval_(protoval), regdict(regdict) {
        TINDLE_NOT_NULL(protoval_);
    }

public:
    typedef RegisterStatePtr Ptr;

    virtual ~RegisterState() {}

    /** A new register state of the same kind over the given prototype and dictionary. */
    virtual RegisterStatePtr create(const SValuePtr &protoval,
                                    const RegisterDictionary *regdict) const = 0;
    /** A deep copy. */
    virtual RegisterStatePtr clone() const = 0;
    /** Forgets the stored register values. */
    virtual void clear() = 0;
    /** Gives the registers the value zero. */
    virtual void zero() = 0;
    /** Merges @p other into this state; true when this state changed. */
    virtual bool merge(const RegisterStatePtr &other, RiscOperators *ops) = 0;
    /** The register's value; @p dflt stands for the bits that are not stored. */
    virtual SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt,
                                   RiscOperators *ops) = 0;
    virtual void writeRegister(const RegisterDescriptor &reg, const SValuePtr &value,
                               RiscOperators *ops) = 0;
    virtual void print(std::ostream &, Formatter &) const = 0;

    MergerPtr get_merger() const { return merger_; }
    void set_merger(const MergerPtr &m) { merger_ = m; }

    SValuePtr get_protoval() const { return protoval_; }

    const RegisterDictionary *get_register_dictionary() const { return regdict; }
    void set_register_dictionary(const RegisterDictionary *dict) { regdict = dict; }

    typedef ObjectWithFormatter<RegisterStatePtr> WithFormatter;

    /** This state (which a shared pointer must own) paired with @p fmt. */
    WithFormatter with_format(Formatter &fmt) { return WithFormatter(shared_from_this(), fmt); }
    WithFormatter operator+(Formatter &fmt) { return with_format(fmt); }
};

std::ostream &operator<<(std::ostream &, const RegisterState &);

////////////////////////////////////////////////////////////////////////////////////////////////
// Memory state
////////////////////////////////////////////////////////////////////////////////////////////////

/** Abstract store of memory contents. */
class MemoryState : public boost::enable_shared_from_this<MemoryState> {
public:
    /** Order of the bytes of a multi-byte value in memory. The dispatchers set it when it is
     *  still unspecified. */
    enum ByteOrder {
        ORDER_UNSPECIFIED = 0,
        ORDER_LSB = 1, // least significant byte at the lowest address
        ORDER_MSB = 2, // most significant byte at the lowest address
    };

protected:
    SValuePtr addrProtoval;
    SValuePtr valProtoval;
    MergerPtr merger_;
    bool byteRestricted_;
    ByteOrder byteOrder_;

    MemoryState(const SValuePtr &addrProtoval, const SValuePtr &valProtoval)
        : addrProtoval(addrProtoval), valProtoval(valProtoval), byteRestricted_(true),
          byteOrder_(ORDER_UNSPECIFIED) {
        TINDLE_NOT_NULL(addrProtoval);
        TINDLE_NOT_NULL(valProtoval);
    }

public:
    typedef MemoryStatePtr Ptr;

    virtual ~MemoryState() {}

    /** A new memory state of the same kind over the given prototypes. */
    virtual MemoryStatePtr create(const SValuePtr &addrProtoval,
                                  const SValuePtr &valProtoval) const = 0;
    /** A deep copy. */
    virtual MemoryStatePtr clone() const = 0;
    virtual void clear() = 0;
    virtual bool get_byte_restricted() const { return byteRestricted_; }
    virtual void set_byte_restricted(bool b) { byteRestricted_ = b; }
    /** Merges @p other into this state; true when this state changed. */
    virtual bool merge(const MemoryStatePtr &other, RiscOperators *addrOps,
                       RiscOperators *valOps) = 0;
    /** The value at @p address; @p dflt is the value to use where nothing is stored. */
    virtual SValuePtr readMemory(const SValuePtr &address, const SValuePtr &dflt,
                                 RiscOperators *addrOps, RiscOperators *valOps) = 0;
    virtual void writeMemory(const SValuePtr &addr, const SValuePtr &value,
                             RiscOperators *addrOps, RiscOperators *valOps) = 0;
    virtual void print(std::ostream &, Formatter &) const = 0;

    SValuePtr get_addr_protoval() const { return addrProtoval; }
    SValuePtr get_val_protoval() const { return valProtoval; }

    MergerPtr get_merger() const { return merger_; }
    void set_merger(const MergerPtr &m) { merger_ = m; }

    // The byte order is kept out of the virtual operations so that domains built on the
    // operation order above need no change.
    ByteOrder get_byteOrder() const { return byteOrder_; }
    void set_byteOrder(ByteOrder order) { byteOrder_ = order; }

    typedef ObjectWithFormatter<MemoryStatePtr> WithFormatter;

    /** This state (which a shared pointer must own) paired with @p fmt. */
    WithFormatter with_format(Formatter &fmt) { return WithFormatter(shared_from_this(), fmt); }
    WithFormatter operator+(Formatter &fmt) { return with_format(fmt); }
};

std::ostream &operator<<(std::ostream &, const MemoryState &);

////////////////////////////////////////////////////////////////////////////////////////////////
// State
////////////////////////////////////////////////////////////////////////////////////////////////

/** A register state with a memory state. Checks its arguments and forwards to its parts. */
class State : public boost::enable_shared_from_this<State> {
    SValuePtr protoval_;
    RegisterStatePtr registers_;
    MemoryStatePtr memory_;

protected:
    State(const RegisterStatePtr &registers, const MemoryStatePtr &memory);

    /** A copy with the same prototypical value and copies of both parts. */
    State(const State &other);

public:
    typedef StatePtr Ptr;

    static StatePtr instance(const RegisterStatePtr &registers, const MemoryStatePtr &memory) {
        return StatePtr(new State(registers, memory));
    }

    virtual ~State() {}

    virtual StatePtr create(const RegisterStatePtr &registers,
                            const MemoryStatePtr &memory) const {
        return instance(registers, memory);
    }
    /** A deep copy; the state must be owned by a shared pointer. */
    virtual StatePtr clone() const;
    virtual void clear();
    virtual void zero_registers();
    virtual void clear_memory();
    virtual SValuePtr readRegister(const RegisterDescriptor &desc, const SValuePtr &dflt,
                                   RiscOperators *ops);
    virtual void writeRegister(const RegisterDescriptor &desc, const SValuePtr &value,
                               RiscOperators *ops);
    virtual SValuePtr readMemory(const SValuePtr &address, const SValuePtr &dflt,
                                 RiscOperators *addrOps, RiscOperators *valOps);
    virtual void writeMemory(const SValuePtr &addr, const SValuePtr &value,
                             RiscOperators *addrOps, RiscOperators *valOps);
    virtual void printRegisters(std::ostream &, Formatter &) const;
    virtual void print_registers(std::ostream &stream, Formatter &fmt) const {
        printRegisters(stream, fmt);
    }
    virtual void printMemory(std::ostream &, Formatter &) const;
    virtual void print_memory(std::ostream &stream, Formatter &fmt) const {
        printMemory(stream, fmt);
    }
    virtual void print(std::ostream &, Formatter &) const;
    /** Merges both parts of @p other into this state; true when either part changed. */
    virtual bool merge(const StatePtr &other, RiscOperators *ops);

    /** The same prints with default options and the line prefix @p prefix. */
    void printRegisters(std::ostream &, const std::string &prefix = "") const;
    void printMemory(std::ostream &, const std::string &prefix = "") const;
    void print(std::ostream &, const std::string &prefix = "") const;

    SValuePtr protoval() const { return protoval_; }
    RegisterStatePtr registerState() const { return registers_; }
    MemoryStatePtr memoryState() const { return memory_; }

    typedef ObjectWithFormatter<StatePtr> WithFormatter;

    /** This state (which a shared pointer must own) paired with @p fmt. */
    WithFormatter with_format(Formatter &fmt) { return WithFormatter(shared_from_this(), fmt); }
    WithFormatter operator+(Formatter &fmt) { return with_format(fmt); }
};

std::ostream &operator<<(std::ostream &, const State &);

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators
////////////////////////////////////////////////////////////////////////////////////////////////

/** The operator set through which instruction semantics are expressed.
 *
 *  A domain supplies the pure operations (bit operations, arithmetic, extension and memory
 *  access); this class supplies value making through the prototypical value, register access
 *  through the current and initial states, the bookkeeping of the instruction being processed,
 *  the comparisons built from the domain's operations and the floating-point predicates. */
class RiscOperators : public boost::enable_shared_from_this<RiscOperators> {
    SValuePtr protoval_;
    StatePtr currentState_;
    StatePtr initialState_;
    SMTSolver *solver_;
    QvAsmInstruction *currentInsn_;
    std::size_t nInsns_;
    std::string name_;

protected:
    explicit RiscOperators(const SValuePtr &protoval, SMTSolver *solver = nullptr);
    explicit RiscOperators(const StatePtr &state, SMTSolver *solver = nullptr);

public:
    typedef RiscOperatorsPtr Ptr;

    virtual ~RiscOperators() {}

    virtual RiscOperatorsPtr create(const SValuePtr &protoval,
                                    SMTSolver *solver = nullptr) const = 0;
    virtual RiscOperatorsPtr create(const StatePtr &state, SMTSolver *solver = nullptr) const = 0;

    virtual SValuePtr protoval() const { return protoval_; }
    virtual SValuePtr get_protoval() const { return protoval(); }

    virtual SMTSolver *solver() const { return solver_; }
    virtual void solver(SMTSolver *s) { solver_ = s; }
    virtual void set_solver(SMTSolver *s) { solver(s); }
    virtual SMTSolver *get_solver() const { return solver(); }

    virtual StatePtr currentState() const { return currentState_; }
    virtual void currentState(const StatePtr &s) { currentState_ = s; }
    virtual StatePtr get_state() const { return currentState(); }
    virtual void set_state(const StatePtr &s) { currentState(s); }

    /** When set, register reads take their default values from this state. */
    virtual StatePtr initialState() const { return initialState_; }
    virtual void initialState(const StatePtr &s) { initialState_ = s; }

    virtual const std::string &name() const { return name_; }
    virtual void name(const std::string &s) { name_ = s; }
    virtual const std::string &get_name() const { return name(); }
    virtual void set_name(const std::string &s) { name(s); }

    /** Prints the current state. */
    virtual void print(std::ostream &, Formatter &) const;

    /** Number of instructions started. */
    virtual std::size_t nInsns() const { return nInsns_; }
    virtual void nInsns(std::size_t n) { nInsns_ = n; }
    virtual std::size_t get_ninsns() const { return nInsns(); }
    virtual void set_ninsns(std::size_t n) { nInsns(n); }

    /** The instruction being processed, null between instructions. */
    virtual QvAsmInstruction *currentInstruction() const { return currentInsn_; }
    virtual QvAsmInstruction *get_insn() const { return currentInstruction(); }
    virtual void startInstruction(QvAsmInstruction *insn);
    virtual void finishInstruction(QvAsmInstruction *insn);

    virtual SValuePtr undefined_(std::size_t nbits);
    virtual SValuePtr unspecified_(std::size_t nbits);
    virtual SValuePtr number_(std::size_t nbits, std::uint64_t value);
    virtual SValuePtr boolean_(bool value);
    virtual SValuePtr bottom_(std::size_t nbits);

    virtual SValuePtr filterCallTarget(const SValuePtr &a);
    virtual SValuePtr filterReturnTarget(const SValuePtr &a);
    virtual SValuePtr filterIndirectJumpTarget(const SValuePtr &a);

    virtual void hlt() {}
    virtual void cpuid() {}
    virtual SValuePtr rdtsc();

    virtual SValuePtr and_(const SValuePtr &a, const SValuePtr &b) = 0;
    virtual SValuePtr or_(const SValuePtr &a, const SValuePtr &b) = 0;
    virtual SValuePtr xor_(const SValuePtr &a, const SValuePtr &b) = 0;
    virtual SValuePtr invert(const SValuePtr &a) = 0;
    /** Bits @p begin to @p end - 1 of @p a. */
    virtual SValuePtr extract(const SValuePtr &a, std::size_t begin, std::size_t end) = 0;
    /** @p lowBits in the low-order bits, @p highBits above them. */
    virtual SValuePtr concat(const SValuePtr &lowBits, const SValuePtr &highBits) = 0;
    virtual SValuePtr leastSignificantSetBit(const SValuePtr &a) = 0;
    virtual SValuePtr mostSignificantSetBit(const SValuePtr &a) = 0;
    virtual SValuePtr rotateLeft(const SValuePtr &a, const SValuePtr &sa) = 0;
    virtual SValuePtr rotateRight(const SValuePtr &a, const SValuePtr &sa) = 0;
    virtual SValuePtr shiftLeft(const SValuePtr &a, const SValuePtr &sa) = 0;
    virtual SValuePtr shiftRight(const SValuePtr &a, const SValuePtr &sa) = 0;
    virtual SValuePtr shiftRightArithmetic(const SValuePtr &a, const SValuePtr &sa) = 0;
    /** One bit: 1 when @p a is zero. */
    virtual SValuePtr equalToZero(const SValuePtr &a) = 0;
    /** @p a when the one-bit @p sel is 1, else @p b. */
    virtual SValuePtr ite(const SValuePtr &sel, const SValuePtr &a, const SValuePtr &b) = 0;

    virtual SValuePtr isEqual(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isNotEqual(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isUnsignedLessThan(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isUnsignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isUnsignedGreaterThan(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isUnsignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isSignedLessThan(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isSignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isSignedGreaterThan(const SValuePtr &a, const SValuePtr &b);
    virtual SValuePtr isSignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b);

    virtual SValuePtr unsignedExtend(const SValuePtr &a, std::size_t new_width);
    virtual SValuePtr signExtend(const SValuePtr &a, std::size_t new_width) = 0;
    virtual SValuePtr add(const SValuePtr &a, const SValuePtr &b) = 0;
    virtual SValuePtr subtract(const SValuePtr &minuend, const SValuePtr &subtrahend);
    /** a + b + carry_in; @p carry_out receives the carry out of every bit. */
    virtual SValuePtr addWithCarries(const SValuePtr &a, const SValuePtr &b,
                                     const SValuePtr &carry_in, SValuePtr &carry_out) = 0;
    virtual SValuePtr negate(const SValuePtr &a) = 0;
    virtual SValuePtr signedDivide(const SValuePtr &dividend, const SValuePtr &divisor) = 0;
    virtual SValuePtr signedModulo(const SValuePtr &dividend, const SValuePtr &divisor) = 0;
    virtual SValuePtr signedMultiply(const SValuePtr &a, const SValuePtr &b) = 0;
    virtual SValuePtr unsignedDivide(const SValuePtr &dividend, const SValuePtr &divisor) = 0;
    virtual SValuePtr unsignedModulo(const SValuePtr &dividend, const SValuePtr &divisor) = 0;
    virtual SValuePtr unsignedMultiply(const SValuePtr &a, const SValuePtr &b) = 0;

    virtual void interrupt(int /*major*/, int /*minor*/) {}

    virtual SValuePtr fpFromInteger(const SValuePtr &intValue, const QvAsmFloatType *fpType);
    virtual SValuePtr fpToInteger(const SValuePtr &fpValue, const QvAsmFloatType *fpType,
                                  const SValuePtr &dflt);
    virtual SValuePtr fpConvert(const SValuePtr &a, const QvAsmFloatType *aType,
                                const QvAsmFloatType *retType);
    virtual SValuePtr fpIsNan(const SValuePtr &a, const QvAsmFloatType *aType);
    virtual SValuePtr fpIsDenormalized(const SValuePtr &a, const QvAsmFloatType *aType);
    virtual SValuePtr fpIsZero(const SValuePtr &a, const QvAsmFloatType *aType);
    virtual SValuePtr fpIsInfinity(const SValuePtr &a, const QvAsmFloatType *aType);
    virtual SValuePtr fpSign(const SValuePtr &a, const QvAsmFloatType *aType);
    /** The exponent as a number one bit wider than the exponent field: the biased field less
     *  the bias for normal numbers, the exponent of the highest set significand bit for
     *  denormalized ones, 0 for zero. */
    virtual SValuePtr fpEffectiveExponent(const SValuePtr &a, const QvAsmFloatType *aType);
    virtual SValuePtr fpAdd(const SValuePtr &a, const SValuePtr &b, const QvAsmFloatType *fpType);
    virtual SValuePtr fpSubtract(const SValuePtr &a, const SValuePtr &b,
                                 const QvAsmFloatType *fpType);
    virtual SValuePtr fpMultiply(const SValuePtr &a, const SValuePtr &b,
                                 const QvAsmFloatType *fpType);
    virtual SValuePtr fpDivide(const SValuePtr &a, const SValuePtr &b,
                               const QvAsmFloatType *fpType);
    virtual SValuePtr fpSquareRoot(const SValuePtr &a, const QvAsmFloatType *fpType);
    virtual SValuePtr fpRoundTowardZero(const SValuePtr &a, const QvAsmFloatType *fpType);

    /** The register's value, with an undefined value of its width as the default. */
    virtual SValuePtr readRegister(const RegisterDescriptor &reg);
    /** The register's value. With an initial state, a register that the current state does
     *  not hold takes its value from the initial state, which falls back to @p dflt. */
    virtual SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt);
    virtual void writeRegister(const RegisterDescriptor &reg, const SValuePtr &a);
    /** The value at @p addr when the one-bit @p cond is 1; @p segreg is the empty descriptor
     *  when there is no segment register. */
    virtual SValuePtr readMemory(const RegisterDescriptor &segreg, const SValuePtr &addr,
                                 const SValuePtr &dflt, const SValuePtr &cond) = 0;
    virtual void writeMemory(const RegisterDescriptor &segreg, const SValuePtr &addr,
                             const SValuePtr &data, const SValuePtr &cond) = 0;

    /** Older name of isEqual. */
    SValuePtr equal(const SValuePtr &a, const SValuePtr &b) { return isEqual(a, b); }

    typedef ObjectWithFormatter<RiscOperatorsPtr> WithFormatter;

    /** This operator set (which a shared pointer must own) paired with @p fmt. */
    WithFormatter with_format(Formatter &fmt) { return WithFormatter(shared_from_this(), fmt); }
    WithFormatter operator+(Formatter &fmt) { return with_format(fmt); }

private:
    // The exponent and significand fields of a value of the given format.
    SValuePtr exponentField(const SValuePtr &a, const QvAsmFloatType *t);
    SValuePtr significandField(const SValuePtr &a, const QvAsmFloatType *t);
    // Extracts both fields and tests them: the exponent for all ones (or for zero), the
    // significand for zero.
    void testFields(const SValuePtr &a, const QvAsmFloatType *t, bool exponentAllOnes,
                    SValuePtr &exponentTest, SValuePtr &significandZero);
};

std::ostream &operator<<(std::ostream &, const RiscOperators &);

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

// The dispatcher base, kept in a header of its own.
#include "omber/semantics/BaseSemantics2Dispatcher.h"

#endif
