// Inclusive ranges of integer and floating values, and maps of disjoint ranges whose values are
// told when their range is cut or removed.
#ifndef OMBER_RANGEMAP_H
#define OMBER_RANGEMAP_H

#include "alwaysAssert.h"
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

template<class T, bool = std::is_floating_point<T>::value>
class Range;

/** The two stored ends of a range and what reads them; the integer and the floating ranges
 *  differ only in what makes a pair empty. */
template<class T, bool Floating>
class RangeEnds {
protected:
    T r_first, r_last;

    RangeEnds(const T &first, const T &last): r_first(first), r_last(last) {}

public:
    typedef T Value;
    typedef std::pair<Range<T>, Range<T> > Pair;

    /** [v1, v2]. */
    static Range<T> inin(const T &v1, const T &v2) {
        TRAVEX_ASSERT(v1<=v2);
        Range<T> r;
        RangeEnds &ends = r;
        ends.r_first = v1;
        ends.r_last = v2;
        return r;
    }

    bool empty() const {
        if constexpr (Floating) {
            return std::isnan(r_last);
        } else {
            return r_first > r_last;
        }
    }

    T first() const {
        TRAVEX_ASSERT(!empty());
        return r_first;
    }

    T last() const {
        TRAVEX_ASSERT(!empty());
        return r_last;
    }
};

/** An inclusive range [first, last] of integer values.
 *
 *  An empty range remembers a position: the empty range at v is stored as (v + 1, v), or as
 *  (max, max - 2) at max, where v + 1 would wrap. */
template<class T>
class Range<T, false>: public RangeEnds<T, false> {
    typedef RangeEnds<T, false> Ends;
    using Ends::r_first;
    using Ends::r_last;

    static T maxValue() { return std::numeric_limits<T>::max(); }

    void emptyAt(const T position) {
        if (position == maxValue()) {
            r_first = maxValue();
            r_last = maxValue() - 2;
        } else {
            r_first = position + 1;
            r_last = position;
        }
    }

public:
    using Ends::empty;
    using Ends::first;
    using Ends::inin;
    using Ends::last;
    typedef typename Ends::Pair Pair;

    /** The empty range at 0. */
    Range(): Ends(1, 0) {}

    /** @p size values from @p first; the empty range at @p first when @p size is 0. */
    explicit Range(const T &first, const T &size = 1): Ends(first, first) {
        if (0 == size) {
            emptyAt(first);
        } else {
            r_first = first;
            r_last = first + size - 1;
            TRAVEX_ASSERT(!empty());
        }
    }

    /** The number of values, modulo 2^bits: the range of every value has size 0. */
    T size() const { return empty() ? T(0) : T(r_last - r_first + 1); }

    /** The first value, or for an empty range its position. */
    T relaxed_first() const {
        if (!empty())
            return r_first;
        if (1 == r_first - r_last)
            return r_first - 1;
        return r_first;
    }

    /** Makes the range empty at its first value. */
    void clear() {
        if (!empty())
            emptyAt(r_first);
        TRAVEX_ASSERT(empty());
    }

    /** ([first, at - 1], [at, last]). */
    Pair split_range_at(const T &at) const {
        TRAVEX_ASSERT(!empty());
        TRAVEX_ASSERT(at>first() && at<=last());
        return Pair(inin(r_first, at - 1), inin(at, r_last));
    }

    /** Whether every value of @p other lies in this range. */
    bool contains(const Range &other) const {
        if (other.empty())
            return true;
        if (empty())
            return false;
        return r_first <= other.r_first && other.r_last <= r_last;
    }

    /** Whether this range lies within @p limits; with @p strict, without touching their ends. */
    bool contained_in(const Range &limits, bool strict) const {
        if (strict)
            return first() > limits.first() && last() < limits.last();
        return first() >= limits.first() && last() <= limits.last();
    }

    /** Same stored ends (so two empty ranges are equal only at the same position). */
    bool operator==(const Range &other) const { return r_first == other.r_first && r_last == other.r_last; }
    bool operator!=(const Range &other) const { return !(*this == other); }
};

/** A range [first, last] of floating values, measured rather than counted. Empty when its last
 *  value is NaN. */
template<class T>
class Range<T, true>: public RangeEnds<T, true> {
    typedef RangeEnds<T, true> Ends;
    using Ends::r_first;
    using Ends::r_last;

public:
    using Ends::empty;
    using Ends::first;
    using Ends::inin;
    using Ends::last;
    typedef typename Ends::Pair Pair;

    Range(): Ends(0, std::numeric_limits<T>::quiet_NaN()) {}

    /** [first, first + size]. */
    explicit Range(const T &first, const T &size = 0): Ends(first, first + size) {}

    void clear() { r_last = std::numeric_limits<T>::quiet_NaN(); }
    T relaxed_first() const { return r_first; }
    T size() const { return empty() ? T(0) : r_last - r_first; }

    void resize(const T &newSize) {
        TRAVEX_ASSERT(!empty());
        relaxed_resize(newSize);
    }

    /** As resize, but also gives an empty range a size. A negative size empties the range. */
    void relaxed_resize(const T &newSize) {
        if (newSize < 0) {
            clear();
        } else {
            r_last = r_first + newSize;
        }
    }

    /** ([first, at], [at, last]): @p at belongs to both. */
    Pair split_range_at(const T &at) const {
        TRAVEX_ASSERT(!empty());
        TRAVEX_ASSERT(at>=first() && at<=last());
        return Pair(inin(r_first, at), inin(at, r_last));
    }

    static T minimum() { return -std::numeric_limits<T>::infinity(); }
    static T maximum() { return std::numeric_limits<T>::infinity(); }
};

/** The value of a range map that carries nothing: the map becomes a set of ranges. Its hooks
 *  only check what they are given. */
template<class R>
class RangeMapVoid {
public:
    typedef R Range;
    typedef typename R::Value Value;

    /** The lower part @p my_range of a node is dropped while its upper part stays. */
    void removing(const Range &my_range) { TRAVEX_ASSERT(!my_range.empty()); }

    /** The node is cut to end just before @p new_end. */
    void truncate(const Range &my_range, const Value &new_end) {
        TRAVEX_ASSERT(new_end>my_range.first() && new_end<=my_range.last());
    }

    /** The node is cut in two at @p new_end; returns the value of the upper part. */
    RangeMapVoid split(const Range &my_range, const Value &new_end) {
        TRAVEX_ASSERT(my_range.contains(Range(new_end)));
        return RangeMapVoid();
    }
};

/** Disjoint non-empty ranges of type R mapped to values of type T. An insertion joins the new
 *  range with the ranges that touch it. */
template<class R, class T>
class RangeMap {
public:
    typedef typename R::Value Value;

    /** Orders disjoint ranges by position; both must be non-empty. */
    struct RangeCompare {
        bool operator()(const R &a, const R &b) const { return a.last() < b.last(); }
    };

    typedef std::map<R, T, RangeCompare> Map;
    typedef typename Map::iterator iterator;
    typedef typename Map::const_iterator const_iterator;

protected:
    Map ranges;

public:
    iterator begin() { return ranges.begin(); }
    iterator end() { return ranges.end(); }
    const_iterator begin() const { return ranges.begin(); }
    const_iterator end() const { return ranges.end(); }

    /** Whether there is no node. */
    bool empty() const { return ranges.empty(); }

    /** The sum of the node sizes, modulo 2^bits. */
    Value size() const {
        Value total = 0;
        for (const_iterator ri = begin(); ri != end(); ++ri)
            total += ri->first.size();
        return total;
    }

    /** From the first node's first value to the last node's last value; the map must not be
     *  empty. */
    R minmax() const { return R::inin(ranges.begin()->first.first(), ranges.rbegin()->first.last()); }

    /** Removes every value of @p erase_range. */
    void erase(const R &erase_range) {
        if (erase_range.empty())
            return;

        // The surviving pieces are inserted after the scan and the removed nodes go as one run,
        // so that no iterator of the scan is invalidated.
        Map insertions;
        iterator erase_begin = end();
        iterator ri = ranges.lower_bound(R(erase_range.first()));
        for (/*void*/; ri != end() && ri->first.first() <= erase_range.last(); ++ri) {
            const R &found = ri->first;
            T &v = ri->second;
            if (erase_range.contains(found)) {
                if (erase_begin == end())
                    erase_begin = ri;
            } else if (erase_range.first() > found.first() && erase_range.last() < found.last()) {
                TRAVEX_ASSERT(erase_begin==end());
                typename R::Pair rt = found.split_range_at(erase_range.last() + 1);
                insertions.insert(std::make_pair(rt.second, v.split(found, erase_range.last() + 1)));
                typename R::Pair lt = rt.first.split_range_at(erase_range.first());
                v.truncate(rt.first, erase_range.first());
                insertions.insert(std::make_pair(lt.first, v));
                erase_begin = ri;
            } else if (erase_range.first() > found.first()) {
                TRAVEX_ASSERT(erase_begin==end());
                typename R::Pair halves = found.split_range_at(erase_range.first());
                v.truncate(found, erase_range.first());
                insertions.insert(std::make_pair(halves.first, v));
                erase_begin = ri;
            } else {
                if (erase_begin == end())
                    erase_begin = ri;
                typename R::Pair halves = found.split_range_at(erase_range.last() + 1);
                insertions.insert(std::make_pair(halves.second, v.split(found, erase_range.last() + 1)));
                v.removing(halves.first);
            }
        }

        if (erase_begin == begin() && ri == end()) {
            ranges.clear();
        } else if (erase_begin != end()) {
            ranges.erase(erase_begin, ri);
        }
        ranges.insert(insertions.begin(), insertions.end());
    }

    /** Stores @p new_range with @p value, joined with the nodes that touch it. */
    void insert(R new_range, const T &value = T()) {
        if (new_range.empty())
            return;
        erase(new_range);

        if (new_range.first() > 0) {
            iterator left = ranges.find(R(new_range.first() - 1));
            if (left != end()) {
                new_range = R::inin(left->first.first(), new_range.last());
                ranges.erase(left);
            }
        }

        if (new_range.last() < std::numeric_limits<Value>::max()) {
            iterator right = ranges.lower_bound(R(new_range.last() + 1));
            if (right != end() && right->first.first() == new_range.last() + 1) {
                new_range = R::inin(new_range.first(), right->first.last());
                ranges.erase(right);
            }
        }

        ranges.insert(std::make_pair(new_range, value));
    }

    /** Erases every range of @p other, which must be another map. */
    void erase_ranges(const RangeMap &other) {
        TRAVEX_ASSERT((const void*)&other!=(const void*)this);
        for (const_iterator ri = other.begin(); ri != other.end(); ++ri)
            erase(ri->first);
    }

    /** The parts of @p limits that no node covers. */
    template<class ResultMap>
    ResultMap invert_within(const R &limits) const {
        ResultMap retval;
        if (limits.empty())
            return retval;

        Value pos = limits.first();
        bool reachedMax = false; // no value follows a node that ends at max
        for (const_iterator ri = ranges.lower_bound(R(pos));
             ri != end() && ri->first.first() <= limits.last(); ++ri) {
            if (pos < ri->first.first())
                retval.insert(R::inin(pos, ri->first.first() - 1));
            if (ri->first.last() == std::numeric_limits<Value>::max()) {
                reachedMax = true;
                break;
            }
            pos = ri->first.last() + 1;
        }
        if (!reachedMax && pos <= limits.last())
            retval.insert(R::inin(pos, limits.last()));

        if (!retval.empty())
            TRAVEX_ASSERT(retval.minmax().contained_in(limits, false));
        return retval;
    }
};

#endif
