/*
 * Checks library start-up, generated names, number parsing and the pipe helpers. The first two
 * depend on process-wide counters that must still be at zero when their tests begin, so an earlier
 * use in the same process would break the expected values. Parsing is compared call by call with
 * the C library, and the pipe test runs real shell commands.
 */
#include "omber/util/LibraryInit.h"

#include "CountingMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace {

const char *versionMismatch = "inconsistent compiling/linking with libtindle: version number mismatch";
const char *threadMismatch = "inconsistent compiling/linking with libtindle: thread support mismatch";

// Gives the text of the error thrown at start-up, or an empty string if the arguments were
// accepted. Other exception types pass through and fail the test.
std::string startupError(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                         bool withThreads) {
    try {
        Tindle::initializeLibrary(major, minor, patch, withThreads);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(InitializeLibrary, RejectsOtherBuildsThenPreparesMessagesOnce) {
    struct Case {
        std::uint64_t major, minor, patch;
        bool withThreads;
        // Only 0.1.0 without threads is accepted. When version and thread support are both wrong,
        // as in the last row, the version message is expected, so the version has to be checked
        // first.
        const char *error;
    } cases[] = {
        {0, 1, 1, false, versionMismatch}, {1, 1, 0, false, versionMismatch},
        {0, 0, 0, false, versionMismatch}, {0, 2, 0, false, versionMismatch},
        {0, 1, 0, true, threadMismatch},   {1, 1, 0, true, versionMismatch},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error, startupError(c.major, c.minor, c.patch, c.withThreads))
            << c.major << "." << c.minor << "." << c.patch << " threads " << c.withThreads;
    }
    EXPECT_EQ(0, TestSupport::messageSetups()) << "a rejected start-up must initialise nothing";

    EXPECT_TRUE(Tindle::initializeLibrary(0, 1, 0, false));
    EXPECT_EQ(1, TestSupport::messageSetups());
    // A repeated call still succeeds, but the messages are not set up again.
    EXPECT_TRUE(Tindle::initializeLibrary(0, 1, 0, false));
    EXPECT_EQ(1, TestSupport::messageSetups());
    EXPECT_EQ(threadMismatch, startupError(0, 1, 0, true)) << "checked on every call";
    EXPECT_EQ(1, TestSupport::messageSetups());
}

TEST(SequentialNames, CountCallsInBase26) {
    // The counter is process-wide: each call's name depends on how many calls came before.
    struct Case {
        // The number of calls made before this one. Rows must ascend, since the counter cannot be
        // turned back.
        std::uint64_t call, length;
        // The call number in base 26 with a as 0, padded in front with a or cut to its last
        // letters. Call 29 is 1 * 26 + 3, so "bd", which becomes "abd" at length 3; call 676 is
        // "baa", cut to "aa".
        const char *name;
    } cases[] = {
        {0, 2, "aa"},  {1, 2, "ab"},  {2, 2, "ac"},  {25, 2, "az"}, {26, 2, "ba"},
        {27, 1, "b"},  {28, 0, ""},   {29, 3, "abd"}, {52, 1, "a"}, {53, 2, "cb"},
        {676, 2, "aa"}, {677, 4, "abab"}, {700, 5, "aabay"},
    };
    std::uint64_t calls = 0;
    for (const Case &c : cases) {
        for (; calls < c.call; ++calls)
            Tindle::generateSequentialName(1);
        EXPECT_EQ(c.name, Tindle::generateSequentialName(c.length)) << "call " << c.call;
        // The checked call uses up a number as well, even at length 0: after call 28 the next row
        // is call 29.
        ++calls;
    }
}

TEST(NumberParsing, MatchesTheCLibrary) {
    struct Case {
        const char *text;
        int base;
    } cases[] = {{"42xyz", 10}, {"-0x1F", 16}, {"0755", 0}, {"  +12", 10}, {"zz", 36},
                 {"99999999999999999999", 10}, {"-99999999999999999999", 10}, {"", 10},
                 {"junk", 10}, {"-1", 10}};
    for (const Case &c : cases) {
        char *end1 = nullptr, *end2 = nullptr;
        // errno is cleared before each call, because a successful conversion leaves an old value
        // in place.
        errno = 0;
        long long expected = std::strtoll(c.text, &end1, c.base);
        int expectedErrno = errno;
        errno = 0;
        EXPECT_EQ(expected, Tindle::strtoll(c.text, &end2, c.base)) << c.text;
        EXPECT_EQ(expectedErrno, errno) << c.text;
        // Both pointers lead into the same text, so equal pointers mean that parsing stopped at
        // the same character.
        EXPECT_EQ(end1, end2) << c.text;

        errno = 0;
        unsigned long long uexpected = std::strtoull(c.text, &end1, c.base);
        expectedErrno = errno;
        errno = 0;
        EXPECT_EQ(uexpected, Tindle::strtoull(c.text, &end2, c.base)) << c.text;
        EXPECT_EQ(expectedErrno, errno) << c.text;
        EXPECT_EQ(end1, end2) << c.text;
    }
    char *end = nullptr;
    // Fixed values besides the comparison: too large a number is clamped, and "-1" read as
    // unsigned is negated to 2^64 - 1.
    EXPECT_EQ(LLONG_MAX, Tindle::strtoll("99999999999999999999", &end, 10));
    EXPECT_EQ(0xffffffffffffffffull, Tindle::strtoull("-1", &end, 10));
}

TEST(Popen, RunsTheCommandAndReportsItsStatus) {
    FILE *in = Tindle::popen(std::string("printf 'one\\ntwo'; exit 3"), "r");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("one\n", Tindle::readOneLine(in));
    EXPECT_EQ("two", Tindle::readOneLine(in));
    EXPECT_EQ("", Tindle::readOneLine(in));
    int status = Tindle::pclose(in);
    // pclose returns a wait status and not the exit code, so it has to be decoded, and the code is
    // meaningful only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));

    FILE *out = Tindle::popen("cat >/dev/null", "w");
    ASSERT_NE(nullptr, out);
    EXPECT_GT(std::fputs("ignored\n", out), -1);
    EXPECT_EQ(0, Tindle::pclose(out));

    errno = 0;
    EXPECT_EQ(nullptr, Tindle::popen("true", "x"));
    EXPECT_EQ(EINVAL, errno);
}

} // namespace
