// Bit ranges and sets of bit ranges inside one register storage area.
//
// The register dictionaries and the register-bit sets keep, per storage area, which bits are
// taken. They need only closed ranges of bit numbers and a set of such ranges that joins
// overlapping and touching neighbours; this is that small representation, with the operation
// names of the container library's interval and interval set so that either can stand for the
// other.
#ifndef OMBER_SEMANTICS_BIT_RANGE_SET_H
#define OMBER_SEMANTICS_BIT_RANGE_SET_H

#include <cstdint>
#include <map>
#include <vector>

namespace omber {
namespace BinaryAnalysis {

/** A closed range of bit numbers; the empty range is stored as (1, 0). */
class BitRange {
    std::uint64_t least_;
    std::uint64_t greatest_;

public:
    /** The empty range. */
    BitRange() : least_(1), greatest_(0) {}

    /** The range [min(a, b), max(a, b)]. */
    BitRange(std::uint64_t a, std::uint64_t b) : least_(a < b ? a : b), greatest_(a < b ? b : a) {}

    /** The @p size bits that start at @p lo; empty when @p size is 0. */
    static BitRange baseSize(std::uint64_t lo, std::uint64_t size);

    bool isEmpty() const { return least_ == 1 && greatest_ == 0; }
    std::uint64_t least() const;
    std::uint64_t greatest() const;
    /** Number of bits, 0 for the empty range (and, by wrapping, for the whole 64-bit domain). */
    std::uint64_t size() const { return isEmpty() ? 0 : greatest_ - least_ + 1; }

    bool operator==(const BitRange &other) const {
        return least_ == other.least_ && greatest_ == other.greatest_;
    }
    bool operator!=(const BitRange &other) const { return !(*this == other); }
};

/** A set of bit numbers stored as maximal, disjoint, non-touching ranges in ascending order. */
class BitRangeSet {
    // Least bit of each stored range to its greatest bit.
    std::map<std::uint64_t, std::uint64_t> ranges_;

public:
    BitRangeSet() {}

    bool isEmpty() const { return ranges_.empty(); }
    void clear() { ranges_.clear(); }

    /** Adds every bit of @p range, joining the stored ranges it overlaps or touches. */
    void insert(const BitRange &range);

    /** Removes every bit of @p range; bits that are not members are ignored. */
    void erase(const BitRange &range);

    /** Whether every bit of @p range is a member (true for the empty range). */
    bool contains(const BitRange &range) const;

    /** The maximal parts of @p range that are not members, in ascending order. */
    std::vector<BitRange> uncovered(const BitRange &range) const;

    /** The stored ranges in ascending order. */
    std::vector<BitRange> intervals() const;
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
