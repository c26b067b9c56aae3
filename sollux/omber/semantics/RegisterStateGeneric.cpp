/*
 * Stores register contents as symbolic values: each storage area has a list of pieces that do not
 * overlap, each a descriptor with a value of its width. Reads and writes find the pieces under the
 * accessed bits, cut and join values through the caller's RiscOperators, and change the list only
 * after the last operator call. accessModifiesExistingLocations_ decides whether an access
 * regroups pieces to its own boundaries, and accessCreatesLocations_ whether absent bits may be
 * added or raise RegisterNotPresent. Writers and properties lie beside the values in maps from
 * bits to sets; readRegister and writeRegister leave them alone, so callers update them
 * separately. merge joins all three.
 */
#include "omber/semantics/RegisterStateGeneric.h"

#include "omber/util/Assert.h"
#include "omber/util/IntervalSet.h"
#include "omber/util/StringUtilityNumbers.h"

#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <iomanip>
#include <iterator>
#include <utility>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

namespace {

typedef RegisterStateGeneric::BitRange BitRange;
typedef RegisterStateGeneric::RegPair RegPair;
typedef RegisterStateGeneric::RegPairs RegPairs;
typedef RegisterStateGeneric::RegStore RegStore;
typedef Tindle::Container::IntervalSet<BitRange> BitRangeSet;

// Offsets alone are enough of an order here, since the lists sorted with it hold pieces of one
// area that do not overlap.
bool sortByOffset(const RegPair &a, const RegPair &b) {
    return a.desc.get_offset() < b.desc.get_offset();
}

BitRange bitRange(const RegisterDescriptor &reg) {
    return BitRange::baseSize(reg.get_offset(), reg.get_nbits());
}

// Removes the pieces that overlap @p location, keeping the order of the others. Accesses call it
// only to commit, after every operator call has succeeded, so no piece is ever left without a
// value.
void removeOverlapping(RegPairs &pieces, const BitRange &location) {
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [&location](const RegPair &pair) { return pair.location().isOverlapping(location); }),
                 pieces.end());
}

// The maximal parts of @p location that none of @p parts covers, in ascending order. The parts
// lie within @p location and do not overlap; they are sorted by offset here.
std::vector<BitRange> newLocationsOf(const BitRange &location, RegPairs &parts) {
    std::vector<BitRange> gaps;
    // An empty range has no least bit from which the walk could start.
    if (location.isEmpty())
        return gaps;
    std::sort(parts.begin(), parts.end(), sortByOffset);
    // next is the lowest bit not yet accounted for. For location 0..31 and a single part 8..15,
    // the loop records the gap 0..7 and moves next to 16, and the check after the loop adds
    // 16..31.
    unsigned long next = location.least();
    for (const RegPair &part : parts) {
        const BitRange covered = part.location();
        if (covered.least() > next)
            gaps.push_back(BitRange(next, covered.least() - 1));
        next = covered.greatest() + 1;
    }
    if (next <= location.greatest())
        gaps.push_back(BitRange(next, location.greatest()));
    return gaps;
}

// A descriptor in the area of @p reg.
RegisterDescriptor inArea(const RegisterDescriptor &reg, unsigned long offset, unsigned long nbits) {
    return RegisterDescriptor(reg.get_major(), reg.get_minor(), offset, nbits);
}

// An operator that answers null would leave a hole in the storage; that is its fault, and it is
// reported here rather than stored.
const SValuePtr &checked(const SValuePtr &operatorResult) {
    TINDLE_NOT_NULL(operatorResult);
    return operatorResult;
}

// The bits of @p piece below @p overlap, its overlap with an accessed register.
SValuePtr bitsBelow(const RegPair &piece, const BitRange &overlap, RiscOperators *ops) {
    // The requested width is smaller than the piece's, so this extension cuts the value down to
    // its low bits: for a piece at 0..31 and an overlap at 8..15 it keeps 8 bits. Callers ask only
    // when the overlap starts above the piece, so the width is never 0.
    return checked(ops->unsignedExtend(piece.value, overlap.least() - piece.location().least()));
}

// The bits of @p piece above @p overlap.
SValuePtr bitsAbove(const RegPair &piece, const BitRange &overlap, RiscOperators *ops) {
    // extract counts from the value's own bit 0 and its end is exclusive. For a piece at 0..31 and
    // an overlap at 8..15 the call takes bits 16 up to 32. Callers make sure that the piece
    // reaches beyond the overlap.
    const BitRange location = piece.location();
    return checked(ops->extract(piece.value, overlap.greatest() + 1 - location.least(),
                                location.greatest() + 1 - location.least()));
}

// The stored piece whose bits are exactly those of @p reg, or end. Pieces never overlap, so such
// a piece is the only one an access of @p reg touches: the access needs none of the bit surgery
// of the general case, only the one extract the general case would also make.
RegPairs::iterator exactPiece(RegPairs &pieces, const RegisterDescriptor &reg) {
    // Offset and width decide alone because the list passed in already belongs to the area of @p
    // reg.
    return std::find_if(pieces.begin(), pieces.end(), [&reg](const RegPair &pair) {
        return pair.desc.get_offset() == reg.get_offset() && pair.desc.get_nbits() == reg.get_nbits();
    });
}

void appendPieces(RegPairs &to, const RegPairs &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Writers and properties are kept alike: per area, a map from bits to a set of members.

template <class AreaMap> const typename AreaMap::ValueType *findFacts(const AreaMap &map, const RegisterDescriptor &reg) {
    // The key is only the area of @p reg; its offset and width play no part in the lookup. Null
    // means that the area has no facts at all.
    typename AreaMap::ConstNodeIterator found = map.find(RegStore(reg));
    return found == map.nodes().end() ? nullptr : &found->value();
}

template <class AreaMap> typename AreaMap::ValueType::Set unionOf(const AreaMap &map, const RegisterDescriptor &reg) {
    const typename AreaMap::ValueType *facts = findFacts(map, reg);
    return facts ? facts->unionOver(bitRange(reg)) : typename AreaMap::ValueType::Set();
}

template <class AreaMap>
typename AreaMap::ValueType::Set intersectionOf(const AreaMap &map, const RegisterDescriptor &reg) {
    const typename AreaMap::ValueType *facts = findFacts(map, reg);
    return facts ? facts->intersectionOver(bitRange(reg)) : typename AreaMap::ValueType::Set();
}

template <class AreaMap>
void insertOver(AreaMap &map, const RegisterDescriptor &reg, const typename AreaMap::ValueType::Set &members) {
    // Without this check, inserting nothing would still create an entry for the area.
    if (!members.isEmpty())
        map.insertMaybeDefault(RegStore(reg)).insert(bitRange(reg), members);
}

template <class AreaMap>
void replaceOver(AreaMap &map, const RegisterDescriptor &reg, const typename AreaMap::ValueType::Set &members) {
    // Whatever the bits held before is lost, unlike in insertOver. The callers, setWriters and
    // setProperties, pass only nonempty sets and turn an empty one into an erase.
    map.insertMaybeDefault(RegStore(reg)).replace(bitRange(reg), members);
}

// An area whose map became empty is dropped, so that an area without facts is never kept.
template <class AreaMap> void dropIfEmpty(AreaMap &map, typename AreaMap::NodeIterator area) {
    if (area->value().isEmpty())
        map.eraseNodes(area, std::next(area));
}

template <class AreaMap>
bool eraseOver(AreaMap &map, const RegisterDescriptor &reg, const typename AreaMap::ValueType::Set &members) {
    if (members.isEmpty())
        return false;
    typename AreaMap::NodeIterator area = map.find(RegStore(reg));
    if (area == map.nodes().end())
        return false;
    // The iterator must not be used after dropIfEmpty, which may have removed its node.
    bool changed = area->value().erase(bitRange(reg), members);
    dropIfEmpty(map, area);
    return changed;
}

template <class AreaMap> void eraseAllOver(AreaMap &map, const RegisterDescriptor &reg) {
    typename AreaMap::NodeIterator area = map.find(RegStore(reg));
    if (area == map.nodes().end())
        return;
    area->value().erase(bitRange(reg));
    dropIfEmpty(map, area);
}

// Adds every fact of @p theirs to @p mine; true when @p mine gained any.
template <class AreaMap> bool uniteFacts(AreaMap &mine, const AreaMap &theirs) {
    // Members are only ever added, never taken away, so uniting with the same facts a second time
    // reports no change. merge passes this answer on to its caller.
    bool changed = false;
    for (const auto &area : theirs.nodes()) {
        typename AreaMap::ValueType &myArea = mine.insertMaybeDefault(area.key());
        for (const auto &node : area.value().nodes()) {
            if (myArea.insert(node.key(), node.value()))
                changed = true;
        }
    }
    return changed;
}

// True for empty @p members, while containsAny is false for them. findProperties relies on both:
// an empty requirement admits every run that has facts, and an empty prohibition rejects none.
bool containsAll(const InputOutputPropertySet &set, const InputOutputPropertySet &members) {
    for (InputOutputProperty p : members) {
        if (!set.contains(p))
            return false;
    }
    return true;
}

bool containsAny(const InputOutputPropertySet &set, const InputOutputPropertySet &members) {
    for (InputOutputProperty p : members) {
        if (set.contains(p))
            return true;
    }
    return false;
}

InputOutputPropertySet propertySet(InputOutputProperty p) {
    InputOutputPropertySet retval;
    retval.insert(p);
    return retval;
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction and contents
////////////////////////////////////////////////////////////////////////////////////////////////

RegisterStateGeneric::RegisterStateGeneric(const SValuePtr &protoval, const RegisterDictionary *regdict)
    : RegisterState(protoval, regdict), accessModifiesExistingLocations_(true), accessCreatesLocations_(true) {
    clear();
}

// Writers and properties are copied as they are, and the values are then duplicated. The two
// access flags are not taken from @p other; both start out true in the new state.
RegisterStateGeneric::RegisterStateGeneric(const RegisterStateGeneric &other)
    : RegisterState(other), properties(other.properties), writers(other.writers),
      accessModifiesExistingLocations_(true), accessCreatesLocations_(true), registers(other.registers) {
    deep_copy_values();
}

RegisterStatePtr RegisterStateGeneric::create(const SValuePtr &protoval, const RegisterDictionary *regdict) const {
    return instance(protoval, regdict);
}

RegisterStatePtr RegisterStateGeneric::clone() const {
    return RegisterStatePtr(new RegisterStateGeneric(*this));
}

// Values and writers are dropped here; properties stay until eraseProperties is called.
void RegisterStateGeneric::clear() {
    registers.clear();
    eraseWriters();
}

// Fills the largest registers the dictionary knows with zeros; smaller registers are then read as
// parts of them. A dictionary is required, as it is for the two initializers below.
void RegisterStateGeneric::zero() {
    TINDLE_NOT_NULL(regdict);
    initialize_nonoverlapping(regdict->get_largest_registers(), true);
}

void RegisterStateGeneric::initialize_large() {
    TINDLE_NOT_NULL(regdict);
    initialize_nonoverlapping(regdict->get_largest_registers(), false);
}

void RegisterStateGeneric::initialize_small() {
    TINDLE_NOT_NULL(regdict);
    initialize_nonoverlapping(regdict->get_smallest_registers(), false);
}

// The registers in @p regs must not overlap each other. They are appended to their areas without a
// check, and every later access counts on pieces that do not overlap.
void RegisterStateGeneric::initialize_nonoverlapping(const std::vector<RegisterDescriptor> &regs,
                                                     bool initializeToZero) {
    TINDLE_NOT_NULL(regdict);
    clear();
    for (const RegisterDescriptor &reg : regs) {
        const std::string &name = regdict->lookup(reg);
        SValuePtr value;
        if (initializeToZero) {
            value = checked(protoval_->number_(reg.get_nbits(), 0));
        } else {
            value = checked(protoval_->undefined_(reg.get_nbits()));
            // The suffix marks a value as initial: a register named r gets the comment r_0, which
            // print compares with the name when initial values are to be hidden. A comment that
            // the value already has is kept.
            if (!name.empty() && value->get_comment().empty())
                value->set_comment(name + "_0");
        }
        registers.insertMaybeDefault(RegStore(reg)).push_back(RegPair(reg, value));
    }
}

// Copying the storage copies pointers to values. Replacing each value by its own copy keeps a
// change to a value in one state, such as a new comment, from showing up in the other.
void RegisterStateGeneric::deep_copy_values() {
    for (auto &area : registers.nodes()) {
        for (RegPair &pair : area.value())
            pair.value = checked(pair.value->copy());
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Reading, writing and erasing values
////////////////////////////////////////////////////////////////////////////////////////////////

void RegisterStateGeneric::scanPieces(const RegPairs &pieces, const RegisterDescriptor &reg, RiscOperators *ops,
                                      RegPairs &accessedParts, RegPairs &preservedParts) {
    // Cuts each overlapped piece into up to three parts. An access of 8..15 on a piece at 0..31
    // gives the accessed part 8..15 and the preserved parts 0..7 and 16..31. The list itself is
    // not touched, so the caller can still give up without damage if an operator throws.
    const BitRange accessedLocation = bitRange(reg);
    for (const RegPair &pair : pieces) {
        const BitRange storedLocation = pair.location();
        const BitRange overlap = storedLocation.intersection(accessedLocation);
        if (overlap.isEmpty())
            continue;
        if (overlap.least() > storedLocation.least()) {
            preservedParts.push_back(RegPair(inArea(reg, storedLocation.least(), overlap.least() - storedLocation.least()),
                                             bitsBelow(pair, overlap, ops)));
        }
        // Extraction is relative to the piece, not to the area: for a piece at 16..31 and an
        // overlap at 24..31, begin is 8 and the call takes bits 8 up to 16.
        const unsigned long begin = overlap.least() - storedLocation.least();
        accessedParts.push_back(RegPair(inArea(reg, overlap.least(), overlap.size()),
                                        checked(ops->extract(pair.value, begin, begin + overlap.size()))));
        if (overlap.greatest() < storedLocation.greatest()) {
            preservedParts.push_back(RegPair(inArea(reg, overlap.greatest() + 1, storedLocation.greatest() - overlap.greatest()),
                                             bitsAbove(pair, overlap, ops)));
        }
    }
}

void RegisterStateGeneric::requireWhollyStored(const RegPairs &pieces, const RegisterDescriptor &reg) {
    const BitRange accessedLocation = bitRange(reg);
    unsigned long nBitsFound = 0;
    for (const RegPair &pair : pieces)
        nBitsFound += pair.location().intersection(accessedLocation).size();
    TINDLE_REQUIRE(nBitsFound <= accessedLocation.size());
    if (nBitsFound < accessedLocation.size())
        throw RegisterNotPresent();
}

const RegPairs *RegisterStateGeneric::findArea(const RegisterDescriptor &reg) const {
    Registers::ConstNodeIterator found = registers.find(RegStore(reg));
    return found == registers.nodes().end() ? nullptr : &found->value();
}

// Checks nothing. Reads, writes and erasures call it around their work, with a phrase that says at
// which point they are.
void RegisterStateGeneric::assertStorageConditions(const std::string &, const RegisterDescriptor &) const {}

// @p dflt supplies the bits that are not stored yet and must have the register's width. A read can
// change the storage: it may add absent bits, and with accessModifiesExistingLocations_ on it
// makes the register a single piece. An absent area, an exact piece and the general case are
// handled in that order.
SValuePtr RegisterStateGeneric::readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt,
                                             RiscOperators *ops) {
    TINDLE_REQUIRE(reg.is_valid());
    TINDLE_NOT_NULL(dflt);
    TINDLE_REQUIRE(reg.get_nbits() == dflt->get_width());
    TINDLE_NOT_NULL(ops);
    const bool coalesce = accessModifiesExistingLocations_;
    assertStorageConditions("at start of read", reg);

    Registers::NodeIterator found = registers.find(RegStore(reg));
    if (found == registers.nodes().end()) {
        // First access to the area: it starts as a copy of the default, named after the register
        // so that printing can tell an initial value from a computed one.
        if (!accessCreatesLocations_)
            throw RegisterNotPresent();
        TINDLE_NOT_NULL(regdict);
        // The copy is what receives the comment below, so the caller's default keeps its own.
        SValuePtr newval = checked(dflt->copy());
        const std::string &name = regdict->lookup(reg);
        if (!name.empty() && newval->get_comment().empty())
            newval->set_comment(name + "_0");
        registers.insert(RegStore(reg), RegPairs(1, RegPair(reg, newval)));
        assertStorageConditions("at end of read", reg);
        return newval;
    }

    RegPairs &pieces = found->value();
    RegPairs::iterator exact = exactPiece(pieces, reg);
    if (exact != pieces.end()) {
        SValuePtr retval = checked(ops->extract(exact->value, 0, reg.get_nbits()));
        TINDLE_REQUIRE(retval->get_width() == reg.get_nbits());
        if (coalesce) {
            // Where the general case leaves it: the other pieces in their order, then this one.
            std::rotate(exact, exact + 1, pieces.end());
            pieces.back() = RegPair(reg, retval);
        }
        assertStorageConditions("at end of read", reg);
        return retval;
    }
    // Checked before the first operator call, so a refused read has no effect. It also guarantees
    // that the gap list is empty further down, where that is asserted.
    if (!accessCreatesLocations_)
        requireWhollyStored(pieces, reg);

    // Everything is computed aside and committed only when every operator call succeeded.
    RegPairs accessedParts, preservedParts, addedParts;
    scanPieces(pieces, reg, ops, accessedParts, preservedParts);

    const BitRange accessedLocation = bitRange(reg);
    // The accessed parts come back sorted by offset, as a side effect of the search for gaps.
    const std::vector<BitRange> newLocations = newLocationsOf(accessedLocation, accessedParts);
    if (accessCreatesLocations_) {
        for (const BitRange &newLocation : newLocations) {
            TINDLE_REQUIRE(newLocation.least() >= reg.get_offset());
            // Positions in the default count from the register's first bit: if bits 16..31 of a
            // register at 8..31 are absent, begin is 8 and bits 8 up to 24 of the default are
            // taken.
            const unsigned long begin = newLocation.least() - reg.get_offset();
            addedParts.push_back(RegPair(inArea(reg, newLocation.least(), newLocation.size()),
                                         checked(ops->extract(dflt, begin, newLocation.greatest() + 1 - reg.get_offset()))));
        }
    } else {
        TINDLE_REQUIRE(newLocations.empty());
    }

    RegPairs toConcat = accessedParts;
    appendPieces(toConcat, addedParts);
    // Stored parts and added parts together cover the register exactly once, but only sorting
    // interleaves them. concat takes the lower bits first, so a wrong order here would swap parts
    // of the result without changing its width.
    std::sort(toConcat.begin(), toConcat.end(), sortByOffset);
    SValuePtr retval = toConcat.front().value;
    for (std::size_t i = 1; i < toConcat.size(); ++i)
        retval = checked(ops->concat(retval, toConcat[i].value));
    TINDLE_REQUIRE(retval->get_width() == reg.get_nbits());

    // Reading 8..15 from a single piece at 0..31 leaves 0..7, 16..31 and 8..15, in that list
    // order. In the other mode the existing boundaries stay, and only bits that were absent before
    // the read are appended.
    if (coalesce) {
        removeOverlapping(pieces, accessedLocation);
        appendPieces(pieces, preservedParts);
        pieces.push_back(RegPair(reg, retval));
    } else {
        appendPieces(pieces, addedParts);
    }
    assertStorageConditions("at end of read", reg);
    return retval;
}

// The value must have exactly the register's width. With accessModifiesExistingLocations_ on, the
// register becomes one piece that holds the value; otherwise the value is cut to fit the pieces
// already there. Recording the writer and the write property is left to the caller.
void RegisterStateGeneric::writeRegister(const RegisterDescriptor &reg, const SValuePtr &value, RiscOperators *ops) {
    TINDLE_NOT_NULL(value);
    TINDLE_REQUIRE2(reg.get_nbits()==value->get_width(), "value written to register must be the same width as the register");
    TINDLE_NOT_NULL(ops);
    assertStorageConditions("at start of write", reg);
    // No bits, no piece: a stored width-0 piece would never compare equal in a merge and would
    // be added again by every merge, so a merge-based fixpoint would never end.
    if (reg.get_nbits() == 0)
        return;

    Registers::NodeIterator found = registers.find(RegStore(reg));
    if (found == registers.nodes().end()) {
        if (!accessCreatesLocations_)
            throw RegisterNotPresent();
        registers.insert(RegStore(reg), RegPairs(1, RegPair(reg, value)));
        assertStorageConditions("at end of write", reg);
        return;
    }

    RegPairs &pieces = found->value();
    const bool coalesce = accessModifiesExistingLocations_;
    // The shortcut belongs to this mode alone; in the other one an exact piece goes through the
    // loop below, which replaces its value in place.
    if (coalesce) {
        RegPairs::iterator exact = exactPiece(pieces, reg);
        if (exact != pieces.end()) {
            // The general case reads the old bits before it replaces them; so does this one.
            checked(ops->extract(exact->value, 0, reg.get_nbits()));
            std::rotate(exact, exact + 1, pieces.end());
            pieces.back() = RegPair(reg, value);
            assertStorageConditions("at end of write", reg);
            return;
        }
    }
    // Throws before any piece has been changed, so a refused write leaves the old contents.
    if (!accessCreatesLocations_)
        requireWhollyStored(pieces, reg);

    RegPairs accessedParts, preservedParts;
    scanPieces(pieces, reg, ops, accessedParts, preservedParts);
    const BitRange accessedLocation = bitRange(reg);
    const std::vector<BitRange> newLocations = newLocationsOf(accessedLocation, accessedParts);

    if (coalesce) {
        // Overlapped pieces go out whole, and the preserved parts then bring back their bits
        // outside the register. Without the second step, writing 8..15 into a piece at 0..31 would
        // lose 24 bits.
        removeOverlapping(pieces, accessedLocation);
        appendPieces(pieces, preservedParts);
        pieces.push_back(RegPair(reg, value));
        assertStorageConditions("at end of write", reg);
        return;
    }

    // Piece boundaries stay: each overlapped piece gets the written bits in place of its own.
    std::vector<SValuePtr> newValues(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const RegPair &regpair = pieces[i];
        const BitRange storedLocation = regpair.location();
        const BitRange overlap = storedLocation.intersection(accessedLocation);
        if (overlap.isEmpty())
            continue;
        SValuePtr valueToWrite;
        // The new value is built from the low end up: old bits below, written bits, old bits
        // above. Writing 8..23 over a piece at 0..15 keeps the old bits 0..7 and joins bits 0 up
        // to 8 of the written value to them.
        if (overlap.least() > storedLocation.least())
            valueToWrite = bitsBelow(regpair, overlap, ops);
        const unsigned long begin = overlap.least() - accessedLocation.least();
        SValuePtr part = checked(ops->extract(value, begin, begin + overlap.size()));
        valueToWrite = valueToWrite ? checked(ops->concat(valueToWrite, part)) : part;
        if (overlap.greatest() < storedLocation.greatest())
            valueToWrite = checked(ops->concat(valueToWrite, bitsAbove(regpair, overlap, ops)));
        TINDLE_NOT_NULL(valueToWrite);
        TINDLE_REQUIRE(valueToWrite->get_width() == regpair.desc.get_nbits());
        // Kept aside for now, because an operator may still throw for a later piece.
        newValues[i] = valueToWrite;
    }

    RegPairs addedParts;
    // These are the written bits that no piece held. In the example of 8..23 over a piece at
    // 0..15, the gap is 16..23 and receives bits 8 up to 16 of the value. With
    // accessCreatesLocations_ off there are no gaps, since requireWhollyStored has already passed.
    for (const BitRange &newLocation : newLocations) {
        const unsigned long begin = newLocation.least() - accessedLocation.least();
        SValuePtr valueToWrite = checked(ops->extract(value, begin, begin + newLocation.size()));
        TINDLE_REQUIRE(valueToWrite->get_width() == newLocation.size());
        addedParts.push_back(RegPair(inArea(reg, newLocation.least(), valueToWrite->get_width()), valueToWrite));
    }

    // The commit: no operator is called from here on. An entry that is still null belongs to a
    // piece the write did not overlap, which keeps its value.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (newValues[i])
            pieces[i].value = newValues[i];
    }
    appendPieces(pieces, addedParts);
    assertStorageConditions("at end of write", reg);
}

// Erasing 8..15 from a piece at 0..31 leaves pieces at 0..7 and 16..31. Absent bits are no error,
// whatever the access flags say.
void RegisterStateGeneric::erase_register(const RegisterDescriptor &reg, RiscOperators *ops) {
    TINDLE_REQUIRE(reg.is_valid());
    TINDLE_NOT_NULL(ops);
    assertStorageConditions("at start of erase", reg);

    Registers::NodeIterator found = registers.find(RegStore(reg));
    if (found != registers.nodes().end()) {
        const BitRange erasedLocation = bitRange(reg);
        RegPairs &pieces = found->value();
        RegPairs remainders;
        for (const RegPair &pair : pieces) {
            const BitRange storedLocation = pair.location();
            const BitRange overlap = storedLocation.intersection(erasedLocation);
            if (overlap.isEmpty())
                continue;
            if (storedLocation.least() < overlap.least()) {
                remainders.push_back(RegPair(inArea(reg, storedLocation.least(), overlap.least() - storedLocation.least()),
                                             bitsBelow(pair, overlap, ops)));
            }
            if (overlap.greatest() < storedLocation.greatest()) {
                remainders.push_back(RegPair(inArea(reg, overlap.greatest() + 1, storedLocation.greatest() - overlap.greatest()),
                                             bitsAbove(pair, overlap, ops)));
            }
        }
        // An area that loses its last piece stays in the map with an empty list. A later read
        // therefore takes the general case, which fills the bits from its default without setting
        // an initial-value comment.
        removeOverlapping(pieces, erasedLocation);
        appendPieces(pieces, remainders);
    }
    assertStorageConditions("at end of erase", reg);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Queries and visiting
////////////////////////////////////////////////////////////////////////////////////////////////

RegPairs RegisterStateGeneric::get_stored_registers() const {
    // The result is a list of its own, so a caller can go through it while accesses rearrange the
    // storage; merge depends on this.
    RegPairs retval;
    for (const auto &area : registers.nodes())
        appendPieces(retval, area.value());
    return retval;
}

bool RegisterStateGeneric::is_partly_stored(const RegisterDescriptor &reg) const {
    const RegPairs *pieces = findArea(reg);
    if (!pieces)
        return false;
    const BitRange location = bitRange(reg);
    for (const RegPair &pair : *pieces) {
        if (pair.location().isOverlapping(location))
            return true;
    }
    return false;
}

bool RegisterStateGeneric::is_wholly_stored(const RegisterDescriptor &reg) const {
    // Starts from all the requested bits and takes away each stored piece, so several pieces may
    // cover the register together. An area that was never accessed leaves everything missing.
    BitRangeSet missing(bitRange(reg));
    if (const RegPairs *pieces = findArea(reg)) {
        for (const RegPair &pair : *pieces)
            missing.erase(pair.location());
    }
    return missing.isEmpty();
}

// Needs one piece with the same descriptor. With pieces at 0..7 and 8..15, the register 0..15 is
// wholly stored but not exactly stored.
bool RegisterStateGeneric::is_exactly_stored(const RegisterDescriptor &reg) const {
    const RegPairs *pieces = findArea(reg);
    if (!pieces)
        return false;
    for (const RegPair &pair : *pieces) {
        if (pair.desc == reg)
            return true;
    }
    return false;
}

// The parts are cut to the register but keep their bit numbers in the area; they do not count from
// the register's offset.
RegisterStateGeneric::ExtentSet RegisterStateGeneric::stored_parts(const RegisterDescriptor &reg) const {
    ExtentSet retval;
    if (const RegPairs *pieces = findArea(reg)) {
        const BitRange location = bitRange(reg);
        for (const RegPair &pair : *pieces) {
            const BitRange overlap = pair.location().intersection(location);
            if (!overlap.isEmpty())
                retval.insert(Range<unsigned long>(overlap.least(), overlap.size()));
        }
    }
    return retval;
}

// Pieces are returned whole, including their bits outside @p needle.
RegPairs RegisterStateGeneric::overlappingRegisters(const RegisterDescriptor &needle) const {
    TINDLE_REQUIRE(needle.is_valid());
    RegPairs retval;
    if (const RegPairs *pieces = findArea(needle)) {
        const BitRange location = bitRange(needle);
        for (const RegPair &pair : *pieces) {
            if (pair.location().isOverlapping(location))
                retval.push_back(pair);
        }
    }
    return retval;
}

// A null answer from the visitor keeps the value; any other must have the width of the piece.
// Replacements take effect at once, so those already made remain if a later call throws. The
// visitor must not access registers of this state, since even a read can rearrange the list being
// walked.
void RegisterStateGeneric::traverse(Visitor &visitor) {
    for (auto &area : registers.nodes()) {
        for (RegPair &pair : area.value()) {
            SValuePtr newval = visitor(pair.desc, pair.value);
            if (newval) {
                TINDLE_REQUIRE(newval->get_width() == pair.desc.get_nbits());
                pair.value = newval;
            }
        }
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Writers
////////////////////////////////////////////////////////////////////////////////////////////////

bool RegisterStateGeneric::hasWritersAny(const RegisterDescriptor &reg) const {
    // One bit with a writer is enough here, while hasWritersAll needs a writer for each bit,
    // though not the same one.
    const BitAddressSet *facts = findFacts(writers, reg);
    return facts && facts->isOverlapping(bitRange(reg));
}

bool RegisterStateGeneric::hasWritersAll(const RegisterDescriptor &reg) const {
    const BitAddressSet *facts = findFacts(writers, reg);
    return facts && facts->contains(bitRange(reg));
}

// If address 16 wrote bits 0..7 and address 32 wrote bits 8..15, the union over 0..15 holds both
// addresses and the intersection holds none.
RegisterStateGeneric::AddressSet RegisterStateGeneric::getWritersUnion(const RegisterDescriptor &reg) const {
    return unionOf(writers, reg);
}

RegisterStateGeneric::AddressSet RegisterStateGeneric::getWritersIntersection(const RegisterDescriptor &reg) const {
    return intersectionOf(writers, reg);
}

void RegisterStateGeneric::insertWriters(const RegisterDescriptor &reg, const AddressSet &writerVas) {
    insertOver(writers, reg, writerVas);
}

void RegisterStateGeneric::eraseWriters(const RegisterDescriptor &reg, const AddressSet &writerVas) {
    eraseOver(writers, reg, writerVas);
}

void RegisterStateGeneric::setWriters(const RegisterDescriptor &reg, const AddressSet &writerVas) {
    // An empty set means that the bits have no writers, which is stored as the absence of facts
    // rather than as an empty entry.
    if (writerVas.isEmpty()) {
        eraseWriters(reg);
    } else {
        replaceOver(writers, reg, writerVas);
    }
}

void RegisterStateGeneric::eraseWriters(const RegisterDescriptor &reg) {
    eraseAllOver(writers, reg);
}

void RegisterStateGeneric::eraseWriters() {
    writers.clear();
}

// Replaces all earlier writers of these bits, whereas insertWriters would add to them. Bits of the
// area outside @p reg keep theirs.
void RegisterStateGeneric::set_latest_writer(const RegisterDescriptor &reg, unsigned long writer_va) {
    AddressSet writerVas;
    writerVas.insert(writer_va);
    setWriters(reg, writerVas);
}

void RegisterStateGeneric::clear_latest_writer(const RegisterDescriptor &reg) {
    eraseWriters(reg);
}

void RegisterStateGeneric::clear_latest_writers() {
    eraseWriters();
}

// Different parts of the register can have different latest writers, so the union may hold more
// than one address.
std::set<unsigned long> RegisterStateGeneric::get_latest_writers(const RegisterDescriptor &reg) const {
    AddressSet writerVas = getWritersUnion(reg);
    return std::set<unsigned long>(writerVas.begin(), writerVas.end());
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Properties
////////////////////////////////////////////////////////////////////////////////////////////////

bool RegisterStateGeneric::hasPropertyAny(const RegisterDescriptor &reg, InputOutputProperty prop) const {
    const BitProperties *facts = findFacts(properties, reg);
    return facts && facts->anyHas(bitRange(reg), prop);
}

bool RegisterStateGeneric::hasPropertyAll(const RegisterDescriptor &reg, InputOutputProperty prop) const {
    // An area without facts answers false, as it does for hasPropertyAny.
    const BitProperties *facts = findFacts(properties, reg);
    return facts && facts->allHave(bitRange(reg), prop);
}

InputOutputPropertySet RegisterStateGeneric::getPropertiesUnion(const RegisterDescriptor &reg) const {
    return unionOf(properties, reg);
}

InputOutputPropertySet RegisterStateGeneric::getPropertiesIntersection(const RegisterDescriptor &reg) const {
    return intersectionOf(properties, reg);
}

void RegisterStateGeneric::insertProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props) {
    insertOver(properties, reg, props);
}

bool RegisterStateGeneric::eraseProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props) {
    return eraseOver(properties, reg, props);
}

void RegisterStateGeneric::setProperties(const RegisterDescriptor &reg, const InputOutputPropertySet &props) {
    if (props.isEmpty()) {
        eraseProperties(reg);
    } else {
        replaceOver(properties, reg, props);
    }
}

void RegisterStateGeneric::eraseProperties(const RegisterDescriptor &reg) {
    eraseAllOver(properties, reg);
}

void RegisterStateGeneric::eraseProperties() {
    properties.clear();
}

std::vector<RegisterDescriptor> RegisterStateGeneric::findProperties(const InputOutputPropertySet &required,
                                                                     const InputOutputPropertySet &prohibited) const {
    std::vector<RegisterDescriptor> retval;
    for (const auto &area : properties.nodes()) {
        // Matching runs are gathered as plain bits first, so neighbours whose sets differ can come
        // back as one descriptor. If 0..7 has only PropertyRead and 8..15 has PropertyWrite as
        // well, requiring PropertyRead gives 0..15. The descriptors follow the facts and need not
        // be registers of the dictionary.
        BitRangeSet found;
        for (const auto &node : area.value().nodes()) {
            if (containsAll(node.value(), required) && !containsAny(node.value(), prohibited))
                found.insert(node.key());
        }
        for (const BitRange &run : found)
            retval.push_back(RegisterDescriptor(area.key().major, area.key().minor, run.least(), run.size()));
    }
    return retval;
}

void RegisterStateGeneric::updateWriteProperties(const RegisterDescriptor &reg, InputOutputProperty prop) {
    insertProperties(reg, propertySet(prop));
    // The bits now hold a new value that nobody has read yet, so an earlier read-after-write no
    // longer applies. Other properties, such as a read before the first write, stay.
    if (prop == PropertyWrite)
        eraseProperties(reg, propertySet(PropertyReadAfterWrite));
}

void RegisterStateGeneric::updateReadProperties(const RegisterDescriptor &reg) {
    // PropertyRead goes in first, so the sets collected below already contain it and the
    // replacement at the end does not lose it.
    insertProperties(reg, propertySet(PropertyRead));
    BitProperties &facts = properties.insertMaybeDefault(RegStore(reg));
    const BitRange location = bitRange(reg);
    if (location.isEmpty())
        return;

    // Each run of bits is judged on the set it holds now; bits that hold nothing (possible when
    // a subclass changed how properties are inserted) are judged as an empty set.
    std::vector<std::pair<BitRange, InputOutputPropertySet>> runs;
    // The runs are collected as copies because the replacements below change the map this loop
    // walks. next marks the first bit not yet covered, so holes before, between and after the
    // nodes get runs of their own.
    unsigned long next = location.least();
    for (const auto &node : facts.nodes()) {
        const BitRange overlap = node.key().intersection(location);
        if (overlap.isEmpty())
            continue;
        if (overlap.least() > next)
            runs.push_back(std::make_pair(BitRange(next, overlap.least() - 1), InputOutputPropertySet()));
        runs.push_back(std::make_pair(overlap, node.value()));
        next = overlap.greatest() + 1;
    }
    if (next <= location.greatest())
        runs.push_back(std::make_pair(BitRange(next, location.greatest()), InputOutputPropertySet()));

    for (auto &run : runs) {
        InputOutputPropertySet &props = run.second;
        // If only 0..7 of a register at 0..15 has been written, that half gains
        // PropertyReadAfterWrite. The half at 8..15 gains PropertyReadBeforeWrite, and
        // PropertyReadUninitialized too unless it is marked PropertyInitialized.
        if (props.contains(PropertyWrite)) {
            props.insert(PropertyReadAfterWrite);
        } else {
            props.insert(PropertyReadBeforeWrite);
            if (!props.contains(PropertyInitialized))
                props.insert(PropertyReadUninitialized);
        }
        facts.replace(run.first, props);
    }
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Merge and print
////////////////////////////////////////////////////////////////////////////////////////////////

bool RegisterStateGeneric::merge(const RegisterStatePtr &other_, RiscOperators *ops) {
    TINDLE_NOT_NULL(ops);
    RegisterStateGenericPtr other = boost::dynamic_pointer_cast<RegisterStateGeneric>(other_);
    TINDLE_NOT_NULL(other);
    bool changed = false;

    // Works on a separate list because the reads and writes below may rearrange pieces, which
    // matters if @p other_ is this very state.
    const RegPairs theirs = other->get_stored_registers();
    for (const RegPair &pair : theirs) {
        // Nothing of this register is known here, so the other state's value is taken over without
        // merging.
        if (!is_partly_stored(pair.desc)) {
            writeRegister(pair.desc, pair.value, ops);
            changed = true;
        } else {
            // If only some of the bits are stored, the rest take part in the merge as undefined
            // ones.
            SValuePtr dflt = ops->undefined_(pair.desc.get_nbits());
            SValuePtr mine = readRegister(pair.desc, dflt, ops);
            Tindle::Optional<SValuePtr> result = mine->createOptionalMerge(pair.value, merger_, ops->solver());
            // An empty result means that the merge leaves this state's value as it is. Nothing is
            // written and no change is reported, which is what lets a caller that repeats merges
            // until nothing changes come to an end.
            if (result && result.get()) {
                writeRegister(pair.desc, result.get(), ops);
                changed = true;
            }
        }
    }

    // Both calls must run whatever changed already says; joining them with || would skip the facts
    // once a value had changed.
    if (uniteFacts(writers, other->writers))
        changed = true;
    if (uniteFacts(properties, other->properties))
        changed = true;
    return changed;
}

void RegisterStateGeneric::print(std::ostream &stream, Formatter &fmt) const {
    // The formatter's dictionary takes precedence, and the state's own is the fallback.
    const RegisterDictionary *dict = fmt.get_register_dictionary() ? fmt.get_register_dictionary() : regdict;
    RegisterNames regnames(dict);
    const std::ios_base::fmtflags oflags = stream.flags();
    std::size_t maxlen = 6;

    // The first pass measures the name column, the second writes the lines.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &area : registers.nodes()) {
            // Sorted as a copy: printing is const, and the stored order follows the history of
            // accesses, not the offsets.
            RegPairs pieces = area.value();
            std::sort(pieces.begin(), pieces.end(), sortByOffset);
            for (const RegPair &pair : pieces) {
                const std::string name = regnames(pair.desc);
                // Hidden values are skipped in both passes, so their names do not widen the column
                // either.
                if (fmt.get_hide_initial_values()) {
                    const std::string comment = pair.value->get_comment();
                    if (!comment.empty() && comment == name + "_0")
                        continue;
                }
                if (pass == 0) {
                    maxlen = std::max(maxlen, name.size());
                    continue;
                }

                stream << fmt.get_line_prefix() << std::setw(maxlen) << std::left << name;
                // The width lapses after one output, but the left alignment would stay in force
                // for the rest of the line.
                stream.flags(oflags);
                if (fmt.get_show_writers()) {
                    const AddressSet writerVas = getWritersUnion(pair.desc);
                    if (writerVas.size() == 1) {
                        stream << " [writer=" << StringUtility::addrToString(*writerVas.begin()) << "]";
                    } else if (writerVas.size() > 1) {
                        stream << " [writers={";
                        const char *separator = "";
                        for (unsigned long va : writerVas) {
                            stream << separator << StringUtility::addrToString(va);
                            separator = ", ";
                        }
                        stream << "}]";
                    }
                }
                if (fmt.get_show_properties()) {
                    const InputOutputPropertySet props = getPropertiesUnion(pair.desc);
                    // Tested first, so a register read before its write is reported that way even
                    // though it was also written. One that was both read and written without that
                    // property gets no label.
                    if (props.contains(PropertyReadBeforeWrite)) {
                        stream << " read-before-write";
                    } else if (props.contains(PropertyRead) && !props.contains(PropertyWrite)) {
                        stream << " read-only";
                    } else if (props.contains(PropertyWrite) && !props.contains(PropertyRead)) {
                        stream << " write-only";
                    }
                }
                stream << " = ";
                pair.value->print(stream, fmt);
                stream << "\n";
            }
        }
    }
    stream.flags(oflags);
}

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
