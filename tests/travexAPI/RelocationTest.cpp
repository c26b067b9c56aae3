// The relocation widgets: the bytes of the program-counter code (live and rewritten, x86 and
// x86-64) read back with llvm-mc, the stack-displacement patch, the trackers, the callback
// widget, the transformer and the edge lists.
#include "InstructionDecoder.h"
#include "PCWidget.h"
#include "Register.h"
#include "RelocationWidgets.h"
#include "Transformer.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Relocation;
typedef std::vector<unsigned char> Bytes;

namespace {

// llvm-mc's reading of the bytes: one line per instruction, comments dropped, blanks squeezed.
std::vector<std::string> disassemble(const Bytes &bytes, Architecture arch) {
    // Only hex digits, blanks and 'x' go between the single quotes, so the shell has nothing to
    // expand. For callBytes the command starts echo '0xe8 0x10 0x00 0x00 0x00 '.
    std::string cmd = std::string("echo '");
    for (unsigned char b : bytes) {
        // Each byte takes five characters and a terminator, for example "0xe8 ", so eight bytes of
        // room are enough.
        char h[8];
        std::snprintf(h, sizeof h, "0x%02x ", b);
        cmd += h;
    }
    cmd += "' | llvm-mc --disassemble -triple=";
    cmd += arch == Arch_x86 ? "i386-linux-gnu" : "x86_64-linux-gnu";
    // With stderr merged in, a decoding warning or a missing llvm-mc turns up as extra lines and
    // fails the comparison instead of vanishing.
    cmd += " 2>&1";
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    // An empty result can't equal the expected text of a row, so a failed popen shows as a test
    // failure.
    if (!p)
        return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // Without a '#', find gives npos and substr keeps the whole line.
        s = s.substr(0, s.find('#'));
        std::string squeezed;
        for (char c : s)
            if (c == '\t' || c == ' ' || c == '\n') {
                // A blank is added only after a non-blank, which drops leading tabs and folds
                // runs: "\tpushl\t$261\n" becomes "pushl $261 ". The newline counts as a blank
                // too, and the loop below strips what it leaves at the end.
                if (!squeezed.empty() && squeezed.back() != ' ')
                    squeezed += ' ';
            } else {
                squeezed += c;
            }
        while (!squeezed.empty() && squeezed.back() == ' ')
            squeezed.pop_back();
        // The section directive llvm-mc prints is not an instruction, and lines that held only a
        // comment or blanks are empty by now.
        if (!squeezed.empty() && squeezed != ".text")
            out.push_back(squeezed);
    }
    pclose(p);
    return out;
}

// Decodes just the first instruction in the bytes; the architecture decides how the same bytes are
// read.
Brennac::Instruction decode(const Bytes &bytes, Architecture arch) {
    return Brennac::InstructionDecoder(bytes.data(), bytes.size(), arch).decode();
}

using WidgetLayout::Block;
using WidgetLayout::laidOut;

// The length matters here, not the displacement: the program counter the widgets must produce is
// the call's address plus 5, and the 0x10 appears in none of the expected bytes.
const Bytes callBytes = {0xe8, 0x10, 0x00, 0x00, 0x00}; // call, 5 bytes

} // namespace

// Live code can hold the original program counter as a constant: 0x100 + 5 = 0x105 = 261.
// Rewritten code may run elsewhere, so it calls the next instruction to push its own address and
// adds the difference: with base 0x1fb the call pushes 0x200, and 0x105 - 0x200 = -251, encoded 05
// ff ff ff. The 32-bit listing shows that same value unsigned, as 4294967045. The register forms
// then pop the sum.
TEST(PCWidgetCode, BytesOfEachFormReadBackAsTheIntendedInstructions) {
    struct Row {
        const char *name;
        Architecture arch;
        bool live;
        // addr is where the original call stood and base is where the new code is laid out. The
        // live rows embed addr + 5 and don't depend on base.
        Address addr, base;
        // A default Absloc asks for the value on the stack, a register Absloc for the value in
        // that register.
        Absloc to;
        Bytes bytes;
        // On x86-64 a push takes only 32 bits, so 0x123456789 goes out as pushq of the low half,
        // 0x23456789 = 591751049, and a movl of the high half, 1, to 4(%rsp). The r9 rows check
        // the prefix that high registers need: 0x49 instead of 0x48 on the move, and an extra 0x41
        // before the pop.
        std::vector<std::string> text;
    } rows[] = {
        {"x86 live push", Arch_x86, true, 0x100, 0x1000, Absloc(), {0x68, 0x05, 0x01, 0x00, 0x00}, {"pushl $261"}},
        {"x86 live register", Arch_x86, true, 0x100, 0x1000, Absloc(x86::ebx), {0xbb, 0x05, 0x01, 0x00, 0x00},
         {"movl $261, %ebx"}},
        {"x86 rewritten push", Arch_x86, false, 0x100, 0x1fb,
         Absloc(), {0xe8, 0, 0, 0, 0, 0x81, 0x04, 0x24, 0x05, 0xff, 0xff, 0xff}, {"calll 0", "addl $4294967045, (%esp)"}},
        {"x86 rewritten register", Arch_x86, false, 0x100, 0x1fb, Absloc(x86::eax),
         {0xe8, 0, 0, 0, 0, 0x81, 0x04, 0x24, 0x05, 0xff, 0xff, 0xff, 0x58}, {"calll 0", "addl $4294967045, (%esp)", "popl %eax"}},
        {"x86-64 live push", Arch_x86_64, true, 0x123456784, 0x1000, Absloc(),
         {0x68, 0x89, 0x67, 0x45, 0x23, 0xc7, 0x44, 0x24, 0x04, 0x01, 0x00, 0x00, 0x00},
         {"pushq $591751049", "movl $1, 4(%rsp)"}},
        {"x86-64 live register", Arch_x86_64, true, 0x123456784, 0x1000, Absloc(x86_64::rbx),
         {0x48, 0xbb, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00}, {"movabsq $4886718345, %rbx"}},
        {"x86-64 live high register", Arch_x86_64, true, 0x123456784, 0x1000, Absloc(x86_64::r9),
         {0x49, 0xb9, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00}, {"movabsq $4886718345, %r9"}},
        {"x86-64 rewritten push", Arch_x86_64, false, 0x100, 0x1fb, Absloc(),
         {0xe8, 0, 0, 0, 0, 0x48, 0x81, 0x04, 0x24, 0x05, 0xff, 0xff, 0xff}, {"callq 0", "addq $-251, (%rsp)"}},
        {"x86-64 rewritten register", Arch_x86_64, false, 0x100, 0x1fb, Absloc(x86_64::rdx),
         {0xe8, 0, 0, 0, 0, 0x48, 0x81, 0x04, 0x24, 0x05, 0xff, 0xff, 0xff, 0x5a}, {"callq 0", "addq $-251, (%rsp)", "popq %rdx"}},
        {"x86-64 rewritten high register", Arch_x86_64, false, 0x100, 0x1fb, Absloc(x86_64::r9),
         {0xe8, 0, 0, 0, 0, 0x48, 0x81, 0x04, 0x24, 0x05, 0xff, 0xff, 0xff, 0x41, 0x59},
         {"callq 0", "addq $-251, (%rsp)", "popq %r9"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PCWidget::Ptr w = PCWidget::create(decode(callBytes, r.arch), r.addr, r.to);
        Bytes got = laidOut(*w, r.arch, r.live, r.base);
        // The bytes are compared as well as the text, since different encodings can disassemble to
        // the same instruction.
        EXPECT_EQ(got, r.bytes);
        EXPECT_EQ(disassemble(got, r.arch), r.text);
        // Only the rewritten forms are checked against estimate. The expected lengths are 12 and
        // 13 on x86, and 13, 14 and 15 on x86-64, where the pop of r9 takes one byte more than the
        // pop of rdx.
        if (!r.live) {
            // The reserve the layout is planned with is what apply writes.
            IPPatch patch(r.to.type() == Absloc::Register ? IPPatch::Reg : IPPatch::Push, r.addr, 0, w->insn_, nullptr, nullptr);
            bool upcast;
            // The patch wants the machine's register number, not the Absloc's register. The push
            // form has none and passes -1, which the Reg form refuses.
            patch.reg = r.to.type() == Absloc::Register ? convertRegID(r.to.reg(), upcast) : -1;
            codeGen templ(16, r.arch);
            EXPECT_EQ(patch.estimate(templ), got.size());
        }
    }
}

// The add instruction carries a signed 32-bit immediate. Here the difference is 0x300001005 -
// 0x1005 = 0x300000000, which doesn't fit, so the layout must fail without leaving a partial
// sequence such as a call that has already pushed.
TEST(PCWidgetCode, ADifferenceBeyondThirtyTwoBitsEmitsNothing) {
    PCWidget::Ptr w = PCWidget::create(decode(callBytes, Arch_x86_64), 0x300001000, Absloc());
    // Starts as true so that the check below passes only if laidOut reports the failure itself.
    bool ok = true;
    EXPECT_TRUE(laidOut(*w, Arch_x86_64, false, 0x1000, &ok).empty());
    EXPECT_FALSE(ok);
}

// The debug text prints its numbers in hex, so register 12 appears as "c", and the target address
// it names is the call's own address, without the 5 added.
TEST(PCWidgetCode, ThePatchsDebugLines) {
    Block b;
    IPPatch patch(IPPatch::Reg, 0x4010ab, 12, decode(callBytes, Arch_x86_64), &b.block, &b.func);
    codeGen gen(32, Arch_x86_64, 0x7000);
    // This switch is global. The checks up to the reset are EXPECTs, which carry on after a
    // failure, so the switch is turned off again and later tests stay quiet.
    trx_debug_reloc = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(patch.apply(gen, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    trx_debug_reloc = 0;
    EXPECT_EQ(err, "\t\t IPPatch::apply\n\t\t\t Generating IPPatch for target address 4010ab, CodeGen current "
                   "address 7000 and register number c\n");
    // Only the last instruction is of interest: the pop shows that register number 12 became %r12.
    EXPECT_EQ(disassemble(gen.bytes(), Arch_x86_64).back(), "popq %r12");
}

// EXPECT_DEATH matches the text of the failed assertion, so these tests need a build with
// assertions enabled, and rewording a condition means changing the pattern here. Each statement
// runs in a child process, which leaves gen and buffer untouched for the next one.
TEST(PCWidgetCodeDeathTest, ViolatedPreconditions) {
    Block b;
    codeGen gen(32, Arch_x86);
    Brennac::Instruction insn = decode(callBytes, Arch_x86);
    IPPatch noRegister(IPPatch::Reg, 0x100, -1, insn, &b.block, &b.func);
    EXPECT_DEATH(noRegister.apply(gen, nullptr), "reg != \\(Register\\) -1");
    // 32-bit x86 has eight general registers, numbered 0 to 7, so 9 can't be encoded.
    IPPatch high(IPPatch::Reg, 0x100, 9, insn, &b.block, &b.func);
    EXPECT_DEATH(high.apply(gen, nullptr), "reg < 8");
    // The cast picks the Absloc constructor for an address, giving a location that is neither a
    // register nor the default.
    PCWidget::Ptr w = PCWidget::create(insn, 0x100, Absloc(std::uint64_t(0x10)));
    CodeBuffer buffer;
    EXPECT_DEATH(w->PCtoReg(gen, &b.rb, buffer), "type_ == Register");
    codeGen ppc(16, Arch_ppc32);
    PCProcess process;
    AddressSpace as;
    as.process = &process;
    ppc.setAddrSpace(&as);
    EXPECT_DEATH(w->PCtoReturnAddr(ppc, &b.rb, buffer), "Unimplemented architecture");
}

// A displacement from -128 to 127 fits in one byte, a larger one needs four, and the ModRM byte
// says which follows. -0x400 turns 0x45 into 0x85 and the instruction grows from 3 to 6 bytes;
// 0x100 changed to 0x10 turns 0x84 into 0x44 and shrinks it from 8 to 5. The VEX row sits on the
// edge with -128. What lies around the displacement, such as prefixes, the SIB byte or a trailing
// immediate, must come through unchanged.
TEST(StackModWidgetPatch, RewritesTheDisplacementOrKeepsTheBytes) {
    struct Row {
        const char *name;
        Bytes insn;
        long newDisp;
        // Whether the generator is in modified-stack-frame mode. With false the original bytes are
        // kept even though newDisp differs, as in the first row.
        bool mode;
        Bytes out;
        std::vector<std::string> text;
    } rows[] = {
        {"kept", {0x89, 0x45, 0xec}, -0x40, false, {0x89, 0x45, 0xec}, {"movl %eax, -20(%rbp)"}},
        {"disp8", {0x89, 0x45, 0xec}, -0x40, true, {0x89, 0x45, 0xc0}, {"movl %eax, -64(%rbp)"}},
        {"grows to disp32", {0x89, 0x45, 0xec}, -0x400, true, {0x89, 0x85, 0x00, 0xfc, 0xff, 0xff}, {"movl %eax, -1024(%rbp)"}},
        {"shrinks to disp8", {0x48, 0x8b, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 0x10, true, {0x48, 0x8b, 0x44, 0x24, 0x10},
         {"movq 16(%rsp), %rax"}},
        {"immediate after", {0xc7, 0x45, 0xf8, 0x07, 0x00, 0x00, 0x00}, -0x30, true, {0xc7, 0x45, 0xd0, 0x07, 0x00, 0x00, 0x00},
         {"movl $7, -48(%rbp)"}},
        {"two-byte opcode", {0x0f, 0xb6, 0x45, 0xf0}, -0x20, true, {0x0f, 0xb6, 0x45, 0xe0}, {"movzbl -32(%rbp), %eax"}},
        {"VEX", {0xc5, 0xf8, 0x11, 0x45, 0xe0}, -0x80, true, {0xc5, 0xf8, 0x11, 0x45, 0x80}, {"vmovups %xmm0, -128(%rbp)"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StackModWidget::Ptr w = StackModWidget::create(decode(r.insn, Arch_x86_64), 0x401000, r.newDisp, Arch_x86_64);
        Block b;
        CodeBuffer buffer;
        codeGen templ(16, Arch_x86_64);
        ASSERT_TRUE(w->generate(templ, &b.rb, buffer));
        codeGen out(64, Arch_x86_64, 0x500000);
        // Must be set before layout, because layout is what applies the patch and the patch reads
        // the mode from the generator.
        out.setModifiedStackFrame(r.mode);
        ASSERT_TRUE(buffer.layout(out));
        EXPECT_EQ(out.bytes(), r.out);
        EXPECT_EQ(disassemble(out.bytes(), Arch_x86_64), r.text);
        // The tracker maps every byte back to the original instruction.
        TrackerElement *t = buffer.pieces.at(0).tracker;
        EXPECT_EQ(t->type(), 1);
        EXPECT_TRUE(t->mergeable());
        EXPECT_EQ(t->origToReloc(0x401000), 0x500000u);
        for (Address a = 0x500000; a < 0x500000 + r.out.size(); ++a)
            EXPECT_EQ(t->relocToOrig(a), 0x401000u);
        // The estimate is the original instruction's length whatever the patch writes: 3 for the
        // row that grows to 6 bytes.
        EXPECT_EQ(buffer.estimate(templ), r.insn.size());
    }
}

TEST(StackModWidgetPatch, TextsAndTheDebugLine) {
    StackModWidget::Ptr w = StackModWidget::create(decode({0x89, 0x45, 0xec}, Arch_x86_64), 0x401a2b, -8, Arch_x86_64);
    // Taken from the decoder, so the test pins the text around the instruction and not the
    // decoder's own formatting.
    std::string text = decode({0x89, 0x45, 0xec}, Arch_x86_64).format(0);
    EXPECT_EQ(w->format(), "MemRel(" + text + ")");
    EXPECT_EQ(w->addr(), 0x401a2bu);
    EXPECT_EQ(w->size(), 3u);
    Block b;
    CodeBuffer buffer;
    codeGen templ(16, Arch_x86_64);
    trx_debug_reloc = 1;
    testing::internal::CaptureStderr();
    w->generate(templ, &b.rb, buffer);
    codeGen out(16, Arch_x86_64, 0x1000);
    // The generator is still in its default mode here, so this layout yields the "Preserving orig"
    // line. The patch applied directly after the mode is switched on yields "Calling modifyDisp".
    buffer.layout(out);
    out.setModifiedStackFrame(true);
    StackModPatch(decode({0x89, 0x45, 0xec}, Arch_x86_64), -8, Arch_x86_64, 0x401a2b).apply(out, &buffer);
    std::string err = testing::internal::GetCapturedStderr();
    trx_debug_reloc = 0;
    // The new displacement is printed as a 64-bit hex value, so -8 reads fffffffffffffff8.
    EXPECT_EQ(err, "  Generating a stackframe-sensitive memory access (" + text + ",401a2b, newDisp fffffffffffffff8)\n"
                   "  Preserving orig\n  Calling modifyDisp\n");
    // The stream prints decimal again afterwards.
    EXPECT_EQ(std::cerr.flags() & std::ios::basefield, std::ios::dec);
}

TEST(StackModWidgetPatchDeathTest, ViolatedPreconditions) {
    Brennac::Instruction insn = decode({0x89, 0x45, 0xec}, Arch_x86_64);
    EXPECT_DEATH(StackModWidget::create(insn, 0, -8, Arch_x86_64), "addr");
    func_instance f(nullptr);
    EXPECT_DEATH(EmulatorTracker(0x10, nullptr, &f), "block_");
    block_instance b;
    EmulatorTracker t(0x10, &b, &f);
    // With these two calls the tracker covers 0x100 to 0x102. The checks below probe one address
    // before that range and one just past it, and 0x11 is an original address other than its own
    // 0x10.
    t.setReloc(0x100);
    t.setSize(3);
    EXPECT_DEATH(t.origToReloc(0x11), "orig == orig_");
    EXPECT_DEATH(t.relocToOrig(0xff), "reloc >= reloc_");
    EXPECT_DEATH(t.relocToOrig(0x103), "reloc < \\(reloc_ \\+ size_\\)");
}

TEST(StackModWidgetPatch, ALengthTheDecoderReadsDifferentlyIsRefused) {
    // The instruction claims four bytes of a three-byte store: copying four would corrupt the
    // layout.
    const unsigned char raw[] = {0x89, 0x45, 0xec, 0x90};
    // Combines the operation of the real three-byte store with a claimed length of 4 and the raw
    // bytes, so only a fresh decoding of those bytes can reveal the mismatch.
    Brennac::Instruction insn(Brennac::Instruction(decode({0x89, 0x45, 0xec}, Arch_x86_64).getOperation(), 4, raw, Arch_x86_64));
    StackModPatch patch(insn, -8, Arch_x86_64, 0x1000);
    codeGen out(16, Arch_x86_64, 0x1000);
    EXPECT_FALSE(patch.apply(out, nullptr));
    // The refusal has to come before any byte is written, so the caller's buffer is left as it
    // was.
    EXPECT_EQ(out.used(), 0u);
}

namespace {

struct Stub : Patch {
    bool apply(codeGen &gen, CodeBuffer *) override {
        unsigned char *p = gen.cur_ptr();
        *p++ = 0xcc;
        // Writing through the pointer doesn't advance the generator; update tells it where the
        // code now ends. The one byte written agrees with estimate.
        gen.update(p);
        return true;
    }
    unsigned estimate(codeGen &) override { return 1; }
};

// Gives scripted answers by order of call, so answers needs an entry for every block that is
// processed.
struct Recording : Transformer {
    std::vector<bool> answers;
    std::vector<int> seen;
    bool process(RelocBlock *b, RelocGraph *) override {
        // Recorded before the answer is looked up, which makes size() - 1 the index of the current
        // call and puts the failing block in the list too.
        seen.push_back(b->id());
        return answers[seen.size() - 1];
    }
};

// Counts destructions through a reference, so the counter must outlive the edges.
struct End : TargetInt {
    explicit End(int &d) : deleted(d) {}
    ~End() override { ++deleted; }
    int &deleted;
};

} // namespace

TEST(CallbackWidgetAndGraphs, TheCallbackAddsItsPatchWithoutATracker) {
    Stub *stub = new Stub;
    CallbackWidget::Ptr w = CallbackWidget::create(stub);
    EXPECT_EQ(w->format(), "CallbackWidget()");
    EXPECT_EQ(w->tracker(), nullptr);
    EXPECT_EQ(w->addr(), 0u);
    EXPECT_EQ(w->size(), 0u);
    EXPECT_FALSE(w->insn().isValid());
    Block b;
    CodeBuffer buffer;
    codeGen templ(16);
    EXPECT_TRUE(w->generate(templ, &b.rb, buffer));
    ASSERT_EQ(buffer.pieces.size(), 1u);
    EXPECT_EQ(buffer.pieces[0].patch, stub);
    EXPECT_EQ(buffer.pieces[0].tracker, nullptr);
    w.reset(); // the widget does not own the patch; the buffer does now
    codeGen out(16);
    EXPECT_TRUE(buffer.layout(out));
    EXPECT_EQ(out.bytes(), Bytes{0xcc});
}

// The chain is -3, 5, 6. When 5 fails, 6 is never seen although its answer would be true, and the
// message names the block that failed.
TEST(CallbackWidgetAndGraphs, TheTransformerStopsAtTheFirstFailure) {
    struct Row {
        std::vector<bool> answers;
        bool result;
        std::vector<int> seen;
        const char *err;
    } rows[] = {
        {{true, false, true}, false, {-3, 5}, "Failed to transform trace 5\n"},
        {{true, true, true}, true, {-3, 5, 6}, ""},
        {{}, true, {}, ""},
    };
    for (const Row &r : rows) {
        block_instance bi;
        func_instance fi(nullptr);
        RelocBlock b1(-3, &bi, &fi), b2(5, &bi, &fi), b3(6, &bi, &fi);
        b1.setNext(&b2);
        b2.setNext(&b3);
        RelocGraph g;
        // No answers stands for an empty graph: head is left unset, process is never called, and
        // the result is still success.
        if (!r.answers.empty())
            g.head = &b1;
        Recording t;
        t.answers = r.answers;
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.processGraph(&g), r.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
        EXPECT_EQ(t.seen, r.seen);
    }
}

// The list only links edges: erase takes one out without freeing it, and erasing an edge that
// isn't in the list changes nothing. Deleting an edge frees the ends it has, two for a and one
// each for b and c, which makes the 4 at the end.
TEST(CallbackWidgetAndGraphs, EdgeListsFindEraseAndEdgesFreeTheirEnds) {
    int deleted = 0;
    RelocEdge *a = new RelocEdge(new End(deleted), new End(deleted), Varnel::FALLTHROUGH);
    RelocEdge *b = new RelocEdge(new End(deleted), nullptr, Varnel::COND_TAKEN);
    RelocEdge *c = new RelocEdge(nullptr, new End(deleted), Varnel::COND_TAKEN);
    RelocEdge other(nullptr, nullptr, Varnel::CALL);
    RelocEdges list;
    for (RelocEdge *e : {a, b, c})
        list.push_back(e);
    // Both b and c are COND_TAKEN; find returns the one added first, and c only once b has been
    // erased.
    EXPECT_EQ(list.find(Varnel::COND_TAKEN), b);
    EXPECT_TRUE(list.contains(Varnel::FALLTHROUGH));
    EXPECT_FALSE(list.contains(Varnel::CALL));
    EXPECT_EQ(list.find(Varnel::RET), nullptr);
    list.erase(&other);
    EXPECT_EQ(list.count, 3u);
    list.erase(b);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.find(Varnel::COND_TAKEN), c);
    EXPECT_EQ(deleted, 0);
    for (RelocEdge *e : {a, b, c})
        delete e;
    EXPECT_EQ(deleted, 4);
}
