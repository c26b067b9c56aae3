// Sets of values stored as maximal disjoint intervals.
#ifndef TINDLE_CONTAINER_INTERVAL_SET_H
#define TINDLE_CONTAINER_INTERVAL_SET_H

#include "omber/util/Assert.h"
#include "omber/util/IntervalMap.h"

#include <boost/iterator/iterator_adaptor.hpp>

namespace Tindle {
namespace Container {

/** A set of values stored as disjoint, non-touching intervals, visited in ascending order. */
template<class I>
class IntervalSet {
    // Every node holds the same value, so touching intervals always merge.
    typedef IntervalMap<I, int> Body;
    Body map_;

public:
    typedef I Interval;

    /** Visits the intervals of the set. */
    class ConstIterator
        : public boost::iterator_adaptor<ConstIterator, typename Body::ConstNodeIterator, const I> {
        friend class boost::iterator_core_access;
        typedef boost::iterator_adaptor<ConstIterator, typename Body::ConstNodeIterator, const I> Super;
        const I &dereference() const { return this->base()->key(); }

    public:
        ConstIterator() {}
        explicit ConstIterator(const typename Body::ConstNodeIterator &i): Super(i) {}
    };

    IntervalSet() {}

    /** The values of @p interval; empty for the empty interval. */
    explicit IntervalSet(const I &interval) { insert(interval); }

    void insert(const I &interval) { map_.insert(interval, 0, true); }
    void erase(const I &interval) { map_.erase(interval); }

    /** Erases every interval of @p other. */
    void eraseMultiple(const IntervalSet &other) {
        TINDLE_FORBID2((void*)&other==(void*)this, "use IntervalSet::clear() instead");
        for (const I &interval: other)
            erase(interval);
    }

    void clear() { map_.clear(); }
    bool isEmpty() const { return map_.isEmpty(); }

    /** Whether every value of @p interval is in the set (true for the empty interval). */
    bool contains(const I &interval) const { return map_.contains(interval); }

    ConstIterator begin() const { return ConstIterator(map_.nodes().begin()); }
    ConstIterator end() const { return ConstIterator(map_.nodes().end()); }
};

} // namespace Container
} // namespace Tindle

#endif
