// x86 and x86-64 decoding through the front end: lengths, identities and AT&T text of a table
// of encodings, the use of operands, and the safety rules at the end of a range.
#include "BinaryFunction.h"
#include "Dereference.h"
#include "InstructionDecoder.h"
#include "Register.h"

#include "entryIDs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

std::vector<unsigned char> hex(const std::string &text) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Decodes the bytes from a heap buffer of exactly their size, so that any read past them is
// caught by the address sanitizer.
Instruction decodeExact(const std::vector<unsigned char> &bytes, Architecture arch) {
    std::vector<unsigned char> exact(bytes);
    InstructionDecoder d(exact.data(), exact.size(), arch);
    return d.decode();
}

struct Case {
    Architecture arch;
    const char *bytes;
    unsigned length;
    const char *text;
};

template <std::size_t N> void expectTexts(const Case (&cases)[N]) {
    for (const Case &c : cases) {
        const Instruction i = decodeExact(hex(c.bytes), c.arch);
        EXPECT_TRUE(i.isValid()) << c.bytes;
        EXPECT_EQ(c.length, i.size()) << c.bytes;
        EXPECT_EQ(c.text, i.format()) << c.bytes;
        EXPECT_EQ(c.arch, i.getArch()) << c.bytes;
        // The text comes from the decoder's description until the trees are built, then from
        // the trees: both print alike.
        (void)i.operands();
        EXPECT_EQ(c.text, i.format()) << c.bytes;
    }
}

TEST(X86Decode, EncodingsPrintInATTSyntax) {
    const Case cases[] = {
        {Arch_x86_64, "55", 1, "push %rbp"},
        {Arch_x86_64, "41 54", 2, "push %r12"},
        {Arch_x86_64, "48 89 e5", 3, "mov %rsp,%rbp"},
        {Arch_x86_64, "48 83 ec 10", 4, "sub $0x10,%rsp"},
        {Arch_x86_64, "83 e4 f0", 3, "and $0xfffffff0,%esp"},
        {Arch_x86_64, "6a ff", 2, "push $0xffffffffffffffff"},
        {Arch_x86_64, "48 c7 c0 ff ff ff ff", 7, "mov $0xffffffffffffffff,%rax"},
        {Arch_x86_64, "48 b8 88 77 66 55 44 33 22 11", 10, "mov $0x1122334455667788,%rax"},
        {Arch_x86_64, "48 8b 44 24 08", 5, "mov 0x8(%rsp),%rax"},
        {Arch_x86_64, "8b 04 8d 10 00 00 00", 7, "mov 0x10(,%rcx,4),%eax"},
        {Arch_x86_64, "48 8b 05 10 00 00 00", 7, "mov 0x10(%rip),%rax"},
        {Arch_x86_64, "4c 8d 64 c3 f8", 5, "lea -0x8(%rbx,%rax,8),%r12"},
        {Arch_x86_64, "0f b6 04 01", 4, "movzx 0x0(%rcx,%rax,1),%eax"},
        {Arch_x86_64, "40 88 f0", 3, "mov %sil,%al"},
        {Arch_x86_64, "88 e0", 2, "mov %ah,%al"},
        {Arch_x86_64, "41 0f c9", 3, "bswap %r9d"},
        {Arch_x86_64, "c4 c1 78 28 03", 5, "vmovaps (%r11),%xmm0"},
        {Arch_x86_64, "0f 11 44 24 10", 5, "movups %xmm0,0x10(%rsp)"},
        {Arch_x86_64, "f3 0f 10 45 f8", 5, "movss -0x8(%rbp),%xmm0"},
        {Arch_x86_64, "ff d0", 2, "call %rax"},
        {Arch_x86_64, "ff 24 c5 00 10 40 00", 7, "jmp 0x401000(,%rax,8)"},
        {Arch_x86_64, "cd 80", 2, "int $0x80"},
        {Arch_x86_64, "c3", 1, "ret near"},
        {Arch_x86_64, "dd 1c 24", 3, "fstpl (%rsp)"},
        {Arch_x86_64, "d8 01", 2, "fadds (%rcx)"},
        // 66 before an SSE opcode selects the instruction, not a 16-bit operand.
        {Arch_x86_64, "66 0f 6e c0", 4, "movd %eax,%xmm0"},
        // 66 beside a mandatory F2 or F3, in either order, and 66 in group 9's prefix
        // columns, is the operand size.
        {Arch_x86_64, "66 f3 0f b8 c1", 5, "popcnt %cx,%ax"},
        {Arch_x86_64, "f3 66 0f b8 c1", 5, "popcnt %cx,%ax"},
        {Arch_x86_64, "f2 66 0f 38 f1 c1", 6, "crc32 %cx,%eax"},
        {Arch_x86_64, "66 0f c7 f0", 4, "rdrand %ax"},
        {Arch_x86_64, "66 0f 7e c0", 4, "movd %xmm0,%eax"},
        {Arch_x86_64, "0f 6e c8", 3, "movd %eax,%mm1"},
        // MMX letters with 16-byte types name xmm registers.
        {Arch_x86_64, "66 0f 69 c1", 4, "punpckhwd %xmm1,%xmm0"},
        {Arch_x86_64, "0f 69 c1", 3, "punpckhwd %mm1,%mm0"},
        // Rows that name the ModR/M fields without a register-or-memory operand.
        {Arch_x86_64, "0f 22 d8", 3, "mov %rax,%cr3"},
        {Arch_x86_64, "0f 20 c0", 3, "mov %cr0,%rax"},
        {Arch_x86_64, "0f 21 f8", 3, "mov %dr7,%rax"},
        // VEX and EVEX: R' and X name registers 16 to 31, the compressed displacement is
        // scaled, D8 to DF under VEX are no x87 escapes, VEX.W widens general registers,
        // element-sized sources are xmm registers.
        {Arch_x86_64, "62 a1 fe 28 6f c2", 6, "vmovdqu64 %ymm18,%ymm16"},
        {Arch_x86_64, "62 e1 7c 48 10 61 fc", 7, "vmovups -0x100(%rcx),%zmm20"},
        {Arch_x86_64, "62 f1 fe 49 7f 00", 6, "vmovdqu64 %zmm0,(%rax){%k1}"},
        {Arch_x86_64, "62 f1 7c c9 58 00", 6, "vaddps (%rax),%zmm0,%zmm0{%k1}{z}"},
        {Arch_x86_64, "c5 dd da 60 20", 5, "vpminub 0x20(%rax),%ymm4,%ymm4"},
        {Arch_x86_64, "c4 e2 a0 f5 da", 5, "bzhi %r11,%rdx,%rbx"},
        {Arch_x86_64, "c4 e2 7d 78 c0", 5, "vpbroadcastb %xmm0,%ymm0"},
        // Part-vector sources sit in the register of their share of the vector length.
        {Arch_x86_64, "c5 fc 5a c1", 4, "vcvtps2pd %xmm1,%ymm0"},
        {Arch_x86_64, "c5 fe e6 c1", 4, "vcvtdq2pd %xmm1,%ymm0"},
        {Arch_x86_64, "62 f2 7d 48 31 c1", 6, "vpmovzxbd %xmm1,%zmm0"},
        {Arch_x86_64, "62 f2 7d 48 32 c1", 6, "vpmovzxbq %xmm1,%zmm0"},
        {Arch_x86_64, "c4 e1 fb 92 d8", 5, "kmovq %rax,%k3"},
        {Arch_x86_64, "c4 e1 f9 7e c1", 5, "vmovq %xmm0,%rcx"},
        // Part-vector results and operands name their share of the vector: narrowing
        // conversions and moves, extracts and inserts of 128 and 256 bits, the dword data of
        // qword-indexed gathers and scatters; a gather's index is a vector register, half the
        // vector where dword indices address qwords. VEX.W widens the general register of
        // the scalar conversions and of vpbroadcastq. (The three-operand forms keep their
        // sources in decoded order.)
        {Arch_x86_64, "c5 fd 5a c1", 4, "vcvtpd2ps %ymm1,%xmm0"},
        {Arch_x86_64, "62 f1 fd 48 5a c1", 6, "vcvtpd2ps %zmm1,%ymm0"},
        {Arch_x86_64, "c5 fd 5a 00", 4, "vcvtpd2psy (%rax),%xmm0"},
        {Arch_x86_64, "c5 ff e6 c1", 4, "vcvtpd2dq %ymm1,%xmm0"},
        {Arch_x86_64, "62 f1 fd 48 e6 c1", 6, "vcvttpd2dq %zmm1,%ymm0"},
        {Arch_x86_64, "62 f3 7d 48 1d c8 01", 7, "vcvtps2ph $0x1,%zmm1,%ymm0"},
        {Arch_x86_64, "c4 e2 7d 13 c1", 5, "vcvtph2ps %xmm1,%ymm0"},
        {Arch_x86_64, "62 f2 7e 48 35 c8", 6, "vpmovqd %zmm1,%ymm0"},
        {Arch_x86_64, "62 f2 7e 48 32 c8", 6, "vpmovqb %zmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 7d 19 c8 01", 6, "vextractf128 $0x1,%ymm1,%xmm0"},
        {Arch_x86_64, "c4 e3 75 38 c2 01", 6, "vinserti128 $0x1,%xmm2,%ymm1,%ymm0"},
        {Arch_x86_64, "62 f3 fd 48 3b c8 01", 7, "vextracti64x4 $0x1,%zmm1,%ymm0"},
        {Arch_x86_64, "c4 e1 fb 2d c1", 5, "vcvtsd2si %xmm1,%rax"},
        {Arch_x86_64, "62 31 fe 08 2c cd", 6, "vcvttss2si %xmm21,%r9"},
        {Arch_x86_64, "62 f2 fd 48 7c c0", 6, "vpbroadcastq %rax,%zmm0"},
        {Arch_x86_64, "c4 e2 6d 93 04 88", 6, "vgatherqps %xmm2,0x0(%rax,%ymm1,4),%xmm0"},
        {Arch_x86_64, "c4 e2 ed 90 04 88", 6, "vpgatherdq %ymm2,0x0(%rax,%xmm1,4),%ymm0"},
        {Arch_x86_64, "62 82 7d 41 93 24 88", 7, "vgatherqps 0x0(%r8,%zmm25,4),%ymm20{%k1}"},
        {Arch_x86_64, "62 f2 fd 49 92 04 88", 7, "vgatherdpd 0x0(%rax,%ymm1,4),%zmm0{%k1}"},
        {Arch_x86_64, "62 f2 7d 49 a3 04 88", 7, "vscatterqps %ymm0,0x0(%rax,%zmm1,4){%k1}"},
        {Arch_x86, "c4 e1 fb 2d c1", 5, "vcvtsd2si %xmm1,%eax"},
        {Arch_x86, "62 f2 fd 49 92 04 b8", 7, "vgatherdpd 0x0(%eax,%ymm7,4),%zmm0{%k1}"},
        {Arch_x86, "55", 1, "push %ebp"},
        {Arch_x86, "89 e5", 2, "mov %esp,%ebp"},
        {Arch_x86, "8b 45 08", 3, "mov 0x8(%ebp),%eax"},
        // A far pointer is one value, the selector above the offset; it prints as the
        // assembler reads it, selector first.
        {Arch_x86, "9a 78 56 34 12 cd ab", 7, "lcall $0xabcd,$0x12345678"},
        {Arch_x86, "66 ea 78 56 cd ab", 6, "ljmpw $0xabcd,$0x5678"},
        {Arch_x86, "66 8b 06", 3, "mov (%esi),%ax"},
        {Arch_x86, "40", 1, "inc %eax"},
        {Arch_x86, "8b 00", 2, "mov (%eax),%eax"},
        {Arch_x86, "67 8b 07", 3, "mov (%bx),%eax"},
    };
    expectTexts(cases);
}

// Text that assembles back to the instruction: AT&T operand order, signed displacements,
// segments, masks and EVEX decorations, prefix words and the x87 stack.
TEST(X86Decode, TextMeansTheInstruction) {
    const Case cases[] = {
        // Sources in reverse decoded order; enter keeps its order.
        {Arch_x86_64, "0f a4 c2 05", 4, "shld $0x5,%eax,%edx"},
        {Arch_x86_64, "c5 ed f9 d0", 4, "vpsubw %ymm0,%ymm2,%ymm2"},
        {Arch_x86_64, "69 c3 10 00 00 00", 6, "imul $0x10,%ebx,%eax"},
        {Arch_x86_64, "c8 64 64 01", 4, "enter $0x6464,$0x1"},
        {Arch_x86, "c8 10 00 00", 4, "enter $0x10,$0x0"},
        {Arch_x86, "0f a4 c2 05", 4, "shld $0x5,%eax,%edx"},
        {Arch_x86, "c5 ed f9 d0", 4, "vpsubw %ymm0,%ymm2,%ymm2"},
        // Displacements beside a base, an index or rip are signed; alone they are addresses.
        {Arch_x86_64, "49 8b 40 80", 4, "mov -0x80(%r8),%rax"},
        {Arch_x86_64, "48 8b 05 c2 66 01 c0", 7, "mov -0x3ffe993e(%rip),%rax"},
        {Arch_x86_64, "8b 04 25 fd ea 95 d6", 7, "mov 0xffffffffd695eafd,%eax"},
        {Arch_x86_64, "8b 04 8d f0 ff ff ff", 7, "mov -0x10(,%rcx,4),%eax"},
        {Arch_x86, "a1 0c 00 00 00", 5, "mov 0xc,%eax"},
        {Arch_x86, "8b 05 fd ea 95 d6", 6, "mov 0xd695eafd,%eax"},
        {Arch_x86, "8b 45 fc", 3, "mov -0x4(%ebp),%eax"},
        // Under 67 an address relative to the instruction pointer takes its low half.
        {Arch_x86_64, "67 8b 05 10 00 00 00", 7, "mov 0x10(%eip),%eax"},
        {Arch_x86_64, "67 48 8d 0d f0 ff ff ff", 8, "lea -0x10(%eip),%rcx"},
        // Segment overrides: fs and gs in 64-bit mode, all six outside it.
        {Arch_x86_64, "64 48 8b 04 25 28 00 00 00", 9, "mov %fs:0x28,%rax"},
        {Arch_x86_64, "64 48 33 0c 25 28 00 00 00", 9, "xor %fs:0x28,%rcx"},
        {Arch_x86_64, "65 48 8b 00", 4, "mov %gs:(%rax),%rax"},
        {Arch_x86_64, "2e 8b 00", 3, "mov (%rax),%eax"},
        {Arch_x86, "65 a1 14 00 00 00", 6, "mov %gs:0x14,%eax"},
        {Arch_x86, "2e 8b 00", 3, "mov %cs:(%eax),%eax"},
        // A base and index without displacement close behind a segment as they do without one.
        {Arch_x86_64, "64 8b 04 08", 4, "mov %fs:0x0(%rax,%rcx,1),%eax"},
        {Arch_x86, "26 67 11 22", 4, "adc %esp,%es:0x0(%bp,%si,1)"},
        // Masks, zeroing, rounding, exceptions suppressed, broadcast; mask registers as
        // plain operands.
        {Arch_x86_64, "62 f1 7c cb 10 00", 6, "vmovups (%rax),%zmm0{%k3}{z}"},
        {Arch_x86_64, "62 f1 7c 4b 11 00", 6, "vmovups %zmm0,(%rax){%k3}"},
        {Arch_x86_64, "c5 f8 90 d1", 4, "kmovw %k1,%k2"},
        {Arch_x86_64, "c5 ec 41 dc", 4, "kandw %k4,%k2,%k3"},
        {Arch_x86_64, "62 f1 fd 18 c2 c1 20", 7, "vcmppd $0x20,{sae},%zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f1 ff 18 58 c1", 6, "vaddsd {rn-sae},%xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "62 f1 fd 78 58 c1", 6, "vaddpd {rz-sae},%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f1 7c 58 58 00", 6, "vaddps (%rax){1to16},%zmm0,%zmm0"},
        {Arch_x86_64, "62 f1 fd 39 58 00", 6, "vaddpd (%rax){1to4},%ymm0,%ymm0{%k1}"},
        {Arch_x86, "62 f1 7c 58 58 00", 6, "vaddps (%eax){1to16},%zmm0,%zmm0"},
        {Arch_x86, "62 f1 7c cb 10 00", 6, "vmovups (%eax),%zmm0{%k3}{z}"},
        {Arch_x86, "c5 ec 41 dc", 4, "kandw %k4,%k2,%k3"},
        {Arch_x86, "62 f1 fd 18 c2 c1 20", 7, "vcmppd $0x20,{sae},%zmm1,%zmm0,%k0"},
        {Arch_x86, "62 f1 ff 18 58 c1", 6, "vaddsd {rn-sae},%xmm1,%xmm0,%xmm0"},
        // Prefix words.
        {Arch_x86_64, "f0 01 00", 3, "lock add %eax,(%rax)"},
        {Arch_x86_64, "f3 a4", 2, "rep movsb (%rsi),(%rdi)"},
        {Arch_x86_64, "f3 a6", 2, "repe cmpsb (%rdi),(%rsi)"},
        {Arch_x86_64, "f2 ae", 2, "repne scasb (%rdi),%al"},
        {Arch_x86, "f3 ab", 2, "rep stosl %eax,(%edi)"},
        {Arch_x86, "f0 0f c1 01", 4, "lock xadd %eax,(%ecx)"},
        {Arch_x86, "f2 ae", 2, "repne scasb (%edi),%al"},
        {Arch_x86, "f3 a6", 2, "repe cmpsb (%edi),(%esi)"},
        // The VEX forms of instructions that the same text would make EVEX forms of (another
        // extension) say so.
        {Arch_x86_64, "c4 e2 79 53 c1", 5, "{vex} vpdpwssds %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e2 f5 b4 c2", 5, "{vex} vpmadd52luq %ymm2,%ymm1,%ymm0"},
        {Arch_x86_64, "62 f2 7d 08 53 c1", 6, "vpdpwssds %xmm1,%xmm0,%xmm0"},
        {Arch_x86, "c4 e2 75 51 c2", 5, "{vex} vpdpbusds %ymm2,%ymm1,%ymm0"},
        {Arch_x86, "62 f2 f5 28 b5 c2", 6, "vpmadd52huq %ymm2,%ymm1,%ymm0"},
        // The x87 stack: st(0) is printed where the instruction names it beside another
        // stack register, and implied by the memory forms and the one-register forms.
        {Arch_x86_64, "d9 c9", 2, "fxch %st(1)"},
        {Arch_x86, "dc c2", 2, "fadd %st(0),%st(2)"},
        {Arch_x86, "d9 c9", 2, "fxch %st(1)"},
        {Arch_x86, "da c1", 2, "fcmovb %st(1),%st(0)"},
        {Arch_x86_64, "d8 c2", 2, "fadd %st(2),%st(0)"},
        {Arch_x86_64, "da c1", 2, "fcmovb %st(1),%st(0)"},
        {Arch_x86_64, "d9 c2", 2, "fld %st(2)"},
        {Arch_x86_64, "dd d9", 2, "fstp %st(1)"},
        {Arch_x86_64, "d8 d1", 2, "fcom %st(1)"},
        {Arch_x86_64, "d9 e0", 2, "fchs"},
        {Arch_x86_64, "da e9", 2, "fucompp"},
        {Arch_x86_64, "d9 f8", 2, "fprem"},
        // monitor and mwait name the registers they read, rAX of the address size.
        {Arch_x86_64, "0f 01 c8", 3, "monitor %rax,%ecx,%edx"},
        {Arch_x86_64, "67 0f 01 c8", 4, "monitor %eax,%ecx,%edx"},
        {Arch_x86_64, "0f 01 c9", 3, "mwait %eax,%ecx"},
        {Arch_x86_64, "0f 01 fa", 3, "monitorx %rax,%ecx,%edx"},
        {Arch_x86_64, "0f 01 fb", 3, "mwaitx %eax,%ecx,%ebx"},
        {Arch_x86, "0f 01 c8", 3, "monitor %eax,%ecx,%edx"},
        {Arch_x86, "67 0f 01 c8", 4, "monitor %ax,%ecx,%edx"},
        {Arch_x86, "0f 01 c9", 3, "mwait %eax,%ecx"},
    };
    expectTexts(cases);
    // The prefixes as the instruction reports them.
    EXPECT_TRUE(decodeExact(hex("f0 01 00"), Arch_x86_64).hasLockPrefix());
    EXPECT_FALSE(decodeExact(hex("01 00"), Arch_x86_64).hasLockPrefix());
    EXPECT_EQ(Instruction::Decorations::repne, decodeExact(hex("f2 ae"), Arch_x86_64).repeatPrefix());
    EXPECT_EQ(Instruction::Decorations::noRepeat, decodeExact(hex("f3 c3"), Arch_x86_64).repeatPrefix());
    // The segment is a field of the memory operand, whose only child is the address.
    const Instruction fs = decodeExact(hex("64 48 8b 04 25 28 00 00 00"), Arch_x86_64);
    auto deref = boost::dynamic_pointer_cast<Dereference>(fs.operands()[1].getValue());
    ASSERT_TRUE(deref);
    EXPECT_EQ(MachRegister(x86_64::fs), deref->segment());
    std::vector<Expression::Ptr> kids;
    deref->getChildren(kids);
    EXPECT_EQ(1u, kids.size());
    // The eip of a 67 address is a register of the x86-64 family, 32 bits wide.
    const Instruction eipRelative = decodeExact(hex("67 8b 05 10 00 00 00"), Arch_x86_64);
    std::set<RegisterAST::Ptr> reads;
    eipRelative.getReadSet(reads);
    bool readsEip = false;
    for (const RegisterAST::Ptr &r : reads)
        readsEip = readsEip || r->getID() == x86_64::eip;
    EXPECT_TRUE(readsEip);
}

// The AT&T size suffix where no printed register shows the size, as the system's
// disassembler prints it: immediate or nothing to memory, the stack forms under 66, integer
// sources of conversions, x87 memory operands and the vector a halving conversion reads.
TEST(X86Decode, SizeSuffixWhereNoRegisterShowsTheSize) {
    const Case cases[] = {
        {Arch_x86_64, "c6 00 00", 3, "movb $0x0,(%rax)"},
        {Arch_x86_64, "66 c7 00 00 00", 5, "movw $0x0,(%rax)"},
        {Arch_x86_64, "c7 00 00 00 00 00", 6, "movl $0x0,(%rax)"},
        {Arch_x86_64, "48 c7 00 00 00 00 00", 7, "movq $0x0,(%rax)"},
        {Arch_x86_64, "0f ba 20 01", 4, "btl $0x1,(%rax)"},
        {Arch_x86_64, "48 d1 00", 3, "rolq (%rax)"},
        // The count of a shift shows nothing of the size; the accumulators of mul and div
        // are implied.
        {Arch_x86_64, "d3 20", 2, "shll %cl,(%rax)"},
        {Arch_x86_64, "48 f7 30", 3, "divq (%rax)"},
        {Arch_x86_64, "f6 20", 2, "mulb (%rax)"},
        {Arch_x86_64, "f7 e1", 2, "mul %ecx"},
        // A register shows the size; setcc stores a byte by its nature.
        {Arch_x86_64, "01 00", 2, "add %eax,(%rax)"},
        {Arch_x86_64, "0f 94 00", 3, "setz (%rax)"},
        {Arch_x86_64, "0f 18 00", 3, "prefetchnta (%rax)"},
        // The stack forms take the stack's width unless 66 (which REX.W overrides) asks for
        // 16 bits; a segment register shows no size.
        {Arch_x86_64, "ff 30", 2, "push (%rax)"},
        {Arch_x86_64, "66 ff 30", 3, "pushw (%rax)"},
        {Arch_x86_64, "66 6a 01", 3, "pushw $0x1"},
        {Arch_x86_64, "0f a0", 2, "push %fs"},
        {Arch_x86_64, "66 0f a0", 3, "pushw %fs"},
        {Arch_x86_64, "66 ff 10", 3, "callw (%rax)"},
        {Arch_x86_64, "66 48 ff 10", 4, "call (%rax)"},
        {Arch_x86_64, "66 48 ff 30", 4, "push (%rax)"},
        {Arch_x86_64, "66 48 8f 00", 4, "pop (%rax)"},
        {Arch_x86_64, "66 48 50", 3, "push %rax"},
        {Arch_x86_64, "66 48 9c", 3, "pushfq"},
        {Arch_x86_64, "66 9c", 2, "pushfw"},
        {Arch_x86_64, "cf", 1, "iret"},
        {Arch_x86_64, "66 cf", 2, "iretw"},
        {Arch_x86_64, "48 cf", 2, "iretq"},
        {Arch_x86, "ff 30", 2, "push (%eax)"},
        {Arch_x86, "66 ff 30", 3, "pushw (%eax)"},
        {Arch_x86, "66 c9", 2, "leavew"},
        {Arch_x86, "60", 1, "pusha"},
        {Arch_x86, "66 60", 2, "pushaw"},
        {Arch_x86, "66 61", 2, "popaw"},
        {Arch_x86, "9c", 1, "pushfl"},
        {Arch_x86, "66 0f 01 00", 4, "sgdtw (%eax)"},
        {Arch_x86, "66 0f 01 18", 4, "lidtw (%eax)"},
        {Arch_x86, "0f 01 10", 3, "lgdt (%eax)"},
        {Arch_x86, "c7 00 00 00 00 00", 6, "movl $0x0,(%eax)"},
        // Integer sources of conversions and of crc32 in memory.
        {Arch_x86_64, "f2 0f 2a 00", 4, "cvtsi2sdl (%rax),%xmm0"},
        {Arch_x86_64, "f2 48 0f 2a 00", 5, "cvtsi2sdq (%rax),%xmm0"},
        {Arch_x86_64, "f2 0f 2a c0", 4, "cvtsi2sd %eax,%xmm0"},
        {Arch_x86_64, "c4 e1 fb 2a 00", 5, "vcvtsi2sdq (%rax),%xmm0,%xmm0"},
        {Arch_x86_64, "62 f1 fe 08 2a 00", 6, "vcvtsi2ssq (%rax),%xmm0,%xmm0"},
        {Arch_x86_64, "f2 0f 38 f0 00", 5, "crc32b (%rax),%eax"},
        {Arch_x86_64, "66 f2 0f 38 f1 00", 6, "crc32w (%rax),%eax"},
        {Arch_x86_64, "f2 48 0f 38 f1 00", 6, "crc32q (%rax),%rax"},
        {Arch_x86_64, "f2 48 0f 38 f0 c0", 6, "crc32 %al,%rax"},
        // x87: short, long and ten-byte reals, short, long and long long integers; the
        // control and BCD forms have none.
        {Arch_x86_64, "d9 00", 2, "flds (%rax)"},
        {Arch_x86_64, "db 38", 2, "fstpt (%rax)"},
        {Arch_x86_64, "de 38", 2, "fidivrs (%rax)"},
        {Arch_x86_64, "da 00", 2, "fiaddl (%rax)"},
        {Arch_x86_64, "df 28", 2, "fildll (%rax)"},
        {Arch_x86_64, "df 20", 2, "fbld (%rax)"},
        {Arch_x86_64, "d9 38", 2, "fstcw (%rax)"},
        // The vector a halving conversion or a classification reads from memory; a broadcast
        // shows its element count instead.
        {Arch_x86_64, "c5 fb e6 00", 4, "vcvtpd2dqx (%rax),%xmm0"},
        {Arch_x86_64, "62 f1 ff 38 e6 00", 6, "vcvtpd2dq (%rax){1to4},%xmm0"},
        {Arch_x86_64, "62 f3 7d 48 66 00 00", 7, "vfpclasspsz $0x0,(%rax),%k0"},
    };
    expectTexts(cases);
    // The suffix belongs to the text: the mnemonic stays the row's.
    EXPECT_EQ("mov", decodeExact(hex("c7 00 00 00 00 00"), Arch_x86_64).getOperation().format());
}

// Mnemonics name the instruction the bytes encode, while the identity stays the row's.
TEST(X86Decode, MnemonicsNameTheEncodedInstruction) {
    const Case cases[] = {
        {Arch_x86_64, "0f b1 0a", 3, "cmpxchg %ecx,(%rdx)"},
        {Arch_x86_64, "62 f2 7f 48 52 00", 6, "vp4dpwssd (%rax),%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 7f 08 9b 48 01", 7, "v4fmaddss 0x10(%rax),%xmm0,%xmm1"},
        // Rows without identity of one instruction, or of two told apart by W (found in real
        // vector code: the EVEX broadcasts and blends).
        {Arch_x86_64, "62 52 7d 48 5a 38", 6, "vbroadcasti32x4 (%r8),%zmm15"},
        {Arch_x86_64, "62 d2 fd 48 5a 18", 6, "vbroadcasti64x2 (%r8),%zmm3"},
        {Arch_x86_64, "62 b2 dd 29 64 e4", 6, "vpblendmq %ymm20,%ymm4,%ymm4{%k1}"},
        {Arch_x86, "62 f2 5d 29 64 e4", 6, "vpblendmd %ymm4,%ymm4,%ymm4{%k1}"},
        {Arch_x86_64, "c4 e2 79 17 00", 5, "vptest (%rax),%xmm0"},
        {Arch_x86, "c4 e2 79 41 c0", 5, "vphminposuw %xmm0,%xmm0"},
        {Arch_x86_64, "62 f3 fd 48 ce 00 10", 7, "vgf2p8affineqb $0x10,(%rax),%zmm0,%zmm0"},
        // EVEX rows without identity told apart by map, opcode, pp and W.
        {Arch_x86_64, "62 f1 7c 48 78 c1", 6, "vcvttps2udq %zmm1,%zmm0"},
        {Arch_x86, "62 f1 7c 48 78 00", 6, "vcvttps2udq (%eax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 78 c1", 6, "vcvttps2uqq %ymm1,%zmm0"},
        {Arch_x86_64, "62 f1 fc 48 78 c1", 6, "vcvttpd2udq %zmm1,%ymm0"},
        {Arch_x86, "62 f1 fc 28 78 c1", 6, "vcvttpd2udq %ymm1,%xmm0"},
        {Arch_x86_64, "62 f1 7c 48 79 c1", 6, "vcvtps2udq %zmm1,%zmm0"},
        {Arch_x86_64, "62 f1 fc 48 79 00", 6, "vcvtpd2udq (%rax),%ymm0"},
        {Arch_x86_64, "62 f1 fe 48 7a c1", 6, "vcvtuqq2pd %zmm1,%zmm0"},
        {Arch_x86_64, "62 f1 ff 48 7a c1", 6, "vcvtuqq2ps %zmm1,%ymm0"},
        {Arch_x86, "62 f2 7d 08 2d c1", 6, "vscalefss %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "62 f2 fd 08 2d c1", 6, "vscalefsd %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "62 f2 7d 48 1a 00", 6, "vbroadcastf32x4 (%rax),%zmm0"},
        {Arch_x86_64, "62 f2 fd 48 1a 00", 6, "vbroadcastf64x2 (%rax),%zmm0"},
        {Arch_x86_64, "62 f2 7e 48 28 c1", 6, "vpmovm2b %k1,%zmm0"},
        {Arch_x86_64, "62 f2 fe 48 28 c1", 6, "vpmovm2w %k1,%zmm0"},
        {Arch_x86_64, "62 f2 7e 48 52 c1", 6, "vdpbf16ps %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 7f 48 72 c1", 6, "vcvtne2ps2bf16 %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 fd 48 70 c1 05", 7, "vpshldw $0x5,%zmm1,%zmm0,%zmm0"},
        {Arch_x86, "62 f3 7d 48 71 c1 05", 7, "vpshldd $0x5,%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 fd 48 71 c1 05", 7, "vpshldq $0x5,%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 fd 48 72 c1 05", 7, "vpshrdw $0x5,%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 7d 48 73 c1 05", 7, "vpshrdd $0x5,%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 fd 48 73 c1 05", 7, "vpshrdq $0x5,%zmm1,%zmm0,%zmm0"},
        // The EVEX rotates and shifts by an immediate, by ModR/M.reg and W, in both forms.
        {Arch_x86_64, "62 d1 05 28 72 cf 10", 7, "vprold $0x10,%ymm15,%ymm15"},
        {Arch_x86_64, "62 f1 fd 48 72 c1 10", 7, "vprorq $0x10,%zmm1,%zmm0"},
        {Arch_x86, "62 f1 7d 48 72 00 10", 7, "vprord $0x10,(%eax),%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 72 08 10", 7, "vprolq $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 72 20 10", 7, "vpsrad $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 72 20 10", 7, "vpsraq $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 71 10 10", 7, "vpsrlw $0x10,(%rax),%zmm0"},
        {Arch_x86, "62 f1 7d 48 71 20 10", 7, "vpsraw $0x10,(%eax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 71 30 10", 7, "vpsllw $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 72 30 10", 7, "vpslld $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 73 10 10", 7, "vpsrlq $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 73 30 10", 7, "vpsllq $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 73 18 10", 7, "vpsrldq $0x10,(%rax),%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 73 38 10", 7, "vpslldq $0x10,(%rax),%zmm0"},
        // VEX forms that shared a row without identity with others of their kind.
        {Arch_x86_64, "c4 e2 79 08 c0", 5, "vpsignb %xmm0,%xmm0,%xmm0"},
        {Arch_x86, "c4 e2 f9 09 c0", 5, "vpsignw %xmm0,%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e2 79 0a 00", 5, "vpsignd (%rax),%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e3 79 0e c0 10", 6, "vpblendw $0x10,%xmm0,%xmm0,%xmm0"},
        {Arch_x86, "c4 e3 7d 40 c0 10", 6, "vdpps $0x10,%ymm0,%ymm0,%ymm0"},
        {Arch_x86_64, "c4 e3 79 60 c0 10", 6, "vpcmpestrm $0x10,%xmm0,%xmm0"},
        {Arch_x86, "c4 e3 f9 61 c0 10", 6, "vpcmpestri $0x10,%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e3 79 62 c0 10", 6, "vpcmpistrm $0x10,%xmm0,%xmm0"},
        // The explicit-length compares of 64-bit lengths (W in 64-bit mode) take a q.
        {Arch_x86_64, "c4 e3 f9 61 c0 10", 6, "vpcmpestriq $0x10,%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e3 f9 60 00 10", 6, "vpcmpestrmq $0x10,(%rax),%xmm0"},
        {Arch_x86, "c4 e3 f9 60 00 10", 6, "vpcmpestrm $0x10,(%eax),%xmm0"},
        {Arch_x86_64, "66 48 0f 3a 61 c1 10", 7, "pcmpestriq $0x10,%xmm1,%xmm0"},
        {Arch_x86_64, "66 48 0f 3a 60 c1 10", 7, "pcmpestrmq $0x10,%xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 3a 61 c1 10", 6, "pcmpestri $0x10,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 79 63 00 10", 6, "vpcmpistri $0x10,(%rax),%xmm0"},
        // The four-operand multiply-adds that share rows without identity.
        {Arch_x86_64, "c4 e3 71 5c c2 30", 6, "vfmaddsubps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86, "c4 e3 71 5d c2 30", 6, "vfmaddsubpd %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 5e c2 30", 6, "vfmsubaddps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 5f c2 30", 6, "vfmsubaddpd %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 75 6c c2 30", 6, "vfmsubps %ymm3,%ymm2,%ymm1,%ymm0"},
        // W set swaps the last two sources of the four-operand forms: memory from ModR/M
        // comes last in decoded order, first in the text.
        {Arch_x86_64, "c4 e3 f1 5c 00 30", 6, "vfmaddsubps (%rax),%xmm3,%xmm1,%xmm0"},
        {Arch_x86, "c4 e3 f1 5c 00 30", 6, "vfmaddsubps (%eax),%xmm3,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 f1 6b c2 20", 6, "vfmaddsd %xmm2,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 6b 00 20", 6, "vfmaddsd %xmm2,(%rax),%xmm1,%xmm0"},
        {Arch_x86_64, "8f e8 f0 a3 00 30", 6, "vpperm (%rax),%xmm3,%xmm1,%xmm0"},
        {Arch_x86, "8f e8 f0 a2 08 30", 6, "vpcmov (%eax),%xmm3,%xmm1,%xmm1"},
        // Outside 64-bit mode W does not choose the quadword general-register forms.
        {Arch_x86, "c4 e1 f9 7e c0", 5, "vmovd %xmm0,%eax"},
        {Arch_x86, "c4 e1 f9 6e c0", 5, "vmovd %eax,%xmm0"},
        {Arch_x86, "62 f1 fd 08 7e c0", 6, "vmovd %xmm0,%eax"},
        {Arch_x86, "c4 e3 f9 16 c0 00", 6, "vpextrd $0x0,%xmm0,%eax"},
        {Arch_x86, "c4 e3 f1 22 c0 00", 6, "vpinsrd $0x0,%eax,%xmm1,%xmm0"},
        {Arch_x86, "c4 e1 fa 7e c1", 5, "vmovq %xmm1,%xmm0"},
        {Arch_x86_64, "c4 e1 f9 7e c0", 5, "vmovq %xmm0,%rax"},
        {Arch_x86_64, "c4 e3 f9 16 c0 00", 6, "vpextrq $0x0,%xmm0,%rax"},
        // vpermil2ps/pd take their selector from the low four bits of the is4 byte.
        {Arch_x86_64, "c4 e3 f1 48 00 2f", 6, "vpermil2ps $0xf,(%rax),%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 75 49 00 20", 6, "vpermil2pd $0x0,%ymm2,(%rax),%ymm1,%ymm0"},
        {Arch_x86, "c4 e3 71 48 c2 23", 6, "vpermil2ps $0x3,%xmm2,%xmm2,%xmm1,%xmm0"},
        // The conversions that halve the vector show the memory size the register does not,
        // also where the row is named by its encoding.
        {Arch_x86_64, "62 f1 fc 08 79 00", 6, "vcvtpd2udqx (%rax),%xmm0"},
        {Arch_x86_64, "62 f1 fc 28 78 00", 6, "vcvttpd2udqy (%rax),%xmm0"},
        {Arch_x86, "62 f1 fc 08 79 00", 6, "vcvtpd2udqx (%eax),%xmm0"},
        {Arch_x86_64, "62 f1 fc 48 79 00", 6, "vcvtpd2udq (%rax),%ymm0"},
        // Their truncating forms only suppress exceptions under EVEX.b.
        {Arch_x86_64, "62 f1 fc 18 78 c1", 6, "vcvttpd2udq {sae},%zmm1,%ymm0"},
        {Arch_x86_64, "62 f1 7c 18 78 c1", 6, "vcvttps2udq {sae},%zmm1,%zmm0"},
        {Arch_x86_64, "c4 e3 71 6e c2 30", 6, "vfmsubss %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 78 c2 30", 6, "vfnmaddps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 7a c2 30", 6, "vfnmaddss %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 7c c2 30", 6, "vfnmsubps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 7d c2 30", 6, "vfnmsubpd %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 7e 00 30", 6, "vfnmsubss %xmm3,(%rax),%xmm1,%xmm0"},
        {Arch_x86, "c4 e3 71 7f c2 30", 6, "vfnmsubsd %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "f0 48 0f c7 0e", 5, "lock cmpxchg16b (%rsi)"},
        {Arch_x86, "0f c7 0e", 3, "cmpxchg8b (%esi)"},
        {Arch_x86_64, "48 98", 2, "cdqe"},
        {Arch_x86_64, "98", 1, "cwde"},
        {Arch_x86_64, "66 98", 2, "cbw"},
        {Arch_x86_64, "48 99", 2, "cqo"},
        {Arch_x86_64, "f3 48 ab", 3, "rep stosq %rax,(%rdi)"},
        {Arch_x86_64, "a5", 1, "movsl (%rsi),(%rdi)"},
        {Arch_x86_64, "e3 fe", 2, "jrcxz 0x0"},
        {Arch_x86_64, "67 e3 fd", 3, "jecxz 0x0"},
        {Arch_x86, "e3 fe", 2, "jecxz 0x0"},
        {Arch_x86, "67 e3 fd", 3, "jcxz 0x0"},
        {Arch_x86_64, "9c", 1, "pushfq"},
        {Arch_x86_64, "9d", 1, "popfq"},
        {Arch_x86_64, "f3 0f 1e fa", 4, "endbr64"},
        {Arch_x86, "f3 0f 1e fb", 4, "endbr32"},
        {Arch_x86_64, "f3 90", 2, "pause"},
        {Arch_x86_64, "d9 e1", 2, "fabs"},
        {Arch_x86_64, "d9 ee", 2, "fldz"},
        {Arch_x86_64, "d9 fa", 2, "fsqrt"},
        {Arch_x86_64, "db e2", 2, "fnclex"},
        {Arch_x86_64, "0f 01 ee", 3, "rdpkru"},
        {Arch_x86_64, "0f 01 f9", 3, "rdtscp"},
        {Arch_x86_64, "c2 10 00", 3, "ret near $0x10"},
        {Arch_x86_64, "c7 f8 00 00 00 00", 6, "xbegin 0x6"},
        {Arch_x86_64, "66 48 0f 6e c0", 5, "movq %rax,%xmm0"},
        {Arch_x86_64, "66 0f 7e c0", 4, "movd %xmm0,%eax"},
        {Arch_x86_64, "c4 e1 f9 6e c0", 5, "vmovq %rax,%xmm0"},
        {Arch_x86_64, "48 c1 e0 04", 4, "shl $0x4,%rax"},
        {Arch_x86_64, "0f 16 c1", 3, "movlhps %xmm1,%xmm0"},
        {Arch_x86_64, "0f 16 00", 3, "movhps (%rax),%xmm0"},
        {Arch_x86_64, "0f 12 c1", 3, "movhlps %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 66 c1", 4, "pcmpgtd %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 6c c1", 4, "punpcklqdq %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 62 c1", 4, "punpckldq %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f fb c1", 4, "psubq %xmm1,%xmm0"},
        {Arch_x86_64, "0f 4f c1", 3, "cmovg %ecx,%eax"},
        {Arch_x86_64, "e0 fe", 2, "loopne 0x0"},
        {Arch_x86_64, "0f 18 08", 3, "prefetcht0 (%rax)"},
        {Arch_x86_64, "66 0f 38 f6 c1", 5, "adcx %ecx,%eax"},
        {Arch_x86_64, "f3 0f 38 f6 c1", 5, "adox %ecx,%eax"},
        {Arch_x86_64, "cc", 1, "int3"},
        {Arch_x86_64, "66 48 0f 3a 16 c0 01", 7, "pextrq $0x1,%xmm0,%rax"},
        {Arch_x86_64, "ff 18", 2, "lcall (%rax)"},
        {Arch_x86_64, "ff 28", 2, "ljmp (%rax)"},
        {Arch_x86, "ff 18", 2, "lcall (%eax)"},
        {Arch_x86_64, "ca 08 00", 3, "ret far $0x8"},
        {Arch_x86, "ca 08 00", 3, "ret far $0x8"},
        {Arch_x86_64, "48 a7", 2, "cmpsq (%rdi),(%rsi)"},
        {Arch_x86, "a7", 1, "cmpsl (%edi),(%esi)"},
        {Arch_x86_64, "c1 f0 04", 3, "shl $0x4,%eax"},
        {Arch_x86, "c1 f0 04", 3, "shl $0x4,%eax"},
        // 3DNow! operations are named by the byte after their operands.
        {Arch_x86_64, "0f 0f c1 b7", 4, "pmulhrw %mm1,%mm0"},
        {Arch_x86, "0f 0f 01 b7", 4, "pmulhrw (%ecx),%mm0"},
        {Arch_x86_64, "0f 0f c1 b4", 4, "pfmul %mm1,%mm0"},
        {Arch_x86_64, "0f 0f c1 0c", 4, "pi2fw %mm1,%mm0"},
        {Arch_x86, "0f 0f 05 01 02 03 04 bf", 8, "pavgusb 0x4030201,%mm0"},
        // The Intel spellings stay.
        {Arch_x86_64, "48 63 c1", 3, "movsxd %ecx,%rax"},
        {Arch_x86, "99", 1, "cdq"},
        // The carry-less multiplies of one quadword of each source are named by it, without
        // the immediate; the other immediates print.
        {Arch_x86_64, "66 0f 3a 44 c1 00", 6, "pclmullqlqdq %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 3a 44 c1 01", 6, "pclmulhqlqdq %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 3a 44 c1 10", 6, "pclmullqhqdq %xmm1,%xmm0"},
        {Arch_x86_64, "66 0f 3a 44 00 11", 6, "pclmulhqhqdq (%rax),%xmm0"},
        {Arch_x86_64, "66 0f 3a 44 c1 05", 6, "pclmulqdq $0x5,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 44 c2 11", 6, "vpclmulhqhqdq %xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c4 e3 71 44 c2 12", 6, "vpclmulqdq $0x12,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "62 f3 75 48 44 c2 01", 7, "vpclmulhqlqdq %zmm2,%zmm1,%zmm0"},
        {Arch_x86, "66 0f 3a 44 c1 11", 6, "pclmulhqhqdq %xmm1,%xmm0"},
        {Arch_x86, "66 0f 3a 44 c1 02", 6, "pclmulqdq $0x2,%xmm1,%xmm0"},
        {Arch_x86_64, "0f e7 00", 3, "movntq %mm0,(%rax)"},
        {Arch_x86, "0f e7 00", 3, "movntq %mm0,(%eax)"},
        {Arch_x86_64, "66 0f 6d c1", 4, "punpckhqdq %xmm1,%xmm0"},
        {Arch_x86_64, "8f e8 78 a3 c1 30", 6, "vpperm %xmm3,%xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "d9 e5", 2, "fxam"},
        // The same names in 32-bit mode.
        {Arch_x86, "0f b1 0a", 3, "cmpxchg %ecx,(%edx)"},
        {Arch_x86, "e0 fe", 2, "loopne 0x0"},
        {Arch_x86, "0f 4f c1", 3, "cmovg %ecx,%eax"},
        {Arch_x86, "66 0f fb c1", 4, "psubq %xmm1,%xmm0"},
        {Arch_x86, "66 0f 66 c1", 4, "pcmpgtd %xmm1,%xmm0"},
        {Arch_x86, "66 0f 6c c1", 4, "punpcklqdq %xmm1,%xmm0"},
        {Arch_x86, "66 0f 6d c1", 4, "punpckhqdq %xmm1,%xmm0"},
        {Arch_x86, "66 0f 38 f6 c1", 5, "adcx %ecx,%eax"},
        {Arch_x86, "f3 0f 38 f6 c1", 5, "adox %ecx,%eax"},
        {Arch_x86, "f3 90", 2, "pause"},
        {Arch_x86, "d9 e1", 2, "fabs"},
        {Arch_x86, "d9 e5", 2, "fxam"},
        {Arch_x86, "db e2", 2, "fnclex"},
        {Arch_x86, "c5 f9 6e c0", 4, "vmovd %eax,%xmm0"},
        {Arch_x86, "62 f2 7d 48 52 c1", 6, "vpdpwssd %zmm1,%zmm0,%zmm0"},
        {Arch_x86, "62 f2 7d 48 5b 00", 6, "vbroadcasti32x8 (%eax),%zmm0"},
        {Arch_x86, "62 f2 7d 48 15 c1", 6, "vprolvd %zmm1,%zmm0,%zmm0"},
        {Arch_x86, "8f e8 78 a3 c1 30", 6, "vpperm %xmm3,%xmm1,%xmm0,%xmm0"},
        {Arch_x86, "c7 f8 00 00 00 00", 6, "xbegin 0x6"},
        {Arch_x86, "66 0f 3a 14 c0 01", 6, "pextrb $0x1,%xmm0,%eax"},
        {Arch_x86, "66 0f bc c1", 4, "bsf %cx,%ax"},
        {Arch_x86, "66 0f 38 f0 00", 5, "movbe (%eax),%ax"},
        {Arch_x86_64, "66 0f 38 f1 00", 5, "movbe %ax,(%rax)"},
        {Arch_x86_64, "0f 38 f1 00", 4, "movbe %eax,(%rax)"},
        {Arch_x86, "c5 f7 58 c1", 4, "vaddsd %xmm1,%xmm1,%xmm0"},
        {Arch_x86, "c5 fa 10 00", 4, "vmovss (%eax),%xmm0"},
        {Arch_x86, "c4 e3 71 4a c2 30", 6, "vblendvps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86, "c5 f0 12 c2", 4, "vmovhlps %xmm2,%xmm1,%xmm0"},
        {Arch_x86, "c5 f0 16 c2", 4, "vmovlhps %xmm2,%xmm1,%xmm0"},
        {Arch_x86, "0f 16 c1", 3, "movlhps %xmm1,%xmm0"},
        {Arch_x86, "0f 16 00", 3, "movhps (%eax),%xmm0"},
        {Arch_x86, "d9 ee", 2, "fldz"},
        {Arch_x86, "d9 fa", 2, "fsqrt"},
        {Arch_x86, "66 0f 62 c1", 4, "punpckldq %xmm1,%xmm0"},
        {Arch_x86, "f3 0f 1e fa", 4, "endbr64"},
        {Arch_x86_64, "f3 0f 1e fb", 4, "endbr32"},
        {Arch_x86_64, "0f c7 0e", 3, "cmpxchg8b (%rsi)"},
        {Arch_x86, "8f e8 70 ce c1 00", 6, "vpcomd $0x0,%xmm1,%xmm1,%xmm0"},
        {Arch_x86, "62 f2 fd 48 15 c1", 6, "vprolvq %zmm1,%zmm0,%zmm0"},
        {Arch_x86, "62 f1 fe 48 e6 c1", 6, "vcvtqq2pd %zmm1,%zmm0"},
        {Arch_x86, "62 f1 fd 48 e2 c1", 6, "vpsraq %xmm1,%zmm0,%zmm0"},
        {Arch_x86, "c4 e2 75 03 c2", 5, "vphaddsw %ymm2,%ymm1,%ymm0"},
        {Arch_x86, "f3 0f 7e c1", 4, "movq %xmm1,%xmm0"},
        {Arch_x86_64, "f3 0f 7e c1", 4, "movq %xmm1,%xmm0"},
        {Arch_x86, "c3", 1, "ret near"},
        {Arch_x86, "cb", 1, "ret far"},
        {Arch_x86, "0f b6 c1", 3, "movzx %cl,%eax"},
        {Arch_x86, "ea 78 56 34 12 cd ab", 7, "ljmp $0xabcd,$0x12345678"},
        // Operands the rows had wrong.
        {Arch_x86_64, "66 48 0f 3a 14 c0 01", 7, "pextrb $0x1,%xmm0,%eax"},
        // The byte and word inserts and extracts name the whole 32-bit register (their
        // memory forms stay a byte or a word); vmread and vmwrite move fields of the mode's
        // width; the registers that sysret, the model-specific register moves and the far
        // pointer loads imply are not printed.
        {Arch_x86_64, "c4 e3 79 14 c0 01", 6, "vpextrb $0x1,%xmm0,%eax"},
        {Arch_x86_64, "66 0f 3a 15 c0 01", 6, "pextrw $0x1,%xmm0,%eax"},
        {Arch_x86_64, "66 0f 3a 15 00 01", 6, "pextrw $0x1,%xmm0,(%rax)"},
        {Arch_x86_64, "66 0f 3a 20 c1 01", 6, "pinsrb $0x1,%ecx,%xmm0"},
        {Arch_x86_64, "c4 e3 79 20 c1 01", 6, "vpinsrb $0x1,%ecx,%xmm0,%xmm0"},
        {Arch_x86_64, "0f c4 c1 01", 4, "pinsrw $0x1,%ecx,%mm0"},
        {Arch_x86_64, "c5 f1 c4 c1 01", 5, "vpinsrw $0x1,%ecx,%xmm1,%xmm0"},
        {Arch_x86, "66 0f c4 c1 01", 5, "pinsrw $0x1,%ecx,%xmm0"},
        {Arch_x86, "66 0f 3a 20 00 01", 6, "pinsrb $0x1,(%eax),%xmm0"},
        {Arch_x86_64, "0f 78 c1", 3, "vmread %rax,%rcx"},
        {Arch_x86_64, "0f 79 00", 3, "vmwrite (%rax),%rax"},
        {Arch_x86, "0f 78 c1", 3, "vmread %eax,%ecx"},
        {Arch_x86_64, "0f 07", 2, "sysretl"},
        // sysexit by the mode it returns to; a loop under 67 counts the other rCX.
        {Arch_x86_64, "48 0f 35", 3, "sysexitq"},
        {Arch_x86_64, "0f 35", 2, "sysexitl"},
        {Arch_x86, "0f 35", 2, "sysexit"},
        {Arch_x86_64, "67 e2 fe", 3, "loopl 0x1"},
        {Arch_x86_64, "67 e0 fe", 3, "loopnel 0x1"},
        {Arch_x86, "67 e1 fe", 3, "loopew 0x1"},
        {Arch_x86, "e2 fe", 2, "loop 0x0"},
        {Arch_x86_64, "0f 30", 2, "wrmsr"},
        {Arch_x86, "0f 33", 2, "rdpmc"},
        {Arch_x86_64, "0f b2 00", 3, "lss (%rax),%eax"},
        {Arch_x86, "c4 00", 2, "les (%eax),%eax"},
        {Arch_x86, "66 c5 00", 3, "lds (%eax),%ax"},
        // bound reads its operands in Intel's order; movntss and movntsd have their names;
        // the scalar conversions move 32 or 64 bits whatever 66 says.
        {Arch_x86, "62 00", 2, "bound %eax,(%eax)"},
        {Arch_x86, "f3 0f 2b 00", 4, "movntss %xmm0,(%eax)"},
        {Arch_x86_64, "f2 0f 2b 00", 4, "movntsd %xmm0,(%rax)"},
        {Arch_x86_64, "66 f3 0f 2c 00", 5, "cvttss2si (%rax),%eax"},
        {Arch_x86_64, "66 f2 48 0f 2d c0", 6, "cvtsd2si %xmm0,%rax"},
        {Arch_x86, "66 f2 0f 2a c0", 5, "cvtsi2sd %eax,%xmm0"},
        {Arch_x86, "66 0f b5 00", 4, "lgs (%eax),%ax"},
        // The base of aam and aad prints: another base is another instruction.
        {Arch_x86, "d4 0a", 2, "aam $0xa"},
        {Arch_x86, "d5 10", 2, "aad $0x10"},
        // pinsrd and pinsrq by REX.W; rows without an identity of their own; the register of
        // invpcid is of the mode's width, that of movdir64b and enqcmd of the address size.
        {Arch_x86_64, "66 0f 3a 22 c1 01", 6, "pinsrd $0x1,%ecx,%xmm0"},
        {Arch_x86_64, "66 48 0f 3a 22 c1 01", 7, "pinsrq $0x1,%rcx,%xmm0"},
        {Arch_x86_64, "66 0f 38 82 00", 5, "invpcid (%rax),%rax"},
        {Arch_x86_64, "66 0f 38 80 00", 5, "invept (%rax),%rax"},
        {Arch_x86, "66 0f 38 81 00", 5, "invvpid (%eax),%eax"},
        {Arch_x86_64, "66 0f 3a ce c1 01", 6, "gf2p8affineqb $0x1,%xmm1,%xmm0"},
        {Arch_x86, "66 0f 3a cf 00 01", 6, "gf2p8affineinvqb $0x1,(%eax),%xmm0"},
        {Arch_x86, "66 0f 38 82 00", 5, "invpcid (%eax),%eax"},
        {Arch_x86_64, "66 0f 38 f8 00", 5, "movdir64b (%rax),%rax"},
        {Arch_x86_64, "67 66 0f 38 f8 00", 6, "movdir64b (%eax),%eax"},
        {Arch_x86_64, "f2 0f 38 f8 00", 5, "enqcmd (%rax),%rax"},
        {Arch_x86, "f3 0f 38 f8 00", 5, "enqcmds (%eax),%eax"},
        // ud0 and ud1 have a ModR/M byte and two operands (the trap of a failed check
        // carries its code in the displacement).
        {Arch_x86_64, "0f ff c1", 3, "ud0 %ecx,%eax"},
        {Arch_x86, "0f ff 00", 3, "ud0 (%eax),%eax"},
        {Arch_x86_64, "0f b9 c1", 3, "ud1 %ecx,%eax"},
        {Arch_x86_64, "67 0f b9 40 02", 5, "ud1 0x2(%eax),%eax"},
        {Arch_x86, "0f b9 40 10", 4, "ud1 0x10(%eax),%eax"},
        // Group rows without an identity of their own carry their names: the save areas
        // (64 with REX.W), the virtual-machine pointers, the fs and gs base moves (of the
        // operand size), the shadow-stack operations, the user interrupts and waits.
        {Arch_x86_64, "0f ae 20", 3, "xsave (%rax)"},
        {Arch_x86_64, "48 0f ae 20", 4, "xsave64 (%rax)"},
        {Arch_x86_64, "48 0f ae 00", 4, "fxsave64 (%rax)"},
        {Arch_x86_64, "0f c7 20", 3, "xsavec (%rax)"},
        {Arch_x86_64, "48 0f c7 28", 4, "xsaves64 (%rax)"},
        {Arch_x86_64, "0f ae 28", 3, "xrstor (%rax)"},
        {Arch_x86_64, "48 0f c7 18", 4, "xrstors64 (%rax)"},
        {Arch_x86_64, "0f ae 30", 3, "xsaveopt (%rax)"},
        {Arch_x86, "0f c7 30", 3, "vmptrld (%eax)"},
        {Arch_x86_64, "66 0f c7 30", 4, "vmclear (%rax)"},
        {Arch_x86_64, "f3 0f c7 30", 4, "vmxon (%rax)"},
        {Arch_x86_64, "0f c7 38", 3, "vmptrst (%rax)"},
        {Arch_x86_64, "f3 0f ae c0", 4, "rdfsbase %eax"},
        {Arch_x86_64, "f3 48 0f ae d8", 5, "wrgsbase %rax"},
        {Arch_x86_64, "f3 0f c7 f8", 4, "rdpid %rax"},
        {Arch_x86_64, "f3 0f c7 f0", 4, "senduipi %rax"},
        {Arch_x86_64, "f3 48 0f ae e8", 5, "incsspq %rax"},
        {Arch_x86_64, "f3 0f 01 28", 4, "rstorssp (%rax)"},
        {Arch_x86_64, "f3 0f ae 30", 4, "clrssbsy (%rax)"},
        {Arch_x86_64, "66 0f ae f0", 4, "tpause %eax"},
        {Arch_x86_64, "f3 0f ae f0", 4, "umonitor %rax"},
        {Arch_x86_64, "f2 0f ae f0", 4, "umwait %eax"},
        {Arch_x86_64, "f3 0f ae 20", 4, "ptwritel (%rax)"},
        {Arch_x86_64, "48 0f 38 f9 11", 5, "movdiri %rdx,(%rcx)"},
        // The key-locker forms: the wide ones by ModR/M.reg, loadiwkey the register form of
        // aesenc128kl.
        {Arch_x86_64, "f3 0f 38 d8 00", 5, "aesencwide128kl (%rax)"},
        {Arch_x86_64, "f3 0f 38 d8 18", 5, "aesdecwide256kl (%rax)"},
        {Arch_x86_64, "f3 0f 38 dc 00", 5, "aesenc128kl (%rax),%xmm0"},
        {Arch_x86_64, "f3 0f 38 dc c1", 5, "loadiwkey %xmm1,%xmm0"},
        {Arch_x86_64, "f3 0f 38 df 00", 5, "aesdec256kl (%rax),%xmm0"},
        {Arch_x86_64, "f3 0f 38 fb c1", 5, "encodekey256 %ecx,%eax"},
        // The shadow-stack stores by their size; the atomic memory operations under each
        // prefix.
        {Arch_x86_64, "66 0f 38 f5 00", 5, "wrussd %eax,(%rax)"},
        {Arch_x86_64, "66 48 0f 38 f5 00", 6, "wrussq %rax,(%rax)"},
        {Arch_x86_64, "48 0f 38 f6 00", 5, "wrssq %rax,(%rax)"},
        {Arch_x86, "0f 38 f6 00", 4, "wrssd %eax,(%eax)"},
        {Arch_x86_64, "0f 38 fc 00", 4, "aadd %eax,(%rax)"},
        {Arch_x86_64, "66 0f 38 fc 00", 5, "aand %eax,(%rax)"},
        {Arch_x86_64, "f2 0f 38 fc 00", 5, "aor %eax,(%rax)"},
        {Arch_x86_64, "f3 48 0f 38 fc 00", 6, "axor %rax,(%rax)"},
        {Arch_x86_64, "66 0f bc c1", 4, "bsf %cx,%ax"},
        {Arch_x86_64, "66 0f bd c1", 4, "bsr %cx,%ax"},
        {Arch_x86_64, "48 e5 10", 3, "in $0x10,%eax"},
        {Arch_x86_64, "48 ef", 2, "out %eax,%dx"},
        {Arch_x86_64, "c5 f7 58 c1", 4, "vaddsd %xmm1,%xmm1,%xmm0"},
        {Arch_x86_64, "c5 fa 10 00", 4, "vmovss (%rax),%xmm0"},
        {Arch_x86_64, "c4 e3 71 4a c2 30", 6, "vblendvps %xmm3,%xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "0f 01 e0", 3, "smsw %eax"},
        {Arch_x86_64, "48 0f 00 c0", 4, "sldt %rax"},
        {Arch_x86_64, "66 0f 00 c8", 4, "str %ax"},
        {Arch_x86_64, "0f 01 20", 3, "smsw (%rax)"},
        // Forms without an identity of their own, or sharing a row with other forms, named
        // by their encoding; misspelt rows; register forms of vmovhps and vmovlps.
        {Arch_x86_64, "62 f3 7d 48 3f c1 00", 7, "vpcmpb $0x0,%zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f3 fd 48 3e c1 01", 7, "vpcmpuw $0x1,%zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f3 7d 48 1f c1 02", 7, "vpcmpd $0x2,%zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f3 fd 48 1e c1 04", 7, "vpcmpuq $0x4,%zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f2 7e 48 26 c1", 6, "vptestnmb %zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f2 fd 48 26 c1", 6, "vptestmw %zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f2 7d 48 27 c1", 6, "vptestmd %zmm1,%zmm0,%k0"},
        {Arch_x86_64, "62 f2 fe 48 27 c1", 6, "vptestnmq %zmm1,%zmm0,%k0"},
        {Arch_x86_64, "c5 f8 50 c1", 4, "vmovmskps %xmm1,%eax"},
        {Arch_x86_64, "c5 f9 50 c1", 4, "vmovmskpd %xmm1,%eax"},
        {Arch_x86_64, "c4 e3 75 4b c2 30", 6, "vblendvpd %ymm3,%ymm2,%ymm1,%ymm0"},
        {Arch_x86_64, "c5 fc 53 c1", 4, "vrcpps %ymm1,%ymm0"},
        {Arch_x86_64, "c5 fa 53 c1", 4, "vrcpss %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c5 fa 52 c1", 4, "vrsqrtss %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c5 f9 7c c1", 4, "vhaddpd %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c5 ff 7c c1", 4, "vhaddps %ymm1,%ymm0,%ymm0"},
        {Arch_x86_64, "c5 f9 7d c1", 4, "vhsubpd %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c4 e1 7b 7d 00", 5, "vhsubps (%rax),%xmm0,%xmm0"},
        {Arch_x86_64, "c5 fd d0 c1", 4, "vaddsubpd %ymm1,%ymm0,%ymm0"},
        {Arch_x86_64, "c5 fb d0 c1", 4, "vaddsubps %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c5 ff f0 00", 4, "vlddqu (%rax),%ymm0"},
        {Arch_x86_64, "c5 fc 52 c1", 4, "vrsqrtps %ymm1,%ymm0"},
        {Arch_x86_64, "62 f2 7d 48 40 c1", 6, "vpmulld %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 fd 48 40 c1", 6, "vpmullq %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 fd 08 59 c1", 6, "vpbroadcastq %xmm1,%xmm0"},
        {Arch_x86_64, "62 f2 fd 28 19 c1", 6, "vbroadcastsd %xmm1,%ymm0"},
        {Arch_x86_64, "62 f2 fd 48 2c c1", 6, "vscalefpd %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f3 7d 48 43 c1 01", 7, "vshufi32x4 $0x1,%zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 7d 48 5b 00", 6, "vbroadcasti32x8 (%rax),%zmm0"},
        {Arch_x86_64, "62 f2 7d 48 52 c1", 6, "vpdpwssd %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "c4 e2 79 50 c1", 5, "{vex} vpdpbusd %xmm1,%xmm0,%xmm0"},
        {Arch_x86_64, "c5 79 6e 04 08", 5, "vmovd 0x0(%rax,%rcx,1),%xmm8"},
        {Arch_x86_64, "62 f2 7d 48 15 c1", 6, "vprolvd %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f2 fd 48 15 c1", 6, "vprolvq %zmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "8f e8 70 ce c1 00", 6, "vpcomd $0x0,%xmm1,%xmm1,%xmm0"},
        {Arch_x86_64, "8f e8 70 cf c1 00", 6, "vpcomq $0x0,%xmm1,%xmm1,%xmm0"},
        {Arch_x86_64, "8f e9 78 01 d1", 5, "blsfill %ecx,%eax"},
        {Arch_x86_64, "8f e9 78 02 f1", 5, "blci %ecx,%eax"},
        {Arch_x86_64, "8f ea 78 10 c0 10 22 33 44", 9, "bextr $0x44332210,%eax,%eax"},
        {Arch_x86_64, "8f e9 78 12 c0", 5, "llwpcb %eax"},
        {Arch_x86_64, "c5 f0 12 c2", 4, "vmovhlps %xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c5 f0 16 c2", 4, "vmovlhps %xmm2,%xmm1,%xmm0"},
        {Arch_x86_64, "c5 f0 16 00", 4, "vmovhps (%rax),%xmm1,%xmm0"},
        {Arch_x86_64, "62 f1 fe 48 e6 c1", 6, "vcvtqq2pd %zmm1,%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 e2 c1", 6, "vpsraq %xmm1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f1 fd 48 72 e0 01", 7, "vpsraq $0x1,%zmm0,%zmm0"},
        {Arch_x86_64, "62 f1 7d 48 72 e0 01", 7, "vpsrad $0x1,%zmm0,%zmm0"},
        {Arch_x86_64, "c4 e2 75 03 c2", 5, "vphaddsw %ymm2,%ymm1,%ymm0"},
        {Arch_x86_64, "66 0f 38 cf c1", 5, "gf2p8mulb %xmm1,%xmm0"},
        // The register forms of 0F 01 under a prefix: their own names, else the form without
        // the prefix.
        {Arch_x86_64, "0f 01 c5", 3, "pconfig"},
        {Arch_x86_64, "66 0f 01 cc", 4, "tdcall"},
        {Arch_x86_64, "f3 0f 01 ee", 4, "clui"},
        {Arch_x86_64, "f2 0f 01 e9", 4, "xresldtrk"},
        {Arch_x86_64, "66 0f 01 f9", 4, "rdtscp"},
    };
    for (const Case &c : cases) {
        const Instruction i = decodeExact(hex(c.bytes), c.arch);
        EXPECT_TRUE(i.isValid()) << c.bytes;
        EXPECT_EQ(c.length, i.size()) << c.bytes;
        EXPECT_EQ(c.text, i.format(0)) << c.bytes;
    }
    // The identities stay those of the rows.
    EXPECT_EQ(entryID(e_cmovnl), decodeExact(hex("0f 4f c1"), Arch_x86_64).getOperation().getID());
    EXPECT_EQ(entryID(e_psubd), decodeExact(hex("66 0f fb c1"), Arch_x86_64).getOperation().getID());
    EXPECT_EQ(entryID(e_fp_generic), decodeExact(hex("d9 e1"), Arch_x86_64).getOperation().getID());
    EXPECT_EQ(entryID(No_Entry), decodeExact(hex("62 f3 7d 48 3f c1 00"), Arch_x86_64).getOperation().getID());
    EXPECT_EQ(entryID(e_vpsrad), decodeExact(hex("62 f1 fd 48 e2 c1"), Arch_x86_64).getOperation().getID());
    EXPECT_EQ(entryID(e_vporlvd), decodeExact(hex("62 f2 7d 48 15 c1"), Arch_x86_64).getOperation().getID());
}

TEST(X86Decode, RelativeTargetsFromTheInstructionAddress) {
    const struct { const char *bytes; std::uint64_t addr; const char *text; std::uint64_t target; } cases[] = {
        {"e8 00 00 00 00", 0x401000, "call 0x401005", 0x401005},
        {"eb fe", 0x1000, "jmp 0x1000", 0x1000},
        {"74 05", 0x2000, "jz 0x2007", 0x2007},
        {"0f 84 00 01 00 00", 0x10, "jz 0x116", 0x116},
        {"e9 00 00 00 80", 0x100, "jmp 0xffffffff80000105", 0xffffffff80000105ULL},
    };
    for (const auto &c : cases) {
        const Instruction i = decodeExact(hex(c.bytes), Arch_x86_64);
        EXPECT_EQ(c.text, i.format(c.addr)) << c.bytes;
        std::uint64_t target = 0;
        ASSERT_EQ(1u, i.operands().size()) << c.bytes;
        EXPECT_TRUE(i.relativeTarget(i.operands()[0], c.addr, target)) << c.bytes;
        EXPECT_EQ(c.target, target) << c.bytes;
        // The same target comes out of the tree when the pc is bound to the next instruction.
        RegisterAST pc(x86_64::rip);
        i.operands()[0].getValue()->bind(&pc, Result(u64, c.addr + i.size()));
        EXPECT_EQ(c.target, i.operands()[0].getValue()->eval().val) << c.bytes;
    }
    // 32-bit targets wrap at 32 bits.
    const Instruction j = decodeExact(hex("e9 00 00 00 80"), Arch_x86);
    EXPECT_EQ("jmp 0x80000105", j.format(0x100));
}

TEST(X86Decode, OperandsCarryTheirUse) {
    // add %ebx,%eax reads both and writes the destination; cmp writes nothing; push's stack
    // operand is implicit and not printed.
    const struct { const char *bytes; std::vector<std::string> uses; } cases[] = {
        {"01 d8", {"RW", "R"}},
        {"39 d8", {"R", "R"}},
        {"89 d8", {"W", "R"}},
        {"55", {"R", "RWi"}},
        // An EVEX write mask is read.
        {"62 f1 fe 49 7f 00", {"W", "R", "R"}},
    };
    for (const auto &c : cases) {
        const Instruction i = decodeExact(hex(c.bytes), Arch_x86_64);
        std::vector<std::string> uses;
        for (const Operand &o : i.operands())
            uses.push_back(std::string(o.isRead() ? "R" : "") + (o.isWritten() ? "W" : "") + (o.isImplicit() ? "i" : ""));
        EXPECT_EQ(c.uses, uses) << c.bytes;
    }
    const Instruction load = decodeExact(hex("48 8b 44 24 08"), Arch_x86_64);
    ASSERT_EQ(2u, load.operands().size());
    auto mem = boost::dynamic_pointer_cast<Dereference>(load.operands()[1].getValue());
    ASSERT_TRUE(mem);
    EXPECT_EQ(8u, mem->size());
    EXPECT_TRUE(mem->checkRegID(x86_64::rsp));
    EXPECT_EQ(entryID(e_mov), load.getOperation().getID());
}

// What an instruction prints and reads and writes, as its operands and sets say: its text,
// then R read, W written, i implied (not printed); then the registers of its read and write
// sets (flags aside) and whether it loads (L) or stores (S).
TEST(X86Decode, OperandsSayWhatTheInstructionReadsAndWrites) {
    const struct {
        Architecture arch;
        const char *bytes;
        const char *text;
        std::vector<std::string> uses;
        std::string reads, writes, memory;
    } cases[] = {
        // The stack: push and pop keep register and rSP (REX.B extends and 66 shortens only
        // the register), ret reads at rSP first (before the bytes it releases), call keeps its
        // target, leave and enter add theirs.
        {Arch_x86_64, "55", "push %rbp", {"R", "RWi"}, "rbp rsp", "rsp", "S"},
        {Arch_x86_64, "41 54", "push %r12", {"R", "RWi"}, "r12 rsp", "rsp", "S"},
        {Arch_x86_64, "41 5c", "pop %r12", {"W", "RWi"}, "rsp", "r12 rsp", "L"},
        {Arch_x86, "66 58", "pop %ax", {"W", "RWi"}, "esp", "ax esp", "L"},
        {Arch_x86_64, "c3", "ret near", {"Ri"}, "rsp", "rsp", "L"},
        {Arch_x86_64, "c2 10 00", "ret near $0x10", {"Ri", "R"}, "rsp", "rsp", "L"},
        {Arch_x86, "c2 08 00", "ret near $0x8", {"Ri", "R"}, "esp", "esp", "L"},
        {Arch_x86_64, "e8 00 00 00 00", "call 0x5", {"R"}, "rip rsp", "rsp", "S"},
        {Arch_x86_64, "c9", "leave", {"RWi", "RWi"}, "rbp rsp", "rbp rsp", "L"},
        {Arch_x86_64, "c8 10 00 00", "enter $0x10,$0x0", {"R", "R", "RWi", "RWi"}, "rbp rsp", "rbp rsp", "S"},
        {Arch_x86, "c8 10 00 00", "enter $0x10,$0x0", {"R", "R", "RWi", "RWi"}, "ebp esp", "ebp esp", "S"},
        {Arch_x86, "9c", "pushfl", {"RWi"}, "esp", "esp", "S"},
        {Arch_x86, "c3", "ret near", {"Ri"}, "esp", "esp", "L"},
        {Arch_x86, "e8 00 00 00 00", "call 0x5", {"R"}, "eip esp", "esp", "S"},
        {Arch_x86, "c9", "leave", {"RWi", "RWi"}, "ebp esp", "ebp esp", "L"},
        {Arch_x86_64, "cf", "iret", {"RWi"}, "rsp", "rsp", "L"},
        // REX.W overrides 66 for the stack forms.
        {Arch_x86_64, "66 48 50", "push %rax", {"R", "RWi"}, "rax rsp", "rsp", "S"},
        {Arch_x86_64, "66 48 58", "pop %rax", {"W", "RWi"}, "rsp", "rax rsp", "L"},
        {Arch_x86_64, "66 50", "push %ax", {"R", "RWi"}, "ax rsp", "rsp", "S"},
        // monitor and mwait read what they name, and write nothing.
        {Arch_x86_64, "0f 01 c8", "monitor %rax,%ecx,%edx", {"R", "R", "R"}, "rax ecx edx", "", ""},
        {Arch_x86_64, "0f 01 fb", "mwaitx %eax,%ecx,%ebx", {"R", "R", "R"}, "eax ecx ebx", "", ""},
        {Arch_x86, "0f 01 c9", "mwait %eax,%ecx", {"R", "R"}, "eax ecx", "", ""},
        // lea computes an address and loads nothing.
        {Arch_x86_64, "48 8d 44 24 08", "lea 0x8(%rsp),%rax", {"W", ""}, "rsp", "rax", ""},
        {Arch_x86, "8d 44 24 08", "lea 0x8(%esp),%eax", {"W", ""}, "esp", "eax", ""},
        // Rows whose uses were wrong.
        {Arch_x86_64, "66 0f 76 c1", "pcmpeqd %xmm1,%xmm0", {"RW", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86_64, "0f 64 c1", "pcmpgtb %mm1,%mm0", {"RW", "R"}, "mm0 mm1", "mm0", ""},
        {Arch_x86_64, "db e9", "fucomi %st(1),%st(0)", {"R", "R"}, "st0 st1", "", ""},
        {Arch_x86_64, "ee", "out %al,%dx", {"R", "R"}, "dx al", "", ""},
        {Arch_x86, "e6 80", "out %al,$0x80", {"R", "R"}, "al", "", ""},
        {Arch_x86_64, "d9 e8", "fld1", {"Wi"}, "", "st0", ""},
        {Arch_x86_64, "9f", "lahf", {"Wi"}, "", "ah", ""},
        {Arch_x86_64, "9e", "sahf", {"Ri"}, "ah", "", ""},
        {Arch_x86_64, "d7", "xlat", {"RWi", "Ri"}, "al rbx", "al", "L"},
        {Arch_x86, "66 0f 76 c1", "pcmpeqd %xmm1,%xmm0", {"RW", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86, "d9 e8", "fld1", {"Wi"}, "", "st0", ""},
        {Arch_x86, "9f", "lahf", {"Wi"}, "", "ah", ""},
        {Arch_x86, "d7", "xlat", {"RWi", "Ri"}, "al ebx", "al", "L"},
        {Arch_x86, "9e", "sahf", {"Ri"}, "ah", "", ""},
        {Arch_x86, "db f1", "fcomi %st(1),%st(0)", {"R", "R"}, "st0 st1", "", ""},
        {Arch_x86, "62 f2 75 48 76 c2", "vpermi2d %zmm2,%zmm1,%zmm0", {"RW", "R", "R"}, "zmm0 zmm1 zmm2", "zmm0", ""},
        {Arch_x86, "c4 e2 79 50 c1", "{vex} vpdpbusd %xmm1,%xmm0,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86, "62 f1 f5 49 58 c2", "vaddpd %zmm2,%zmm1,%zmm0{%k1}", {"RW", "R", "R", "R"}, "zmm0 zmm1 zmm2 k1", "zmm0", ""},
        {Arch_x86, "f3 a4", "rep movsb (%esi),(%edi)", {"W", "R", "RWi", "RWi", "RWi"}, "esi edi ecx", "esi edi ecx", "LS"},
        // The count register of jcxz is implied and of the address size; cmpxchg compares
        // with eAX and replaces it or the destination.
        {Arch_x86_64, "e3 fe", "jrcxz 0x0", {"R", "Ri"}, "rip rcx", "", ""},
        {Arch_x86, "67 e3 fd", "jcxz 0x0", {"R", "Ri"}, "eip cx", "", ""},
        {Arch_x86_64, "0f b1 0a", "cmpxchg %ecx,(%rdx)", {"RW", "R", "RWi"}, "rdx ecx eax", "eax", "LS"},
        {Arch_x86, "0f b1 0a", "cmpxchg %ecx,(%edx)", {"RW", "R", "RWi"}, "edx ecx eax", "eax", "LS"},
        {Arch_x86, "e2 fe", "loop 0x0", {"R", "RWi"}, "eip ecx", "ecx", ""},
        {Arch_x86, "c4 e2 f3 f6 c3", "mulx %ebx,%ecx,%eax", {"W", "W", "R", "Ri"}, "ebx edx", "eax ecx", ""},
        {Arch_x86, "0f 44 c1", "cmove %ecx,%eax", {"RW", "R"}, "eax ecx", "eax", ""},
        // vfmadd231pd, as vfmadd213pd above.
        {Arch_x86_64, "c4 e2 f1 b8 c2", "vfmadd231pd %xmm2,%xmm1,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1 xmm2", "xmm0", ""},
        // The generic x87 register forms: fabs replaces st(0), fxam only reads it.
        {Arch_x86_64, "d9 e1", "fabs", {"RWi"}, "st0", "st0", ""},
        {Arch_x86, "d9 e5", "fxam", {"Ri"}, "st0", "", ""},
        // A carry-less multiply named by its immediate keeps it, implied.
        {Arch_x86_64, "66 0f 3a 44 c1 11", "pclmulhqhqdq %xmm1,%xmm0", {"RW", "R", "Ri"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86, "66 0f 3a 44 c1 05", "pclmulqdq $0x5,%xmm1,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86_64, "0f e7 00", "movntq %mm0,(%rax)", {"W", "R"}, "rax mm0", "", "S"},
        // Implied operands keep their uses; aam's base is a printed source.
        {Arch_x86, "d4 0a", "aam $0xa", {"RWi", "R"}, "ax", "ax", ""},
        {Arch_x86_64, "0f 32", "rdmsr", {"Wi", "Wi", "Ri"}, "ecx", "eax edx", ""},
        {Arch_x86, "0f b4 00", "lfs (%eax),%eax", {"Wi", "W", "R"}, "eax", "fs eax", "L"},
        {Arch_x86_64, "0f 78 00", "vmread %rax,(%rax)", {"W", "R"}, "rax", "", "S"},
        {Arch_x86_64, "c4 e2 f1 a8 c2", "vfmadd213pd %xmm2,%xmm1,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1 xmm2", "xmm0", ""},
        {Arch_x86_64, "62 f2 75 48 76 c2", "vpermi2d %zmm2,%zmm1,%zmm0", {"RW", "R", "R"}, "zmm0 zmm1 zmm2", "zmm0", ""},
        {Arch_x86_64, "62 f1 f5 49 58 c2", "vaddpd %zmm2,%zmm1,%zmm0{%k1}", {"RW", "R", "R", "R"}, "zmm0 zmm1 zmm2 k1", "zmm0", ""},
        {Arch_x86_64, "62 f1 f5 c9 58 c2", "vaddpd %zmm2,%zmm1,%zmm0{%k1}{z}", {"W", "R", "R", "R"}, "zmm1 zmm2 k1", "zmm0", ""},
        {Arch_x86_64, "f3 a4", "rep movsb (%rsi),(%rdi)", {"W", "R", "RWi", "RWi", "RWi"}, "rsi rdi rcx", "rsi rdi rcx", "LS"},
        {Arch_x86, "ab", "stosl %eax,(%edi)", {"W", "R", "RWi"}, "edi eax", "edi", "S"},
        {Arch_x86_64, "e2 fe", "loop 0x0", {"R", "RWi"}, "rip rcx", "rcx", ""},
        {Arch_x86_64, "67 e2 fe", "loopl 0x1", {"R", "RWi"}, "rip ecx", "ecx", ""},
        {Arch_x86_64, "c4 e2 f3 f6 c3", "mulx %rbx,%rcx,%rax", {"W", "W", "R", "Ri"}, "rbx rdx", "rax rcx", ""},
        {Arch_x86_64, "df 30", "fbstp (%rax)", {"W", "Ri"}, "rax st0", "", "S"},
        // A pop moves the x87 stack (the status word's top) and writes no register it does
        // not store to: fstp writes its destination, the popping compares nothing.
        {Arch_x86_64, "dd d9", "fstp %st(1)", {"W", "Ri"}, "st0", "st1", ""},
        {Arch_x86_64, "dd 18", "fstpl (%rax)", {"W", "Ri"}, "rax st0", "", "S"},
        {Arch_x86_64, "df f1", "fcomip %st(1),%st(0)", {"R", "R"}, "st0 st1", "", ""},
        {Arch_x86_64, "de d9", "fcompp", {"Ri", "Ri"}, "st0 st1", "", ""},
        {Arch_x86_64, "da 18", "ficompl (%rax)", {"Ri", "R"}, "rax st0", "", "L"},
        // cmov reads its destination: it may keep it.
        {Arch_x86_64, "0f 44 c1", "cmove %ecx,%eax", {"RW", "R"}, "eax ecx", "eax", ""},
        // The dot products accumulate into their destination; vgf2p8mulb, which shared their
        // row, only writes it. The accumulators of mul and div are implied.
        {Arch_x86_64, "62 f2 7d 48 52 c1", "vpdpwssd %zmm1,%zmm0,%zmm0", {"RW", "R", "R"}, "zmm0 zmm1", "zmm0", ""},
        {Arch_x86_64, "c4 e2 79 50 c1", "{vex} vpdpbusd %xmm1,%xmm0,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86_64, "c4 e2 79 cf c1", "vgf2p8mulb %xmm1,%xmm0,%xmm0", {"W", "R", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86_64, "f7 e1", "mul %ecx", {"Wi", "RWi", "R"}, "eax ecx", "eax edx", ""},
        {Arch_x86_64, "48 f7 30", "divq (%rax)", {"RWi", "RWi", "R"}, "rax rdx", "rax rdx", "L"},
        // The same rows in the other mode: pcmpgt*, FMA 213 and 231, the flags and interrupt
        // stack forms.
        {Arch_x86, "0f 64 c1", "pcmpgtb %mm1,%mm0", {"RW", "R"}, "mm0 mm1", "mm0", ""},
        {Arch_x86_64, "66 0f 64 c1", "pcmpgtb %xmm1,%xmm0", {"RW", "R"}, "xmm0 xmm1", "xmm0", ""},
        {Arch_x86, "c4 e2 f1 a8 c2", "vfmadd213pd %xmm2,%xmm1,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1 xmm2", "xmm0", ""},
        {Arch_x86, "c4 e2 f1 b8 c2", "vfmadd231pd %xmm2,%xmm1,%xmm0", {"RW", "R", "R"}, "xmm0 xmm1 xmm2", "xmm0", ""},
        {Arch_x86_64, "9c", "pushfq", {"RWi"}, "rsp", "rsp", "S"},
        {Arch_x86_64, "9d", "popfq", {"RWi"}, "rsp", "rsp", "L"},
        {Arch_x86, "9d", "popfl", {"RWi"}, "esp", "esp", "L"},
        {Arch_x86, "cf", "iret", {"RWi"}, "esp", "esp", "L"},
        {Arch_x86, "5c", "pop %esp", {"W", "RWi"}, "esp", "esp", "L"},
        {Arch_x86, "ca 08 00", "ret far $0x8", {"Ri", "R"}, "esp", "esp", "L"},
        {Arch_x86, "ff d0", "call %eax", {"R"}, "eax esp", "esp", "S"},
        {Arch_x86, "ee", "out %al,%dx", {"R", "R"}, "dx al", "", ""},
        // The test register moves name the register of ModR/M.reg and a general register,
        // whatever the mod bits (no memory).
        {Arch_x86, "0f 24 c0", "mov %tr0,%eax", {"W", "R"}, "tr0", "eax", ""},
        {Arch_x86, "0f 24 ff", "mov %tr7,%edi", {"W", "R"}, "tr7", "edi", ""},
        {Arch_x86, "0f 26 d8", "mov %eax,%tr3", {"W", "R"}, "eax", "tr3", ""},
        {Arch_x86, "0f 26 2e", "mov %esi,%tr5", {"W", "R"}, "esi", "tr5", ""},
        // The fast system calls and returns load cs and ss; syscall keeps the return address
        // in rCX and the flags in r11, sysexit takes the stack pointer from rCX.
        {Arch_x86_64, "0f 05", "syscall", {"Wi", "Wi", "Wi", "Wi"}, "", "rcx r11 cs ss", ""},
        {Arch_x86_64, "48 0f 07", "sysretq", {"Ri", "Ri", "Wi", "Wi"}, "rcx r11", "cs ss", ""},
        {Arch_x86, "0f 34", "sysenter", {"Wi", "Wi", "Wi"}, "", "esp cs ss", ""},
        {Arch_x86, "0f 35", "sysexit", {"Ri", "Ri", "Wi", "Wi", "Wi"}, "ecx edx", "esp cs ss", ""},
        {Arch_x86_64, "48 0f 35", "sysexitq", {"Ri", "Ri", "Wi", "Wi", "Wi"}, "rcx rdx", "rsp cs ss", ""},
        // A register named twice in one address is read once; a memory operand that lea only
        // addresses still reads its registers.
        {Arch_x86_64, "48 8d 0c 00", "lea 0x0(%rax,%rax,1),%rcx", {"W", ""}, "rax", "rcx", ""},
        {Arch_x86_64, "48 89 04 00", "mov %rax,0x0(%rax,%rax,1)", {"W", "R"}, "rax", "", "S"},
        // The tile instructions name tile registers: the loads write theirs and read memory
        // through a SIB address, the store reads its tile, the dot products accumulate into
        // their destination (reg) from r/m and vvvv; the configuration is 64 bytes, read or
        // written; tilerelease names nothing.
        {Arch_x86_64, "c4 e2 7b 4b 0c 08", "tileloadd 0x0(%rax,%rcx,1),%tmm1", {"W", "R"}, "rax rcx", "tmm1", "L"},
        {Arch_x86_64, "c4 a2 79 4b 7c 8d 40", "tileloaddt1 0x40(%rbp,%r9,4),%tmm7", {"W", "R"}, "rbp r9", "tmm7", "L"},
        {Arch_x86_64, "c4 c2 7a 4b 1c 24", "tilestored %tmm3,(%r12)", {"W", "R"}, "r12 tmm3", "", "S"},
        {Arch_x86_64, "c4 e2 73 5e c2", "tdpbssd %tmm1,%tmm2,%tmm0", {"RW", "R", "R"}, "tmm0 tmm1 tmm2", "tmm0", ""},
        {Arch_x86_64, "c4 e2 52 5e fe", "tdpbsud %tmm5,%tmm6,%tmm7", {"RW", "R", "R"}, "tmm5 tmm6 tmm7", "tmm7", ""},
        {Arch_x86_64, "c4 e2 71 5e c2", "tdpbusd %tmm1,%tmm2,%tmm0", {"RW", "R", "R"}, "tmm0 tmm1 tmm2", "tmm0", ""},
        {Arch_x86_64, "c4 e2 70 5e c2", "tdpbuud %tmm1,%tmm2,%tmm0", {"RW", "R", "R"}, "tmm0 tmm1 tmm2", "tmm0", ""},
        {Arch_x86_64, "c4 e2 72 5c da", "tdpbf16ps %tmm1,%tmm2,%tmm3", {"RW", "R", "R"}, "tmm1 tmm2 tmm3", "tmm3", ""},
        {Arch_x86_64, "c4 e2 73 5c c2", "tdpfp16ps %tmm1,%tmm2,%tmm0", {"RW", "R", "R"}, "tmm0 tmm1 tmm2", "tmm0", ""},
        {Arch_x86_64, "c4 e2 7b 49 f0", "tilezero %tmm6", {"W"}, "", "tmm6", ""},
        {Arch_x86_64, "c4 e2 78 49 00", "ldtilecfg (%rax)", {"R"}, "rax", "", "L"},
        {Arch_x86_64, "c4 e2 79 49 44 24 c0", "sttilecfg -0x40(%rsp)", {"W"}, "rsp", "", "S"},
        {Arch_x86_64, "c4 e2 78 49 c0", "tilerelease", {}, "", "", ""},
    };
    for (const auto &c : cases) {
        const Instruction i = decodeExact(hex(c.bytes), c.arch);
        EXPECT_EQ(c.text, i.format(0)) << c.bytes;
        std::vector<std::string> uses;
        for (const Operand &o : i.operands())
            uses.push_back(std::string(o.isRead() ? "R" : "") + (o.isWritten() ? "W" : "") + (o.isImplicit() ? "i" : ""));
        EXPECT_EQ(c.uses, uses) << c.bytes;
        // The registers of a set, in the order of the table, flags left out.
        auto names = [&](bool written) {
            std::set<RegisterAST::Ptr> regs;
            if (written)
                i.getWriteSet(regs);
            else
                i.getReadSet(regs);
            std::set<std::string> got;
            for (const RegisterAST::Ptr &r : regs)
                if (
                    r->getID().family() != MachRegister(x86::zf).family())
                    got.insert(r->format(c.arch).substr(1));
            return got;
        };
        auto expected = [](const std::string &list) {
            std::set<std::string> out;
            std::string word;
            for (std::size_t k = 0; k <= list.size(); ++k)
                if (k == list.size() || list[k] == ' ') {
                    if (!word.empty()) {
                        // st0 stands for the printed %st(0).
                        out.insert(word.compare(0, 2, "st") == 0 ? "st(" + word.substr(2) + ")" : word);
                    }
                    word.clear();
                } else {
                    word += list[k];
                }
            return out;
        };
        EXPECT_EQ(expected(c.reads), names(false)) << c.bytes;
        EXPECT_EQ(expected(c.writes), names(true)) << c.bytes;
        // isRead and isWritten answer for every register of either set (flags too) what the
        // sets hold.
        std::set<RegisterAST::Ptr> reads, writes;
        i.getReadSet(reads);
        i.getWriteSet(writes);
        auto holds = [](const std::set<RegisterAST::Ptr> &regs, MachRegister r) {
            for (const RegisterAST::Ptr &x : regs)
                if (x->getID() == r)
                    return true;
            return false;
        };
        for (const auto *set : {&reads, &writes}) {
            // One register of each identity.
            std::set<MachRegister> ids;
            for (const RegisterAST::Ptr &r : *set)
                ids.insert(r->getID());
            EXPECT_EQ(ids.size(), set->size()) << c.bytes;
            for (const RegisterAST::Ptr &r : *set) {
                EXPECT_EQ(holds(reads, r->getID()), i.isRead(r->getID())) << c.bytes << " " << r->getID().name();
                EXPECT_EQ(holds(writes, r->getID()), i.isWritten(r->getID())) << c.bytes << " " << r->getID().name();
            }
        }
        EXPECT_EQ(c.memory, std::string(i.readsMemory() ? "L" : "") + (i.writesMemory() ? "S" : "")) << c.bytes;
    }
    // The flag table's flags are in the sets: sahf writes the status flags lahf reads.
    const Instruction sahf = decodeExact(hex("9e"), Arch_x86_64);
    EXPECT_TRUE(sahf.isWritten(x86::zf));
    EXPECT_FALSE(sahf.isRead(x86::zf));
    EXPECT_TRUE(decodeExact(hex("9f"), Arch_x86_64).isRead(x86::cf));
    // An operand's own sets: a store reads its address registers and writes no register.
    const Instruction store = decodeExact(hex("48 89 04 8b"), Arch_x86_64);
    std::set<RegisterAST::Ptr> r, w;
    store.operands()[0].getReadSet(r);
    store.operands()[0].getWriteSet(w);
    EXPECT_EQ(2u, r.size());
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(store.operands()[0].writesMemory());
    EXPECT_FALSE(store.operands()[0].readsMemory());
}

TEST(X86Decode, MemoryOperandsTakeTheSizeOfTheirAccess) {
    // The size of the memory operand, found by its position among the operands (64-bit mode;
    // the 32-bit rows follow).
    const struct { const char *bytes; unsigned operand; unsigned size; } cases[] = {
        {"c5 fc 28 00", 1, 32},             // vmovaps (%rax),%ymm0
        {"62 f1 7c 48 28 00", 1, 64},       // vmovaps (%rax),%zmm0
        {"62 f1 74 58 58 00", 2, 4},        // vaddps (%rax){1to16},%zmm1,%zmm0
        {"62 f1 f5 58 58 00", 2, 8},        // vaddpd (%rax){1to8},%zmm1,%zmm0
        {"c5 fc 5a 00", 1, 16},             // vcvtps2pd (%rax),%ymm0: half the vector
        {"c5 fd 5a 00", 1, 32},             // vcvtpd2ps (%rax),%xmm0: the whole vector
        {"c4 e2 6d 93 04 88", 1, 4},        // vgatherqps: one element
        {"c5 fa 58 00", 2, 4},              // vaddss (%rax),%xmm0,%xmm0
        {"66 0f 38 f8 00", 1, 64},          // movdir64b (%rax),%rax
        {"48 8b 00", 1, 8},                 // mov (%rax),%rax
        // The stack forms move 64 bits, 16 under 66 unless REX.W overrides it.
        {"ff 30", 0, 8},                    // push (%rax)
        {"66 ff 30", 0, 2},                 // pushw (%rax)
        {"66 48 ff 30", 0, 8},              // push (%rax)
        {"66 48 8f 00", 0, 8},              // pop (%rax)
        {"66 48 ff 10", 0, 8},              // call (%rax)
        {"66 48 c3", 0, 8},                 // ret: the return address
        {"66 48 c2 10 00", 0, 8},           // ret $0x10
        {"dd 18", 0, 8},                    // fstpl (%rax)
        {"db 28", 1, 10},                   // fldt (%rax): the 80-bit real
        {"df 30", 0, 10},                   // fbstp (%rax): packed BCD
        {"d9 30", 0, 28},                   // fnstenv (%rax), 32-bit form
        {"66 d9 30", 0, 14},                // fnstenv (%rax), 16-bit form
        {"dd 30", 0, 108},                  // fnsave (%rax)
        {"66 dd 20", 0, 94},                // frstor (%rax), 16-bit form
        {"c4 e2 78 49 00", 0, 64},          // ldtilecfg (%rax): the tile configuration
        {"c4 e2 79 49 00", 0, 64},          // sttilecfg (%rax)
    };
    const struct { const char *bytes; unsigned operand; unsigned size; } cases32[] = {
        {"db 28", 1, 10},                   // fldt (%eax)
        {"db 38", 0, 10},                   // fstpt (%eax)
        {"df 20", 1, 10},                   // fbld (%eax)
        {"d9 30", 0, 28},                   // fnstenv (%eax)
        {"66 d9 20", 0, 14},                // fldenv (%eax), 16-bit form
        {"dd 20", 0, 108},                  // frstor (%eax)
        {"66 dd 30", 0, 94},                // fnsave (%eax), 16-bit form
        {"ff 30", 0, 4},                    // push (%eax)
        {"c3", 0, 4},                       // ret: the return address
        // VEX.W is ignored here where it would widen an integer operand.
        {"c4 e1 f9 7e 00", 0, 4},           // vmovd %xmm0,(%eax)
        {"c4 e1 f3 2a 00", 2, 4},           // vcvtsi2sdl (%eax),%xmm1,%xmm0
    };
    auto expectSize = [](Architecture arch, const char *bytes, unsigned operand, unsigned size) {
        const Instruction i = decodeExact(hex(bytes), arch);
        ASSERT_LT(operand, i.operands().size()) << bytes;
        auto mem = boost::dynamic_pointer_cast<Dereference>(i.operands()[operand].getValue());
        ASSERT_TRUE(mem) << bytes;
        EXPECT_EQ(size, mem->size()) << bytes;
    };
    for (const auto &c : cases)
        expectSize(Arch_x86_64, c.bytes, c.operand, c.size);
    for (const auto &c : cases32)
        expectSize(Arch_x86, c.bytes, c.operand, c.size);
    // The 80-bit real in memory has a type of its own; the 80-bit stack registers keep the
    // double's type 13.
    for (const Architecture arch : {Arch_x86_64, Arch_x86}) {
        const Instruction fldt = decodeExact(hex("db 28"), arch);
        EXPECT_EQ(m80, fldt.operands()[1].getValue()->eval().type);
        const Instruction fld = decodeExact(hex("d9 c1"), arch);
        ASSERT_EQ(2u, fld.operands().size());
        for (const Operand &o : fld.operands())
            EXPECT_EQ(dp_float, o.getValue()->eval().type);
    }
}

TEST(X86Decode, OperandTreesAreBuiltOnceAndSharedByCopies) {
    const std::vector<unsigned char> bytes = hex("48 8b 44 24 08");
    Instruction original = decodeExact(bytes, Arch_x86_64);
    // A copy shares the trees with the instruction it copies, built or not: a value bound
    // through one is seen through the other.
    Instruction copy(original);
    ASSERT_EQ(2u, copy.operands().size());
    EXPECT_EQ(original.operands()[1].getValue(), copy.operands()[1].getValue());
    RegisterAST rsp(x86_64::rsp);
    copy.operands()[1].getValue()->bind(&rsp, Result(u64, 0x1000));
    auto address = boost::dynamic_pointer_cast<Dereference>(original.operands()[1].getValue())->address();
    EXPECT_EQ(0x1008u, address->eval().val);
    // Moves and assignments keep the operands, built or not.
    Instruction moved(decodeExact(bytes, Arch_x86_64));
    Instruction assigned;
    assigned = moved;
    Instruction moveAssigned;
    moveAssigned = decodeExact(bytes, Arch_x86_64);
    for (const Instruction *i : {&moved, &assigned, &moveAssigned}) {
        EXPECT_EQ("mov 0x8(%rsp),%rax", i->format());
        ASSERT_EQ(2u, i->operands().size());
        EXPECT_TRUE(i->operands()[1].getValue()->checkRegID(x86_64::rsp));
    }
    EXPECT_EQ(moved.operands()[1].getValue(), assigned.operands()[1].getValue());
}

TEST(X86Decode, DescribedOperandsOfEveryLength) {
    // A sum of n registers, as parts: each register, then the sum of it and what came before;
    // an immediate operand that is implicit follows it.
    for (unsigned n : {1u, 8u, 9u, 20u}) {
        std::vector<Instruction::Part> parts;
        for (unsigned k = 0; k < n; ++k) {
            parts.push_back(Instruction::Part{Instruction::Part::reg, 0, 0, 0, MachRegister::inFamilyOf(x86_64::rax, k).val(), 0});
            if (k > 0)
                parts.push_back(Instruction::Part{Instruction::Part::add, u64, static_cast<std::uint8_t>(parts.size() - 2),
                                                  static_cast<std::uint8_t>(parts.size() - 1), 0, 0});
        }
        const std::uint8_t sum = static_cast<std::uint8_t>(parts.size() - 1);
        parts.push_back(Instruction::Part{Instruction::Part::imm, u8, 0, 0, 0, 0x7f});
        const Instruction::PartOperand ops[] = {{sum, true, false, false},
                                                {static_cast<std::uint8_t>(parts.size() - 1), true, false, true}};
        const unsigned char raw[] = {0x90};
        // Printed through the AT&T formatter and through another one.
        for (Architecture arch : {Arch_x86_64, Arch_ppc64}) {
            Instruction i(Operation(1, "op", arch), 1, raw, arch);
            i.describeOperands(parts.data(), static_cast<unsigned>(parts.size()), ops, 2);
            const std::string text = i.format();
            ASSERT_EQ(2u, i.operands().size()) << n;
            EXPECT_EQ(text, i.format()) << n;
            EXPECT_EQ("op " + i.operands()[0].format(arch), text) << n;
            for (unsigned k = 0; k < n; ++k)
                EXPECT_TRUE(i.operands()[0].getValue()->checkRegID(MachRegister::inFamilyOf(x86_64::rax, k))) << n;
            EXPECT_FALSE(i.operands()[0].isImplicit());
            EXPECT_TRUE(i.operands()[1].isImplicit());
            EXPECT_EQ(0x7fu, i.operands()[1].getValue()->eval().val);
        }
    }
}

TEST(X86Decode, EndOfRangeNeverReadsPastAndAlwaysAdvances) {
    // mov $0x1122334455667788,%rax cut after each of its first nine bytes: never an
    // instruction, one byte stepped over each time, the cursor never past the end.
    const std::vector<unsigned char> whole = hex("48 b8 88 77 66 55 44 33 22 11");
    for (std::size_t len = 1; len < whole.size(); ++len) {
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
        InstructionDecoder d(cut.data(), cut.size(), Arch_x86_64);
        const Instruction first = d.decode();
        EXPECT_FALSE(first.isValid()) << len;
        EXPECT_EQ(1u, first.size()) << len;
        EXPECT_EQ(cut.data() + 1, d.cursor()) << len;
        std::size_t steps = 1;
        while (d.decode().size() > 0) {
            ++steps;
            ASSERT_LE(d.cursor(), cut.data() + cut.size());
            ASSERT_LE(steps, len);
        }
        EXPECT_EQ(cut.data() + cut.size(), d.cursor()) << len;
    }
    // An instruction that ends exactly at the end of the range is whole.
    std::vector<unsigned char> exact = hex("90 c3");
    InstructionDecoder d(exact.data(), exact.size(), Arch_x86_64);
    EXPECT_EQ("nop", d.decode().format());
    EXPECT_EQ("ret near", d.decode().format());
    EXPECT_FALSE(d.decode().isValid());
}

TEST(X86Decode, IllegalBytesStepOneByte) {
    const char *bad[] = {"0f 0b", "c4", "f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 f0 90", "8d c0"};
    for (const char *b : bad) {
        std::vector<unsigned char> bytes = hex(b);
        InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        const Instruction i = d.decode();
        if (!i.isValid()) {
            EXPECT_EQ(1u, i.size()) << b;
            EXPECT_EQ("(bad)", i.format()) << b;
            EXPECT_EQ(bytes.data() + 1, d.cursor()) << b;
        } else {
            EXPECT_EQ(bytes.data() + i.size(), d.cursor()) << b;
        }
    }
    EXPECT_FALSE(decodeExact(hex("8d c0"), Arch_x86_64).isValid());
    // Bytes the processor refuses in 64-bit mode are invalid instructions of one byte, however
    // the tables would read them.
    for (const char *b : {"ff ff", "06 00", "1f 40", "62", "d6 90", "f0 01 c0", "48 c5 f8 77", "df f8", "0f 24 c0",
                          "44 0f 26 d8"}) {
        std::vector<unsigned char> bytes = hex(b);
        InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        const Instruction i = d.decode();
        EXPECT_FALSE(i.isValid()) << b;
        EXPECT_EQ(1u, i.size()) << b;
        EXPECT_EQ(bytes.data() + 1, d.cursor()) << b;
    }
    // 0F B8 is an instruction only under F3 (popcnt).
    EXPECT_FALSE(decodeExact(hex("0f b8 00 00 00 00"), Arch_x86_64).isValid());
    EXPECT_FALSE(decodeExact(hex("0f b8 00 00 00 00"), Arch_x86).isValid());
    // The atomic memory operations have no register form.
    EXPECT_FALSE(decodeExact(hex("0f 38 fc c0"), Arch_x86_64).isValid());
}

TEST(X86Decode, DecodeAtAPointerReadsItsSixteenBytes) {
    unsigned char window[16] = {0x48, 0x89, 0xe5};
    const unsigned char elsewhere[] = {0x90};
    InstructionDecoder d(elsewhere, sizeof elsewhere, Arch_x86_64);
    EXPECT_EQ("mov %rsp,%rbp", d.decode(window).format());
    EXPECT_EQ(elsewhere, d.cursor());
    EXPECT_EQ("nop", d.decode().format());
}

TEST(X86Decode, RandomBytesNeverStopTheSweep) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> bytes(1 + rng() % 64);
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(rng());
        for (Architecture arch : {Arch_x86, Arch_x86_64}) {
            InstructionDecoder d(bytes.data(), bytes.size(), arch);
            std::size_t covered = 0;
            for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
                covered += i.size();
                (void)i.format(0x1000);
            }
            EXPECT_EQ(bytes.size(), covered);
        }
    }
}

} // namespace
