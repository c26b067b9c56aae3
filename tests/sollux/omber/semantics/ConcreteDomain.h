// A concrete semantic domain for tests of the semantics classes: values are integers of up to
// 128 bits, masked to their width; register and memory states are plain maps.
//
// Every operation computes the exact result, so a test can run the base classes' derived
// operations (comparisons, floating-point predicates, register access) and check the answer
// against native arithmetic. Values that are not numbers (undefined, unspecified, bottom) make
// every operation that reads them answer bottom.
#ifndef TESTS_CONCRETE_DOMAIN_H
#define TESTS_CONCRETE_DOMAIN_H

#include "omber/semantics/BaseSemantics2.h"
#include "omber/semantics/Registers.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace ConcreteDomain {

namespace BaseSemantics = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
using BaseSemantics::SValuePtr;
using omber::BinaryAnalysis::SMTSolver;

// A compiler extension of GCC and Clang. Its arithmetic wraps modulo 2^128, so low bits stay right
// when high ones overflow.
typedef unsigned __int128 Bits;

/** The widest value the domain holds. */
constexpr std::size_t maxWidth = 128;

// A width of 8 gives 0xff and a width of 0 gives 0. The full width is handled apart because
// shifting a 128-bit number by 128 is undefined.
inline Bits maskOf(std::size_t nbits) {
    return nbits >= maxWidth ? ~Bits(0) : (Bits(1) << nbits) - 1;
}

/** Hexadecimal text of @p bits, without leading zeros. */
inline std::string toHex(Bits bits) {
    // Digits are collected from the lowest up and reversed at the end: 0x1f yields "f1" first. The
    // loop runs at least once, so zero becomes "0x0".
    std::string digits;
    do {
        digits += "0123456789abcdef"[unsigned(bits & 0xf)];
        bits >>= 4;
    } while (bits != 0);
    return "0x" + std::string(digits.rbegin(), digits.rend());
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Values
////////////////////////////////////////////////////////////////////////////////////////////////

class Value;
// Values use this pointer type while states and operators use boost::shared_ptr, so each needs the
// cast function of its own library.
typedef Tindle::SharedPointer<Value> ValuePtr;

// A value with a width and a kind. Its bits are kept masked to the width, and they are 0 for every
// kind but NUMBER; the operators depend on this when they combine values of different widths
// without cleaning them first. Once built, a value changes only through set_width.
class Value : public BaseSemantics::SValue {
public:
    // The order matters: print uses the kind as an index into its table of names.
    enum Kind { NUMBER, UNDEFINED, UNSPECIFIED, BOTTOM };

private:
    Kind kind_;
    Bits bits_;

protected:
    // Excess bits are dropped without complaint, so a 4-bit number built from 0x1f is 0xf. A width
    // above 128 is refused instead.
    Value(std::size_t nbits, Kind kind, Bits bits)
        : BaseSemantics::SValue(nbits), kind_(kind), bits_(kind == NUMBER ? bits & maskOf(nbits) : 0) {
        TINDLE_REQUIRE2(nbits <= maxWidth, "concrete values hold at most 128 bits");
    }

public:
    static SValuePtr instance(std::size_t nbits, Bits bits) {
        return SValuePtr(new Value(nbits, NUMBER, bits));
    }
    // Chosen when the second argument is a Kind. NUMBER given here makes the number 0.
    static SValuePtr instance(std::size_t nbits, Kind kind) {
        return SValuePtr(new Value(nbits, kind, 0));
    }
    /** The value as a concrete one; a value of another domain is a violated precondition. */
    static ValuePtr promote(const SValuePtr &v) {
        ValuePtr retval = Tindle::dynamicPointerCast<Value>(v);
        TINDLE_NOT_NULL(retval);
        return retval;
    }

    // Undefined values have no identity of their own: two of the same width print alike, and
    // merging them gives bottom.
    SValuePtr undefined_(std::size_t nbits) const override { return instance(nbits, UNDEFINED); }
    SValuePtr unspecified_(std::size_t nbits) const override {
        return instance(nbits, UNSPECIFIED);
    }
    SValuePtr bottom_(std::size_t nbits) const override { return instance(nbits, BOTTOM); }
    // Widths above 64 are filled with zeros, and smaller ones cut the number: 0x1ff at 8 bits is
    // 0xff.
    SValuePtr number_(std::size_t nbits, std::uint64_t number) const override {
        return instance(nbits, Bits(number));
    }
    // A width of 0 means keep the present one. Otherwise a number is cut or filled with zeros, so
    // 0xab[8] copied to 4 bits is 0xb[4], and the kind stays as it is.
    SValuePtr copy(std::size_t new_width = 0) const override {
        return SValuePtr(new Value(new_width ? new_width : get_width(), kind_, bits_));
    }
    /** Equal numbers merge into nothing new; anything else becomes bottom, which absorbs. */
    Tindle::Optional<SValuePtr> createOptionalMerge(const SValuePtr &other,
                                                    const BaseSemantics::MergerPtr &,
                                                    SMTSolver *) const override {
        // An empty result tells the caller that this value can stay. 0x5[8] with 0x6[8] gives
        // bottom[8], and 0x5[8] with 0x5[16] gives bottom[16], since different widths never count
        // as equal.
        ValuePtr o = promote(other);
        if (kind_ == BOTTOM && get_width() == o->get_width())
            return Tindle::Optional<SValuePtr>();
        if (kind_ == NUMBER && o->kind_ == NUMBER && bits_ == o->bits_ &&
            get_width() == o->get_width())
            return Tindle::Optional<SValuePtr>();
        return Tindle::Optional<SValuePtr>(bottom_(std::max(get_width(), o->get_width())));
    }
    bool isBottom() const override { return kind_ == BOTTOM; }
    bool is_number() const override { return kind_ == NUMBER; }
    // Only the lowest 64 bits; bits() returns all of them. Asking a value that is not a number
    // violates the precondition.
    std::uint64_t get_number() const override {
        TINDLE_REQUIRE(is_number());
        return std::uint64_t(bits_);
    }
    // The bits stay masked to the width.
    void set_width(std::size_t nbits) override {
        // Narrowing loses bits for good: 0xab[8] set to 4 bits and back to 8 is 0x0b.
        TINDLE_REQUIRE2(nbits <= maxWidth, "concrete values hold at most 128 bits");
        BaseSemantics::SValue::set_width(nbits);
        bits_ &= maskOf(nbits);
    }
    /** Numbers as "0x5[8]", the others as "undefined[8]", "unspecified[8]" or "bottom[8]". */
    void print(std::ostream &stream, BaseSemantics::Formatter &) const override {
        // Indexed by Kind. The empty first entry only keeps the places right, as numbers are
        // printed as digits.
        static const char *const names[] = {"", "undefined", "unspecified", "bottom"};
        if (kind_ == NUMBER)
            stream << toHex(bits_);
        else
            stream << names[kind_];
        stream << "[" << get_width() << "]";
    }

    Kind kind() const { return kind_; }
    /** All the bits, also above 64. */
    Bits bits() const { return bits_; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Register state: one value per exact descriptor
////////////////////////////////////////////////////////////////////////////////////////////////

/** Merges the locations of @p theirs into @p mine: a location new to @p mine takes a copy of
 *  their value, one that both hold takes the values' merge when there is one. True when
 *  @p mine changed. */
template <class Locations>
bool mergeLocations(Locations &mine, const Locations &theirs, const BaseSemantics::MergerPtr &merger,
                    SMTSolver *solver) {
    // If mine holds A = 1 and theirs A = 2 and B = 3, A becomes bottom, B is added and the answer
    // is true. Merging the same again answers false, provided the widths agree, because bottom
    // absorbs. Locations that only mine has stay untouched.
    bool changed = false;
    for (const auto &entry : theirs) {
        auto found = mine.find(entry.first);
        if (found == mine.end()) {
            // A copy, so that a later set_width on one state's value does not show in the other.
            mine[entry.first] = entry.second->copy();
            changed = true;
        } else if (Tindle::Optional<SValuePtr> merged =
                       found->second->createOptionalMerge(entry.second, merger, solver)) {
            found->second = merged.get();
            changed = true;
        }
    }
    return changed;
}

class RegisterState;
typedef boost::shared_ptr<RegisterState> RegisterStatePtr;

// Keeps register values in a map and serves the base class's state interface. Reads and writes go
// straight to the map, while clone and merge copy values, so two states do not come to share them
// that way.
class RegisterState : public BaseSemantics::RegisterState {
public:
    // Overlapping registers are not linked: a value written under a 32-bit descriptor is not found
    // when its low 8 bits are read, and that read gives the default.
    typedef std::map<RegisterDescriptor, SValuePtr> Registers;

private:
    Registers registers_;

protected:
    RegisterState(const SValuePtr &protoval, const RegisterDictionary *regdict)
        : BaseSemantics::RegisterState(protoval, regdict) {}

public:
    static RegisterStatePtr instance(const SValuePtr &protoval,
                                     const RegisterDictionary *regdict = nullptr) {
        return RegisterStatePtr(new RegisterState(protoval, regdict));
    }

    // Makes an empty state of this same class for callers that know only the base type.
    BaseSemantics::RegisterStatePtr create(const SValuePtr &protoval,
                                           const RegisterDictionary *regdict) const override {
        return instance(protoval, regdict);
    }
    BaseSemantics::RegisterStatePtr clone() const override {
        RegisterStatePtr copy = instance(protoval_, regdict);
        // The merger is no argument of instance and has to be carried over separately, or the
        // clone would merge under other settings.
        copy->set_merger(merger_);
        for (const auto &entry : registers_)
            copy->registers_[entry.first] = entry.second->copy();
        return copy;
    }
    void clear() override { registers_.clear(); }
    /** Zero in every stored register, and in the widest registers of the dictionary. */
    void zero() override {
        // First makes sure that the dictionary's largest registers are present. The loop after it
        // then resets everything stored, including smaller registers and ones the dictionary
        // lacks. Without a dictionary only registers already stored become zero.
        if (regdict) {
            for (const RegisterDescriptor &reg : regdict->get_largest_registers())
                registers_[reg] = protoval_->number_(reg.get_nbits(), 0);
        }
        for (auto &entry : registers_)
            entry.second = protoval_->number_(entry.first.get_nbits(), 0);
    }
    bool merge(const BaseSemantics::RegisterStatePtr &other_,
               BaseSemantics::RiscOperators *ops) override {
        // The other state must come from this domain too, since its map is read directly.
        RegisterStatePtr other = boost::dynamic_pointer_cast<RegisterState>(other_);
        TINDLE_NOT_NULL(other);
        return mergeLocations(registers_, other->registers_, merger_,
                              ops ? ops->solver() : nullptr);
    }
    /** The stored value of exactly @p reg, else @p dflt (nothing is stored by a read). */
    SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt,
                           BaseSemantics::RiscOperators *) override {
        // The stored pointer itself is returned, not a copy, so changing the width of the result
        // changes the register.
        auto found = registers_.find(reg);
        return found == registers_.end() ? dflt : found->second;
    }
    void writeRegister(const RegisterDescriptor &reg, const SValuePtr &value,
                       BaseSemantics::RiscOperators *) override {
        // Replaces the earlier value and keeps the caller's pointer. The value's width is not
        // compared with the register's.
        registers_[reg] = value;
    }
    /** One line per register: prefix, name, " = ", value. */
    void print(std::ostream &stream, BaseSemantics::Formatter &fmt) const override {
        // The formatter's dictionary goes before the state's own when it has one.
        const RegisterDictionary *dict =
            fmt.get_register_dictionary() ? fmt.get_register_dictionary() : regdict;
        RegisterNames names(dict);
        for (const auto &entry : registers_)
            stream << fmt.get_line_prefix() << names(entry.first) << " = "
                   << entry.second->with_format(fmt) << "\n";
    }

    const Registers &registers() const { return registers_; }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Memory state: one value per concrete address
////////////////////////////////////////////////////////////////////////////////////////////////

class MemoryState;
typedef boost::shared_ptr<MemoryState> MemoryStatePtr;

// Keeps memory values in a map by address, along the same lines as the register state: reads store
// nothing, and clone and merge copy.
class MemoryState : public BaseSemantics::MemoryState {
public:
    // Each address holds one whole value of whatever width was written. A 32-bit value at 0x10 is
    // not spread over the next addresses, so a read at 0x11 does not see it.
    typedef std::map<std::uint64_t, SValuePtr> Cells;

private:
    Cells cells_;

    // The key has 64 bits, so a wider address counts by its lowest 64. Undefined or bottom
    // addresses are refused, as no single cell could be meant.
    static std::uint64_t addressOf(const SValuePtr &address) {
        TINDLE_REQUIRE2(address->is_number(), "concrete memory needs a concrete address");
        return address->get_number();
    }

protected:
    MemoryState(const SValuePtr &addrProtoval, const SValuePtr &valProtoval)
        : BaseSemantics::MemoryState(addrProtoval, valProtoval) {}

public:
    static MemoryStatePtr instance(const SValuePtr &addrProtoval, const SValuePtr &valProtoval) {
        return MemoryStatePtr(new MemoryState(addrProtoval, valProtoval));
    }

    BaseSemantics::MemoryStatePtr create(const SValuePtr &addrProtoval,
                                         const SValuePtr &valProtoval) const override {
        return instance(addrProtoval, valProtoval);
    }
    BaseSemantics::MemoryStatePtr clone() const override {
        MemoryStatePtr copy = instance(addrProtoval, valProtoval);
        // These three settings are no arguments of instance, so a clone would otherwise fall back
        // to the defaults.
        copy->set_merger(merger_);
        copy->set_byte_restricted(get_byte_restricted());
        copy->set_byteOrder(get_byteOrder());
        for (const auto &entry : cells_)
            copy->cells_[entry.first] = entry.second->copy();
        return copy;
    }
    void clear() override { cells_.clear(); }
    // Addresses are plain keys and need no solver, so the address operators go unused; only the
    // value operators may supply one.
    bool merge(const BaseSemantics::MemoryStatePtr &other_, BaseSemantics::RiscOperators *,
               BaseSemantics::RiscOperators *valOps) override {
        MemoryStatePtr other = boost::dynamic_pointer_cast<MemoryState>(other_);
        TINDLE_NOT_NULL(other);
        return mergeLocations(cells_, other->cells_, merger_, valOps ? valOps->solver() : nullptr);
    }
    /** The value stored at the address, else @p dflt (nothing is stored by a read). */
    SValuePtr readMemory(const SValuePtr &address, const SValuePtr &dflt,
                         BaseSemantics::RiscOperators *, BaseSemantics::RiscOperators *) override {
        // The address is checked before the lookup, so one that is not a number fails even in an
        // empty memory, where every valid address gives the default.
        auto found = cells_.find(addressOf(address));
        return found == cells_.end() ? dflt : found->second;
    }
    void writeMemory(const SValuePtr &addr, const SValuePtr &value,
                     BaseSemantics::RiscOperators *, BaseSemantics::RiscOperators *) override {
        // Overwrites only this one cell and stores the pointer it was given.
        cells_[addressOf(addr)] = value;
    }
    /** One line per address: prefix, address, " = ", value. */
    void print(std::ostream &stream, BaseSemantics::Formatter &fmt) const override {
        // The map is ordered, so lines come by rising address, and addresses are printed without
        // padding.
        for (const auto &entry : cells_)
            stream << fmt.get_line_prefix() << toHex(entry.first) << " = "
                   << entry.second->with_format(fmt) << "\n";
    }

    const Cells &cells() const { return cells_; }
};

/** A state of this domain with no register and no memory location. */
inline BaseSemantics::StatePtr emptyState(const RegisterDictionary *regdict = nullptr) {
    // Serves only as a prototype from which other values are made. Its width of 1 does not carry
    // over, because number_, bottom_ and the like take the width as an argument.
    SValuePtr protoval = Value::instance(1, Bits(0));
    return BaseSemantics::State::instance(RegisterState::instance(protoval, regdict),
                                          MemoryState::instance(protoval, protoval));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Operators
////////////////////////////////////////////////////////////////////////////////////////////////

class RiscOperators;
typedef boost::shared_ptr<RiscOperators> RiscOperatorsPtr;

// Evaluates each operation exactly on 128-bit integers. Most follow one pattern: work out the
// result width, answer bottom of that width if an operand is not a number, otherwise compute and
// let make cut the result. Intermediate results may therefore have stray bits above the width, as
// long as the lower ones are right. Memory access goes through the current state.
class RiscOperators : public BaseSemantics::RiscOperators {
protected:
    explicit RiscOperators(const SValuePtr &protoval, SMTSolver *solver = nullptr)
        : BaseSemantics::RiscOperators(protoval, solver) {}
    explicit RiscOperators(const BaseSemantics::StatePtr &state, SMTSolver *solver = nullptr)
        : BaseSemantics::RiscOperators(state, solver) {}

    // True when every value is a number; the operations answer bottom otherwise.
    static bool numbers(const SValuePtr &a) { return a->is_number(); }
    static bool numbers(const SValuePtr &a, const SValuePtr &b) {
        return a->is_number() && b->is_number();
    }
    // The operand must belong to this domain. A value that is not a number would give 0, hence the
    // test with numbers before each use.
    static Bits bitsOf(const SValuePtr &a) { return Value::promote(a)->bits(); }
    // Operands may differ in width. The narrower one acts as if filled with zeros, because its
    // bits above the width are 0 already.
    static std::size_t widthOf(const SValuePtr &a, const SValuePtr &b) {
        return std::max(a->get_width(), b->get_width());
    }
    // The value of @p a read as a signed number of its width.
    static __int128 signedOf(const SValuePtr &a) {
        std::size_t n = a->get_width();
        Bits bits = bitsOf(a);
        // Copies the sign bit into all higher bits: 0xff[8] becomes -1 and 0x7f[8] stays 127. At
        // 128 bits the sign is already in place, and a width of 0 has no sign bit.
        if (n > 0 && n < maxWidth && ((bits >> (n - 1)) & 1))
            bits |= ~maskOf(n);
        return __int128(bits);
    }
    // The constructor of Value masks the bits, which is what makes results wrap to their width.
    SValuePtr make(std::size_t nbits, Bits bits) { return Value::instance(nbits, bits); }

public:
    /** Operators over a fresh state whose registers and memory are empty. */
    static RiscOperatorsPtr instance(const RegisterDictionary *regdict = nullptr) {
        return RiscOperatorsPtr(new RiscOperators(emptyState(regdict)));
    }
    static RiscOperatorsPtr instanceFromProtoval(const SValuePtr &protoval,
                                                 SMTSolver *solver = nullptr) {
        return RiscOperatorsPtr(new RiscOperators(protoval, solver));
    }
    static RiscOperatorsPtr instanceFromState(const BaseSemantics::StatePtr &state,
                                              SMTSolver *solver = nullptr) {
        return RiscOperatorsPtr(new RiscOperators(state, solver));
    }

    // Together with the overload below, lets code that knows only the base class make operators of
    // this domain, from a prototype value or over an existing state.
    BaseSemantics::RiscOperatorsPtr create(const SValuePtr &protoval,
                                           SMTSolver *solver = nullptr) const override {
        return instanceFromProtoval(protoval, solver);
    }
    BaseSemantics::RiscOperatorsPtr create(const BaseSemantics::StatePtr &state,
                                           SMTSolver *solver = nullptr) const override {
        return instanceFromState(state, solver);
    }

    // The result is as wide as the wider operand: 0xff[8] and 0x1234[16] give 0x34[16].
    SValuePtr and_(const SValuePtr &a, const SValuePtr &b) override {
        if (!numbers(a, b))
            return bottom_(widthOf(a, b));
        return make(widthOf(a, b), bitsOf(a) & bitsOf(b));
    }
    SValuePtr or_(const SValuePtr &a, const SValuePtr &b) override {
        if (!numbers(a, b))
            return bottom_(widthOf(a, b));
        return make(widthOf(a, b), bitsOf(a) | bitsOf(b));
    }
    SValuePtr xor_(const SValuePtr &a, const SValuePtr &b) override {
        if (!numbers(a, b))
            return bottom_(widthOf(a, b));
        return make(widthOf(a, b), bitsOf(a) ^ bitsOf(b));
    }
    SValuePtr invert(const SValuePtr &a) override {
        if (!numbers(a))
            return bottom_(a->get_width());
        // The complement sets every bit above the width too, and make removes them: 0x0f[8]
        // becomes 0xf0[8].
        return make(a->get_width(), ~bitsOf(a));
    }
    SValuePtr extract(const SValuePtr &a, std::size_t begin, std::size_t end) override {
        // Bit begin is included and bit end is not, and an empty selection is refused. Bits 4 to
        // 12 of 0xabcd are 0xbc: the shift gives 0xabc and the mask keeps 8 bits.
        TINDLE_REQUIRE(begin < end && end <= a->get_width());
        if (!numbers(a))
            return bottom_(end - begin);
        return make(end - begin, bitsOf(a) >> begin);
    }
    SValuePtr concat(const SValuePtr &lowBits, const SValuePtr &highBits) override {
        // The widths add up and may not pass 128. Low 0xcd[8] with high 0xab[8] gives 0xabcd[16].
        std::size_t n = lowBits->get_width() + highBits->get_width();
        if (!numbers(lowBits, highBits))
            return bottom_(n);
        return make(n, bitsOf(lowBits) | (bitsOf(highBits) << lowBits->get_width()));
    }
    /** The position of the lowest 1 bit; 0 for zero. */
    SValuePtr leastSignificantSetBit(const SValuePtr &a) override {
        if (!numbers(a))
            return bottom_(a->get_width());
        Bits bits = bitsOf(a);
        std::size_t position = 0;
        // The test for zero ends the loop when there is no 1 bit to find. For 0x18 it stops at
        // position 3.
        while (bits != 0 && !((bits >> position) & 1))
            ++position;
        return make(a->get_width(), position);
    }
    /** The position of the highest 1 bit; 0 for zero. */
    SValuePtr mostSignificantSetBit(const SValuePtr &a) override {
        if (!numbers(a))
            return bottom_(a->get_width());
        Bits bits = bitsOf(a);
        std::size_t position = 0;
        // Goes over the whole width and keeps the last hit, so 0x18 gives 4.
        for (std::size_t i = 0; i < a->get_width(); ++i) {
            if ((bits >> i) & 1)
                position = i;
        }
        return make(a->get_width(), position);
    }
    SValuePtr rotateLeft(const SValuePtr &a, const SValuePtr &sa) override {
        std::size_t n = a->get_width();
        // A width of 0 is sorted out here because the remainder below would divide by it.
        if (!numbers(a, sa) || n == 0)
            return bottom_(n);
        // Amounts count modulo the width, so rotating 8 bits by 9 is rotating by 1.
        std::size_t k = std::size_t(bitsOf(sa) % n);
        Bits bits = bitsOf(a);
        // An amount of 0 is taken apart, since n - k would be the full width and a shift by 128 is
        // undefined. For 0x81[8] by 1 the parts are 0x102 and 0x01, and the mask leaves 0x03.
        return make(n, k == 0 ? bits : (bits << k) | (bits >> (n - k)));
    }
    SValuePtr rotateRight(const SValuePtr &a, const SValuePtr &sa) override {
        std::size_t n = a->get_width();
        if (!numbers(a, sa) || n == 0)
            return bottom_(n);
        std::size_t k = std::size_t(bitsOf(sa) % n);
        Bits bits = bitsOf(a);
        // The mirror image: 0x81[8] by 1 joins 0x40 and 0x4080, which is cut to 0xc0.
        return make(n, k == 0 ? bits : (bits >> k) | (bits << (n - k)));
    }
    SValuePtr shiftLeft(const SValuePtr &a, const SValuePtr &sa) override {
        std::size_t n = a->get_width();
        if (!numbers(a, sa))
            return bottom_(n);
        Bits k = bitsOf(sa);
        // The full amount is compared before it is narrowed for the shift, so a huge one cannot
        // wrap to a small one. From the width on everything is shifted out. The result keeps the
        // width of a, whatever that of sa.
        return make(n, k >= n ? 0 : bitsOf(a) << unsigned(k));
    }
    SValuePtr shiftRight(const SValuePtr &a, const SValuePtr &sa) override {
        std::size_t n = a->get_width();
        if (!numbers(a, sa))
            return bottom_(n);
        Bits k = bitsOf(sa);
        // Zeros enter from the top, as there are no bits above the width.
        return make(n, k >= n ? 0 : bitsOf(a) >> unsigned(k));
    }
    SValuePtr shiftRightArithmetic(const SValuePtr &a, const SValuePtr &sa) override {
        std::size_t n = a->get_width();
        if (!numbers(a, sa))
            return bottom_(n);
        Bits k = bitsOf(sa);
        __int128 v = signedOf(a);
        // The sign fills from the top: 0x80[8] by 3 is -128 to -16, or 0xf0. Once the amount
        // reaches the width only the sign is left, all ones or 0.
        return make(n, Bits(k >= n ? (v < 0 ? -1 : 0) : v >> unsigned(k)));
    }
    SValuePtr equalToZero(const SValuePtr &a) override {
        if (!numbers(a))
            return bottom_(1);
        // The answer is one bit wide, whatever the width of a.
        return make(1, bitsOf(a) == 0 ? 1 : 0);
    }
    SValuePtr ite(const SValuePtr &sel, const SValuePtr &a, const SValuePtr &b) override {
        if (!numbers(sel))
            return bottom_(widthOf(a, b));
        // Only bit 0 of the selector counts. The chosen operand is copied with its own width and
        // kind, so it may be undefined or bottom without turning the answer into something else.
        return (bitsOf(sel) & 1) ? a->copy() : b->copy();
    }
    SValuePtr signExtend(const SValuePtr &a, std::size_t new_width) override {
        if (!numbers(a))
            return bottom_(new_width);
        // 0x80[8] extended to 16 bits is 0xff80. A smaller new width simply cuts.
        return make(new_width, Bits(signedOf(a)));
    }
    SValuePtr add(const SValuePtr &a, const SValuePtr &b) override {
        if (!numbers(a, b))
            return bottom_(widthOf(a, b));
        // The carry out of the top bit is lost: 0xff[8] plus 0x01[8] is 0x00[8]. addWithCarries is
        // the one that reports it.
        return make(widthOf(a, b), bitsOf(a) + bitsOf(b));
    }
    SValuePtr addWithCarries(const SValuePtr &a, const SValuePtr &b, const SValuePtr &carry_in,
                             SValuePtr &carry_out) override {
        std::size_t n = widthOf(a, b);
        // The carry out of the top bit appears as bit n of the sum, so that bit must still fit in
        // 128.
        TINDLE_REQUIRE2(n < maxWidth, "the carries need one bit more");
        if (!numbers(a, b) || !numbers(carry_in)) {
            // Both results have to be set, as the caller reads carry_out in this case too.
            carry_out = bottom_(n);
            return bottom_(n);
        }
        Bits sum = bitsOf(a) + bitsOf(b) + (bitsOf(carry_in) & 1);
        // Bit i of sum ^ a ^ b is the carry into bit i; the carry out of bit i goes into i + 1.
        Bits carriesIn = sum ^ bitsOf(a) ^ bitsOf(b);
        // For 0xff + 0x01 at 8 bits the sum is 0x100 and the carries in are 0x1fe. Shifted down
        // that is 0xff: each of the eight bits produced a carry.
        carry_out = make(n, carriesIn >> 1);
        return make(n, sum);
    }
    SValuePtr negate(const SValuePtr &a) override {
        if (!numbers(a))
            return bottom_(a->get_width());
        // The smallest signed number is its own negation: 0x80[8] stays 0x80.
        return make(a->get_width(), Bits(0) - bitsOf(a));
    }
    /** Truncates toward zero; a zero divisor gives bottom. */
    SValuePtr signedDivide(const SValuePtr &dividend, const SValuePtr &divisor) override {
        std::size_t n = dividend->get_width();
        if (!numbers(dividend, divisor) || bitsOf(divisor) == 0)
            return bottom_(n);
        __int128 x = signedOf(dividend), y = signedOf(divisor);
        // Dividing the smallest 128-bit number by -1 overflows, which is undefined for signed
        // integers; the unsigned subtraction wraps instead. At 8 bits -128 by -1 thus gives 0x80
        // again.
        if (y == -1)
            return make(n, Bits(0) - Bits(x));
        // The quotient has the dividend's width. 0xf9[8] by 0x02[8] is -7 / 2 = -3, or 0xfd.
        return make(n, Bits(x / y));
    }
    /** The remainder has the dividend's sign and the divisor's width. */
    SValuePtr signedModulo(const SValuePtr &dividend, const SValuePtr &divisor) override {
        std::size_t n = divisor->get_width();
        if (!numbers(dividend, divisor) || bitsOf(divisor) == 0)
            return bottom_(n);
        __int128 x = signedOf(dividend), y = signedOf(divisor);
        // Nothing remains after a division by -1, and computing it would overflow for the smallest
        // 128-bit number just like the quotient.
        if (y == -1)
            return make(n, 0);
        // 0xf9[8] by 0x02[8] is -7 % 2 = -1, or 0xff.
        return make(n, Bits(x % y));
    }
    SValuePtr signedMultiply(const SValuePtr &a, const SValuePtr &b) override {
        std::size_t n = a->get_width() + b->get_width();
        if (!numbers(a, b))
            return bottom_(n);
        // The widths add up so that the product is never cut. Multiplying as unsigned avoids
        // signed overflow and gives the same low bits: 0xff[8] times 0x02[8] is -2, or 0xfffe[16].
        return make(n, Bits(signedOf(a)) * Bits(signedOf(b)));
    }
    SValuePtr unsignedDivide(const SValuePtr &dividend, const SValuePtr &divisor) override {
        std::size_t n = dividend->get_width();
        if (!numbers(dividend, divisor) || bitsOf(divisor) == 0)
            return bottom_(n);
        // The same operands as signed values would differ: 0xf9 by 0x02 is 0x7c here and 0xfd in
        // signedDivide.
        return make(n, bitsOf(dividend) / bitsOf(divisor));
    }
    SValuePtr unsignedModulo(const SValuePtr &dividend, const SValuePtr &divisor) override {
        // The remainder is smaller than the divisor, so the divisor's width holds it even when the
        // dividend is wider.
        std::size_t n = divisor->get_width();
        if (!numbers(dividend, divisor) || bitsOf(divisor) == 0)
            return bottom_(n);
        return make(n, bitsOf(dividend) % bitsOf(divisor));
    }
    SValuePtr unsignedMultiply(const SValuePtr &a, const SValuePtr &b) override {
        std::size_t n = a->get_width() + b->get_width();
        if (!numbers(a, b))
            return bottom_(n);
        // 0xff[8] times 0xff[8] is 0xfe01[16]. Operands whose widths add up to more than 128 are
        // refused when the result is built.
        return make(n, bitsOf(a) * bitsOf(b));
    }
    /** Through the current state, when the condition is not a concrete 0. */
    SValuePtr readMemory(const RegisterDescriptor &, const SValuePtr &addr, const SValuePtr &dflt,
                         const SValuePtr &cond) override {
        // A condition that is not a number counts as true, so the read takes place. The segment
        // register plays no part in the address.
        if (cond->is_number() && cond->get_number() == 0)
            return dflt;
        return currentState()->readMemory(addr, dflt, this, this);
    }
    void writeMemory(const RegisterDescriptor &, const SValuePtr &addr, const SValuePtr &data,
                     const SValuePtr &cond) override {
        if (cond->is_number() && cond->get_number() == 0)
            return;
        // With an unknown condition the new value replaces the old one outright; the two are not
        // merged.
        currentState()->writeMemory(addr, data, this, this);
    }
};

/** The bits of a concrete value, for checks in tests. */
inline Bits bits(const SValuePtr &v) {
    return Value::promote(v)->bits();
}

} // namespace ConcreteDomain

#endif
