// Maps from every value of the domain to a set of members, changed over whole intervals.
#ifndef TINDLE_CONTAINER_INTERVAL_SET_MAP_H
#define TINDLE_CONTAINER_INTERVAL_SET_MAP_H

#include "omber/util/IntervalMap.h"

#include <boost/range/iterator_range.hpp>

namespace Tindle {
namespace Container {

/** Every value maps to a set of members; a value that no node covers maps to the empty set.
 *  No node holds an empty set, and touching nodes with equal sets are joined. */
template<class I, class S>
class IntervalSetMap {
public:
    typedef I Interval;
    typedef S Set;
    typedef IntervalMap<I, S> Body;

private:
    Body map_;

    // The members a change works with. They may be the set of one of this map's own nodes, which
    // changing a piece can merge away or cut; a copy is taken before the first change that
    // more pieces follow, so that nothing is copied in the common one-piece change.
    class StableMembers {
        const S *members_;
        S copy_;

    public:
        explicit StableMembers(const S &members): members_(&members) {}
        const S &get() const { return *members_; }
        void keepBefore(bool lastPiece) {
            if (!lastPiece && members_ != &copy_) {
                copy_ = *members_;
                members_ = &copy_;
            }
        }
    };

    // What follows @p piece, the first part of @p interval; empty when the piece is all of it.
    static I remainder(const I &interval, const I &piece) {
        if (piece == interval)
            return I();
        return I(piece.greatest() + 1, interval.greatest());
    }

public:
    /** The nodes, in ascending order, each an interval with its non-empty set. */
    boost::iterator_range<typename Body::ConstNodeIterator> nodes() const { return map_.nodes(); }

    /** Adds every member of @p members to the set of every value of @p interval; true when some
     *  set gained a member. */
    bool insert(I interval, const S &members) {
        bool changed = false;
        StableMembers source(members);
        while (!interval.isEmpty()) {
            const auto found = map_.firstOverlap(interval);
            I piece;
            S current;
            if (found == map_.nodes().end()) {
                piece = interval;
            } else if (interval.least() < found->key().least()) {
                piece = I(interval.least(), found->key().least() - 1);
            } else {
                piece = interval.intersection(found->key());
                current = found->value();
            }

            bool gained = false;
            for (const auto &member: source.get())
                gained = current.insert(member) || gained;
            if (gained) {
                source.keepBefore(piece == interval);
                map_.insert(piece, current, true);
                changed = true;
            }

            interval = remainder(interval, piece);
        }
        return changed;
    }

    /** Removes every member of @p members from the set of every value of @p interval; true when
     *  some set lost a member. */
    bool erase(I interval, const S &members) {
        bool changed = false;
        StableMembers source(members);
        while (!interval.isEmpty()) {
            const auto found = map_.firstOverlap(interval);
            if (found == map_.nodes().end())
                break;
            if (interval.least() < found->key().least()) {
                interval = I(found->key().least(), interval.greatest());
                continue;
            }

            // The node starts at or before the interval, so it holds the piece.
            const I piece = interval.intersection(found->key());
            S current = found->value();
            bool lost = false;
            for (const auto &member: source.get())
                lost = current.erase(member) || lost;
            if (lost) {
                source.keepBefore(piece == interval);
                if (current.isEmpty()) {
                    map_.erase(piece);
                } else {
                    map_.insert(piece, current, true);
                }
                changed = true;
            }

            interval = remainder(interval, piece);
        }
        return changed;
    }

    /** Every value of @p interval maps to the empty set afterwards. */
    void erase(const I &interval) { map_.erase(interval); }

    /** Every value of @p interval maps to exactly @p members afterwards. */
    void replace(const I &interval, const S &members) {
        if (members.isEmpty()) {
            erase(interval);
        } else {
            map_.insert(interval, members, true);
        }
    }

    /** Whether every value maps to the empty set. */
    bool isEmpty() const { return map_.isEmpty(); }

    /** Whether some value of @p interval has a non-empty set. */
    bool isOverlapping(const I &interval) const { return map_.isOverlapping(interval); }

    /** Whether every value of @p interval has a non-empty set. */
    bool contains(const I &interval) const { return map_.contains(interval); }

    /** The members of all nodes that overlap @p interval. */
    S unionOver(const I &interval) const {
        S result;
        for (const auto &node: map_.findAll(interval)) {
            for (const auto &member: node.value())
                result.insert(member);
        }
        return result;
    }

    /** The members common to all nodes that overlap @p interval; values that no node covers
     *  take no part. */
    S intersectionOver(const I &interval) const {
        S result;
        bool first = true;
        for (const auto &node: map_.findAll(interval)) {
            if (first) {
                result = node.value();
                first = false;
            } else {
                S narrowed;
                for (const auto &member: result) {
                    if (node.value().contains(member))
                        narrowed.insert(member);
                }
                result = narrowed;
            }
        }
        return result;
    }

    /** Whether some node that overlaps @p interval has @p member. */
    bool anyHas(const I &interval, const typename S::Value &member) const {
        for (const auto &node: map_.findAll(interval)) {
            if (node.value().contains(member))
                return true;
        }
        return false;
    }

    /** Whether every node that overlaps @p interval has @p member; values that no node covers
     *  take no part, so an interval that no node overlaps yields true. False for the empty
     *  interval. */
    bool allHave(const I &interval, const typename S::Value &member) const {
        if (interval.isEmpty())
            return false;
        for (const auto &node: map_.findAll(interval)) {
            if (!node.value().contains(member))
                return false;
        }
        return true;
    }
};

} // namespace Container
} // namespace Tindle

#endif
