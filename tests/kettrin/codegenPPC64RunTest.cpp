// The 64-bit loads as whole programs under the user-mode emulator: the
// generated words as .long lines, each load followed by a store of the register, then a write
// of the stored values to standard output and an exit.
#include "Codegen.h"
#include "PPCWords.h"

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
    const char *triple;
    const char *qemu;
};

std::string run(const Target &t, const std::vector<std::uint64_t> &values, unsigned reg) {
    std::ostringstream s;
    s << ".abiversion 2\n.globl _start\n.text\n_start:\n";
    s << "  addi 31, 1, -1024\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        Codegen g(true, 2);
        g.generatePPC64(values[i], reg);
        for (std::uint32_t w : words(g))
            s << "  .long 0x" << std::hex << w << std::dec << "\n";
        s << "  std " << reg << ", " << 8 * i << "(31)\n";
    }
    s << "  li 0, 4\n  li 3, 1\n  mr 4, 31\n  li 5, " << 8 * values.size()
      << "\n  sc\n  li 0, 1\n  li 3, 0\n  sc\n";
    char dir[] = "/tmp/kettrin-ppc64-XXXXXX";
    if (!mkdtemp(dir))
        return "no temporary directory";
    std::string base = dir;
    std::ofstream(base + "/a.s") << s.str();
    std::string cmd = std::string("clang --target=") + t.triple + " -c " + base + "/a.s -o " +
                      base + "/a.o && ld.lld -static " + base + "/a.o -o " + base + "/a && " +
                      t.qemu + " " + base + "/a | od -An -v -tx8 -w8";
    std::string out;
    if (FILE *in = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, in))
            out += buf;
        pclose(in);
    }
    std::system(("rm -rf " + base).c_str());
    return out;
}

TEST(CodegenPPC64Run, LoadsGiveTheValue) {
    if (std::system("clang --version >/dev/null 2>&1 && ld.lld --version >/dev/null 2>&1 && "
                    "qemu-ppc64le --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "clang, ld.lld or qemu-user is not installed";
    std::mt19937_64 rng(52);
    // Upper halves at or above 0x8000 in both words test the sign extension of lis.
    std::vector<std::uint64_t> values = {0x1122334455667788ull, 0xffffffffffffffffull,
                                         0x8000000080000000ull, 0x00000000ffff8000ull, 0};
    for (int k = 0; k < 8; ++k)
        values.push_back(rng() | (k & 1 ? 0x8000000080000000ull : 0));
    // Only the little-endian ELFv2 program runs here: a big-endian ELFv1 start through an .opd
    // descriptor, linked by ld.lld, faults before its first word under qemu-ppc64.
    const Target targets[] = {{"powerpc64le-linux-gnu", "qemu-ppc64le"}};
    for (const Target &t : targets) {
        // od prints host-order eight-byte words; the host and ppc64le share the order.
        std::istringstream out(run(t, values, 12));
        std::vector<std::uint64_t> got;
        std::string hex;
        while (out >> hex) {
            got.push_back(std::stoull(hex, nullptr, 16));
        }
        EXPECT_EQ(got, values) << t.triple;
    }
}

} // namespace
