// What the front end says instructions read and write against the reference decoder's
// operand actions, over real binaries in both modes (AVX2 and AVX-512 code included): every
// register read or written (flags aside) and every load and store agrees, up to the commented
// differences in tools/x86-compare/UsesComparison.cpp.
#include "UsesComparison.h"
#include "X86Comparison.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace X86Comparison;

namespace {

TEST(ZydisUses, RealBinariesAgreeExceptOnTheListedDifferences) {
    // The binaries of the text comparison: this program itself (by its real path) and the
    // system's where the machine has them.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::vector<std::string> files = {self};
    for (const char* f : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                          "/lib/x86_64-linux-gnu/libmvec.so.1", "/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6"})
        if (access(f, R_OK) == 0)
            files.push_back(f);
    ASSERT_FALSE(files.empty());
    UsesStats s;
    for (const std::string& f : files)
        for (const CodeSection& cs : executableSections(f))
            sweepUses(cs.bytes.data(), cs.bytes.size(), cs.mode64, s);
    std::printf("uses agreement: %zu of %zu instructions (%.2f%%), with the listed differences %zu (%.2f%%)\n",
                s.agreed, s.instructions, s.instructions ? 100.0 * s.agreed / s.instructions : 0.0,
                s.agreed + s.deliberate,
                s.instructions ? 100.0 * (s.agreed + s.deliberate) / s.instructions : 0.0);
    std::printf("  not compared: %zu instructions the reference decodes to another length or we refuse\n",
                s.lengthsDiffer);
    for (const auto& l : s.deliberateByReason) {
        std::printf("  listed %7zu  %s\n", l.second, l.first.c_str());
        if (std::getenv("SHOW_LISTED"))
            for (const std::string& e : s.examplesByReason[l.first])
                std::printf("      %s\n", e.c_str());
    }
    std::vector<std::pair<size_t, std::string>> kinds;
    for (const auto& k : s.failuresByKind)
        kinds.emplace_back(k.second, k.first);
    std::sort(kinds.rbegin(), kinds.rend());
    for (size_t k = 0; k < kinds.size() && k < 200; ++k)
        std::printf("  unlisted %7zu  %s\n", kinds[k].first, kinds[k].second.c_str());
    for (const std::string& f : s.failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(0u, s.failureCount);
    EXPECT_GT(s.instructions, 10000u);
}

// Real binaries hold no tile instructions: every form of the tile opcodes (0F 38 49, 4B, 5C,
// 5E under each pp, vvvv, REX-like bit and ModR/M byte; 64-bit mode, where alone they exist)
// that the reference decodes.
TEST(ZydisUses, EveryTileFormAgrees) {
    UsesStats s;
    for (uint8_t op : {0x49, 0x4B, 0x5C, 0x5E})
        for (unsigned rxb = 0; rxb < 8; ++rxb)
            for (unsigned vvvv = 0; vvvv < 16; ++vvvv)
                for (unsigned pp = 0; pp < 4; ++pp)
                    for (unsigned modrm = 0; modrm < 256; ++modrm) {
                        const uint8_t b[] = {0xC4, static_cast<uint8_t>(rxb << 5 | 2), static_cast<uint8_t>(vvvv << 3 | pp),
                                             op, static_cast<uint8_t>(modrm), 0x8D, 0x40, 0, 0, 0, 0};
                        compareUses(b, sizeof b, true, s);
                    }
    std::printf("tile forms: %zu of %zu agree\n", s.agreed, s.instructions);
    for (const std::string& f : s.failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(0u, s.failureCount);
    EXPECT_EQ(0u, s.lengthsDiffer);
    EXPECT_EQ(s.agreed, s.instructions);
    EXPECT_GT(s.instructions, 1000u);
}

} // namespace
