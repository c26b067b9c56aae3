/*
 * Checks a seeded random number generator, and the coin flip, FNV-1a, SHA-1 and hex text
 * functions, against fixed vectors; SHA-1 is also compared with the sha1sum program. Two generator
 * tests share a table of draws from state 0, and since a draw moves the state, the order of calls
 * decides which entry is expected. Where the seed is not known beforehand, a second generator is
 * built from seed() and has to draw the same values. The digest tests pass the same bytes as a
 * string, a vector and a pointer with length, so the overloads must agree.
 */
#include "omber/util/Combinatorics.h"
#include "omber/util/LinearCongruentialGenerator.h"

#include "ExternalProgram.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The first draws of next(64, 1) from the state 0. The first is the generator's own check
// value (s1 = 11, s2 = 277363943098, state afterwards 0x21280AA8544E593D); the rest follow
// from the same congruence, computed independently.
const std::uint64_t drawsFromZero[] = {
    0x50a8940942c00000ull, 0xc2e2d5692adc39e2ull, 0xb2367ba4499068c9ull, 0x9f13cb194f2adfdaull,
    0xb86576c5ad02fa29ull, 0xaf3375d76fc1a900ull, 0x8090756a660d531eull, 0xe6978963898a0e2aull,
};

TEST(LinearCongruentialGenerator, DrawsFromStateZero) {
    LinearCongruentialGenerator g(0);
    for (std::uint64_t expected : drawsFromZero)
        EXPECT_EQ(expected, g.next(64, 1));

    LinearCongruentialGenerator two(0);
    // Two iterations give the first two table entries combined: the top bytes are 0x50 ^ 0xc2 =
    // 0x92, the lowest 0x00 ^ 0xe2 = 0xe2.
    EXPECT_EQ(0x924A4160681C39E2ull, two.next(64, 2)) << "exclusive-or of two iterations";
    EXPECT_EQ(drawsFromZero[2], two.next()) << "two iterations advance the state by six steps";

    LinearCongruentialGenerator narrow(0);
    // Narrow draws keep the low bits. The first entry ends in 0x00, so its low eight bits are 0,
    // and the state still moves on one whole iteration whatever the width.
    EXPECT_EQ(0x00u, narrow.next(8, 1));
    EXPECT_EQ(drawsFromZero[1] & 0xffffffff, narrow.next(32, 1));
    EXPECT_EQ(drawsFromZero[2] & 1, narrow.next(1, 1));
    EXPECT_EQ(drawsFromZero[3], narrow.next(100, 1)) << "widths past 64 keep every bit";
}

TEST(LinearCongruentialGenerator, ZeroIterationsAndZeroBits) {
    LinearCongruentialGenerator g(0);
    EXPECT_EQ(0u, g.next(64, 0));
    EXPECT_EQ(drawsFromZero[0], g.next()) << "no iterations leave the state";
    // Entry 0 is already used, so these five iterations consume entries 1 to 5 and the next draw
    // is entry 6.
    EXPECT_EQ(0u, g.next(0, 5));
    EXPECT_EQ(drawsFromZero[6], g.next()) << "zero bits still advance five iterations";
}

TEST(LinearCongruentialGenerator, SeedsAreSignExtended) {
    // Each seed's first three draws, from the state the seed sign-extends to.
    struct Case {
        // The seed has 32 bits and the state 64: -1 becomes all ones and INT32_MIN becomes
        // 0xFFFFFFFF80000000. Zero extension would give other draws for both.
        std::int32_t seed;
        std::uint64_t draws[3];
        // The low 32 bits of the three draws, exclusive-ored. For -1 that is 0xfcfd1089 ^
        // 0x5b267e4c ^ 0x57722960 = 0xf0a947a5.
        std::uint64_t draw32x3;
    } cases[] = {
        {-1, {0x1f2e81fdfcfd1089, 0x147435595b267e4c, 0x3e75a71a57722960}, 0xf0a947a5},
        {INT32_MIN, {0x9ba890c142e4c000, 0xc9e2d3812ad7f9e2, 0xa536729c498f28c9}, 0x21bc112b},
        {12345, {0x38e125abf80d86f9, 0x55209fdba57f273c, 0x9f4b9bcc1d303cb9}, 0x40429d7c},
        {INT32_MAX, {0xd42e8545fcd85089, 0x0d7437415b2abe4c, 0x4b75a02257736960}, 0xf08187a5},
    };
    for (const Case &c : cases) {
        LinearCongruentialGenerator g(c.seed);
        EXPECT_EQ(c.seed, g.seed());
        for (std::uint64_t draw : c.draws)
            EXPECT_EQ(draw, g.next()) << c.seed;
        LinearCongruentialGenerator h(c.seed);
        EXPECT_EQ(c.draw32x3, h.next(32, 3)) << c.seed;
        LinearCongruentialGenerator coin(c.seed);
        // A flip is true when the lowest bit of the draw is 0. Seed -1 first draws a value ending
        // in 9, which is odd, so its flip is false.
        EXPECT_EQ((c.draws[0] & 1) == 0, coin.flip_coin()) << c.seed;
    }
}

TEST(LinearCongruentialGenerator, InitStartsFromTheSeedItDrew) {
    LinearCongruentialGenerator g;
    LinearCongruentialGenerator same(g.seed());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(same.next(), g.next());
    g.init();
    LinearCongruentialGenerator again(g.seed());
    EXPECT_EQ(again.next(17, 3), g.next(17, 3));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, g.max());
}

// Seeds a generator with no descriptor left to open the random devices with, and exits 0 when
// it then draws as a generator started from its seed does.
void seedWithTheDescriptorTableFull() {
    struct rlimit few;
    // The limit is lowered in the child process of the death test, so the other tests keep their
    // descriptors.
    few.rlim_cur = few.rlim_max = 64;
    setrlimit(RLIMIT_NOFILE, &few);
    // Each dup takes one more descriptor until none below the limit is free and it returns -1.
    while (dup(0) >= 0) {
    }
    LinearCongruentialGenerator g;
    LinearCongruentialGenerator same(g.seed());
    // _exit ends the child at once, without exit handlers. Status 3 tells a wrong draw from
    // success.
    _exit(same.next() == g.next() ? 0 : 3);
}

TEST(LinearCongruentialGeneratorDeathTest, SeedsWithTheDescriptorTableFull) {
    // The random devices are there but cannot be opened: the time of day seeds.
    EXPECT_EXIT(seedWithTheDescriptorTableFull(), testing::ExitedWithCode(0), "");
}

TEST(Combinatorics, FlipCoinGivesBothSides) {
    bool seen[2] = {false, false};
    for (int i = 0; i < 200; ++i)
        seen[Combinatorics::flip_coin()] = true;
    EXPECT_TRUE(seen[0] && seen[1]) << "200 flips of a fair coin all alike";
}

TEST(Combinatorics, Fnv1aVectors) {
    struct Case {
        // A std::string carries its length, so a case can hold a zero byte; a bare literal would
        // end there.
        std::string bytes;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
        {std::string(1, '\0'), 0xaf63bd4c8601b7dfull},
        {"\xff\xff\xff", 0xf998341be47bae14ull},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> v(c.bytes.begin(), c.bytes.end());
        // The 0xff bytes must enter the hash as 255. Taken as negative chars, they would be
        // sign-extended and change the upper bits too.
        EXPECT_EQ(c.hash, Combinatorics::fnv1a64_digest(c.bytes)) << c.bytes;
        EXPECT_EQ(c.hash, Combinatorics::fnv1a64_digest(v)) << c.bytes;
        EXPECT_EQ(c.hash, Combinatorics::fnv1a64_digest(v.data(), v.size())) << c.bytes;
    }
    // With length 0 there is nothing to read, so a null pointer is allowed and the result is the
    // FNV offset basis.
    EXPECT_EQ(0xcbf29ce484222325ull, Combinatorics::fnv1a64_digest(nullptr, 0));
}

TEST(Combinatorics, DigestText) {
    // 0x01 needs its leading zero in the text, and 0x00 in the middle must not end the input.
    const std::uint8_t bytes[] = {0x01, 0xab, 0x00, 0xff, 0x10};
    EXPECT_EQ("01ab", Combinatorics::digest_to_string(bytes, 2));
    EXPECT_EQ("01ab00ff10", Combinatorics::digest_to_string(std::vector<std::uint8_t>(bytes, bytes + 5)));
    EXPECT_EQ("01ab00ff10", Combinatorics::digest_to_string(std::string(reinterpret_cast<const char *>(bytes), 5)));
    EXPECT_EQ("", Combinatorics::digest_to_string(std::vector<std::uint8_t>()));
    EXPECT_EQ("", Combinatorics::digest_to_string(std::string()));
    EXPECT_EQ("", Combinatorics::digest_to_string(nullptr, 0));
}

TEST(Combinatorics, Sha1Vectors) {
    struct Case {
        std::string bytes;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // The 56-byte message has no room in its first 64-byte block for the 0x80 byte and the 8-byte
    // length, so padding spills into a second block.
    for (const Case &c : cases) {
        std::vector<std::uint8_t> v(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(c.digest, Combinatorics::digest_to_string(Combinatorics::sha1_digest(c.bytes)))
            << c.bytes.size() << " bytes";
        EXPECT_EQ(c.digest, Combinatorics::digest_to_string(Combinatorics::sha1_digest(v)));
        EXPECT_EQ(c.digest, Combinatorics::digest_to_string(
                                Combinatorics::sha1_digest(v.data(), v.size())));
    }
    EXPECT_EQ(20u, Combinatorics::sha1_digest(nullptr, 0).size());
}

TEST(Combinatorics, Sha1MatchesSha1sum) {
    // Lengths around the block and padding edges (55, 56, 63, 64, 119, 120 bytes), and longer
    // ones, with every byte value.
    LinearCongruentialGenerator rng(2024);
    for (std::size_t size : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65537}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(rng.next(8));
        // The program reads the bytes from its standard input. Its output starts with the 40 hex
        // digits, followed by a file name field that the comparison cuts off.
        TestSupport::ProgramResult sum = TestSupport::runProgram({"sha1sum"}, bytes);
        ASSERT_EQ(0, sum.exitStatus);
        EXPECT_EQ(sum.output.substr(0, 40),
                  Combinatorics::digest_to_string(Combinatorics::sha1_digest(bytes)))
            << size << " bytes";
    }
}

} // namespace
