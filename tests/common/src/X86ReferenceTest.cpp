// Length and legality against the reference decoder: over the executable sections of real
// binaries on this machine (64-bit and 32-bit) and over the generated corpus in both modes.
// The deliberate differences are listed, with their reasons, in tools/x86-compare.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "X86Comparison.h"
#include "X86ReferenceFiles.h"

using namespace X86Comparison;

namespace {

void expectAgreement(const Stats& s, const std::string& what) {
    EXPECT_GT(s.compared, 0u) << what;
    EXPECT_EQ(s.failureCount, 0u) << what;
    for (const std::string& f : s.failures)
        ADD_FAILURE() << what << ": " << f;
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

namespace {

// The VEX, EVEX and XOP maps: every opcode under each pp, vector length and W, both modes.
TEST(ReferenceVex, GeneratedCorpus) {
    for (bool mode64 : {false, true}) {
        Stats s;
        forEachGeneratedVex(mode64, [&](const uint8_t* b, size_t n) {
            s.add(b, n, mode64, decodeBoth(b, n, mode64));
        });
        expectAgreement(s, mode64 ? "VEX corpus, 64-bit" : "VEX corpus, 32-bit");
        EXPECT_GT(s.vexCompared, 10000u);
    }
}

// No prefix kind or pp leads to a row of an instruction that lacks it: every form (prefix
// kind, map, pp, opcode) of the VEX corpus that we decode, the reference decodes too (under
// some vector length, W or ModR/M). Single byte strings the reference rejects for their fields
// (a gather whose mask is its destination) are not routing and are not counted.
TEST(ReferenceVex, NoFormTheReferenceLacksEntirely) {
    // The VEX forms of vpmadd52luq and vpmadd52huq are real (AVX-IFMA); the reference knows
    // their EVEX forms only.
    // The corpus's VEX gathers name one register as destination and mask (vvvv is 1111),
    // which the reference rejects byte string by byte string; the decoder checks no such
    // field.
    const std::set<std::string> deliberate = {"vex3 map2 66 B4", "vex3 map2 66 B5",
                                              "vex3 map2 66 90", "vex3 map2 66 91",
                                              "vex3 map2 66 92", "vex3 map2 66 93"};
    for (bool mode64 : {false, true}) {
        for (const auto& form : formsOnlyWeDecode(mode64)) {
            if (!deliberate.count(form.first))
                ADD_FAILURE() << (mode64 ? "64-bit " : "32-bit ") << form.first << ", e.g. "
                              << form.second;
        }
    }
}

// Libraries whose code is mostly VEX and EVEX (the vector maths library, besides libc's
// string functions in AVX2 and AVX-512 forms).
TEST(ReferenceVex, VectorLibraries) {
    auto files = existing({"/lib/x86_64-linux-gnu/libmvec.so.1", "/lib/x86_64-linux-gnu/libc.so.6"});
    ASSERT_FALSE(files.empty());
    size_t vex = 0;
    for (const std::string& f : files) {
        for (const CodeSection& cs : executableSections(f)) {
            Stats s;
            sweep(cs.bytes.data(), cs.bytes.size(), cs.mode64, s);
            expectAgreement(s, f + " " + cs.name);
            vex += s.vexCompared;
        }
    }
    EXPECT_GT(vex, 1000u);
}

// A linear sweep by our own lengths lands on every instruction start of the reference's
// sweep (compiled code without data among the instructions).
TEST(ReferenceVex, LinearSweepsLandOnTheSameStarts) {
    auto files = existing({"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                           "/lib/x86_64-linux-gnu/libm.so.6", "/lib/x86_64-linux-gnu/libmvec.so.1",
                           "/usr/lib32/libc.so.6"});
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        for (const CodeSection& cs : executableSections(f)) {
            SweepStarts st = compareSweeps(cs.bytes.data(), cs.bytes.size(), cs.mode64);
            EXPECT_GT(st.referenceStarts, 0u);
            EXPECT_EQ(st.missed, 0u) << f << " " << cs.name << ", first at offset "
                                     << (st.firstMissed.empty() ? 0 : st.firstMissed.front());
        }
    }
}

// The sweep comparison notices a length we would get wrong: a sweep through bytes on which
// the two decoders disagree misses the reference's next start.
TEST(ReferenceVex, SweepComparisonNoticesADivergence) {
    // 66 E8: a 16-bit displacement for us, a 32-bit one for the reference (on the deliberate
    // list); our sweep then reads 03 04 90 as one instruction and passes the nop at 6.
    const uint8_t code[] = {0x66, 0xE8, 0x01, 0x02, 0x03, 0x04, 0x90};
    SweepStarts st = compareSweeps(code, sizeof code, true);
    EXPECT_EQ(st.referenceStarts, 2u);
    EXPECT_EQ(st.missed, 1u);
    ASSERT_EQ(st.firstMissed.size(), 1u);
    EXPECT_EQ(st.firstMissed[0], 6u);
    EXPECT_EQ(st.missedUnexplained, 0u); // the sweeps parted at a deliberate difference
    // 0F 24 (a move from a test register of the oldest processors) is no instruction for the
    // reference, a row with a ModR/M byte for us: our sweep passes the start at 1 (24 C0),
    // and the miss is explained.
    const uint8_t data[] = {0x0F, 0x24, 0xC0, 0x90};
    SweepStarts d = compareSweeps(data, sizeof data, true);
    EXPECT_EQ(d.missed, 1u);
    EXPECT_EQ(d.missedUnexplained, 0u);
    // 37 (aaa) is no instruction in 64-bit mode for either: both sweeps step one byte.
    const uint8_t aaa[] = {0x37, 0x90, 0x90};
    EXPECT_EQ(compareSweeps(aaa, sizeof aaa, true).missed, 0u);
    const uint8_t nops[] = {0x90, 0x66, 0x90, 0xC5, 0xF8, 0x77};
    EXPECT_EQ(compareSweeps(nops, sizeof nops, true).missed, 0u);
}

// The deliberate list excuses the half-precision forms the tables leave out, not a VEX
// instruction whose length we would get wrong; the XOP opcodes are no longer excused.
TEST(ReferenceVex, DeliberateListIsNarrow) {
    const uint8_t vprotb[] = {0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x05};
    Outcome x = decodeBoth(vprotb, sizeof vprotb, true);
    ASSERT_TRUE(x.refValid && x.refXop);
    EXPECT_TRUE(x.ourLegal);
    EXPECT_EQ(x.ourLength, x.refLength);
    x.ourLegal = false;
    EXPECT_EQ(deliberateDifference(vprotb, sizeof vprotb, true, x), nullptr);
    const uint8_t vcmpsh[] = {0x62, 0xF3, 0x7E, 0x08, 0xC2, 0xC0, 0x10};
    Outcome h = decodeBoth(vcmpsh, sizeof vcmpsh, true);
    ASSERT_TRUE(h.refValid && h.refEvex);
    EXPECT_FALSE(h.ourLegal);
    EXPECT_NE(deliberateDifference(vcmpsh, sizeof vcmpsh, true, h), nullptr);
    const uint8_t vpxor[] = {0xC5, 0xF9, 0xEF, 0xC1};
    Outcome v = decodeBoth(vpxor, sizeof vpxor, true);
    ASSERT_TRUE(v.refValid && v.ourLegal && v.ourLength == v.refLength);
    v.ourLength = 5;
    EXPECT_EQ(deliberateDifference(vpxor, sizeof vpxor, true, v), nullptr);
    Stats s;
    s.add(vpxor, sizeof vpxor, true, v);
    EXPECT_EQ(s.failureCount, 1u);
    EXPECT_EQ(s.vexCompared, 1u);
}

} // namespace
