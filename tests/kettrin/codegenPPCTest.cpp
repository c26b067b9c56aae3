/*
 * Checks the PowerPC words Codegen writes into its buffer against three kinds of reference:
 * literal words, what llvm-mc assembles from the same instructions, and a second Codegen filled by
 * single loads. A test picks byte order and ABI version, enters a TOC value first where an ELFv1
 * call needs one, generates, and compares the buffer. The assembler comparison runs through a
 * temporary file and a pipe, and is skipped where llvm-mc cannot be run. The other tests pin the
 * order and length of a call and what a refused call leaves behind.
 */
#include "Codegen.h"
#include "PPCWords.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using Travex::KettrinAPI::Codegen;

namespace {

// The big-endian words llvm-mc assembles from the given lines for @p triple, in order.
std::vector<std::uint32_t> llvmEncode(const char *triple, const std::vector<std::string> &lines) {
    // mkstemp writes the final name over the X's, so this has to be a writable array. A failure
    // here or in the write returns an empty list, which cannot equal the words of a row that
    // generated something.
    char path[] = "/tmp/kettrin-ppc-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        unlink(path);
        return {};
    }
    close(fd);
    // Diagnostics are merged into the same stream; they carry no encoding and are passed over
    // below, so a rejected line shows up as a missing word.
    std::string cmd = std::string("llvm-mc -triple=") + triple + " -show-encoding < " + path + " 2>&1";
    std::vector<std::uint32_t> out;
    if (FILE *in = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, in)) {
            const char *enc = std::strstr(buf, "encoding: [");
            unsigned b[4];
            // Only a line with four plain hex bytes counts. The bytes come in memory order, and
            // the triples used are big-endian, so the first is the most significant: 0x3c, 0x60,
            // 0x12, 0x34 gives 0x3c601234.
            if (enc && std::sscanf(enc, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2],
                                   &b[3]) == 4)
                out.push_back(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        }
        pclose(in);
    }
    unlink(path);
    return out;
}

// The four operands are the 16-bit parts from the top down. The first two build the upper word in
// the low half, rldicr moves it up by 32 bits and clears what is below, and the last two fill the
// lower word. lis takes a signed operand, so a top part of 0x8000 is passed as "-32768".
std::vector<std::string> load64(const std::string &r, const char *hi, const char *hl,
                                const char *lh, const char *ll) {
    return {"lis " + r + ", " + hi, "ori " + r + ", " + r + ", " + hl,
            "rldicr " + r + ", " + r + ", 32, 31", "oris " + r + ", " + r + ", " + lh,
            "ori " + r + ", " + r + ", " + ll};
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CodegenPPC, PartExamples) {
    Codegen g32(true, 1);
    g32.generatePPC32(0x12345678, 3);
    EXPECT_EQ(words(g32), (std::vector<std::uint32_t>{0x3c601234, 0x60635678}));
    Codegen g64(true, 1);
    g64.generatePPC64(0x1122334455667788ull, 12);
    EXPECT_EQ(words(g64), (std::vector<std::uint32_t>{0x3d801122, 0x618c3344, 0x798c07c6,
                                                      0x658c5566, 0x618c7788}));
}

TEST(CodegenPPC, EveryWordKindMatchesAssembler) {
    if (std::system("llvm-mc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "llvm-mc is not installed";
    // The 32-bit code against the 32-bit assembler, the 64-bit code against the 64-bit one.
    struct Row {
        const char *what;
        const char *triple;
        int abiVersion;
        std::function<void(Codegen &)> gen;
        std::vector<std::string> asmLines;
    };
    // In the modulo row, register 35 becomes 35 - 32 = 3, and 0x50000abcd loses its leading 5,
    // leaving the parts 0 and 0xabcd.
    const std::vector<Row> rows = {
        {"lis/ori", "powerpc", 1, [](Codegen &g) { g.generatePPC32(0x12345678, 3); },
         {"lis 3, 0x1234", "ori 3, 3, 0x5678"}},
        // An upper half at or above 0x8000 is the same bits as lis's negative immediate.
        {"lis of a high half", "powerpc", 1, [](Codegen &g) { g.generatePPC32(0xffff8000u, 31); },
         {"lis 31, -1", "ori 31, 31, 0x8000"}},
        {"register modulo 32, low 32 bits only", "powerpc", 1,
         [](Codegen &g) { g.generatePPC32(0x50000abcdull, 35); }, {"lis 3, 0", "ori 3, 3, 0xabcd"}},
        {"64-bit load", "powerpc64", 2, [](Codegen &g) { g.generatePPC64(0x1122334455667788ull, 12); },
         load64("12", "0x1122", "0x3344", "0x5566", "0x7788")},
        {"64-bit load, high bits", "powerpc64", 2, [](Codegen &g) { g.generatePPC64(0x8000fffffedcba98ull, 9); },
         load64("9", "-32768", "0xffff", "0xfedc", "0xba98")},
        {"32-bit preamble", "powerpc", 1, [](Codegen &g) { g.generatePreamblePPC32(); }, {"addi 1, 1, -512"}},
        {"64-bit preamble", "powerpc64", 2, [](Codegen &g) { g.generatePreamblePPC64(); }, {"addi 1, 1, -512"}},
        {"32-bit call", "powerpc", 1, [](Codegen &g) { g.generateCallPPC32(0x10000100, {0x8765}); },
         {"lis 3, 0", "ori 3, 3, 0x8765", "lis 0, 0x1000", "ori 0, 0, 0x100", "mtlr 0", "blrl"}},
        {"ELFv2 call", "powerpc64", 2,
         [](Codegen &g) { g.generateCallPPC64(0x100000200ull, {}); },
         cat(load64("12", "0", "1", "0", "0x200"), {"mtctr 12", "bctrl"})},
        {"ELFv1 call", "powerpc64", 1,
         [](Codegen &g) {
             // The ELFv1 call needs this entry before it is generated; its value is loaded into r2
             // ahead of the target in r0.
             g.toc()[0x100000200ull] = 0x10018000;
             g.generateCallPPC64(0x100000200ull, {});
         },
         cat(cat(load64("2", "0", "0", "0x1001", "0x8000"), load64("0", "0", "1", "0", "0x200")),
             {"mtlr 0", "blrl"})},
    };
    for (const Row &row : rows) {
        Codegen g(true, row.abiVersion);
        row.gen(g);
        EXPECT_EQ(words(g), llvmEncode(row.triple, row.asmLines)) << row.what;
    }
}

TEST(CodegenPPC, CallsLoadArgumentsInOrderThenTarget) {
    Codegen v1(true, 1);
    v1.toc()[0x10001000] = 0x10018000;
    ASSERT_TRUE(v1.generateCallPPC64(0x10001000, {1, 2}));
    Codegen expect(true, 1);
    expect.generatePPC64(1, 3);
    expect.generatePPC64(2, 4);
    expect.generatePPC64(0x10018000, 2);
    expect.generatePPC64(0x10001000, 0);
    // These two words are mtlr 0 and blrl, the branch through the target just loaded into r0.
    expect.copyInt(0x7c0803a6);
    expect.copyInt(0x4e800021);
    EXPECT_EQ(words(v1), words(expect));

    Codegen c32(true, 1);
    std::vector<std::uint64_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(c32.generateCallPPC32(0x2000, eight));
    std::vector<std::uint32_t> w = words(c32);
    // Two words for each of the eight arguments, two for the target, then mtlr and blrl: 20 in
    // all. The eighth argument starts at word 7 * 2 = 14.
    ASSERT_EQ(w.size(), 8u * 2 + 4);
    EXPECT_EQ(w[14], 0x3d400000u); // the last argument in r10
}

TEST(CodegenPPC, CallWithoutArgumentsWritesOnlyTargetAndBranch) {
    Codegen v2(true, 2);
    ASSERT_TRUE(v2.generateCallPPC64(0x1234, {}));
    // Five words load the target and two branch. ELFv1 below needs five more for the TOC value.
    EXPECT_EQ(words(v2).size(), 5u + 2);
    Codegen v1(true, 1);
    v1.toc()[0x1234] = 0x8000;
    ASSERT_TRUE(v1.generateCallPPC64(0x1234, {}));
    EXPECT_EQ(words(v1).size(), 5u + 5 + 2);
    Codegen c32(true, 1);
    ASSERT_TRUE(c32.generateCallPPC32(0x1234, {}));
    EXPECT_EQ(words(c32), (std::vector<std::uint32_t>{0x3c000000, 0x60001234, 0x7c0803a6,
                                                      0x4e800021}));
}

// The missing entry is noticed only after the arguments are written, so a false result leaves
// their words in the buffer. The lookup also leaves a zero entry behind in the table.
TEST(CodegenPPC, ElfV1WithoutTocEntryFailsAfterArguments) {
    Codegen g(true, 1);
    EXPECT_FALSE(g.generateCallPPC64(0x4000, {7}));
    ASSERT_EQ(g.toc().count(0x4000), 1u);
    EXPECT_EQ(g.toc().at(0x4000), 0u);
    Codegen args(true, 1);
    args.generatePPC64(7, 3);
    EXPECT_EQ(words(g), words(args));
}

TEST(CodegenPPC, NineArgumentsAreRefusedWithNothingWritten) {
    std::vector<std::uint64_t> nine(9, 1);
    for (int abi : {1, 2}) {
        Codegen g(true, abi);
        // With the entry present, the ELFv1 refusal can only come from the argument count: eight
        // is the limit, r3 to r10.
        g.toc()[0x4000] = 0x8000;
        EXPECT_FALSE(g.generateCallPPC64(0x4000, nine)) << abi;
        EXPECT_TRUE(g.buffer().empty()) << abi;
    }
    Codegen g32(true, 1);
    EXPECT_FALSE(g32.generateCallPPC32(0x4000, nine));
    EXPECT_TRUE(g32.buffer().empty());
}

// Bytes are swapped within each word while the words keep their order: 0x3c601234 is stored as 34
// 12 60 3c.
TEST(CodegenPPC, LittleEndianTargetGetsSameWordsReversed) {
    Codegen le(false, 2);
    le.generatePPC32(0x12345678, 3);
    EXPECT_EQ(le.buffer(), (std::vector<unsigned char>{0x34, 0x12, 0x60, 0x3c, 0x78, 0x56, 0x63,
                                                      0x60}));
}

} // namespace
