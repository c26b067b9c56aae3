// The 64-bit code as whole programs under the user-mode emulator, in both conventions: the
// big-endian ELFv1 program starts through a function descriptor, the little-endian ELFv2 one
// at its entry. The generated code sits in the program byte for byte; what the code left in
// registers is stored, written to standard output and read back here.
#include "Codegen.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Travex::KettrinAPI::Codegen;

namespace {

struct Target {
    const char *name;
    const char *tools; // prefix of the binutils programs
    const char *qemu;
    bool bigEndian;
    int abiVersion;
};

const Target targets[] = {
    {"ELFv1 big-endian", "powerpc64-linux-gnu-", "qemu-ppc64", true, 1},
    {"ELFv2 little-endian", "powerpc64le-linux-gnu-", "qemu-ppc64le", false, 2},
};

// Where the linker puts the program's code: a callee placed first in it has a known address.
constexpr std::uint64_t textBase = 0x10000000;

bool toolsPresent(const Target &t) {
    std::string cmd = std::string(t.tools) + "as --version >/dev/null 2>&1 && " + t.tools +
                      "ld --version >/dev/null 2>&1 && " + t.qemu + " --version >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The generated code as bytes in the order the generator laid them out.
std::string lines(const Codegen &g) {
    std::ostringstream s;
    for (unsigned char b : g.buffer())
        s << "  .byte 0x" << std::hex << unsigned(b) << std::dec << "\n";
    return s.str();
}

/** Assembles @p callee (placed first, at textBase) and @p body (entered at _start, with r31
 *  pointing at a free stack area), which must leave @p count doublewords at r31; runs the
 *  program and answers them, or nothing when it did not run. */
std::vector<std::uint64_t> run(const Target &t, const std::string &callee, const std::string &body,
                               std::size_t count) {
    std::ostringstream s;
    if (t.abiVersion == 1)
        s << ".abiversion 1\n.section .opd,\"aw\"\n.align 3\n.globl _start\n_start:\n"
             "  .quad .Lstart, .TOC.@tocbase, 0\n.text\n";
    else
        s << ".abiversion 2\n.text\n.globl _start\n";
    s << callee << (t.abiVersion == 1 ? ".Lstart:\n" : "_start:\n") << "  addi 31, 1, -2048\n" << body;
    s << "  li 0, 4\n  li 3, 1\n  mr 4, 31\n  li 5, " << 8 * count << "\n  sc\n  li 0, 1\n  li 3, 0\n  sc\n";
    char dir[] = "/tmp/kettrin-ppc64-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string base = dir;
    std::ofstream(base + "/a.s") << s.str();
    std::string cmd = std::string(t.tools) + "as -a64 " + base + "/a.s -o " + base + "/a.o && " + t.tools +
                      "ld -static -Ttext=0x10000000 " + base + "/a.o -o " + base + "/a && " + t.qemu + " " +
                      base + "/a | od -An -v -tx1";
    std::vector<unsigned> bytes;
    if (FILE *in = popen(cmd.c_str(), "r")) {
        unsigned b;
        while (std::fscanf(in, "%x", &b) == 1)
            bytes.push_back(b);
        pclose(in);
    }
    std::system(("rm -rf " + base).c_str());
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v |= static_cast<std::uint64_t>(bytes[i + k]) << (t.bigEndian ? 56 - 8 * k : 8 * k);
        out.push_back(v);
    }
    return out;
}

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
