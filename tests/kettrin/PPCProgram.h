// Generated PowerPC code run as a whole program under the user-mode emulator: the code sits
// in the program byte for byte, a callee may be placed first in it at a known address, and what
// the code left at r31 is written to standard output and read back. The 64-bit big-endian
// program starts through an ELFv1 function descriptor, the little-endian one at its ELFv2 entry.
#pragma once

#include "Codegen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace PPCProgram {

struct Target {
    const char *name;
    const char *tools; // prefix of the binutils programs
    const char *qemu;
    bool bigEndian;
    int abiVersion; // 64-bit: 1 or 2; 0 for 32-bit
    int bits;
};

const Target ppc32 = {"32-bit big-endian", "powerpc-linux-gnu-", "qemu-ppc", true, 0, 32};
const Target elfV1 = {"ELFv1 big-endian", "powerpc64-linux-gnu-", "qemu-ppc64", true, 1, 64};
const Target elfV2 = {"ELFv2 little-endian", "powerpc64le-linux-gnu-", "qemu-ppc64le", false, 2, 64};

// Where the linker puts the program's code: a callee placed first in it has this address.
constexpr std::uint64_t textBase = 0x10000000;

inline bool toolsPresent(const Target &t) {
    std::string cmd = std::string(t.tools) + "as --version >/dev/null 2>&1 && " + t.tools +
                      "ld --version >/dev/null 2>&1 && " + t.qemu + " --version >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The generated code as bytes in the order the generator laid them out.
inline std::string lines(const Travex::KettrinAPI::Codegen &g) {
    std::ostringstream s;
    for (unsigned char b : g.buffer())
        s << "  .byte 0x" << std::hex << unsigned(b) << std::dec << "\n";
    return s.str();
}

/** Assembles @p callee (placed first, at textBase) and @p body (entered at _start, with r31
 *  pointing at a free stack area), which must leave @p count words of the target's size at
 *  r31; runs the program and answers them, or nothing when it did not run to its end. */
inline std::vector<std::uint64_t> run(const Target &t, const std::string &callee, const std::string &body,
                                      std::size_t count) {
    const unsigned size = static_cast<unsigned>(t.bits / 8);
    std::ostringstream s;
    if (t.abiVersion == 1)
        s << ".abiversion 1\n.section .opd,\"aw\"\n.align 3\n.globl _start\n_start:\n"
             "  .quad .Lstart, .TOC.@tocbase, 0\n.text\n";
    else
        s << (t.abiVersion == 2 ? ".abiversion 2\n" : "") << ".text\n.globl _start\n";
    s << callee << (t.abiVersion == 1 ? ".Lstart:\n" : "_start:\n") << "  addi 31, 1, -2048\n" << body;
    s << "  li 0, 4\n  li 3, 1\n  mr 4, 31\n  li 5, " << size * count << "\n  sc\n  li 0, 1\n  li 3, 0\n  sc\n";
    char dir[] = "/tmp/kettrin-ppc-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string base = dir;
    std::ofstream(base + "/a.s") << s.str();
    std::string cmd = std::string(t.tools) + "as -a" + std::to_string(t.bits) + " " + base + "/a.s -o " + base +
                      "/a.o && " + t.tools + "ld -static -Ttext=0x10000000 " + base + "/a.o -o " + base + "/a && " +
                      t.qemu + " " + base + "/a | od -An -v -tx1";
    std::vector<unsigned> bytes;
    if (FILE *in = popen(cmd.c_str(), "r")) {
        unsigned b;
        while (std::fscanf(in, "%x", &b) == 1)
            bytes.push_back(b);
        pclose(in);
    }
    std::system(("rm -rf " + base).c_str());
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i + size <= bytes.size(); i += size) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < size; ++k)
            v |= static_cast<std::uint64_t>(bytes[i + k]) << (t.bigEndian ? 8 * (size - 1 - k) : 8 * k);
        out.push_back(v);
    }
    return out;
}

// What a whole inferior call left behind: the callee, placed at textBase, stores r3 to r10, r2,
// r12, r0, r1, ctr and lr as it was entered and returns; the code behind the call stores the
// address the callee returned to and r31 (r1 - 2048 at the start, before the generated code).
struct CallSeen {
    bool ran = false; // the program ran to its end
    std::vector<std::uint64_t> args;
    std::uint64_t r2 = 0, r12 = 0, r0 = 0, r1 = 0, ctr = 0, lr = 0, returnedTo = 0, r31 = 0;
};

inline CallSeen runCall(const Target &t, const Travex::KettrinAPI::Codegen &g) {
    const std::string st = t.bits == 64 ? "  std " : "  stw ";
    const unsigned size = static_cast<unsigned>(t.bits / 8);
    auto store = [&](int reg, unsigned slot) {
        return st + std::to_string(reg) + ", " + std::to_string(size * slot) + "(31)\n";
    };
    std::string callee = "callee:\n";
    for (int r = 3; r <= 10; ++r)
        callee += store(r, static_cast<unsigned>(r - 3));
    callee += store(2, 8) + store(12, 9) + store(0, 10) + store(1, 11);
    callee += "  mfctr 11\n" + store(11, 12) + "  mflr 11\n" + store(11, 13) + "  blr\n";
    // The word right behind the call: a bl whose own return address, less one word, is it.
    std::string behind = "  bl 1f\n1:\n  mflr 11\n  addi 11, 11, -4\n" + store(11, 14) + store(31, 15);
    std::vector<std::uint64_t> words = run(t, callee, lines(g) + behind, 16);
    CallSeen seen;
    if (words.size() != 16)
        return seen;
    seen.ran = true;
    seen.args.assign(words.begin(), words.begin() + 8);
    seen.r2 = words[8];
    seen.r12 = words[9];
    seen.r0 = words[10];
    seen.r1 = words[11];
    seen.ctr = words[12];
    seen.lr = words[13];
    seen.returnedTo = words[14];
    seen.r31 = words[15];
    return seen;
}

} // namespace PPCProgram
