/*
 * Keeps a set of bit numbers as a map from the least to the greatest bit of each stored range.
 * insert merges whatever overlaps or touches the new range, and erase cuts stored ranges apart, so
 * at least one absent bit lies between neighbours. contains and uncovered rely on that gap, and
 * all four find their starting point by looking up the stored range that begins at or below the
 * requested least bit.
 */
#include "omber/semantics/BitRangeSet.h"

#include "omber/util/Assert.h"

#include <iterator>
#include <limits>

namespace omber {
namespace BinaryAnalysis {

namespace {
const std::uint64_t maxBit = std::numeric_limits<std::uint64_t>::max();
} // namespace

BitRange BitRange::baseSize(std::uint64_t lo, std::uint64_t size) {
    TINDLE_REQUIRE2(lo + size >= lo, "overflow");
    return size == 0 ? BitRange() : BitRange(lo, lo + size - 1);
}

std::uint64_t BitRange::least() const {
    TINDLE_FORBID(isEmpty());
    return least_;
}

std::uint64_t BitRange::greatest() const {
    TINDLE_FORBID(isEmpty());
    return greatest_;
}

void BitRangeSet::insert(const BitRange &range) {
    if (range.isEmpty())
        return;
    std::uint64_t lo = range.least(), hi = range.greatest();
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin()) {
        auto prev = std::prev(it);
        // prev starts at or below lo; it joins when it reaches lo or ends just before it.
        if (prev->second >= lo || prev->second + 1 == lo) {
            lo = prev->first;
            if (prev->second > hi)
                hi = prev->second;
            ranges_.erase(prev);
        }
    }
    // Swallows later ranges that start inside or just after the growing one: with 0-7 and 16-23
    // stored, inserting 8-15 first takes lo down to 0 and then hi up to 23. The maxBit test keeps
    // hi + 1 from wrapping to 0.
    while (it != ranges_.end() && (it->first <= hi || (hi != maxBit && it->first == hi + 1))) {
        if (it->second > hi)
            hi = it->second;
        it = ranges_.erase(it);
    }
    ranges_.emplace(lo, hi);
}

void BitRangeSet::erase(const BitRange &range) {
    if (range.isEmpty())
        return;
    const std::uint64_t lo = range.least(), hi = range.greatest();
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin() && std::prev(it)->second >= lo)
        --it;
    while (it != ranges_.end() && it->first <= hi) {
        const std::uint64_t first = it->first, last = it->second;
        it = ranges_.erase(it);
        if (first < lo)
            ranges_.emplace(first, lo - 1);
        // hi + 1 cannot wrap here because last is larger. Erasing 8-15 from 0-23 leaves 0-7 and
        // 16-23.
        if (last > hi) {
            ranges_.emplace(hi + 1, last);
            break;
        }
    }
}

bool BitRangeSet::contains(const BitRange &range) const {
    if (range.isEmpty())
        return true;
    auto it = ranges_.upper_bound(range.least());
    if (it == ranges_.begin())
        return false;
    --it;
    // Stored ranges never touch, so a contained range lies inside a single one.
    return it->second >= range.greatest();
}

std::vector<BitRange> BitRangeSet::uncovered(const BitRange &range) const {
    std::vector<BitRange> parts;
    if (range.isEmpty())
        return parts;
    const std::uint64_t lo = range.least(), hi = range.greatest();
    std::uint64_t next = lo; // first bit not yet accounted for
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin() && std::prev(it)->second >= lo)
        --it;
    for (; it != ranges_.end() && it->first <= hi; ++it) {
        if (it->first > next)
            parts.push_back(BitRange(next, it->first - 1));
        // Returning here also keeps next from wrapping to 0 when a stored range ends at the top
        // bit.
        if (it->second >= hi)
            return parts;
        next = it->second + 1;
    }
    parts.push_back(BitRange(next, hi));
    return parts;
}

std::vector<BitRange> BitRangeSet::intervals() const {
    std::vector<BitRange> result;
    result.reserve(ranges_.size());
    for (const auto &node : ranges_)
        result.push_back(BitRange(node.first, node.second));
    return result;
}

} // namespace BinaryAnalysis
} // namespace omber
