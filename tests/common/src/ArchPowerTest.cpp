// PowerPC instruction words: branch tests, offsets, targets, retargeting and relocation sizes,
// and the branches of many generated words against an independent disassembler.
#include "arch-power.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using NS_power::instruction;

namespace {

struct WordRow {
    std::uint32_t word;
    bool uncond, cond, call, thunk;
    std::int64_t offset;
    unsigned space;
};

TEST(PowerWord, ClassifiesBranches) {
    const WordRow rows[] = {
        // word        uncond cond   call   thunk  offset space
        {0x48000005, true, false, true, true, 4, 120},      // bl +4
        {0x429F0005, false, true, false, true, 4, 120},     // bcl 20,31,+4
        {0x48000004, true, false, false, false, 4, 36},     // b +4
        {0x4BFFFFFC, true, false, false, false, -4, 36},    // b -4
        {0x48000009, true, false, true, false, 8, 36},      // bl +8
        {0x48010005, true, false, true, false, 0x10004, 36}, // bl +0x10004: only the low LI bits are 1
        {0x4182FFF8, false, true, false, false, -8, 12},    // beq -8
        {0x4280FFF8, false, true, false, false, -8, 4},     // bc 20,0,-8: branch always
        {0x41000005, false, true, false, false, 4, 12},     // bdnztl: BO 8 is neither always nor count-only
        {0x48000102, false, false, false, false, 0, 4},     // ba 0x100
        {0x7C0802A6, false, false, false, false, 0, 4},     // mflr 0
    };
    for (const WordRow &row : rows) {
        instruction insn(row.word);
        SCOPED_TRACE(::testing::Message() << std::hex << row.word);
        EXPECT_EQ(insn.isUncondBranch(), row.uncond);
        EXPECT_EQ(insn.isCondBranch(), row.cond);
        EXPECT_EQ(insn.isCall(), row.call);
        EXPECT_EQ(insn.isThunk(), row.thunk);
        EXPECT_EQ(insn.getBranchOffset(), row.offset);
        EXPECT_EQ(insn.spaceToRelocate(), row.space);
    }
}

TEST(PowerWord, Targets) {
    EXPECT_EQ(instruction(0x4BFFFFFC).getTarget(0x1000), 0xFFCu);
    EXPECT_EQ(instruction(0x48000102).getTarget(0x1000), 0x100u);                   // ba 0x100
    EXPECT_EQ(instruction(0x4BFFFFFE).getTarget(0x1000), Travex::Address(-4));     // ba -4
    EXPECT_EQ(instruction(0x4082010A).getTarget(0x2000), 0x108u);                   // bnea 0x108
    EXPECT_EQ(instruction(0x4182FFF8).getTarget(0x2000), 0x1FF8u);
    EXPECT_EQ(instruction(0x7C0802A6).getTarget(0x2000), 0u);
}

TEST(PowerWord, RetargetingKeepsEveryOtherField) {
    instruction cond(0x4182FFF9);   // beql -8 with LK set
    cond.setBranchOffset(Travex::Address(-8));
    EXPECT_EQ((cond.asInt() >> 2) & 0x3FFF, 0x3FFEu);
    cond.setBranchOffset(0x40);
    EXPECT_EQ(cond.asInt(), 0x41820041u);   // BO, BI and LK kept
    EXPECT_EQ(cond.getBranchOffset(), 0x40);

    instruction uncond(0x48000001);
    uncond.setBranchOffset(Travex::Address(-0x100000));
    EXPECT_EQ(uncond.getBranchOffset(), -0x100000);
    EXPECT_TRUE(uncond.isCall());
}

TEST(PowerWordDeath, RetargetingOutOfRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    instruction cond(0x41820000), uncond(0x48000000), other(0x7C0802A6);
    EXPECT_DEATH(cond.setBranchOffset(0x2000), "ABS\\(newOffset\\) < MAX_CBRANCH");
    EXPECT_DEATH(uncond.setBranchOffset(0x1FFFFFC), "ABS\\(\\(int\\) newOffset\\) < MAX_BRANCH");
    // The most negative offsets have the largest magnitude, not a small one.
    EXPECT_DEATH(uncond.setBranchOffset(0x80000000u), "ABS\\(\\(int\\) newOffset\\) < MAX_BRANCH");
    EXPECT_DEATH(uncond.setBranchOffset(Travex::Address(-0x80000000LL)), "MAX_BRANCH");
    // Offsets whose low 32 bits are in range, but not the offsets themselves.
    for (std::uint64_t far : {0x100000008ull, 0xFFFFFFFF00000008ull, 0x8000000000000000ull, 0x7FFFFFFF00000000ull})
        EXPECT_DEATH(uncond.setBranchOffset(Travex::Address(far)), "ABS\\(newOffset\\) < MAX_BRANCH") << std::hex << far;
    EXPECT_DEATH(cond.setBranchOffset(Travex::Address(INT64_MIN)), "ABS\\(newOffset\\) < MAX_CBRANCH");
    EXPECT_DEATH(other.setBranchOffset(8), "arch-power");
}

TEST(PowerWord, JumpSizes) {
    EXPECT_EQ(instruction::jumpSize(0x1000, 0x1000 + 0x1FFFFFC, 8), 28u);
    EXPECT_EQ(instruction::jumpSize(0x1000, 0x1000 + 0x1FFFFFB, 8), 4u);
    EXPECT_EQ(instruction::jumpSize(0x1000 + 0x1FFFFFC, 0x1000, 4), 16u);   // backwards too
    EXPECT_EQ(instruction::jumpSize(0x1FFFFFB, 4), 4u);
    EXPECT_EQ(instruction::jumpSize(Travex::Address(-4), 4), 16u);   // taken as unsigned
    EXPECT_EQ(instruction::maxJumpSize(4), 120u);
    EXPECT_EQ(instruction::maxJumpSize(8), 28u);
    EXPECT_EQ(instruction::maxInterFunctionJumpSize(8), 28u);
    EXPECT_EQ(instruction::maxInterFunctionJumpSize(4), 16u);
}

TEST(PowerWord, BytesAndCopies) {
    EXPECT_EQ(NS_power::swapBytesIfNeeded(0x48000001), 0x01000048u);
    NS_power::instructUnion word;
    word.raw = 0x01000048;
    EXPECT_EQ(instruction::swapBytes(word).raw, 0x48000001u);

    unsigned char bytes[] = {0x01, 0x00, 0x00, 0x48};   // as the little-endian host holds it
    instruction insn;
    insn.setInstruction(bytes);
    EXPECT_TRUE(insn.isCall());
    std::unique_ptr<instruction> copy(insn.copy());
    EXPECT_EQ(copy->asInt(), insn.asInt());

    std::vector<int> regs;
    EXPECT_FALSE(insn.getUsedRegs(regs));
    EXPECT_TRUE(regs.empty());

    EXPECT_EQ(instruction::signExtend(0x2000, 14), 0xFFFFE000u);
    EXPECT_EQ(instruction::signExtend(0xFFFF1FFF, 14), 0x1FFFu);   // high bits cleared
}

// Every generated I-form and B-form word against the disassembler's reading of it: whether it
// is a relative branch, its offset or absolute target, and whether it is a call.
std::string runDisassembler(const std::vector<std::uint32_t> &words) {
    char path[] = "/tmp/ppc-wordsXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE *out = fdopen(fd, "w");
    for (std::uint32_t w : words) {
        std::fprintf(out, "0x%02x 0x%02x 0x%02x 0x%02x\n", w >> 24, (w >> 16) & 0xff, (w >> 8) & 0xff,
                     w & 0xff);
        std::fprintf(out, "0x60 0x00 0x00 0x00\n");   // nop: separates the words' lines
    }
    std::fclose(out);
    std::string cmd = std::string("llvm-mc -triple=powerpc --disassemble < ") + path + " 2>/dev/null";
    std::string text;
    if (FILE *in = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            text.append(buf, n);
        pclose(in);
    }
    std::remove(path);
    return text;
}

TEST(PowerWord, AgreesWithTheDisassembler) {
    if (std::system("llvm-mc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "llvm-mc is not installed";
    std::mt19937 rng(7);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 4000; ++i) {
        std::uint32_t w = rng();
        w = (w & 0x03FFFFFF) | ((i & 1 ? 18u : 16u) << 26);
        // Offset +4, for the thunk forms: B-form words, I-form words, and I-form words
        // whose low 14 offset bits alone read +4.
        if (i % 8 == 0 || i % 8 == 3)
            w = (w & ~0x0000FFFCu) | 0x4;
        else if (i % 8 == 1)
            w = (w & ~0x03FFFFFCu) | 0x4;
        words.push_back(w);
    }
    std::istringstream lines(runDisassembler(words));
    std::string line;
    std::vector<std::string> texts;
    std::string current;
    bool sawAny = false;
    while (std::getline(lines, line)) {
        if (line.find(".text") != std::string::npos)
            continue;
        if (line.find("nop") != std::string::npos) {
            texts.push_back(current);
            current.clear();
            continue;
        }
        current = line;
        sawAny = true;
    }
    ASSERT_TRUE(sawAny);
    ASSERT_EQ(texts.size(), words.size());
    int compared = 0, thunks = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (texts[i].empty())
            continue;   // an encoding the disassembler rejects (reserved BO values)
        instruction insn(words[i]);
        std::istringstream fields(texts[i]);
        std::string mnemonic, operand, first, last;
        fields >> mnemonic;
        if (!mnemonic.empty() && (mnemonic.back() == '+' || mnemonic.back() == '-'))
            mnemonic.pop_back();   // a branch-prediction hint
        while (fields >> operand) {
            if (first.empty())
                first = operand;
            last = operand;
        }
        SCOPED_TRACE(texts[i]);
        // The mnemonic is a base (b, bc, or an extended conditional form) and a suffix of l
        // (link) and a (absolute); the longest base that fits is the one.
        static const char* const bases[] = {"bdnzt", "bdnzf", "bdzt", "bdzf", "bdnz", "bdz",
                                            "blt", "ble", "beq", "bge", "bgt", "bnl", "bne",
                                            "bng", "bso", "bns", "bun", "bnu", "bc", "bt", "bf",
                                            "b"};
        std::string base;
        for (const char* b : bases)
            if (mnemonic.compare(0, std::strlen(b), b) == 0 && std::strlen(b) > base.size())
                base = b;
        std::string suffix = mnemonic.substr(base.size());
        ASSERT_TRUE(suffix.empty() || suffix == "l" || suffix == "a" || suffix == "la");
        bool link = suffix.find('l') != std::string::npos;
        bool relative = last.compare(0, 2, ".+") == 0 || last.compare(0, 2, ".-") == 0;
        if (relative) {
            std::int64_t offset = std::stoll(last.substr(1));
            EXPECT_EQ(insn.isUncondBranch(), base == "b");
            EXPECT_EQ(insn.isCondBranch(), base != "b");
            EXPECT_EQ(insn.getBranchOffset(), offset);
            EXPECT_EQ(insn.getTarget(0x10000000), Travex::Address(0x10000000 + offset));
        } else {
            // The disassembler prints absolute targets without sign extension: the words agree
            // on the field's bits, and the target is that field sign-extended.
            std::uint64_t field = std::stoull(last, nullptr, 0);
            unsigned bits = insn.opcode() == 18 ? 26 : 16;
            std::uint64_t mask = (std::uint64_t(1) << bits) - 1;
            std::uint64_t expected = field & (std::uint64_t(1) << (bits - 1)) ? field | ~mask : field;
            EXPECT_FALSE(insn.isUncondBranch() || insn.isCondBranch());
            EXPECT_EQ(insn.getBranchOffset(), 0);
            EXPECT_EQ(insn.getTarget(0x10000000), expected);
        }
        EXPECT_EQ(insn.isCall(), relative && base == "b" && link);
        // A thunk links to the next word, by the I-form or by a B-form that does not both
        // count down and test a condition (bdnzt, bdnzf, bdzt, bdzf, or bc with such a BO).
        bool countsAndTests = base == "bdnzt" || base == "bdnzf" || base == "bdzt" ||
                              base == "bdzf" ||
                              (base == "bc" && (std::stoi(first) & 0x14) == 0);
        bool thunk = relative && link && last == ".+4" && !countsAndTests;
        EXPECT_EQ(insn.isThunk(), thunk);
        thunks += thunk;
        ++compared;
    }
    EXPECT_GT(thunks, 50);
    EXPECT_GT(compared, 3000);
}

} // namespace
