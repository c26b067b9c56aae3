// The 32-bit PowerPC decoder of the forms the parser's PowerPC questions look at: the link
// register moves, word loads and stores (with update), addi/addis, or (mr), cmp and the
// branches. Other words are cut as 4-byte instructions without an operation.
//
// Operands come in the assembler's order; registers are ppc32 ones. A relative branch target
// is pc + displacement (the pc reads as the instruction's own address). The branches carry
// what they use without naming it as implicit operands: LR (bclr, and written by the link
// forms), CTR (bcctr, and read and written where BO decrements it) and the condition field of
// BI where BO tests it.
#include "InstructionDecoderImpl.h"

#include "entryIDs.h"

#include <boost/make_shared.hpp>

namespace Travex {
namespace Brennac {

namespace {

typedef Instruction::Part Part;
typedef Instruction::PartOperand PartOperand;

class PowerDecoder : public InstructionDecoderImpl {
public:
    PowerDecoder(Architecture a, bool bigEndian) : InstructionDecoderImpl(a), m_BigEndian(bigEndian) {}

    Instruction decode(InstructionDecoder::buffer &b) override {
        if (b.start >= b.end)
            return Instruction();
        const std::size_t left = static_cast<std::size_t>(b.end - b.start);
        const unsigned char *at = b.start;
        if (left < 4) {
            b.start = b.end;
            return Instruction::invalid(left, at, m_Arch);
        }
        b.start += 4;
        const std::uint32_t word =
            m_BigEndian ? (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3]
                        : (std::uint32_t(at[3]) << 24) | (std::uint32_t(at[2]) << 16) | (std::uint32_t(at[1]) << 8) | at[0];
        return decodeWord(word, at);
    }
    void doDelayedDecode(const Instruction *) override {}
    void setMode(bool) override {}

private:
    // Collects the parts and operands of one instruction.
    struct Builder {
        Part parts[Instruction::maxParts];
        PartOperand ops[Instruction::maxPartOperands];
        unsigned nParts = 0, nOps = 0;

        std::uint8_t reg(MachRegister r) {
            parts[nParts] = Part{Part::reg, 0, 0, 0, r.val(), 0};
            return std::uint8_t(nParts++);
        }
        std::uint8_t imm(Result_Type t, std::uint64_t v) {
            parts[nParts] = Part{Part::imm, std::uint8_t(t), 0, 0, 0, v};
            return std::uint8_t(nParts++);
        }
        std::uint8_t add(std::uint8_t l, std::uint8_t r) {
            parts[nParts] = Part{Part::add, std::uint8_t(u32), l, r, 0, 0};
            return std::uint8_t(nParts++);
        }
        std::uint8_t deref(std::uint8_t address) {
            parts[nParts] = Part{Part::deref, std::uint8_t(u32), address, 0, 0, 0};
            return std::uint8_t(nParts++);
        }
        void operand(std::uint8_t root, bool read, bool written, bool implicit = false) {
            ops[nOps++] = PartOperand{root, read, written, implicit};
        }
    };

    static MachRegister gpr(unsigned n) { return MachRegister(ppc32::r0.val() + n); }

    // The memory operand d(rA|0) or (rA|0) + rB: an RA of 0 adds nothing.
    static std::uint8_t address(Builder &b, unsigned ra, std::uint8_t offset) {
        if (ra == 0)
            return offset;
        return b.add(b.reg(gpr(ra)), offset);
    }

    Instruction make(unsigned id, const char *mnemonic, const unsigned char *at, Builder &b) const {
        Instruction insn(Operation(id, mnemonic, m_Arch), 4, at, m_Arch);
        insn.describeOperands(b.parts, b.nParts, b.ops, b.nOps);
        return insn;
    }

    // The registers a conditional branch uses by its BO and BI fields.
    static void conditionRegisters(Builder &b, unsigned bo, unsigned bi) {
        if (!(bo & 0x04))
            b.operand(b.reg(ppc32::ctr), true, true, true);
        if (!(bo & 0x10))
            b.operand(b.reg(MachRegister(ppc32::cr0.val() + bi / 4)), true, false, true);
    }

    Instruction decodeWord(std::uint32_t w, const unsigned char *at) const {
        const unsigned primary = w >> 26, rt = (w >> 21) & 31, ra = (w >> 16) & 31, rb = (w >> 11) & 31;
        const unsigned xo = (w >> 1) & 0x3ff;
        const bool link = w & 1;
        const std::uint64_t simm = std::uint64_t(std::int64_t(std::int16_t(w & 0xffff)));
        Builder b;
        switch (primary) {
        case 14: // addi rD, (rA|0), SIMM
        case 15: // addis rD, (rA|0), SIMM
            b.operand(b.reg(gpr(rt)), false, true);
            b.operand(ra ? b.reg(gpr(ra)) : b.imm(u32, 0), true, false);
            b.operand(b.imm(s16, simm), true, false);
            return primary == 14 ? make(power_op_addi, "addi", at, b) : make(power_op_addis, "addis", at, b);
        case 32: // lwz rD, d(rA|0)
        case 33: // lwzu rD, d(rA)
        case 36: // stw rS, d(rA|0)
        case 37: { // stwu rS, d(rA)
            const bool store = primary >= 36, update = primary & 1;
            if (update && (ra == 0 || (!store && ra == rt)))
                break; // invalid forms
            b.operand(b.reg(gpr(rt)), store, !store);
            b.operand(b.deref(address(b, ra, b.imm(s16, simm))), !store, store);
            if (update)
                b.operand(b.reg(gpr(ra)), true, true, true);
            static const char *const names[] = {"lwz", "lwzu", "", "", "stw", "stwu"};
            static const unsigned ids[] = {power_op_lwz, power_op_lwzu, 0, 0, power_op_stw, power_op_stwu};
            return make(ids[primary - 32], names[primary - 32], at, b);
        }
        case 18: { // b, bl (the absolute forms are not among the decoded ones)
            if (w & 2)
                break;
            const std::uint64_t disp = std::uint64_t(std::int64_t(std::int32_t(w << 6) >> 6) & ~std::int64_t(3));
            b.operand(b.add(b.reg(ppc32::pc), b.imm(s32, disp)), true, false);
            if (link)
                b.operand(b.reg(ppc32::lr), false, true, true);
            return make(power_op_b, link ? "bl" : "b", at, b);
        }
        case 16: { // bc BO, BI, target
            if (w & 2)
                break;
            const std::uint64_t disp = std::uint64_t(std::int64_t(std::int16_t(w & 0xfffc)));
            b.operand(b.imm(u8, rt), true, false);
            b.operand(b.imm(u8, ra), true, false);
            b.operand(b.add(b.reg(ppc32::pc), b.imm(s32, disp)), true, false);
            conditionRegisters(b, rt, ra);
            if (link)
                b.operand(b.reg(ppc32::lr), false, true, true);
            return make(power_op_bc, link ? "bcl" : "bc", at, b);
        }
        case 19: { // bclr, bcctr BO, BI, BH
            if ((xo != 16 && xo != 528) || ((w >> 13) & 7))
                break;
            const bool toLink = xo == 16;
            b.operand(b.imm(u8, rt), true, false);
            b.operand(b.imm(u8, ra), true, false);
            b.operand(b.imm(u8, (w >> 11) & 3), true, false);
            // bcctr with a decrementing BO is an invalid form; its CTR is only the target.
            conditionRegisters(b, toLink ? rt : (rt | 0x04), ra);
            b.operand(b.reg(toLink ? ppc32::lr : ppc32::ctr), true, link && toLink, true);
            if (link && !toLink)
                b.operand(b.reg(ppc32::lr), false, true, true);
            if (toLink)
                return make(power_op_bclr, link ? "bclrl" : "bclr", at, b);
            return make(power_op_bcctr, link ? "bcctrl" : "bcctr", at, b);
        }
        case 31: {
            if (xo == 339 || xo == 467) { // mfspr rD, SPR / mtspr SPR, rS
                const unsigned spr = ra | (rb << 5);
                MachRegister special = spr == 8 ? ppc32::lr : spr == 9 ? ppc32::ctr : spr == 1 ? ppc32::xer : MachRegister();
                if (!special.isValid() || link)
                    break;
                if (xo == 339) {
                    b.operand(b.reg(gpr(rt)), false, true);
                    b.operand(b.reg(special), true, false);
                    return make(power_op_mfspr, "mfspr", at, b);
                }
                b.operand(b.reg(special), false, true);
                b.operand(b.reg(gpr(rt)), true, false);
                return make(power_op_mtspr, "mtspr", at, b);
            }
            if (xo == 444 && !link) { // or rA, rS, rB; mr rA, rS when rS = rB
                b.operand(b.reg(gpr(ra)), false, true);
                b.operand(b.reg(gpr(rt)), true, false);
                if (rt == rb)
                    return make(power_op_or, "mr", at, b);
                b.operand(b.reg(gpr(rb)), true, false);
                return make(power_op_or, "or", at, b);
            }
            if (xo == 0 && !link && (rt & 3) == 0) { // cmpw crfD, rA, rB (L = 0)
                b.operand(b.reg(MachRegister(ppc32::cr0.val() + (rt >> 2))), false, true);
                b.operand(b.reg(gpr(ra)), true, false);
                b.operand(b.reg(gpr(rb)), true, false);
                return make(power_op_cmp, "cmpw", at, b);
            }
            break;
        }
        default:
            break;
        }
        // Not one of the decoded forms: a word without an operation.
        return Instruction(Operation(Operation::invalidID, "", m_Arch), 4, at, m_Arch);
    }

    bool m_BigEndian;
};

} // namespace

InstructionDecoderImpl::Ptr makePowerDecoderImpl(Architecture a, bool bigEndian) {
    if (a != Arch_ppc32 && a != Arch_ppc64)
        return InstructionDecoderImpl::Ptr();
    return boost::make_shared<PowerDecoder>(a, bigEndian);
}

} // namespace Brennac
} // namespace Travex
