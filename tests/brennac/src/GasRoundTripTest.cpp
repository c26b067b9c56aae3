// The printed text of real code through the GNU assembler: every instruction's text assembles
// and the bytes it gives print the same text again, in both modes and over AVX-512 code, up to
// the commented differences in tools/x86-compare/GasRoundTrip.cpp.
#include "GasRoundTrip.h"
#include "ElfText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace X86Comparison;

namespace {

TEST(GasRoundTrip, PrintedTextAssemblesToTheSameInstruction) {
    if (std::system("as --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the GNU assembler is not installed (scripts/bootstrap installs binutils)";
    RoundTripStats s;
    unsigned files = 0;
    for (const char* f : {"/bin/ls", "/lib/x86_64-linux-gnu/libmvec.so.1", "/usr/lib32/libm.so.6"}) {
        if (access(f, R_OK) != 0)
            continue;
        Travex::ElfText text;
        ASSERT_EQ("", Travex::readElfSection(f, ".text", text)) << f;
        ASSERT_TRUE(roundTrip(text.bytes.data(), text.bytes.size(), text.arch == Travex::Arch_x86_64, s)) << f;
        ++files;
    }
    ASSERT_GT(files, 0u);
    std::printf("gas round trip: %zu of %zu instructions print the same text from the assembler's bytes "
                "(%.2f%%; %zu invalid not sent)\n",
                s.agreed, s.instructions, s.instructions ? 100.0 * s.agreed / s.instructions : 0.0, s.skipped);
    for (const auto& l : s.listedByReason)
        std::printf("  listed %7zu  %s\n", l.second, l.first.c_str());
    for (const auto& m : s.failuresByMnemonic)
        std::printf("  unlisted %7zu  %s\n", m.second, m.first.c_str());
    for (const std::string& f : s.failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(0u, s.failureCount);
}

} // namespace
