// Instruction identities to the semantics layer's instruction kinds: the x86 rows and repeat
// prefixes, the PowerPC record-form rule and branch kinds, the ARMv8 offset, and the kinds
// the dispatchers are keyed by.

#include <gtest/gtest.h>

#include "convertOpcodes.h"
#include "omber/semantics/InstructionEnumsArmv8.h"
#include "omber/semantics/InstructionEnumsPowerpc.h"

using namespace Travex::Sollux;

namespace {

TEST(ConvertOpcodes, X86WithoutRepeatPrefix) {
    struct Case {
        entryID id;
        unsigned kind;
    } cases[] = {
        {e_aaa, 1},       {e_aad, 2},      {e_aam, 3},       {e_call, 31},     {e_cmp, 58},
        {e_ret_near, 554}, {e_ret_far, 555}, {e_jb, 231},    {e_jnae, 231},    {e_jnb, 230},
        {e_jae, 230},     {e_jz, 234},     {e_jmp, 240},     {e_syscall, 622}, {e_sysenter, 623},
        {e_ud2, 629},     {e_ud2grp10, 629}, {e_xor, 658},   {e_xorps, 660},
        // No kind: x87 generic, 3DNow! generic, SSE4, AVX, AVX-512, BMI, No_Entry, past the block.
        {e_fp_generic, 0}, {e_3dnow_generic, 0}, {e_ptest, 0}, {e_vaddps, 0}, {e_vpternlogd, 0},
        {e_andn, 0},      {No_Entry, 0},   {static_cast<entryID>(1192), 0},
        {static_cast<entryID>(5000), 0},
        // A string instruction without prefix has its own kind, not the repeated one.
        {e_movsb, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OmberInsnX86Factory::convertKind(c.id, prefix_none), c.kind) << "identity " << c.id;
        // Prefix values other than REP and REPNZ are read as no prefix.
        EXPECT_EQ(OmberInsnX86Factory::convertKind(c.id, static_cast<prefixEntryID>(7)), c.kind)
            << "identity " << c.id;
    }
}

TEST(ConvertOpcodes, X86RepeatPrefixes) {
    struct Case {
        entryID id;
        unsigned rep;
        unsigned repnz;
    } cases[] = {
        {e_cmpsb, 538, 546}, {e_cmpsd, 539, 547}, {e_cmpsw, 541, 549}, {e_insb, 520, 0},
        {e_insd, 521, 0},    {e_insw, 522, 0},    {e_lodsb, 523, 0},   {e_lodsd, 524, 0},
        {e_lodsw, 526, 0},   {e_movsb, 527, 0},   {e_movsd, 528, 0},   {e_movsw, 530, 0},
        {e_outsb, 531, 0},   {e_outsd, 532, 0},   {e_outsw, 533, 0},   {e_scasb, 542, 550},
        {e_scasd, 543, 551}, {e_scasw, 545, 553}, {e_stosb, 534, 0},   {e_stosd, 535, 0},
        {e_stosw, 537, 0},
        // F3 C3 and F2 E8: a repeat prefix on anything but a string instruction gives none.
        {e_ret_near, 0, 0},  {e_call, 0, 0},      {e_cmpsd_sse, 0, 0}, {e_aaa, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OmberInsnX86Factory::convertKind(c.id, prefix_rep), c.rep) << "identity " << c.id;
        EXPECT_EQ(OmberInsnX86Factory::convertKind(c.id, prefix_repnz), c.repnz)
            << "identity " << c.id;
    }
}

TEST(ConvertOpcodes, PowerpcKinds) {
    struct Case {
        unsigned id;
        const char* mnemonic;
        unsigned kind;
    } cases[] = {
        {power_op_b, "b", 31},      {power_op_bc, "bc", 35},    {power_op_bcctr, "bcctr", 39},
        {power_op_bclr, "bclr", 41},
        // A '.' in the mnemonic names the record form, whose kind is the next one up.
        {power_op_b, "b.", 32},    {power_op_bclr, "bclr.", 42},
        // The moves to and from a special register, named by their link-register forms.
        {1449, "mflr", 286},       {1220, "mtlr", 301},        {1449, "mfspr", 286},
        // The compares have no kind: which identity is the signed, unsigned or immediate form
        // is not known, so they stay without a processor.
        {1200, "cmpw", 0},         {1351, "cmplw", 0},         {1395, "cmpwi", 0},
        {1453, "cmplwi", 0},
        // Identities without a kind stay without one, record form or not.
        {1195, "add.", 0},         {2149, "x.", 0},
        // Outside the PowerPC block: x86 and ARMv8 identities, and the gaps around it.
        {0, "jb", 0},              {1194, "a.", 0},            {2150, "a.", 0},
        {aarch64_op_b_cond, "b.cond", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OmberInsnPPCFactory::convertKind(static_cast<entryID>(c.id), c.mnemonic), c.kind)
            << c.id << " " << c.mnemonic;
}

// The rule behind the table: kinds that are record forms already (andi., andis., stwcx.) and
// 0 stay as they are; every other kind goes one up for a mnemonic with a '.'.
TEST(ConvertOpcodes, PowerpcRecordForms) {
    struct Case {
        unsigned plain;
        unsigned record;  // the kind for the same mnemonic with a '.'
    } cases[] = {
        {29, 29}, {30, 30}, {404, 404}, {0, 0},
        {331, 332}, {25, 26}, {408, 409}, {405, 406}, {1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OmberInsnPPCFactory::recordFormKind(c.plain, "op"), c.plain) << c.plain;
        EXPECT_EQ(OmberInsnPPCFactory::recordFormKind(c.plain, "op."), c.record) << c.plain;
    }
}

TEST(ConvertOpcodes, PowerpcBranchKinds) {
    struct Case {
        entryID id;
        unsigned plain, link, absolute, absoluteLink;
    } cases[] = {
        {power_op_b, 31, 33, 32, 34},
        {power_op_bc, 35, 37, 36, 38},
        {power_op_bcctr, 39, 40, 0, 0},
        {power_op_bclr, 41, 42, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, false, false), c.plain) << c.id;
        EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, false, true), c.link) << c.id;
        if (c.absolute) {
            EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, true, false), c.absolute);
            EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, true, true), c.absoluteLink);
        } else {
            EXPECT_DEATH(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, true, false), "!isAbsolute");
            EXPECT_DEATH(OmberInsnPPCFactory::makeOmberBranchOpcode(c.id, true, true), "!isAbsolute");
        }
    }
    // The kinds are the PowerPC dispatcher's branch keys.
    using namespace omber::BinaryAnalysis;
    EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(power_op_bc, true, true), powerpc_bcla);
    EXPECT_EQ(OmberInsnPPCFactory::makeOmberBranchOpcode(power_op_bclr, false, true), powerpc_bclrl);
    EXPECT_DEATH(OmberInsnPPCFactory::makeOmberBranchOpcode(static_cast<entryID>(1200), false, false),
                 "makeOmberBranchOpcode called with unknown branch opcode!");
    EXPECT_DEATH(OmberInsnPPCFactory::makeOmberBranchOpcode(e_jmp, false, false),
                 "makeOmberBranchOpcode called with unknown branch opcode!");
}

TEST(ConvertOpcodes, Armv8Kinds) {
    using namespace omber::BinaryAnalysis;
    struct Case {
        unsigned id;
        unsigned kind;
    } cases[] = {
        {2331, 1},
        {2905, 575},
        {2906, 0},
        {2330, 0},
        {0, 0},
        {power_op_b, 0},
        // Identities and dispatcher keys share one list.
        {aarch64_op_add_addsub_imm, armv8_add_addsub_imm},
        {aarch64_op_csel, 81},
        {aarch64_op_csneg, 86},
        {aarch64_op_sdiv, 371},
        {aarch64_op_udiv, 523},
        {aarch64_op_b_cond, 31},
        {aarch64_op_tbz, 501},
        {aarch64_op_uxth_ubfm, 566},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OmberInsnArmv8Factory::convertKind(static_cast<entryID>(c.id)), c.kind) << c.id;
}

} // namespace
