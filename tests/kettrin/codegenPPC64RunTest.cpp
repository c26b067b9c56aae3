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

// The preamble, eight arguments and the call, to a callee that stores r3 to r10, r2 and r12 and
// returns: ELFv2 calls through r12 and ctr, ELFv1 with the table of contents in r2 and through
// lr. The run reaching its end shows the callee returned to the code behind the call.
TEST(CodegenPPC64Run, WholeCallReachesCalleeWithArgumentsAndReturns) {
    const std::vector<std::uint64_t> args = {0x1111111122222222ull, 0x80000000abcd8000ull, 3,
                                             0xfffffffffffffffeull, 5, 6, 7, 0x8888777766665555ull};
    const std::uint64_t toc = 0x0123456789abcdefull;
    std::ostringstream callee;
    callee << "callee:\n";
    for (int r = 3; r <= 10; ++r)
        callee << "  std " << r << ", " << 8 * (r - 3) << "(31)\n";
    callee << "  std 2, 64(31)\n  std 12, 72(31)\n  blr\n";
    for (const Target &t : targets) {
        SCOPED_TRACE(t.name);
        if (!toolsPresent(t))
            GTEST_SKIP() << t.tools << "binutils or " << t.qemu << " is not installed";
        Codegen g(t.bigEndian, t.abiVersion);
        g.toc()[textBase] = toc;
        ASSERT_TRUE(g.generatePreamblePPC64());
        ASSERT_TRUE(g.generateCallPPC64(textBase, args));
        std::vector<std::uint64_t> got = run(t, callee.str(), lines(g), 10);
        ASSERT_EQ(got.size(), 10u) << "the program did not run to its end";
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ(got[i], args[i]) << "r" << 3 + i;
        if (t.abiVersion == 1)
            EXPECT_EQ(got[8], toc) << "r2";
        else
            EXPECT_EQ(got[9], textBase) << "r12";
    }
}

} // namespace
