/*
 * Turns 32-bit A64 instruction words into instruction objects with a kind and operand trees, and
 * checks such objects against the text llvm-mc prints for the same word. buildArm64 wraps the word
 * in a Word and offers it to the functions listed by forms(); the first one that recognises its
 * fixed bits fills a Built, from which the instruction is made. In the other direction,
 * registerNames walks the operand trees and checkAgainstText compares the names found, and the
 * mnemonics known for the kind, with the printed line. Operand order therefore matters twice: for
 * the consumer of the instruction and for that comparison. Apart from constant tables there is no
 * shared state.
 */
#include "Arm64IRBuilder.h"

#include "omber/semantics/InstructionEnumsArmv8.h"

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace SemanticsHarness {

namespace {

using namespace QvAsmBuild;
namespace K = omber::BinaryAnalysis;

// Takes bits hi down to lo, both included: bits(w, 9, 5) shifts right by 5 and masks with 31. The
// field must be narrower than 32 bits, because the mask is made by shifting a 32-bit one by its
// width. The widest field read here is the 26-bit branch offset.
std::uint32_t bits(std::uint32_t w, unsigned hi, unsigned lo) {
    return (w >> lo) & ((std::uint32_t(1) << (hi - lo + 1)) - 1);
}

// Reads the field as two's complement by subtracting 2^n when its top bit is set. A 9-bit field of
// 0x1ff is 511, and 511 - 512 gives -1.
std::int64_t signedBits(std::uint32_t w, unsigned hi, unsigned lo) {
    const unsigned n = hi - lo + 1;
    std::int64_t v = bits(w, hi, lo);
    if ((v >> (n - 1)) & 1)
        v -= std::int64_t(1) << n;
    return v;
}

// Register n of the width; 31 is the stack pointer where @p sp, else the zero register.
QvAsmExpression *gpr(unsigned n, unsigned width, bool sp) {
    // The stack pointer has a register class of its own, with number 0. Without sp, number 31
    // stays in the general class, where registerName prints it as xzr or wzr. The caller must know
    // which reading the encoding gives to each field.
    if (n == 31 && sp)
        return reg(RegisterDescriptor(armv8_regclass_sp, 0, 0, width));
    return reg(RegisterDescriptor(armv8_regclass_gpr, n, 0, width));
}

QvAsmExpression *imm(std::uint64_t value, unsigned width) { return integer(value, width); }

// An instruction word with its address and the accessors for the fields that many encodings share.
// rd() is also the transfer register Rt of loads, stores and compare-branches. width() reads bit
// 31, so it fits only encodings where that bit selects X or W; the loads and stores work out their
// register width from other fields.
struct Word {
    std::uint32_t w;
    std::uint64_t address;
    int kind; // the kind the caller asks for, 0 for the word's own
    unsigned rd() const { return bits(w, 4, 0); }
    unsigned rn() const { return bits(w, 9, 5); }
    unsigned rm() const { return bits(w, 20, 16); }
    unsigned rt2() const { return bits(w, 14, 10); }
    unsigned width() const { return bits(w, 31, 31) ? 64 : 32; }
};

// What a form hands back: the word's own kind and the operands in the order the instruction lists
// them. The operand nodes are raw pointers, passed on to the instruction that buildArm64 creates.
struct Built {
    int kind = 0;
    QvAsmExpressionPtrList operands;
};

// A form returns false when the word is not one of its encodings, and buildArm64 then goes on to
// the next. When it returns true it has set both the kind and the operands.
typedef std::function<bool(const Word &, Built &)> Form;

// ---------------------------------------------------------------------------------------------
// Add and subtract

bool addSubImmediate(const Word &w, Built &b) {
    if (bits(w.w, 28, 23) != 0x22)
        return false;
    const bool sub = bits(w.w, 30, 30), s = bits(w.w, 29, 29), shifted = bits(w.w, 22, 22);
    const unsigned width = w.width();
    // The 12-bit immediate may be moved up by 12 bits, and the operand holds the final value: a
    // field of 0x123 with the shift bit set becomes 0x123000.
    const std::uint64_t value = std::uint64_t(bits(w.w, 21, 10)) << (shifted ? 12 : 0);
    // When flags are set, Rd = 31 is the zero register and the result is dropped, which makes the
    // instruction a compare. The mov alias is an add of zero that has the stack pointer on either
    // side.
    if (s && w.rd() == 31)
        b.kind = sub ? K::armv8_cmp_subs_addsub_imm : K::armv8_cmn_adds_addsub_imm;
    else if (!sub && !s && value == 0 && (w.rd() == 31 || w.rn() == 31))
        b.kind = K::armv8_mov_add_addsub_imm;
    else
        b.kind = sub ? (s ? K::armv8_subs_addsub_imm : K::armv8_sub_addsub_imm)
                     : (s ? K::armv8_adds_addsub_imm : K::armv8_add_addsub_imm);
    // Register 31 means the stack pointer for Rn, and for Rd too unless flags are set. The compare
    // kinds keep the zero register as operand 0, which checkAgainstText allows for because the
    // text leaves it out.
    b.operands = {gpr(w.rd(), width, !s), gpr(w.rn(), width, true), imm(value, width)};
    return true;
}

// A left shift by 0 is the plain register, so no shift node is built for it. The other shift types
// keep their node even with an amount of 0. The amount is an 8-bit integer whatever the register
// width.
QvAsmExpression *shiftedRegister(unsigned n, unsigned width, unsigned type, unsigned amount) {
    QvAsmExpression *r = gpr(n, width, false);
    if (amount == 0 && type == 0)
        return r;
    QvAsmExpression *a = imm(amount, 8);
    switch (type) {
    case 0:
        return lsl(r, a);
    case 1:
        return lsr(r, a);
    case 2:
        return asr(r, a);
    default:
        return ror(r, a);
    }
}

bool addSubShifted(const Word &w, Built &b) {
    // The fixed bits are 01011 with bit 21 clear; with bit 21 set the word belongs to the
    // extended-register form. Shift type 3, a rotate, does not exist for add and subtract.
    if (bits(w.w, 28, 24) != 0x0b || bits(w.w, 21, 21) != 0 || bits(w.w, 23, 22) == 3)
        return false;
    if (w.width() == 32 && bits(w.w, 15, 15))
        return false; // a shift of 32 or more of a W register
    const bool sub = bits(w.w, 30, 30), s = bits(w.w, 29, 29);
    const unsigned width = w.width();
    QvAsmExpression *m = shiftedRegister(w.rm(), width, bits(w.w, 23, 22), bits(w.w, 15, 10));
    // Compares are tested before negations, so subs with both Rd and Rn equal to 31 gets the cmp
    // kind and keeps all three operands.
    if (s && w.rd() == 31) {
        b.kind = sub ? K::armv8_cmp_subs_addsub_shift : K::armv8_cmn_adds_addsub_shift;
    } else if (sub && w.rn() == 31) { // neg, negs: [Rd, shifted Rm]
        b.kind = s ? K::armv8_negs_subs_addsub_shift : K::armv8_neg_sub_addsub_shift;
        b.operands = {gpr(w.rd(), width, false), m};
        return true;
    } else {
        b.kind = sub ? (s ? K::armv8_subs_addsub_shift : K::armv8_sub_addsub_shift)
                     : (s ? K::armv8_adds_addsub_shift : K::armv8_add_addsub_shift);
    }
    b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false), m};
    return true;
}

// Add and subtract with carry: [Rd, Rn, Rm]; ngc and ngcs (Rn = 31) [Rd, Rm].
bool addSubCarry(const Word &w, Built &b) {
    if (bits(w.w, 28, 21) != 0xd0 || bits(w.w, 15, 10) != 0)
        return false;
    const bool sub = bits(w.w, 30, 30), s = bits(w.w, 29, 29);
    const unsigned width = w.width();
    // Subtracting from the zero register is a negation with carry. Rn is then implied by the kind
    // and left out of the operands.
    if (sub && w.rn() == 31) {
        b.kind = s ? K::armv8_ngcs_sbcs : K::armv8_ngc_sbc;
        b.operands = {gpr(w.rd(), width, false), gpr(w.rm(), width, false)};
        return true;
    }
    b.kind = sub ? (s ? K::armv8_sbcs : K::armv8_sbc) : (s ? K::armv8_adcs : K::armv8_adc);
    b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false), gpr(w.rm(), width, false)};
    return true;
}

// Rm with the extension of option (0-7: uxtb uxth uxtw uxtx sxtb sxth sxtw sxtx) to @p width.
QvAsmExpression *extendedRegister(unsigned n, unsigned option, unsigned width) {
    // The low two option bits give the source size and bit 2 the sign: option 6 has size 8 << 2 =
    // 32 and is signed, so for a 64-bit result it becomes a sign extension of Wm.
    const unsigned from = 8u << (option & 3);
    const bool isSigned = option & 4;
    // A source as wide as the result needs no extension: options 2 and 3 for a W result, or 3 and
    // 7 for an X result, give the bare register.
    if (from >= width)
        return gpr(n, width, false);
    QvAsmExpression *r = gpr(n, from == 64 ? 64 : 32, false);
    return isSigned ? signExtend(r, from, width) : zeroExtend(r, from, width);
}

bool addSubExtended(const Word &w, Built &b) {
    // Left shifts above 4 are not encodable in this form, so words with 5, 6 or 7 in bits 12 to 10
    // are refused.
    if (bits(w.w, 28, 21) != 0x59 || bits(w.w, 12, 10) > 4)
        return false;
    const bool sub = bits(w.w, 30, 30), s = bits(w.w, 29, 29);
    const unsigned width = w.width();
    if (s && w.rd() == 31)
        b.kind = sub ? K::armv8_cmp_subs_addsub_ext : K::armv8_cmn_adds_addsub_ext;
    else
        b.kind = sub ? (s ? K::armv8_subs_addsub_ext : K::armv8_sub_addsub_ext)
                     : (s ? K::armv8_adds_addsub_ext : K::armv8_add_addsub_ext);
    QvAsmExpression *m = extendedRegister(w.rm(), bits(w.w, 15, 13), width);
    // The shift applies to the extended value, so its node goes outside the extension. An amount
    // of 0 adds no node.
    if (unsigned amount = bits(w.w, 12, 10))
        m = lsl(m, imm(amount, 8));
    b.operands = {gpr(w.rd(), width, !s), gpr(w.rn(), width, true), m};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Conditional select and move wide

bool conditionalSelect(const Word &w, Built &b) {
    if (bits(w.w, 29, 21) != 0xd4 || bits(w.w, 11, 11) != 0)
        return false;
    static const int kinds[4] = {K::armv8_csel, K::armv8_csinc, K::armv8_csinv, K::armv8_csneg};
    // Bit 30 and bit 10 together index the table: 0 csel, 1 csinc, 2 csinv, 3 csneg. The condition
    // itself is not put among the operands.
    b.kind = kinds[(bits(w.w, 30, 30) << 1) | bits(w.w, 10, 10)];
    const unsigned width = w.width();
    b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false), gpr(w.rm(), width, false)};
    return true;
}

// Conditional compare: [Rn, Rm or imm5 (at the register's width), nzcv:4, cond:4]. Only ccmn
// has a kind; a ccmp word is built when the caller names the kind.
bool conditionalCompare(const Word &w, Built &b) {
    if (bits(w.w, 29, 21) != 0x1d2 || bits(w.w, 10, 10) != 0 || bits(w.w, 4, 4) != 0)
        return false;
    const bool immediate = bits(w.w, 11, 11);
    // Bit 30 set means ccmp. Such a word passes only when the caller has named a kind, and
    // buildArm64 then puts that kind in place of the ccmn kind chosen below.
    if (bits(w.w, 30, 30) && !w.kind)
        return false;
    b.kind = immediate ? K::armv8_ccmn_imm : K::armv8_ccmn_reg;
    const unsigned width = w.width();
    // The same five bits, 20 to 16, hold either Rm or an unsigned immediate from 0 to 31, as bit
    // 11 decides.
    b.operands = {gpr(w.rn(), width, false),
                  immediate ? imm(w.rm(), width) : gpr(w.rm(), width, false),
                  imm(bits(w.w, 3, 0), 4), imm(bits(w.w, 15, 12), 4)};
    return true;
}

// adr and adrp: [Xd, Add(pc, offset)], the offset relative to the instruction (for adrp to its
// page), in bytes.
bool pcRelative(const Word &w, Built &b) {
    if (bits(w.w, 28, 24) != 0x10)
        return false;
    const bool page = bits(w.w, 31, 31);
    // The 21-bit offset is split: its two low bits sit in bits 30 and 29, the other 19 in bits 23
    // to 5. Bit 20 of the joined value is the sign.
    const std::uint32_t immediate = (bits(w.w, 23, 5) << 2) | bits(w.w, 30, 29);
    std::int64_t offset = std::int64_t(immediate);
    if ((immediate >> 20) & 1)
        offset -= std::int64_t(1) << 21;
    // adrp counts in pages of 4096 bytes. A field with all 21 bits set is -1, so adr gets an
    // offset of -1 and adrp one of -4096.
    if (page)
        offset *= 4096;
    b.kind = page ? K::armv8_adrp : K::armv8_adr;
    b.operands = {gpr(w.rd(), 64, false),
                  add(reg(RegisterDescriptor(armv8_regclass_pc, 0, 0, 64)),
                      imm(std::uint64_t(offset), 64))};
    return true;
}

// Logical immediate: [Rd (sp for 31 unless ands), Rn, mask]; tst [Rn, mask]; mov [Rd, mask].
bool logicalImmediate(const Word &w, Built &b) {
    if (bits(w.w, 28, 23) != 0x24)
        return false;
    const unsigned opc = bits(w.w, 30, 29), width = w.width(), n = bits(w.w, 22, 22);
    // A W register has no 64-bit mask element, so N must be 0 for it.
    if (width == 32 && n)
        return false;
    // An element of all ones, so a mask of all ones, is reserved for the logical immediates.
    std::uint64_t mask, tmask;
    if (!decodeBitMasks(n, bits(w.w, 15, 10), bits(w.w, 21, 16), width, mask, tmask) ||
        mask == ~std::uint64_t(0) >> (64 - width))
        return false;
    static const int kinds[4] = {K::armv8_and_log_imm, K::armv8_orr_log_imm, K::armv8_eor_log_imm,
                                 K::armv8_ands_log_imm};
    // ands into the zero register keeps just the flags and is tst, whose operands leave Rd out. In
    // the same way, orr from the zero register loads the mask and is mov, with Rn left out.
    if (opc == 3 && w.rd() == 31) {
        b.kind = K::armv8_tst_ands_log_imm;
        b.operands = {gpr(w.rn(), width, false), imm(mask, width)};
    } else if (opc == 1 && w.rn() == 31) {
        b.kind = K::armv8_mov_orr_log_imm;
        b.operands = {gpr(w.rd(), width, true), imm(mask, width)};
    } else {
        b.kind = kinds[opc];
        // Rd = 31 is the stack pointer here except for ands, where it is the zero register. Rn =
        // 31 is the zero register for all four operations.
        b.operands = {gpr(w.rd(), width, opc != 3), gpr(w.rn(), width, false), imm(mask, width)};
    }
    return true;
}

// Logical shifted register: [Rd, Rn, shifted Rm]; mvn [Rd, shifted Rm]; tst [Rn, shifted Rm];
// mov [Rd, Rm].
bool logicalShifted(const Word &w, Built &b) {
    if (bits(w.w, 28, 24) != 0x0a)
        return false;
    const unsigned width = w.width(), opc = bits(w.w, 30, 29), n = bits(w.w, 21, 21);
    const unsigned type = bits(w.w, 23, 22), amount = bits(w.w, 15, 10);
    // The amount field has six bits, but a W register can be shifted by at most 31.
    if (width == 32 && amount >= 32)
        return false;
    // Rows are the operation in bits 30 and 29. The second column is the same operation with Rm
    // inverted, chosen by bit 21.
    static const int kinds[4][2] = {{K::armv8_and_log_shift, K::armv8_bic_log_shift},
                                    {K::armv8_orr_log_shift, K::armv8_orn_log_shift},
                                    {K::armv8_eor_log_shift, K::armv8_eon},
                                    {K::armv8_ands_log_shift, K::armv8_bics}};
    QvAsmExpression *m = shiftedRegister(w.rm(), width, type, amount);
    if (opc == 3 && !n && w.rd() == 31) {
        b.kind = K::armv8_tst_ands_log_shift;
        b.operands = {gpr(w.rn(), width, false), m};
    } else if (opc == 1 && w.rn() == 31 && (n || (type == 0 && amount == 0))) {
        b.kind = n ? K::armv8_mvn_orn_log_shift : K::armv8_mov_orr_log_shift;
        b.operands = {gpr(w.rd(), width, false), m};
    } else {
        b.kind = kinds[opc][n];
        b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false), m};
    }
    return true;
}

// fmov between a general-purpose and a floating-point register of the same width (w and s,
// x and d): [destination, source].
bool floatMove(const Word &w, Built &b) {
    // The mask leaves open bit 31 for the general register's width, bits 23 and 22 for the
    // floating-point type, bit 16 for the direction and the two register fields.
    if ((w.w & 0x7f3efc00) != 0x1e260000)
        return false;
    const unsigned sf = bits(w.w, 31, 31), type = bits(w.w, 23, 22);
    // Both sides must have the same width: bit 31 clear goes with type 0 (w and s), bit 31 set
    // with type 1 (x and d).
    if (!((sf == 0 && type == 0) || (sf == 1 && type == 1)))
        return false;
    const unsigned width = sf ? 64 : 32;
    QvAsmExpression *general = gpr(bits(w.w, 16, 16) ? w.rn() : w.rd(), width, false);
    QvAsmExpression *fp = reg(RegisterDescriptor(armv8_regclass_simd_fpr,
                                                 bits(w.w, 16, 16) ? w.rd() : w.rn(), 0, width));
    b.kind = K::armv8_fmov_float_gen;
    if (bits(w.w, 16, 16)) // general to floating point
        b.operands = {fp, general};
    else
        b.operands = {general, fp};
    return true;
}

bool moveWide(const Word &w, Built &b) {
    if (bits(w.w, 28, 23) != 0x25)
        return false;
    const unsigned opc = bits(w.w, 30, 29), hw = bits(w.w, 22, 21), width = w.width();
    const std::uint32_t imm16 = bits(w.w, 20, 5);
    // Operation 1 is unallocated, and hw counts 16-bit positions, of which a W register has just
    // two.
    if (opc == 1 || (width == 32 && hw > 1))
        return false;
    // The text says mov except where another encoding yields the same value. A zero immediate at a
    // higher position equals the one at position 0. For a W register, movn of 0xffff gives
    // 0xffff0000, which movz of 0xffff shifted by 16 also gives, so movn keeps its own name there.
    if (opc == 0)
        b.kind = (imm16 == 0 && hw != 0) || (width == 32 && imm16 == 0xffff) ? K::armv8_movn
                                                                             : K::armv8_mov_movn;
    else if (opc == 2)
        b.kind = imm16 == 0 && hw != 0 ? K::armv8_movz : K::armv8_mov_movz;
    else
        b.kind = K::armv8_movk;
    b.operands = {gpr(w.rd(), width, false), imm(imm16, width)};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Branches

bool branches(const Word &w, Built &b) {
    const std::uint64_t a = w.address;
    // Branch offsets count instructions of 4 bytes from the branch itself, and the operand is the
    // absolute target. At address 0x1000 an offset field of all ones is -1, so the target is
    // 0x1000 - 4 = 0xffc.
    auto target = [&](unsigned hi, unsigned lo) {
        return imm(a + std::uint64_t(signedBits(w.w, hi, lo) * 4), 64);
    };
    if (bits(w.w, 30, 26) == 0x05) {
        b.kind = bits(w.w, 31, 31) ? K::armv8_bl : K::armv8_b_uncond;
        b.operands = {target(25, 0)};
    } else if (bits(w.w, 31, 24) == 0x54 && bits(w.w, 4, 4) == 0) {
        // The condition in bits 3 to 0 does not become an operand, so all sixteen conditions share
        // one kind, and arm64Mnemonics lists their sixteen names under it.
        b.kind = K::armv8_b_cond;
        b.operands = {target(23, 5)};
    } else if (bits(w.w, 30, 25) == 0x1a) {
        b.kind = bits(w.w, 24, 24) ? K::armv8_cbnz : K::armv8_cbz;
        b.operands = {gpr(w.rd(), w.width(), false), target(23, 5)};
    } else if (bits(w.w, 30, 25) == 0x1b) {
        b.kind = bits(w.w, 24, 24) ? K::armv8_tbnz : K::armv8_tbz;
        // The tested bit number is six bits long, with its top bit in bit 31 of the word. That bit
        // also selects the X register: set, with 3 in the low field, it tests bit 35 of Xt.
        const unsigned bit = (bits(w.w, 31, 31) << 5) | bits(w.w, 23, 19);
        b.operands = {gpr(w.rd(), bits(w.w, 31, 31) ? 64 : 32, false), imm(bit, 6), target(18, 5)};
    } else if ((w.w & 0xffdffc1f) == 0xd61f0000) {
        b.kind = bits(w.w, 21, 21) ? K::armv8_blr : K::armv8_br;
        b.operands = {gpr(w.rn(), 64, false)};
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loads and stores

// The kinds of one access size and opc, for the unsigned-offset and pre/post-index forms, the
// unscaled forms, the register-offset forms and the unprivileged forms; 0 where there is no
// such instruction (or, as for ldtrsw, no processor).
struct AccessKinds {
    // The imm kind serves three addressing forms: unsigned offset, pre-index and post-index.
    // singleRegister tells them apart by the operands it builds.
    int imm, unscaled, reg, unprivileged;
};

// Kinds by size (0-3) and opc (0-3).
const AccessKinds accessKinds[4][4] = {
    {{K::armv8_strb_imm, K::armv8_sturb, K::armv8_strb_reg, K::armv8_sttrb},
     {K::armv8_ldrb_imm, K::armv8_ldurb, K::armv8_ldrb_reg, K::armv8_ldtrb},
     {K::armv8_ldrsb_imm, K::armv8_ldursb, K::armv8_ldrsb_reg, K::armv8_ldtrsb},
     {K::armv8_ldrsb_imm, K::armv8_ldursb, K::armv8_ldrsb_reg, K::armv8_ldtrsb}},
    {{K::armv8_strh_imm, K::armv8_sturh, K::armv8_strh_reg, K::armv8_sttrh},
     {K::armv8_ldrh_imm, K::armv8_ldurh, K::armv8_ldrh_reg, K::armv8_ldtrh},
     {K::armv8_ldrsh_imm, K::armv8_ldursh, K::armv8_ldrsh_reg, K::armv8_ldtrsh},
     {K::armv8_ldrsh_imm, K::armv8_ldursh, K::armv8_ldrsh_reg, K::armv8_ldtrsh}},
    {{K::armv8_str_imm_gen, K::armv8_stur_gen, K::armv8_str_reg_gen, K::armv8_sttr},
     {K::armv8_ldr_imm_gen, K::armv8_ldur_gen, K::armv8_ldr_reg_gen, K::armv8_ldtr},
     {K::armv8_ldrsw_imm, K::armv8_ldursw, K::armv8_ldrsw_reg, 0},
     {0, 0, 0, 0}},
    {{K::armv8_str_imm_gen, K::armv8_stur_gen, K::armv8_str_reg_gen, K::armv8_sttr},
     {K::armv8_ldr_imm_gen, K::armv8_ldur_gen, K::armv8_ldr_reg_gen, K::armv8_ldtr},
     {0, 0, 0, 0},
     {0, 0, 0, 0}}};

// The width of Rt: 64 for 64-bit accesses and for sign extension to X (opc 2), else 32.
unsigned targetWidth(unsigned size, unsigned opc) {
    // For byte and halfword loads, opc 2 sign-extends to X and opc 3 to W. The two share their
    // kinds in accessKinds, so this width is what distinguishes them.
    if (size == 3)
        return 64;
    return opc == 2 ? 64 : 32;
}

bool singleRegister(const Word &w, Built &b) {
    // Covers one general-purpose register moved to or from memory. Bit 26 set would mean a SIMD or
    // floating-point register and is refused. Bits 25 and 24 then separate the scaled unsigned
    // offset from the remaining addressing forms.
    if (bits(w.w, 29, 27) != 7 || bits(w.w, 26, 26) != 0)
        return false;
    const unsigned size = bits(w.w, 31, 30), opc = bits(w.w, 23, 22);
    const AccessKinds &kinds = accessKinds[size][opc];
    const unsigned access = 8u << size, rtWidth = targetWidth(size, opc);
    QvAsmExpression *base = nullptr;
    if (bits(w.w, 25, 24) == 1) { // unsigned offset
        // A kind of 0 in the table marks a combination without an instruction here, such as size 3
        // with opc 2.
        if (!kinds.imm)
            return false;
        b.kind = kinds.imm;
        base = gpr(w.rn(), 64, true);
        // The 12-bit offset counts units of the access size: a field of 2 in a 64-bit access is 2
        // << 3 = 16 bytes. Unlike the 9-bit offset below, it has no sign.
        b.operands = {gpr(w.rd(), rtWidth, false),
                      mem(add(base, imm(std::uint64_t(bits(w.w, 21, 10)) << size, 64)), access)};
        return true;
    }
    if (bits(w.w, 25, 24) != 0)
        return false;
    const std::uint64_t simm9 = std::uint64_t(signedBits(w.w, 20, 12));
    if (bits(w.w, 21, 21) == 0) {
        // Bits 11..10: 0 unscaled, 1 post-index, 2 unprivileged, 3 pre-index.
        const unsigned form = bits(w.w, 11, 10);
        // Each entry points at the AccessKinds member for that form, so the choice by form and the
        // choice by size and opc stay independent. Both index forms use the imm member.
        static const int AccessKinds::*const kindOf[4] = {
            &AccessKinds::unscaled, &AccessKinds::imm, &AccessKinds::unprivileged,
            &AccessKinds::imm};
        b.kind = kinds.*kindOf[form];
        if (!b.kind)
            return false;
        // Post-index accesses memory at the unchanged base, so the offset is a third operand
        // outside the memory reference. The other three forms access base plus offset and carry
        // the sum inside it.
        if (form == 1)
            b.operands = {gpr(w.rd(), rtWidth, false), mem(gpr(w.rn(), 64, true), access),
                          imm(simm9, 64)};
        else
            b.operands = {gpr(w.rd(), rtWidth, false),
                          mem(add(gpr(w.rn(), 64, true), imm(simm9, 64)), access)};
        return true;
    }
    if (bits(w.w, 11, 10) != 2 || !kinds.reg)
        return false;
    const unsigned option = bits(w.w, 15, 13);
    // An index register must supply at least 32 bits, so the byte and halfword extensions, whose
    // option has bit 1 clear, are refused.
    if (!(option & 2))
        return false;
    b.kind = kinds.reg;
    QvAsmExpression *index = extendedRegister(w.rm(), option, 64);
    // The index is either unscaled or scaled by the access size: with bit 12 set in a 64-bit
    // access it is shifted by 3. The shift node is built even when the amount is 0.
    const unsigned shift = bits(w.w, 12, 12) ? size : 0;
    b.operands = {gpr(w.rd(), rtWidth, false),
                  mem(add(gpr(w.rn(), 64, true), lsl(index, imm(shift, 8))), access)};
    return true;
}

// Load-acquire and store-release registers: Mem(base), no offset.
bool acquireRelease(const Word &w, Built &b) {
    // The mask leaves open the size in bits 31 and 30, the load bit 22 and the two register
    // fields. The other bits must match, including the unused register fields, which hold ones.
    if ((w.w & 0x3fbffc00) != 0x089ffc00)
        return false;
    static const int loads[4] = {K::armv8_ldarb, K::armv8_ldarh, K::armv8_ldar, K::armv8_ldar};
    static const int stores[4] = {K::armv8_stlrb, K::armv8_stlrh, K::armv8_stlr, K::armv8_stlr};
    const unsigned size = bits(w.w, 31, 30);
    b.kind = bits(w.w, 22, 22) ? loads[size] : stores[size];
    b.operands = {gpr(w.rd(), size == 3 ? 64 : 32, false),
                  mem(gpr(w.rn(), 64, true), 8u << size)};
    return true;
}

bool literalLoad(const Word &w, Built &b) {
    if (bits(w.w, 29, 24) != 0x18)
        return false;
    const unsigned opc = bits(w.w, 31, 30);
    // Value 3 in the top bits is a prefetch, which loads no register.
    if (opc == 3)
        return false;
    b.kind = opc == 2 ? K::armv8_ldrsw_lit : K::armv8_ldr_lit_gen;
    // The three loads are W from 32 bits, X from 64 bits and, for ldrsw, X from 32 bits. Register
    // and access width therefore have to be chosen separately.
    const unsigned rtWidth = opc == 0 ? 32 : 64, access = opc == 1 ? 64 : 32;
    const std::uint64_t target = w.address + std::uint64_t(signedBits(w.w, 23, 5) * 4);
    b.operands = {gpr(w.rd(), rtWidth, false), mem(imm(target, 64), access)};
    return true;
}

bool pair(const Word &w, Built &b) {
    // Bits 24 and 23 give the addressing form: 0 non-temporal, 1 post-index, 2 plain offset, 3
    // pre-index.
    if (bits(w.w, 29, 27) != 5 || bits(w.w, 26, 25) != 0)
        return false;
    const unsigned opc = bits(w.w, 31, 30), index = bits(w.w, 24, 23);
    const bool load = bits(w.w, 22, 22);
    // Operation 1 is accepted as ldpsw alone, which is a load and has no non-temporal form.
    if (opc == 3 || (opc == 1 && (!load || index == 0)))
        return false;
    const unsigned rtWidth = opc == 0 ? 32 : 64, access = opc == 2 ? 64 : 32;
    // The 7-bit offset counts units of one register's access size: in a pair of X registers a
    // field of 0x7e is -2, which gives -16 bytes. The memory operand likewise has the width of one
    // register, not of the pair.
    const std::uint64_t offset = std::uint64_t(signedBits(w.w, 21, 15) * (access / 8));
    if (index == 0)
        b.kind = load ? K::armv8_ldnp_gen : K::armv8_stnp_gen;
    else if (opc == 1)
        b.kind = K::armv8_ldpsw;
    else
        b.kind = load ? K::armv8_ldp_gen : K::armv8_stp_gen;
    QvAsmExpression *rt = gpr(w.rd(), rtWidth, false), *rt2 = gpr(w.rt2(), rtWidth, false);
    // As in singleRegister, post-index keeps the offset out of the address and adds it as an
    // operand of its own.
    if (index == 1)
        b.operands = {rt, rt2, mem(gpr(w.rn(), 64, true), access), imm(offset, 64)};
    else
        b.operands = {rt, rt2, mem(add(gpr(w.rn(), 64, true), imm(offset, 64)), access)};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Bitfield moves, register shifts, leading-bit counts, multiplies and divides

// BFM, SBFM, UBFM: [Rd, Rn, immr, imms] at the register width (the encoding's fields, not the
// alias's lsb and width), [Rd, Rn, immr] for the immediate shifts, [Rd, Rn] for the extensions,
// whose source llvm-mc names as a W register.
bool bitfield(const Word &w, Built &b) {
    if (bits(w.w, 28, 23) != 0x26)
        return false;
    const unsigned opc = bits(w.w, 30, 29), width = w.width();
    const unsigned N = bits(w.w, 22, 22), immr = bits(w.w, 21, 16), imms = bits(w.w, 15, 10);
    // N has to agree with the register width, and both positions must lie inside a W register.
    // Operation 3 is unallocated.
    if (opc == 3 || N != (width == 64) || (width == 32 && (immr > 31 || imms > 31)))
        return false;
    const unsigned top = width - 1;
    unsigned operands = 4;
    bool wordSource = false;
    // When imms is below immr the field is inserted higher up in the destination, otherwise it is
    // extracted to the bottom. The same comparison splits sbfiz from sbfx and ubfiz from ubfx
    // below.
    if (opc == 1) {
        b.kind = imms < immr ? K::armv8_bfi_bfm : K::armv8_bfxil_bfm;
    } else if (opc == 0) {
        // A field that reaches the register's top bit is a plain arithmetic shift right by immr.
        // This has to be tested before the general sbfx case, which would match as well.
        if (imms == top) {
            b.kind = K::armv8_asr_sbfm;
            operands = 3;
        } else if (immr == 0 && (imms == 7 || imms == 15 || (imms == 31 && width == 64))) {
            b.kind = imms == 7 ? K::armv8_sxtb_sbfm : imms == 15 ? K::armv8_sxth_sbfm : K::armv8_sxtw_sbfm;
            operands = 2;
            wordSource = true;
        } else {
            b.kind = imms < immr ? K::armv8_sbfiz_sbfm : K::armv8_sbfx_sbfm;
        }
    } else {
        // A left shift by k is encoded as immr = width - k and imms = immr - 1: lsl of an X
        // register by 4 has immr 60 and imms 59. It must be tested before ubfiz, since imms is
        // below immr here too. The operand stays the raw 60.
        if (imms != top && imms + 1 == immr) {
            b.kind = K::armv8_lsl_ubfm;
            operands = 3;
        } else if (imms == top) {
            b.kind = K::armv8_lsr_ubfm;
            operands = 3;
        } else if (width == 32 && immr == 0 && (imms == 7 || imms == 15)) {
            b.kind = imms == 7 ? K::armv8_uxtb_ubfm : K::armv8_uxth_ubfm;
            operands = 2;
        } else {
            b.kind = imms < immr ? K::armv8_ubfiz_ubfm : K::armv8_ubfx_ubfm;
        }
    }
    b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), wordSource ? 32 : width, false)};
    if (operands > 2)
        b.operands.push_back(imm(immr, width));
    if (operands > 3)
        b.operands.push_back(imm(imms, width));
    return true;
}

// Data processing with two sources: the register shifts (as their lsl, lsr, asr, ror aliases)
// and the divides, [Rd, Rn, Rm].
bool twoSource(const Word &w, Built &b) {
    // The mask leaves open the width bit 31, the registers and bits 15 to 10, which select the
    // operation. Values that the table does not list, for example the checksum instructions, are
    // refused.
    if ((w.w & 0x7fe00000) != 0x1ac00000)
        return false;
    static const std::map<unsigned, int> kinds = {
        {0x02, K::armv8_udiv},    {0x03, K::armv8_sdiv},    {0x08, K::armv8_lsl_lslv},
        {0x09, K::armv8_lsr_lsrv}, {0x0a, K::armv8_asr_asrv}, {0x0b, K::armv8_ror_rorv}};
    auto found = kinds.find(bits(w.w, 15, 10));
    if (found == kinds.end())
        return false;
    b.kind = found->second;
    const unsigned width = w.width();
    b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false), gpr(w.rm(), width, false)};
    return true;
}

// clz and cls, [Rd, Rn].
bool leadingBits(const Word &w, Built &b) {
    // The mask leaves open bit 31 for the width and bit 10, which picks cls over clz. The bits
    // between must match, which shuts out the other one-source operations such as rbit.
    if ((w.w & 0x7ffff800) != 0x5ac01000)
        return false;
    b.kind = bits(w.w, 10, 10) ? K::armv8_cls_int : K::armv8_clz_int;
    b.operands = {gpr(w.rd(), w.width(), false), gpr(w.rn(), w.width(), false)};
    return true;
}

// Data processing with three sources: [Rd, Rn, Rm, Ra] for the multiply-adds and their aliases
// (Ra the zero register), Xd, Wn, Wm, Xa for the long forms; [Xd, Xn, Xm] for the high halves.
bool threeSource(const Word &w, Built &b) {
    if (bits(w.w, 30, 24) != 0x1b)
        return false;
    const unsigned op31 = bits(w.w, 23, 21), o0 = bits(w.w, 15, 15), ra = bits(w.w, 14, 10);
    const unsigned width = w.width();
    // With the zero register as addend, a multiply-add is a plain multiply and takes the alias's
    // kind. The zero register still stays in the operands, so mul has four of them while its text
    // shows three.
    const bool alias = ra == 31;
    if (op31 == 0) {
        b.kind = o0 ? (alias ? K::armv8_mneg_msub : K::armv8_msub)
                    : (alias ? K::armv8_mul_madd : K::armv8_madd);
        b.operands = {gpr(w.rd(), width, false), gpr(w.rn(), width, false),
                      gpr(w.rm(), width, false), gpr(ra, width, false)};
        return true;
    }
    // The long and high-half multiplies produce 64-bit results and exist only with bit 31 set.
    if (width != 64)
        return false;
    // Value 1 is the signed and 5 the unsigned widening multiply: the factors are W registers,
    // while the addend and the result are X registers.
    if (op31 == 1 || op31 == 5) {
        const bool u = op31 == 5;
        if (o0)
            b.kind = u ? (alias ? K::armv8_umnegl_umsubl : K::armv8_umsubl)
                       : (alias ? K::armv8_smnegl_smsubl : K::armv8_smsubl);
        else
            b.kind = u ? (alias ? K::armv8_umull_umaddl : K::armv8_umaddl)
                       : (alias ? K::armv8_smull_smaddl : K::armv8_smaddl);
        b.operands = {gpr(w.rd(), 64, false), gpr(w.rn(), 32, false), gpr(w.rm(), 32, false),
                      gpr(ra, 64, false)};
        return true;
    }
    // The high-half multiplies have no addend, so their Ra field must be 31 and it does not become
    // an operand.
    if ((op31 == 2 || op31 == 6) && o0 == 0 && alias) {
        b.kind = op31 == 6 ? K::armv8_umulh : K::armv8_smulh;
        b.operands = {gpr(w.rd(), 64, false), gpr(w.rn(), 64, false), gpr(w.rm(), 64, false)};
        return true;
    }
    return false;
}

// The list is built on first use. buildArm64 tries it in this order and stops at the first match,
// so a new form whose fixed bits overlap an existing one must be placed with care.
const std::vector<Form> &forms() {
    static const std::vector<Form> all = {addSubImmediate, addSubShifted, addSubExtended,
                                          addSubCarry, conditionalCompare, pcRelative,
                                          logicalImmediate, logicalShifted, floatMove,
                                          conditionalSelect, moveWide, branches,
                                          singleRegister, acquireRelease, literalLoad, pair,
                                          bitfield, twoSource, leadingBits, threeSource};
    return all;
}

} // namespace

// Declared ahead because collectRegisters calls it, and outside the unnamed namespace so that it
// names the function defined further down.
std::string registerName(const RegisterDescriptor &d);

namespace {

// Appends register names depth first, left side before right, so that a memory operand gives its
// base before its index, as in printed text. Integers and other node types add nothing, and a null
// node is skipped.
void collectRegisters(QvAsmExpression *e, std::vector<std::string> &out) {
    if (!e)
        return;
    if (QvAsmRegisterReferenceExpression *r = isQvAsmRegisterReferenceExpression(e)) {
        // The pc of a pc-relative operand is implied, never printed.
        if (r->get_descriptor().get_major() != armv8_regclass_pc)
            out.push_back(registerName(r->get_descriptor()));
    } else if (QvAsmMemoryReferenceExpression *m = isQvAsmMemoryReferenceExpression(e)) {
        collectRegisters(m->get_address(), out);
    } else if (QvAsmBinaryExpression *bin = isQvAsmBinaryExpression(e)) {
        collectRegisters(bin->get_lhs(), out);
        collectRegisters(bin->get_rhs(), out);
    } else if (QvAsmExtendExpression *ext = isQvAsmExtendExpression(e)) {
        collectRegisters(ext->get_operand(), out);
    }
}

// Accepts the special names, or one of x, w, s, d followed by digits alone. "x12" passes and
// "sxtw" does not. The length check is needed because a lone "x" has no character after the first
// that could fail the digit test.
bool isRegisterName(const std::string &t) {
    if (t == "sp" || t == "wsp" || t == "xzr" || t == "wzr")
        return true;
    if (t.size() < 2 || (t[0] != 'x' && t[0] != 'w' && t[0] != 's' && t[0] != 'd'))
        return false;
    return t.find_first_not_of("0123456789", 1) == std::string::npos;
}

} // namespace

// Builds the instruction for a word, or returns null when no form recognises it. A non-zero kind
// replaces the one found by the form but leaves the operands as the form built them. Forms also
// see it through Word, which lets conditionalCompare accept a ccmp word.
std::unique_ptr<QvAsmArmv8Instruction> buildArm64(std::uint32_t word, std::uint64_t address,
                                                  int kind) {
    Word w{word, address, kind};
    for (const Form &form : forms()) {
        Built b;
        if (!form(w, b)) {
            for (QvAsmExpression *e : b.operands)
                delete e;
            continue;
        }
        if (kind)
            b.kind = kind;
        // A64 instructions are stored with the lowest byte first: 0xd503201f becomes 1f 20 03 d5.
        std::vector<std::uint8_t> bytes = {std::uint8_t(word), std::uint8_t(word >> 8),
                                           std::uint8_t(word >> 16), std::uint8_t(word >> 24)};
        return std::unique_ptr<QvAsmArmv8Instruction>(
            new QvAsmArmv8Instruction(address, kind ? kind : b.kind, bytes, b.operands));
    }
    return nullptr;
}

// Expands the N, imms and immr fields of a logical immediate or bitfield move into masks of M
// bits. A run of ones is built in an element of 2 to 64 bits, rotated for wmask, and repeated
// across the register. On false neither output has been written. An element of all ones is not
// refused here, so logicalImmediate tests for it itself.
bool decodeBitMasks(unsigned N, unsigned imms, unsigned immr, unsigned M, std::uint64_t &wmask,
                    std::uint64_t &tmask) {
    // The highest set bit of N followed by the inverted imms gives the element size. For N = 0 and
    // imms = 0x31 the inverted bits are 0x0e, whose highest bit is 3, so elements have 1 << 3 = 8
    // bits.
    const unsigned combined = (N << 6) | (~imms & 0x3f);
    int len = -1;
    for (int i = 6; i >= 0; --i)
        if ((combined >> i) & 1) {
            len = i;
            break;
        }
    // No set bit, or just bit 0, would mean an element of less than 2 bits. With N = 0 this
    // happens for imms of 0x3f and 0x3e.
    if (len < 1)
        return false;
    const unsigned esize = 1u << len, levels = esize - 1;
    // Only the bits below the element size count. With imms = 0x31 and immr = 1 in 8-bit elements,
    // S = 1 and R = 1: two ones, 0x03, rotated right by one give 0x81, and wmask repeats that
    // byte. The difference is 0, so tmask repeats 0x01.
    const unsigned S = imms & levels, R = immr & levels, diff = (S - R) & levels, d = diff;
    // A count of 64 is handled apart because shifting a 64-bit value by 64 is undefined.
    auto ones = [](unsigned n) { return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; };
    const std::uint64_t welem = ones(S + 1), telem = ones(d + 1);
    auto rotate = [&](std::uint64_t v) {
        v &= ones(esize);
        // Without the test for R == 0, a 64-bit element would be shifted left by 64, which is
        // undefined.
        return R == 0 ? v : ((v >> R) | (v << (esize - R))) & ones(esize);
    };
    auto replicate = [&](std::uint64_t v) {
        std::uint64_t out = 0;
        for (unsigned i = 0; i < M; i += esize)
            out |= (v & ones(esize)) << i;
        return out & ones(M);
    };
    wmask = replicate(rotate(welem));
    tmask = replicate(telem);
    return true;
}

// Lists the mnemonics that llvm-mc may print for a kind; a kind that is not in the table gives an
// empty list. The order matters: checkAgainstText expects the first name to print the full set of
// registers, while later ones such as cset may print fewer.
std::vector<std::string> arm64Mnemonics(int kind) {
    static const std::map<int, std::vector<std::string>> names = {
        {K::armv8_add_addsub_imm, {"add"}},       {K::armv8_adds_addsub_imm, {"adds"}},
        {K::armv8_sub_addsub_imm, {"sub"}},       {K::armv8_subs_addsub_imm, {"subs"}},
        {K::armv8_cmp_subs_addsub_imm, {"cmp"}},  {K::armv8_cmn_adds_addsub_imm, {"cmn"}},
        {K::armv8_mov_add_addsub_imm, {"mov"}},   {K::armv8_add_addsub_shift, {"add"}},
        {K::armv8_adds_addsub_shift, {"adds"}},   {K::armv8_sub_addsub_shift, {"sub"}},
        {K::armv8_subs_addsub_shift, {"subs"}},   {K::armv8_cmp_subs_addsub_shift, {"cmp"}},
        {K::armv8_cmn_adds_addsub_shift, {"cmn"}}, {K::armv8_add_addsub_ext, {"add"}},
        {K::armv8_adds_addsub_ext, {"adds"}},     {K::armv8_sub_addsub_ext, {"sub"}},
        {K::armv8_subs_addsub_ext, {"subs"}},     {K::armv8_cmp_subs_addsub_ext, {"cmp"}},
        {K::armv8_cmn_adds_addsub_ext, {"cmn"}},  {K::armv8_csel, {"csel"}},
        {K::armv8_csinc, {"csinc", "cinc", "cset"}}, {K::armv8_csinv, {"csinv", "cinv", "csetm"}},
        {K::armv8_csneg, {"csneg", "cneg"}},      {K::armv8_movn, {"movn"}},
        {K::armv8_mov_movn, {"mov"}},             {K::armv8_movz, {"movz"}},
        {K::armv8_mov_movz, {"mov"}},             {K::armv8_movk, {"movk"}},
        {K::armv8_neg_sub_addsub_shift, {"neg"}}, {K::armv8_negs_subs_addsub_shift, {"negs"}},
        {K::armv8_adc, {"adc"}},                  {K::armv8_adcs, {"adcs"}},
        {K::armv8_sbc, {"sbc"}},                  {K::armv8_sbcs, {"sbcs"}},
        {K::armv8_ngc_sbc, {"ngc"}},              {K::armv8_ngcs_sbcs, {"ngcs"}},
        {K::armv8_ccmn_imm, {"ccmn"}},            {K::armv8_ccmn_reg, {"ccmn"}},
        {K::armv8_adr, {"adr"}},                  {K::armv8_adrp, {"adrp"}},
        {K::armv8_and_log_imm, {"and"}},          {K::armv8_orr_log_imm, {"orr"}},
        {K::armv8_eor_log_imm, {"eor"}},          {K::armv8_ands_log_imm, {"ands"}},
        {K::armv8_tst_ands_log_imm, {"tst"}},     {K::armv8_mov_orr_log_imm, {"mov", "orr"}},
        {K::armv8_and_log_shift, {"and"}},        {K::armv8_bic_log_shift, {"bic"}},
        {K::armv8_orr_log_shift, {"orr"}},        {K::armv8_orn_log_shift, {"orn"}},
        {K::armv8_eor_log_shift, {"eor"}},        {K::armv8_eon, {"eon"}},
        {K::armv8_ands_log_shift, {"ands"}},      {K::armv8_bics, {"bics"}},
        {K::armv8_tst_ands_log_shift, {"tst"}},   {K::armv8_mvn_orn_log_shift, {"mvn"}},
        {K::armv8_mov_orr_log_shift, {"mov"}},    {K::armv8_fmov_float_gen, {"fmov"}},
        {K::armv8_b_uncond, {"b"}},               {K::armv8_bl, {"bl"}},
        {K::armv8_b_cond, {"b.eq", "b.ne", "b.hs", "b.lo", "b.mi", "b.pl", "b.vs", "b.vc", "b.hi",
                           "b.ls", "b.ge", "b.lt", "b.gt", "b.le", "b.al", "b.nv"}},
        {K::armv8_cbz, {"cbz"}},                  {K::armv8_cbnz, {"cbnz"}},
        {K::armv8_tbz, {"tbz"}},                  {K::armv8_tbnz, {"tbnz"}},
        {K::armv8_br, {"br"}},                    {K::armv8_blr, {"blr"}},
        {K::armv8_strb_imm, {"strb"}},            {K::armv8_ldrb_imm, {"ldrb"}},
        {K::armv8_ldrsb_imm, {"ldrsb"}},          {K::armv8_strh_imm, {"strh"}},
        {K::armv8_ldrh_imm, {"ldrh"}},            {K::armv8_ldrsh_imm, {"ldrsh"}},
        {K::armv8_str_imm_gen, {"str"}},          {K::armv8_ldr_imm_gen, {"ldr"}},
        {K::armv8_ldrsw_imm, {"ldrsw"}},          {K::armv8_sturb, {"sturb"}},
        {K::armv8_ldurb, {"ldurb"}},              {K::armv8_ldursb, {"ldursb"}},
        {K::armv8_sturh, {"sturh"}},              {K::armv8_ldurh, {"ldurh"}},
        {K::armv8_ldursh, {"ldursh"}},            {K::armv8_stur_gen, {"stur"}},
        {K::armv8_ldur_gen, {"ldur"}},            {K::armv8_ldursw, {"ldursw"}},
        {K::armv8_strb_reg, {"strb"}},            {K::armv8_ldrb_reg, {"ldrb"}},
        {K::armv8_ldrsb_reg, {"ldrsb"}},          {K::armv8_strh_reg, {"strh"}},
        {K::armv8_ldrh_reg, {"ldrh"}},            {K::armv8_ldrsh_reg, {"ldrsh"}},
        {K::armv8_str_reg_gen, {"str"}},          {K::armv8_ldr_reg_gen, {"ldr"}},
        {K::armv8_ldrsw_reg, {"ldrsw"}},          {K::armv8_ldr_lit_gen, {"ldr"}},
        {K::armv8_ldrsw_lit, {"ldrsw"}},          {K::armv8_ldp_gen, {"ldp"}},
        {K::armv8_stp_gen, {"stp"}},              {K::armv8_ldpsw, {"ldpsw"}},
        {K::armv8_ldnp_gen, {"ldnp"}},            {K::armv8_stnp_gen, {"stnp"}},
        {K::armv8_sttrb, {"sttrb"}},              {K::armv8_ldtrb, {"ldtrb"}},
        {K::armv8_ldtrsb, {"ldtrsb"}},            {K::armv8_sttrh, {"sttrh"}},
        {K::armv8_ldtrh, {"ldtrh"}},              {K::armv8_ldtrsh, {"ldtrsh"}},
        {K::armv8_sttr, {"sttr"}},                {K::armv8_ldtr, {"ldtr"}},
        {K::armv8_ldarb, {"ldarb"}},              {K::armv8_ldarh, {"ldarh"}},
        {K::armv8_ldar, {"ldar"}},                {K::armv8_stlrb, {"stlrb"}},
        {K::armv8_stlrh, {"stlrh"}},              {K::armv8_stlr, {"stlr"}},
        // Bitfield moves, register shifts, counts, multiplies and divides.
        {K::armv8_bfm, {"bfm"}},                  {K::armv8_bfi_bfm, {"bfi", "bfc"}},
        {K::armv8_bfxil_bfm, {"bfxil"}},          {K::armv8_sbfm, {"sbfm"}},
        {K::armv8_sbfx_sbfm, {"sbfx"}},           {K::armv8_sbfiz_sbfm, {"sbfiz"}},
        {K::armv8_ubfm, {"ubfm"}},                {K::armv8_ubfx_ubfm, {"ubfx"}},
        {K::armv8_ubfiz_ubfm, {"ubfiz"}},         {K::armv8_asr_sbfm, {"asr"}},
        {K::armv8_lsr_ubfm, {"lsr"}},             {K::armv8_lsl_ubfm, {"lsl"}},
        {K::armv8_sxtb_sbfm, {"sxtb"}},           {K::armv8_sxth_sbfm, {"sxth"}},
        {K::armv8_sxtw_sbfm, {"sxtw"}},           {K::armv8_uxtb_ubfm, {"uxtb"}},
        {K::armv8_uxth_ubfm, {"uxth"}},           {K::armv8_lslv, {"lslv"}},
        {K::armv8_lsl_lslv, {"lsl"}},             {K::armv8_lsrv, {"lsrv"}},
        {K::armv8_lsr_lsrv, {"lsr"}},             {K::armv8_asrv, {"asrv"}},
        {K::armv8_asr_asrv, {"asr"}},             {K::armv8_rorv, {"rorv"}},
        {K::armv8_ror_rorv, {"ror"}},             {K::armv8_clz_int, {"clz"}},
        {K::armv8_cls_int, {"cls"}},              {K::armv8_madd, {"madd"}},
        {K::armv8_mul_madd, {"mul"}},             {K::armv8_msub, {"msub"}},
        {K::armv8_mneg_msub, {"mneg"}},           {K::armv8_umaddl, {"umaddl"}},
        {K::armv8_umull_umaddl, {"umull"}},       {K::armv8_umsubl, {"umsubl"}},
        {K::armv8_umnegl_umsubl, {"umnegl"}},     {K::armv8_smaddl, {"smaddl"}},
        {K::armv8_smull_smaddl, {"smull"}},       {K::armv8_smsubl, {"smsubl"}},
        {K::armv8_smnegl_smsubl, {"smnegl"}},     {K::armv8_umulh, {"umulh"}},
        {K::armv8_smulh, {"smulh"}},              {K::armv8_udiv, {"udiv"}},
        {K::armv8_sdiv, {"sdiv"}}};
    auto found = names.find(kind);
    return found == names.end() ? std::vector<std::string>() : found->second;
}

std::string registerName(const RegisterDescriptor &d) {
    const bool w = d.get_nbits() == 32;
    // The class is tested before the number, because the floating-point registers also have a
    // number 31 and it is not a zero register.
    if (d.get_major() == armv8_regclass_simd_fpr)
        return (w ? "s" : "d") + std::to_string(d.get_minor());
    if (d.get_major() == armv8_regclass_pc)
        return "pc";
    if (d.get_major() == armv8_regclass_sp)
        return w ? "wsp" : "sp";
    if (d.get_minor() == 31)
        return w ? "wzr" : "xzr";
    return (w ? "w" : "x") + std::to_string(d.get_minor());
}

// Keeps operand order and repeats a register as often as it occurs. checkAgainstText relies on
// both.
std::vector<std::string> registerNames(const QvAsmInstruction &insn) {
    std::vector<std::string> out;
    for (QvAsmExpression *e : insn.get_operandList()->get_operands())
        collectRegisters(e, out);
    return out;
}

// Returns an empty string when the printed line fits the instruction, otherwise a description of
// what differs. It checks the mnemonic, then the order of the registers and finally their number;
// immediates, shifts and conditions in the operand text are not compared.
std::string checkAgainstText(const QvAsmArmv8Instruction &insn, const std::string &llvmText) {
    std::istringstream in(llvmText);
    std::string mnemonic;
    in >> mnemonic;
    std::vector<std::string> names = arm64Mnemonics(insn.get_kind());
    bool known = false;
    for (const std::string &n : names)
        known = known || n == mnemonic;
    std::ostringstream problem;
    if (!known)
        problem << "mnemonic " << mnemonic << " is not one of kind " << insn.get_kind() << "'s; ";

    std::vector<std::string> printed;
    std::string token;
    // Splits the rest of the line at every character that is not a letter or digit, so "[x1,
    // #0x10]" gives x1 and 0x10, and the second is no register name. The mnemonic's length is
    // counted from the start of the text, so the line has to begin with it.
    for (char c : llvmText.substr(mnemonic.size())) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            token += c;
            continue;
        }
        if (isRegisterName(token))
            printed.push_back(token);
        token.clear();
    }
    // A register at the very end of the line has no separator after it and is still in token.
    if (isRegisterName(token))
        printed.push_back(token);

    // In order, each printed register among the operands'.
    const std::vector<std::string> mine = registerNames(insn);
    // The position moves forward only, and past each match, so one operand cannot serve two
    // printed registers. With operands x0, x1, x2, the text may skip x1, but x2 followed by x1 is
    // reported because x1 is no longer ahead.
    std::size_t at = 0;
    for (const std::string &r : printed) {
        while (at < mine.size() && mine[at] != r)
            ++at;
        if (at == mine.size()) {
            problem << "register " << r << " is not among the operands'";
            break;
        }
        ++at;
    }
    // The base forms print every register; the compare aliases leave out operand 0, the
    // multiply aliases the zero addend.
    static const std::set<std::string> leaveOutOne = {"cmp",   "cmn",   "mul",   "mneg",
                                                      "smull", "umull", "smnegl", "umnegl"};
    const bool compare = leaveOutOne.count(mnemonic) != 0;
    // The count is compared only if nothing was wrong so far and the text uses the kind's first
    // name, since shorter aliases may leave registers out. For mul x0, x1, x2 the sum is 3 + 1 =
    // 4, which matches the four operands with their zero addend.
    if (problem.str().empty() && !names.empty() && mnemonic == names.front() &&
        printed.size() + (compare ? 1 : 0) != mine.size())
        problem << "llvm-mc prints " << printed.size() << " registers, the operands name "
                << mine.size();
    return problem.str();
}

} // namespace SemanticsHarness
