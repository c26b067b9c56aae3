// The symbolic evaluator's x86 semantics: decoded instruction bytes -> the tree of one output,
// as the jump-table analysis simplifies it (and, where the shape matters, as it is built).
#include "SymEval.h"

#include "AssignmentConverter.h"
#include "InstructionDecoder.h"
#include "SymbolicExpression.h"
#include "slicing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Travex;

namespace {

// Every instruction in these tests is converted as if it stood at this address, and the expected
// strings depend on it. It prints as the ":1000" after a register in a built tree, and it enters
// each direct target: the two-byte jump with displacement 0x10 goes to 4096 + 2 + 16 = 4114.
// Changing it means changing those strings.
const std::uint64_t at = 0x1000;

// Decodes one instruction from the start of the bytes and returns one assignment for each output
// the converter finds, such as the destination register, each flag, the stack pointer or the
// memory slot. Bytes after the first instruction are not looked at, and an instruction that writes
// nothing gives an empty vector.
std::vector<Assignment::Ptr> convert(Architecture arch, const std::vector<unsigned char> &bytes) {
    Brennac::InstructionDecoder d(bytes.data(), bytes.size(), arch);
    std::vector<Assignment::Ptr> out;
    AssignmentConverter(false, false).convert(d.decode(), at, nullptr, nullptr, out);
    return out;
}

// The assignment whose output prints as `out` ("mem" for the store).
Assignment::Ptr find(const std::vector<Assignment::Ptr> &as, const std::string &out) {
    // The first match wins. Registers are compared by their printed name, so a row for 32-bit or
    // 8-bit code must name the location the converter reports: a write of %eax in 64-bit code is
    // found under x86_64::rax, not under a name for its lower half.
    for (const Assignment::Ptr &a : as) {
        const Absloc &loc = a->out().absloc();
        // A store can be classed as a stack or a heap location depending on its address, so "mem"
        // accepts either and the rows need not say which one the converter chose.
        if (out == "mem" ? loc.type() == Absloc::Stack || loc.type() == Absloc::Heap : loc.format() == out)
            return a;
    }
    // No output of that name. Callers must test for null before they use the result; the table
    // test does so with an assertion that names the missing output.
    return Assignment::Ptr();
}

// One instruction and one of its outputs. An instruction with several interesting outputs takes
// several rows with the same bytes, as push does for the stack pointer and for the slot.
struct Row {
    const char *what;
    Architecture arch;
    std::vector<unsigned char> bytes;
    // A register name exactly as Absloc::format prints it, with its architecture prefix, or "mem"
    // for the stored value.
    const char *out;
    const char *built;      // the tree as the evaluator builds it; empty: not checked
    // An empty string here skips the comparison too, as for the built tree; a row that leaves both
    // empty would check only that the expansion succeeds.
    const char *simplified; // after SimplifyAnAST at the instruction's pc, keeping multiplications by 1
};

// The strings are compared whole, trailing commas included. A constant prints as value:bits, so
// subtracting 3 at 32 bits shows as 2^32 - 3 = <4294967293:32>. An extract takes a first bit and
// an end bit that is not included, and a concat lists its low part first. The simplified form
// drops extracts, extensions and the kept upper bits: a write of %bl to %al becomes plain rbx.
// Where width or the untouched part of a register matters, the row therefore needs its built
// string as well.
const Row rows[] = {
    // Moves and extensions.
    {"mov of a register", Arch_x86_64, {0x48, 0x89, 0xf8}, "x86_64::rax", "<V(x86_64::rdi:1000)>", "<V(x86_64::rdi)>"},
    {"32-bit mov: extract, then concat with zero", Arch_x86_64, {0x89, 0xf8}, "x86_64::rax",
     "<concat>(<extract:32>(<V(x86_64::rdi:1000)>,<0:64>,<32:64>,),<0:32>,)", "<V(x86_64::rdi)>"},
    {"mov of an immediate", Arch_x86_64, {0x48, 0xc7, 0xc0, 0x05, 0, 0, 0}, "x86_64::rax", "<5:64>", "<5:64>"},
    {"32-bit mov of an immediate: the zero-extended constant", Arch_x86_64, {0xb8, 0xff, 0xff, 0xff, 0xff},
     "x86_64::rax", "<4294967295:64>", "<4294967295:64>"},
    {"8-bit mov keeps the upper bits", Arch_x86_64, {0x88, 0xd8}, "x86_64::rax",
     "<concat>(<extract:8>(<V(x86_64::rbx:1000)>,<0:64>,<8:64>,),<extract:56>(<V(x86_64::rax:1000)>,<8:64>,<64:64>,),)",
     "<V(x86_64::rbx)>"},
    {"high-byte write keeps both sides", Arch_x86_64, {0x88, 0xdc}, "x86_64::rax",
     "<concat>(<extract:8>(<V(x86_64::rax:1000)>,<0:64>,<8:64>,),<concat>(<extract:8>(<V(x86_64::rbx:1000)>,<0:64>,<8:64>,),<extract:48>(<V(x86_64::rax:1000)>,<16:64>,<64:64>,),),)",
     "<V(x86_64::rax)>"},
    {"load through base and scaled index", Arch_x86_64, {0x8b, 0x04, 0x87}, "x86_64::rax",
     "<concat>(<deref:32>(<add>(<V(x86_64::rdi:1000)>,<uMult>(<V(x86_64::rax:1000)>,<4:64>,),),),<0:32>,)",
     "<deref>(<add>(<V(x86_64::rdi)>,<uMult>(<V(x86_64::rax)>,<4:64>,),),)"},
    {"movzx of a byte: no node for the extension", Arch_x86_64, {0x0f, 0xb6, 0x04, 0x07}, "x86_64::rax",
     "<concat>(<deref:8>(<add>(<V(x86_64::rdi:1000)>,<uMult>(<V(x86_64::rax:1000)>,<1:64>,),),),<0:32>,)",
     "<deref:8>(<add>(<V(x86_64::rdi)>,<uMult>(<V(x86_64::rax)>,<1:64>,),),)"},
    {"movsxd: the table read", Arch_x86_64, {0x48, 0x63, 0x04, 0xba}, "x86_64::rax",
     "<signExtend>(<deref:32>(<add>(<V(x86_64::rdx:1000)>,<uMult>(<V(x86_64::rdi:1000)>,<4:64>,),),),<64:64>,)",
     "<deref>(<add>(<V(x86_64::rdx)>,<uMult>(<V(x86_64::rdi)>,<4:64>,),),)"},
    {"movsx of a byte register", Arch_x86_64, {0x48, 0x0f, 0xbe, 0xc1}, "x86_64::rax",
     "<signExtend>(<extract:8>(<V(x86_64::rcx:1000)>,<0:64>,<8:64>,),<64:64>,)", "<V(x86_64::rcx)>"},
    {"cdqe", Arch_x86_64, {0x48, 0x98}, "x86_64::rax",
     "<signExtend>(<extract:32>(<V(x86_64::rax:1000)>,<0:64>,<32:64>,),<64:64>,)", "<V(x86_64::rax)>"},
    {"rip-relative lea is the address after the instruction plus the displacement", Arch_x86_64,
     {0x48, 0x8d, 0x15, 0x10, 0, 0, 0}, "x86_64::rdx", "<add>(<V(x86_64::rip:1000)>,<16:64>,)", "<4119:64>"},
    {"lea of base plus index: x + x*4 folds", Arch_x86_64, {0x48, 0x8d, 0x04, 0x80}, "x86_64::rax", "",
     "<uMult>(<V(x86_64::rax)>,<5:64>,)"},
    {"reload from the frame", Arch_x86_64, {0x48, 0x8b, 0x45, 0xf8}, "x86_64::rax", "",
     "<deref>(<add>(<V(x86_64::rbp)>,<18446744073709551608:64>,),)"},
    {"store to the frame is the stored register", Arch_x86_64, {0x48, 0x89, 0x45, 0xf8}, "mem",
     "<V(x86_64::rax:1000)>", "<V(x86_64::rax)>"},
    // Arithmetic and logic, and the zero flag of each.
    {"add", Arch_x86_64, {0x48, 0x01, 0xd0}, "x86_64::rax", "", "<add>(<V(x86_64::rax)>,<V(x86_64::rdx)>,)"},
    {"sub of a register: a + (invert(b) + 1)", Arch_x86_64, {0x48, 0x29, 0xd0}, "x86_64::rax", "",
     "<add>(<V(x86_64::rax)>,<add>(<invert>(<V(x86_64::rdx)>,),<1:64>,),)"},
    {"sub of a constant adds the negated constant", Arch_x86_64, {0x83, 0xe8, 0x03}, "x86_64::rax", "",
     "<add>(<V(x86_64::rax)>,<4294967293:32>,)"},
    {"cmp of a 64-bit register with 6", Arch_x86_64, {0x48, 0x83, 0xff, 0x06}, "x86::zf", "",
     "<eqZero?>(<add>(<V(x86_64::rdi)>,<18446744073709551610:64>,),)"},
    {"cmp of a 32-bit register with 10", Arch_x86_64, {0x83, 0xff, 0x0a}, "x86::zf",
     "<eqZero?>(<add>(<extract:32>(<V(x86_64::rdi:1000)>,<0:64>,<32:64>,),<4294967286:32>,),)",
     "<eqZero?>(<add>(<V(x86_64::rdi)>,<4294967286:32>,),)"},
    {"cmp with 0 is the register itself", Arch_x86_64, {0x83, 0xff, 0x00}, "x86::zf", "",
     "<eqZero?>(<V(x86_64::rdi)>,)"},
    {"cmp of two registers", Arch_x86_64, {0x48, 0x39, 0xf7}, "x86::zf", "",
     "<eqZero?>(<add>(<V(x86_64::rdi)>,<add>(<invert>(<V(x86_64::rsi)>,),<1:64>,),),)"},
    {"sign flag of a compare", Arch_x86_64, {0x48, 0x39, 0xf7}, "x86::sf",
     "<extract:1>(<add>(<V(x86_64::rdi:1000)>,<add>(<invert>(<V(x86_64::rsi:1000)>,),<1:64>,),),<63:64>,<64:64>,)", ""},
    {"test of a register with itself", Arch_x86_64, {0x85, 0xff}, "x86::zf", "",
     "<eqZero?>(<and>(<V(x86_64::rdi)>,<V(x86_64::rdi)>,),)"},
    {"test clears the carry", Arch_x86_64, {0x85, 0xff}, "x86::cf", "<0:1>", "<0:1>"},
    {"and with 15", Arch_x86_64, {0x83, 0xe0, 0x0f}, "x86::zf", "", "<eqZero?>(<and>(<V(x86_64::rax)>,<15:64>,),)"},
    {"or", Arch_x86_64, {0x48, 0x09, 0xd8}, "x86_64::rax", "", "<or>(<V(x86_64::rax)>,<V(x86_64::rbx)>,)"},
    {"xor of a register with itself (the simplifier gives 32 bits)", Arch_x86_64, {0x48, 0x31, 0xc0}, "x86_64::rax", "", "<0:32>"},
    {"shl by an immediate", Arch_x86_64, {0x48, 0xc1, 0xe0, 0x03}, "x86_64::rax", "", "<shl>(<V(x86_64::rax)>,<3:8>,)"},
    {"shl by one", Arch_x86_64, {0x48, 0xd1, 0xe0}, "x86_64::rax", "", "<shl>(<V(x86_64::rax)>,<1:8>,)"},
    {"shl by cl, masked to 6 bits", Arch_x86_64, {0x48, 0xd3, 0xe0}, "x86_64::rax", "",
     "<shl>(<V(x86_64::rax)>,<and>(<V(x86_64::rcx)>,<63:8>,),)"},
    {"shl by 0 leaves the flags", Arch_x86_64, {0x48, 0xc1, 0xe0, 0x00}, "x86::cf", "<V(x86::cf:1000)>", ""},
    {"the carry out of an add", Arch_x86_64, {0x48, 0x01, 0xd0}, "x86::cf",
     "<extract:1>(<or>(<and>(<V(x86_64::rax:1000)>,<V(x86_64::rdx:1000)>,),<and>(<or>(<V(x86_64::rax:1000)>,"
     "<V(x86_64::rdx:1000)>,),<invert>(<add>(<V(x86_64::rax:1000)>,<V(x86_64::rdx:1000)>,),),),),<63:64>,<64:64>,)",
     ""},
    {"the adjust flag of a logical operation is undefined", Arch_x86_64, {0x85, 0xff}, "x86::af", "<1>", "<1>"},
    {"shr", Arch_x86_64, {0x48, 0xc1, 0xe8, 0x02}, "x86_64::rax", "", "<shr>(<V(x86_64::rax)>,<2:8>,)"},
    {"sar", Arch_x86_64, {0x48, 0xc1, 0xf8, 0x3f}, "x86_64::rax", "", "<shrA>(<V(x86_64::rax)>,<63:8>,)"},
    {"inc", Arch_x86_64, {0x48, 0xff, 0xc0}, "x86_64::rax", "", "<add>(<V(x86_64::rax)>,<1:64>,)"},
    {"dec", Arch_x86_64, {0x48, 0xff, 0xc8}, "x86_64::rax", "", "<add>(<V(x86_64::rax)>,<18446744073709551615:64>,)"},
    {"neg is invert plus one", Arch_x86_64, {0x48, 0xf7, 0xd8}, "x86_64::rax", "",
     "<add>(<invert>(<V(x86_64::rax)>,),<1:64>,)"},
    {"not", Arch_x86_64, {0x48, 0xf7, 0xd0}, "x86_64::rax", "", "<invert>(<V(x86_64::rax)>,)"},
    {"bsr", Arch_x86_64, {0x0f, 0xbd, 0xc7}, "x86_64::rax", "", "<MSB?>(<V(x86_64::rdi)>,)"},
    {"bsf", Arch_x86_64, {0x48, 0x0f, 0xbc, 0xc7}, "x86_64::rax", "", "<LSB?>(<V(x86_64::rdi)>,)"},
    {"bsr sets the zero flag from its source", Arch_x86_64, {0x0f, 0xbd, 0xc7}, "x86::zf", "",
     "<eqZero?>(<V(x86_64::rdi)>,)"},
    {"setz", Arch_x86_64, {0x0f, 0x94, 0xc0}, "x86_64::rax",
     "<concat>(<if>(<V(x86::zf:1000)>,<1:8>,<0:8>,),<extract:56>(<V(x86_64::rax:1000)>,<8:64>,<64:64>,),)",
     "<if>(<V(x86::zf)>,<1:8>,<0:8>,)"},
    {"setnbe", Arch_x86_64, {0x0f, 0x97, 0xc0}, "x86_64::rax", "",
     "<if>(<invert>(<or>(<V(x86::cf)>,<V(x86::zf)>,),),<1:8>,<0:8>,)"},
    // The stack.
    {"push: the stack pointer moves down a word", Arch_x86_64, {0x55}, "x86_64::rsp", "",
     "<add>(<V(x86_64::rsp)>,<18446744073709551608:64>,)"},
    {"push: the slot gets the register", Arch_x86_64, {0x55}, "mem", "", "<V(x86_64::rbp)>"},
    {"push of a constant", Arch_x86_64, {0x6a, 0x05}, "mem", "<5:64>", "<5:64>"},
    {"pop reads the top of the stack", Arch_x86_64, {0x5b}, "x86_64::rbx", "<deref:64>(<V(x86_64::rsp:1000)>,)",
     "<deref>(<V(x86_64::rsp)>,)"},
    {"pop moves the stack pointer up", Arch_x86_64, {0x5b}, "x86_64::rsp", "", "<add>(<V(x86_64::rsp)>,<8:64>,)"},
    {"xchg: each gets the other", Arch_x86_64, {0x48, 0x87, 0xc3}, "x86_64::rbx", "", "<V(x86_64::rax)>"},
    {"leave: the frame pointer from its slot", Arch_x86_64, {0xc9}, "x86_64::rbp", "", "<deref>(<V(x86_64::rbp)>,)"},
    {"leave: the stack pointer above the frame", Arch_x86_64, {0xc9}, "x86_64::rsp", "", "<add>(<V(x86_64::rbp)>,<8:64>,)"},
    // Control transfers.
    {"ja: if(condition, target, next)", Arch_x86_64, {0x77, 0x10}, "x86_64::rip",
     "<if>(<invert>(<or>(<V(x86::cf:1000)>,<V(x86::zf:1000)>,),),<4114:64>,<4098:64>,)", ""},
    {"jz", Arch_x86_64, {0x74, 0xfe}, "x86_64::rip", "<if>(<V(x86::zf:1000)>,<4096:64>,<4098:64>,)", ""},
    {"jl", Arch_x86_64, {0x0f, 0x8c, 0, 1, 0, 0}, "x86_64::rip",
     "<if>(<xor>(<V(x86::sf:1000)>,<V(x86::of:1000)>,),<4358:64>,<4102:64>,)", ""},
    {"jmp through a register", Arch_x86_64, {0xff, 0xe0}, "x86_64::rip", "", "<V(x86_64::rax)>"},
    {"notrack jmp through a register", Arch_x86_64, {0x3e, 0xff, 0xe0}, "x86_64::rip", "", "<V(x86_64::rax)>"},
    {"jmp through a table", Arch_x86_64, {0xff, 0x24, 0xc5, 0x00, 0x10, 0x40, 0x00}, "x86_64::rip", "",
     "<deref>(<add>(<4198400:64>,<uMult>(<V(x86_64::rax)>,<8:64>,),),)"},
    {"direct jmp", Arch_x86_64, {0xeb, 0x10}, "x86_64::rip", "<4114:64>", "<4114:64>"},
    {"call: the target", Arch_x86_64, {0xe8, 0x10, 0, 0, 0}, "x86_64::rip", "<4117:64>", "<4117:64>"},
    {"call: the return address is stored", Arch_x86_64, {0xe8, 0x10, 0, 0, 0}, "mem", "<4101:64>", "<4101:64>"},
    {"ret reads the return address", Arch_x86_64, {0xc3}, "x86_64::rip", "", "<deref>(<V(x86_64::rsp)>,)"},
    {"ret with a count", Arch_x86_64, {0xc2, 0x10, 0x00}, "x86_64::rsp", "", "<add>(<V(x86_64::rsp)>,<24:64>,)"},
    // 32-bit code: registers are 32 bits wide and whole.
    {"32-bit code: mov", Arch_x86, {0x89, 0xf8}, "x86::eax", "<V(x86::edi:1000)>", "<V(x86::edi)>"},
    {"32-bit code: 16-bit write keeps the upper half", Arch_x86, {0x66, 0x89, 0xc8}, "x86::eax",
     "<concat>(<extract:16>(<V(x86::ecx:1000)>,<0:64>,<16:64>,),<extract:16>(<V(x86::eax:1000)>,<16:64>,<32:64>,),)",
     "<V(x86::ecx)>"},
    {"32-bit code: push moves the stack by 4", Arch_x86, {0x55}, "x86::esp",
     "<add>(<V(x86::esp:1000)>,<4294967292:32>,)", "<add>(<V(x86::esp)>,<4294967292:32>,)"},
    {"32-bit code: a table jump", Arch_x86, {0xff, 0x24, 0x85, 0x00, 0x20, 0x00, 0x00}, "x86::eip",
     "<deref:32>(<add>(<8192:32>,<uMult>(<V(x86::eax:1000)>,<4:32>,),),)",
     "<deref>(<add>(<8192:64>,<uMult>(<V(x86::eax)>,<4:64>,),),)"},
};

// Takes each row from bytes to assignments, to the one output named, to its tree, and compares up
// to two printed forms. A wrong string lets the remaining rows run, while a missing output or a
// failed expansion ends the test, because the lines after it would dereference a null pointer.
TEST(SymEvalX86, ExpansionTable) {
    SymbolicExpression se(nullptr, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Assignment::Ptr> as = convert(row.arch, row.bytes);
        Assignment::Ptr a = find(as, row.out);
        ASSERT_TRUE(a) << "no assignment of " << row.out;
        Sollux::SymEval::Result r = Sollux::SymEval::expand(a, false);
        // The flag and the tree are asserted separately, since format() below needs a tree and not
        // just a reported success.
        ASSERT_TRUE(r.second);
        ASSERT_TRUE(r.first);
        // Tests the first character, which is the terminator when the row has an empty string.
        if (*row.built) {
            EXPECT_EQ(r.first->format(), row.built);
        }
        if (*row.simplified) {
            // The simplifier replaces the instruction pointer with this constant, and the
            // instruction's length is part of it. In the rip-relative lea row the seven bytes at
            // 4096 give 4103, and the displacement 16 turns the built <add> into <4119:64>.
            const std::uint64_t pc = SymbolicExpression::PCValue(at, a->insn()->size(), row.arch);
            EXPECT_EQ(se.SimplifyAnAST(r.first, pc, true)->format(), row.simplified);
        }
    }
}

// Checks only that each expansion reports success, not what the tree says. That covers the flag
// outputs which the table above leaves out, and a few forms it has no row for: a call through a
// register, an add to memory and a byte compare with memory.
TEST(SymEvalX86, EveryOutputOfTheModelledInstructionsExpands) {
    // One of each instruction of the model, flags included (an undefined flag is a bottom
    // node); the processor check gives their values.
    const std::vector<std::vector<unsigned char> > insns = {
        {0x48, 0x89, 0xf8}, {0x0f, 0xb6, 0x04, 0x07}, {0x48, 0x0f, 0xbe, 0xc1}, {0x48, 0x63, 0x04, 0xba},
        {0x48, 0x98}, {0x48, 0x8d, 0x04, 0x80}, {0x48, 0x01, 0xd0}, {0x48, 0x29, 0xd0}, {0x48, 0x83, 0xff, 0x06},
        {0x85, 0xff}, {0x83, 0xe0, 0x0f}, {0x48, 0x09, 0xd8}, {0x48, 0x31, 0xc0}, {0x48, 0xc1, 0xe0, 0x03},
        {0x48, 0xd3, 0xe0}, {0x48, 0xc1, 0xe8, 0x02}, {0x48, 0xc1, 0xf8, 0x3f}, {0x48, 0xff, 0xc0},
        {0x48, 0xff, 0xc8}, {0x48, 0xf7, 0xd8}, {0x48, 0xf7, 0xd0}, {0x55}, {0x6a, 0x05}, {0x5b},
        {0x48, 0x87, 0xc3}, {0x0f, 0x94, 0xc0}, {0x0f, 0xbc, 0xc7}, {0x0f, 0xbd, 0xc7}, {0x77, 0x10},
        {0xff, 0xe0}, {0xff, 0x24, 0xc5, 0x00, 0x10, 0x40, 0x00}, {0x3e, 0xff, 0xe0}, {0xe8, 0x10, 0, 0, 0},
        {0xff, 0xd0}, {0xc3}, {0xc9}, {0x48, 0x83, 0x07, 0x01}, {0x80, 0x7f, 0x01, 0x05}};
    for (const std::vector<unsigned char> &bytes : insns) {
        const std::vector<Assignment::Ptr> as = convert(Arch_x86_64, bytes);
        // With no assignments the loop below would pass without having checked anything.
        ASSERT_FALSE(as.empty());
        for (const Assignment::Ptr &a : as)
            EXPECT_TRUE(Sollux::SymEval::expand(a, false).second) << a->format();
    }
    // nop and endbr64 write nothing: there is nothing to expand.
    EXPECT_TRUE(convert(Arch_x86_64, {0x90}).empty());
    // An empty result is right for these two, in contrast to the assertion in the loop above; if
    // the converter started to report an output for them, this is where it would show.
    EXPECT_TRUE(convert(Arch_x86_64, {0xf3, 0x0f, 0x1e, 0xfa}).empty());
}

// Goes through the ways an expansion can fail and checks that each gives a plain failure, then
// that the call counter rose by one for every attempt, failed ones included.
TEST(SymEvalX86, UnknownInstructionsAndAssignmentsFailAndEveryCallCounts) {
    // The counter keeps running across the tests of the process, so only the difference from this
    // starting value means anything. It must be read before the first expansion below.
    const unsigned long before = Sollux::SymEval::calls();
    // imul is outside the model: every output fails.
    std::vector<Assignment::Ptr> imul = convert(Arch_x86_64, {0x48, 0x0f, 0xaf, 0xc1});
    // Both the loop and the total at the end rely on there being outputs to try.
    ASSERT_FALSE(imul.empty());
    // Compares the whole result, so a failure must also come with a null tree and not with a
    // partly built one.
    for (const Assignment::Ptr &a : imul)
        EXPECT_EQ(Sollux::SymEval::expand(a, false), Sollux::SymEval::Result(AST::Ptr(), false));
    // An assignment without its instruction, an empty one, and one of an output the instruction
    // does not write.
    EXPECT_FALSE(Sollux::SymEval::expand(Assignment::Ptr(), false).second);
    // Built from an address and a region alone, so there is an output but no instruction to
    // expand.
    EXPECT_FALSE(Sollux::SymEval::expand(Assignment::Ptr(new Assignment(at, AbsRegion(Absloc(x86_64::rax)))), false).second);
    std::vector<Assignment::Ptr> mov = convert(Arch_x86_64, {0x48, 0x89, 0xf8});
    // A mov leaves the flags alone, so the destination is its single output and mov[0] is certain
    // to be it.
    ASSERT_EQ(mov.size(), 1u);
    // Pairs the instruction that writes rax with an output of rbx. The evaluator has to notice the
    // mismatch and must not return the tree of rax under the wrong name.
    Assignment::Ptr other(new Assignment(mov[0]->insn(), at, nullptr, nullptr, {}, AbsRegion(Absloc(x86_64::rbx))));
    EXPECT_FALSE(Sollux::SymEval::expand(other, false).second);
    // AArch64 and PowerPC have no semantics here.
    const unsigned char word[] = {0x1f, 0x20, 0x03, 0xd5};
    Brennac::InstructionDecoder d(word, sizeof word, Arch_aarch64);
    // The assignment is put together by hand with x0 as its output, so the check reaches the
    // evaluator whatever the converter would make of this instruction.
    Assignment::Ptr arm(new Assignment(Assignment::InstructionPtr(new Brennac::Instruction(d.decode())), at,
                                       nullptr, nullptr, {}, AbsRegion(Absloc(aarch64::x0))));
    // This holds only while no script is installed for the architecture, which is why the script
    // test below removes its own before it ends.
    EXPECT_FALSE(Sollux::SymEval::expand(arm, false).second);
    // One call for each imul output, and four more: the null assignment, the one without an
    // instruction, the rbx mismatch and the AArch64 one. Converting and decoding do not count. An
    // expansion added to this test must be added to this sum.
    EXPECT_EQ(Sollux::SymEval::calls(), before + imul.size() + 4);
}

// Expands a whole graph that holds one node that succeeds, one that fails and one without an
// assignment, then repeats it with the failing node taken out. The return value speaks for the
// whole graph, while the map holds the trees of the nodes that worked.
TEST(SymEvalX86, ASliceExpandsNodeByNode) {
    std::vector<Assignment::Ptr> lea = convert(Arch_x86_64, {0x48, 0x8d, 0x04, 0x80});
    std::vector<Assignment::Ptr> imul = convert(Arch_x86_64, {0x48, 0x0f, 0xaf, 0xc1});
    Graph::Ptr g = Graph::createGraph();
    // Adds both nodes along with the edge between them, the lea first. The deletion by index
    // further down depends on this order.
    g->insertPair(SliceNode::create(lea[0], nullptr, nullptr), SliceNode::create(imul[0], nullptr, nullptr));
    // A node with no assignment and no edge. It stays in the graph for both expansions.
    g->addNode(SliceNode::create(Assignment::Ptr(), nullptr, nullptr));
    Sollux::SymEval::ResultMap out;
    // The imul makes the result false, yet the lea is still expanded and recorded. A caller that
    // gets false can therefore find usable trees in the map.
    EXPECT_FALSE(Sollux::SymEval::expand(g, out));
    // Neither the failed node nor the one without an assignment leaves an entry, not even a null
    // one.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.begin()->first, lea[0]);
    // The map holds trees as they were built, not simplified: base plus index times 4 is still an
    // <add>, where the table's simplified row for the same bytes folds it to a multiplication by
    // 5.
    EXPECT_EQ(out.begin()->second->format(),
              "<add>(<V(x86_64::rax:1000)>,<uMult>(<V(x86_64::rax:1000)>,<4:64>,),)");
    // Index 1 is the imul, the second node inserted. The success expected below confirms the
    // choice, because deleting either other node would leave the imul in place and the result
    // false.
    g->deleteNode(g->allNodes()[1]);
    // Emptied so that the single entry checked below must come from the second expansion.
    out.clear();
    // True although the node without an assignment is still there: such a node is passed over and
    // is not a failure.
    EXPECT_TRUE(Sollux::SymEval::expand(g, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(SymEvalX86, AnyDecodedBytesConvertAndExpandWithoutHarm) {
    // Outside input: whatever the decoder makes of random bytes is converted and every output
    // expanded; an expansion that succeeds gives a tree.
    std::mt19937 rng(36);
    // The generator is not seeded again between the two architectures, so each sees its own byte
    // strings. The fixed seed makes a failing run repeat exactly.
    for (Architecture arch : {Arch_x86_64, Arch_x86}) {
        for (int i = 0; i < 20000; ++i) {
            // Lengths run from 1 to 15, and 15 bytes is the longest instruction x86 allows. The
            // short ones often cut an instruction off in the middle, so the decoder's handling of
            // a missing tail is exercised as well.
            std::vector<unsigned char> bytes(1 + rng() % 15);
            for (unsigned char &b : bytes)
                b = static_cast<unsigned char>(rng());
            // Bytes that yield no assignments simply give no iterations; nothing here requires
            // that random input decodes.
            for (const Assignment::Ptr &a : convert(arch, bytes)) {
                Sollux::SymEval::Result r = Sollux::SymEval::expand(a, false);
                // Equality checks both directions: a success must carry a tree, and a failure must
                // carry none.
                ASSERT_EQ(r.second, static_cast<bool>(r.first));
            }
        }
    }
}

// A script gives the trees of an architecture without semantics here, and only of such an
// architecture; a null tree fails as an unknown instruction does.
TEST(SymEvalScript, SpeaksForAnArchitectureWithoutSemanticsOnly) {
    // Two outputs, of which the script below knows only the first. The doubled parentheses rule
    // out reading the argument as a parameter declaration.
    const AbsRegion x0((Absloc(aarch64::x0))), x1((Absloc(aarch64::x1)));
    const AST::Ptr one = Sollux::ConstantAST::create(1, 64);
    // The captures are references to locals of this test, so the script must be uninstalled before
    // they go out of scope. It hands back the same node each time, which lets the test compare the
    // result with `one` directly, and a null tree for any output other than x0.
    auto script = [&](const Assignment &a) { return a.out() == x0 ? one : AST::Ptr(); };
    // The return value tells whether a script was installed before the call, so this line also
    // needs every earlier test in the process to have left none behind.
    EXPECT_FALSE(Sollux::SymEval::setScript(Arch_aarch64, script)) << "none is installed at first";
    EXPECT_FALSE(Sollux::SymEval::setScript(Arch_x86_64, script));

    const unsigned char word[] = {0x1f, 0x20, 0x03, 0xd5};
    Brennac::InstructionDecoder d(word, sizeof word, Arch_aarch64);
    Assignment::InstructionPtr nop(new Brennac::Instruction(d.decode()));
    // The same instruction serves both assignments and only the output differs, so the two results
    // below can differ only through the script's answer.
    Assignment::Ptr toX0(new Assignment(nop, at, nullptr, nullptr, {}, x0));
    Assignment::Ptr toX1(new Assignment(nop, at, nullptr, nullptr, {}, x1));
    EXPECT_EQ(Sollux::SymEval::expand(toX0, false), Sollux::SymEval::Result(one, true));
    // The null tree from the script turns into the ordinary failure result, not into a success
    // without a tree.
    EXPECT_EQ(Sollux::SymEval::expand(toX1, false), Sollux::SymEval::Result(AST::Ptr(), false));
    std::vector<Assignment::Ptr> mov = convert(Arch_x86_64, {0x48, 0x89, 0xf8});
    ASSERT_EQ(mov.size(), 1u);
    // Shows that the script offered for x86-64 is not consulted: it would have returned null for
    // rax, and the expansion would have failed. The built-in tree comes out instead.
    EXPECT_EQ(Sollux::SymEval::expand(mov[0], false).first->format(), "<V(x86_64::rdi:1000)>");

    // Clearing the x86-64 side comes first, so that the next line also shows it did not disturb
    // the AArch64 script.
    Sollux::SymEval::setScript(Arch_x86_64, Sollux::SymEval::Script());
    // An empty script uninstalls the current one, and true confirms that one was in place until
    // now.
    EXPECT_TRUE(Sollux::SymEval::setScript(Arch_aarch64, Sollux::SymEval::Script()));
    // The assignment that gave a tree above fails again, so the evaluator is back in the state in
    // which the test found it.
    EXPECT_FALSE(Sollux::SymEval::expand(toX0, false).second);
}

} // namespace
