/*
 * Checks the stored last error, the debug channel and the lines that symbol lookups write to it.
 * The channel's stream and switch are shared by the whole process, so those checks work in a child
 * or a fresh run and return what they saw as text, which the parent compares. The lookups run
 * against the scripted walker, whose tracker decides which library holds an address.
 */
#include "DrmWalker.h"
#include "callchecker.h"
#include "drummelErrors.h"
#include "symlookup.h"

#include "../common/ChildRun.h"
#include "../sollux/omber/util/ExternalProgram.h"
#include "ScriptedCore.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

using namespace Travex::Drummel;

namespace {

TEST(LastError, StoresAndClears) {
    setLastError(7, "seven");
    EXPECT_EQ(getLastError(), 7u);
    EXPECT_STREQ(getLastErrorMsg(), "seven");
    clearLastError();
    EXPECT_EQ(getLastError(), 0u);
    // After clearing, the message is an empty string and not a null pointer.
    ASSERT_NE(getLastErrorMsg(), nullptr);
    EXPECT_STREQ(getLastErrorMsg(), "");
}

// What was written to a temporary stream.
std::string contents(FILE *f) {
    std::fflush(f);
    // The stream was just written to, so it is flushed and set back to its start before reading.
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

// The channel's first print happens once per process, so this check runs in a fresh run of
// this test program: the run with the variable set does the work and prints what it saw.
TEST(DebugChannel, StreamChosenBeforeTheFirstPrintIsKeptAndTheVariableStillCounts) {
    // The same test plays both parts. Without this branch the inner run would start yet another
    // run of itself.
    if (std::getenv("DRUMMEL_TEST_FRESH_RUN")) {
        FILE *f = std::tmpfile();
        setDebugChannel(f);
        // Set after the stream is chosen but before the first print. The line expected below shows
        // that the variable switches the output on without setDebug and does not replace the
        // stream.
        setenv("TRAVEX_DEBUG_DRUMMEL", "", 1);
        TestSupport::ScriptedState state;
        CallChecker checker(&state);
        Travex::Address target;
        // The scripted state refuses every read, so the call serves only to produce its debug
        // line, and its result is not used.
        checker.isPrevInstrACall(0x1234, target);
        std::string out = getDebugChannel() == f ? "kept\n" : "lost\n";
        // The markers set the result apart from the test framework's own output on the same
        // stream.
        std::printf("<<%s%s>>\n", out.c_str(), contents(f).c_str());
        return;
    }
    setenv("DRUMMEL_TEST_FRESH_RUN", "1", 1);
    std::string text = TestSupport::runProgram(
        {"/proc/self/exe", "--gtest_filter=DebugChannel.StreamChosenBeforeTheFirstPrint*"}).output;
    // Removed again so that a repeat of this test in the same process takes the outer part.
    unsetenv("DRUMMEL_TEST_FRESH_RUN");
    // The closing marker right after the line means that exactly one line was written. The address
    // 0x1234 is printed in hex without a prefix.
    std::regex line(R"(<<kept\n\[[^:\]]*callchecker-BRN\.cpp:\d+\] - isPrevInstrACall on 1234\n>>)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST(DebugChannel, QuietUntilSwitchedOnThenOnStandardError) {
    std::string text = TestSupport::runInChild([] {
        unsetenv("TRAVEX_DEBUG_DRUMMEL");
        std::string out;
        out += std::to_string(sw_printf("quiet %d\n", 1)) + " ";
        out += getDebugChannel() == stderr ? "stderr " : "other ";
        FILE *f = std::tmpfile();
        setDebugChannel(f);
        setDebug(true);
        // The result is the number of characters written, 8 for "loud 22" with its newline. A null
        // format gives -1, and a call with the output switched off gives 0; neither adds to the
        // stream.
        out += std::to_string(sw_printf("loud %d\n", 22)) + " ";
        out += std::to_string(sw_printf(nullptr)) + " ";
        setDebug(false);
        out += std::to_string(sw_printf("quiet again\n")) + "|";
        return out + contents(f);
    });
    EXPECT_EQ(text, "0 stderr 8 -1 0|loud 22\n");
}

TEST(SymbolLookups, CreatingAndDestroyingLines) {
    std::string text = TestSupport::runInChild([] {
        FILE *f = std::tmpfile();
        setDebugChannel(f);
        setDebug(true);
        char self[64];
        SymbolLookup *lookup = new SymDefaultLookup("/bin/true");
        // The address is noted before the delete and travels as the first line of the text, so the
        // parent can look for that same object in both debug lines.
        std::snprintf(self, sizeof self, "%p", static_cast<void *>(lookup));
        delete lookup;
        return std::string(self) + "\n" + contents(f);
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(^(\S+)\n)"))) << text;
    std::string address = m[1];
    EXPECT_NE(text.find("symlookup.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("] - Creating SymbolLookup " + address + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] - Destroying SymbolLookup " + address + "\n"), std::string::npos)
        << text;
}

TEST(SymbolLookupsDeathTest, WalkerMustBeSetAndTheSymbolTableLookupIsAbsent) {
    SymDefaultLookup lookup("/bin/true");
    EXPECT_DEATH(lookup.getWalker(), "walker");
    // The expected text is that of a failed assert(0), so this check needs a build with assertions
    // enabled.
    EXPECT_DEATH(DrmSymtab("/bin/true"), "Assertion `0' failed");
}

// The three ways a lookup fails, each with its line; none touches the last error.
TEST(SymbolLookups, FailuresAnswerFalseWithTheirLines) {
    std::string text = TestSupport::runInChild([] {
        FILE *f = std::tmpfile();
        setDebugChannel(f);
        setDebug(true);
        TestSupport::ScriptedWalker walker;
        SymbolLookup *lookup = walker.getSymbolLookup();
        std::string out;
        std::string name = "untouched";
        // Points at a local only to have a recognisable value. Finding it unchanged shows that the
        // failed lookups stored nothing.
        void *data = &name;
        setLastError(42, "before");
        walker.state().hasTracker = true;
        walker.state().tracker.known = false;
        out += lookup->lookupAtAddr(0x10, name, data) ? "found " : "none ";
        // The tracker now answers, 0x1010 lying above the base 0x1000, but the file it names
        // cannot be opened.
        walker.state().tracker.known = true;
        walker.state().tracker.library = {"/nonexistent/libgone.so", 0x1000};
        out += lookup->lookupAtAddr(0x1010, name, data) ? "found " : "none ";
        // This file opens, but with base 0 the address 0x1 is offset 1, inside the ELF header,
        // where no function lies.
        walker.state().tracker.library = {"/proc/self/exe", 0};
        out += lookup->lookupAtAddr(0x1, name, data) ? "found " : "none ";
        out += name + " " + (data == &name ? "kept " : "changed ") + std::to_string(getLastError());
        return out + "\n" + contents(f);
    });
    EXPECT_NE(text.find("none none none untouched kept 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] - Failed to find a library at 10 for lookup\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("] - Failed to open a symbol reader for /nonexistent/libgone.so\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] - Could not find symbol in binary\n"), std::string::npos) << text;
}

} // namespace
