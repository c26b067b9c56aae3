// An instruction prints the same text whichever way it is reached: from its described operands
// before any tree exists, from the trees once its operands were asked for, and through the
// formatter's operations on each tree (the way every other expression prints). The generated
// opcode corpus of both modes and the C library's .text are printed all three ways.
#include "BinaryFunction.h"
#include "ElfText.h"
#include "Immediate.h"
#include "InstructionDecoder.h"
#include "NodePool.h"
#include "Register.h"
#include "X86Corpus.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

const std::uint64_t at = 0x401000;

/** The texts of the instruction at bytes: before the trees, after them, and through the
 *  formatter's operations on the trees; each without and with the instruction's address. */
struct Texts {
    std::string described, described_at, trees, trees_at, generic, generic_at;
};

Texts textsOf(const unsigned char *bytes, std::size_t len, Architecture arch) {
    Texts t;
    InstructionDecoder d(bytes, len, arch);
    const Instruction fresh = d.decode(bytes);
    t.described = fresh.format();
    t.described_at = fresh.format(at);
    Instruction asked = d.decode(bytes);
    asked.operands();
    t.trees = asked.format();
    t.trees_at = asked.format(at);
    // An operand the encoding implies prints nothing, but the instruction's operands are no
    // longer those it described: it prints every tree through the formatter.
    asked.appendOperand(NodePool::make<RegisterAST>(MachRegister::getStackPointer(arch)), true, false, true);
    t.generic = asked.format();
    t.generic_at = asked.format(at);
    return t;
}

void expectOneText(const unsigned char *bytes, std::size_t len, Architecture arch, unsigned &checked) {
    const Texts t = textsOf(bytes, len, arch);
    auto hex = [&] {
        std::string s;
        for (std::size_t i = 0; i < len && i < 15; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x ", bytes[i]);
            s += b;
        }
        return s;
    };
    ASSERT_EQ(t.generic, t.described) << hex();
    ASSERT_EQ(t.generic, t.trees) << hex();
    ASSERT_EQ(t.generic_at, t.described_at) << hex();
    ASSERT_EQ(t.generic_at, t.trees_at) << hex();
    ++checked;
}

TEST(TextPaths, EveryGeneratedEncodingPrintsOneText) {
    for (bool mode64 : {false, true}) {
        const Architecture arch = mode64 ? Arch_x86_64 : Arch_x86;
        unsigned checked = 0;
        auto visit = [&](const uint8_t *bytes, size_t len) {
            if (!HasFatalFailure())
                expectOneText(bytes, len, arch, checked);
        };
        X86Comparison::forEachGenerated(mode64, visit);
        X86Comparison::forEachGeneratedVex(mode64, visit);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(checked, 10000u);
    }
}

TEST(TextPaths, TheCLibraryPrintsOneText) {
    ElfText text;
    const std::string error = readElfSection("/lib/x86_64-linux-gnu/libc.so.6", ".text", text);
    if (!error.empty())
        GTEST_SKIP() << error;
    InstructionDecoder d(text.bytes.data(), text.bytes.size(), text.arch);
    unsigned checked = 0;
    std::size_t offset = 0;
    for (Instruction i = d.decode(); i.size() > 0 && !HasFatalFailure(); i = d.decode()) {
        // Each instruction again on its own, with the bytes that follow it.
        if (offset + 16 <= text.bytes.size())
            expectOneText(text.bytes.data() + offset, 16, text.arch, checked);
        offset += i.size();
    }
    EXPECT_GT(checked, 100000u);
}

TEST(TextPaths, ValuesGivenToTheTreesShowInTheText) {
    struct Case {
        std::vector<unsigned char> bytes;
        unsigned operand;
        std::uint64_t value;
        const char *before, *after;
    };
    const Case cases[] = {
        {{0x48, 0x83, 0xc4, 0x10}, 1, 0x20, "add $0x10,%rsp", "add $0x20,%rsp"},
        {{0x48, 0x8b, 0x44, 0x24, 0x08}, 1, 0x18, "mov 0x8(%rsp),%rax", "mov 0x18(%rsp),%rax"},
        {{0x48, 0x8b, 0x05, 0x10, 0x00, 0x00, 0x00}, 1, 0x30, "mov 0x10(%rip),%rax", "mov 0x30(%rip),%rax"},
    };
    for (const Case &c : cases) {
        Instruction i = InstructionDecoder(c.bytes.data(), c.bytes.size(), Arch_x86_64).decode();
        EXPECT_EQ(c.before, i.format());
        // The immediate, or the displacement of the address.
        Expression::Ptr e = i.operands().at(c.operand).getValue();
        std::vector<Expression::Ptr> kids;
        while (!boost::dynamic_pointer_cast<Immediate>(e)) {
            kids.clear();
            e->getChildren(kids);
            ASSERT_FALSE(kids.empty()) << c.before;
            e = kids.back();
        }
        e->setValue(Result(e->eval().type, c.value));
        EXPECT_EQ(c.after, i.format()) << c.before;
        // A copy shares the trees, and with them the value.
        const Instruction copy = i;
        EXPECT_EQ(c.after, copy.format()) << c.before;
    }
    // A pc-relative target follows its offset.
    const unsigned char call[] = {0xe8, 0x10, 0x00, 0x00, 0x00};
    Instruction i = InstructionDecoder(call, sizeof call, Arch_x86_64).decode();
    EXPECT_EQ("call 0x1015", i.format(0x1000));
    for (const Operand &o : i.operands())
        if (auto sum = boost::dynamic_pointer_cast<BinaryFunction>(o.getValue()))
            sum->arg2()->setValue(Result(s32, 0x20));
    EXPECT_EQ("call 0x1025", i.format(0x1000));
}

} // namespace
