// Memory accesses and byte positions against the reference decoder's operands and raw
// bytes: over the executable sections of real binaries on this machine (64-bit and 32-bit)
// and over the generated corpora (legacy, and VEX, XOP and EVEX) in both modes. Every memory
// operand, of any encoding, agrees on base, index, scale, displacement (EVEX 8-bit ones
// scaled), size and read/write, and the ModR/M, SIB, displacement and immediate positions
// agree, up to the deliberate differences listed with their reasons in
// tools/x86-compare/MemoryDeliberate.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryComparison.h"
#include "X86Comparison.h"
#include "X86ReferenceFiles.h"

using namespace X86Comparison;

namespace {

// No memory operand or position differs, and the first differences are shown.
void expectNoDifference(const MemoryStats& s, const std::string& what) {
    EXPECT_EQ(s.failureCount, 0u) << what;
    for (const std::string& f : s.failures)
        ADD_FAILURE() << what << ": " << f;
}

TEST(MemoryReference, Binaries64) {
    auto files = existing({"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                           "/lib/x86_64-linux-gnu/libstdc++.so.6",
                           "/lib/x86_64-linux-gnu/libm.so.6", "/lib/x86_64-linux-gnu/libmvec.so.1"});
    ASSERT_FALSE(files.empty());
    size_t accesses = 0, vexAccesses = 0;
    for (const std::string& f : files)
        for (const CodeSection& cs : executableSections(f)) {
            MemoryStats s;
            sweepMemory(cs.bytes.data(), cs.bytes.size(), true, s);
            accesses += s.accesses;
            vexAccesses += s.vexAccesses;
            expectNoDifference(s, f + " " + cs.name);
        }
    EXPECT_GT(accesses, 0u);
    // libc's string functions and the vector maths library are VEX and EVEX code.
    EXPECT_GT(vexAccesses, 1000u);
}

TEST(MemoryReference, Binaries32) {
    auto files = existing({"/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6",
                           "/lib/i386-linux-gnu/libc.so.6"});
    bool any32 = false;
    for (const std::string& f : files)
        for (const CodeSection& cs : executableSections(f)) {
            if (cs.mode64)
                continue;
            any32 = true;
            MemoryStats s;
            sweepMemory(cs.bytes.data(), cs.bytes.size(), false, s);
            EXPECT_GT(s.accesses, 0u) << f << " " << cs.name;
            expectNoDifference(s, f + " " + cs.name);
        }
    if (!any32) {
        // Without 32-bit libraries, 64-bit code read as 32-bit code still gives both
        // decoders the same real bytes.
        for (const CodeSection& cs : executableSections("/bin/ls")) {
            MemoryStats s;
            sweepMemory(cs.bytes.data(), cs.bytes.size(), false, s);
            expectNoDifference(s, "/bin/ls read in 32-bit mode " + cs.name);
        }
    }
}

TEST(MemoryReference, GeneratedCorpus) {
    for (bool mode64 : {false, true}) {
        MemoryStats s;
        forEachGenerated(mode64, [&](const uint8_t* b, size_t n) { compareMemory(b, n, mode64, s); });
        expectNoDifference(s, mode64 ? "corpus, 64-bit" : "corpus, 32-bit");
        EXPECT_GT(s.accesses, 100000u);
        EXPECT_GT(s.positionsAgreed, 100000u);
    }
}

// Every opcode of the VEX, EVEX and XOP maps with memory forms of each shape, among them an
// 8-bit displacement that EVEX scales by the memory operand's size.
TEST(MemoryReference, GeneratedVexCorpus) {
    for (bool mode64 : {false, true}) {
        MemoryStats s;
        forEachGeneratedVex(mode64,
                            [&](const uint8_t* b, size_t n) { compareMemory(b, n, mode64, s); });
        expectNoDifference(s, mode64 ? "VEX corpus, 64-bit" : "VEX corpus, 32-bit");
        EXPECT_GT(s.vexAccesses, 20000u);
        EXPECT_GT(s.compressed, 3000u);
        EXPECT_EQ(s.positionsAgreed, s.positionsCompared);
    }
}

// The comparison looks at what it should: a plain load agrees in full, and the deliberate
// list covers its cases only for the fields it names.
TEST(MemoryReference, ComparisonAndDeliberateListAreNarrow) {
    const uint8_t load[] = {0x48, 0x8B, 0x44, 0x8B, 0xF8}; // mov rax, [rbx + rcx*4 - 8]
    MemoryStats s;
    EXPECT_EQ(compareMemory(load, sizeof load, true, s), sizeof load);
    EXPECT_EQ(s.accesses, 1u);
    EXPECT_EQ(s.agreed, 1u);
    EXPECT_EQ(s.positionsAgreed, 1u);
    const uint8_t nop[] = {0x0F, 0x1F, 0x00};
    EXPECT_NE(deliberateMemoryDifference("nop", nop, 0, true, "rw"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("nop", nop, 0, true, "disp"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("mov", load, 1, true, "size"), nullptr);
    const uint8_t ret16[] = {0x66, 0xC3};
    EXPECT_NE(deliberateMemoryDifference("ret", ret16, 1, true, "size"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("ret", ret16, 1, false, "size"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("push", ret16, 1, true, "missing"), nullptr);
    // The x87 address-size code is excused in 64-bit mode only, the lost lock only where F2
    // or F3 comes after F0, the missing repeat kind only for F2 on the non-comparing strings.
    const uint8_t fld[] = {0xD9, 0x00};
    EXPECT_NE(deliberateMemoryDifference("fld", fld, 0, true, "addr"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("fld", fld, 0, false, "addr"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("mov", load, 1, true, "addr"), nullptr);
    const uint8_t lockRepeat[] = {0xF0, 0xF3, 0x01, 0x00}, repeatLock[] = {0xF3, 0xF0, 0x01, 0x00};
    EXPECT_NE(deliberateMemoryDifference("add", lockRepeat, 2, true, "lock"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("add", repeatLock, 2, true, "lock"), nullptr);
    const uint8_t repneMovs[] = {0xF2, 0xA4}, repneCmps[] = {0xF2, 0xA6};
    EXPECT_NE(deliberateMemoryDifference("movsb", repneMovs, 1, true, "repeat"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("cmpsb", repneCmps, 1, true, "repeat"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("movsb", repneMovs, 1, true, "ripRelative"), nullptr);
    // wrss, the key-locker handles and the 64-byte stores have rows of their own: nothing
    // about them is excused.
    const uint8_t wrss[] = {0x0F, 0x38, 0xF6, 0x00};
    EXPECT_EQ(deliberateMemoryDifference("wrssd", wrss, 0, true, "rw"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("wrssd", wrss, 0, true, "size"), nullptr);
    const uint8_t wruss[] = {0x66, 0x0F, 0x38, 0xF5, 0x00};
    EXPECT_EQ(deliberateMemoryDifference("wrussd", wruss, 1, true, "rw"), nullptr);
    // An EVEX scalar load with an 8-bit displacement: vmovss xmm0, [rax + 1 * 4].
    const uint8_t scalar[] = {0x62, 0xF1, 0x7E, 0x08, 0x10, 0x40, 0x01};
    MemoryStats e;
    EXPECT_EQ(compareMemory(scalar, sizeof scalar, true, e), sizeof scalar);
    EXPECT_EQ(e.vexAccesses, 1u);
    EXPECT_EQ(e.vexAgreed, 1u);
    EXPECT_EQ(e.compressed, 1u);
    EXPECT_EQ(e.compressedAgreed, 1u);
    EXPECT_EQ(e.positionsAgreed, 1u);
    EXPECT_EQ(deliberateMemoryDifference("vmovss", scalar, 4, true, "disp"), nullptr);
    // Rows that once shared another instruction's row are excused no longer: EVEX
    // vcvttps2uqq reads half a vector (its 8-bit displacement counts 32 bytes at 512 bits),
    // the byte compress counts single bytes, and movdir64b writes 64 bytes where its
    // register points.
    for (auto bytes : std::vector<std::vector<uint8_t>>{
             {0x62, 0xF1, 0x7D, 0x48, 0x78, 0x40, 0x01},
             {0x62, 0xF2, 0x7D, 0x48, 0x63, 0x40, 0x01},
             {0x66, 0x0F, 0x38, 0xF8, 0x00}}) {
        MemoryStats one;
        EXPECT_EQ(compareMemory(bytes.data(), bytes.size(), true, one), bytes.size());
        EXPECT_EQ(one.agreed, one.accesses) << hexBytes(bytes.data(), bytes.size());
        EXPECT_EQ(one.deliberate, 0u) << hexBytes(bytes.data(), bytes.size());
    }
    EXPECT_EQ(deliberateMemoryDifference("vcvttps2uqq", scalar, 4, true, "disp"), nullptr);
    const uint8_t handle[] = {0xF3, 0x0F, 0x38, 0xDC, 0x00};
    EXPECT_EQ(deliberateMemoryDifference("aesenc128kl", handle, 1, true, "size"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("aesenc128kl", handle, 1, true, "rw"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("aesenc128kl", handle, 1, true, "disp"), nullptr);
    const uint8_t store64[] = {0x66, 0x0F, 0x38, 0xF8, 0x00};
    EXPECT_EQ(deliberateMemoryDifference("movdir64b", store64, 1, true, "size"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("movdir64b", store64, 1, true, "missing"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("enqcmd", store64, 1, true, "missing"), nullptr);
    // The virtual-machine pointers of 0F C7 and the shadow-stack token of clrssbsy have
    // rows of their own.
    const uint8_t vmptrld[] = {0x0F, 0xC7, 0x30};
    EXPECT_EQ(deliberateMemoryDifference("vmptrld", vmptrld, 0, true, "size"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("vmptrst", vmptrld, 0, true, "rw"), nullptr);
    const uint8_t clrssbsy[] = {0xF3, 0x0F, 0xAE, 0x30};
    EXPECT_EQ(deliberateMemoryDifference("clrssbsy", clrssbsy, 1, true, "rw"), nullptr);
    EXPECT_EQ(deliberateMemoryDifference("clrssbsy", clrssbsy, 1, true, "size"), nullptr);
}

// Byte strings with memory accesses, in the modes where the instruction exists.
struct Accesses {
    std::vector<uint8_t> bytes;
    bool in32, in64;
};

// Each access agrees with the reference in full, with nothing excused and nothing extra.
template <std::size_t N> void expectEachAgreesInFull(const Accesses (&cases)[N]) {
    for (const Accesses& c : cases) {
        for (bool mode64 : {false, true}) {
            if (!(mode64 ? c.in64 : c.in32))
                continue;
            const std::string what = hexBytes(c.bytes.data(), c.bytes.size()) +
                                     (mode64 ? ", 64-bit" : ", 32-bit");
            MemoryStats s;
            EXPECT_EQ(compareMemory(c.bytes.data(), c.bytes.size(), mode64, s), c.bytes.size()) << what;
            EXPECT_GE(s.accesses, 1u) << what;
            EXPECT_EQ(s.agreed, s.accesses) << what;
            EXPECT_EQ(s.deliberate, 0u) << what;
            expectNoDifference(s, what);
        }
    }
}

// The accesses no operand shows: the stack slots of the flag, all-register, enter and
// interrupt-return forms (by the operand size), the table byte of xlat (by the address size)
// and the masked stores through rDI.
TEST(MemoryReference, ImplicitAccessesAgree) {
    const Accesses cases[] = {
        {{0x9C}, true, true},                   // pushf
        {{0x66, 0x9C}, true, true},             // pushfw
        {{0x9D}, true, true},                   // popf
        {{0x66, 0x9D}, true, true},             // popfw
        {{0x60}, true, false},                  // pusha
        {{0x66, 0x61}, true, false},            // popaw
        {{0xC8, 0x10, 0x00, 0x00}, true, true}, // enter $0x10,$0x0
        {{0x66, 0xC8, 0x10, 0x00, 0x01}, true, true},
        {{0xCF}, true, true},                   // iret
        {{0x48, 0xCF}, false, true},            // iretq
        {{0x66, 0xCF}, true, true},
        {{0xD7}, true, true},                   // xlat
        {{0x67, 0xD7}, true, true},
        {{0x0F, 0xF7, 0xC1}, true, true},       // maskmovq
        {{0x66, 0x0F, 0xF7, 0xC1}, true, true}, // maskmovdqu
        {{0x67, 0x66, 0x0F, 0xF7, 0xC1}, true, true},
        {{0xC5, 0xF9, 0xF7, 0xC1}, true, true}, // vmaskmovdqu
        {{0xC4, 0xE1, 0x79, 0xF7, 0xC1}, true, true},
    };
    expectEachAgreesInFull(cases);
}

// Operands of the mode's width in 64-bit mode: vmread and vmwrite whatever REX.W says, the
// near branches, push and pop through memory unless 66 makes them 16 bits.
TEST(MemoryReference, ModeWidthOperandsAgree) {
    const Accesses cases[] = {
        {{0x0F, 0x78, 0x00}, true, true},       // vmread %rax,(%rax)
        {{0x0F, 0x79, 0x00}, true, true},       // vmwrite (%rax),%rax
        {{0x48, 0x0F, 0x79, 0x00}, false, true},
        {{0x0F, 0x79, 0x04, 0x24}, true, true},
        {{0xFF, 0x10}, true, true},             // call *(%rax)
        {{0x66, 0xFF, 0x20}, true, false},      // jmp *(%eax), 16 bits
        {{0xFF, 0x20}, true, true},
    };
    expectEachAgreesInFull(cases);
}

// Every ModR/M byte after each opcode (with four bytes after it for SIB, displacement and
// immediate), under the mandatory-prefix combinations in both orders and with REX.W, in both
// modes: length, legality, memory size and direction agree with the reference, for at least
// the given number of memory operands.
void expectRowsAgreeUnderPrefixes(const std::vector<std::vector<uint8_t>>& opcodes,
                                  const std::string& label, size_t agreedAtLeast) {
    // Segment and address-size prefixes between F2 or F3 and the opcode, too.
    const std::vector<std::vector<uint8_t>> prefixSets = {
        {}, {0x66}, {0xF3}, {0xF2}, {0x66, 0xF3}, {0x66, 0xF2}, {0xF3, 0x66}, {0xF2, 0x66}, {0x48},
        {0xF3, 0x2E}, {0xF2, 0x67}, {0xF3, 0x3E, 0x66}, {0x66, 0xF2, 0x64}};
    for (bool mode64 : {false, true}) {
        MemoryStats memory;
        Stats lengths;
        for (const auto& prefixes : prefixSets) {
            if (!mode64 && prefixes == std::vector<uint8_t>{0x48})
                continue;
            for (const auto& opcode : opcodes) {
                for (unsigned modrm = 0; modrm < 256; ++modrm) {
                    std::vector<uint8_t> b = prefixes;
                    b.insert(b.end(), opcode.begin(), opcode.end());
                    for (unsigned x : {modrm, 0x25u, 0x11u, 0x22u, 0x33u, 0x44u})
                        b.push_back(static_cast<uint8_t>(x));
                    lengths.add(b.data(), b.size(), mode64, decodeBoth(b.data(), b.size(), mode64));
                    compareMemory(b.data(), b.size(), mode64, memory);
                }
            }
        }
        const std::string what = label + (mode64 ? ", 64-bit" : ", 32-bit");
        expectNoDifference(memory, what);
        EXPECT_EQ(lengths.failureCount, 0u) << what;
        for (const std::string& f : lengths.failures)
            ADD_FAILURE() << what << ": " << f;
        EXPECT_GE(memory.agreed, agreedAtLeast) << what;
    }
}

// The rows of 0F 38 that the generated corpus reaches with one ModR/M byte only, and never
// their register forms: adox beside adcx and wrss, the key-locker forms, movdir64b and
// enqcmd.
TEST(MemoryReference, ThreeByteRowsWithTheirPrefixes) {
    std::vector<std::vector<uint8_t>> opcodes;
    for (unsigned op : {0xD8u, 0xDCu, 0xDDu, 0xDEu, 0xDFu, 0xF5u, 0xF6u, 0xF8u, 0xFAu, 0xFBu})
        opcodes.push_back({0x0F, 0x38, static_cast<uint8_t>(op)});
    expectRowsAgreeUnderPrefixes(opcodes, "0F 38 rows", 1000);
}

// The groups whose memory and register forms, and whose forms under each mandatory prefix,
// are different instructions (0F C7: cmpxchg8b, the save areas, the virtual-machine
// pointers, rdrand, rdseed, rdpid; 0F AE: the save areas, xsaveopt, clwb, clrssbsy, clflush,
// clflushopt, the fences, the waits and umonitor), and SSE opcodes where F2 or F3 wins over 66
// in either order.
TEST(MemoryReference, GroupAndSseRowsWithTheirPrefixes) {
    expectRowsAgreeUnderPrefixes({{0x0F, 0xC7}, {0x0F, 0xAE}}, "groups of 0F C7 and 0F AE", 400);
    // 0F 01: rstorssp with F3 only, and the register forms under each prefix.
    expectRowsAgreeUnderPrefixes({{0x0F, 0x01}}, "group of 0F 01", 100);
    expectRowsAgreeUnderPrefixes({{0x0F, 0x10}, {0x0F, 0x11}, {0x0F, 0x2A}, {0x0F, 0x51},
                                  {0x0F, 0x58}, {0x0F, 0x5A}, {0x0F, 0xB8}, {0x0F, 0xBC},
                                  {0x0F, 0xBD}, {0x0F, 0xC2}, {0x0F, 0xE6}, {0x0F, 0x38, 0xF0},
                                  {0x0F, 0x38, 0xF1}},
                                 "SSE rows", 1000);
}

} // namespace
