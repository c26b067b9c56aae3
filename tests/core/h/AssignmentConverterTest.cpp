// The assignments the converter makes of decoded x86 and x86-64 instructions: their order (the
// instruction pointer first), outputs named by the full register, inputs with the memory read as
// a Stack or Heap region, and stores carrying their address tree.
#include "AssignmentConverter.h"

#include "InstructionDecoder.h"
#include "TrxAST.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Travex;

namespace {

// The address given to the conversions. It shows up in the expected texts as @401000 and is the
// base of the rip-relative result below.
const std::uint64_t at = 0x401000;

// Decodes only the first instruction of the bytes. The decoder reads from the caller's vector,
// which must stay alive until decode() returns.
Brennac::Instruction decodeOne(Architecture arch, const std::vector<unsigned char> &bytes) {
    Brennac::InstructionDecoder d(bytes.data(), bytes.size(), arch);
    return d.decode();
}

// Runs a new converter on one decoded instruction. The function and block default to null for
// tests that look only at the text.
std::vector<Assignment::Ptr> convert(Architecture arch, const std::vector<unsigned char> &bytes,
                                     Varnel::Function *f = nullptr, Varnel::Block *b = nullptr) {
    std::vector<Assignment::Ptr> out;
    AssignmentConverter(false, false).convert(decodeOne(arch, bytes), at, f, b, out);
    return out;
}

// Each assignment's text; a store's address tree follows after " at ".
std::vector<std::string> texts(const std::vector<Assignment::Ptr> &as) {
    std::vector<std::string> out;
    // The tree of an output is appended only when there is one, so register outputs, which have
    // none, print as the plain assignment.
    for (const Assignment::Ptr &a : as)
        out.push_back(a->format() + (a->out().tree() ? " at " + a->out().tree()->format() : ""));
    return out;
}

// The sequence matters, since the expected texts are compared in order. A row whose instruction
// leaves a flag alone spells out its own shorter list, as inc does without cf.
const std::string flags6 = "of,sf,zf,af,pf,cf";

// Extends head with one expected assignment for each comma-separated flag name, all having the
// same inputs. Head holds what must come before the flags.
std::vector<std::string> withFlags(std::vector<std::string> head, const std::string &names,
                                   const std::string &inputs) {
    std::string::size_type from = 0;
    // For "of,sf" the first pass takes "of" and moves to 3; the second finds no comma, takes the
    // rest up to 5 and moves to 6, which is past the size and ends the loop. The last name
    // therefore needs no trailing comma.
    while (from <= names.size()) {
        std::string::size_type comma = names.find(',', from);
        if (comma == std::string::npos)
            comma = names.size();
        head.push_back("x86::" + names.substr(from, comma - from) + "@401000(" + inputs + ")");
        from = comma + 1;
    }
    return head;
}

TEST(AssignmentConverter, AssignmentsOfInstructions) {
    // The constant is -8 as an unsigned 64-bit number, 2^64 - 8, so the tree reads as the old
    // stack pointer minus 8. The 32-bit push row has 4294967292, which is 2^32 - 4, for the same
    // reason.
    const std::string rsp8 = "<add>(<V(x86_64::rsp:401000)>,<18446744073709551608:64>,)";
    // A memory address that depends on a general register such as rdi becomes H[0x0], while a
    // constant one keeps its value: the rip-relative load gives 0x401000 + 7 bytes of instruction
    // + 0x10 = 0x401017. Addresses based on the stack or frame pointer become S[0,offset] from the
    // displacement, so -8(%rbp) and the slot written by a push both appear as S[0,-8].
    const struct {
        const char *what;
        Architecture arch;
        std::vector<unsigned char> bytes;
        // The texts in the order the converter must produce them. An empty list means that the
        // instruction, or the undecodable bytes, give no assignment at all.
        std::vector<std::string> expected;
    } rows[] = {
        {"table read: index and base registers and the heap", Arch_x86_64, {0x48, 0x63, 0x04, 0xba},
         {"x86_64::rax@401000(x86_64::rdx,x86_64::rdi,H[0x0])"}},
        {"rip-relative lea reads no register", Arch_x86_64, {0x48, 0x8d, 0x15, 0x10, 0, 0, 0},
         {"x86_64::rdx@401000()"}},
        {"absolute load reads the heap at its address", Arch_x86_64, {0x8b, 0x04, 0x25, 0x00, 0x20, 0, 0},
         {"x86_64::rax@401000(H[0x2000])"}},
        {"rip-relative load reads the heap at its address", Arch_x86_64, {0x48, 0x8b, 0x05, 0x10, 0, 0, 0},
         {"x86_64::rax@401000(H[0x401017])"}},
        {"32-bit write names the full register", Arch_x86_64, {0x89, 0xf8}, {"x86_64::rax@401000(x86_64::rdi)"}},
        {"byte registers name the full register", Arch_x86_64, {0x40, 0x88, 0xfe}, {"x86_64::rsi@401000(x86_64::rdi)"}},
        {"high byte names the full register", Arch_x86_64, {0x88, 0xe3}, {"x86_64::rbx@401000(x86_64::rax)"}},
        {"compare writes only flags", Arch_x86_64, {0x48, 0x83, 0xff, 0x06},
         withFlags({}, flags6, "x86_64::rdi")},
        {"add writes its register before the flags", Arch_x86_64, {0x48, 0x01, 0xd0},
         withFlags({"x86_64::rax@401000(x86_64::rax,x86_64::rdx)"}, flags6, "x86_64::rax,x86_64::rdx")},
        {"inc keeps the carry", Arch_x86_64, {0xff, 0xc0},
         withFlags({"x86_64::rax@401000(x86_64::rax)"}, "of,sf,zf,af,pf", "x86_64::rax")},
        {"conditional jump: the instruction pointer from the flags", Arch_x86_64, {0x77, 0x10},
         {"x86_64::rip@401000(x86::of,x86::sf,x86::zf,x86::pf,x86::cf)"}},
        {"indirect jump through a register", Arch_x86_64, {0xff, 0xe0}, {"x86_64::rip@401000(x86_64::rax)"}},
        {"notrack jump", Arch_x86_64, {0x3e, 0xff, 0xe0}, {"x86_64::rip@401000(x86_64::rax)"}},
        {"indirect jump through a table", Arch_x86_64, {0xff, 0x24, 0xc5, 0x00, 0x10, 0x40, 0x00},
         {"x86_64::rip@401000(x86_64::rax,H[0x0])"}},
        {"push: stack pointer, then the slot below it", Arch_x86_64, {0x55},
         {"x86_64::rsp@401000(x86_64::rsp)", "S[0,-8]@401000(x86_64::rbp,x86_64::rsp) at " + rsp8}},
        {"pop reads the stack top", Arch_x86_64, {0x5d},
         {"x86_64::rbp@401000(x86_64::rsp,S[0,0])", "x86_64::rsp@401000(x86_64::rsp)"}},
        {"call: target first, then the return address slot", Arch_x86_64, {0xe8, 0, 0, 0, 0},
         {"x86_64::rip@401000()", "x86_64::rsp@401000(x86_64::rsp)", "S[0,-8]@401000(x86_64::rsp) at " + rsp8}},
        {"return", Arch_x86_64, {0xc3}, {"x86_64::rip@401000(x86_64::rsp,S[0,0])", "x86_64::rsp@401000(x86_64::rsp)"}},
        {"return with a count", Arch_x86_64, {0xc2, 0x08, 0x00},
         {"x86_64::rip@401000(x86_64::rsp,S[0,0])", "x86_64::rsp@401000(x86_64::rsp)"}},
        {"leave: frame from its slot, stack from the frame", Arch_x86_64, {0xc9},
         {"x86_64::rbp@401000(x86_64::rbp,x86_64::rsp,S[0,0])", "x86_64::rsp@401000(x86_64::rbp)"}},
        {"spill to the frame", Arch_x86_64, {0x48, 0x89, 0x45, 0xf8},
         {"S[0,-8]@401000(x86_64::rbp,x86_64::rax) at <add>(<V(x86_64::rbp:401000)>,<18446744073709551608:64>,)"}},
        {"reload from the frame", Arch_x86_64, {0x48, 0x8b, 0x45, 0xf8}, {"x86_64::rax@401000(x86_64::rbp,S[0,-8])"}},
        {"store to the heap", Arch_x86_64, {0x89, 0x07},
         {"H[0x0]@401000(x86_64::rdi,x86_64::rax) at <V(x86_64::rdi:401000)>"}},
        {"xchg writes both registers", Arch_x86_64, {0x48, 0x87, 0xc3},
         {"x86_64::rbx@401000(x86_64::rbx,x86_64::rax)", "x86_64::rax@401000(x86_64::rbx,x86_64::rax)"}},
        {"setz writes the full register from the flags", Arch_x86_64, {0x0f, 0x94, 0xc0},
         {"x86_64::rax@401000(x86::of,x86::sf,x86::zf,x86::pf,x86::cf)"}},
        {"nop writes nothing", Arch_x86_64, {0x0f, 0x1f, 0x44, 0x00, 0x00}, {}},
        {"endbr64 writes nothing", Arch_x86_64, {0xf3, 0x0f, 0x1e, 0xfa}, {}},
        {"invalid bytes give nothing", Arch_x86_64, {0x06}, {}},
        {"32-bit code: push", Arch_x86, {0x55},
         {"x86::esp@401000(x86::esp)",
          "S[0,-4]@401000(x86::ebp,x86::esp) at <add>(<V(x86::esp:401000)>,<4294967292:32>,)"}},
        {"32-bit code: a 16-bit write names the full register", Arch_x86, {0x66, 0x89, 0xc8},
         {"x86::eax@401000(x86::ecx)"}},
        {"32-bit code: a table jump", Arch_x86, {0xff, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00},
         {"x86::eip@401000(x86::eax,H[0x0])"}},
    };
    // Whole vectors are compared, so a missing, additional or misplaced assignment fails its row,
    // as does a wrong address tree on a store.
    for (const auto &row : rows)
        EXPECT_EQ(texts(convert(row.arch, row.bytes)), row.expected) << row.what;
}

TEST(AssignmentConverter, AssignmentsShareOneCopyOfTheInstructionAndKeepTheirContext) {
    // Made-up addresses that the conversion only has to carry along. Nothing may dereference them.
    Varnel::Function *f = reinterpret_cast<Varnel::Function *>(0x1000);
    Varnel::Block *b = reinterpret_cast<Varnel::Block *>(0x2000);
    std::vector<Assignment::Ptr> as = convert(Arch_x86_64, {0x48, 0x01, 0xd0}, f, b);
    // One assignment for rax and one for each of the six flags.
    ASSERT_EQ(as.size(), 7u);
    for (const Assignment::Ptr &a : as) {
        // This compares the pointers, not the instructions: the assignments must share a single
        // copy.
        EXPECT_EQ(a->insn(), as[0]->insn());
        EXPECT_EQ(a->addr(), at);
        EXPECT_EQ(a->func(), f);
        EXPECT_EQ(a->block(), b);
    }
    // Without this check the pointer comparison above would also succeed if all the pointers were
    // null.
    ASSERT_TRUE(as[0]->insn());
    EXPECT_EQ(as[0]->insn()->format(), "add %rdx,%rax");
    // The memory regions carry the access width in bits; registers none.
    std::vector<Assignment::Ptr> load = convert(Arch_x86_64, {0x0f, 0xb6, 0x04, 0x07}, f, b);
    ASSERT_EQ(load.size(), 1u);
    EXPECT_EQ(load[0]->out().size(), 0u);
    // The memory read comes last, after the registers that form its address, so back() is the
    // memory region. The instruction loads one byte, hence 8 bits.
    EXPECT_EQ(load[0]->inputs().back().size(), 8u);
    EXPECT_EQ(load[0]->inputs().back().absloc().type(), Absloc::Heap);
    std::vector<Assignment::Ptr> spill = convert(Arch_x86_64, {0x48, 0x89, 0x45, 0xf8}, f, b);
    ASSERT_EQ(spill.size(), 1u);
    EXPECT_EQ(spill[0]->out().size(), 64u);
    // A stack location carries the function it was converted for, which keeps equal offsets in
    // different functions apart.
    EXPECT_EQ(spill[0]->out().absloc().func(), f);
}

TEST(AssignmentConverter, ConvertReplacesWhatTheVectorHeldAndOtherArchitecturesGiveNothing) {
    // A push leaves two assignments in the vector. Finding exactly one after the next conversion
    // shows that the old ones were dropped and not added to.
    std::vector<Assignment::Ptr> out = convert(Arch_x86_64, {0x55});
    AssignmentConverter(false, false).convert(decodeOne(Arch_x86_64, {0x89, 0xf8}), at, nullptr, nullptr, out);
    EXPECT_EQ(out.size(), 1u);
    const std::vector<unsigned char> word = {0x1f, 0x20, 0x03, 0xd5}; // an AArch64 nop
    // This architecture has neither rules nor, at this point, a script. The vector must still be
    // emptied, or the caller would take the previous instruction's assignment for this one's.
    AssignmentConverter(false, false).convert(decodeOne(Arch_aarch64, word), at, nullptr, nullptr, out);
    EXPECT_TRUE(out.empty());
    AssignmentConverter(false, false).convert(Brennac::Instruction(), at, nullptr, nullptr, out);
    EXPECT_TRUE(out.empty());
}

// A script states the assignments of an architecture without rules here, and only of such an
// architecture.
TEST(AssignmentConverter, AScriptSpeaksForAnArchitectureWithoutRulesOnly) {
    const AbsRegion x0((Absloc(aarch64::x0))), x1((Absloc(aarch64::x1)));
    // Records the address of every call to the script, so the test can tell which conversions
    // consulted it.
    std::vector<std::uint64_t> asked;
    // The lambda refers to this test's local variables, so it has to be uninstalled before the
    // test returns.
    auto script = [&](const Brennac::Instruction &, std::uint64_t addr) {
        asked.push_back(addr);
        // A script supplies only outputs with their inputs: here x0 made from x1, then x1 made
        // from nothing.
        return std::vector<AssignmentConverter::ScriptedAssignment>{{x0, {x1}}, {x1, {}}};
    };
    // Installing returns the script that was there before, which is empty the first time.
    AssignmentConverter::Script before = AssignmentConverter::setScript(Arch_aarch64, script);
    EXPECT_FALSE(before) << "none is installed at first";
    // Installing for x86-64 is accepted, but the conversion below still goes by the built-in
    // rules.
    EXPECT_FALSE(AssignmentConverter::setScript(Arch_x86_64, script));

    Varnel::Function *f = reinterpret_cast<Varnel::Function *>(0x1000);
    Varnel::Block *b = reinterpret_cast<Varnel::Block *>(0x2000);
    std::vector<Assignment::Ptr> arm = convert(Arch_aarch64, {0x1f, 0x20, 0x03, 0xd5}, f, b);
    EXPECT_EQ(texts(convert(Arch_x86_64, {0x48, 0x89, 0xf8})),
              (std::vector<std::string>{"x86_64::rax@401000(x86_64::rdi)"}));
    // Two conversions ran and only one address was recorded, so the x86-64 instruction never
    // reached the script.
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{at}));
    ASSERT_EQ(arm.size(), 2u);
    EXPECT_EQ(arm[0]->out(), x0);
    EXPECT_EQ(arm[0]->inputs(), (std::vector<AbsRegion>{x1}));
    EXPECT_EQ(arm[1]->out(), x1);
    for (const Assignment::Ptr &a : arm) {
        // The converter adds the instruction copy, address, function and block itself, and
        // scripted assignments share one copy just as the built-in ones do.
        ASSERT_TRUE(a->insn());
        EXPECT_EQ(a->insn(), arm[0]->insn());
        EXPECT_EQ(a->addr(), at);
        EXPECT_EQ(a->func(), f);
        EXPECT_EQ(a->block(), b);
    }

    // An empty script uninstalls. The installation outlives the converters, which convert() makes
    // anew for each call, so leaving it in place would change what later tests see.
    AssignmentConverter::setScript(Arch_x86_64, AssignmentConverter::Script());
    // The true result is the script being taken out, which shows that it was still in force until
    // here.
    EXPECT_TRUE(AssignmentConverter::setScript(Arch_aarch64, AssignmentConverter::Script()));
    EXPECT_TRUE(convert(Arch_aarch64, {0x1f, 0x20, 0x03, 0xd5}).empty());
}

} // namespace
