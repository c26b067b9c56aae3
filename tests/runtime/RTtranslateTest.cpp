/*
 * Checks the runtime's address translation against a plain linear scan. Each test installs ranges
 * straight into the global table, then asks for both the translated address and the shift. Because
 * the table is global, every test installs its own before asking.
 */
#include "RTcommon.h"

#include "TranslationTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Range {
    uint64_t lo, hi;
    int64_t shift;
};

// Clears the whole table first, so nothing from an earlier test remains. The count is separate
// from the number of ranges so that a test can install a false one. The 0xdead in the last field
// would show up if it leaked into an answer.
void install(const std::vector<Range> &ranges, int count) {
    std::memset(&RTmemoryMapper, 0, sizeof RTmemoryMapper);
    for (size_t i = 0; i < ranges.size(); ++i)
        RTmemoryMapper.entries[i] = {ranges[i].lo, ranges[i].hi, ranges[i].shift, 0xdead};
    RTmemoryMapper.size = count;
}

// The answer of a plain scan, the reference for the binary search.
uint64_t scan(const std::vector<Range> &ranges, uint64_t addr, int64_t &shift) {
    for (const Range &r : ranges)
        if (r.lo <= addr && addr < r.hi) {
            // A stored shift of -1 means no translation: the address becomes 0 and the reported
            // shift is minus the address, so 0x1800 gives -0x1800.
            shift = r.shift == -1 ? -static_cast<int64_t>(addr) : r.shift;
            return r.shift == -1 ? 0 : addr + static_cast<uint64_t>(r.shift);
        }
    shift = 0;
    return addr;
}

// n ranges with gaps between them; each range's shift differs.
std::vector<Range> ranges(int n) {
    // Range i covers the first 0x80 bytes of its 0x100 step, so range 1 is 0x10100 to 0x10180 with
    // shift 0x2000000. Ranges 3, 10, 17 and so on have no translation.
    std::vector<Range> out;
    for (int i = 0; i < n; ++i)
        out.push_back({0x10000 + uint64_t(i) * 0x100, 0x10000 + uint64_t(i) * 0x100 + 0x80,
                       i % 7 == 3 ? -1 : int64_t(i + 1) * 0x1000000});
    return out;
}

// Probes both sides of every boundary, where an off-by-one in the search would show, plus the
// lowest and highest addresses.
void checkAround(const std::vector<Range> &table) {
    std::vector<uint64_t> probes = {0, 1, ~uint64_t(0)};
    for (const Range &r : table)
        for (uint64_t a : {r.lo - 1, r.lo, r.lo + 1, r.hi - 1, r.hi, r.hi + 1})
            probes.push_back(a);
    for (uint64_t a : probes) {
        int64_t shift;
        const uint64_t want = scan(table, a, shift);
        ASSERT_EQ(RTtranslateMemory(a), want) << std::hex << a << " over " << table.size();
        ASSERT_EQ(RTtranslateMemoryShift(a), shift) << std::hex << a << " over " << table.size();
    }
}

TEST(RuntimeTranslate, EmptyTableIsIdentity) {
    install({}, 0);
    for (uint64_t a : {uint64_t(0), uint64_t(0x1234), ~uint64_t(0)}) {
        EXPECT_EQ(RTtranslateMemory(a), a);
        EXPECT_EQ(RTtranslateMemoryShift(a), 0);
    }
}

TEST(RuntimeTranslate, NoTranslationAndHighEnd) {
    install({{0x1000, 0x2000, -1}, {0x2000, 0x3000, 0x10}}, 2);
    EXPECT_EQ(RTtranslateMemory(0x1800), 0u);
    EXPECT_EQ(RTtranslateMemoryShift(0x1800), -0x1800);
    EXPECT_EQ(RTtranslateMemory(0x2000), 0x2010u) << "a high address belongs to the next range";
    EXPECT_EQ(RTtranslateMemory(0x3000), 0x3000u) << "and to none past the last";
    EXPECT_EQ(RTtranslateMemoryShift(0x3000), 0);
}

TEST(RuntimeTranslate, SearchMatchesAScan) {
    // The smallest sizes cover the search's first and last steps; 1024 fills the table.
    for (int n : {1, 2, 3, 1024}) {
        const std::vector<Range> table = ranges(n);
        install(table, n);
        checkAround(table);
    }
}

TEST(RuntimeTranslate, CountFromOutsideIsClamped) {
    const std::vector<Range> table = ranges(1024);
    install(table, 5000); // a search over 5000 would read past the table
    checkAround(table);
    // A negative count acts as an empty table, so even the start of the first range comes back
    // unchanged.
    install(table, -3);
    EXPECT_EQ(RTtranslateMemory(table[0].lo), table[0].lo);
}

} // namespace
