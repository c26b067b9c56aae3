// Closed intervals of unsigned values: bit ranges inside registers and bit vectors, address
// ranges.
#ifndef TINDLE_CONTAINER_INTERVAL_H
#define TINDLE_CONTAINER_INTERVAL_H

#include "omber/util/Assert.h"

#include <algorithm>

namespace Tindle {
namespace Container {

/** A closed interval [least, greatest] of values of the unsigned type T.
 *
 *  The empty interval is stored as (1, 0), so that every pair with least <= greatest is a
 *  non-empty interval and the whole domain [0, max] can be held too. */
template<class T>
class Interval {
    T lo_, hi_;

    void this_type_does_not_support_comparisons() const {}
    typedef void (Interval::*unspecified_bool)() const;

public:
    typedef T Value;

    /** The empty interval. */
    Interval(): lo_(1), hi_(0) {}

    /** The singleton [v, v]. */
    Interval(const T &v): lo_(v), hi_(v) {}

    /** [min(a, b), max(a, b)]: the ends may come in either order. */
    Interval(const T &a, const T &b): lo_(std::min(a, b)), hi_(std::max(a, b)) {}

    /** The @p size values starting at @p lo; empty when @p size is 0. */
    static Interval baseSize(const T &lo, const T &size) {
        TINDLE_REQUIRE2(lo + size >= lo, "overflow");
        if (0 == size)
            return Interval();
        return Interval(lo, lo + size - 1);
    }

    bool isEmpty() const { return 1 == lo_ && 0 == hi_; }

    const T &least() const {
        TINDLE_FORBID(isEmpty());
        return lo_;
    }

    const T &greatest() const {
        TINDLE_FORBID(isEmpty());
        return hi_;
    }

    /** The number of values, modulo 2^bits: the whole domain has size 0, like the empty interval. */
    T size() const { return isEmpty() ? T(0) : T(hi_ - lo_ + 1); }

    bool isOverlapping(const Interval &other) const { return !intersection(other).isEmpty(); }

    bool isContaining(const Interval &other) const {
        if (other.isEmpty())
            return true;
        if (isEmpty())
            return false;
        return lo_ <= other.lo_ && other.hi_ <= hi_;
    }

    Interval intersection(const Interval &other) const {
        if (isEmpty() || other.isEmpty())
            return Interval();
        if (hi_ < other.lo_ || lo_ > other.hi_)
            return Interval();
        return Interval(std::max(lo_, other.lo_), std::min(hi_, other.hi_));
    }

    bool operator==(const Interval &other) const { return lo_ == other.lo_ && hi_ == other.hi_; }
    bool operator!=(const Interval &other) const { return !(*this == other); }

    /** True when not empty. Yields a member-function pointer so that an interval can be tested
     *  in a condition but neither compared through it nor used as a number. */
    operator unspecified_bool() const {
        return isEmpty() ? nullptr : &Interval::this_type_does_not_support_comparisons;
    }
};

} // namespace Container
} // namespace Tindle

#endif
