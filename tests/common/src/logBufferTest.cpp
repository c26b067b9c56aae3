/*
 * Checks the log helpers by passing keep as their emitter and reading back the two globals it
 * fills. SetUp clears both before each test, so counts start from zero and no text carries over.
 */
#include "logBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string emitted;
int emissions = 0;

void keep(const char *text) {
    emitted = text;
    ++emissions;
}

class LogBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        emitted.clear();
        emissions = 0;
    }
};

TEST_F(LogBuffer, PrintfFormatsAndEmitsOnce) {
    log_printf(keep, "%d-%s-%x", 5, "x", 255);
    EXPECT_EQ(emitted, "5-x-ff");
    EXPECT_EQ(emissions, 1);
    log_printf(keep, "%s", "");
    EXPECT_EQ(emitted, "");
    EXPECT_EQ(emissions, 2);
}

TEST_F(LogBuffer, LongTextsAreCutAtTheBuffersEnd) {
    for (size_t length : {8190u, 8191u, 8192u, 20000u}) {
        std::string text(length, 'a');
        // The closing 'z' shows where the cut falls: at 8191 characters it still fits, at 8192 it
        // is the one character dropped.
        text.back() = 'z';
        log_printf(keep, "%s", text.c_str());
        EXPECT_EQ(emitted, text.substr(0, 8191)) << length;

        errno = ENOENT;
        log_perror(keep, text.c_str());
        std::string full = text + ": " + std::strerror(ENOENT) + "\n";
        EXPECT_EQ(emitted, full.substr(0, 8191)) << length;
    }
}

TEST_F(LogBuffer, PerrorAddsTheMessageForErrno) {
    struct Case {
        int error;
        const char *text;
    } cases[] = {{ENOENT, "open"}, {EACCES, ""}, {0, "fine"}};
    for (const Case &c : cases) {
        // Set directly before the call, because library calls in between may change errno. An
        // empty prefix still gets its ": ".
        errno = c.error;
        log_perror(keep, c.text);
        EXPECT_EQ(emitted, std::string(c.text) + ": " + std::strerror(c.error) + "\n");
    }
}

TEST_F(LogBuffer, LogMsgWritesToStandardError) {
    ::testing::internal::CaptureStderr();
    // The text is written as it stands, so "%s" comes out literally and needs no argument.
    log_msg("one %s line\n");
    log_printf(log_msg, "n=%d\n", 3);
    log_msg(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "one %s line\nn=3\n");
}

} // namespace
