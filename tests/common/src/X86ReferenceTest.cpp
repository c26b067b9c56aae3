// Length and legality against the reference decoder: over the executable sections of real
// binaries on this machine (64-bit and 32-bit) and over the generated corpus in both modes.
// The deliberate differences are listed, with their reasons, in tools/x86-compare.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "X86Comparison.h"

using namespace X86Comparison;

namespace {

void expectAgreement(const Stats& s, const std::string& what) {
    EXPECT_GT(s.compared, 0u) << what;
    EXPECT_EQ(s.failureCount, 0u) << what;
    for (const std::string& f : s.failures)
        ADD_FAILURE() << what << ": " << f;
}

std::vector<std::string> existing(std::initializer_list<const char*> paths) {
    std::vector<std::string> found;
    for (const char* p : paths)
        if (access(p, R_OK) == 0)
            found.push_back(p);
    return found;
}

TEST(Reference, Binaries64) {
    auto files = existing({"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                           "/lib/x86_64-linux-gnu/libstdc++.so.6", "/lib/x86_64-linux-gnu/libm.so.6"});
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        for (const CodeSection& cs : executableSections(f)) {
            ASSERT_TRUE(cs.mode64) << f;
            Stats s;
            sweep(cs.bytes.data(), cs.bytes.size(), true, s);
            expectAgreement(s, f + " " + cs.name);
        }
    }
}

TEST(Reference, Binaries32) {
    auto files = existing({"/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6",
                           "/lib/i386-linux-gnu/libc.so.6"});
    bool any32 = false;
    for (const std::string& f : files) {
        for (const CodeSection& cs : executableSections(f)) {
            if (cs.mode64)
                continue;
            any32 = true;
            Stats s;
            sweep(cs.bytes.data(), cs.bytes.size(), false, s);
            expectAgreement(s, f + " " + cs.name);
        }
    }
    if (!any32) {
        // Without 32-bit libraries, the 64-bit code read as 32-bit code still exercises both
        // decoders on the same real bytes.
        for (const CodeSection& cs : executableSections("/bin/ls")) {
            Stats s;
            sweep(cs.bytes.data(), cs.bytes.size(), false, s);
            expectAgreement(s, "/bin/ls read in 32-bit mode " + cs.name);
        }
    }
}

TEST(Reference, GeneratedCorpus) {
    for (bool mode64 : {false, true}) {
        Stats s;
        forEachGenerated(mode64, [&](const uint8_t* b, size_t n) {
            s.add(b, n, mode64, decodeBoth(b, n, mode64));
        });
        expectAgreement(s, mode64 ? "corpus, 64-bit" : "corpus, 32-bit");
    }
}

// The comparison itself must notice a difference: a one-byte instruction whose length we
// would get wrong is reported, and a deliberate one is not.
TEST(Reference, DeliberateListIsNarrow) {
    const uint8_t nop[] = {0x90};
    Outcome o = decodeBoth(nop, sizeof nop, true);
    ASSERT_TRUE(o.refValid && o.ourLegal);
    Outcome wrong = o;
    wrong.ourLength = 2;
    EXPECT_EQ(deliberateDifference(nop, sizeof nop, true, wrong), nullptr);
    Stats s;
    s.add(nop, sizeof nop, true, wrong);
    EXPECT_EQ(s.failureCount, 1u);
    const uint8_t branch[] = {0x66, 0xE8, 1, 2, 3, 4};
    Outcome b = decodeBoth(branch, sizeof branch, true);
    EXPECT_NE(deliberateDifference(branch, sizeof branch, true, b), nullptr);
    EXPECT_EQ(deliberateDifference(branch, sizeof branch, false, b), nullptr);
}

} // namespace
