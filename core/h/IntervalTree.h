// Address ranges of a function, as the instrumentation library keeps them for the places where a
// frame location is valid.
#ifndef TRAVEX_CORE_INTERVALTREE_H
#define TRAVEX_CORE_INTERVALTREE_H

#include <map>
#include <tuple>
#include <utility>
#include <vector>

template <typename K, typename V>
class IntervalTree {
public:
    /** Adds the interval [low, high] with its value; intervals may overlap. */
    void insert(K low, K high, V value) { tree_.emplace(low, std::make_pair(high, value)); }
    bool empty() const { return tree_.empty(); }
    /** The intervals ordered by their low end (then by insertion). */
    void elements(std::vector<std::tuple<K, K, V>> &out) const {
        for (const auto &e : tree_) out.emplace_back(e.first, e.second.first, e.second.second);
    }

private:
    std::multimap<K, std::pair<K, V>> tree_;
};

#endif
