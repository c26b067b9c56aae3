// An independent reading of /proc/self/maps: the whole file at once, split at line ends.
#ifndef TESTS_RUNTIME_MAPSPARSE_H
#define TESTS_RUNTIME_MAPSPARSE_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace RuntimeTest {

using Region = std::pair<uint64_t, uint64_t>; // start, size

inline std::vector<Region> parseMaps() {
    std::ifstream in("/proc/self/maps", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Region> regions;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        const uint64_t lo = std::stoull(line.substr(0, dash), nullptr, 16);
        const uint64_t hi = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
        regions.emplace_back(lo, hi - lo);
        pos = end + 1;
    }
    return regions;
}

/** True when one region of the map covers [lo, lo + len) wholly. */
inline bool mapped(uint64_t lo, uint64_t len) {
    for (const Region &r : parseMaps())
        if (r.first <= lo && lo + len <= r.first + r.second)
            return true;
    return false;
}

/** True when any region of the map overlaps [lo, lo + len). */
inline bool overlapsAny(uint64_t lo, uint64_t len) {
    for (const Region &r : parseMaps())
        if (r.first < lo + len && lo < r.first + r.second)
            return true;
    return false;
}

} // namespace RuntimeTest

#endif
