// Sets of address extents: free-space bookkeeping with first-fit, best-fit and placed
// allocation, two printed forms, and conversions to and from the interval containers.
#ifndef OMBER_EXTENT_MAP_H
#define OMBER_EXTENT_MAP_H

#include "omber/rangemap.h"
#include "omber/util/Interval.h"
#include "omber/util/IntervalSet.h"

#include <cstdio>
#include <ostream>
#include <string>

/** First and last address, inclusive. */
typedef Range<unsigned long> Extent;

/** Disjoint, non-touching address extents. */
class ExtentMap: public RangeMap<Extent, RangeMapVoid<Extent> > {
public:
    /** Where @p a lies relative to @p b: 'C' same place and size, 'L' wholly before, 'R' wholly
     *  after (touching counts), 'O' covering, 'I' inside, 'B' over the beginning, 'E' over the
     *  end. Ends are computed without wrapping, so extents that end at the last address classify
     *  like any other. */
    static char category(const Extent &a, const Extent &b);

    /** The parts of @p request that this map does not hold. */
    ExtentMap subtract_from(const Extent &request) const { return invert_within<ExtentMap>(request); }

    /** Takes @p size addresses from the first extent, in ascending order, that has that many.
     *  Throws std::bad_alloc, changing nothing, when none has. */
    Extent allocate_first_fit(const Extent::Value size);

    /** Takes @p size addresses from the first extent of exactly that size, else from the first
     *  of the smallest larger extents. Throws std::bad_alloc, changing nothing, when none fits. */
    Extent allocate_best_fit(const Extent::Value size);

    /** Takes exactly @p request, every address of which the map must hold. */
    void allocate_at(const Extent &request);

    /** One line per extent: "<prefix><label>[i] = offset <first> for <size> bytes ending at <end>".
     *  Sizes and ends are printed in full: an extent of all 2^64 addresses is "for
     *  0x10000000000000000<18446744073709551616> bytes", where its 64-bit size, 0, would read
     *  as an empty extent. */
    void dump_extents(std::ostream &o, const std::string &prefix, const std::string &label) const;

    /** One line per extent in the C form; with @p pad the "=" of names shorter than 64
     *  characters lines up. @p label may be null ("Extent"). */
    void dump_extents(FILE *f, const char *prefix, const char *label, bool pad) const;
};

/** The empty interval gives the empty extent at 0. */
Extent toExtent(const Tindle::Container::Interval<unsigned long> &interval);

/** An empty extent gives the empty interval. */
Tindle::Container::Interval<unsigned long> toAddressInterval(const Extent &extent);

ExtentMap toExtentMap(const Tindle::Container::IntervalSet<Tindle::Container::Interval<unsigned long> > &intervals);

Tindle::Container::IntervalSet<Tindle::Container::Interval<unsigned long> > toAddressIntervalSet(const ExtentMap &extents);

namespace Tindle {
namespace Container {

/** "empty", a single address, or "[least,greatest]". */
std::ostream &operator<<(std::ostream &o, const Interval<unsigned long> &interval);

/** "{", a space and an interval for each interval, then " }". */
std::ostream &operator<<(std::ostream &o, const IntervalSet<Interval<unsigned long> > &intervals);

} // namespace Container
} // namespace Tindle

#endif
