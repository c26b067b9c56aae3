// Maps from disjoint intervals to values, kept compact by merging touching neighbours.
#ifndef TINDLE_CONTAINER_INTERVAL_MAP_H
#define TINDLE_CONTAINER_INTERVAL_MAP_H

#include "omber/util/Assert.h"
#include "omber/util/Interval.h"
#include "omber/util/Map.h"

#include <boost/range/iterator_range.hpp>

#include <stdexcept>
#include <utility>

namespace Tindle {
namespace Container {

/** Orders disjoint, non-empty intervals by position (through their greatest values). */
template<class I>
struct IntervalCompare {
    bool operator()(const I &a, const I &b) const { return a.greatest() < b.greatest(); }
};

/** Decides how node values behave when nodes are joined or cut. */
template<class I, class T>
class MergePolicy {
public:
    /** Whether two touching nodes may become one; the joined node takes the left value. */
    bool merge(const I & /*leftInterval*/, T &leftValue, const I & /*rightInterval*/, const T &rightValue) {
        return leftValue == rightValue;
    }

    /** The value of the part from @p splitPoint on; @p value stays with the part before it. */
    T split(const I & /*interval*/, T &value, const typename I::Value & /*splitPoint*/) { return value; }

    /** Adjusts @p value when the part from @p splitPoint on is dropped. */
    void truncate(const I & /*interval*/, T & /*value*/, const typename I::Value & /*splitPoint*/) {}
};

/** The node iterator of a modifiable or const interval map, so that one search body serves both. */
template<class IMap>
struct IntervalMapTraits {
    typedef typename IMap::NodeIterator NodeIterator;
};
template<class IMap>
struct IntervalMapTraits<const IMap> {
    typedef typename IMap::ConstNodeIterator NodeIterator;
};

/** Disjoint non-empty intervals mapped to values. Touching nodes whose values the policy merges
 *  are always joined, so the node list is as short as the values allow. */
template<class I, class T, class Policy = MergePolicy<I, T> >
class IntervalMap {
public:
    typedef I Interval;
    typedef T Value;
    typedef typename I::Value Scalar;
    typedef Map<I, T, IntervalCompare<I> > NodeMap;
    typedef typename NodeMap::Node Node;
    typedef typename NodeMap::NodeIterator NodeIterator;
    typedef typename NodeMap::ConstNodeIterator ConstNodeIterator;

private:
    NodeMap map_;
    Policy policy_;
    Scalar nValues_; // sum of the node sizes, modulo 2^bits

public:
    IntervalMap(): nValues_(0) {}

    boost::iterator_range<NodeIterator> nodes() { return map_.nodes(); }
    boost::iterator_range<ConstNodeIterator> nodes() const { return map_.nodes(); }

    /** The number of values covered, modulo 2^bits: a map that covers every value counts 0. */
    Scalar size() const { return nValues_; }

    /** True when there is no node. */
    bool isEmpty() const { return map_.isEmpty(); }

    void clear() {
        map_.clear();
        nValues_ = 0;
    }

    /** The first node whose greatest value is at least @p x, or the end. */
    NodeIterator lowerNode(const Scalar &x) { return map_.lowerBound(I(x)); }
    ConstNodeIterator lowerNode(const Scalar &x) const { return map_.lowerBound(I(x)); }

    /** The node that contains @p x, or the end. */
    NodeIterator findContaining(const Scalar &x) { return findContainingImpl(*this, x); }
    ConstNodeIterator findContaining(const Scalar &x) const { return findContainingImpl(*this, x); }

    /** The first node that overlaps @p interval, or the end (also for the empty interval). */
    NodeIterator firstOverlap(const I &interval) { return firstOverlapImpl(*this, interval); }
    ConstNodeIterator firstOverlap(const I &interval) const { return firstOverlapImpl(*this, interval); }

    /** The nodes that overlap @p interval. */
    boost::iterator_range<NodeIterator> findAll(const I &interval) { return findAllImpl(*this, interval); }
    boost::iterator_range<ConstNodeIterator> findAll(const I &interval) const {
        return findAllImpl(*this, interval);
    }

    template<class IMap>
    static boost::iterator_range<typename IntervalMapTraits<IMap>::NodeIterator>
    findAllImpl(IMap &map, const I &interval) {
        typedef typename IntervalMapTraits<IMap>::NodeIterator Iter;
        Iter end = map.nodes().end();
        if (interval.isEmpty())
            return boost::iterator_range<Iter>(end, end);
        Iter begin = map.lowerNode(interval.least());
        if (begin == end || begin->key().least() > interval.greatest())
            return boost::iterator_range<Iter>(end, end);
        Iter last = map.map_.upperBound(I(interval.greatest()));
        while (last != end && last->key().least() <= interval.greatest())
            ++last;
        return boost::iterator_range<Iter>(begin, last);
    }

    bool isOverlapping(const I &interval) const {
        return !interval.isEmpty() && firstOverlap(interval) != nodes().end();
    }

    /** Whether every value of @p interval lies in some node (true for the empty interval). */
    bool contains(I key) const {
        if (key.isEmpty())
            return true;
        ConstNodeIterator found = findContaining(key.least());
        const ConstNodeIterator end = nodes().end();
        if (found == end)
            return false;
        while (true) {
            if (found->key().least() > key.least())
                return false;
            TINDLE_REQUIRE(key.isOverlapping(found->key()));
            if (key.greatest() <= found->key().greatest())
                return true;
            key = splitInterval(key, found->key().greatest() + 1).second;
            if (++found == end)
                return false;
        }
    }

    /** The value at @p x; throws std::domain_error when no node holds @p x. */
    T &valueAt(const Scalar &x) { return valueAtImpl(*this, x); }
    const T &valueAt(const Scalar &x) const { return valueAtImpl(*this, x); }

    /** Maps every value of @p interval to @p value. With @p makeHole false, an interval that
     *  overlaps any node is not inserted at all. */
    void insert(I interval, T value, bool makeHole = true) {
        if (interval.isEmpty())
            return;
        if (makeHole) {
            erase(interval);
        } else if (firstOverlap(interval) != nodes().end()) {
            return;
        }

        if (interval.least() > 0) {
            NodeIterator left = findContaining(interval.least() - 1);
            if (left != nodes().end() && left->key().greatest() + 1 == interval.least() &&
                policy_.merge(left->key(), left->value(), interval, value)) {
                interval = I(left->key().least(), interval.greatest());
                std::swap(value, left->value());
                nValues_ -= left->key().size();
                map_.eraseNodes(left, std::next(left));
            }
        }

        if (interval.greatest() < maxScalar()) {
            NodeIterator right = findContaining(interval.greatest() + 1);
            if (right != nodes().end() && interval.greatest() + 1 == right->key().least() &&
                policy_.merge(interval, value, right->key(), right->value())) {
                interval = I(interval.least(), right->key().greatest());
                nValues_ -= right->key().size();
                map_.eraseNodes(right, std::next(right));
            }
        }

        map_.insert(interval, value);
        nValues_ += interval.size();
    }

    /** Removes every value of @p erasure from the map. */
    void erase(const I &erasure) {
        if (erasure.isEmpty())
            return;

        // The pieces that survive are kept apart and inserted after the scan, and the removed
        // nodes go as one run, so that no iterator of the scan is invalidated.
        NodeMap replacements;
        const NodeIterator end = nodes().end();
        NodeIterator eraseBegin = end;
        NodeIterator node = lowerNode(erasure.least());
        for (/*void*/; node != end && node->key().least() <= erasure.greatest(); ++node) {
            const I &found = node->key();
            T &v = node->value();
            if (erasure.isContaining(found)) {
                if (eraseBegin == end)
                    eraseBegin = node;
                nValues_ -= found.size();
            } else if (erasure.least() > found.least() && erasure.greatest() < found.greatest()) {
                TINDLE_REQUIRE(eraseBegin==nodes().end());
                std::pair<I, I> rt = splitInterval(found, erasure.greatest() + 1);
                replacements.insert(rt.second, policy_.split(found, v, rt.second.least()));
                std::pair<I, I> lt = splitInterval(rt.first, erasure.least());
                policy_.truncate(rt.first, v, erasure.least());
                replacements.insert(lt.first, v);
                eraseBegin = node;
                nValues_ -= erasure.size();
            } else if (erasure.least() > found.least()) {
                TINDLE_REQUIRE(eraseBegin==nodes().end());
                std::pair<I, I> halves = splitInterval(found, erasure.least());
                policy_.truncate(found, v, erasure.least());
                replacements.insert(halves.first, v);
                eraseBegin = node;
                nValues_ -= halves.second.size();
            } else {
                if (eraseBegin == end)
                    eraseBegin = node;
                std::pair<I, I> halves = splitInterval(found, erasure.greatest() + 1);
                replacements.insert(halves.second, policy_.split(found, v, halves.second.least()));
                nValues_ -= halves.first.size();
            }
        }

        if (eraseBegin == nodes().begin() && node == end) {
            map_.clear();
        } else if (eraseBegin != end) {
            map_.eraseNodes(eraseBegin, node);
        }

        for (const Node &piece: replacements.nodes())
            map_.insert(piece.key(), piece.value());
    }

    /** ([least, splitPoint - 1], [splitPoint, greatest]). */
    static std::pair<I, I> splitInterval(const I &interval, const Scalar &splitPoint) {
        TINDLE_FORBID(interval.isEmpty());
        TINDLE_REQUIRE(splitPoint > interval.least() && splitPoint <= interval.greatest());
        return std::make_pair(I(interval.least(), splitPoint - 1), I(splitPoint, interval.greatest()));
    }

private:
    static Scalar maxScalar() { return ~Scalar(0); }

    template<class IMap>
    static typename IntervalMapTraits<IMap>::NodeIterator findContainingImpl(IMap &map, const Scalar &x) {
        typename IntervalMapTraits<IMap>::NodeIterator found = map.lowerNode(x);
        if (found != map.nodes().end() && found->key().least() <= x)
            return found;
        return map.nodes().end();
    }

    template<class IMap>
    static typename IntervalMapTraits<IMap>::NodeIterator firstOverlapImpl(IMap &map, const I &interval) {
        if (interval.isEmpty())
            return map.nodes().end();
        typename IntervalMapTraits<IMap>::NodeIterator found = map.lowerNode(interval.least());
        if (found != map.nodes().end() && found->key().isOverlapping(interval))
            return found;
        return map.nodes().end();
    }

    template<class IMap, class Ref = decltype(std::declval<IMap &>().nodes().begin()->value())>
    static Ref valueAtImpl(IMap &map, const Scalar &x) {
        typename IntervalMapTraits<IMap>::NodeIterator found = map.findContaining(x);
        if (found == map.nodes().end())
            throw std::domain_error("key lookup failure; key is not in map domain");
        return found->value();
    }
};

} // namespace Container
} // namespace Tindle

#endif
