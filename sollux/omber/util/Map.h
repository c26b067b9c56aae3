// Ordered maps of the container library.
#ifndef TINDLE_CONTAINER_MAP_H
#define TINDLE_CONTAINER_MAP_H

#include <boost/iterator/iterator_adaptor.hpp>
#include <boost/range/iterator_range.hpp>

#include <cstddef>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>

namespace Tindle {
namespace Container {

/** An ordered map from Key to Value under Compare, visited in ascending key order.
 *
 *  Each node keeps its key fixed and its value modifiable (through a modifiable map only). */
template<class Key, class Value, class Compare = std::less<Key> >
class Map {
public:
    typedef Key KeyType;
    typedef Value ValueType;

    class Node {
        friend class Map;
        Key key_;
        mutable Value value_; // never part of the order; changed only through a modifiable map

    public:
        Node(const Key &key, const Value &value): key_(key), value_(value) {}
        const Key &key() const { return key_; }
        Value &value() { return value_; }
        const Value &value() const { return value_; }
    };

private:
    // Nodes are ordered by their keys alone; the transparent comparator lets a bare key search.
    struct NodeCompare {
        typedef void is_transparent;
        Compare cmp;
        bool operator()(const Node &a, const Node &b) const { return cmp(a.key_, b.key_); }
        bool operator()(const Node &a, const Key &b) const { return cmp(a.key_, b); }
        bool operator()(const Key &a, const Node &b) const { return cmp(a, b.key_); }
    };
    typedef std::set<Node, NodeCompare> Nodes;
    Nodes nodes_;

public:
    /** Visits modifiable nodes: the set keeps its elements constant only because it cannot tell
     *  the ordered part (the key) from the rest. */
    class NodeIterator
        : public boost::iterator_adaptor<NodeIterator, typename Nodes::const_iterator, Node> {
        friend class boost::iterator_core_access;
        friend class Map;
        typedef boost::iterator_adaptor<NodeIterator, typename Nodes::const_iterator, Node> Super;
        Node &dereference() const { return const_cast<Node &>(*this->base()); }

    public:
        NodeIterator() {}
        explicit NodeIterator(const typename Nodes::const_iterator &i): Super(i) {}
    };
    typedef typename Nodes::const_iterator ConstNodeIterator;

    Map() {}

    /** Stores @p value under @p key. A node whose key is equivalent under Compare keeps its
     *  stored key and takes the new value. Returns this map, so that calls can be chained. */
    Map &insert(const Key &key, const Value &value) {
        // One search serves both the lookup and the placement of a new node.
        typename Nodes::const_iterator found = nodes_.lower_bound(key);
        if (found != nodes_.end() && !nodes_.key_comp()(key, *found)) {
            found->value_ = value;
        } else {
            nodes_.emplace_hint(found, key, value);
        }
        return *this;
    }

    /** The value stored under @p key, after adding a default-constructed one when absent. */
    Value &insertMaybeDefault(const Key &key) {
        // As in insert: the search that misses also places the new node.
        typename Nodes::const_iterator found = nodes_.lower_bound(key);
        if (found == nodes_.end() || nodes_.key_comp()(key, *found))
            found = nodes_.emplace_hint(found, key, Value());
        return found->value_;
    }

    /** The value stored under @p key, or one default value shared by all maps of this type. */
    const Value &getOrDefault(const Key &key) const {
        typename Nodes::const_iterator found = nodes_.find(key);
        if (found == nodes_.end())
            return sharedDefault();
        return found->value_;
    }

    Value &operator[](const Key &key) {
        typename Nodes::const_iterator found = nodes_.find(key);
        if (found == nodes_.end())
            throw std::domain_error("key lookup failure; key is not in map domain");
        return found->value_;
    }

    const Value &operator[](const Key &key) const {
        typename Nodes::const_iterator found = nodes_.find(key);
        if (found == nodes_.end())
            throw std::range_error("key lookup failure; key is not in map domain");
        return found->value_;
    }

    NodeIterator find(const Key &key) { return NodeIterator(nodes_.find(key)); }
    ConstNodeIterator find(const Key &key) const { return nodes_.find(key); }

    /** The first node whose key does not order before @p key. */
    NodeIterator lowerBound(const Key &key) { return NodeIterator(nodes_.lower_bound(key)); }
    ConstNodeIterator lowerBound(const Key &key) const { return nodes_.lower_bound(key); }

    /** The first node whose key orders after @p key. */
    NodeIterator upperBound(const Key &key) { return NodeIterator(nodes_.upper_bound(key)); }
    ConstNodeIterator upperBound(const Key &key) const { return nodes_.upper_bound(key); }

    void erase(const Key &key) {
        typename Nodes::const_iterator found = nodes_.find(key);
        if (found != nodes_.end())
            nodes_.erase(found);
    }

    /** Removes the nodes from @p begin up to, not including, @p end. */
    void eraseNodes(NodeIterator begin, NodeIterator end) { nodes_.erase(begin.base(), end.base()); }

    void clear() { nodes_.clear(); }
    std::size_t size() const { return nodes_.size(); }
    bool isEmpty() const { return nodes_.empty(); }

    boost::iterator_range<NodeIterator> nodes() {
        return boost::iterator_range<NodeIterator>(NodeIterator(nodes_.begin()), NodeIterator(nodes_.end()));
    }
    boost::iterator_range<ConstNodeIterator> nodes() const {
        return boost::iterator_range<ConstNodeIterator>(nodes_.begin(), nodes_.end());
    }

private:
    // Made on the first miss and kept to process exit, so misses never build a value.
    static const Value &sharedDefault() {
        static const Value dflt = Value();
        return dflt;
    }
};

} // namespace Container
} // namespace Tindle

#endif
