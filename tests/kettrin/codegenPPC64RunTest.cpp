// The 64-bit code as whole programs under the user-mode emulator, in both conventions.
#include "Codegen.h"
#include "PPCProgram.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Travex::KettrinAPI::Codegen;
using namespace PPCProgram;

namespace {

const Target targets[] = {elfV1, elfV2};

TEST(CodegenPPC64Run, LoadsGiveTheValue) {
    std::mt19937_64 rng(52);
    // Upper halves at or above 0x8000 in both words test the sign extension of lis.
    std::vector<std::uint64_t> values = {0x1122334455667788ull, 0xffffffffffffffffull,
                                         0x8000000080000000ull, 0x00000000ffff8000ull, 0};
    for (int k = 0; k < 8; ++k)
        values.push_back(rng() | (k & 1 ? 0x8000000080000000ull : 0));
    for (const Target &t : targets) {
        SCOPED_TRACE(t.name);
        if (!toolsPresent(t))
            GTEST_SKIP() << t.tools << "binutils or " << t.qemu << " is not installed";
        std::ostringstream body;
        for (std::size_t i = 0; i < values.size(); ++i) {
            Codegen g(t.bigEndian, t.abiVersion);
            g.generatePPC64(values[i], 12);
            body << lines(g) << "  std 12, " << 8 * i << "(31)\n";
        }
        EXPECT_EQ(run(t, "", body.str(), values.size()), values);
    }
}

// The preamble, the arguments (eight, or none) and the call, to a callee that stores what it
// was entered with and returns: ELFv2 calls through r12 and ctr, ELFv1 with the table of
// contents in r2 and the target in r0, through lr. The preamble's frame shows in r1, and the
// callee returns to the word behind the call.
TEST(CodegenPPC64Run, WholeCallReachesCalleeWithArgumentsAndReturns) {
    const std::vector<std::uint64_t> eight = {0x1111111122222222ull, 0x80000000abcd8000ull, 3,
                                              0xfffffffffffffffeull, 5, 6, 7, 0x8888777766665555ull};
    const std::uint64_t toc = 0x0123456789abcdefull;
    for (const Target &t : targets)
        for (const std::vector<std::uint64_t> &args : {eight, std::vector<std::uint64_t>{}}) {
            SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(args.size()) + " arguments");
            if (!toolsPresent(t))
                GTEST_SKIP() << t.tools << "binutils or " << t.qemu << " is not installed";
            Codegen g(t.bigEndian, t.abiVersion);
            g.toc()[textBase] = toc;
            ASSERT_TRUE(g.generatePreamblePPC64());
            ASSERT_TRUE(g.generateCallPPC64(textBase, args));
            CallSeen seen = runCall(t, g);
            ASSERT_TRUE(seen.ran) << "the program did not run to its end";
            for (std::size_t i = 0; i < args.size(); ++i)
                EXPECT_EQ(seen.args[i], args[i]) << "r" << 3 + i;
            EXPECT_EQ(seen.r1, seen.r31 + 2048 - 512) << "the preamble's frame";
            EXPECT_EQ(seen.lr, seen.returnedTo);
            if (t.abiVersion == 1) {
                EXPECT_EQ(seen.r2, toc) << "r2";
                EXPECT_EQ(seen.r0, textBase) << "r0";
            } else {
                EXPECT_EQ(seen.r12, textBase) << "r12";
                EXPECT_EQ(seen.ctr, textBase) << "ctr";
            }
        }
}

} // namespace
