// Ranges and range maps as text, and the text that the segment model expects of them, so that
// a failing comparison shows the ranges themselves.
#ifndef TESTS_RANGE_TEXT_H
#define TESTS_RANGE_TEXT_H

#include "omber/rangemap.h"

#include "util/SegmentModel.h"

#include <string>
#include <vector>

namespace RangeText {

/** "[first,last]", or "empty@position". */
inline std::string show(const Range<unsigned long> &r) {
    if (r.empty())
        return "empty@" + std::to_string(r.relaxed_first());
    return "[" + std::to_string(r.first()) + "," + std::to_string(r.last()) + "]";
}

/** The node ranges of a range map in order. */
template<class RMap>
std::vector<std::string> show(const RMap &m) {
    std::vector<std::string> result;
    for (const auto &node: m)
        result.push_back(show(node.first));
    return result;
}

template<class RMap>
RMap mapOf(const std::vector<Range<unsigned long> > &ranges) {
    RMap m;
    for (const Range<unsigned long> &r: ranges)
        m.insert(r);
    return m;
}

/** The model's present segments as joined ranges. */
inline std::vector<std::string> expectedRanges(const std::vector<int> &model) {
    std::vector<std::string> result;
    for (const SegmentModel::Node<int> &n: SegmentModel::runs(model, [](int v) { return v != 0; }))
        result.push_back(show(Range<unsigned long>::inin(n.lo, n.hi)));
    return result;
}

/** The parts of @p limits where the model holds nothing. */
inline std::vector<std::string> expectedGaps(const std::vector<int> &model, const SegmentModel::Span &limits) {
    std::vector<int> gaps(model.size(), 0);
    for (size_t seg = 0; seg < model.size(); ++seg)
        gaps[seg] = limits.has(seg) && !model[seg];
    return expectedRanges(gaps);
}

} // namespace RangeText

#endif
