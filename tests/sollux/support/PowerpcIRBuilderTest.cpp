// The PowerPC IR builder against llvm-mc: random words of every form become instructions whose
// text llvm-mc assembles back to the same word; words outside the forms give no instruction.
// The XER moves of the PowerPC step against unicorn's own flags.
#include "Assembler.h"
#include "PowerpcIRBuilder.h"
#include "PowerpcMachine.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace SemanticsHarness;

TEST(PowerpcIRBuilder, EveryFormAssemblesBackToItsWord) {
    if (findAssembler().empty())
        GTEST_SKIP() << "llvm-mc is not installed";
    std::mt19937_64 rng(27);
    std::vector<std::uint32_t> words;
    std::vector<std::string> lines;
    for (const PowerpcForm &form : powerpcForms()) {
        unsigned built = 0;
        for (unsigned attempt = 0; attempt < 400000 && built < 24; ++attempt) {
            std::uint32_t word = form.word | (std::uint32_t(rng()) & operandBits(form));
            std::unique_ptr<QvAsmPowerpcInstruction> insn = buildPowerpc(word, 0x10000);
            if (!insn)
                continue;
            // The assembler takes no negative I-form displacement or target as a number.
            if ((word >> 26) == 18 && (word & 0x02000000))
                continue;
            ++built;
            words.push_back(word);
            lines.push_back(powerpcText(insn.get()));
        }
        EXPECT_EQ(built, 24u) << form.mnemonic;
    }
    std::vector<std::vector<std::uint8_t>> encodings;
    std::string error;
    ASSERT_TRUE(assemble(Isa::PowerPC32, lines, encodings, &error)) << error;
    ASSERT_EQ(encodings.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(wordOf(Isa::PowerPC32, encodings[i]), words[i]) << lines[i];
}

TEST(PowerpcIRBuilder, OperandShapes) {
    struct Case {
        const char *line;
        const char *text; // the builder's text; empty: no instruction
        int kind;
    } cases[] = {
        {"addi 3, 0, -1", "addi 3, 0, -1", 13},
        {"addis 3, 4, 0x8000", "addis 3, 4, -32768", 16},
        {"addic. 3, 4, 1", "addic. 3, 4, 1", 15},
        {"subf. 3, 4, 5", "subf. 3, 4, 5", 409},
        {"cmplwi 7, 3, 0xffff", "cmplwi 7, 3, 65535", 46},
        {"cmpwi 2, 3, -1", "cmpwi 2, 3, -1", 44},
        {"cntlzw 3, 4", "cntlzw 3, 4", 49},
        {"mulli 3, 4, -5", "mulli 3, 4, -5", 318},
        {"mullw 3, 4, 5", "mullw 3, 4, 5", 319},
        // Overflow-enabled forms, the 64-bit compares and mfocrf are outside the forms.
        {"addo 3, 4, 5", "", 0},
        {"subfco. 3, 4, 5", "", 0},
        {"cmpd 3, 4", "", 0},
        {"cmpldi 1, 3, 5", "", 0},
        {"mfocrf 3, 128", "", 0},
        // The logical forms put RA first; record forms outside the table are outside the forms.
        {"and 3, 4, 5", "and 3, 4, 5", 25},
        {"and. 3, 4, 5", "and. 3, 4, 5", 26},
        {"andi. 3, 4, 0xffff", "andi. 3, 4, 65535", 29},
        {"srawi 3, 4, 31", "srawi 3, 4, 31", 372},
        {"rlwinm. 3, 4, 2, 0, 29", "rlwinm. 3, 4, 2, 0, 29", 354},
        {"rlwimi 3, 4, 8, 24, 7", "rlwimi 3, 4, 8, 24, 7", 351},
        {"nor. 3, 4, 5", "", 0},
        {"rlwimi. 3, 4, 8, 24, 7", "", 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QvAsmPowerpcInstruction> insn =
            buildPowerpc(assembleWord(Isa::PowerPC32, c.line), 0x10000);
        if (!*c.text) {
            EXPECT_EQ(insn, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(insn, nullptr) << c.line;
        EXPECT_EQ(powerpcText(insn.get()), c.text);
        EXPECT_EQ(insn->get_kind(), c.kind) << c.line;
    }
    // The compares' target field and the D-form's RA of 0.
    auto cmp = buildPowerpc(assembleWord(Isa::PowerPC32, "cmpw 6, 3, 4"), 0);
    EXPECT_EQ(isQvAsmRegisterReferenceExpression(cmp->get_operandList()->get_operands()[0])
                  ->get_descriptor(),
              RegisterDescriptor(3, 0, 24, 4));
    auto li = buildPowerpc(assembleWord(Isa::PowerPC32, "li 3, 5"), 0);
    EXPECT_NE(isQvAsmIntegerValueExpression(li->get_operandList()->get_operands()[1]), nullptr);
    auto addic = buildPowerpc(assembleWord(Isa::PowerPC32, "addic 3, 0, 5"), 0);
    EXPECT_NE(isQvAsmRegisterReferenceExpression(addic->get_operandList()->get_operands()[1]),
              nullptr);
}

// unicorn's register interface leaves out CA, OV and SO; the step moves them with mtxer and
// mfxer, so a carry the instruction sets or clears is seen, and a set SO reaches a compare.
TEST(PowerpcStep, XerFlagsPassThroughTheMoves) {
    UnicornRunner runner(Isa::PowerPC32);
    PowerpcState before;
    before.gpr[4] = 0xffffffff;
    before.gpr[5] = 1;
    before.xer = 0x40000005; // OV and a byte count
    PowerpcStep addc = stepPowerpc(runner, 0x10000, assembleWord(Isa::PowerPC32, "addc 3, 4, 5"),
                                   before, ByteMemory(true));
    ASSERT_TRUE(addc.ok) << addc.error;
    EXPECT_EQ(addc.state.gpr[3], 0u);
    EXPECT_EQ(addc.state.xer, 0x60000005u);
    EXPECT_EQ(addc.state.iar, 0x10004u);

    before.xer = 0xa0000000; // SO and CA
    before.gpr[5] = 0;
    PowerpcStep clear = stepPowerpc(runner, 0x10000, assembleWord(Isa::PowerPC32, "addc 3, 5, 5"),
                                    before, ByteMemory(true));
    ASSERT_TRUE(clear.ok) << clear.error;
    EXPECT_EQ(clear.state.xer, 0x80000000u);
    PowerpcStep cmp = stepPowerpc(runner, 0x10000, assembleWord(Isa::PowerPC32, "cmpw 7, 5, 5"),
                                  before, ByteMemory(true));
    ASSERT_TRUE(cmp.ok) << cmp.error;
    EXPECT_EQ(cmp.state.cr & 0xf, 3u); // EQ and SO
}

} // namespace
