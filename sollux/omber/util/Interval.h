// Closed intervals of unsigned values: bit ranges inside a register or a bit vector, address
// ranges.
#ifndef TINDLE_INTERVAL_H
#define TINDLE_INTERVAL_H

#include "omber/util/Assert.h"

#include <algorithm>

namespace Tindle {
namespace Container {

/** A closed interval [least, greatest] of values of the unsigned type T.
 *
 *  The empty interval is stored as (1, 0); that is the only stored pair whose greatest is below
 *  its least, so every constructor that takes two ends orders them first. */
template <class T> class Interval {
    T lo_;
    T hi_;

    void this_type_does_not_support_comparisons() const {}
    typedef void (Interval::*unspecified_bool)() const;

public:
    typedef T Value;

    /** The empty interval. */
    Interval() : lo_(1), hi_(0) {}

    /** The singleton [v, v]. */
    Interval(T v) : lo_(v), hi_(v) {}

    /** [min(a, b), max(a, b)]: the ends may come in either order. */
    Interval(T a, T b) : lo_(std::min(a, b)), hi_(std::max(a, b)) {}

    /** The @p size values starting at @p lo, empty for size 0. A start and size whose sum passes
     *  the type's maximum is a violated precondition, even when the last value would fit. */
    static Interval baseSize(T lo, T size) {
        TINDLE_REQUIRE2(lo + size >= lo, "overflow");
        return 0 == size ? Interval() : Interval(lo, lo + size - 1);
    }

    bool isEmpty() const { return 1 == lo_ && 0 == hi_; }

    T least() const {
        TINDLE_FORBID(isEmpty());
        return lo_;
    }

    T greatest() const {
        TINDLE_FORBID(isEmpty());
        return hi_;
    }

    /** The number of values, modulo 2^bits of T: 0 for the empty interval and for the whole
     *  domain alike. */
    T size() const { return isEmpty() ? T(0) : T(hi_ - lo_ + 1); }

    bool isOverlapping(const Interval &other) const {
        return !isEmpty() && !other.isEmpty() && lo_ <= other.hi_ && other.lo_ <= hi_;
    }

    /** Every interval contains the empty one; the empty one contains nothing else. */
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

    /** True when not empty. Only a test: the result is neither a number nor comparable. */
    operator unspecified_bool() const {
        return isEmpty() ? nullptr : &Interval::this_type_does_not_support_comparisons;
    }
};

} // namespace Container
} // namespace Tindle

#endif
