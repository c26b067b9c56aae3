// The AArch64 IR builder against llvm-mc: for words of every covered form, random in their
// fields, the kind's mnemonic and the registers agree with llvm-mc's text, and every word the
// builder accepts is one llvm-mc decodes; a few words show the operand shapes in full.
#include "Arm64IRBuilder.h"
#include "Assembler.h"

#include "omber/semantics/InstructionEnumsArmv8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace SemanticsHarness;
namespace K = omber::BinaryAnalysis;

// Branch targets and literal addresses in the shapes below are worked out from this base, so
// changing it changes their expected text: "b.ne #8" gives 0x400008 and "bl #-4" gives 0x3ffffc.
// The adr and adrp rows don't depend on it, since their operand keeps pc as a register.
const std::uint64_t address = 0x400000;

// Fixed bits of each covered encoding class: the rest of a word is random.
struct Template {
    // Also the key under which built words are counted, so two entries with one name would share a
    // count and one class could hide the refusals of the other.
    const char *what;
    // A set bit in mask is fixed to the same bit of match; a clear bit is filled at random. A bit
    // set in match but not in mask would be forced to one, so match has to stay within mask. For
    // b.cond, random bits of all ones give 0x54ffffef: the opcode and bit 4 hold, the offset and
    // condition vary.
    std::uint32_t mask, match;
};

// Opcode bits are left free on purpose where one entry covers several instructions: "b, bl"
// doesn't fix bit 31, so both 0x14000000 and 0x94000000 come up. The free bits can therefore also
// form unallocated words, and the test accepts a refusal by the builder.
const Template templates[] = {
    {"add/sub immediate", 0x1f800000, 0x11000000},
    {"add/sub shifted register", 0x1f200000, 0x0b000000},
    {"add/sub extended register", 0x1fe00000, 0x0b200000},
    {"conditional select", 0x3fe00800, 0x1a800000},
    {"move wide", 0x1f800000, 0x12800000},
    {"add/sub with carry", 0x1fe0fc00, 0x1a000000},
    {"conditional compare", 0x3fe00410, 0x3a400000},
    {"adr, adrp", 0x1f000000, 0x10000000},
    {"logical immediate", 0x1f800000, 0x12000000},
    {"logical shifted register", 0x1f000000, 0x0a000000},
    {"fmov general", 0x7f3efc00, 0x1e260000},
    {"b, bl", 0x7c000000, 0x14000000},
    {"b.cond", 0xff000010, 0x54000000},
    {"cbz, cbnz", 0x7e000000, 0x34000000},
    {"tbz, tbnz", 0x7e000000, 0x36000000},
    {"br, blr", 0xffdffc1f, 0xd61f0000},
    {"load/store unsigned offset", 0x3f000000, 0x39000000},
    {"load/store unscaled, pre, post", 0x3f200000, 0x38000000},
    {"load/store register offset", 0x3f200c00, 0x38200800},
    {"load/store unprivileged", 0x3f200c00, 0x38000800},
    {"load-acquire, store-release", 0x3fbffc00, 0x089ffc00},
    {"literal load", 0x3f000000, 0x18000000},
    {"pair", 0x3c000000, 0x28000000},
    {"bitfield", 0x1f800000, 0x13000000},
    {"register shifts", 0x7fe0f000, 0x1ac02000},
    {"divides", 0x7fe0f800, 0x1ac00800},
    {"clz, cls", 0x7ffff800, 0x5ac01000},
    {"multiply-add", 0x7f000000, 0x1b000000},
};

// Disagreement is looked for in one direction: a word the builder takes must be an instruction
// with matching text, while a word it refuses is passed over. The count per class keeps a builder
// that refuses nearly everything from passing.
TEST(Arm64IRBuilder, AgreesWithLlvmMcOnRandomWordsOfEveryForm) {
    // The fixed seed gives the same words on each run, so a reported word can be reproduced.
    std::mt19937 rng(25);
    std::vector<std::uint32_t> words;
    // Runs parallel to words: entry i names the template that word i came from.
    std::vector<std::string> classes;
    for (const Template &t : templates) {
        for (int i = 0; i < 300; ++i) {
            // Clearing the masked bits first matters, because or-ing match alone would leave
            // random ones in fixed positions that have to be zero.
            words.push_back((std::uint32_t(rng()) & ~t.mask) | t.match);
            classes.push_back(t.what);
        }
    }
    std::vector<std::string> texts;
    std::string error;
    // One llvm-mc run covers the whole batch of 28 * 300 words. The loop below indexes texts by
    // word, so it can't go on when this fails.
    ASSERT_TRUE(disassemble(Isa::AArch64, words, texts, &error)) << error;
    // Accepted words per class. A missing name reads as 0 through operator[], so a class without a
    // single accepted word still fails the check at the end, which wants more than 20 of its 300.
    std::map<std::string, int> built;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::unique_ptr<QvAsmArmv8Instruction> insn = buildArm64(words[i], address);
        char hexWord[16];
        std::snprintf(hexWord, sizeof hexWord, "%08x", words[i]);
        // A null result is the builder's refusal of the word, not an error.
        if (!insn)
            continue;
        // Counted before the text is looked at, so a word that llvm-mc rejects still counts as
        // built and is reported on its own.
        ++built[classes[i]];
        // Every word the builder takes is an instruction.
        if (texts[i].empty()) {
            ADD_FAILURE() << hexWord << " (" << classes[i] << ") is no instruction for llvm-mc";
            continue;
        }
        // The check answers with a description of the mismatch, and an empty string stands for
        // agreement.
        EXPECT_EQ(checkAgainstText(*insn, texts[i]), "") << hexWord << ": " << texts[i];
    }
    // Each class gives instructions, not only refusals.
    for (const Template &t : templates)
        EXPECT_GT(built[t.what], 20) << t.what;
}

/** Operands as text: registers by name, constants in hexadecimal with their width, memory in
 *  brackets, operations by name. */
std::string shape(QvAsmExpression *e) {
    // Works down the expression by recursion, so nested operands come out inside out: a shifted
    // extended register becomes "Lsl(sext32to64(w2),0x2:8)". The result is compared letter by
    // letter with the table, so a change of format here means changing the rows too.
    if (QvAsmRegisterReferenceExpression *r = isQvAsmRegisterReferenceExpression(e))
        return registerName(r->get_descriptor());
    if (QvAsmIntegerValueExpression *v = isQvAsmIntegerValueExpression(e)) {
        char t[48];
        // Negative offsets show as their unsigned 64-bit pattern, so -4 at 64 bits is
        // "0xfffffffffffffffc:64". The longest text, 16 digits and a 20-digit width, fits the
        // buffer.
        std::snprintf(t, sizeof t, "0x%llx:%zu", static_cast<unsigned long long>(v->get_absoluteValue()),
                      v->get_significantBits());
        return t;
    }
    // The number after the bracket is the width of the access in bits, not of the address: a byte
    // load from x1 is "[x1]:8".
    if (QvAsmMemoryReferenceExpression *m = isQvAsmMemoryReferenceExpression(e))
        return "[" + shape(m->get_address()) + "]:" + std::to_string(m->get_nBits());
    if (QvAsmExtendExpression *x = isQvAsmExtendExpression(e))
        return std::string(x->get_isSigned() ? "sext" : "zext") + std::to_string(x->get_fromBits()) +
               "to" + std::to_string(x->get_toBits()) + "(" + shape(x->get_operand()) + ")";
    if (QvAsmBinaryExpression *b = isQvAsmBinaryExpression(e)) {
        // The operation's name is the class name without its "QvAsmBinary" prefix, which leaves
        // "Add", "Lsl" or "Asr".
        std::string name = b->class_name().substr(std::string("QvAsmBinary").size());
        return name + "(" + shape(b->get_lhs()) + "," + shape(b->get_rhs()) + ")";
    }
    // A node of another type gives a text no row expects, so it shows up as a mismatch.
    return "?";
}

struct ShapeCase {
    const char *line;
    int kind;
    // Operands in list order with one blank between them, in the notation of shape().
    std::string operands;
};

// GoogleTest finds this by argument lookup and prints the assembly line for a failing row instead
// of the struct's raw bytes.
void PrintTo(const ShapeCase &c, std::ostream *out) { *out << c.line; }

class Arm64IRShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Arm64IRShapes, AsTheProcessorsReadThem) {
    const ShapeCase &c = GetParam();
    // The table holds assembly text, so llvm-mc supplies the word. A row that doesn't assemble
    // ends the whole test program in assembleWord, not just this case.
    std::unique_ptr<QvAsmArmv8Instruction> insn = buildArm64(assembleWord(Isa::AArch64, c.line), address);
    // A refusal has to stop the case here, since everything after it dereferences the instruction.
    ASSERT_TRUE(insn);
    EXPECT_EQ(insn->get_kind(), c.kind);
    std::string operands;
    for (QvAsmExpression *e : insn->get_operandList()->get_operands())
        operands += (operands.empty() ? "" : " ") + shape(e);
    EXPECT_EQ(operands, c.operands);
    EXPECT_EQ(insn->get_address(), address);
    // The raw bytes are expected in memory order, lowest byte of the word first.
    EXPECT_EQ(insn->get_raw_bytes(), bytesOf(Isa::AArch64, assembleWord(Isa::AArch64, c.line)));
}

// Not every part of the text is an operand: movk's shift and csinc's condition are absent, whereas
// ccmn carries its condition as a 4-bit number (ne 1, hi 8). cmp and cmn show the zero register
// they write, but tst does not. Post-indexed forms add the step as a last operand, and pairs give
// the width of one register. For bfi #8, #4, immr is 64 - 8 = 0x38 and imms 4 - 1 = 3; for lsl w
// #3, immr is 32 - 3 = 0x1d.
INSTANTIATE_TEST_SUITE_P(
    Table, Arm64IRShapes,
    ::testing::Values(
        ShapeCase{"add x0, sp, #1, lsl #12", K::armv8_add_addsub_imm, "x0 sp 0x1000:64"},
        ShapeCase{"adds w0, w1, #4095", K::armv8_adds_addsub_imm, "w0 w1 0xfff:32"},
        ShapeCase{"cmp x1, #5", K::armv8_cmp_subs_addsub_imm, "xzr x1 0x5:64"},
        ShapeCase{"mov sp, x3", K::armv8_mov_add_addsub_imm, "sp x3 0x0:64"},
        ShapeCase{"sub x0, x1, x2, asr #7", K::armv8_sub_addsub_shift, "x0 x1 Asr(x2,0x7:8)"},
        ShapeCase{"add w0, w1, w2", K::armv8_add_addsub_shift, "w0 w1 w2"},
        ShapeCase{"add x0, sp, w2, sxtw #2", K::armv8_add_addsub_ext, "x0 sp Lsl(sext32to64(w2),0x2:8)"},
        ShapeCase{"cmn w1, w2, uxtb", K::armv8_cmn_adds_addsub_ext, "wzr w1 zext8to32(w2)"},
        ShapeCase{"csinc w0, w1, w2, ne", K::armv8_csinc, "w0 w1 w2"},
        ShapeCase{"movk x3, #0xbeef, lsl #16", K::armv8_movk, "x3 0xbeef:64"},
        ShapeCase{"neg w0, w2, lsl #3", K::armv8_neg_sub_addsub_shift, "w0 Lsl(w2,0x3:8)"},
        ShapeCase{"ngcs x0, x2", K::armv8_ngcs_sbcs, "x0 x2"},
        ShapeCase{"sbc w0, w1, w2", K::armv8_sbc, "w0 w1 w2"},
        ShapeCase{"ccmn x1, #5, #4, ne", K::armv8_ccmn_imm, "x1 0x5:64 0x4:4 0x1:4"},
        ShapeCase{"ccmn w1, w2, #15, hi", K::armv8_ccmn_reg, "w1 w2 0xf:4 0x8:4"},
        ShapeCase{"adr x3, #-4", K::armv8_adr, "x3 Add(pc,0xfffffffffffffffc:64)"},
        ShapeCase{"adrp x3, #8192", K::armv8_adrp, "x3 Add(pc,0x2000:64)"},
        ShapeCase{"and sp, x1, #0xff00", K::armv8_and_log_imm, "sp x1 0xff00:64"},
        ShapeCase{"ands w0, w1, #0x80000001", K::armv8_ands_log_imm, "w0 w1 0x80000001:32"},
        ShapeCase{"tst x1, #0x5555555555555555", K::armv8_tst_ands_log_imm, "x1 0x5555555555555555:64"},
        ShapeCase{"mov w0, #0xff00ff00", K::armv8_mov_orr_log_imm, "w0 0xff00ff00:32"},
        ShapeCase{"bics x0, x1, x2, ror #9", K::armv8_bics, "x0 x1 Ror(x2,0x9:8)"},
        ShapeCase{"mvn w0, w2, asr #1", K::armv8_mvn_orn_log_shift, "w0 Asr(w2,0x1:8)"},
        ShapeCase{"tst w1, w2, lsr #4", K::armv8_tst_ands_log_shift, "w1 Lsr(w2,0x4:8)"},
        ShapeCase{"mov x0, xzr", K::armv8_mov_orr_log_shift, "x0 xzr"},
        ShapeCase{"fmov d1, x2", K::armv8_fmov_float_gen, "d1 x2"},
        ShapeCase{"fmov w1, s2", K::armv8_fmov_float_gen, "w1 s2"},
        ShapeCase{"b.ne #8", K::armv8_b_cond, "0x400008:64"},
        ShapeCase{"bl #-4", K::armv8_bl, "0x3ffffc:64"},
        ShapeCase{"tbnz w3, #5, #-8", K::armv8_tbnz, "w3 0x5:6 0x3ffff8:64"},
        ShapeCase{"cbz x7, #16", K::armv8_cbz, "x7 0x400010:64"},
        ShapeCase{"blr x9", K::armv8_blr, "x9"},
        ShapeCase{"ldr x0, [x1, #8]", K::armv8_ldr_imm_gen, "x0 [Add(x1,0x8:64)]:64"},
        ShapeCase{"ldrsh w0, [sp, #2]", K::armv8_ldrsh_imm, "w0 [Add(sp,0x2:64)]:16"},
        ShapeCase{"ldrb w0, [x1], #-1", K::armv8_ldrb_imm, "w0 [x1]:8 0xffffffffffffffff:64"},
        ShapeCase{"str w0, [x1, #-4]!", K::armv8_str_imm_gen, "w0 [Add(x1,0xfffffffffffffffc:64)]:32"},
        ShapeCase{"ldursw x0, [x1, #-3]", K::armv8_ldursw, "x0 [Add(x1,0xfffffffffffffffd:64)]:32"},
        ShapeCase{"ldr x0, [x1, w2, sxtw #3]", K::armv8_ldr_reg_gen,
                  "x0 [Add(x1,Lsl(sext32to64(w2),0x3:8))]:64"},
        ShapeCase{"strh w0, [x1, x2]", K::armv8_strh_reg, "w0 [Add(x1,Lsl(x2,0x0:8))]:16"},
        ShapeCase{"ldtrsh x0, [sp, #-2]", K::armv8_ldtrsh, "x0 [Add(sp,0xfffffffffffffffe:64)]:16"},
        ShapeCase{"stlrb w3, [x4]", K::armv8_stlrb, "w3 [x4]:8"},
        ShapeCase{"ldar x3, [sp]", K::armv8_ldar, "x3 [sp]:64"},
        ShapeCase{"ldr w0, #-8", K::armv8_ldr_lit_gen, "w0 [0x3ffff8:64]:32"},
        ShapeCase{"ldp x1, x2, [sp], #16", K::armv8_ldp_gen, "x1 x2 [sp]:64 0x10:64"},
        ShapeCase{"stp w1, w2, [x3, #-8]", K::armv8_stp_gen, "w1 w2 [Add(x3,0xfffffffffffffff8:64)]:32"},
        ShapeCase{"ldpsw x1, x2, [x3, #8]!", K::armv8_ldpsw, "x1 x2 [Add(x3,0x8:64)]:32"},
        // Bitfield moves carry the encoding's immr and imms, not the alias's lsb and width.
        ShapeCase{"bfi x0, x1, #8, #4", K::armv8_bfi_bfm, "x0 x1 0x38:64 0x3:64"},
        ShapeCase{"ubfx w0, w1, #3, #5", K::armv8_ubfx_ubfm, "w0 w1 0x3:32 0x7:32"},
        ShapeCase{"lsl w0, w1, #3", K::armv8_lsl_ubfm, "w0 w1 0x1d:32"},
        ShapeCase{"asr x0, x1, #63", K::armv8_asr_sbfm, "x0 x1 0x3f:64"},
        ShapeCase{"sxtb x0, w1", K::armv8_sxtb_sbfm, "x0 w1"},
        ShapeCase{"uxtb w0, w1", K::armv8_uxtb_ubfm, "w0 w1"},
        ShapeCase{"ror w0, w1, w2", K::armv8_ror_rorv, "w0 w1 w2"},
        ShapeCase{"sdiv x0, x1, x2", K::armv8_sdiv, "x0 x1 x2"},
        ShapeCase{"cls w0, w1", K::armv8_cls_int, "w0 w1"},
        ShapeCase{"mneg w0, w1, w2", K::armv8_mneg_msub, "w0 w1 w2 wzr"},
        ShapeCase{"smaddl x0, w1, w2, x3", K::armv8_smaddl, "x0 w1 w2 x3"},
        ShapeCase{"umulh x0, x1, x2", K::armv8_umulh, "x0 x1 x2"}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::to_string(info.index); });

} // namespace
