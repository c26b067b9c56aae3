// The architecture-independent register state: values for any bit range of any register a
// dictionary describes, kept per storage area as non-overlapping bit pieces, with the writers
// and the read and write properties of every bit.
//
// All value surgery (slicing, truncating, joining) goes through the RISC operators the caller
// passes, so the state works with every semantic domain.
#ifndef OMBER_REGISTER_STATE_GENERIC_H
#define OMBER_REGISTER_STATE_GENERIC_H

#include "omber/rangemap.h"
#include "omber/semantics/BaseSemantics2.h"
#include "omber/semantics/Registers.h"
#include "omber/util/Interval.h"
#include "omber/util/IntervalSetMap.h"
#include "omber/util/Map.h"
#include "omber/util/Set.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

/** Per-bit facts about how registers were read and written. */
enum InputOutputProperty : std::int32_t {
    PropertyRead = 0,              // the bit was read
    PropertyWrite = 1,             // the bit was written
    PropertyInitialized = 2,       // the bit holds a known initial value (set by callers only)
    PropertyReadBeforeWrite = 3,   // the bit was read while not marked written
    PropertyReadAfterWrite = 4,    // the bit was read while marked written
    PropertyReadUninitialized = 5, // the bit was read while neither written nor initialised
};

typedef Tindle::Container::Set<InputOutputProperty> InputOutputPropertySet;

class RegisterStateGeneric;
typedef boost::shared_ptr<RegisterStateGeneric> RegisterStateGenericPtr;

/** Register values for any bit range of any register, kept per storage area (major, minor) as
 *  pieces whose bit ranges never overlap.
 *
 *  A read builds its value from the pieces it overlaps and from a default for the bits nothing
 *  holds; a write splits the pieces it overlaps. Two flags decide whether an access may replace
 *  the pieces it touches by one piece, and whether it may store bits the state does not hold.
 *  A read, write or erase that fails part way (an operator throws) leaves the state as it was. */
class RegisterStateGeneric : public RegisterState {
public:
    typedef RegisterStateGenericPtr Ptr;

    /** Bit numbers within a storage area. */
    typedef Tindle::Container::Interval<unsigned long> BitRange;

    /** Addresses of the instructions that wrote a bit. */
    typedef Tindle::Container::Set<unsigned long> AddressSet;

    /** The key of one storage area. */
    struct RegStore {
        unsigned major;
        unsigned minor;

        RegStore() : major(0), minor(0) {}
        RegStore(const RegisterDescriptor &reg) : major(reg.get_major()), minor(reg.get_minor()) {}
        bool operator<(const RegStore &other) const {
            return major < other.major || (major == other.major && minor < other.minor);
        }
    };

    /** One stored piece: the value's width is the descriptor's. */
    struct RegPair {
        RegisterDescriptor desc;
        SValuePtr value;

        RegPair(const RegisterDescriptor &desc, const SValuePtr &value) : desc(desc), value(value) {}
        BitRange location() const { return BitRange::baseSize(desc.get_offset(), desc.get_nbits()); }
    };
    typedef std::vector<RegPair> RegPairs;

    typedef Tindle::Container::Map<RegStore, RegPairs> Registers;
    typedef Tindle::Container::IntervalSetMap<BitRange, AddressSet> BitAddressSet;
    typedef Tindle::Container::Map<RegStore, BitAddressSet> RegisterAddressSet;
    typedef Tindle::Container::IntervalSetMap<BitRange, InputOutputPropertySet> BitProperties;
    typedef Tindle::Container::Map<RegStore, BitProperties> RegisterProperties;

    /** The bits that stored_parts reports, touching ranges joined. */
    typedef RangeMap<Range<unsigned long>, RangeMapVoid<Range<unsigned long>>> ExtentSet;

    /** A read or write of bits the state does not hold while it may not create locations. */
    class RegisterNotPresent : public std::runtime_error {
    public:
        RegisterNotPresent() : std::runtime_error("accessed register is not available in register state") {}
    };

    /** Called by traverse for each piece; a non-null result replaces the piece's value. */
    class Visitor {
    public:
        virtual ~Visitor() {}
        virtual SValuePtr operator()(const RegisterDescriptor &, const SValuePtr &) = 0;
    };

protected:
    RegisterProperties properties;
    RegisterAddressSet writers;
    bool accessModifiesExistingLocations_;
    bool accessCreatesLocations_;
    Registers registers;

    RegisterStateGeneric(const SValuePtr &protoval, const RegisterDictionary *regdict);

    /** A copy whose pieces hold copies of the values; both flags start on again. */
    RegisterStateGeneric(const RegisterStateGeneric &other);

public:
    static RegisterStateGenericPtr instance(const SValuePtr &protoval, const RegisterDictionary *regdict) {
        return RegisterStateGenericPtr(new RegisterStateGeneric(protoval, regdict));
    }

    virtual ~RegisterStateGeneric() {}

    RegisterStatePtr create(const SValuePtr &protoval, const RegisterDictionary *regdict) const override;
    RegisterStatePtr clone() const override;
    /** Forgets the values and the writers; the properties stay. */
    void clear() override;
    /** Zero in every widest register of the dictionary. */
    void zero() override;
    bool merge(const RegisterStatePtr &other, RiscOperators *ops) override;
    SValuePtr readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt, RiscOperators *ops) override;
    /** A register of width 0 stores nothing (and is never missing). */
    void writeRegister(const RegisterDescriptor &reg, const SValuePtr &value, RiscOperators *ops) override;
    void print(std::ostream &, Formatter &) const override;

    /** When true, a read or write replaces the pieces it overlaps by one piece for the whole
     *  register; when false, piece boundaries never change. */
    virtual void accessModifiesExistingLocations(bool b) { accessModifiesExistingLocations_ = b; }
    /** When false, a read or write of bits that are not all stored throws RegisterNotPresent. */
    virtual void accessCreatesLocations(bool b) { accessCreatesLocations_ = b; }
    /** Older name of accessModifiesExistingLocations. */
    virtual void coalesceOnRead(bool b) { accessModifiesExistingLocations(b); }

    /** Undefined values named after their registers in every widest register. */
    virtual void initialize_large();
    /** Undefined values named after their registers in every narrowest register. */
    virtual void initialize_small();

    virtual RegPairs get_stored_registers() const;
    virtual bool is_partly_stored(const RegisterDescriptor &reg) const;
    virtual bool is_wholly_stored(const RegisterDescriptor &reg) const;
    virtual bool is_exactly_stored(const RegisterDescriptor &reg) const;
    virtual ExtentSet stored_parts(const RegisterDescriptor &reg) const;
    virtual RegPairs overlappingRegisters(const RegisterDescriptor &needle) const;
    /** Removes the bits of @p reg, keeping the bits of overlapped pieces outside it. */
    virtual void erase_register(const RegisterDescriptor &reg, RiscOperators *ops);
    virtual void traverse(Visitor &visitor);

    virtual bool hasWritersAny(const RegisterDescriptor &reg) const;
    virtual bool hasWritersAll(const RegisterDescriptor &reg) const;
    virtual AddressSet getWritersUnion(const RegisterDescriptor &reg) const;
    virtual AddressSet getWritersIntersection(const RegisterDescriptor &reg) const;
    virtual void insertWriters(const RegisterDescriptor &reg, const AddressSet &writerVas);
    virtual void eraseWriters(const RegisterDescriptor &reg, const AddressSet &writerVas);
    virtual void setWriters(const RegisterDescriptor &reg, const AddressSet &writerVas);
    virtual void eraseWriters(const RegisterDescriptor &reg);
    virtual void eraseWriters();

    virtual bool hasPropertyAny(const RegisterDescriptor &reg, InputOutputProperty prop) const;
    virtual bool hasPropertyAll(const RegisterDescriptor &reg, InputOutputProperty prop) const;
    virtual InputOutputPropertySet getPropertiesUnion(const RegisterDescriptor &reg) const;
    virtual InputOutputPropertySet getPropertiesIntersection(const RegisterDescriptor &reg) const;
    virtual void insertProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props);
    virtual bool eraseProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props);
    virtual void setProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props);
    virtual void eraseProperties(const RegisterDescriptor &reg);
    virtual void eraseProperties();
    /** The bit runs whose properties include all of @p required and none of @p prohibited. */
    virtual std::vector<RegisterDescriptor> findProperties(const InputOutputPropertySet &required,
                                                           const InputOutputPropertySet &prohibited) const;
    /** Records a write: adds @p prop; a write (PropertyWrite) clears the read-after-write mark. */
    virtual void updateWriteProperties(const RegisterDescriptor &reg, InputOutputProperty prop);
    /** Records a read of every bit of @p reg. */
    virtual void updateReadProperties(const RegisterDescriptor &reg);

    virtual void set_latest_writer(const RegisterDescriptor &reg, unsigned long writer_va);
    virtual void clear_latest_writer(const RegisterDescriptor &reg);
    virtual void clear_latest_writers();
    virtual std::set<unsigned long> get_latest_writers(const RegisterDescriptor &reg) const;

    virtual bool get_coalesceOnRead() { return accessModifiesExistingLocations_; }
    /** Sets the coalescing flag and returns its previous value. */
    virtual bool set_coalesceOnRead(bool b = true) {
        bool old = accessModifiesExistingLocations_;
        accessModifiesExistingLocations(b);
        return old;
    }
    virtual bool clear_coalescOnRead() { return set_coalesceOnRead(false); }

    /** A hook at the start and end of every read, write and erase; it checks nothing. */
    void assertStorageConditions(const std::string &what, const RegisterDescriptor &reg) const;

protected:
    /** Clears the state, then stores one value for each of @p regs. */
    void initialize_nonoverlapping(const std::vector<RegisterDescriptor> &regs, bool initializeToZero);

    /** Gives every piece a copy of its value, so no value object is shared with another state. */
    void deep_copy_values();

private:
    // The first step of a read or write: the overlaps of @p reg with @p pieces go to
    // @p accessedParts, the bits of those pieces outside @p reg to @p preservedParts. Nothing
    // is changed: an access commits only when every operator call succeeded, so a failing
    // operator leaves the state as it was and no piece is ever left without a value.
    static void scanPieces(const RegPairs &pieces, const RegisterDescriptor &reg, RiscOperators *ops,
                           RegPairs &accessedParts, RegPairs &preservedParts);

    // Throws RegisterNotPresent unless every bit of @p reg lies in some piece of @p pieces.
    static void requireWhollyStored(const RegPairs &pieces, const RegisterDescriptor &reg);

    // The pieces of the area of @p reg, or null when the area does not exist.
    const RegPairs *findArea(const RegisterDescriptor &reg) const;
};

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
