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

// Code with no tile instructions says nothing of their text: each of them, once, with the
// registers and addresses in several fields.
TEST(GasRoundTrip, TileInstructionsAssembleToTheSameInstruction) {
    if (std::system("as --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the GNU assembler is not installed (scripts/bootstrap installs binutils)";
    const uint8_t code[] = {
        0xC4, 0xE2, 0x7B, 0x4B, 0x4C, 0x08, 0x40,       // tileloadd 0x40(%rax,%rcx,1),%tmm1
        0xC4, 0xA2, 0x79, 0x4B, 0x7C, 0x8D, 0x40,       // tileloaddt1 0x40(%rbp,%r9,4),%tmm7
        0xC4, 0xC2, 0x7A, 0x4B, 0x1C, 0x24,             // tilestored %tmm3,(%r12)
        0xC4, 0xE2, 0x73, 0x5E, 0xC2,                   // tdpbssd %tmm1,%tmm2,%tmm0
        0xC4, 0xE2, 0x52, 0x5E, 0xFE,                   // tdpbsud %tmm5,%tmm6,%tmm7
        0xC4, 0xE2, 0x71, 0x5E, 0xC2,                   // tdpbusd
        0xC4, 0xE2, 0x70, 0x5E, 0xC2,                   // tdpbuud
        0xC4, 0xE2, 0x72, 0x5C, 0xDA,                   // tdpbf16ps %tmm1,%tmm2,%tmm3
        0xC4, 0xE2, 0x73, 0x5C, 0xC2,                   // tdpfp16ps
        0xC4, 0xE2, 0x7B, 0x49, 0xF0,                   // tilezero %tmm6
        0xC4, 0xE2, 0x78, 0x49, 0x00,                   // ldtilecfg (%rax)
        0xC4, 0xE2, 0x79, 0x49, 0x44, 0x24, 0xC0,       // sttilecfg -0x40(%rsp)
        0xC4, 0xE2, 0x78, 0x49, 0xC0,                   // tilerelease
    };
    RoundTripStats s;
    ASSERT_TRUE(roundTrip(code, sizeof code, true, s));
    EXPECT_EQ(13u, s.instructions);
    EXPECT_EQ(13u, s.agreed);
    for (const std::string& f : s.failures)
        ADD_FAILURE() << f;
}

} // namespace
