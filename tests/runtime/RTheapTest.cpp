/*
 * Exercises the runtime's allocator, which places a block inside an address window given by the
 * caller and keeps a 48-byte trailer right behind the payload. The trailers form a doubly linked
 * list headed by Heaps, and free looks a block up there. Tests reserve a stretch of address space,
 * allocate into it, then compare the address, the trailer and the process's real memory map. Heaps
 * is shared by all tests, so each one that allocates in this process frees its blocks and expects
 * an empty list at the end.
 */
#include "RTcommon.h"

#include "../common/ChildRun.h"
#include "MapsParse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
const uint64_t allOnes = ~uint64_t(0);
void *const badSize = reinterpret_cast<void *>(~uintptr_t(0));

// Copied out with memcpy because the trailer starts at block + size, which for sizes such as 100
// or 12 need not be aligned for its 8-byte fields.
heapTrailer trailerOf(void *block, uint64_t size) {
    heapTrailer t;
    std::memcpy(&t, static_cast<char *>(block) + size, sizeof t);
    return t;
}

// A reserved stretch of the address space with nothing mapped in its second half.
struct Window {
    uint64_t lo = 0;
    uint64_t pages = 0;
    explicit Window(uint64_t n) : pages(n) {
        void *p = mmap(nullptr, n * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        lo = reinterpret_cast<uint64_t>(p);
        // With 16 pages, pages 0 to 7 stay reserved without access and pages 8 to 15 become free
        // again, so a block can only land in the upper half.
        munmap(reinterpret_cast<void *>(lo + n / 2 * page), n / 2 * page);
    }
    // Unmaps the whole stretch, including anything still placed in its upper half; munmap accepts
    // ranges with holes in them.
    ~Window() { munmap(reinterpret_cast<void *>(lo), pages * page); }
};

struct HeapCase {
    const char *what;
    uint64_t size, lo, hi;
    void *expected;
};

TEST(RuntimeHeap, RefusedRequests) {
    const uint64_t lo = 0x7f0000000000;
    // Two kinds of refusal are told apart: a size that is not a multiple of 4 gives the all-ones
    // pointer, while a window or size that cannot be served gives null. INT_MAX - 3 is a multiple
    // of 4, so that case passes the alignment check and fails on the 48 bytes added for the
    // trailer.
    const HeapCase cases[] = {
        {"size off the alignment", 6, lo, allOnes, badSize},
        {"window of 55 bytes above the rounded low end", 8, lo - 100, lo + 55, nullptr},
        {"low end rounding past the top", 8, allOnes - 100, allOnes, nullptr},
        {"size + 48 past INT_MAX", uint64_t(INT_MAX) - 3, 0x10000, allOnes, nullptr},
        {"window below the first page", 8, 0, 0x40, nullptr},
        {"high end below low end", 8, lo, lo - page, nullptr},
    };
    for (const HeapCase &c : cases) {
        EXPECT_EQ(TRAVEXos_malloc(c.size, c.lo, c.hi), c.expected) << c.what;
    }
    EXPECT_EQ(Heaps, nullptr);
}

TEST(RuntimeHeap, BlockLiesInWindowAndGoesWithFree) {
    Window w(16);
    const uint64_t size = 100;
    void *block = TRAVEXos_malloc(size, w.lo, w.lo + w.pages * page - 1);
    ASSERT_NE(block, nullptr);
    const uint64_t b = reinterpret_cast<uint64_t>(block);
    // The first half is taken, so the kernel put the early hints elsewhere and they stepped on.
    EXPECT_GE(b, w.lo + w.pages / 2 * page);
    EXPECT_LE(b + size + 48, w.lo + w.pages * page);
    EXPECT_TRUE(RuntimeTest::mapped(b, size + 48));
    const heapTrailer t = trailerOf(block, size);
    EXPECT_EQ(t.addr, b);
    EXPECT_EQ(t.base, b);
    // The length covers payload and trailer, here 100 + 48 = 148, which is also the span that must
    // be gone from the map after the free.
    EXPECT_EQ(t.len, size + 48);
    EXPECT_EQ(t.kind, TRAVEXheap_kindMapped);
    EXPECT_EQ(reinterpret_cast<char *>(Heaps), static_cast<char *>(block) + size);

    EXPECT_EQ(TRAVEXos_free(block), 0);
    EXPECT_FALSE(RuntimeTest::overlapsAny(b, size + 48));
    EXPECT_EQ(Heaps, nullptr);
    EXPECT_EQ(TRAVEXos_free(block), 0) << "double free";
}

TEST(RuntimeHeap, SmallestWindowThatTakesTheBlock) {
    Window w(16);
    const uint64_t lo = w.lo + w.pages / 2 * page; // free
    // The block needs 8 + 48 = 56 bytes, so a high end of lo + 56 just fits and lo + 55 does not.
    void *block = TRAVEXos_malloc(8, lo, lo + 56);
    EXPECT_EQ(reinterpret_cast<uint64_t>(block), lo);
    EXPECT_EQ(TRAVEXos_free(block), 0);
    EXPECT_EQ(TRAVEXos_malloc(8, lo, lo + 55), nullptr);
}

TEST(RuntimeHeap, ListKeepsNewestFirstAndUnlinksFromTheMiddle) {
    Window w(32);
    const uint64_t hi = w.lo + w.pages * page - 1;
    // The three sizes differ, so each trailer sits at its own offset: a + 12, b + 8 and c + 4.
    void *a = TRAVEXos_malloc(12, w.lo, hi);
    void *b = TRAVEXos_malloc(8, w.lo, hi);
    void *c = TRAVEXos_malloc(4, w.lo, hi);
    ASSERT_TRUE(a && b && c);
    int local = 0;
    // An address that is not in the list is ignored with result 0, and the three real blocks stay
    // linked.
    EXPECT_EQ(TRAVEXos_free(&local), 0) << "foreign free";
    EXPECT_EQ(TRAVEXos_free(b), 0);
    // Newest first: c, then a.
    const heapTrailer tc = trailerOf(c, 4);
    ASSERT_EQ(reinterpret_cast<char *>(tc.next), static_cast<char *>(a) + 12);
    EXPECT_EQ(trailerOf(a, 12).prev, Heaps);
    EXPECT_EQ(trailerOf(a, 12).next, nullptr);
    EXPECT_EQ(TRAVEXos_free(c), 0);
    EXPECT_EQ(TRAVEXos_free(a), 0);
    EXPECT_EQ(Heaps, nullptr);
}

TEST(RuntimeHeap, NoMemoryEndsTheSearch) {
    if (!TestSupport::canBoundMemory())
        GTEST_SKIP() << "the sanitizers cannot run under an address-space bound";
    // Runs in a child, so neither the memory bound nor the alarm touches the test process.
    const std::string got = TestSupport::runWithBoundedMemory(0, [] {
        alarm(20); // a search that went on past a failed mapping would walk every page
        void *block = TRAVEXos_malloc(1 << 20, 0x10000, allOnes);
        return std::string(block == nullptr ? "0" : "block");
    });
    EXPECT_EQ(got, "0");
}

TEST(RuntimeHeap, MallocPathChecksWindowAndSize) {
    EXPECT_FALSE(TRAVEXheap_useMalloc(0, allOnes));
    // A process-wide switch, so it is set back at the end; otherwise later tests would take the
    // malloc path too.
    TRAVEXheap_forceMallocForTests = true;
    void *block = TRAVEXos_malloc(40, 0, allOnes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(block) % 4, 0u);
    const heapTrailer t = trailerOf(block, 40);
    EXPECT_EQ(t.kind, TRAVEXheap_kindMalloc);
    // On this path the length has 4 bytes more than on the mapped one: 4 + 40 + 48 = 92.
    EXPECT_EQ(t.len, 4u + 40 + 48);
    // Fills the payload right up to the trailer; the free after it must still find the block's
    // record intact.
    std::memset(block, 0xab, 40);
    EXPECT_EQ(TRAVEXos_free(block), 0);
    EXPECT_EQ(TRAVEXos_malloc(40, 0, 0x1000), nullptr) << "heap memory lies above the window";
    // INT_MAX - 47 is a multiple of 4, and adding 48 gives INT_MAX + 1, the first total past the
    // limit.
    EXPECT_EQ(TRAVEXos_malloc(uint64_t(INT_MAX) - 47, 0, allOnes), nullptr);
    EXPECT_EQ(Heaps, nullptr);
    TRAVEXheap_forceMallocForTests = false;
}

TEST(RuntimeHeap, ZeroDescriptor) {
    const int fd = TRAVEXheap_mmapFdOpen();
    ASSERT_GE(fd, 0);
    // Starts as ones, so a zero afterwards must have come from the read.
    char buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(buf[3], 0);
    TRAVEXheap_mmapFdClose(fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

} // namespace
