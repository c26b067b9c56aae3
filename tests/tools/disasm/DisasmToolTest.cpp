// The disassembler as its users run it: what it is given on the command line and on disk
// never ends it otherwise than with a text and an exit status.
#include "ElfText.h"
#include "../../sollux/omber/util/ExternalProgram.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Travex;
using TestSupport::runProgram;

namespace {

// A directory, an endless device and an empty one. Reading /dev/zero to its end would never
// finish, so the refusal has to rest on the kind of file and not on its contents.
TEST(ElfText, PathsThatAreNoRegularFileGiveErrors) {
    for (const char *path : {"/tmp", "/dev/zero", "/dev/null"}) {
        ElfText t;
        EXPECT_EQ("not a regular file", readElfSection(path, ".text", t)) << path;
    }
}

// Status 0 stands for a listing, 1 for a path that cannot be read as input and 2 for a malformed
// command line, such as half a hex byte ("5"), a limit with trailing letters or one too large for
// 64 bits.
TEST(DisasmTool, ExitStatusesOfItsInputs) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--hex", "55 c3"}, 0},
        {{"--limit", "3", "/bin/ls"}, 0},
        {{"/tmp"}, 1},
        {{"/dev/zero"}, 1},
        {{"/no/such/file"}, 1},
        {{"--hex", ""}, 2},
        {{"--hex", " , "}, 2},
        {{"--hex", "5"}, 2},
        {{"--limit", "abc", "/bin/ls"}, 2},
        {{"--limit", "", "/bin/ls"}, 2},
        {{"--limit", "-1", "/bin/ls"}, 2},
        {{"--limit", "3x", "/bin/ls"}, 2},
        {{"--limit", "99999999999999999999999", "/bin/ls"}, 2},
        {{"--limit"}, 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{TRAVEX_DISASM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string &a : c.args)
            shown += " '" + a + "'";
        const TestSupport::ProgramResult r = runProgram(argv);
        EXPECT_EQ(c.status, r.exitStatus) << shown;
        // A run that fails must leave the output empty; a listing's text is not compared here,
        // since /bin/ls differs between systems.
        if (c.status != 0) {
            EXPECT_EQ("", r.output) << shown;
        }
    }
}

TEST(DisasmTool, LimitCountsInstructions) {
    const TestSupport::ProgramResult r = runProgram({TRAVEX_DISASM, "--limit", "2", "--hex", "55 48 89 e5 c3"});
    ASSERT_EQ(0, r.exitStatus);
    // The five bytes hold three instructions (55, 48 89 e5, c3), so a limit of 2 must drop the
    // last one.
    EXPECT_EQ(2, std::count(r.output.begin(), r.output.end(), '\n')) << r.output;
}

} // namespace
