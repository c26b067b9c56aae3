// The x86-64 trees of the evaluator against the processor: each instruction runs natively from
// random registers and flags, and every tree of its outputs, evaluated over the same registers
// and flags, must give the register or flag the processor left. A flag the architecture leaves
// undefined is a bottom node and is not compared; every other flag tree is compared, so that no
// defined flag hides behind a bottom node.
#include "SymEval.h"

#include "AssignmentConverter.h"
#include "InstructionDecoder.h"
#include "TreeEvaluator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)

using namespace Travex;
using SemanticsHarness::Leaves;
using SemanticsHarness::TreeEvaluator;
using SemanticsHarness::u128;

namespace {

struct CpuState {
    std::uint64_t rax, rcx, rdx, rbx, rsi, rdi;
    std::uint64_t flagsIn, flagsOut;
};

// The instruction between a load of the registers and flags from a CpuState (pointed to by
// r15, which no instruction under test touches) and a store of them back.
class NativeRun {
public:
    explicit NativeRun(const std::vector<unsigned char> &insn) {
        const std::vector<unsigned char> head = {
            0x53, 0x41, 0x57, 0x49, 0x89, 0xff,                   // push rbx; push r15; mov r15, rdi
            0x49, 0x8b, 0x07, 0x49, 0x8b, 0x4f, 0x08, 0x49, 0x8b, 0x57, 0x10, // rax, rcx, rdx
            0x49, 0x8b, 0x5f, 0x18, 0x49, 0x8b, 0x77, 0x20, 0x49, 0x8b, 0x7f, 0x28, // rbx, rsi, rdi
            0x41, 0xff, 0x77, 0x30, 0x9d};                        // push [r15+48]; popfq
        const std::vector<unsigned char> tail = {
            0x9c, 0x41, 0x8f, 0x47, 0x38,                         // pushfq; pop [r15+56]
            0x49, 0x89, 0x07, 0x49, 0x89, 0x4f, 0x08, 0x49, 0x89, 0x57, 0x10,
            0x49, 0x89, 0x5f, 0x18, 0x49, 0x89, 0x77, 0x20, 0x49, 0x89, 0x7f, 0x28,
            0x41, 0x5f, 0x5b, 0xc3};                              // pop r15; pop rbx; ret
        std::vector<unsigned char> code(head);
        code.insert(code.end(), insn.begin(), insn.end());
        code.insert(code.end(), tail.begin(), tail.end());
        page_ = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED)
            throw std::runtime_error("no page for the code");
        std::memcpy(page_, code.data(), code.size());
        if (mprotect(page_, 4096, PROT_READ | PROT_EXEC) != 0)
            throw std::runtime_error("the code cannot run");
    }
    ~NativeRun() { munmap(page_, 4096); }
    void operator()(CpuState &s) const { reinterpret_cast<void (*)(CpuState *)>(page_)(&s); }

private:
    void *page_;
};

// The arithmetic flags and their bits in the flags register.
const struct {
    MachRegister reg;
    unsigned bit;
    const char *name;
} flagBits[] = {{x86::cf, 0, "cf"}, {x86::pf, 2, "pf"}, {x86::af, 4, "af"},
                {x86::zf, 6, "zf"}, {x86::sf, 7, "sf"}, {x86::of, 11, "of"}};
constexpr std::uint64_t arithmeticFlags = 0x8d5;

std::uint64_t *slot(CpuState &s, MachRegister r) {
    if (r == x86_64::rax) return &s.rax;
    if (r == x86_64::rcx) return &s.rcx;
    if (r == x86_64::rdx) return &s.rdx;
    if (r == x86_64::rbx) return &s.rbx;
    if (r == x86_64::rsi) return &s.rsi;
    if (r == x86_64::rdi) return &s.rdi;
    return nullptr;
}

int flagBit(MachRegister r) {
    for (const auto &f : flagBits)
        if (f.reg == r)
            return static_cast<int>(f.bit);
    return -1;
}

const char *flagName(MachRegister r) {
    for (const auto &f : flagBits)
        if (f.reg == r)
            return f.name;
    return "";
}

struct Row {
    const char *text;
    std::vector<unsigned char> bytes;
    // bsf and bsr leave their destination undefined when the source (rdi, at this width) is 0.
    std::uint64_t scanSource = 0;
    // The flags the architecture leaves undefined whatever the operands; every other flag must
    // be compared at least once (one undefined only for some operands, as after a shift by cl,
    // is compared where it is defined).
    const char *undefined = "";
};

const Row rows[] = {
    {"add %rdx,%rax", {0x48, 0x01, 0xd0}},     {"add %edx,%eax", {0x01, 0xd0}},
    {"add %dl,%al", {0x00, 0xd0}},             {"add $5,%eax", {0x83, 0xc0, 0x05}},
    {"sub %rdx,%rax", {0x48, 0x29, 0xd0}},     {"sub $3,%eax", {0x83, 0xe8, 0x03}},
    {"cmp %rsi,%rdi", {0x48, 0x39, 0xf7}},     {"cmp $6,%rdi", {0x48, 0x83, 0xff, 0x06}},
    {"cmp $10,%edi", {0x83, 0xff, 0x0a}},      {"cmp $5,%al", {0x3c, 0x05}},
    {"cmp $-1,%rdi", {0x48, 0x83, 0xff, 0xff}}, {"cmp $0,%edi", {0x83, 0xff, 0x00}},
    {"test %edi,%edi", {0x85, 0xff}, 0, "af"}, {"test %rsi,%rdi", {0x48, 0x85, 0xf7}, 0, "af"},
    {"and $15,%eax", {0x83, 0xe0, 0x0f}, 0, "af"}, {"or %rbx,%rax", {0x48, 0x09, 0xd8}, 0, "af"},
    {"xor %edx,%eax", {0x31, 0xd0}, 0, "af"}, {"shl $3,%rax", {0x48, 0xc1, 0xe0, 0x03}, 0, "of af"},
    {"shl %rax", {0x48, 0xd1, 0xe0}, 0, "af"}, {"shl %cl,%rax", {0x48, 0xd3, 0xe0}},
    {"shl $0,%rax", {0x48, 0xc1, 0xe0, 0x00}}, {"shl %cl,%eax", {0xd3, 0xe0}},
    {"shr $2,%rax", {0x48, 0xc1, 0xe8, 0x02}, 0, "of af"}, {"shr %eax", {0xd1, 0xe8}, 0, "af"},
    {"shr %cl,%edi", {0xd3, 0xef}},            {"sar $63,%rax", {0x48, 0xc1, 0xf8, 0x3f}, 0, "of af"},
    {"sar %eax", {0xd1, 0xf8}, 0, "af"},       {"sar %cl,%edx", {0xd3, 0xfa}},
    {"inc %rax", {0x48, 0xff, 0xc0}},          {"dec %eax", {0xff, 0xc8}},
    {"neg %rax", {0x48, 0xf7, 0xd8}},          {"neg %eax", {0xf7, 0xd8}},
    {"not %eax", {0xf7, 0xd0}},                {"bsf %edi,%eax", {0x0f, 0xbc, 0xc7}, 0xffffffff, "cf of sf af pf"},
    {"bsr %rdi,%rax", {0x48, 0x0f, 0xbd, 0xc7}, ~std::uint64_t(0), "cf of sf af pf"}, {"setz %al", {0x0f, 0x94, 0xc0}},
    {"setnbe %al", {0x0f, 0x97, 0xc0}},        {"movsx %cl,%rax", {0x48, 0x0f, 0xbe, 0xc1}},
    {"cdqe", {0x48, 0x98}},                    {"xchg %rax,%rbx", {0x48, 0x87, 0xc3}},
};

std::uint64_t operand(std::mt19937_64 &rng) {
    static const std::uint64_t edges[] = {0, 1, 2, 5, 6, 10, 0x7f, 0x80, 0xff, 0x7fffffff, 0x80000000,
                                          0xffffffff, 0x100000000, INT64_MAX, 0x8000000000000000,
                                          ~std::uint64_t(0)};
    switch (rng() % 4) {
    case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1: return rng() % 300;
    default: return rng();
    }
}

TEST(SymEvalCpu, EveryOutputTreeGivesWhatTheProcessorLeaves) {
    std::mt19937_64 rng(0x36);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Brennac::InstructionDecoder d(row.bytes.data(), row.bytes.size(), Arch_x86_64);
        const Brennac::Instruction insn = d.decode();
        ASSERT_EQ(insn.size(), row.bytes.size());
        std::vector<Assignment::Ptr> outputs;
        AssignmentConverter(false, false).convert(insn, 0x1000, nullptr, nullptr, outputs);
        std::vector<std::pair<Assignment::Ptr, AST::Ptr> > trees;
        for (const Assignment::Ptr &a : outputs) {
            Sollux::SymEval::Result r = Sollux::SymEval::expand(a, false);
            ASSERT_TRUE(r.second) << a->format();
            trees.push_back(std::make_pair(a, r.first));
        }
        const NativeRun run(row.bytes);
        unsigned compared = 0;
        std::vector<unsigned> comparedOf(trees.size(), 0);
        for (int n = 0; n < 400; ++n) {
            CpuState in{operand(rng), rng() % 3 ? rng() % 70 : rng(), operand(rng), operand(rng),
                        operand(rng), operand(rng), (rng() & arithmeticFlags) | 2, 0};
            CpuState out = in;
            run(out);
            Leaves leaves;
            leaves.variable = [&](const AST *t, u128 &v, unsigned &w) {
                const MachRegister r = static_cast<const Sollux::VariableAST &>(*t).val().region.absloc().reg();
                if (flagBit(r) >= 0) {
                    v = (in.flagsIn >> flagBit(r)) & 1;
                    w = 1;
                    return true;
                }
                std::uint64_t *s = slot(in, r);
                if (!s)
                    return false;
                v = *s;
                w = 64;
                return true;
            };
            for (std::size_t i = 0; i < trees.size(); ++i) {
                const auto &t = trees[i];
                const MachRegister reg = t.first->out().absloc().reg();
                const int b = flagBit(reg);
                std::uint64_t *s = b < 0 ? slot(out, reg) : nullptr;
                if (b < 0 && (!s || (row.scanSource && !(in.rdi & row.scanSource))))
                    continue; // the instruction pointer, or an undefined destination
                TreeEvaluator eval(leaves);
                const u128 got = eval.evaluate(t.second, SemanticsHarness::Reading::Sized);
                if (!eval.problems().empty()) {
                    // Only an undefined flag, a bottom node, may fail to evaluate.
                    for (const std::string &p : eval.problems())
                        EXPECT_TRUE(b >= 0 && p.size() >= 3 && p.compare(p.size() - 3, 3, "<1>") == 0)
                            << t.first->format() << ": " << p;
                    continue;
                }
                ++compared;
                ++comparedOf[i];
                const std::uint64_t want = b >= 0 ? (out.flagsOut >> b) & 1 : *s;
                const std::uint64_t have = static_cast<std::uint64_t>(got & (b >= 0 ? 1 : ~std::uint64_t(0)));
                EXPECT_EQ(have, want) << t.first->out().format() << " = " << t.second->format() << std::hex
                                      << " rax " << in.rax << " rcx " << in.rcx << " rdx " << in.rdx << " rbx "
                                      << in.rbx << " rsi " << in.rsi << " rdi " << in.rdi << " flags "
                                      << in.flagsIn;
                if (have != want)
                    return;
            }
        }
        EXPECT_GT(compared, 0u);
        for (std::size_t i = 0; i < trees.size(); ++i) {
            const MachRegister reg = trees[i].first->out().absloc().reg();
            if (flagBit(reg) < 0)
                continue;
            const std::string name = flagName(reg);
            if ((" " + std::string(row.undefined) + " ").find(" " + name + " ") == std::string::npos)
                EXPECT_GT(comparedOf[i], 0u) << name << " is defined but was never compared: " << trees[i].second->format();
        }
    }
}

} // namespace

#endif
