// The x86 and x86-64 decoder implementation: runs the table-driven decoder over a window of
// the range and describes the instruction's operands from the row's operand descriptors (the
// instruction builds their trees when they are first asked for).
#include "InstructionDecoderImpl.h"

#include "arch-x86.h"

#include <boost/make_shared.hpp>

#include <cassert>
#include <cstring>

namespace Travex {
namespace Brennac {

namespace {

using namespace NS_x86;

constexpr Result_Type typeOfSizeCase(unsigned bytes) {
    switch (bytes) {
    case 1: return u8;
    case 2: return u16;
    case 4: return u32;
    case 6: return u48;
    case 8: return u64;
    // An 80-bit memory operand is no double: type 13 stays that of the 80-bit registers.
    case 10: return m80;
    case 14: return m112;
    case 28: return m224;
    case 94: return m752;
    case 108: return m864;
    case 16: return dbl128;
    case 32: return m256;
    case 64: return m512;
    default: return u64;
    }
}

// The same, looked up: every operand asks for one or two.
struct TypesOfSizes {
    static const unsigned count = 109;
    std::uint8_t type[count] = {};
    constexpr TypesOfSizes() {
        for (unsigned b = 0; b < count; ++b)
            type[b] = static_cast<std::uint8_t>(typeOfSizeCase(b));
    }
};
constexpr TypesOfSizes typesOfSizes;

inline Result_Type typeOfSize(unsigned bytes) {
    return bytes < TypesOfSizes::count ? static_cast<Result_Type>(typesOfSizes.type[bytes]) : u64;
}

Result_Type signedOfSize(unsigned bytes) {
    switch (bytes) {
    case 1: return s8;
    case 2: return s16;
    case 4: return s32;
    default: return s64;
    }
}

// The use of each operand under a row's operand-semantics pattern, one letter per operand:
// R read, W written, B both, - neither.
constexpr const char *operandUses[] = {
    "---", "R--", "W--", "B--", "RR-", "WR-", "BR-", "BB-", "WRR", "WWR", "WBR",
    "RB-", "WB-", "WRB", "BRR", "BBR", "BRB", "RRR", "WRR", "BRR"};
constexpr unsigned operandPatterns = sizeof operandUses / sizeof operandUses[0];

// The letters as two bits per operand, 1 read and 2 written, looked up once per operand.
struct UseBits {
    std::uint8_t bits[operandPatterns] = {};
    constexpr UseBits() {
        for (unsigned p = 0; p < operandPatterns; ++p)
            for (unsigned i = 0; i < 3; ++i) {
                const char u = operandUses[p][i];
                bits[p] |= static_cast<std::uint8_t>((u == 'R' ? 1u : u == 'W' ? 2u : u == 'B' ? 3u : 0u) << (2 * i));
            }
    }
};
constexpr UseBits useBits;

// The carry-less multiplies that select one quadword of each source (immediate 00, 01, 10
// or 11) have names of their own, which leave the immediate out: 0 to 3 for those, 4 for
// the others, which print pclmulqdq and the byte.
unsigned clmulSelection(const ia32_instruction &insn, entryID id, const unsigned char *bytes) {
    if ((id != e_pclmullqlqdq && id != e_vpclmullqlqdq) || insn.loc->immCount == 0)
        return 4;
    const unsigned char imm = bytes[insn.loc->immPosition[0]];
    return (imm & 0xEE) != 0 ? 4 : (imm & 1) | ((imm >> 3) & 2);
}

// The uses of a row's operands under its operand-semantics pattern, two bits each; all read
// beyond the patterns.
unsigned usesOfPattern(unsigned pattern) { return pattern < operandPatterns ? useBits.bits[pattern] : 0x15u; }

// Read and write use of operand i by those uses; read beyond the third.
void operandUse(unsigned uses, unsigned i, bool &read, bool &written) {
    const unsigned u = i < 3 ? (uses >> (2 * i)) & 3u : 1u;
    read = (u & 1u) != 0;
    written = (u & 2u) != 0;
}

class Builder {
public:
    Builder(const ia32_instruction &d, entryID id, const unsigned char *bytes, bool mode64, const char *rowName,
            Instruction &out)
        : d_(d), loc_(*d.loc), prf_(d.prf), bytes_(bytes), mode64_(mode64), rowName_(rowName), out_(out), id_(id) {
        vex_ = prf_.vexPresent;
        // The REX byte, when there is one, is the prefix record's fifth entry.
        const unsigned char rex = prf_.prfx[4];
        // VEX.W widens a general register or an integer operand to 64 bits in 64-bit mode only;
        // elsewhere the processor ignores it there.
        rexW_ = (rex & 0x8) || (vex_ && prf_.vexW == 1 && mode64_);
        rexR_ = (rex & 0x4) || (vex_ && prf_.vexR);
        rexB_ = (rex & 0x1) || (vex_ && prf_.vexB);
        rex_ = mode64_ && prf_.prfx[4] != 0;
        // Where 66 selects an SSE instruction (movd, pextrw ...) it is no operand size. It
        // still is where F2 or F3 made the choice (popcnt, crc32), and in the group rows split
        // by prefix, whose columns tell memory forms apart and keep 66 for rdrand and rdseed.
        opsize16_ = prf_.prfx[2] == 0x66;
        const unsigned op = loc_.opcodePosition;
        const ia32_entry *splitRows = &groupSplit[0][0][0];
        auto splitRow = [&] { return d.entry >= splitRows && d.entry < splitRows + sizeof groupSplit / sizeof *splitRows; };
        if (opsize16_ && !vex_ && !splitRow() && loc_.opcodeSize >= 2 && op + 2 < Instruction::maxBytes &&
            bytes_[op] == 0x0F && is_sse_opcode(bytes_[op], bytes_[op + 1], bytes_[op + 2]) &&
            ia32_mandatory_prefix(prf_, bytes_[op], bytes_[op + 1], bytes_[op + 2]) == 0x66)
            opsize16_ = false;
        // bsf and bsr sit among the opcodes F3 selects from (tzcnt, lzcnt), movbe among those
        // F2 selects from (crc32): 66 sizes them.
        if (prf_.prfx[2] == 0x66 && !vex_ && (id == e_bsf || id == e_bsr || id == e_movbe))
            opsize16_ = true;
        gpr_ = rexW_ ? 8 : opsize16_ ? 2 : 4;
        // Address size: 64 or 32 bits in 64-bit mode, 32 or 16 otherwise; 67 picks the smaller.
        const bool addr67 = prf_.prfx[3] == 0x67;
        addr_ = mode64_ ? (addr67 ? 4 : 8) : (addr67 ? 2 : 4);
        switch (id) {
        // Ports move at most 32 bits: REX.W does not widen in and out.
        case e_in:
        case e_out:
            if (gpr_ == 8)
                gpr_ = 4;
            break;
        // vmread and vmwrite move fields of the mode's width.
        case e_vmread:
        case e_vmwrite:
            gpr_ = mode64_ ? 8 : 4;
            break;
        // In 64-bit mode these operate on 64 bits unless 66 asks for 16 (REX.W overrides 66).
        case e_push: case e_pop: case e_call: case e_jmp: case e_leave: case e_enter:
        case e_pushf: case e_pushfd: case e_popf: case e_popfd: case e_ret_near:
            if (mode64_)
                gpr_ = opsize16_ && !rexW_ ? 2 : 8;
            break;
        case No_Entry:
            // invept, invvpid and invpcid (0F 38 80 to 82) read their type from a register of
            // the mode's width; movdir64b and enqcmd(s) the destination address from one of the
            // address size.
            if (!vex_ && loc_.opcodeSize == 3 && bytes_[op] == 0x0F && bytes_[op + 1] == 0x38 &&
                bytes_[op + 2] >= 0x80 && bytes_[op + 2] <= 0x82)
                gpr_ = mode64_ ? 8 : 4;
            if (rowName && (std::strcmp(rowName, "movdir64b") == 0 || std::strncmp(rowName, "enqcmd", 6) == 0))
                gpr_ = addr_;
            break;
        case e_pclmullqlqdq:
        case e_vpclmullqlqdq:
            clmulNamed_ = clmulSelection(d, id, bytes_) < 4;
            break;
        default:
            break;
        }
        // The ModR/M fields come from the byte itself: the decoder records them only for rows
        // with a register-or-memory operand, and rows such as "Gd,Udq" or "Cd,Rd" name the
        // fields without one.
        const unsigned modrmAt = loc_.opcodePosition + loc_.opcodeSize;
        const unsigned char modrm = d.entry->hasModRM && modrmAt < Instruction::maxBytes ? bytes_[modrmAt] : 0;
        mod_ = modrm >> 6;
        reg_ = (modrm >> 3) & 7;
        rm_ = modrm & 7;
        opcode_ = bytes_[loc_.opcodePosition];
        // A scalar instruction (vaddsd, vcvtsi2ss, vcvtsd2si) keeps xmm registers whatever VEX.L
        // says, and when EVEX.b chooses its rounding.
        if (vex_) {
            const char *name = rowName;
            const std::size_t n = name ? std::strlen(name) : 0;
            // (Integer forms such as vpmaxsd and the broadcasts end alike but are packed.)
            scalar_ = n > 2 && (std::strcmp(name + n - 2, "ss") == 0 || std::strcmp(name + n - 2, "sd") == 0 ||
                                std::strcmp(name + n - 2, "si") == 0) &&
                      std::strncmp(name, "vp", 2) != 0 && std::strncmp(name, "vbroadcast", 10) != 0;
        }
        lastOpcode_ = bytes_[loc_.opcodePosition + (loc_.opcodeSize ? loc_.opcodeSize - 1 : 0)];
    }

    void build() {
        const ia32_entry &row = *d_.entry;
        const unsigned pattern = row.semantics & semanticsPatternMask;
        const unsigned uses = usesOfPattern(pattern);
        const ia32_operand *ops[4] = {&row.operands[0], &row.operands[1], &row.operands[2],
                                      &row.extraOperand};
        const entryID id = id_;
        // A merge-masked EVEX destination keeps the elements the mask leaves out: it is read.
        const bool mergeMasked = evex() && (prf_.evexAAA & 7) != 0 && (prf_.vexBytes[2] & 0x80) == 0;
        // The identities some of whose operands take a rule of their own below.
        bool ownRule = false;
        switch (id) {
        case e_loop: case e_loope: case e_loopn: case e_jcxz: case e_syscall: case e_cwde: case e_cdq:
            ownRule = true;
            break;
        case e_mov:
            ownRule = opcode_ == 0x8C;
            break;
        case e_vmovss:
        case e_vmovsd:
            ownRule = vex_;
            break;
        default:
            break;
        }
        unsigned i = 0;
        // xbegin shares the row of mov Ev,Iz: its one operand is the fallback target.
        // endbr64 and endbr32 are hint nops without the dummy operand.
        if (id == e_xbegin || (id == e_nop && endbr(d_, bytes_))) {
            if (id == e_xbegin) {
                const MachRegister pc = MachRegister::getPC(mode64_ ? Arch_x86_64 : Arch_x86);
                use(sum(regExpr(pc), immediate(gpr_ == 2 ? 2 : 4, true, 0), typeOfSize(pc.size())), true, false,
                    false);
                // An abort reports its cause in eAX.
                use(regExpr(gpr(0, 4)), false, true, true);
            }
            i = 4;
        }
        // A return's first operand is the return address it loads from the top of the stack;
        // the immediate of the stack-releasing forms follows it.
        if (id == e_ret_near || id == e_ret_far) {
            implicit_ = true;
            returnAddress(id);
        }
        const unsigned firstListed = nUses_;
        for (; i < 4 && ops[i]->addressingMethod != am_none; ++i) {
            bool read, written;
            operandUse(uses, i, read, written);
            implicit_ = (row.implicitOperands & (1u << (16 + i))) != 0 ||
                        (ops[i]->addressingMethod == am_I && clmulNamed_) ||
                        ops[i]->addressingMethod == am_one ||
                        ops[i]->addressingMethod == am_allgprs ||
                        ops[i]->addressingMethod == am_regpair;
            // The count register of loop and jcxz is implied, of the address size, and loop
            // counts it down.
            const bool counter = ownRule && ops[i]->addressingMethod == am_reg && ops[i]->operandType == r_eCX &&
                                 (id == e_loop || id == e_loope || id == e_loopn || id == e_jcxz);
            Ref e;
            if (!ownRule) {
                e = operand(*ops[i], i);
            } else if (counter) {
                implicit_ = true;
                written = id != e_jcxz;
                e = regExpr(gpr(1, addr_));
            } else if (id == e_syscall) {
                // The return address goes to rCX (and the flags to r11, below).
                implicit_ = true;
                e = regExpr(gpr(1, mode64_ ? 8 : 4));
            } else if (id == e_cwde || id == e_cdq) {
                // cbw/cwde/cdqe widen the half-size accumulator (read below); cwd/cdq/cqo
                // spread its sign into rDX.
                implicit_ = true;
                if (id == e_cwde)
                    read = false;
                e = regExpr(gpr(id == e_cdq && i == 0 ? 2 : 0, gpr_));
            } else if (id == e_mov && loc_.opcodeSize == 1 && opcode_ == 0x8C && i == 0 && registerForm()) {
                // A segment register stored to a general register fills it at the operand size.
                e = regExpr(gpr(rm_ + (rexB_ ? 8u : 0u), gpr_));
            } else if (vex_ && !registerForm() && (id == e_vmovss || id == e_vmovsd) &&
                       ops[i]->addressingMethod == am_H) {
                // A scalar load has no second source.
                continue;
            } else {
                e = operand(*ops[i], i);
            }
            // The address of lea is arithmetic: nothing is loaded.
            if (id == e_lea && ops[i]->addressingMethod == am_M)
                read = written = false;
            // (A masked store leaves memory alone where the mask is clear: it reads nothing.)
            // A compare into a mask register zeroes what the mask leaves out, and a blend
            // chooses between its sources by it.
            if (i == 0 && written && mergeMasked && !blend(id) && e != none && parts_[e].kind == Instruction::Part::reg &&
                MachRegister(parts_[e].machReg).family() != MachRegister(x86_64::k0).family())
                read = true;
            if (e != none) {
                use(e, read, written, implicit_);
                if (!implicit_)
                    noteShown(e, *ops[i]);
            }
        }
        // In the four-operand forms whose W bit may be set (the multiply-adds, vpermil2, vpcmov,
        // vpperm), W set swaps the last two sources: the register or memory source comes from the
        // is4 byte's place and the is4 register from the ModR/M one.
        if (vex_ && prf_.vexW == 1 && ops[3]->addressingMethod == am_L && nUses_ >= firstListed + 4)
            std::swap(uses_[firstListed + 2], uses_[firstListed + 3]);
        // vpermil2ps/pd keep their selector in the low four bits of the is4 byte.
        if (vex_ && ops[3]->addressingMethod == am_L && loc_.immCount > 0) {
            const char *m = out_.getOperation().mnemonic();
            if (m && (std::strcmp(m, "vpermil2ps") == 0 || std::strcmp(m, "vpermil2pd") == 0))
                use(constant(Result(typeOfSize(1), readLE(loc_.immPosition[0], 1) & 0xF)), true, false, false);
        }
        implicit_ = true;
        implied(id);
        // Rows whose pattern ends in an 8-bit immediate carry it after their listed operands,
        // unless the byte is a register already (the is4 byte of the four-operand forms).
        if ((pattern == s1W2R3R_imm8 || pattern == s1RW2R3R_imm8) && row.extraOperand.addressingMethod != am_L)
            use(immediate(1, false, 1), true, false, clmulNamed_);
        // Written in place in the builder: gathered from registers, the fields cost more than
        // their copy.
        Instruction::Decorations &dec = decorations_;
        // An EVEX write mask is read; as the last operand it prints as the destination's mask.
        if (evex() && (prf_.evexAAA & 7) != 0) {
            // A gather or scatter clears its mask as the elements complete.
            use(regExpr(family(x86_64::k0, x86::k0, static_cast<unsigned>(prf_.evexAAA & 7))), true,
                vex_ && vsibRow(*d_.entry), false);
            dec.writeMask = true;
            dec.zeroing = (prf_.vexBytes[2] & 0x80) != 0;
        }
        if (evexB()) {
            if (registerForm())
                dec.rounding = saeOnly(out_.getOperation().mnemonic()) ? Instruction::Decorations::sae
                               : static_cast<Instruction::Decorations::Rounding>(Instruction::Decorations::rnSae + (prf_.vexL & 3));
            else if (broadcastElement_)
                dec.broadcast = static_cast<std::uint8_t>(vectorLength() / broadcastElement_);
        }
        dec.lock = prf_.prfx[0] == 0xF0;
        // A repeat prefix is a word of the string instructions; the comparing ones repeat
        // while equal (F3) or not equal (F2).
        if ((prf_.prfx[0] == 0xF3 || prf_.prfx[0] == 0xF2) && !vex_ && loc_.opcodeSize == 1) {
            const bool moves = (opcode_ >= 0x6C && opcode_ <= 0x6F) || opcode_ == 0xA4 || opcode_ == 0xA5 ||
                               (opcode_ >= 0xAA && opcode_ <= 0xAD);
            const bool compares = opcode_ == 0xA6 || opcode_ == 0xA7 || opcode_ == 0xAE || opcode_ == 0xAF;
            if (compares)
                dec.repeat = prf_.prfx[0] == 0xF3 ? Instruction::Decorations::repe : Instruction::Decorations::repne;
            else if (moves)
                dec.repeat = Instruction::Decorations::rep;
        }
        // enter and bound print in decoded order, as the assembler reads them.
        dec.decodedOrder = decodedOrder_ || id == e_enter || id == e_bound;
        // The VEX dot products and 52-bit multiply-adds came after their EVEX forms, which
        // the assembler makes of the same text.
        if (vex_ && !evex()) {
            const char *m = out_.getOperation().mnemonic();
            for (const char *both : {"vpdpbusd", "vpdpbusds", "vpdpwssd", "vpdpwssds", "vpmadd52luq", "vpmadd52huq"})
                dec.vexForm = dec.vexForm || std::strcmp(m, both) == 0;
        }
        dec.stack = stack_;
        dec.farOffset = farOffset_;
        dec.suffix = suffix(id);
        out_.setDecorations(dec);
        if (parts_ == spill_)
            out_.describeOperands(parts_, nParts_, uses_, nUses_);
        else
            out_.describedInPlace(nParts_, nUses_);
    }

public:
    // F3 0F 1E FA and FB: the branch-target marks.
    static bool endbr(const ia32_instruction &d, const unsigned char *bytes) {
        const unsigned op = d.loc->opcodePosition;
        return d.prf.prfx[0] == 0xF3 && d.loc->opcodeSize == 2 && op + 2 < Instruction::maxBytes &&
               bytes[op] == 0x0F && bytes[op + 1] == 0x1E && (bytes[op + 2] == 0xFA || bytes[op + 2] == 0xFB);
    }

private:
    bool evex() const { return vex_ && prf_.vexKind == 3; }
    static bool blend(entryID id) {
        return id == e_vblendmps || id == e_vblendmpd || id == e_vpblendmw || id == e_vpblendmb;
    }
    // EVEX.b: broadcast in a memory form, rounding or exceptions suppressed in a register form.
    bool evexB() const { return evex() && (prf_.vexBytes[2] & 0x10) != 0; }
    // A register form: the row's ModR/M names a register in r/m.
    bool registerForm() const { return d_.entry->hasModRM && mod_ == 3; }

    // The instructions that take {sae} alone under EVEX.b, having no rounding to choose.
    static bool saeOnly(const char *name) {
        if (!name)
            return false;
        static const char *const prefixes[] = {"vcmp", "vucomis", "vcomis", "vmax", "vmin", "vcvtt", "vcvtps2pd",
                                               "vcvtph2ps", "vcvtss2sd", "vgetexp", "vgetmant", "vrange", "vreduce",
                                               "vrndscale", "vfixupimm", "vcvtps2ph", "vexp2", "vrcp28", "vrsqrt28"};
        for (const char *p : prefixes)
            if (std::strncmp(name, p, std::strlen(p)) == 0)
                return true;
        return false;
    }

    // What the size suffix needs of a printed operand: whether it is a register that shows
    // the operand size, and the memory operand a suffix would size. The count of a shift
    // shows nothing of the size of the memory operand beside it.
    void noteShown(unsigned char e, const ia32_operand &op) {
        const Instruction::Part &p = parts_[e];
        if (p.kind == Instruction::Part::deref) {
            shownMemory_ = e;
            memoryMethod_ = op.addressingMethod;
            memoryType_ = op.operandType;
        } else if (p.kind == Instruction::Part::reg) {
            const bool fixed = op.addressingMethod == am_reg;
            if (fixed && op.operandType == r_CL)
                return;
            sizingRegister_ = true;
            segmentShown_ = segmentShown_ || op.addressingMethod == am_S ||
                            (fixed && op.operandType >= r_ES && op.operandType <= r_GS);
        }
    }

    static unsigned bytesOf(Result_Type t) {
        switch (t) {
        case u8: return 1;
        case u16: return 2;
        case u32: return 4;
        case u64: return 8;
        case m80: return 10;
        default: return 0;
        }
    }

    // The AT&T suffix the text needs where no printed register shows the size, as the
    // system's disassembler prints it.
    Instruction::Decorations::Suffix suffix(entryID id) const {
        typedef Instruction::Decorations D;
        const unsigned bytes = shownMemory_ != none ? bytesOf(static_cast<Result_Type>(parts_[shownMemory_].type)) : 0;
        auto integer = [](unsigned n) {
            return n == 1 ? D::b : n == 2 ? D::w : n == 4 ? D::l : n == 8 ? D::q : D::noSuffix;
        };
        if (!vex_ && loc_.opcodeSize == 1 && opcode_ >= 0xD8 && opcode_ <= 0xDF) {
            // x87 memory operands: integers short, long or long long; reals short, long or
            // ten bytes. The control, state and BCD forms have no suffix.
            if (shownMemory_ == none)
                return D::noSuffix;
            const unsigned esc = opcode_ - 0xD8u;
            const bool isInteger = esc == 2 || esc == 6 || (esc == 3 && reg_ < 4) ||
                                   (esc == 7 && reg_ != 4 && reg_ != 6) || (esc == 5 && reg_ == 1);
            const bool isReal = esc == 0 || esc == 4 || ((esc == 1 || esc == 5) && (reg_ == 0 || reg_ == 2 || reg_ == 3)) ||
                                (esc == 3 && (reg_ == 5 || reg_ == 7));
            if (isInteger)
                return bytes == 2 ? D::s : bytes == 4 ? D::l : bytes == 8 ? D::ll : D::noSuffix;
            if (isReal)
                return bytes == 4 ? D::s : bytes == 8 ? D::l : bytes == 10 ? D::t : D::noSuffix;
            return D::noSuffix;
        }
        switch (id) {
        // The stack's own width needs no suffix: only 16 bits under 66 (which REX.W
        // overrides) does, and the 64 bits of an interrupt return under REX.W.
        case e_iret:
            return mode64_ && rexW_ ? D::q : opsize16_ ? D::w : D::noSuffix;
        case e_push: case e_pop: case e_call: case e_jmp: case e_enter: case e_leave:
        case e_pusha: case e_pushad: case e_popa: case e_popad:
            return opsize16_ && !rexW_ && (!sizingRegister_ || segmentShown_) ? D::w : D::noSuffix;
        case e_sysret:
            return rexW_ ? D::q : D::l;
        // sysexit returns to 64-bit code under REX.W, to 32-bit code without it.
        case e_sysexit:
            return mode64_ ? rexW_ ? D::q : D::l : D::noSuffix;
        // A loop counts rCX of the address size: one other than the mode's shows in the name.
        case e_loop: case e_loope: case e_loopn:
            return addr_ == (mode64_ ? 8u : 4u) ? D::noSuffix : addr_ == 4 ? D::l : D::w;
        // The descriptor-table moves outside 64-bit mode: 66 keeps 24 bits of the base.
        case e_sgdt: case e_sidt: case e_lgdt: case e_lidt:
            return !mode64_ && opsize16_ ? D::w : D::noSuffix;
        // An integer source in memory.
        case e_cvtsi2ss: case e_cvtsi2sd: case e_vcvtsi2ss: case e_vcvtsi2sd: case e_vcvtusi2ss: case e_vcvtusi2sd:
            return shownMemory_ == none ? D::noSuffix : rexW_ ? D::q : D::l;
        case e_crc32:
            return integer(bytes);
        default:
            break;
        }
        if (vex_) {
            // Conversions that halve the vector, and the classification into a mask, read a
            // memory operand whose size no register shows.
            static const char *const halving[] = {"vcvtpd2dq", "vcvtpd2ps", "vcvttpd2dq", "vcvtpd2udq",
                                                  "vcvttpd2udq", "vcvtqq2ps", "vcvtuqq2ps"};
            // The name printed: rows without identity take theirs from the encoding.
            const char *name = out_.getOperation().mnemonic();
            if (shownMemory_ == none || broadcastElement_ || !name)
                return D::noSuffix;
            const unsigned length = vectorLength();
            const bool classify = std::strcmp(name, "vfpclassps") == 0 || std::strcmp(name, "vfpclasspd") == 0;
            bool halves = false;
            for (const char *h : halving)
                halves = halves || std::strcmp(name, h) == 0;
            if (classify && length == 64)
                return D::z;
            if (classify || halves)
                return length == 16 ? D::x : length == 32 ? D::y : D::noSuffix;
            return D::noSuffix;
        }
        // A register or memory operand of the operand size (or a byte) with no register
        // beside it. setcc stores a byte by its nature.
        const bool sized = memoryType_ == op_v || memoryType_ == op_z || memoryType_ == op_y ||
                           (memoryType_ == op_b && !(id >= e_setb && id <= e_setz));
        if (shownMemory_ == none || sizingRegister_ || memoryMethod_ != am_E || !sized)
            return D::noSuffix;
        return integer(bytes);
    }

    // The stack registers the generic x87 register forms use, by name: R read, W written,
    // B both, for st(0) and st(1).
    void x87Generic(const char *name) {
        static const struct { const char *name; const char *uses; } forms[] = {
            {"fabs", "B-"},   {"ftst", "R-"},    {"fxam", "R-"},    {"fldl2t", "W-"},  {"fldl2e", "W-"},
            {"fldpi", "W-"},  {"fldlg2", "W-"},  {"fldln2", "W-"},  {"fldz", "W-"},    {"fyl2x", "RB"},
            {"fptan", "BW"},  {"fpatan", "RB"},  {"fxtract", "BW"}, {"fprem1", "BR"},  {"fyl2xp1", "RB"},
            {"fsqrt", "B-"},  {"fsincos", "BW"}, {"frndint", "B-"}, {"fscale", "BR"},  {"fsin", "B-"},
            {"fcos", "B-"}};
        if (!name)
            return;
        for (const auto &f : forms)
            if (std::strcmp(f.name, name) == 0)
                for (unsigned n = 0; n < 2; ++n)
                    if (f.uses[n] != '-')
                        use(regExpr(family(x86_64::st0, x86::st0, n)), f.uses[n] != 'W', f.uses[n] != 'R', true);
    }

    // The return address is read from the top of the stack; a far return reads the selector
    // above it.
    void returnAddress(entryID id) {
        use(deref(regExpr(stackPointer()), typeOfSize(id == e_ret_far ? 2 * gpr_ : gpr_)), true, false, true);
        stack_ = Instruction::Decorations::stackRead;
    }

    // The operands an instruction implies beyond its row's, after the row's own.
    void implied(entryID id) {
        switch (id) {
        case e_leave:
            use(regExpr(stackBase()), true, true, true);
            use(regExpr(stackPointer()), true, true, true);
            stack_ = Instruction::Decorations::stackRead;
            break;
        case e_enter:
            use(regExpr(stackBase()), true, true, true);
            use(regExpr(stackPointer()), true, true, true);
            stack_ = Instruction::Decorations::stackWrite;
            break;
        case e_iret:
            use(regExpr(stackPointer()), true, true, true);
            stack_ = Instruction::Decorations::stackRead;
            break;
        case e_push: case e_pushf: case e_pushfd: case e_pusha: case e_pushad: case e_call:
            stack_ = Instruction::Decorations::stackWrite;
            break;
        case e_pop: case e_popf: case e_popfd: case e_popa: case e_popad:
            stack_ = Instruction::Decorations::stackRead;
            break;
        case e_lahf:
            use(regExpr(gpr(4, 1)), false, true, true);
            break;
        case e_sahf:
            use(regExpr(gpr(4, 1)), true, false, true);
            break;
        case e_xlat: {
            // al = [rBX + al]
            const Ref al = regExpr(gpr(0, 1));
            use(al, true, true, true);
            use(deref(sum(regExpr(gpr(3, addr_)), regExpr(gpr(0, 1)), typeOfSize(addr_)), u8, segmentOverride()),
                true, false, true);
            break;
        }
        case e_mulx:
            use(regExpr(gpr(2, rexW_ ? 8 : 4)), true, false, true);
            break;
        case e_cwde:
            use(regExpr(gpr(0, gpr_ / 2)), true, false, true);
            break;
        case e_fp_generic:
            x87Generic(rowName_);
            break;
        case No_Entry: {
            // The protection-key register forms of 0F 01 move PKRU through eDX:eAX.
            const char *name = rowName_;
            if (name && (std::strcmp(name, "rdpkru") == 0 || std::strcmp(name, "wrpkru") == 0)) {
                const bool reads = name[0] == 'w';
                use(regExpr(gpr(1, 4)), true, false, true);
                use(regExpr(gpr(0, 4)), reads, !reads, true);
                use(regExpr(gpr(2, 4)), reads, !reads, true);
            }
            // monitor[x] arms at the address in rAX (of the address size) with the extensions
            // and hints in ecx and edx; mwait[x] takes its hints and extensions in eax and ecx,
            // mwaitx a timeout in ebx. The assembler names them all, in this order.
            const bool monitor = name && (std::strcmp(name, "monitor") == 0 || std::strcmp(name, "monitorx") == 0);
            const bool mwait = name && (std::strcmp(name, "mwait") == 0 || std::strcmp(name, "mwaitx") == 0);
            if (monitor || mwait) {
                use(regExpr(gpr(0, monitor ? addr_ : 4)), true, false, false);
                use(regExpr(gpr(1, 4)), true, false, false);
                if (monitor)
                    use(regExpr(gpr(2, 4)), true, false, false);
                else if (name[5] == 'x')
                    use(regExpr(gpr(3, 4)), true, false, false);
                decodedOrder_ = true;
            }
            break;
        }
        // The fast system calls and returns load cs and ss from model-specific registers;
        // syscall keeps the flags in r11, sysret takes them back, sysenter takes its stack
        // pointer from a model-specific register and sysexit from rCX (and its return
        // address from rDX).
        case e_syscall:
        case e_sysret:
            if (mode64_)
                use(regExpr(gpr(11, 8)), id == e_sysret, id == e_syscall, true);
            use(regExpr(family(x86_64::es, x86::es, 1)), false, true, true);
            use(regExpr(family(x86_64::es, x86::es, 2)), false, true, true);
            break;
        case e_sysenter:
        case e_sysexit:
            if (id == e_sysexit) {
                use(regExpr(gpr(1, rexW_ ? 8 : 4)), true, false, true);
                use(regExpr(gpr(2, rexW_ ? 8 : 4)), true, false, true);
            }
            use(regExpr(stackPointer()), false, true, true);
            use(regExpr(family(x86_64::es, x86::es, 1)), false, true, true);
            use(regExpr(family(x86_64::es, x86::es, 2)), false, true, true);
            break;
        case e_cpuid:
            use(regExpr(gpr(0, 4)), true, true, true);
            use(regExpr(gpr(1, 4)), true, true, true);
            use(regExpr(gpr(2, 4)), false, true, true);
            use(regExpr(gpr(3, 4)), false, true, true);
            break;
        case e_xabort:
            use(regExpr(gpr(0, 4)), true, true, true);
            break;
        case e_pcmpestri:
        case e_pcmpestrm:
            // The explicit lengths are in eAX and eDX.
            use(regExpr(gpr(0, rexW_ ? 8 : 4)), true, false, true);
            use(regExpr(gpr(2, rexW_ ? 8 : 4)), true, false, true);
            /* fall through */
        case e_pcmpistri:
        case e_pcmpistrm:
            if (id == e_pcmpistri || id == e_pcmpestri)
                use(regExpr(gpr(1, 4)), false, true, true);
            else
                use(regExpr(family(x86_64::xmm0, x86::xmm0, 0)), false, true, true);
            break;
        default:
            break;
        }
        // String instructions step rSI and rDI, and a repeat prefix counts rCX down.
        if (!vex_ && loc_.opcodeSize == 1) {
            const bool source = opcode_ == 0x6E || opcode_ == 0x6F || (opcode_ >= 0xA4 && opcode_ <= 0xA7) ||
                                opcode_ == 0xAC || opcode_ == 0xAD;
            const bool destination = opcode_ == 0x6C || opcode_ == 0x6D || (opcode_ >= 0xA4 && opcode_ <= 0xA7) ||
                                     opcode_ == 0xAA || opcode_ == 0xAB || opcode_ == 0xAE || opcode_ == 0xAF;
            if (source)
                use(regExpr(gpr(6, addr_)), true, true, true);
            if (destination)
                use(regExpr(gpr(7, addr_)), true, true, true);
            if ((source || destination) && (prf_.prfx[0] == 0xF3 || prf_.prfx[0] == 0xF2))
                use(regExpr(gpr(1, addr_)), true, true, true);
        }
    }

    // The stack pointer of the mode and address size, and the frame register of its size.
    MachRegister stackPointer() const { return gpr(4, mode64_ ? 8 : addr_ == 2 ? 2 : 4); }
    MachRegister stackBase() const { return gpr(5, mode64_ ? 8 : addr_ == 2 ? 2 : 4); }

    MachRegister reg(MachRegister first, unsigned n) const {
        return MachRegister::inFamilyOf(first, n);
    }
    // The operands are described as parts, children first (see Instruction), and referred to
    // by their place in the list.
    typedef unsigned char Ref;
    static const Ref none = 0xff;

    Ref add(Instruction::Part p) {
        assert(nParts_ < Instruction::maxDescribedParts && "more operand parts than any row has");
        if (nParts_ == Instruction::maxParts && parts_ != spill_) {
            // More than the instruction keeps: the rest are built at once from the spill room.
            std::memcpy(spill_, parts_, sizeof(Instruction::Part) * Instruction::maxParts);
            parts_ = spill_;
        }
        parts_[nParts_] = p;
        return static_cast<Ref>(nParts_++);
    }
    Ref regExpr(MachRegister r) { return add(Instruction::Part{Instruction::Part::reg, 0, 0, 0, r.val(), 0}); }
    Ref constant(const Result &r) {
        return add(Instruction::Part{Instruction::Part::imm, static_cast<std::uint8_t>(r.type), 0, 0, 0, r.val});
    }
    Ref sum(Ref left, Ref right, Result_Type t) {
        return add(Instruction::Part{Instruction::Part::add, static_cast<std::uint8_t>(t), left, right, 0, 0});
    }
    Ref product(Ref left, Ref right, Result_Type t) {
        return add(Instruction::Part{Instruction::Part::mult, static_cast<std::uint8_t>(t), left, right, 0, 0});
    }
    Ref deref(Ref address, Result_Type t, MachRegister segment = MachRegister()) {
        return add(Instruction::Part{Instruction::Part::deref, static_cast<std::uint8_t>(t), address, 0, segment.val(), 0});
    }

    // The segment an override prefix names for a memory operand. In 64-bit mode only fs and
    // gs still select a segment; the other overrides are ignored there.
    MachRegister segmentOverride() const {
        static const unsigned char prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        if (prf_.prfx[1] == 0)
            return MachRegister();
        for (unsigned n = 0; n < sizeof prefixes; ++n)
            if (prf_.prfx[1] == prefixes[n] && (!mode64_ || n >= 4))
                return family(x86_64::es, x86::es, n);
        return MachRegister();
    }
    void use(Ref root, bool read, bool written, bool implicit) {
        assert(nUses_ < Instruction::maxPartOperands && "more operands than any row has");
        uses_[nUses_++] = Instruction::PartOperand{root, read, written, implicit};
    }

    MachRegister gpr(unsigned n, unsigned bytes) const {
        if (!mode64_) {
            n &= 7;
            switch (bytes) {
            case 1: return n < 4 ? reg(x86::al, n) : reg(x86::ah, n - 4);
            case 2: return reg(x86::ax, n);
            default: return reg(x86::eax, n);
            }
        }
        switch (bytes) {
        case 1: return n < 4 || n >= 8 || rex_ ? reg(x86_64::al, n) : reg(x86_64::ah, n - 4);
        case 2: return reg(x86_64::ax, n);
        case 4: return reg(x86_64::eax, n);
        default: return reg(x86_64::rax, n);
        }
    }

    MachRegister family(MachRegister first64, MachRegister first32, unsigned n) const {
        return mode64_ ? reg(first64, n) : reg(first32, n & 7);
    }

    MachRegister vector(unsigned type, unsigned n) const {
        // The register holding an operand of the type: scalars, elements and fixed 16-byte
        // forms sit in an xmm register, part-vector forms in the register of their share of
        // the vector length, everything else in the register of the whole length. A tile
        // operand names a tile register.
        if (type == op_tmm)
            return MachRegister::inFamilyOf(x86_64::tmm0, n);
        const unsigned full = vectorLength();
        unsigned bytes = full;
        switch (type) {
        case op_ss: case op_sd: case op_d: case op_q: case op_w: case op_b:
        case op_o: case op_ox: case op_e:
            bytes = 16;
            break;
        case op_hx: bytes = full / 2; break;
        case op_qx: bytes = full / 4; break;
        case op_qq: bytes = 32; break;
        default: break;
        }
        return vectorOfSize(bytes, n);
    }

    // The bytes of the whole vector: VEX.L or EVEX L'L, 16 without VEX. An EVEX register form
    // with b spends L'L on the rounding mode and works on the whole 64 bytes.
    unsigned vectorLength() const {
        if (scalar_)
            return 16;
        if (evexB() && registerForm())
            return 64;
        return vex_ && prf_.vexL <= 2 ? 16u << prf_.vexL : 16u;
    }

    // Vector register n of the given size: zmm, ymm, else xmm.
    MachRegister vectorOfSize(unsigned bytes, unsigned n) const {
        if (bytes == 64)
            return family(x86_64::zmm0, x86::zmm0, n);
        if (bytes == 32)
            return family(x86_64::ymm0, x86::ymm0, n);
        return family(x86_64::xmm0, x86::xmm0, n);
    }

    // The vector index of a gather or scatter: the whole vector, or half of it where dword
    // indices address qword elements.
    MachRegister vsibIndex(unsigned n) const {
        const entryID id = id_;
        const bool half = id == e_vgatherdpd || id == e_vpgatherdq || id == e_vscatterdpd || id == e_vpscatterdq;
        return vectorOfSize(half ? vectorLength() / 2 : vectorLength(), n);
    }

    unsigned width(unsigned type) const {
        switch (type) {
        case op_b: return 1;
        case op_w: return 2;
        case op_d: case op_ss: case op_fs: return 4;
        case op_q: case op_sd: case op_pi: case op_fd: return 8;
        case op_v: return gpr_;
        case op_z: return gpr_ == 2 ? 2 : 4;
        case op_y: return rexW_ ? 8 : 4;
        case op_dq: return 16;
        case op_qq: return 32;
        case op_pd: case op_ps: return vex_ && prf_.vexL == 1 ? 32 : vex_ && prf_.vexL == 2 ? 64 : 16;
        case op_p: return gpr_ + 2;
        case op_s: return mode64_ ? 10 : 6;
        case op_a: return 2 * gpr_;
        case op_512: return 64;
        default: return 0;
        }
    }

    std::uint64_t readLE(unsigned pos, unsigned size) const {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < size && k < 8 && pos + k < Instruction::maxBytes; ++k)
            v |= static_cast<std::uint64_t>(bytes_[pos + k]) << (8 * k);
        return v;
    }

    // The next immediate of the instruction. One the instruction sign-extends is the
    // operand-sized value it becomes (extendTo bytes, unsigned); a signed one (a branch
    // offset) keeps its sign.
    Ref immediate(unsigned size, bool isSigned, unsigned extendTo) {
        std::uint64_t v = 0;
        if (imm_ < loc_.immCount && imm_ < 2) {
            v = readLE(loc_.immPosition[imm_], loc_.immSize[imm_]);
            size = loc_.immSize[imm_];
        }
        ++imm_;
        if ((isSigned || extendTo > size) && size < 8) {
            const unsigned shift = 64 - 8 * size;
            v = static_cast<std::uint64_t>(static_cast<std::int64_t>(v << shift) >> shift);
        }
        if (isSigned)
            return constant(Result(signedOfSize(size), v));
        return constant(Result(typeOfSize(extendTo > size ? extendTo : size), v));
    }

    MachRegister addressReg(int n) const {
        // Under 67 an address relative to the instruction pointer takes its low 32 bits.
        if (n == 16)
            return mode64_ && addr_ == 4 ? x86_64::eip : MachRegister::getPC(mode64_ ? Arch_x86_64 : Arch_x86);
        return gpr(static_cast<unsigned>(n), addr_);
    }

    Ref memory(unsigned i, unsigned bytes) {
        // The x87 path keeps its one memory access in the first record whatever the operand.
        const bool x87 = !vex_ && loc_.opcodeSize == 1 && opcode_ >= 0xD8 && opcode_ <= 0xDF;
        const ia32_memacc &m = d_.mac[x87 || i >= 3 ? 0 : i];
        // Where the decoder sized the access (by the vector length, one element under a
        // broadcast, the 48- and 64-byte forms) its size holds over the operand type's.
        if (m.size != 0)
            bytes = static_cast<unsigned>(m.size < 0 ? -m.size : m.size);
        if (evexB())
            broadcastElement_ = bytes;
        int baseReg = m.regs[0], indexReg = m.regs[1];
        // The access record extends base and index by the VEX and EVEX bits in 64-bit mode
        // already; a register it left below 8 gets them here, which changes nothing there and
        // is masked off by the 32-bit register names outside it.
        if (vex_ && addr_ != 2) {
            if (prf_.vexB && baseReg >= 0 && baseReg < 8)
                baseReg += 8;
            if (prf_.vexX && indexReg >= 0 && indexReg < 8)
                indexReg += 8;
        }
        Ref base = none, index = none, disp = none;
        if (baseReg >= 0)
            base = regExpr(addressReg(baseReg));
        if (indexReg >= 0) {
            const Ref r = regExpr(vex_ && vsibRow(*d_.entry) ? vsibIndex(static_cast<unsigned>(indexReg)) : addressReg(indexReg));
            index = product(r, constant(Result(u8, 1u << (addr_ == 2 ? 0 : m.scale))), typeOfSize(addr_));
        }
        // An EVEX 8-bit displacement is scaled by the operand's size, so the record's value
        // may need more than the byte it was encoded in.
        unsigned dispBytes = loc_.dispSize ? loc_.dispSize : 4;
        if (dispBytes == 1 && (m.imm < -128 || m.imm > 127))
            dispBytes = 4;
        // Beside a base or an index the displacement is signed; alone it is an address, of the
        // address width.
        if (base != none || index != none) {
            if (loc_.dispSize)
                disp = constant(Result(signedOfSize(dispBytes), static_cast<std::uint64_t>(m.imm)));
        } else {
            disp = constant(Result(typeOfSize(addr_), static_cast<std::uint64_t>(m.imm)));
        }
        const Result_Type at = typeOfSize(addr_);
        Ref address;
        if (base != none && index != none)
            address = sum(base, index, at);
        else if (index != none)
            address = disp != none ? none : index;
        else
            address = base;
        if (disp != none) {
            if (address == none && index != none)
                address = sum(disp, index, at);
            else if (address == none)
                address = disp;
            else
                address = sum(address, disp, at);
        }
        return deref(address, typeOfSize(bytes), segmentOverride());
    }

    // Fixed registers named by the row; the low three opcode bits (with REX.B) pick the
    // register in the one-byte opcodes that encode it there.
    Ref fixedRegister(unsigned code) {
        // Only the operand the opcode names: an implied register (the rSP of push and pop)
        // never takes REX.B.
        const bool inOpcode = (!implicit_ && (loc_.opcodeSize == 1 &&
                                ((opcode_ >= 0x50 && opcode_ <= 0x5F) || (opcode_ >= 0x91 && opcode_ <= 0x97) ||
                                 (opcode_ >= 0xB0 && opcode_ <= 0xBF)))) ||
                              (loc_.opcodeSize == 2 && opcode_ == 0x0F && lastOpcode_ >= 0xC8 && lastOpcode_ <= 0xCF);
        auto pick = [&](unsigned n) { return inOpcode && n == (lastOpcode_ & 7u) && rexB_ ? n + 8 : n; };
        // The implied stack pointer is the stack's, whatever the operand size (66 58 pops ax
        // through esp).
        if (implicit_ && code == r_eSP)
            return regExpr(gpr(4, mode64_ ? 8 : 4));
        if (code >= r_eAX && code <= r_eDI) {
            unsigned bytes = gpr_;
            if (opcode_ >= 0xB8 && opcode_ <= 0xBF && loc_.opcodeSize == 1)
                bytes = rexW_ ? 8 : opsize16_ ? 2 : 4;
            return regExpr(gpr(pick(code - r_eAX), bytes));
        }
        if (code >= r_AL && code <= r_BL)
            return regExpr(gpr(pick(code - r_AL), 1));
        if (code >= r_AH && code <= r_BH)
            return regExpr(gpr(pick(code - r_AH + 4), 1));
        switch (code) {
        case r_AX: return regExpr(gpr(0, 2));
        case r_DX: return regExpr(gpr(2, 2));
        case r_ES: return regExpr(family(x86_64::es, x86::es, 0));
        case r_CS: return regExpr(family(x86_64::es, x86::es, 1));
        case r_SS: return regExpr(family(x86_64::es, x86::es, 2));
        case r_DS: return regExpr(family(x86_64::es, x86::es, 3));
        case r_FS: return regExpr(family(x86_64::es, x86::es, 4));
        case r_GS: return regExpr(family(x86_64::es, x86::es, 5));
        case r_ST0: return regExpr(family(x86_64::st0, x86::st0, 0));
        case r_ST1: return regExpr(family(x86_64::st0, x86::st0, 1));
        case r_XMM0: return regExpr(family(x86_64::xmm0, x86::xmm0, 0));
        default: return none;
        }
    }

    Ref operand(const ia32_operand &op, unsigned i) {
        const unsigned type = op.operandType;
        const unsigned regField = reg_ + (rexR_ ? 8u : 0u);
        const unsigned rmField = rm_ + (rexB_ ? 8u : 0u);
        const bool registerForm = mod_ == 3;
        const unsigned vvvv = prf_.vvvv >= 0 ? static_cast<unsigned>(prf_.vvvv) : 0;
        // EVEX names 32 vector registers: R' extends the reg field and X the register in
        // r/m (vvvv carries V' already).
        const bool evex = vex_ && prf_.vexKind == 3;
        const unsigned vecReg = regField + (evex && prf_.evexRprime ? 16u : 0u);
        const unsigned vecRm = rmField + (evex && prf_.vexX ? 16u : 0u);
        switch (op.addressingMethod) {
        case am_E:
        case am_RM:
            // The byte and word inserts and extracts read or write a whole 32-bit register, W
            // or not.
            if (registerForm && (type == op_b || type == op_w)) {
                if (id_ == e_pextrb || id_ == e_vpextrb || id_ == e_pextrw || id_ == e_vpextrw || id_ == e_pinsrb ||
                    id_ == e_vpinsrb || id_ == e_pinsrw || id_ == e_vpinsrw)
                    return regExpr(gpr(rmField, 4));
            }
            // The stores of system registers fill a general register at the operand size.
            if (registerForm && type == op_w) {
                if (id_ == e_smsw || id_ == e_sldt || id_ == e_str)
                    return regExpr(gpr(rmField, gpr_));
            }
            if (type == op_fs || type == op_fd)
                return registerForm ? regExpr(family(x86_64::st0, x86::st0, rm_))
                                    : memory(i, width(type));
            return registerForm ? regExpr(gpr(rmField, width(type))) : memory(i, width(type));
        case am_M:
            return memory(i, width(type));
        case am_G:
            return regExpr(gpr(regField, width(type)));
        case am_R:
            // A register of the mode's width (control and debug moves, rdpid), or of the
            // operand size (the fs and gs base moves).
            return regExpr(gpr(rmField, type == op_y ? width(type) : mode64_ ? 8 : 4));
        case am_B:
            return regExpr(gpr(vvvv, width(type)));
        case am_C:
            return regExpr(family(x86_64::cr0, x86::cr0, regField));
        case am_D:
            return regExpr(family(x86_64::dr0, x86::dr0, regField & 7));
        case am_T:
            // Only 32-bit mode has the test registers (the front end refuses their moves in
            // 64-bit mode).
            return regExpr(reg(x86::tr0, reg_));
        case am_S:
            return regExpr(family(x86_64::es, x86::es, reg_ % 6));
        case am_V:
            return regExpr(vector(type, vecReg));
        case am_U:
            return regExpr(vector(type, vecRm));
        case am_H:
            return regExpr(vector(type, vvvv));
        case am_W:
        case am_UM:
            return registerForm ? regExpr(vector(type, vecRm)) : memory(i, width(type));
        case am_L:
            return regExpr(vector(type, static_cast<unsigned>(readLE(loc_.immPosition[imm_ < 2 ? imm_++ : 1], 1) >> 4)));
        // The MMX letters name vector registers in the 66 forms, whose rows give them the
        // 16-byte type.
        case am_P:
            return regExpr(type == op_dq ? vector(type, regField) : family(x86_64::mm0, x86::mm0, reg_));
        case am_N:
            return regExpr(type == op_dq ? vector(type, rmField) : family(x86_64::mm0, x86::mm0, rm_));
        case am_Q:
            if (!registerForm)
                return memory(i, width(type));
            return regExpr(type == op_dq ? vector(type, rmField) : family(x86_64::mm0, x86::mm0, rm_));
        case am_K_reg:
            return regExpr(family(x86_64::k0, x86::k0, reg_));
        case am_K_vvvv:
            return regExpr(family(x86_64::k0, x86::k0, vvvv & 7));
        case am_K_rm:
            return registerForm ? regExpr(family(x86_64::k0, x86::k0, rm_)) : memory(i, width(type));
        case am_I: {
            // Sign-extended to the operand size where the instruction does so.
            const bool extend = type == op_z || (type == op_b && loc_.opcodeSize == 1 &&
                                                 (opcode_ == 0x83 || opcode_ == 0x6A || opcode_ == 0x6B));
            return immediate(width(type), false, extend ? gpr_ : 0);
        }
        case am_J: {
            const MachRegister pc = MachRegister::getPC(mode64_ ? Arch_x86_64 : Arch_x86);
            const Ref r = regExpr(pc);
            return sum(r, immediate(width(type), true, 0), typeOfSize(pc.size()));
        }
        case am_O: {
            const ia32_memacc &m = d_.mac[i < 3 ? i : 0];
            return deref(constant(Result(typeOfSize(addr_), static_cast<std::uint64_t>(m.imm))),
                         typeOfSize(width(type)), segmentOverride());
        }
        case am_X:
        case am_Y:
            // The destination of a string instruction is always in es; its source takes an
            // override.
            return deref(regExpr(gpr(op.addressingMethod == am_X ? 6 : 7, addr_)), typeOfSize(width(type)),
                         op.addressingMethod == am_X ? segmentOverride() : MachRegister());
        case am_A: {
            // The far pointer right after the opcode: the offset (operand-size wide) with the
            // selector above it, one value as the processor loads it. The decoder records no
            // immediate for it.
            const unsigned offset = gpr_ == 2 ? 2 : 4;
            farOffset_ = static_cast<std::uint8_t>(offset);
            const std::uint64_t v = readLE(loc_.opcodePosition + loc_.opcodeSize, offset + 2);
            return constant(Result(offset == 2 ? u32 : u48, v));
        }
        case am_reg:
            return fixedRegister(type);
        case am_one:
            return constant(Result(u8, 1));
        default:
            return none;
        }
    }

    const ia32_instruction &d_;
    const ia32_locations &loc_;
    const ia32_prefixes &prf_;
    const unsigned char *bytes_;
    bool mode64_;
    const char *rowName_;
    Instruction &out_;
    const entryID id_;
    bool vex_, rexW_, rexR_, rexB_, rex_, opsize16_;
    unsigned gpr_, addr_;
    unsigned char opcode_, lastOpcode_;
    unsigned mod_, reg_, rm_;
    unsigned imm_ = 0;
    unsigned broadcastElement_ = 0;
    bool implicit_ = false;
    Instruction::Decorations::Stack stack_ = Instruction::Decorations::noStack;
    bool scalar_ = false;
    std::uint8_t farOffset_ = 0;
    bool decodedOrder_ = false;
    // The mnemonic names the immediate of a carry-less multiply.
    bool clmulNamed_ = false;
    // The printed operands, as the size suffix reads them.
    Ref shownMemory_ = none;
    unsigned memoryMethod_ = 0, memoryType_ = 0;
    bool sizingRegister_ = false, segmentShown_ = false;
    Instruction::Decorations decorations_;
    // The parts and operands are written in the instruction's own room (the parts in spill_
    // once they outgrow it).
    Instruction::Part *parts_ = out_.describedParts();
    unsigned nParts_ = 0;
    Instruction::PartOperand *uses_ = out_.describedOperands();
    unsigned nUses_ = 0;
    Instruction::Part spill_[Instruction::maxDescribedParts];
};

class InstructionDecoder_x86 : public InstructionDecoderImpl {
public:
    explicit InstructionDecoder_x86(Architecture a) : InstructionDecoderImpl(a), mode64_(a == Arch_x86_64) {}

    Instruction decode(InstructionDecoder::buffer &b) override {
        if (b.start >= b.end)
            return Instruction();
        const std::size_t left = static_cast<std::size_t>(b.end - b.start);
        const unsigned char *at = b.start;
        // Near the end of the range the decoder reads a zero-padded copy, never the bytes
        // beyond it.
        unsigned char window[InstructionDecoder::maxInstructionLength] = {};
        const bool copied = left < sizeof window;
        if (copied)
            std::memcpy(window, at, left);
        else
            std::memcpy(window, at, sizeof window);

        // Cleared records, copied from the decoder's own cleared ones: a copy is a few vector
        // moves, where clearing in place compiles to a slow string store.
        ia32_memacc mac[3] = {cleared_.access, cleared_.access, cleared_.access};
        ia32_locations loc = cleared_.locations;
        ia32_instruction insn(mac, nullptr, &loc);
        // The operands need the memory accesses; the condition of a jump is not asked for.
        ia32_decode(CAP_MEMACCESS, window, insn, mode64_);
        if (!insn.entry || (insn.legacyType & ILLEGAL) || insn.size == 0 || insn.size > left) {
            // Not an instruction, or one cut off by the end of the range: one byte is stepped
            // over so that a sweep resynchronises.
            b.start += 1;
            return Instruction::invalid(1, at, m_Arch);
        }
        b.start += insn.size;
        return decoded(insn, window, at);
    }

    void doDelayedDecode(const Instruction *) override {}
    void setMode(bool is64) override { mode64_ = is64; }

private:
    // One return of one object, so that the instruction is built in place for the caller.
    Instruction decoded(ia32_instruction &insn, const unsigned char *window, const unsigned char *at) {
        const char *name = mnemonic(insn);
        const entryID id = insn.entry->getID(insn.loc);
        Instruction out(Operation(id, sized(insn, id, window, name), m_Arch), insn.size, at, m_Arch);
        Builder(insn, id, window, mode64_, name, out).build();
        return out;
    }

    // The mnemonic of the instruction where the row's name leaves the operand size, the
    // address size or the form to it: cbw/cwde/cdqe, stosb/stosw/stosd/stosq, jcxz/jecxz/jrcxz,
    // movd/movq, the slash names of shared rows.
    const char *sized(const ia32_instruction &insn, entryID id, const unsigned char *bytes, const char *name) const {
        const ia32_prefixes &prf = insn.prf;
        // Outside 64-bit mode W does not choose the quadword forms of the moves between general
        // and vector registers, and of the inserts and extracts: they move doublewords.
        if (prf.vexPresent && !prf.xop && !mode64_ && prf.vexW == 1 && prf.vexPP == 1) {
            const unsigned map = vexMap(prf);
            const unsigned char opcode = lastOpcodeByte(insn, bytes);
            if (map == 1 && (opcode == 0x6E || opcode == 0x7E))
                return "vmovd";
            if (map == 3 && opcode == 0x16)
                return "vpextrd";
            if (map == 3 && opcode == 0x22)
                return "vpinsrd";
        }
        if (prf.vexPresent)
            if (const char *encoded = encodedName(insn, id, bytes))
                return encoded;
        const unsigned op = insn.loc->opcodePosition;
        // Worked out only for the identities that ask (most take the row's name as it is).
        auto rexW = [&] { return (prf.prfx[4] & 0x8) || (prf.vexPresent && prf.vexW == 1 && mode64_); };
        const bool o16 = prf.prfx[2] == 0x66;
        // 0: 16, 1: 32, 2: 64 bits.
        auto osz = [&]() -> unsigned { return rexW() ? 2 : o16 ? 0 : 1; };
        auto asz = [&]() -> unsigned {
            return mode64_ ? (prf.prfx[3] == 0x67 ? 1 : 2) : (prf.prfx[3] == 0x67 ? 0 : 1);
        };
        auto registerForm = [&] { return insn.entry->hasModRM && (insn.loc->modrmByte >> 6) == 3; };
        auto pick = [](unsigned k, const char *a, const char *b, const char *c) { return k == 0 ? a : k == 1 ? b : c; };
        switch (id) {
        case e_cwde: return pick(osz(), "cbw", "cwde", "cdqe");
        case e_cdq: return pick(osz(), "cwd", "cdq", "cqo");
        case e_jcxz: return pick(asz(), "jcxz", "jecxz", "jrcxz");
        case e_pushfd: return o16 && !rexW() ? "pushfw" : mode64_ ? "pushfq" : "pushfl";
        case e_popfd: return o16 && !rexW() ? "popfw" : mode64_ ? "popfq" : "popfl";
        // (pushaw and popaw by the size suffix)
        case e_pushad: return "pusha";
        case e_popad: return "popa";
        case e_cmpxch8b: return rexW() ? "cmpxchg16b" : "cmpxchg8b";
        case e_movhps_movlhps: return registerForm() ? "movlhps" : "movhps";
        case e_movlps_movhlps: return registerForm() ? "movhlps" : "movlps";
        case e_vmovhps: return registerForm() ? "vmovlhps" : name;
        case e_vmovlps: return registerForm() ? "vmovhlps" : name;
        case e_pextrd_pextrq: return rexW() ? "pextrq" : "pextrd";
        case e_pinsrd_pinsrq: return rexW() ? "pinsrq" : "pinsrd";
        case e_movd: return rexW() ? "movq" : "movd";
        case e_3dnow_generic:
            if (const char *operation = amd3dnowName(bytes[insn.size - 1]))
                return operation;
            break;
        case e_pclmullqlqdq:
        case e_vpclmullqlqdq: {
            static const char *const names[2][5] = {
                {"pclmullqlqdq", "pclmulhqlqdq", "pclmullqhqdq", "pclmulhqhqdq", "pclmulqdq"},
                {"vpclmullqlqdq", "vpclmulhqlqdq", "vpclmullqhqdq", "vpclmulhqhqdq", "vpclmulqdq"}};
            return names[id == e_vpclmullqlqdq][clmulSelection(insn, id, bytes)];
        }
        case e_call:
        case e_jmp:
            // The far forms: 9A and EA, FF /3 and /5.
            if (insn.loc->opcodeSize == 1 && (bytes[op] == 0x9A || bytes[op] == 0xEA ||
                                              (bytes[op] == 0xFF && ((insn.loc->modrmByte >> 3) & 7) % 2 == 1)))
                return id == e_call ? "lcall" : "ljmp";
            break;
        case e_nop:
            if (Builder::endbr(insn, bytes))
                return bytes[op + 2] == 0xFA ? "endbr64" : "endbr32";
            if (prf.prfx[0] == 0xF3 && insn.loc->opcodeSize == 1 && bytes[op] == 0x90)
                return "pause";
            break;
        default: break;
        }
        // The shadow-stack operations name their size, the save areas their 64-bit layout, the
        // explicit-length string compares their 64-bit lengths (VEX.W selects them in 64-bit
        // mode only).
        if (rexW() && (mode64_ || !prf.vexPresent) && name &&
            (id == No_Entry || id == e_fxsave || id == e_fxrstor || id == e_xrstors || id == e_pcmpestri ||
             id == e_pcmpestrm)) {
            static const char *const wide[][2] = {
                {"pcmpestri", "pcmpestriq"},   {"pcmpestrm", "pcmpestrmq"},
                {"vpcmpestri", "vpcmpestriq"}, {"vpcmpestrm", "vpcmpestrmq"},
                {"wrssd", "wrssq"},         {"wrussd", "wrussq"},     {"incsspd", "incsspq"},
                {"fxsave", "fxsave64"},     {"fxrstor", "fxrstor64"}, {"xsave", "xsave64"},
                {"xrstor", "xrstor64"},     {"xsaveopt", "xsaveopt64"}, {"xsavec", "xsavec64"},
                {"xsaves", "xsaves64"},     {"xrstors", "xrstors64"}};
            for (const auto &w : wide)
                if (std::strcmp(name, w[0]) == 0)
                    return w[1];
        }
        // The key-locker rows name the wide forms by ModR/M.reg, and the register form of
        // aesenc128kl is loadiwkey.
        if (id == No_Entry && name && std::strcmp(name, "aesencwide128kl") == 0) {
            static const char *const wide[] = {"aesencwide128kl", "aesdecwide128kl", "aesencwide256kl",
                                               "aesdecwide256kl"};
            return wide[(insn.loc->modrmByte >> 3) & 3];
        }
        if (id == No_Entry && name && registerForm() && std::strcmp(name, "aesenc128kl") == 0)
            return "loadiwkey";
        // Rows without identity that two opcodes share, named by the opcode.
        if (id == No_Entry && !prf.vexPresent && insn.loc->opcodeSize == 3 && bytes[op] == 0x0F) {
            static const struct { unsigned char map, opcode; const char *name; } shared[] = {
                {0x38, 0x80, "invept"}, {0x38, 0x81, "invvpid"},
                {0x3A, 0xCE, "gf2p8affineqb"}, {0x3A, 0xCF, "gf2p8affineinvqb"}};
            for (const auto &s : shared)
                if (bytes[op + 1] == s.map && bytes[op + 2] == s.opcode)
                    return s.name;
        }
        // String instructions by element size: the byte forms have even opcodes.
        const unsigned char first = bytes[op];
        if (!prf.vexPresent && insn.loc->opcodeSize == 1 &&
            ((first >= 0x6C && first <= 0x6F) || (first >= 0xA4 && first <= 0xA7) || (first >= 0xAA && first <= 0xAF))) {
            static const struct { unsigned char opcode; const char *names[4]; } strings[] = {
                {0x6C, {"insb", "insw", "insl", "insl"}},     {0x6E, {"outsb", "outsw", "outsl", "outsl"}},
                {0xA4, {"movsb", "movsw", "movsl", "movsq"}}, {0xA6, {"cmpsb", "cmpsw", "cmpsl", "cmpsq"}},
                {0xAA, {"stosb", "stosw", "stosl", "stosq"}}, {0xAC, {"lodsb", "lodsw", "lodsl", "lodsq"}},
                {0xAE, {"scasb", "scasw", "scasl", "scasq"}}};
            const unsigned char b = bytes[op];
            for (const auto &s : strings)
                if ((b & 0xFE) == s.opcode)
                    return s.names[b == s.opcode ? 0 : 1 + osz()];
        }
        return name;
    }

    // The opcode map of a VEX, EVEX or XOP instruction (1 0F, 2 0F 38, 3 0F 3A; the two-byte
    // VEX form implies 0F) and the opcode byte that follows the map.
    static unsigned vexMap(const ia32_prefixes &prf) { return prf.vexKind == 1 ? 1u : static_cast<unsigned>(prf.vexMap); }
    static unsigned char lastOpcodeByte(const ia32_instruction &insn, const unsigned char *bytes) {
        return bytes[insn.loc->opcodePosition + insn.loc->opcodeSize - 1];
    }

    // The VEX and EVEX forms that share a row without identity with others (the tables have
    // fixed sizes), or share one whose identity names another form, are named by their
    // encoding: map (1 0F, 2 0F 38, 3 0F 3A), opcode, pp (0 none, 1 66, 2 F3, 3 F2), W (2 for
    // either), kind (0 VEX or EVEX, 1 VEX only, 3 EVEX only) and ModR/M.reg (8 for any).
    static const char *encodedName(const ia32_instruction &insn, entryID id, const unsigned char *bytes) {
        struct Form {
            unsigned char map, opcode, pp, w, kind, reg;
            entryID row;
            const char *name;
        };
        static const Form forms[] = {
            {1, 0x50, 0, 2, 1, 8, No_Entry, "vmovmskps"},     {1, 0x50, 1, 2, 1, 8, No_Entry, "vmovmskpd"},
            {1, 0x52, 0, 2, 1, 8, No_Entry, "vrsqrtps"},      {1, 0x53, 0, 2, 1, 8, No_Entry, "vrcpps"},
            {1, 0xF7, 1, 2, 1, 8, No_Entry, "vmaskmovdqu"},   {1, 0x6E, 1, 0, 0, 8, No_Entry, "vmovd"},
            {1, 0x7E, 1, 0, 0, 8, No_Entry, "vmovd"},         {1, 0xE2, 1, 1, 3, 8, e_vpsrad, "vpsraq"},
            {1, 0x72, 1, 1, 3, 4, e_vpsrad, "vpsraq"},        {1, 0xE6, 2, 1, 3, 8, e_vcvtdq2pd, "vcvtqq2pd"},
            {1, 0x78, 0, 0, 3, 8, No_Entry, "vcvttps2udq"},   {1, 0x78, 0, 1, 3, 8, No_Entry, "vcvttpd2udq"},
            {1, 0x79, 0, 0, 3, 8, No_Entry, "vcvtps2udq"},    {1, 0x79, 0, 1, 3, 8, No_Entry, "vcvtpd2udq"},
            {1, 0x78, 1, 0, 3, 8, No_Entry, "vcvttps2uqq"},   {1, 0x7A, 2, 1, 3, 8, No_Entry, "vcvtuqq2pd"},
            {1, 0x7A, 3, 1, 3, 8, No_Entry, "vcvtuqq2ps"},
            {2, 0x19, 1, 0, 3, 8, No_Entry, "vbroadcastf32x2"}, {2, 0x19, 1, 1, 3, 8, No_Entry, "vbroadcastsd"},
            {2, 0x1A, 1, 0, 3, 8, No_Entry, "vbroadcastf32x4"}, {2, 0x1A, 1, 1, 3, 8, No_Entry, "vbroadcastf64x2"},
            {2, 0x1B, 1, 0, 3, 8, No_Entry, "vbroadcastf32x8"}, {2, 0x1B, 1, 1, 3, 8, No_Entry, "vbroadcastf64x4"},
            {2, 0x26, 1, 0, 3, 8, No_Entry, "vptestmb"},      {2, 0x26, 1, 1, 3, 8, No_Entry, "vptestmw"},
            {2, 0x26, 2, 0, 3, 8, No_Entry, "vptestnmb"},     {2, 0x26, 2, 1, 3, 8, No_Entry, "vptestnmw"},
            {2, 0x27, 1, 0, 3, 8, No_Entry, "vptestmd"},      {2, 0x27, 1, 1, 3, 8, No_Entry, "vptestmq"},
            {2, 0x27, 2, 0, 3, 8, No_Entry, "vptestnmd"},     {2, 0x27, 2, 1, 3, 8, No_Entry, "vptestnmq"},
            {2, 0x28, 2, 0, 3, 8, No_Entry, "vpmovm2b"},      {2, 0x28, 2, 1, 3, 8, No_Entry, "vpmovm2w"},
            {2, 0x2C, 1, 0, 3, 8, No_Entry, "vscalefps"},     {2, 0x2C, 1, 1, 3, 8, No_Entry, "vscalefpd"},
            {2, 0x2D, 1, 0, 3, 8, No_Entry, "vscalefss"},     {2, 0x2D, 1, 1, 3, 8, No_Entry, "vscalefsd"},
            {2, 0x40, 1, 0, 3, 8, No_Entry, "vpmulld"},       {2, 0x40, 1, 1, 3, 8, No_Entry, "vpmullq"},
            {2, 0x50, 1, 2, 0, 8, No_Entry, "vpdpbusd"},      {2, 0x51, 1, 2, 0, 8, No_Entry, "vpdpbusds"},
            {2, 0x52, 1, 2, 0, 8, No_Entry, "vpdpwssd"},      {2, 0x53, 1, 2, 0, 8, No_Entry, "vpdpwssds"},
            {2, 0x52, 2, 0, 3, 8, No_Entry, "vdpbf16ps"},     {2, 0x72, 3, 0, 3, 8, No_Entry, "vcvtne2ps2bf16"},
            {2, 0x59, 1, 0, 3, 8, No_Entry, "vbroadcasti32x2"}, {2, 0x59, 1, 1, 3, 8, No_Entry, "vpbroadcastq"},
            {2, 0x5B, 1, 0, 3, 8, No_Entry, "vbroadcasti32x8"}, {2, 0x5B, 1, 1, 3, 8, No_Entry, "vbroadcasti64x4"},
            {2, 0x68, 3, 0, 3, 8, No_Entry, "vp2intersectd"}, {2, 0x68, 3, 1, 3, 8, No_Entry, "vp2intersectq"},
            {2, 0x8F, 1, 0, 3, 8, No_Entry, "vpshufbitqmb"},
            {3, 0x1E, 1, 0, 3, 8, No_Entry, "vpcmpud"},       {3, 0x1E, 1, 1, 3, 8, No_Entry, "vpcmpuq"},
            {3, 0x1F, 1, 0, 3, 8, No_Entry, "vpcmpd"},        {3, 0x1F, 1, 1, 3, 8, No_Entry, "vpcmpq"},
            {3, 0x3E, 1, 0, 3, 8, No_Entry, "vpcmpub"},       {3, 0x3E, 1, 1, 3, 8, No_Entry, "vpcmpuw"},
            {3, 0x3F, 1, 0, 3, 8, No_Entry, "vpcmpb"},        {3, 0x3F, 1, 1, 3, 8, No_Entry, "vpcmpw"},
            {3, 0x43, 1, 0, 3, 8, No_Entry, "vshufi32x4"},    {3, 0x43, 1, 1, 3, 8, No_Entry, "vshufi64x2"},
            {3, 0x4B, 1, 0, 1, 8, No_Entry, "vblendvpd"},
            {3, 0x48, 1, 2, 1, 8, No_Entry, "vpermil2ps"},    {3, 0x49, 1, 2, 1, 8, No_Entry, "vpermil2pd"},
            {3, 0x5C, 1, 2, 1, 8, No_Entry, "vfmaddsubps"},   {3, 0x5D, 1, 2, 1, 8, No_Entry, "vfmaddsubpd"},
            {3, 0x5E, 1, 2, 1, 8, No_Entry, "vfmsubaddps"},   {3, 0x5F, 1, 2, 1, 8, No_Entry, "vfmsubaddpd"},
            {3, 0x6C, 1, 2, 1, 8, No_Entry, "vfmsubps"},      {3, 0x6E, 1, 2, 1, 8, No_Entry, "vfmsubss"},
            {3, 0x78, 1, 2, 1, 8, No_Entry, "vfnmaddps"},     {3, 0x7A, 1, 2, 1, 8, No_Entry, "vfnmaddss"},
            {3, 0x7C, 1, 2, 1, 8, No_Entry, "vfnmsubps"},     {3, 0x7D, 1, 2, 1, 8, No_Entry, "vfnmsubpd"},
            {3, 0x7E, 1, 2, 1, 8, No_Entry, "vfnmsubss"},     {3, 0x7F, 1, 2, 1, 8, No_Entry, "vfnmsubsd"},
            {3, 0x70, 1, 1, 3, 8, No_Entry, "vpshldw"},       {3, 0x71, 1, 0, 3, 8, No_Entry, "vpshldd"},
            {3, 0x71, 1, 1, 3, 8, No_Entry, "vpshldq"},       {3, 0x72, 1, 1, 3, 8, No_Entry, "vpshrdw"},
            {3, 0x73, 1, 0, 3, 8, No_Entry, "vpshrdd"},       {3, 0x73, 1, 1, 3, 8, No_Entry, "vpshrdq"},
        };
        const ia32_prefixes &prf = insn.prf;
        if (prf.xop || (id != No_Entry && id != e_vpsrad && id != e_vcvtdq2pd))
            return nullptr;
        const unsigned map = vexMap(prf);
        const unsigned w = prf.vexW == 1 ? 1u : 0u;
        const unsigned char opcode = lastOpcodeByte(insn, bytes);
        for (const Form &f : forms)
            if (f.map == map && f.opcode == opcode && f.pp == prf.vexPP && (f.w == 2 || f.w == w) &&
                (f.kind == 0 || (f.kind == 3) == (prf.vexKind == 3)) && (f.reg == 8 || f.reg == (insn.loc->modrmReg & 7u)) &&
                f.row == id)
                return f.name;
        return nullptr;
    }

    // The mnemonic of a row, which a group row takes from its ModR/M byte. Names are looked
    // up in a map, so each thread keeps the ones it found last, by row and field (kept per
    // thread rather than per decoder, so that making a decoder stays cheap).
    static const char *mnemonic(const ia32_instruction &insn) {
        struct Name {
            const ia32_entry *entry;
            unsigned reg;
            const char *name;
        };
        constexpr unsigned cacheBits = 10;
        thread_local Name names[1u << cacheBits];
        // The generic x87 forms and those of 0F 01 without identity are named by the whole
        // ModR/M byte, the others at most by its reg field.
        const unsigned id = insn.entry->id;
        const unsigned reg = id == e_fp_generic || id == No_Entry ? insn.loc->modrmByte : insn.loc->modrmReg & 7u;
        // Rows of one table lie side by side: a multiplicative hash spreads them, and their
        // fields, over the whole cache.
        const std::uint64_t key = reinterpret_cast<std::uintptr_t>(insn.entry) / sizeof(ia32_entry) * 256 + reg;
        Name &n = names[(key * 0x9E3779B97F4A7C15ull) >> (64 - cacheBits)];
        if (n.entry != insn.entry || n.reg != reg) {
            n.name = insn.entry->name(insn.loc);
            n.entry = insn.entry;
            n.reg = reg;
        }
        return n.name;
    }

    bool mode64_;
    struct {
        ia32_memacc access;
        ia32_locations locations;
    } cleared_;
};

} // namespace

InstructionDecoderImpl::Ptr makeX86DecoderImpl(Architecture a) {
    if (a != Arch_x86 && a != Arch_x86_64)
        return InstructionDecoderImpl::Ptr();
    return boost::make_shared<InstructionDecoder_x86>(a);
}

} // namespace Brennac
} // namespace Travex
