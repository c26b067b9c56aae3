// An independent reading of /proc/self/maps: the whole file at once, split at line ends.
#ifndef TESTS_RUNTIME_MAPSPARSE_H
#define TESTS_RUNTIME_MAPSPARSE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace RuntimeTest {

using Region = std::pair<uint64_t, uint64_t>; // start, size

/** Fills @p regions without allocating once its capacity suffices, so that reading the map
 *  does not itself grow it (the sanitizers' allocators map fresh memory for new blocks). */
inline void parseMaps(std::vector<Region> &regions) {
    static char text[1 << 22];
    regions.clear();
    const int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0)
        return;
    size_t len = 0;
    ssize_t n;
    while (len < sizeof text - 1 && (n = read(fd, text + len, sizeof text - 1 - len)) > 0)
        len += static_cast<size_t>(n);
    close(fd);
    text[len] = 0;
    for (char *p = text; p < text + len;) {
        char *dash = nullptr;
        const uint64_t lo = std::strtoull(p, &dash, 16);
        const uint64_t hi = std::strtoull(dash + 1, nullptr, 16);
        regions.emplace_back(lo, hi - lo);
        char *eol = static_cast<char *>(std::memchr(p, '\n', static_cast<size_t>(text + len - p)));
        p = eol ? eol + 1 : text + len;
    }
}

inline std::vector<Region> parseMaps() {
    std::vector<Region> regions;
    regions.reserve(8192);
    parseMaps(regions);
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
