#include "InstructionCache.h"

#include <gtest/gtest.h>

namespace {

using Travex::Varnel::Function;

// The cache only compares function pointers; these stand for two parsed functions.
alignas(8) char functionF, functionG;
Function *const f = reinterpret_cast<Function *>(&functionF);
Function *const g = reinterpret_cast<Function *>(&functionG);

ReadWriteInfo info(const char *read, const char *written, std::uint64_t size) {
    ReadWriteInfo i;
    i.read = ReadWriteInfo::bitArray(std::string(read));
    i.written = ReadWriteInfo::bitArray(std::string(written));
    i.insnSize = size;
    return i;
}

void expectSame(const ReadWriteInfo &got, const ReadWriteInfo &want) {
    EXPECT_EQ(got.read, want.read);
    EXPECT_EQ(got.written, want.written);
    EXPECT_EQ(got.insnSize, want.insnSize);
}

TEST(InstructionCache, HitReturnsACopyOfTheEntry) {
    InstructionCache cache;
    // Wider than one block, so that the whole set is copied.
    ReadWriteInfo x = info("1000000000000000000000000000000000000000000000000000000000000000001011",
                           "0110", 5);
    cache.insertInstructionInfo(0x401000, x, f);
    ReadWriteInfo got;
    ASSERT_TRUE(cache.getLivenessInfo(0x401000, f, got));
    expectSame(got, x);
    // The entry is a copy: changing what was inserted or returned leaves the cache alone.
    x.read.set(1);
    got.written.reset();
    ReadWriteInfo again;
    ASSERT_TRUE(cache.getLivenessInfo(0x401000, f, again));
    expectSame(again, info("1000000000000000000000000000000000000000000000000000000000000000001011",
                           "0110", 5));
}

TEST(InstructionCache, MissesLeaveTheOutputAndTheEntriesAlone) {
    InstructionCache cache;
    const ReadWriteInfo untouched = info("111", "111", 99);
    ReadWriteInfo out = untouched;
    // An empty cache has no function yet; a query without one still misses.
    EXPECT_FALSE(cache.getLivenessInfo(0x10, f, out));
    EXPECT_FALSE(cache.getLivenessInfo(0x10, nullptr, out));
    expectSame(out, untouched);

    cache.insertInstructionInfo(0x10, info("01", "10", 4), f);
    const struct {
        std::uint64_t address;
        Function *func;
    } misses[] = {{0x10, g}, {0x10, nullptr}, {0x11, f}, {0x0, f}};
    for (const auto &m : misses) {
        EXPECT_FALSE(cache.getLivenessInfo(m.address, m.func, out)) << m.address;
        expectSame(out, untouched);
    }
    // None of the misses dropped the entry.
    ASSERT_TRUE(cache.getLivenessInfo(0x10, f, out));
    expectSame(out, info("01", "10", 4));
}

TEST(InstructionCache, InsertingForAnotherFunctionStartsOver) {
    InstructionCache cache;
    cache.insertInstructionInfo(0x10, info("1", "0", 1), f);
    cache.insertInstructionInfo(0x20, info("0", "1", 2), f);
    cache.insertInstructionInfo(0x30, info("11", "00", 3), g);
    ReadWriteInfo out;
    EXPECT_FALSE(cache.getLivenessInfo(0x10, g, out));
    EXPECT_FALSE(cache.getLivenessInfo(0x10, f, out));
    ASSERT_TRUE(cache.getLivenessInfo(0x30, g, out));
    expectSame(out, info("11", "00", 3));
    // Back to the first function: its old entries do not come back.
    cache.insertInstructionInfo(0x40, info("1", "1", 4), f);
    EXPECT_FALSE(cache.getLivenessInfo(0x20, f, out));
    EXPECT_FALSE(cache.getLivenessInfo(0x30, g, out));
    EXPECT_TRUE(cache.getLivenessInfo(0x40, f, out));
}

TEST(InstructionCache, SecondInsertionForAnAddressWins) {
    InstructionCache cache;
    cache.insertInstructionInfo(0x10, info("1", "0", 1), f);
    cache.insertInstructionInfo(0x18, info("101", "010", 8), f);
    cache.insertInstructionInfo(0x10, info("0011", "1100", 7), f);
    ReadWriteInfo out;
    ASSERT_TRUE(cache.getLivenessInfo(0x10, f, out));
    expectSame(out, info("0011", "1100", 7));
    ASSERT_TRUE(cache.getLivenessInfo(0x18, f, out));
    expectSame(out, info("101", "010", 8));
}

} // namespace
