// Length and legality against the reference decoder: over the executable sections of real
// binaries on this machine (64-bit and 32-bit) and over the generated corpus in both modes.
// The deliberate differences are listed, with their reasons, in tools/x86-compare.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
    // A known fault not yet mended is still a fault: naming it keeps it apart from the
    // deliberate differences, never lets it pass.
    for (const auto& r : s.unmendedByReason)
        ADD_FAILURE() << what << ": not yet mended, " << r.first << ": " << r.second;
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

// Encodings that the processor refuses in one mode or both, with the validity the reference
// gives them: both decoders must agree with the table, so neither may drift.
struct Refused {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid32, valid64;
};

const Refused refusedEncodings[] = {
    // Opcodes that 64-bit mode dropped.
    {"push es", {0x06}, true, false},
    {"pop es", {0x07}, true, false},
    {"push cs", {0x0E}, true, false},
    {"push ss", {0x16}, true, false},
    {"pop ss", {0x17}, true, false},
    {"push ds", {0x1E}, true, false},
    {"pop ds", {0x1F}, true, false},
    {"daa", {0x27}, true, false},
    {"das", {0x2F}, true, false},
    {"aaa", {0x37}, true, false},
    {"aas", {0x3F}, true, false},
    {"pusha", {0x60}, true, false},
    {"popa", {0x61}, true, false},
    {"bound, an EVEX prefix whose P0 is ill formed in 64-bit mode", {0x62, 0x00}, true, false},
    {"82, the copy of 80", {0x82, 0xC0, 0x01}, true, false},
    {"far call", {0x9A, 1, 2, 3, 4, 5, 6}, true, false},
    {"les, a VEX prefix of map 0 in 64-bit mode", {0xC4, 0x00}, true, false},
    {"lds, a VEX prefix whose opcode is missing in 64-bit mode", {0xC5, 0x00}, true, false},
    {"into", {0xCE}, true, false},
    {"aam", {0xD4, 0x0A}, true, false},
    {"aad", {0xD5, 0x0A}, true, false},
    {"far jump", {0xEA, 1, 2, 3, 4, 5, 6}, true, false},
    {"06 after prefixes", {0x66, 0x2E, 0x06}, true, false},
    {"1F after REX is no REX in 32-bit mode (dec eax)", {0x48, 0x1F}, true, false},
    {"lone 62", {0x62}, false, false},
    {"ff ff", {0xFF, 0xFF}, false, false},
    // Lock: only the read-modify-write instructions with a memory destination.
    {"lock add to memory", {0xF0, 0x01, 0x00}, true, true},
    {"lock add to a register", {0xF0, 0x01, 0xC0}, false, false},
    {"lock add from memory to a register", {0xF0, 0x02, 0x00}, false, false},
    {"lock add of an immediate to memory", {0xF0, 0x83, 0x00, 0x01}, true, true},
    {"lock xchg with memory", {0xF0, 0x87, 0x00}, true, true},
    {"lock cmpxchg8b", {0xF0, 0x0F, 0xC7, 0x08}, true, true},
    {"lock cmpxchg16b (lock dec eax in 32-bit mode)", {0xF0, 0x48, 0x0F, 0xC7, 0x08}, false, true},
    {"lock bts by an immediate", {0xF0, 0x0F, 0xBA, 0x28, 0x01}, true, true},
    {"lock bt", {0xF0, 0x0F, 0xBA, 0x20, 0x01}, false, false},
    {"lock not", {0xF0, 0xF7, 0x10}, true, true},
    {"lock test", {0xF0, 0xF7, 0x00, 1, 2, 3, 4}, false, false},
    {"lock mov", {0xF0, 0x89, 0x00}, false, false},
    {"lock on an x87 instruction", {0xF0, 0xD9, 0x00}, false, false},
    {"lock before rep movsb", {0xF0, 0xF3, 0xA4}, false, false},
    {"lock after rep before movdqu", {0xF3, 0xF0, 0x0F, 0x7F, 0x00}, false, false},
    {"lock rex add to a register", {0xF0, 0x48, 0x01, 0xC0}, false, false},
    // Prefixes before VEX, XOP and EVEX (REX is dec or inc in 32-bit mode).
    {"REX before VEX", {0x48, 0xC5, 0xF8, 0x77}, true, false},
    {"two REX before VEX", {0x4F, 0x41, 0xC4, 0xE2, 0x79, 0x18, 0x00}, true, false},
    {"REX before EVEX", {0x40, 0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC1}, true, false},
    {"REX before XOP", {0x48, 0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x05}, true, false},
    {"66 before VEX", {0x66, 0xC5, 0xF8, 0x77}, false, false},
    {"F3 before VEX", {0xF3, 0xC5, 0xF8, 0x77}, false, false},
    {"F2 before EVEX", {0xF2, 0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC1}, false, false},
    {"lock before VEX", {0xF0, 0xC5, 0xF8, 0x77}, false, false},
    {"segment and address size before VEX", {0x2E, 0x67, 0xC5, 0xF8, 0x77}, true, true},
    // Segment-register moves and pop Ev.
    {"mov from segment register 6", {0x8C, 0xF0}, false, false},
    {"mov from ds", {0x8C, 0xD8}, true, true},
    {"mov to cs", {0x8E, 0xC8}, false, false},
    {"mov to segment register 7 from memory", {0x8E, 0x38}, false, false},
    {"mov to ds", {0x8E, 0xD8}, true, true},
    {"pop to a register", {0x8F, 0xC0}, true, true},
    {"8F /4", {0x8F, 0xE0}, false, false},
    // Control and debug register moves name registers the processor has: CR0, CR2-CR4, CR8
    // (REX.R, 64-bit mode) and DR0-DR7, whatever the mod bits. (In 32-bit mode 44 is inc.)
    {"mov from cr0", {0x0F, 0x20, 0xC0}, true, true},
    {"mov from cr0, mod 0", {0x0F, 0x20, 0x00}, true, true},
    {"mov to cr4", {0x0F, 0x22, 0xE0}, true, true},
    {"mov from cr1", {0x0F, 0x20, 0xC8}, false, false},
    {"mov to cr5", {0x0F, 0x22, 0xE8}, false, false},
    {"mov from cr7, mod 0", {0x0F, 0x20, 0x38}, false, false},
    {"mov to cr8", {0x44, 0x0F, 0x22, 0xC0}, true, true},
    {"mov from cr9", {0x44, 0x0F, 0x20, 0xC8}, true, false},
    {"mov to cr15", {0x44, 0x0F, 0x22, 0xF8}, true, false},
    {"mov from dr5", {0x0F, 0x21, 0xE8}, true, true},
    {"mov to dr7", {0x0F, 0x23, 0xF8}, true, true},
    {"mov from dr8", {0x44, 0x0F, 0x21, 0xC0}, true, false},
    {"mov to dr15", {0x44, 0x0F, 0x23, 0xF8}, true, false},
    {"mov from cr0, REX.B", {0x41, 0x0F, 0x20, 0xC0}, true, true},
    // Reserved x87 register forms.
    {"DA /4 register form", {0xDA, 0xE0}, false, false},
    {"DA /7 register form", {0xDA, 0xFF}, false, false},
    {"fucompp", {0xDA, 0xE9}, true, true},
    {"DB /7 register form", {0xDB, 0xF8}, false, false},
    {"DD /6 register form", {0xDD, 0xF0}, false, false},
    {"DD /7 register form", {0xDD, 0xFF}, false, false},
    {"DF /7 register form", {0xDF, 0xF8}, false, false},
    {"fcomip", {0xDF, 0xF0}, true, true},
    // 3DNow!: the byte after the operands names the operation.
    {"pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, true, true},
    {"pavgusb from memory", {0x0F, 0x0F, 0x05, 1, 2, 3, 4, 0xBF}, true, true},
    {"3DNow! byte that names no operation", {0x0F, 0x0F, 0xC1, 0x45}, false, false},
    // Instructions with only the memory or only the register form of their ModR/M operand.
    {"movlps to memory", {0x0F, 0x13, 0x00}, true, true},
    {"movlps to a register", {0x0F, 0x13, 0xC1}, false, false},
    {"movhps to a register", {0x0F, 0x17, 0xC1}, false, false},
    {"movlpd from a register", {0x66, 0x0F, 0x12, 0xC1}, false, false},
    {"movhpd from a register", {0x66, 0x0F, 0x16, 0xC1}, false, false},
    {"movntps to a register", {0x0F, 0x2B, 0xC1}, false, false},
    {"movnti to a register", {0x0F, 0xC3, 0xC1}, false, false},
    {"movntq to a register", {0x0F, 0xE7, 0xC1}, false, false},
    {"movmskps", {0x0F, 0x50, 0xC1}, true, true},
    {"movmskps from memory", {0x0F, 0x50, 0x00}, false, false},
    {"pextrw from memory", {0x0F, 0xC5, 0x00, 0x01}, false, false},
    {"pmovmskb from memory", {0x66, 0x0F, 0xD7, 0x00}, false, false},
    {"maskmovq with memory", {0x0F, 0xF7, 0x00}, false, false},
    {"movq2dq from memory", {0xF3, 0x0F, 0xD6, 0x00}, false, false},
    {"extrq of memory", {0x66, 0x0F, 0x78, 0x00, 0x01, 0x02}, false, false},
    {"insertq from memory", {0xF2, 0x0F, 0x79, 0x00}, false, false},
    {"kandw", {0xC5, 0xFC, 0x41, 0xC1}, true, true},
    {"kandw with memory", {0xC5, 0xFC, 0x41, 0x00}, false, false},
    {"kmovw from memory", {0xC5, 0xF8, 0x90, 0x00}, true, true},
    {"kmovw to a general register from memory", {0xC5, 0xF8, 0x93, 0x00}, false, false},
    {"F2 0F 6F", {0xF2, 0x0F, 0x6F, 0xC1}, false, false},
    // Instructions that refuse 66, F2 and F3.
    {"fxsave", {0x0F, 0xAE, 0x00}, true, true},
    {"fxsave under 66", {0x66, 0x0F, 0xAE, 0x00}, false, false},
    {"xrstor under F2", {0xF2, 0x0F, 0xAE, 0x28}, false, false},
    {"xsavec under F3", {0xF3, 0x0F, 0xC7, 0x20}, false, false},
    {"sfence under 66", {0x66, 0x0F, 0xAE, 0xF8}, false, false},
    {"movnti under 66", {0x66, 0x0F, 0xC3, 0x00}, false, false},
    {"sha1msg1 under 66", {0x66, 0x0F, 0x38, 0xC9, 0xC1}, false, false},
    {"sha256msg2 under F3", {0xF3, 0x0F, 0x38, 0xCD, 0xC1}, false, false},
    {"sha1rnds4 under F2", {0xF2, 0x0F, 0x3A, 0xCC, 0xC1, 0x00}, false, false},
    {"movdiri under F3", {0xF3, 0x0F, 0x38, 0xF9, 0x00}, false, false},
    {"palignr of MMX registers under F3", {0xF3, 0x0F, 0x3A, 0x0F, 0xC1, 0x01}, false, false},
    {"emms under F3", {0xF3, 0x0F, 0x77}, false, false},
    // F2 and F3 win over 66 as the mandatory prefix, in either order: 66-only forms of the
    // 0F 38 and 0F 3A maps are no instruction beside them.
    {"invept", {0x66, 0x0F, 0x38, 0x80, 0x00}, true, true},
    {"invept under 66 and F3", {0x66, 0xF3, 0x0F, 0x38, 0x80, 0x00}, false, false},
    {"aesimc under F3 and 66", {0xF3, 0x66, 0x0F, 0x38, 0xDB, 0xC1}, false, false},
    {"pclmulqdq under 66 and F2", {0x66, 0xF2, 0x0F, 0x3A, 0x44, 0xC1, 0x00}, false, false},
    {"aeskeygenassist under 66 and F3", {0x66, 0xF3, 0x0F, 0x3A, 0xDF, 0xC1, 0x00}, false, false},
    {"senduipi, in 64-bit mode only", {0xF3, 0x0F, 0xC7, 0xF0}, false, true},
    // extrq by immediates is ModR/M.reg 0 only; the wide key-locker forms reg 0 to 3.
    {"extrq by immediates", {0x66, 0x0F, 0x78, 0xC1, 0x01, 0x02}, true, true},
    {"66 0F 78 /1", {0x66, 0x0F, 0x78, 0xC9, 0x01, 0x02}, false, false},
    {"aesencwide128kl", {0xF3, 0x0F, 0x38, 0xD8, 0x00}, true, true},
    {"F3 0F 38 D8 /4", {0xF3, 0x0F, 0x38, 0xD8, 0x20}, false, false},
    // Register forms of 0F 01 that name an instruction under one prefix only.
    {"tdcall", {0x66, 0x0F, 0x01, 0xCC}, true, true},
    {"0F 01 CC without 66", {0x0F, 0x01, 0xCC}, false, false},
    {"xresldtrk", {0xF2, 0x0F, 0x01, 0xE9}, true, true},
    {"0F 01 E9 under 66", {0x66, 0x0F, 0x01, 0xE9}, false, false},
    {"0F 01 E9 without a prefix", {0x0F, 0x01, 0xE9}, false, false},
    // VEX and EVEX forms of one vector length or one W only, and forms without a register in
    // vvvv, which must be 1111 there.
    {"vpextrb", {0xC4, 0xE3, 0x79, 0x14, 0xC0, 0x01}, true, true},
    {"vpextrb at 256 bits", {0xC4, 0xE3, 0x7D, 0x14, 0xC0, 0x01}, false, false},
    {"EVEX vpextrb", {0x62, 0xF3, 0x7D, 0x08, 0x14, 0xC0, 0x01}, true, true},
    {"EVEX vpextrb at 256 bits", {0x62, 0xF3, 0x7D, 0x28, 0x14, 0xC0, 0x01}, false, false},
    {"vmovd at 256 bits", {0xC5, 0xFD, 0x7E, 0xC0}, false, false},
    {"vmovlps at 256 bits", {0xC5, 0xFC, 0x13, 0x00}, false, false},
    {"kaddw at 128 bits", {0xC5, 0xF8, 0x4A, 0xC1}, false, false},
    {"knotw at 256 bits", {0xC5, 0xFC, 0x44, 0xC1}, false, false},
    {"andn", {0xC4, 0xE2, 0x78, 0xF2, 0xC1}, true, true},
    {"andn at 256 bits", {0xC4, 0xE2, 0x7C, 0xF2, 0xC1}, false, false},
    {"vpermq", {0xC4, 0xE3, 0xFD, 0x00, 0xC0, 0x01}, true, true},
    {"vpermq with W 0", {0xC4, 0xE3, 0x7D, 0x00, 0xC0, 0x01}, false, false},
    {"vpermq at 128 bits", {0xC4, 0xE3, 0xF9, 0x00, 0xC0, 0x01}, false, false},
    {"vpermilps", {0xC4, 0xE2, 0x79, 0x0C, 0xC1}, true, true},
    {"vpermilps with W 1", {0xC4, 0xE2, 0xF9, 0x0C, 0xC1}, false, false},
    {"vgf2p8affineqb", {0xC4, 0xE3, 0xF9, 0xCE, 0xC1, 0x00}, true, true},
    {"vgf2p8affineqb with W 0", {0xC4, 0xE3, 0x79, 0xCE, 0xC1, 0x00}, false, false},
    {"vblendvpd", {0xC4, 0xE3, 0x79, 0x4B, 0xC1, 0x20}, true, true},
    {"vblendvpd with W 1", {0xC4, 0xE3, 0xF9, 0x4B, 0xC1, 0x20}, false, false},
    {"kmovw from a general register with W 1", {0xC4, 0xE1, 0xF8, 0x92, 0xC0}, false, false},
    {"vmovmskps from memory", {0xC5, 0xF8, 0x50, 0x00}, false, false},
    {"vmovups to memory", {0xC5, 0xF8, 0x11, 0x00}, true, true},
    {"vmovups to memory naming a register in vvvv", {0xC5, 0xF0, 0x11, 0x00}, false, false},
    {"vbroadcastss naming a register in vvvv", {0xC4, 0xE2, 0x71, 0x18, 0x00}, false, false},
    {"vmovss between registers, vvvv a source", {0xC5, 0xF2, 0x11, 0xC1}, true, true},
    {"vmovss to memory naming a register in vvvv", {0xC5, 0xF2, 0x11, 0x00}, false, false},
    {"EVEX vmovups to memory", {0x62, 0xF1, 0x7C, 0x08, 0x11, 0x00}, true, true},
    {"EVEX vmovups to memory naming a register in vvvv", {0x62, 0xF1, 0x74, 0x08, 0x11, 0x00}, false, false},
    // EVEX.b: a broadcast in memory forms, a rounding mode or exception suppression in
    // register forms, where the instruction has them.
    {"EVEX vaddps with a broadcast", {0x62, 0xF1, 0x7C, 0x18, 0x58, 0x00}, true, true},
    {"EVEX vaddps with rounding", {0x62, 0xF1, 0x7C, 0x18, 0x58, 0xC1}, true, true},
    {"EVEX vpaddd with a broadcast", {0x62, 0xF1, 0x7D, 0x18, 0xFE, 0x00}, true, true},
    {"EVEX vpaddd with b in a register form", {0x62, 0xF1, 0x7D, 0x18, 0xFE, 0xC1}, false, false},
    {"EVEX vpaddb with b in a memory form", {0x62, 0xF1, 0x7D, 0x18, 0xFC, 0x00}, false, false},
    {"EVEX vmovups with b in a memory form", {0x62, 0xF1, 0x7C, 0x18, 0x10, 0x00}, false, false},
    {"EVEX vaddss with rounding", {0x62, 0xF1, 0x7E, 0x18, 0x58, 0xC1}, true, true},
    {"EVEX vaddss with b in a memory form", {0x62, 0xF1, 0x7E, 0x18, 0x58, 0x00}, false, false},
    {"EVEX vcmpps with exception suppression, L'L 1", {0x62, 0xF1, 0x7C, 0x38, 0xC2, 0xC1, 0x00}, true, true},
    {"vptestmd with a broadcast", {0x62, 0xF2, 0x7D, 0x18, 0x27, 0x00}, true, true},
    {"vptestmb with b", {0x62, 0xF2, 0x7D, 0x18, 0x26, 0x00}, false, false},
    {"EVEX vpsrlw of memory by an immediate", {0x62, 0xF1, 0x7D, 0x08, 0x71, 0x10, 0x01}, true, true},
    {"EVEX vpsrlw of memory by an immediate with b", {0x62, 0xF1, 0x7D, 0x18, 0x71, 0x10, 0x01}, false, false},
    // EVEX.W where the form has one W only (VEX forms sharing the row may ignore it).
    {"EVEX vmovupd", {0x62, 0xF1, 0xFD, 0x08, 0x10, 0x00}, true, true},
    {"EVEX vmovups with W 1", {0x62, 0xF1, 0xFC, 0x08, 0x10, 0x00}, false, false},
    {"EVEX vpsrld by an immediate", {0x62, 0xF1, 0x7D, 0x08, 0x72, 0xD1, 0x01}, true, true},
    {"EVEX vpsrld by an immediate with W 1", {0x62, 0xF1, 0xFD, 0x08, 0x72, 0xD1, 0x01}, false, false},
    {"VEX vpsrld by an immediate with W 1", {0xC4, 0xE1, 0xF9, 0x72, 0xD1, 0x01}, true, true},
    {"EVEX vpsrlq of memory by an immediate", {0x62, 0xF1, 0xFD, 0x08, 0x73, 0x10, 0x01}, true, true},
    {"EVEX vpsrlq of memory by an immediate with W 0", {0x62, 0xF1, 0x7D, 0x08, 0x73, 0x10, 0x01}, false, false},
    // EVEX L'L: forms of some vector lengths only; 3 is a length nowhere.
    {"vextractf32x8", {0x62, 0xF3, 0x7D, 0x48, 0x1B, 0xC1, 0x01}, true, true},
    {"vextractf32x8 at 256 bits", {0x62, 0xF3, 0x7D, 0x28, 0x1B, 0xC1, 0x01}, false, false},
    {"vshuff32x4 at 256 bits", {0x62, 0xF3, 0x7D, 0x28, 0x23, 0xC2, 0x01}, true, true},
    {"vshuff32x4 at 128 bits", {0x62, 0xF3, 0x7D, 0x08, 0x23, 0xC2, 0x01}, false, false},
    {"EVEX L'L 3 without b", {0x62, 0xF1, 0x7C, 0x68, 0x58, 0xC1}, false, false},
    // Write masks: none where the form takes none, one where it needs one.
    {"EVEX vaesenc", {0x62, 0xF2, 0x7D, 0x08, 0xDC, 0xC1}, true, true},
    {"EVEX vaesenc with a write mask", {0x62, 0xF2, 0x7D, 0x09, 0xDC, 0xC1}, false, false},
    {"vpmovb2m from memory", {0x62, 0xF2, 0x7E, 0x08, 0x29, 0x00}, false, false},
    // vvvv names no register in the loads of vmovss and vmovsd, in vzeroupper and in an EVEX
    // gather; a mask register in the mask-register operations (eight of them: outside 64-bit
    // mode vvvv's top bit is not read).
    {"vmovss from memory naming a register in vvvv", {0xC4, 0xE1, 0x72, 0x10, 0x00}, false, false},
    {"vmovss between registers", {0xC4, 0xE1, 0x72, 0x10, 0xC1}, true, true},
    {"EVEX vmovsd from memory naming a register in vvvv", {0x62, 0xF1, 0xF7, 0x08, 0x10, 0x00}, false, false},
    {"vzeroupper naming a register in vvvv", {0xC4, 0xE1, 0x70, 0x77}, false, false},
    {"vldmxcsr", {0xC4, 0xE1, 0x78, 0xAE, 0x10}, true, true},
    {"vldmxcsr at 256 bits", {0xC4, 0xE1, 0x7C, 0xAE, 0x10}, false, false},
    {"vstmxcsr naming a register in vvvv", {0xC4, 0xE1, 0x70, 0xAE, 0x18}, false, false},
    {"kandw with vvvv 15", {0xC4, 0xE1, 0x04, 0x41, 0xC0}, true, false},
    {"EVEX vpgatherdd naming a register in vvvv", {0x62, 0xF2, 0x75, 0x49, 0x90, 0x0C, 0x20}, false, false},
    // Gathers: a vector index, distinct registers, an EVEX write mask.
    {"EVEX vpgatherdd", {0x62, 0xF2, 0x7D, 0x49, 0x90, 0x0C, 0x20}, true, true},
    {"EVEX vpgatherdd without a write mask", {0x62, 0xF2, 0x7D, 0x48, 0x90, 0x0C, 0x20}, false, false},
    {"EVEX vpgatherdd whose index is its destination", {0x62, 0xF2, 0x7D, 0x49, 0x90, 0x24, 0x20}, false, false},
    {"vpgatherdd", {0xC4, 0xE2, 0x69, 0x90, 0x0C, 0x20}, true, true},
    {"vpgatherdd whose mask is its destination", {0xC4, 0xE2, 0x79, 0x90, 0x04, 0x20}, false, false},
    {"vpgatherdd whose index is its destination", {0xC4, 0xE2, 0x69, 0x90, 0x24, 0x20}, false, false},
    {"vpgatherdd whose mask is its index", {0xC4, 0xE2, 0x59, 0x90, 0x0C, 0x20}, false, false},
    // XOP: vector lengths and W.
    {"vprotb", {0x8F, 0xE9, 0x78, 0x90, 0xC1}, true, true},
    {"vprotb at 256 bits", {0x8F, 0xE9, 0x7C, 0x90, 0xC1}, false, false},
    {"vfrczps at 256 bits", {0x8F, 0xE9, 0x7C, 0x80, 0xC1}, true, true},
    {"vfrczps with W 1", {0x8F, 0xE9, 0xF8, 0x80, 0xC1}, false, false},
    {"vpmacssww", {0x8F, 0xE8, 0x78, 0x85, 0xC1, 0x10}, true, true},
    {"vpmacssww with W 1", {0x8F, 0xE8, 0xF8, 0x85, 0xC1, 0x10}, false, false},
    // The VEX group of 0F 38 F3 is blsr, blsmsk and blsi only.
    {"blsr from memory", {0xC4, 0xE2, 0x78, 0xF3, 0x08}, true, true},
    {"VEX 0F 38 F3 /0 with memory", {0xC4, 0xE2, 0x78, 0xF3, 0x00}, false, false},
    {"VEX 0F 38 F3 /7 with memory", {0xC4, 0xE2, 0x78, 0xF3, 0x38}, false, false},
    // The tile instructions (64-bit mode only) and their ModR/M rules.
    {"tilerelease", {0xC4, 0xE2, 0x78, 0x49, 0xC0}, false, true},
    {"0F 38 49 in a register form other than C0", {0xC4, 0xE2, 0x78, 0x49, 0xC1}, false, false},
    {"ldtilecfg", {0xC4, 0xE2, 0x78, 0x49, 0x00}, false, true},
    {"ldtilecfg /1", {0xC4, 0xE2, 0x78, 0x49, 0x08}, false, false},
    {"tilezero with W 1", {0xC4, 0xE2, 0xFB, 0x49, 0xC0}, false, false},
    {"tileloadd", {0xC4, 0xE2, 0x7B, 0x4B, 0x0C, 0x20}, false, true},
    {"tileloadd without a SIB byte", {0xC4, 0xE2, 0x7B, 0x4B, 0x08}, false, false},
    {"tdpbssd", {0xC4, 0xE2, 0x73, 0x5E, 0xC2}, false, true},
    {"tdpbssd whose tiles are one", {0xC4, 0xE2, 0x7B, 0x5E, 0xC0}, false, false},
    {"tdpbssd at 256 bits", {0xC4, 0xE2, 0x77, 0x5E, 0xC2}, false, false},
    // The invalid-opcode instructions are instructions, with a ModR/M byte.
    {"ud1", {0x0F, 0xB9, 0x00}, true, true},
    {"ud0 under F3", {0xF3, 0x0F, 0xFF, 0xC1}, true, true},
};

TEST(Reference, RefusedEncodingsInBothModes) {
    for (const Refused& c : refusedEncodings) {
        for (bool mode64 : {false, true}) {
            Outcome o = decodeBoth(c.bytes.data(), c.bytes.size(), mode64);
            const bool valid = mode64 ? c.valid64 : c.valid32;
            EXPECT_EQ(o.refValid, valid) << c.what << (mode64 ? ", 64-bit" : ", 32-bit") << ": the reference";
            EXPECT_EQ(o.ourLegal, valid) << c.what << (mode64 ? ", 64-bit" : ", 32-bit") << ": ours";
        }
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
    // Bytes of the 0F maps that only we decode fail, but for the deliberate cases: a
    // movlps to a register would, the hint nop 0F 1A with memory does not.
    const uint8_t movlps[] = {0x0F, 0x13, 0xC1}, hint[] = {0x0F, 0x1A, 0x00};
    Outcome extra;
    extra.ourLegal = true;
    extra.ourLength = 3;
    EXPECT_EQ(deliberateExtra(movlps, sizeof movlps, true), nullptr);
    Stats only;
    only.add(movlps, sizeof movlps, true, extra);
    EXPECT_EQ(only.failureCount, 1u);
    EXPECT_NE(deliberateExtra(hint, sizeof hint, true), nullptr);
    only.add(hint, sizeof hint, true, extra);
    EXPECT_EQ(only.failureCount, 1u);
    // So do VEX, EVEX and XOP bytes, byte string by byte string, in either mode: a vpextrb
    // at 256 bits, an EVEX vpaddb with b (no broadcast, no rounding), an XOP vprotb at 256
    // bits, a tile dot product whose tiles are one; the VEX vpmadd52luq the reference lacks
    // does not.
    const uint8_t wideExtract[] = {0xC4, 0xE3, 0x7D, 0x14, 0xC0, 0x01},
                  evexB[] = {0x62, 0xF1, 0x7D, 0x18, 0xFC, 0xC1},
                  xopWide[] = {0x8F, 0xE9, 0x7C, 0x90, 0xC1},
                  tileDot[] = {0xC4, 0xE2, 0x78, 0x5E, 0xC0},
                  ifma[] = {0xC4, 0xE2, 0x79, 0xB4, 0xC1};
    for (bool mode64 : {false, true}) {
        Stats vex;
        for (const uint8_t* bytes : {wideExtract, evexB, xopWide, tileDot})
            vex.add(bytes, 5, mode64, extra);
        EXPECT_EQ(vex.failureCount, 4u);
        vex.add(ifma, sizeof ifma, mode64, extra);
        EXPECT_EQ(vex.failureCount, 4u);
        EXPECT_TRUE(vex.unmendedByReason.empty());
        EXPECT_EQ(vex.deliberateByReason.size(), 1u);
    }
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
    // their EVEX forms only, and no tdpfp16ps (AMX-FP16).
    const std::set<std::string> deliberate = {"vex3 map2 66 B4", "vex3 map2 66 B5", "vex3 map2 F2 5C"};
    for (bool mode64 : {false, true}) {
        for (const auto& form : formsOnlyWeDecode(mode64)) {
            if (!deliberate.count(form.first))
                ADD_FAILURE() << (mode64 ? "64-bit " : "32-bit ") << form.first << ", e.g. "
                              << form.second;
        }
    }
}

// Every field beside the opcode that a VEX, EVEX or XOP row checks (W, vector length, EVEX.b,
// the write mask, vvvv, ModR/M.reg and the register or memory form): no combination the
// reference refuses decodes, but the deliberate ones.
TEST(ReferenceVex, NoFieldTheReferenceRefusesDecodes) {
    for (bool mode64 : {false, true}) {
        size_t extra = 0, visited = 0;
        forEachVexField(mode64, [&](const uint8_t* b, size_t n) {
            ++visited;
            Outcome o = decodeBoth(b, n, mode64);
            if (o.refValid || !o.ourLegal || deliberateExtra(b, n, mode64))
                return;
            if (++extra <= 10)
                ADD_FAILURE() << (mode64 ? "64-bit " : "32-bit ") << hexBytes(b, o.ourLength);
        });
        EXPECT_EQ(extra, 0u) << (mode64 ? "64-bit" : "32-bit");
        EXPECT_GT(visited, 1000000u);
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
    // reference, a row with a ModR/M byte for us in 32-bit mode: our sweep passes the start
    // at 1 (24 C0), and the miss is explained.
    const uint8_t data[] = {0x0F, 0x24, 0xC0, 0x90};
    SweepStarts d = compareSweeps(data, sizeof data, false);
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
    // The exact conversions take no rounding mode, whatever the reference says; vcvtsi2sd
    // from a 64-bit register takes one, in 64-bit mode only.
    const uint8_t exact[][6] = {{0x62, 0xF1, 0x7E, 0x18, 0xE6, 0xC1},  // vcvtdq2pd
                                {0x62, 0xF1, 0x7E, 0x18, 0x7A, 0xC1},  // vcvtudq2pd
                                {0x62, 0xF1, 0x7F, 0x18, 0x2A, 0xC1},  // vcvtsi2sd, W 0
                                {0x62, 0xF1, 0x7F, 0x18, 0x7B, 0xC1}}; // vcvtusi2sd, W 0
    for (const auto& bytes : exact) {
        for (bool mode64 : {false, true}) {
            Outcome e = decodeBoth(bytes, sizeof bytes, mode64);
            EXPECT_TRUE(e.refValid);
            EXPECT_FALSE(e.ourLegal);
            EXPECT_NE(deliberateDifference(bytes, sizeof bytes, mode64, e), nullptr);
        }
    }
    const uint8_t quadword[] = {0x62, 0xF1, 0xFF, 0x18, 0x2A, 0xC1};
    for (bool mode64 : {false, true}) {
        Outcome q = decodeBoth(quadword, sizeof quadword, mode64);
        EXPECT_EQ(q.ourLegal, mode64);
        EXPECT_EQ(q.refValid, mode64);
    }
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
