// Ordered sets of the container library.
#ifndef TINDLE_CONTAINER_SET_H
#define TINDLE_CONTAINER_SET_H

#include <cstddef>
#include <set>

namespace Tindle {
namespace Container {

/** An ordered set of unique members, visited in ascending order. */
template<class T>
class Set {
    typedef std::set<T> Members;
    Members members_;

public:
    typedef T Value;
    typedef typename Members::const_iterator ConstIterator;

    Set() {}

    /** Adds @p v; true when it was not a member before. */
    bool insert(const T &v) { return members_.insert(v).second; }

    /** Removes @p v; true when it was a member. */
    bool erase(const T &v) { return members_.erase(v) > 0; }

    bool contains(const T &v) const { return members_.find(v) != members_.end(); }
    std::size_t size() const { return members_.size(); }
    bool isEmpty() const { return members_.empty(); }

    ConstIterator begin() const { return members_.begin(); }
    ConstIterator end() const { return members_.end(); }

    /** Equal when both hold the same members. */
    bool operator==(const Set &other) const { return members_ == other.members_; }
    bool operator!=(const Set &other) const { return !(*this == other); }
};

} // namespace Container
} // namespace Tindle

#endif
