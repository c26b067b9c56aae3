// A naive model of containers over the whole unsigned 64-bit domain: the domain is cut into
// segments at fixed points that include both of its ends and values next to them, every operation
// of a random test works on whole segments, and the model keeps one value per segment. A
// container's exact node list must then be the model's runs of equal present values.
#ifndef TESTS_SEGMENT_MODEL_H
#define TESTS_SEGMENT_MODEL_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace SegmentModel {

const unsigned long MAX = std::numeric_limits<unsigned long>::max();

// One node as (least, greatest, value).
template<class V>
struct Node {
    unsigned long lo, hi;
    V value;
    bool operator==(const Node &o) const { return lo == o.lo && hi == o.hi && value == o.value; }
};

template<class V>
inline std::ostream &operator<<(std::ostream &o, const Node<V> &n) {
    return o << "[" << n.lo << "," << n.hi << "]=" << n.value;
}

inline const std::vector<unsigned long> &cutPoints() {
    static const std::vector<unsigned long> points = [] {
        std::vector<unsigned long> p = {0, 1, 2, 3, 4, 5, 6, 8, 10, 100, 1000,
                                        (1ul << 63) - 1, 1ul << 63, (1ul << 63) + 1};
        for (unsigned long d = 8; d > 0; --d)
            p.push_back(MAX - d);
        p.push_back(MAX);
        return p;
    }();
    return points;
}

inline size_t nSegments() { return cutPoints().size(); }
inline unsigned long segmentLeast(size_t i) { return cutPoints()[i]; }
inline unsigned long segmentGreatest(size_t i) { return i + 1 < nSegments() ? cutPoints()[i + 1] - 1 : MAX; }

struct Span {
    size_t first, last; // segment indices; empty when first > last
    bool empty() const { return first > last; }
    unsigned long least() const { return segmentLeast(first); }
    unsigned long greatest() const { return segmentGreatest(last); }
    bool has(size_t seg) const { return seg >= first && seg <= last; }
};

inline Span randomSpan(std::mt19937_64 &rng) {
    if (rng() % 16 == 0)
        return Span{1, 0};
    size_t a = rng() % nSegments(), b = rng() % nSegments();
    if (rng() % 3 == 0)
        b = a; // short spans meet more nodes at their ends
    return Span{std::min(a, b), std::max(a, b)};
}

inline unsigned long randomPoint(std::mt19937_64 &rng) {
    size_t seg = rng() % nSegments();
    return rng() % 2 ? segmentLeast(seg) : segmentGreatest(seg);
}

inline size_t segmentOf(unsigned long x) {
    size_t seg = 0;
    while (seg + 1 < nSegments() && cutPoints()[seg + 1] <= x)
        ++seg;
    return seg;
}

// Runs of equal present values over the segments.
template<class V, class Present>
inline std::vector<Node<V> > runs(const std::vector<V> &model, Present present) {
    std::vector<Node<V> > result;
    for (size_t seg = 0; seg < model.size(); ++seg) {
        if (!present(model[seg]))
            continue;
        if (!result.empty() && result.back().hi + 1 == segmentLeast(seg) && result.back().value == model[seg]) {
            result.back().hi = segmentGreatest(seg);
        } else {
            result.push_back({segmentLeast(seg), segmentGreatest(seg), model[seg]});
        }
    }
    return result;
}

template<class V>
inline unsigned long coveredCount(const std::vector<Node<V> > &nodes) {
    unsigned long total = 0;
    for (const Node<V> &n: nodes)
        total += n.hi - n.lo + 1;
    return total;
}

} // namespace SegmentModel

#endif
