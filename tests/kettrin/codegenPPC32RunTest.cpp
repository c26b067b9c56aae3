// The 32-bit words run on the emulator, one instruction at a time from the address the last one
// left in the instruction pointer, so that the branches of a call are followed too.
#include "Codegen.h"
#include "PPCProgram.h"
#include "UnicornRunner.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using Travex::KettrinAPI::Codegen;
using namespace SemanticsHarness;

namespace {

const std::uint64_t codeBase = 0x10000;

struct Machine {
    UnicornRunner runner{Isa::PowerPC32};
    RegisterFile regs;
    std::string error;

    std::uint32_t gpr(unsigned n) const { return static_cast<std::uint32_t>(regs.area(1, n)); }
    std::uint64_t ip() const { return static_cast<std::uint64_t>(regs.area(9, 0)); }

    // Runs from start until the instruction pointer leaves the words or count steps pass.
    bool run(const std::vector<unsigned char> &code, std::uint64_t start, std::size_t count) {
        std::uint64_t at = start;
        for (std::size_t n = 0; n < count; ++n) {
            std::size_t off = at - codeBase;
            if (at < codeBase || off + 4 > code.size())
                return true;
            std::vector<std::uint8_t> word(code.begin() + off, code.begin() + off + 4);
            StepResult r = runner.step(at, word, regs, ByteMemory(true));
            if (!r.ok) {
                error = r.error;
                return false;
            }
            regs = r.registers;
            at = ip();
        }
        return true;
    }
};

TEST(CodegenPPC32Run, LoadsGiveTheValue) {
    std::mt19937_64 rng(52);
    std::vector<std::uint32_t> values = {0x12345678, 0x80000000, 0xffff8000, 0x0000ffff,
                                         0xffffffff};
    for (int k = 0; k < 16; ++k)
        values.push_back(static_cast<std::uint32_t>(rng()) | 0x80000000u * (k & 1));
    for (std::uint32_t v : values) {
        Codegen g(true, 1);
        g.generatePPC32(v, 7);
        Machine m;
        ASSERT_TRUE(m.run(g.buffer(), codeBase, 2)) << m.error;
        EXPECT_EQ(m.gpr(7), v) << std::hex << v;
    }
}

TEST(CodegenPPC32Run, WholeCallReachesCalleeWithArgumentsAndReturns) {
    // The callee sits after the call: a blr one word behind the return point.
    Codegen g(true, 1);
    g.generatePreamblePPC32();
    std::vector<std::uint64_t> args = {0x11111111, 0x8000abcd, 3, 0xfffffffe,
                                       5,          6,          7, 0x88887777};
    std::uint64_t callee = 0;
    // The call's length does not depend on the address, so a first pass finds it.
    {
        Codegen probe(true, 1);
        probe.generatePreamblePPC32();
        probe.generateCallPPC32(0, args);
        callee = codeBase + probe.buffer().size() + 4; // one word after the return point
    }
    ASSERT_TRUE(g.generateCallPPC32(callee, args));
    std::uint64_t returnPoint = codeBase + g.buffer().size();
    g.copyInt(0x60000000); // nop at the return point
    ASSERT_EQ(codeBase + g.buffer().size(), callee);
    std::size_t callWords = g.buffer().size() / 4 - 1;
    g.copyInt(0x4e800020); // blr

    Machine m;
    m.regs.setArea(1, 1, 0x7fff0000);
    ASSERT_TRUE(m.run(g.buffer(), codeBase, callWords)) << m.error;
    ASSERT_EQ(m.ip(), callee);
    for (std::size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(m.gpr(3 + i), static_cast<std::uint32_t>(args[i])) << "r" << 3 + i;
    EXPECT_EQ(m.gpr(1), 0x7fff0000u - 512);
    EXPECT_EQ(m.gpr(0), callee);
    // The callee returns through lr to the word behind blrl. (The single-step runner stops
    // with an exception on a branch back to a lower word, so the blr itself is not stepped.)
    EXPECT_EQ(static_cast<std::uint64_t>(m.regs.area(5, 8)), returnPoint);
}

// The same call as a whole program under the user-mode emulator, where the callee's return is
// followed too, with eight arguments or none: the callee sees the arguments, the target in r0
// and the preamble's frame in r1, and returns through lr to the word behind the call.
TEST(CodegenPPC32Run, WholeProgramCallReturnsBehindTheCall) {
    if (!PPCProgram::toolsPresent(PPCProgram::ppc32))
        GTEST_SKIP() << "the 32-bit PowerPC binutils or qemu-ppc is not installed";
    const std::vector<std::uint64_t> eight = {0x11111111, 0x8000abcd, 3, 0xfffffffe, 5, 6, 7, 0x88887777};
    for (const std::vector<std::uint64_t> &args : {eight, std::vector<std::uint64_t>{}}) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        Codegen g(true, 1);
        ASSERT_TRUE(g.generatePreamblePPC32());
        ASSERT_TRUE(g.generateCallPPC32(PPCProgram::textBase, args));
        PPCProgram::CallSeen seen = PPCProgram::runCall(PPCProgram::ppc32, g);
        ASSERT_TRUE(seen.ran) << "the program did not run to its end";
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ(seen.args[i], args[i]) << "r" << 3 + i;
        EXPECT_EQ(seen.r0, PPCProgram::textBase);
        EXPECT_EQ(seen.r1, seen.r31 + 2048 - 512) << "the preamble's frame";
        EXPECT_EQ(seen.lr, seen.returnedTo);
    }
}

} // namespace
