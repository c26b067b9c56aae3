/*
 * Checks two ways to read a line from a C stream: readOneLine returns a string, while
 * omber_getline fills a malloc buffer that the caller owns and reuses. Both keep the newline, but
 * they mark the end differently, with an empty string and with -1. The empty string is unambiguous
 * because a blank line still carries its newline. The input is mostly a temporary file holding the
 * bytes of the case.
 */
#include "omber/util/LibraryInit.h"
#include "omber/util/omber_getline.h"

#include "../../../common/ChildRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A C stream over the given bytes, read from the start.
FILE *streamOf(const std::string &contents) {
    // The caller must check for null and close the stream, which also removes the file.
    FILE *f = std::tmpfile();
    if (f) {
        std::fwrite(contents.data(), 1, contents.size(), f);
        // Going from writing to reading on one stream needs a repositioning in between; this one
        // also returns to the first byte.
        std::rewind(f);
    }
    return f;
}

TEST(ReadOneLine, KeepsNewlinesAndEndsEmpty) {
    struct Case {
        std::string contents;
        // The results of successive calls; a repeated empty string shows that the end is stable.
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\ncd", {"ab\n", "cd", "", ""}},
        {"", {"", ""}},
        {"\n\n", {"\n", "\n", ""}},
        {std::string("a\0b\n", 4), {std::string("a\0b\n", 4), ""}},
        {"x\r\ny", {"x\r\n", "y", ""}},
    };
    for (const Case &c : cases) {
        FILE *f = streamOf(c.contents);
        ASSERT_NE(nullptr, f);
        for (const std::string &line : c.lines)
            EXPECT_EQ(line, Tindle::readOneLine(f)) << c.contents;
        std::fclose(f);
    }
}

TEST(ReadOneLine, ALineThatOutgrowsMemoryEndsThere) {
    if (!TestSupport::canBoundMemory())
        GTEST_SKIP() << "the address space cannot be bounded under the sanitizers";
    // /dev/zero never supplies a newline, so the line grows until an allocation fails under the
    // bound. The reader must then return what it has instead of letting the exception out.
    const std::string result = TestSupport::runWithBoundedMemory(256 << 20, [] {
        FILE *zero = std::fopen("/dev/zero", "r");
        if (!zero)
            return std::string("no /dev/zero");
        std::string line;
        try {
            line = Tindle::readOneLine(zero);
        } catch (const std::exception &e) {
            return std::string("escaped: ") + e.what();
        }
        std::fclose(zero);
        // More than 1048576 characters, all zero bytes: an empty or early result would not pass.
        return std::string(line.size() > (1u << 20) && line.find_first_not_of('\0') == std::string::npos
                               ? "ended"
                               : "wrong line");
    });
    EXPECT_EQ("ended", result);
}

TEST(OmberGetline, ReadsLinesAndGrowsTheBuffer) {
    std::string longLine(300, 'x');
    FILE *f = streamOf("hello\n" + longLine + "\n\nend");
    ASSERT_NE(nullptr, f);
    // A null buffer with size 0 asks for a first allocation. Later calls reuse or enlarge it, and
    // it is freed once at the end.
    char *buffer = nullptr;
    size_t size = 0;

    EXPECT_EQ(6, omber_getline(&buffer, &size, f));
    EXPECT_EQ(256u, size);
    EXPECT_EQ(0, std::memcmp(buffer, "hello\n", 7)) << "six characters and the zero";

    // 300 characters, the newline and the zero need 302 bytes, so the 256 double to 512. The
    // shorter lines after it do not shrink the buffer.
    EXPECT_EQ(301, omber_getline(&buffer, &size, f));
    EXPECT_EQ(512u, size);
    EXPECT_EQ(longLine + "\n", std::string(buffer));

    EXPECT_EQ(1, omber_getline(&buffer, &size, f));
    EXPECT_STREQ("\n", buffer);
    EXPECT_EQ(3, omber_getline(&buffer, &size, f));
    EXPECT_STREQ("end", buffer);
    EXPECT_EQ(-1, omber_getline(&buffer, &size, f));
    EXPECT_EQ(-1, omber_getline(&buffer, &size, f));
    EXPECT_EQ(512u, size) << "the end of the stream keeps the buffer";
    std::free(buffer);
    std::fclose(f);
}

TEST(OmberGetline, NullBufferIsAllocatedWhateverTheSizeSays) {
    // As with the C library's getline, a null buffer has no size: a stale one is not believed.
    FILE *f = streamOf("line\n");
    ASSERT_NE(nullptr, f);
    char *buffer = nullptr;
    // Trusting this size would mean writing through a null pointer; afterwards it must hold the
    // real capacity of 256.
    size_t size = 4096;
    EXPECT_EQ(5, omber_getline(&buffer, &size, f));
    ASSERT_NE(nullptr, buffer);
    EXPECT_STREQ("line\n", buffer);
    EXPECT_EQ(256u, size);
    std::free(buffer);
    std::fclose(f);
}

TEST(OmberGetline, LineFillingTheBufferExactlyStillGetsItsZero) {
    // 255 characters and the newline fill a 256-byte buffer; the zero needs a larger one.
    std::string line(255, 'y');
    line += '\n';
    FILE *f = streamOf(line);
    ASSERT_NE(nullptr, f);
    // Allocated with malloc because the function may resize the caller's buffer.
    char *buffer = static_cast<char *>(std::malloc(16));
    size_t size = 16;
    EXPECT_EQ(256, omber_getline(&buffer, &size, f));
    EXPECT_EQ(line, std::string(buffer));
    EXPECT_EQ(512u, size) << "16 grows to 256, then doubles";
    std::free(buffer);
    std::fclose(f);
}

TEST(OmberGetlineDeathTest, NullArgumentsAreAssertions) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = streamOf("x");
    ASSERT_NE(nullptr, f);
    // Each call has a single null argument, so the message must name that parameter. The dots
    // match the quote marks around it. A null buffer is allowed, but its address may not be null.
    EXPECT_DEATH(omber_getline(nullptr, &size, f), "Assertion .lineptr. failed");
    EXPECT_DEATH(omber_getline(&buffer, nullptr, f), "Assertion .n. failed");
    EXPECT_DEATH(omber_getline(&buffer, &size, nullptr), "Assertion .stream. failed");
    std::fclose(f);
}

} // namespace
