/*
 * Does the arithmetic, allocation, printing and conversion for sets of address extents. Sizes and
 * ends go through the 128-bit helpers wherever extents are classified or printed, because a 64-bit
 * size of all addresses would wrap to 0. The allocators share one pattern: pick an extent, copy
 * the wanted part out of it, then take that part from the map with erase, which leaves the rest of
 * the extent in place. The conversions pass inclusive ends across in both directions and never
 * compute a size.
 */
#include "omber/ExtentMap.h"
#include "omber/util/StringUtilityNumbers.h"

#include <boost/lexical_cast.hpp>

#include <cassert>
#include <new>

namespace {

// An extent can end just past the last address, at 2^64, so its size and end are kept in
// 128 bits wherever they are compared or printed.
typedef unsigned __int128 Wide;

// Emptiness is tested first because first() and last() assert on an empty extent. For [0, 2^64 -
// 1] the result is 2^64, where size() gives 0.
Wide wideSize(const Extent &e) {
    return e.empty() ? Wide(0) : Wide(e.last()) - Wide(e.first()) + 1;
}

// The address after the last one, so [0x10, 0x1f] gives 0x20. An empty extent ends at its own
// position, which relaxed_first() can read without asserting.
Wide wideEnd(const Extent &e) { return Wide(e.relaxed_first()) + wideSize(e); }

bool fits64(Wide v) { return v <= Wide(~0UL); }

// Hexadecimal digits of at least @p width, as "%0*lx" writes them.
std::string wideHexDigits(Wide v, size_t width) {
    std::string digits;
    // The body runs before the test so that 0 still yields one digit. Digits come off the low end
    // and go in at the front: 0x1a3 produces 3, then a, then 1.
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 15)]);
        v >>= 4;
    } while (v != 0);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string wideDecimalDigits(Wide v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<unsigned>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

// unsignedToHex2(v, 64), also for the values past 64 bits.
std::string wideUnsignedToHex2(Wide v) {
    if (fits64(v))
        return StringUtility::unsignedToHex2(static_cast<unsigned long>(v), 64);
    return StringUtility::appendAsmComment("0x" + wideHexDigits(v, 16), boost::lexical_cast<std::string>(v));
}

} // namespace

// The order of the tests matters: equality must come before 'O' and 'I', which an equal pair would
// also satisfy. With a = [0, 9] and b = [10, 19], aEnd is 10 and equals bFirst, so touching
// extents give 'L'.
char ExtentMap::category(const Extent &a, const Extent &b) {
    const Wide aFirst = a.relaxed_first(), bFirst = b.relaxed_first();
    const Wide aSize = wideSize(a), bSize = wideSize(b);
    const Wide aEnd = aFirst + aSize, bEnd = bFirst + bSize;
    if (aFirst == bFirst && aSize == bSize)
        return 'C';
    if (aEnd <= bFirst)
        return 'L';
    if (bEnd <= aFirst)
        return 'R';
    if (aFirst <= bFirst && aEnd >= bEnd)
        return 'O';
    if (bFirst <= aFirst && aEnd <= bEnd)
        return 'I';
    // Only a partial overlap is left here. [0, 9] against [5, 14] gives 'B', and the reverse gives
    // 'E'.
    if (aFirst < bFirst)
        return 'B';
    return 'E';
}

Extent ExtentMap::allocate_first_fit(const Extent::Value size) {
    for (const_iterator ri = begin(); ri != end(); ++ri) {
        if (ri->first.size() >= size) {
            // Copied before erase, which removes the node ri points to; the loop must not continue
            // after that. A request for 4 from [0x100, 0x10f] returns [0x100, 0x103] and leaves
            // [0x104, 0x10f].
            const Extent found(ri->first.first(), size);
            erase(found);
            return found;
        }
    }
    throw std::bad_alloc();
}

Extent ExtentMap::allocate_best_fit(const Extent::Value size) {
    const_iterator best = end();
    for (const_iterator ri = begin(); ri != end(); ++ri) {
        if (ri->first.size() == size) {
            best = ri;
            break;
        }
        // The strict comparison keeps the lowest-addressed of equally large candidates: with sizes
        // 32, 8, 16, 8 and a request for 6, the first 8 wins.
        if (ri->first.size() > size && (best == end() || ri->first.size() < best->first.size()))
            best = ri;
    }
    if (best == end())
        throw std::bad_alloc();
    const Extent found(best->first.first(), size);
    erase(found);
    return found;
}

void ExtentMap::allocate_at(const Extent &request) {
    if (request.empty())
        return;
    assert(subtract_from(request).size()==0);
    // A request for every address from an empty map misses all 2^64 of them, which also sums
    // to a size of 0 in 64 bits.
    assert(!empty());
    // A request inside an extent splits it: taking [40, 49] from [0, 99] leaves [0, 39] and [50,
    // 99].
    erase(request);
}

void ExtentMap::dump_extents(std::ostream &o, const std::string &prefix, const std::string &label) const {
    size_t i = 0;
    for (const_iterator ri = begin(); ri != end(); ++ri, ++i) {
        const Extent &e = ri->first;
        const Wide n = wideSize(e);
        o << prefix << (label.empty() ? std::string("Extent") : label) << "[" << i << "]"
          << " = offset " << StringUtility::unsignedToHex2(e.first(), 64)
          << " for " << wideUnsignedToHex2(n) << (1 == n ? " byte" : " bytes")
          << " ending at " << wideUnsignedToHex2(wideEnd(e)) << "\n";
    }
}

void ExtentMap::dump_extents(FILE *f, const char *prefix, const char *label, bool pad) const {
    if (!prefix)
        prefix = "";
    if (!label)
        label = "Extent";
    size_t i = 0;
    for (const_iterator ri = begin(); ri != end(); ++ri, ++i) {
        // A longer name is cut to what the buffer holds.
        char name[4096];
        int nameLength = std::snprintf(name, sizeof name, "%s%s[%zu]", prefix, label, i);
        if (nameLength < 0)
            nameLength = 0;
        // snprintf returns the length the whole name would have had, so the padding below must
        // count only the characters kept.
        if (static_cast<size_t>(nameLength) >= sizeof name)
            nameLength = sizeof name - 1;
        int width = 1;
        if (pad)
            width = 64 - nameLength < 1 ? 1 : 64 - nameLength;

        const Extent &e = ri->first;
        // Despite its name, last is the address after the extent: [0x10, 0x1f] gives n = 16 and
        // last = 0x20.
        const Wide n = wideSize(e), last = wideEnd(e);
        const std::string size = wideHexDigits(n, 8), sizeDecimal = wideDecimalDigits(n);
        const std::string end = wideHexDigits(last, 8), endDecimal = wideDecimalDigits(last);
        std::fprintf(f, "%s%-*s = offset 0x%08lx (%lu), for 0x%s (%s) byte%s, ending at 0x%s (%s)\n",
                     name, width, "", e.first(), e.first(), size.c_str(), sizeDecimal.c_str(),
                     1 == n ? "" : "s", end.c_str(), endDecimal.c_str());
    }
}

Extent toExtent(const Tindle::Container::Interval<unsigned long> &interval) {
    if (interval.isEmpty())
        return Extent();
    // Built from both ends, since a first-and-size construction would turn the interval of all
    // addresses, whose size wraps to 0, into an empty extent.
    return Extent::inin(interval.least(), interval.greatest());
}

Tindle::Container::Interval<unsigned long> toAddressInterval(const Extent &extent) {
    if (extent.empty())
        return Tindle::Container::Interval<unsigned long>();
    return Tindle::Container::Interval<unsigned long>(extent.first(), extent.last());
}

// Intervals that touch come out as one extent, because insert joins neighbours.
ExtentMap toExtentMap(const Tindle::Container::IntervalSet<Tindle::Container::Interval<unsigned long> > &intervals) {
    ExtentMap extents;
    for (const Tindle::Container::Interval<unsigned long> &interval: intervals) {
        const Extent e = toExtent(interval);
        if (!e.empty())
            extents.insert(e);
    }
    return extents;
}

Tindle::Container::IntervalSet<Tindle::Container::Interval<unsigned long> > toAddressIntervalSet(const ExtentMap &extents) {
    Tindle::Container::IntervalSet<Tindle::Container::Interval<unsigned long> > intervals;
    for (ExtentMap::const_iterator ri = extents.begin(); ri != extents.end(); ++ri)
        intervals.insert(toAddressInterval(ri->first));
    return intervals;
}

namespace Tindle {
namespace Container {

std::ostream &operator<<(std::ostream &o, const Interval<unsigned long> &interval) {
    if (interval.isEmpty()) {
        o << "empty";
    } else if (interval.least() == interval.greatest()) {
        o << StringUtility::addrToString(interval.least(), 0);
    } else {
        o << "[" << StringUtility::addrToString(interval.least(), 0) << ","
          << StringUtility::addrToString(interval.greatest(), 0) << "]";
    }
    return o;
}

// Each element is printed by the operator above; an empty set prints as "{ }".
std::ostream &operator<<(std::ostream &o, const IntervalSet<Interval<unsigned long> > &intervals) {
    o << "{";
    for (const Interval<unsigned long> &interval: intervals)
        o << " " << interval;
    o << " }";
    return o;
}

} // namespace Container
} // namespace Tindle
