/*
 * Compares the runtime's memory map reader with a separate parse of the same kernel file. Every
 * test goes through one helper, which reads the map independently, asks the runtime, then reads
 * independently again. Only when the two outer readings agree does the comparison mean anything,
 * so the tests assert that first.
 */
#include "RTcommon.h"

#include "MapsParse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using RuntimeTest::Region;

// The reader's answer, its entries and the map read independently just before and after.
struct Reading {
    int result = 0;
    std::vector<Region> entries, before, after;
};

Reading readMap() {
    static TRAVEXmemoryMapEntry table[TRAVEXmemoryMapCapacity];
    Reading r;
    // Room is reserved before the first reading, since a vector growing between the readings could
    // itself map memory and make them differ.
    for (std::vector<Region> *v : {&r.entries, &r.before, &r.after})
        v->reserve(8192);
    for (int attempt = 0; attempt < 5; ++attempt) {
        RuntimeTest::parseMaps(r.before);
        // A value that no real answer has; if the call left it alone, the loop below would add no
        // entries.
        int count = -7;
        TRAVEXmemoryMapEntry *p = table;
        r.result = TRAVEXgetMemoryMap(&count, &p);
        RuntimeTest::parseMaps(r.after);
        r.entries.clear();
        for (int i = 0; i < count; ++i)
            r.entries.emplace_back(table[i].start, table[i].size);
        if (r.before == r.after)
            break; // nothing else changed the map meanwhile
    }
    return r;
}

TEST(RuntimeMemoryMap, EqualsAnIndependentReading) {
    const Reading r = readMap();
    ASSERT_EQ(r.before, r.after);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.entries, r.before);
}

// Neighbouring pages with equal protection are merged into one region, so every second page is
// made inaccessible. The alternation yields about 1100 regions, more than the table's 1024
// entries.
TEST(RuntimeMemoryMap, MoreRegionsThanEntriesFillsTheTable) {
    const size_t pages = 1100, page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *area = static_cast<char *>(mmap(nullptr, pages * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    for (size_t i = 0; i < pages; i += 2)
        ASSERT_EQ(mprotect(area + i * page, page, PROT_NONE), 0);
    const Reading r = readMap();
    munmap(area, pages * page);
    ASSERT_EQ(r.before, r.after);
    // A full table is reported as 0, where a complete reading gives 1, and it holds the first 1024
    // regions in map order.
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.entries.size(), 1024u);
    EXPECT_EQ(r.entries, std::vector<Region>(r.before.begin(), r.before.begin() + 1024));
}

// Text after the 0xFF byte would parse as start 0x1000 and size 0x1000, the region the last loop
// rules out. The literal is split after \xff because a hex escape would otherwise swallow the
// digits that follow.
TEST(RuntimeMemoryMap, PathByte255IsAnOrdinaryByte) {
    char dir[] = "/tmp/rtmapsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // A name that, cut at its 0xFF byte, would read as one more region.
    const std::string path = std::string(dir) + "/x\xff" "1000-2000";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    void *m = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    const Reading r = readMap();
    munmap(m, 4096);
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_EQ(r.before, r.after);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.entries, r.before);
    for (const Region &e : r.entries)
        EXPECT_NE(e, Region(0x1000, 0x1000));
}

} // namespace
