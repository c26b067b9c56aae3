// x86 and x86-64 decoder: prefix stage, opcode-table walk, x87 path, operand byte counting.
//
// Every byte the decoder reads goes through a ByteWindow, which knows how many bytes of the
// instruction are left before its 15-byte limit and answers "no byte" beyond it. The public
// entry points that take a bare pointer rebuild the window from what the record says has been
// consumed so far.

#include "arch-x86.h"

#include <cassert>
#include <cstdio>

namespace NS_x86 {

#include "arch-x86-tables.inc"

const int vex3_simdop_convert[3][4] = {
    {0, 2, 1, 3},
    {0, 2, 1, 3},
    {0, 1, -1, 2},
};

namespace {

// The bytes of one instruction from some position on, never past the 15-byte limit.
class ByteWindow {
public:
    ByteWindow(const unsigned char* at, unsigned left) : at_(at), left_(left) {}

    bool has(unsigned i) const { return i < left_; }
    // The byte at offset i, or -1 when it lies beyond the limit.
    int peek(unsigned i) const { return i < left_ ? at_[i] : -1; }
    // The byte at offset i, or 0 when it lies beyond the limit (for look-ahead questions
    // whose answer is "no" for a missing byte).
    unsigned char peekOrZero(unsigned i) const { return i < left_ ? at_[i] : 0; }
    ByteWindow from(unsigned i) const {
        return i < left_ ? ByteWindow(at_ + i, left_ - i) : ByteWindow(at_ + left_, 0);
    }

    // Little-endian signed value of n bytes at offset i; false when they lie beyond the limit.
    bool readSigned(unsigned i, unsigned n, long& value) const {
        if (n == 0 || !has(i + n - 1))
            return false;
        unsigned long v = 0;
        for (unsigned k = 0; k < n; ++k)
            v |= static_cast<unsigned long>(at_[i + k]) << (8 * k);
        unsigned long sign = 1UL << (8 * n - 1);
        value = static_cast<long>(n == 8 ? v : (v ^ sign) - sign);
        return true;
    }

private:
    const unsigned char* at_;
    unsigned left_;
};

// The window of an instruction whose first `consumed` bytes lie before addr.
ByteWindow windowAfter(const unsigned char* addr, unsigned consumed) {
    return ByteWindow(addr, consumed < maxInstructionLength ? maxInstructionLength - consumed : 0);
}

bool isLegacyPrefix(int b) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return false;
    }
}

bool isRex(int b) { return b >= 0x40 && b <= 0x4F; }

bool rexDecode(ByteWindow w, ia32_prefixes& prf, ia32_locations* loc) {
    int b = w.peek(0);
    if (!isRex(b))
        return true;
    int next = w.peek(1);
    if (isLegacyPrefix(next) || isRex(next))
        return false;
    if (loc) {
        loc->rexByte = static_cast<unsigned char>(b);
        loc->rexW = b & 0x8;
        loc->rexR = b & 0x4;
        loc->rexX = b & 0x2;
        loc->rexB = b & 0x1;
        loc->rexPosition = static_cast<int>(prf.count);
    }
    if (next == 0x62 || next == 0xC4 || next == 0xC5)
        return false;
    ++prf.count;
    prf.prfx[4] = static_cast<unsigned char>(b);
    return true;
}

// The VEX, XOP or EVEX prefix whose escape byte is at offset 0; false when it is ill formed
// or cut off by the length limit.
bool decodeVex(ByteWindow w, ia32_prefixes& prf) {
    int escape = w.peek(0);
    unsigned payload = escape == 0xC5 ? 1 : escape == 0x62 ? 3 : 2;
    if (!w.has(payload))
        return false;
    unsigned char b1 = w.peekOrZero(1), b2 = w.peekOrZero(2), b3 = w.peekOrZero(3);
    prf.vexPresent = true;
    for (unsigned i = 0; i < payload; ++i)
        prf.vexBytes[i] = w.peekOrZero(1 + i);
    prf.count += 1 + payload;
    if (escape == 0xC5) {
        prf.vexKind = 1;
        prf.vexColumn = 0;
        prf.vexR = !(b1 & 0x80);
        prf.vvvv = (~b1 >> 3) & 0xF;
        prf.vexL = (b1 >> 2) & 1;
        prf.vexPP = b1 & 3;
    } else if (escape == 0xC4 || escape == 0x8F) {
        prf.vexKind = 2;
        prf.vexColumn = 1;
        prf.xop = escape == 0x8F;
        prf.vexR = !(b1 & 0x80);
        prf.vexX = !(b1 & 0x40);
        prf.vexB = !(b1 & 0x20);
        prf.vexMap = b1 & 0x1F;
        prf.vexW = b2 >> 7;
        prf.vvvv = (~b2 >> 3) & 0xF;
        prf.vexL = (b2 >> 2) & 1;
        prf.vexPP = b2 & 3;
        prf.evexVprime = 0;
    } else {
        prf.vexKind = 3;
        prf.vexColumn = 2;
        prf.vexR = !(b1 & 0x80);
        prf.vexX = !(b1 & 0x40);
        prf.vexB = !(b1 & 0x20);
        prf.evexRprime = !(b1 & 0x10);
        prf.vexMap = b1 & 3;
        prf.vexW = b2 >> 7;
        prf.vvvv = (~b2 >> 3) & 0xF;
        prf.vexPP = b2 & 3;
        prf.vexL = (b3 >> 5) & 3;
        prf.evexVprime = (b3 & 0x08) ? 0 : 0x10;
        prf.vvvv |= prf.evexVprime;
        prf.evexAAA = b3 & 7;
        // With EVEX.b, L'L of a register form is a rounding mode and 3 (toward zero) is one;
        // the ModR/M byte is not read yet, so L'L 3 passes whenever b is set (the driver
        // rejects the memory forms).
        bool rounding = (b3 & 0x10) != 0;
        if ((prf.vexL == 3 && !rounding) || (b1 & 0x0C) != 0 || !(b2 & 0x04))
            return false;
    }
    static const unsigned char ppPrefix[4] = {0, 0x66, 0xF3, 0xF2};
    prf.opcodePrefix = ppPrefix[prf.vexPP];
    return true;
}

bool decodePrefixes(ByteWindow w, ia32_instruction& instruct, bool mode64) {
    ia32_prefixes& prf = instruct.prf;
    prf = ia32_prefixes();
    for (;;) {
        int b = w.peek(prf.count);
        if (b < 0)
            return false; // nothing but prefixes up to the length limit
        int next = w.peek(prf.count + 1);
        bool vexCondition = mode64 || next >= 0xC0;
        if (b == 0x66) {
            ++prf.count;
            prf.prfx[2] = 0x66;
            prf.opcodePrefix = 0x66;
        } else if (b == 0xF0) {
            ++prf.count;
            prf.prfx[0] = 0xF0;
        } else if (b == 0xF2 || b == 0xF3) {
            // The opcode after the prefixes that follow (REX bytes too, in 64-bit mode) tells
            // whether this is a mandatory prefix. A 66 among them leaves it in the repeat
            // group: 66 takes the opcode-prefix place, and the walk lets F2 or F3 win over it.
            unsigned at = prf.count + 1;
            for (int a = w.peek(at); (isLegacyPrefix(a) && a != 0x66) || (mode64 && isRex(a));
                 a = w.peek(at))
                ++at;
            ++prf.count;
            if (is_sse_opcode(w.peekOrZero(at), w.peekOrZero(at + 1), w.peekOrZero(at + 2)))
                prf.opcodePrefix = static_cast<unsigned char>(b);
            else
                prf.prfx[0] = static_cast<unsigned char>(b);
        } else if (b == 0x67) {
            ++prf.count;
            prf.prfx[3] = 0x67;
        } else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65) {
            ++prf.count;
            prf.prfx[1] = static_cast<unsigned char>(b);
        } else if (((b == 0xC4 || b == 0xC5 || b == 0x62) && vexCondition) ||
                   (b == 0x8F && next >= 0 && (next & 0x1F) >= 8)) {
            // The prefix carries what 66, F2, F3 and REX would say: the processor refuses
            // them (and lock) before it.
            if (prf.prfx[0] || prf.prfx[2] || (mode64 && prf.count && isRex(w.peek(prf.count - 1))))
                return false;
            if (!decodeVex(w.from(prf.count), prf))
                return false;
            break;
        } else if (mode64 && isRex(b)) {
            bool kept = rexDecode(w.from(prf.count), prf, instruct.loc);
            if (!kept) {
                ++prf.count;
                continue;
            }
            break;
        } else {
            break;
        }
    }
    if (prf.count >= maxInstructionLength)
        return false; // no room left for an opcode
    if (instruct.loc)
        instruct.loc->numPrefixes = static_cast<int>(prf.count);
    instruct.size = prf.count;
    return true;
}

unsigned addressSizeCode(const ia32_prefixes& prf, bool mode64) {
    bool override = prf.prfx[3] == 0x67;
    if (mode64)
        return override ? 2 : 4;
    return override ? 1 : 2;
}

bool isModrmMethod(unsigned am) {
    switch (am) {
    case am_E: case am_M: case am_Q: case am_UM: case am_W: case am_RM: case am_K_rm:
    case 40: case 43:
        return true;
    default:
        return false;
    }
}

// SIB and displacement bytes after the ModR/M byte at offset 0 of w. An 8-bit displacement
// is multiplied by disp8Scale (the compressed displacements of EVEX forms). With vsib (the
// gathers and scatters) the SIB index names a vector register, and index 4 is one too; EVEX
// V' adds 16 to it in 64-bit mode.
unsigned decodeModrm(unsigned addrSize, ByteWindow w, ia32_memacc* access,
                     const ia32_prefixes* prf, ia32_locations* loc, bool mode64,
                     unsigned disp8Scale = 1, bool vsib = false) {
    int modrm = w.peek(0);
    if (modrm < 0)
        return 0; // cut off by the length limit; the caller's count shows it
    unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (loc) {
        loc->modrmByte = static_cast<unsigned char>(modrm);
        loc->modrmMod = static_cast<unsigned char>(mod);
        loc->modrmReg = static_cast<unsigned char>(reg);
        loc->modrmRm = static_cast<unsigned char>(rm);
        loc->addressSize = addrSize;
    }
    if (mod == 3)
        return 0;
    if (addrSize == 1 && !mode64) {
        static const int base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static const int index16[8] = {6, 7, 6, 7, -1, -1, -1, -1};
        unsigned disp = mod == 1 ? 1 : mod == 2 ? 2 : (rm == 6 ? 2 : 0);
        if (access) {
            access->is = true;
            access->addr_size = 1;
            bool direct = mod == 0 && rm == 6;
            access->regs[0] = direct ? -1 : base16[rm];
            access->regs[1] = direct ? -1 : index16[rm];
            long value = 0;
            if (disp && w.readSigned(1, disp, value))
                access->imm = disp == 1 ? value * static_cast<long>(disp8Scale) : value;
            if (loc && disp) {
                loc->dispSize = disp;
                loc->dispPosition = loc->modrmPosition + 1;
            }
        }
        return disp;
    }
    // The X and B extensions come from a REX byte or, alike, from a VEX, XOP or EVEX prefix;
    // outside 64-bit mode neither exists (the prefixes' bits are ignored there).
    bool rexX = mode64 && prf && ((prf->prfx[4] & 0x2) || (prf->vexPresent && prf->vexX));
    bool rexB = mode64 && prf && ((prf->prfx[4] & 0x1) || (prf->vexPresent && prf->vexB));
    unsigned sib = 0;
    int base = static_cast<int>(rm), index = -1, scale = 0;
    bool noBase = false;
    unsigned disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        sib = 1;
        int s = w.peek(1);
        if (s < 0)
            return 1;
        if (loc) {
            loc->sibByte = static_cast<unsigned char>(s);
            loc->sibPosition = loc->modrmPosition + 1;
        }
        base = s & 7;
        index = ((s >> 3) & 7) + (rexX ? 8 : 0);
        if (vsib && mode64 && prf->vexKind == 3 && prf->evexVprime)
            index += 16;
        else if (index == 4 && !vsib)
            index = -1;
        scale = s >> 6;
        if (mod == 0 && base == 5) {
            noBase = true;
            disp = 4;
        }
    } else if (mod == 0 && rm == 5) {
        disp = 4;
        if (mode64)
            base = 16;
        else
            noBase = true;
    }
    if (!noBase && base != 16 && rexB)
        base += 8;
    if (access) {
        access->is = true;
        access->addr_size = static_cast<int>(addrSize);
        access->regs[0] = noBase ? -1 : base;
        access->regs[1] = index;
        access->scale = scale;
        long value = 0;
        if (disp && w.readSigned(1 + sib, disp, value))
            access->imm = disp == 1 ? value * static_cast<long>(disp8Scale) : value;
        if (loc && disp) {
            loc->dispSize = disp;
            loc->dispPosition = (sib ? loc->sibPosition : loc->modrmPosition) + 1;
        }
    }
    return sib + disp;
}

} // namespace

bool is_sse_opcode(unsigned char b0, unsigned char b1, unsigned char b2) {
    if (b0 != 0x0F)
        return false;
    if (sse_prefix[b1])
        return true;
    if (b1 == 0x38)
        return sse_prefix_bis[b2];
    if (b1 == 0x3A)
        return sse_prefix_ter[b2];
    return false;
}

unsigned char ia32_mandatory_prefix(const ia32_prefixes& prf, unsigned char b0, unsigned char b1,
                                    unsigned char b2) {
    // Before an opcode that takes one, F2 or F3 wins over 66 in whatever order they come, but
    // the prefix stage leaves an F2 or F3 that 66 follows in the repeat group, with 66 as the
    // opcode prefix. Only a 66 after it keeps an F2 or F3 from being mandatory there.
    if (!prf.vexPresent && prf.opcodePrefix == 0x66 &&
        (prf.prfx[0] == 0xF2 || prf.prfx[0] == 0xF3) && is_sse_opcode(b0, b1, b2))
        return prf.prfx[0];
    return prf.opcodePrefix;
}

bool ia32_decode_rex(const unsigned char* addr, ia32_prefixes& prf, ia32_locations* loc) {
    return rexDecode(ByteWindow(addr, 2), prf, loc);
}

bool ia32_decode_prefixes(const unsigned char* addr, ia32_instruction& instruct, bool mode64) {
    return decodePrefixes(windowAfter(addr, 0), instruct, mode64);
}

unsigned getOperSz(const ia32_prefixes& prf) {
    if (prf.vexPresent)
        return prf.vexL == 1 ? 32 : prf.vexL == 2 ? 64 : 16;
    if (prf.prfx[4] & 0x8)
        return 4;
    if (prf.prfx[2] == 0x66)
        return 1;
    return 2;
}

void ia32_set_mode_64(bool) {}

unsigned type2size(unsigned type, unsigned operandSize) {
    switch (type) {
    case op_a: return 4 * operandSize;
    case op_b: return 1;
    case op_c: assert(!"Where is this used, Intel?"); return 0;
    case op_d: return 4;
    case op_dq: return 16;
    case op_p: return 2 * operandSize + 2;
    case op_pd: return 16;
    case op_pi: return 8;
    case op_ps: return 16;
    case op_q: return 8;
    case op_qq: return 32;
    case op_s: return 6;
    case op_sd: return 8;
    case op_ss: return 4;
    case op_si: assert(!"Where is this used, Intel?"); return 0;
    case op_v: return 2 * operandSize;
    case op_w: return 2;
    case op_y: return operandSize == 4 ? 8 : 4;
    case op_z: return operandSize == 1 ? 2 : 4;
    case op_lea: return 0;
    case op_allgprs: return 16 * operandSize;
    case op_512: return 512;
    case op_m384: return 48;
    case op_m512: return 64;
    // The VEX memory types at a vector length of 128 bits (vexOperandSize sizes them by the
    // length).
    case op_o: return 16;
    case op_hx: return 8;
    case op_qx: return 4;
    case op_ox: return 2;
    case op_dup: return 8;
    case op_e: return 4;
    case op_dqe: case op_dqbw: return 16;
    case op_tmm: return 1024;
    default: assert(!"No such operand type"); return 0;
    }
}

unsigned ia32_decode_modrm(unsigned addrSize, const unsigned char* addr, ia32_memacc* access,
                           const ia32_prefixes* prf, ia32_locations* loc, bool mode64) {
    return decodeModrm(addrSize, ByteWindow(addr, 6), access, prf, loc, mode64);
}

namespace {

// Memory sizes of the x87 memory forms by escape and ModR/M.reg; 0 marks a reserved form.
// Negative sizes are written. The fnstenv/fldenv and fnsave/frstor areas depend on the
// operand size and are worked out where they are used.
const int x87MemorySize[8][8] = {
    {4, 4, 4, 4, 4, 4, 4, 4},
    {4, 0, -4, -4, 14, 2, -14, -2},
    {4, 4, 4, 4, 4, 4, 4, 4},
    {4, -4, -4, -4, 0, 10, 0, -10},
    {8, 8, 8, 8, 8, 8, 8, 8},
    {8, -8, -8, -8, 108, 0, -108, -2},
    {2, 2, 2, 2, 2, 2, 2, 2},
    {2, -2, -2, -2, 10, 8, -10, -8},
};

ia32_instruction& decodeFP(unsigned opcode, const ia32_prefixes& prf, ByteWindow w,
                           ia32_instruction& instruct, const ia32_entry* entry,
                           ia32_memacc* mac, bool mode64) {
    instruct.legacyType = 0;
    ia32_locations* loc = instruct.loc;
    if (loc) {
        loc->opcodeSize = instruct.size - prf.count;
        loc->opcodePosition = prf.count;
        loc->modrmPosition = loc->opcodePosition + loc->opcodeSize;
        loc->modrmOperand = 0;
    }
    unsigned addrSize = prf.prfx[3] == 0x67 ? 1 : 2;
    unsigned extra = decodeModrm(addrSize, w, mac, &prf, loc, mode64);
    int modrm = w.peek(0);
    if (modrm >= 0 && mode64 && (modrm & 0xC7) == 0x05)
        instruct.ripRelativeData = true;
    // A reserved memory form is no instruction, whether or not the accesses are asked for.
    if (modrm >= 0 && modrm < 0xC0 && x87MemorySize[opcode - 0xD8][(modrm >> 3) & 7] == 0)
        instruct.legacyType = ILLEGAL;
    else if (modrm >= 0 && modrm < 0xC0 && mac) {
        unsigned reg = (modrm >> 3) & 7;
        int size = x87MemorySize[opcode - 0xD8][reg];
        bool write = size < 0;
        if (write)
            size = -size;
        // 16-bit areas with 66, unless REX.W asks for the full ones. The 16-bit state is the
        // 14-byte environment and the eight 10-byte registers.
        bool small = prf.prfx[2] == 0x66 && !(prf.prfx[4] & 0x8);
        if (size == 14)
            size = small ? 14 : 28;
        else if (size == 108)
            size = small ? 94 : 108;
        mac[0].size = size;
        mac[0].read = !write;
        mac[0].write = write;
    }
    instruct.entry = entry;
    instruct.size += 1 + extra;
    return instruct;
}

// The walk's row for an escape byte of the x87 map: the fpuMap row, or for register forms
// that share a row with another operation, the generic or the illegal row.
const ia32_entry* fpuRow(unsigned escape, int modrm) {
    unsigned reg = (modrm >> 3) & 7;
    if (modrm < 0xC0)
        return &fpuMap[escape - 0xD8][0][reg];
    unsigned at = (escape - 0xD8) * 64 + (modrm - 0xC0);
    if (x87RegisterIllegal[at])
        return nullptr;
    if (x87RegisterGeneric[at])
        return escape == 0xDB ? &fpuGenericDB : &fpuGeneric;
    return &fpuMap[escape - 0xD8][1][reg];
}

int sseColumn(unsigned char opcodePrefix) {
    switch (opcodePrefix) {
    case 0xF3: return 1;
    case 0x66: return 2;
    case 0xF2: return 3;
    default: return 0;
    }
}

// The sseMapTer column of a mandatory prefix; -1 for F3, which selects no 0F 3A instruction.
int sseTerColumn(unsigned char opcodePrefix) {
    switch (opcodePrefix) {
    case 0x66: return 1;
    case 0xF2: return 2;
    case 0xF3: return -1;
    default: return 0;
    }
}

bool isInvalidIn64(unsigned char b) {
    switch (b) {
    case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F: case 0x27:
    case 0x2F: case 0x37: case 0x3F: case 0x60: case 0x61: case 0x62: case 0x82: case 0x9A:
    case 0xC4: case 0xC5: case 0xCE: case 0xD4: case 0xD5: case 0xD6: case 0xEA:
        return true;
    default:
        return false;
    }
}

// Tables that hold only VEX, EVEX or FMA4 forms. A mandatory-prefix cell that only leads to
// one of them (no identity, no operands) is no legacy instruction.
bool isVexOnlyTable(unsigned nt) {
    return nt == t_sseMapMult || nt == t_sseMapBisMult || nt == t_sseMapTerMult ||
           nt == t_vexWMap || nt == t_fma4Map;
}

// The groupSplit rows of rdfsbase, rdgsbase, wrfsbase and wrgsbase (first and last).
constexpr unsigned fsgsBaseSplitRows[2] = {6, 9};

// The mnemonic of a register form of 0F 01 (ModR/M C0 to FF) under the prefix column (0 none,
// 1 66, 2 F3, 3 F2): under a prefix that names no instruction of its own there, the form is
// the one without it; nullptr where neither names one.
const char* group10RegisterName(unsigned column, int modrm) {
    const char* n = group10RegisterNames[column * 64 + modrm - 0xC0];
    return n ? n : group10RegisterNames[modrm - 0xC0];
}

// The prefix that selects a form of a group split by prefix: a repeat prefix wins over 66,
// also where the opcode takes no mandatory prefix otherwise (0F 01).
unsigned char groupPrefix(const ia32_prefixes& pref, unsigned char mandatory) {
    if ((!mandatory || mandatory == 0x66) && (pref.prfx[0] == 0xF2 || pref.prfx[0] == 0xF3))
        return pref.prfx[0];
    return mandatory;
}

// The legacy (no VEX) outcome of a mandatory-prefix cell: final, or illegal.
unsigned legacyCellEnd(const ia32_entry& cell) {
    bool escapeOnly = cell.id == No_Entry && cell.operands[0].addressingMethod == am_none;
    if (cell.nextTable == t_ill || (escapeOnly && isVexOnlyTable(cell.nextTable)))
        return t_ill;
    return t_done;
}

int illegalWalk(ia32_instruction& instruct) {
    instruct.legacyType = ILLEGAL;
    return -1;
}

int decodeOpcode(unsigned capabilities, ByteWindow w, ia32_instruction& instruct,
                 const ia32_entry** result, bool mode64) {
    const ia32_prefixes& pref = instruct.prf;
    unsigned used = 0; // bytes of w read so far
    int first = w.peek(used++);
    if (first < 0)
        return illegalWalk(instruct);
    instruct.size += 1;
    const ia32_entry* cur = nullptr;
    int col = 0;
    if (pref.vexPresent && pref.xop) {
        switch (pref.vexMap) {
        case 8: cur = &XOP8[first]; break;
        case 9: cur = &XOP9[first]; break;
        case 0xA: cur = &XOPA[first]; break;
        default: return illegalWalk(instruct);
        }
    } else if (pref.vexPresent) {
        if (pref.vexKind < 1 || pref.vexKind > 3)
            assert(!"Invalid type of VEX instruction!\n");
        int map = pref.vexKind == 1 ? 1 : pref.vexMap;
        if (map < 1 || map > 3)
            return illegalWalk(instruct);
        col = vex3_simdop_convert[map - 1][pref.vexPP];
        if (col < 0)
            return illegalWalk(instruct);
        cur = map == 1 ? &twoByteMap[first] : map == 2 ? &threeByteMap[first]
                                                       : &threeByteMap2[first];
    } else {
        cur = &oneByteMap[first];
    }
    int cc = 0;
    if (capabilities & CAP_CONDITION) {
        assert(instruct.cond != NULL);
        cc = first & 0x0F;
    }
    const unsigned char mandatory = ia32_mandatory_prefix(
        pref, static_cast<unsigned char>(first), w.peekOrZero(1), w.peekOrZero(2));
    // The byte after the opcode bytes read so far (the ModR/M byte of a group), or -1.
    auto modrmAhead = [&]() { return w.peek(used); };
    // A VEX or EVEX prefix makes an instruction only where the walk passed a table that
    // selects by the prefix; a legacy row reached with one is no instruction.
    bool vexSelected = pref.xop;
    unsigned nt = cur->nextTable;
    while (nt != t_done) {
        switch (nt) {
        case t_ill:
            return illegalWalk(instruct);
        case t_twoByteMap:
        case t_threeByteMap:
        case t_threeByteMap2: {
            // A VEX prefix names its opcode map itself: an escape byte (0F 38, 0F 3A) inside a
            // VEX map is no instruction, and the prefix's column may not exist in the map the
            // escape would lead to.
            if (pref.vexPresent)
                return illegalWalk(instruct);
            int n = w.peek(used++);
            if (n < 0)
                return illegalWalk(instruct);
            instruct.size += 1;
            cur = nt == t_twoByteMap ? &twoByteMap[n] : nt == t_threeByteMap ? &threeByteMap[n]
                                                                            : &threeByteMap2[n];
            if (capabilities & CAP_CONDITION)
                cc = n & 0x0F;
            nt = cur->nextTable;
            break;
        }
        case t_fpuMap: {
            int modrm = modrmAhead();
            if (modrm < 0)
                return illegalWalk(instruct);
            unsigned escape = 0xD8 + cur->tableIndex;
            const ia32_entry* row = fpuRow(escape, modrm);
            if (!row)
                return illegalWalk(instruct);
            decodeFP(escape, pref, w.from(used), instruct, row,
                     (capabilities & CAP_MEMACCESS) ? instruct.mac : nullptr, mode64);
            if (result)
                *result = row;
            return 1;
        }
        case t_groupMap: {
            int modrm = modrmAhead();
            if (modrm < 0)
                return illegalWalk(instruct);
            unsigned g = cur->tableIndex, r = (modrm >> 3) & 7;
            bool registerForm = modrm >= 0xC0;
            // Of group 17 only ldmxcsr and stmxcsr have VEX forms, at L 0 and without a
            // register in vvvv (the rows are the legacy ones, which check no VEX field).
            if (g == 17 && pref.vexPresent) {
                if (registerForm || (r != 2 && r != 3) || pref.vexKind == 3 || pref.vexL != 0 ||
                    pref.vvvv != 0)
                    return illegalWalk(instruct);
                vexSelected = true;
            }
            if (g == 4 || g == 13) {
                const ia32_entry& groupRow = groupMap[g][r];
                if (g == 13 && r == 7) {
                    // xbegin (C7) and xabort (C6) exist only with ModR/M F8.
                    if (modrm != 0xF8)
                        return illegalWalk(instruct);
                    if (first == 0xC6 && !pref.vexPresent)
                        cur = &xabortRow;
                }
                if (groupRow.id == No_Entry)
                    cur = &groupRow;
                unsigned nxtab = groupRow.nextTable;
                assert(nxtab==t_done || nxtab==t_ill);
                nt = nxtab;
                continue;
            }
            if (g == 10 && registerForm && r != 4 && r != 6) {
                if (!group10RegisterForms[modrm - 0xC0])
                    return illegalWalk(instruct);
                // swapgs exists only in 64-bit mode.
                if (modrm == 0xF8 && !mode64)
                    return illegalWalk(instruct);
                unsigned char p = groupPrefix(pref, mandatory);
                unsigned column = p == 0x66 ? 1 : p == 0xF3 ? 2 : p == 0xF2 ? 3 : 0;
                // A form that names an instruction under other prefixes only is none here.
                if (!group10RegisterName(column, modrm))
                    return illegalWalk(instruct);
                cur = p == 0x66 ? &group10Register66 : p == 0xF3 ? &group10RegisterF3
                      : p == 0xF2 ? &group10RegisterF2 : &group10Register;
            } else if (g < 14) {
                cur = &groupMap[g][r];
            } else {
                cur = &groupMap2[g - 14][registerForm ? 1 : 0][r];
            }
            nt = cur->nextTable;
            break;
        }
        case t_sseMap:
        case t_sseMapBis: {
            int c = pref.vexPresent ? col : sseColumn(mandatory);
            if (nt == t_sseMapBis && pref.vexPresent && !mode64 &&
                sseMapBisVexMode64[cur->tableIndex])
                return illegalWalk(instruct);
            cur = nt == t_sseMap ? &sseMap[cur->tableIndex][c] : &sseMapBis[cur->tableIndex][c];
            nt = pref.vexPresent ? cur->nextTable : legacyCellEnd(*cur);
            break;
        }
        case t_sseMapTer: {
            int c = pref.vexPresent ? col : sseTerColumn(mandatory);
            if (c < 0)
                return illegalWalk(instruct);
            cur = &sseMapTer[cur->tableIndex][c];
            nt = pref.vexPresent ? cur->nextTable : legacyCellEnd(*cur);
            break;
        }
        case t_sseMapMult:
        case t_sseMapBisMult:
        case t_sseMapTerMult:
            // Legacy bytes reach these VEX-only rows (0F 38 F3 without VEX): illegal bytes,
            // not a fault of the tables.
            if (!pref.vexPresent)
                return illegalWalk(instruct);
            vexSelected = true;
            cur = nt == t_sseMapMult      ? &sseMapMult[cur->tableIndex][pref.vexColumn]
                  : nt == t_sseMapBisMult ? &sseMapBisMult[cur->tableIndex][pref.vexColumn]
                                          : &sseMapTerMult[cur->tableIndex][pref.vexColumn];
            nt = cur->nextTable;
            break;
        case t_grpsse: {
            // The VEX forms of the shift groups exist with pp 66 only.
            if (pref.vexPresent && mandatory == 0xF2)
                return illegalWalk(instruct);
            int c;
            switch (mandatory) {
            case 0: case 0xF3: c = 0; break;
            case 0x66: case 0xF2: c = 1; break;
            default: assert(!"Unknown opcode prefixed used for t_grpsse table.\n"); c = 0;
            }
            vexSelected = pref.vexPresent;
            cur = pref.vexPresent ? &ssegrpMap_VEX[cur->tableIndex][c]
                                  : &ssegrpMap[cur->tableIndex][c];
            nt = cur->nextTable;
            break;
        }
        case t_groupSplit: {
            // The ModR/M byte that the group stage looked at.
            bool registerForm = modrmAhead() >= 0xC0;
            int c = pref.vexPresent ? col : sseColumn(groupPrefix(pref, mandatory));
            // The fs and gs base reads and writes (F3 0F AE /0 to /3) exist only in 64-bit
            // mode.
            if (!mode64 && cur->tableIndex >= fsgsBaseSplitRows[0] &&
                cur->tableIndex <= fsgsBaseSplitRows[1])
                return illegalWalk(instruct);
            cur = &groupSplit[cur->tableIndex][registerForm ? 1 : 0][c];
            // So does senduipi (F3 0F C7 /6 with a register operand).
            if (!mode64 && cur == &groupSplit[0][1][1])
                return illegalWalk(instruct);
            nt = cur->nextTable;
            break;
        }
        case t_3dnow:
            nt = t_done;
            break;
        case t_vex2Map:
            if (!pref.vexPresent) {
                nt = t_done;
            } else {
                if (pref.vexKind == 3)
                    return illegalWalk(instruct); // vzeroupper and vzeroall have no EVEX form
                cur = &vex2Map[cur->tableIndex][pref.vexL & 1];
                nt = cur->nextTable;
                vexSelected = true;
            }
            break;
        case t_vexWMap:
            if (!pref.vexPresent || pref.vexKind == 1 ||
                cur->tableIndex >= sizeof vexWMap / sizeof vexWMap[0])
                return illegalWalk(instruct);
            if ((vexWMapEvexOnly[cur->tableIndex] && pref.vexKind != 3) ||
                (vexWMapVexOnly[cur->tableIndex] && pref.vexKind == 3) ||
                (vexWMapPP66[cur->tableIndex] && pref.vexPP != 1))
                return illegalWalk(instruct);
            cur = &vexWMap[cur->tableIndex][pref.vexW & 1];
            if (cur->nextTable != t_done)
                return illegalWalk(instruct);
            nt = t_done;
            vexSelected = true;
            break;
        case t_sseVexMult: {
            int c = 0;
            if (pref.vexPresent) {
                if (pref.vexKind == 0)
                    assert(!"pref.vex_present set but no vex prefix!\n");
                if (pref.vexKind > 3)
                    assert(!"Invalid VEX prefix for sseVexMult table.\n");
                c = pref.vexKind;
                vexSelected = true;
            }
            cur = &sseVexMult[cur->tableIndex][c];
            nt = cur->nextTable;
            break;
        }
        case t_fma4Map:
        case t_XOP8_W:
        case t_XOP9_W: {
            // Rows selected by the W bit. The four-operand multiply-adds are VEX only.
            if (nt == t_fma4Map && pref.vexKind == 3)
                return illegalWalk(instruct);
            unsigned w = pref.vexW & 1;
            vexSelected = vexSelected || nt == t_fma4Map;
            cur = nt == t_fma4Map ? &fma4Map[cur->tableIndex][w]
                  : nt == t_XOP8_W ? &XOP8_W[cur->tableIndex][w] : &XOP9_W[cur->tableIndex][w];
            nt = cur->nextTable;
            break;
        }
        default:
            assert(!"wrong table");
            return illegalWalk(instruct);
        }
    }
    if (pref.vexPresent && !vexSelected)
        return illegalWalk(instruct);
    instruct.legacyType = cur->legacyType;
    if (instruct.loc) {
        instruct.loc->opcodeSize = instruct.size - pref.count;
        instruct.loc->opcodePosition = pref.count;
    }
    // The segment-register moves name one of the six segment registers and never load CS;
    // pop Ev (8F without XOP) exists only as /0.
    if (!pref.vexPresent && used == 1 && (first == 0x8C || first == 0x8E || first == 0x8F)) {
        int modrm = modrmAhead();
        unsigned r = modrm < 0 ? 7 : (modrm >> 3) & 7;
        if (first == 0x8F ? r != 0 : r > 5 || (first == 0x8E && r == 1))
            return illegalWalk(instruct);
    }
    // The control and debug register moves (0F 20 to 0F 23, whose ModR/M is a register form
    // whatever its mod) name a register the processor has: CR0, CR2 to CR4 and, by REX.R in
    // 64-bit mode, CR8; DR0 to DR7 (DR4 and DR5 stand for DR6 and DR7 unless debug extensions
    // make them fault). The others (CR1, CR5 to CR7, CR9 to CR15, DR8 to DR15) fault. The
    // test register moves (0F 24, 0F 26) are 32-bit only.
    if (!pref.vexPresent && used == 2 && first == 0x0F) {
        const int op = w.peek(1), modrm = modrmAhead();
        if (mode64 && (op == 0x24 || op == 0x26))
            return illegalWalk(instruct);
        if (op >= 0x20 && op <= 0x23 && modrm >= 0) {
            const unsigned n = ((modrm >> 3) & 7) + ((pref.prfx[4] & 0x4) ? 8 : 0);
            const bool control = op == 0x20 || op == 0x22;
            if (control ? !(n == 0 || (n >= 2 && n <= 4) || n == 8) : n > 7)
                return illegalWalk(instruct);
        }
    }
    // The 64-bit replacements go by the first opcode byte, whatever group row it reached; the
    // opcodes that 64-bit mode dropped are no instruction.
    if (mode64 && !pref.vexPresent && used == 1) {
        if (first == 0x63)
            cur = &movsxd;
        else if (first == 0x8C)
            cur = &seg_mov;
        else if (isInvalidIn64(static_cast<unsigned char>(first)))
            return illegalWalk(instruct);
    }
    if ((capabilities & CAP_CONDITION) && (cur->semantics >> semanticsQualifierShift) == q_cond) {
        instruct.cond->is = true;
        instruct.cond->tttn = cc;
    }
    if (result)
        *result = cur;
    return 0;
}

// An operand that names memory only cannot stand in a register ModR/M form (lea eax, eax,
// or an indirect far call or jump through a register).
bool memoryOnlyWithRegister(const ia32_entry& row, ByteWindow modrmAt) {
    if (!row.hasModRM)
        return false;
    int modrm = modrmAt.peek(0);
    if (modrm < 0xC0)
        return false;
    for (const ia32_operand& op : row.operands)
        if (op.addressingMethod == am_M ||
            (op.addressingMethod == am_E && op.operandType == op_p))
            return true;
    return false;
}

// A gather's destination (ModR/M.reg), vector index (SIB.index) and, under VEX, mask
// (vvvv) are distinct registers; an EVEX gather's mask is a mask register. Outside 64-bit
// mode only the low three bits name a register.
bool gatherRegistersOverlap(const ia32_prefixes& prf, ByteWindow modrmAt, bool mode64) {
    int modrm = modrmAt.peek(0), sib = modrmAt.peek(1);
    if (modrm < 0 || sib < 0)
        return false;
    const bool evex = prf.vexKind == 3;
    int dest = (modrm >> 3) & 7, index = (sib >> 3) & 7, mask = prf.vvvv & 7;
    if (mode64) {
        dest |= prf.vexR << 3 | (evex ? prf.evexRprime << 4 : 0);
        index |= prf.vexX << 3 | (evex ? prf.evexVprime : 0);
        mask = prf.vvvv & 0xF;
    }
    return dest == index || (!evex && (mask == dest || mask == index));
}

// The ModR/M rules of the tile instructions (the tileBits of their rows).
bool tileFormRefused(uint32_t bits, const ia32_prefixes& prf, int modrm) {
    const int reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (bits & tileConfiguration)
        return modrm < 0xC0 ? reg != 0 : modrm != 0xC0;
    if (bits & tileZero)
        return rm != 0 || prf.vexR;
    if (bits & tileMemory)
        return rm != 4 || prf.vexR;
    const int dest = reg | prf.vexR << 3, source1 = rm | prf.vexB << 3, source2 = prf.vvvv;
    return dest > 7 || source1 > 7 || source2 > 7 || dest == source1 || dest == source2 ||
           source1 == source2;
}

// The forms that a row marks as no instruction: memory for the register-only rows (movmskps,
// pmovmskb, the mask-register operations ...), a register for the memory-only ones (the
// non-temporal stores, movlps and movhps to memory ...), 66, F2 or F3 before the
// instructions that refuse them (the save areas, the fences, the hash rounds ...), and the
// VEX, EVEX and XOP fields a form does not take: a vector length or W it lacks (vpextrb at
// 256 bits, vpermq with W 0, vextractf32x8 below 512 bits ...), a register in vvvv where it
// names none, EVEX.b where the form has neither broadcast nor rounding (vpaddb), a write
// mask where it takes none (vaesenc) or none where it needs one (the gathers and scatters).
// A gather or scatter needs a SIB byte (VSIB) and 32- or 64-bit addressing, a gather
// distinct registers; the tile instructions have ModR/M rules of their own.
bool excludedForm(const ia32_entry& row, const ia32_prefixes& prf, ByteWindow modrmAt,
                  bool mode64) {
    const uint32_t bits = row.implicitOperands;
    if ((bits & refusesPrefixes) &&
        (prf.prfx[2] == 0x66 || prf.prfx[0] == 0xF2 || prf.prfx[0] == 0xF3 ||
         prf.opcodePrefix != 0))
        return true;
    const int modrm = modrmAt.peek(0);
    const bool memory = modrm >= 0 && modrm < 0xC0;
    if (prf.vexPresent) {
        // Two-byte VEX has W 0.
        const int w = prf.vexW < 0 ? 0 : prf.vexW;
        const bool evex = prf.vexKind == 3;
        const bool b = evex && (prf.vexBytes[2] & 0x10);
        // With b the L'L of a register form is its rounding mode.
        const bool lengthField = !(b && modrm >= 0xC0);
        if ((lengthField && (((bits & vexLengthBits) >> prf.vexL) & 1)) ||
            ((bits & vexW0Only) && w != 0) || ((bits & vexW1Only) && w != 1) ||
            ((bits & vexNoVvvv) && prf.vvvv != 0) ||
            ((bits & vexVvvvMaskRegister) && mode64 && prf.vvvv > 7))
            return true;
        if (evex && ((b && (bits & (memory ? evexNoBroadcast : evexNoRounding))) ||
                     (b && !memory && (bits & evexRoundingIn64Only) && !mode64) ||
                     ((bits & evexNoMask) && prf.evexAAA != 0) ||
                     ((bits & evexNeedsMask) && prf.evexAAA == 0) ||
                     ((bits & evexW0Only) && w != 0) || ((bits & evexW1Only) && w != 1)))
            return true;
        // An EVEX gather or scatter names no register in vvvv (V' extends its index).
        if ((bits & vsibAddressing) &&
            (!memory || (modrm & 7) != 4 || addressSizeCode(prf, mode64) == 1 ||
             (evex && (prf.vvvv & 0xF) != 0)))
            return true;
        if ((bits & gatherDistinctRegisters) && gatherRegistersOverlap(prf, modrmAt, mode64))
            return true;
        if ((bits & tileBits) && modrm >= 0 && tileFormRefused(bits, prf, modrm))
            return true;
    }
    if ((bits & vexVvvvInRegisterForm) && prf.vvvv != 0 && memory)
        return true;
    if (!(bits & (registerFormOnly | memoryFormOnly)) || modrm < 0)
        return false;
    // The wide key-locker forms are ModR/M.reg 0 to 3, extrq by immediates is ModR/M.reg 0.
    const int reg = (modrm >> 3) & 7;
    if ((row.operands[0].operandType == op_klwide && reg > 3) ||
        (row.id == e_extrq && row.operands[1].addressingMethod == am_I && reg != 0))
        return true;
    return (modrm >= 0xC0) == ((bits & memoryFormOnly) != 0);
}

// An EVEX memory form has no vector length 3: only register forms with b take L'L 3, as a
// rounding mode.
bool evexMemoryOfLength3(const ia32_prefixes& prf, const ia32_entry& row, ByteWindow modrmAt) {
    int modrm = modrmAt.peek(0);
    return prf.vexKind == 3 && prf.vexL == 3 && row.hasModRM && modrm >= 0 && modrm < 0xC0;
}

// The key handle of a wide key-locker form: 48 bytes for the 128-bit key (ModR/M.reg 0
// and 1), 64 bytes for the 256-bit key (2 and 3).
unsigned wideKeyHandleSize(int modrm) {
    return modrm >= 0 && (modrm & 0x10) ? 64 : 48;
}

// Vector (MMX, XMM and wider) registers or memory among the row's operands.
bool hasVectorOperand(const ia32_entry& row) {
    for (const ia32_operand& op : row.operands) {
        switch (op.addressingMethod) {
        case am_H: case am_L: case am_P: case am_Q: case am_U: case am_UM: case am_V: case am_W:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The bytes of a VEX, XOP or EVEX form's operand. The vector types (dq, ps, pd, dqe) span
// the vector length and hx, qx, ox a part of it; a general register or memory of type y or
// v is 8 bytes with W in 64-bit mode and 4 otherwise; other types keep their fixed size. A
// memory operand under EVEX broadcast is one element: of the row's element type, else 8
// bytes with W and 4 without.
unsigned vexOperandSize(const ia32_prefixes& prf, unsigned type, bool memory, bool mode64) {
    unsigned vector = 16u << (prf.vexL > 2 ? 2 : prf.vexL);
    bool broadcast = prf.vexKind == 3 && (prf.vexBytes[2] & 0x10) && memory;
    if (broadcast)
        return type == op_ps || type == op_ss   ? 4
               : type == op_pd || type == op_sd ? 8
               : (prf.vexW == 1 ? 8 : 4);
    switch (type) {
    case op_dq: case op_ps: case op_pd: case op_dqe: case op_dqbw: return vector;
    case op_e: return prf.vexW == 1 ? 8 : 4;
    case op_hx: return vector / 2;
    case op_qx: return vector / 4;
    case op_ox: return vector / 8;
    case op_dup: return prf.vexL == 0 ? 8 : vector;
    case op_v: case op_y: return mode64 && prf.vexW == 1 ? 8 : 4;
    default: return type2size(type, 2);
    }
}

} // namespace

bool vsibRow(const ia32_entry& row) {
    return (row.implicitOperands & vsibAddressing) != 0;
}

namespace {

// The memory accesses no operand of the row shows (rows with the implicit-access bit): the
// stack slots of push, pop, call, ret and their kin, the table byte of xlat and the masked
// store through rDI. A stack slot is 8 bytes in 64-bit mode unless 66 makes it 2 (push imm8
// too writes a whole slot); outside 64-bit mode it is 2 or 4 by the operand size. The stack
// pointer's width does not follow 67, so a stack access has the mode's own address size. Far
// calls and far returns move two slots (the code segment too).
void addImplicitAccess(const ia32_entry& row, unsigned o, unsigned a, bool mode64,
                       ia32_memacc* mac) {
    unsigned id = row.id;
    unsigned slot = 2 * (mode64 && o == 2 ? 4 : o);
    // A far transfer's offset keeps the operand size (32 bits in 64-bit mode without REX.W);
    // with the code segment it fills two such slots.
    unsigned farSize = 4 * o;
    auto access = [&](ia32_memacc& m, int base, long disp, unsigned size, bool write,
                      int addrSize) {
        m.is = true;
        m.regs[0] = base;
        m.regs[1] = -1;
        m.scale = 0;
        m.imm = disp;
        m.size = static_cast<int>(size);
        m.addr_size = addrSize;
        m.read = !write;
        m.write = write;
    };
    const int stackAddr = mode64 ? 4 : 2;
    auto stack = [&](ia32_memacc& m, int base, long disp, unsigned size, bool write) {
        access(m, base, disp, size, write, stackAddr);
    };
    const int rBX = 3, rSP = 4, rBP = 5, rDI = 7;
    bool far = row.operands[0].operandType == op_p || id == e_ret_far;
    switch (id) {
    case e_push:
        // An explicit memory operand is what the push reads.
        mac[0].read = mac[0].read || mac[0].is;
        stack(mac[1], rSP, -static_cast<long>(slot), slot, true);
        break;
    case e_pushfd:
        stack(mac[1], rSP, -static_cast<long>(slot), slot, true);
        break;
    case e_pushad:
        // All eight general registers, the first at the highest address.
        stack(mac[1], rSP, -static_cast<long>(8 * slot), 8 * slot, true);
        break;
    case e_pop:
        mac[0].write = mac[0].write || mac[0].is;
        stack(mac[1], rSP, 0, slot, false);
        break;
    case e_popfd:
        stack(mac[1], rSP, 0, slot, false);
        break;
    case e_popad:
        stack(mac[1], rSP, 0, 8 * slot, false);
        break;
    case e_enter:
        // The frame pointer's old value goes to the slot below rSP (the frame pointers that a
        // nesting level copies besides are not described).
        stack(mac[2], rSP, -static_cast<long>(slot), slot, true);
        break;
    case e_leave:
        // leave loads the frame pointer's saved value from where rBP points.
        stack(mac[0], rBP, 0, slot, false);
        break;
    case e_ret_near:
    case e_ret_far:
        stack(mac[0], rSP, 0, far ? farSize : slot, false);
        break;
    case e_iret:
        // Instruction pointer, code segment, flags, stack pointer and stack segment, each of
        // the operand size (the last two when the privilege level changes, and always in
        // 64-bit mode).
        stack(mac[0], rSP, 0, 10 * o, false);
        break;
    case e_xlat:
        // The byte at rBX + AL: AL is no address register, so the record names the table.
        access(mac[0], rBX, 0, 1, false, static_cast<int>(a));
        break;
    case e_call: {
        unsigned size = far ? farSize : slot;
        for (unsigned i = 0; i < 3; ++i) {
            const ia32_memacc& m = mac[i];
            if (m.regs[0] == -1 && m.regs[1] == -1 && m.scale == 0 && m.imm == 0 && !m.is) {
                stack(mac[i], rSP, -static_cast<long>(size), size, true);
                return;
            }
        }
        assert(!"index < 3");
        break;
    }
    default: {
        // maskmovq and (v)maskmovdqu store the bytes their mask selects to [rDI], past the
        // caches; the record takes the slot no operand uses.
        unsigned size = row.operands[0].addressingMethod == am_P ? 8 : 16;
        access(mac[2], rDI, 0, size, true, static_cast<int>(a));
        mac[2].nt = true;
        break;
    }
    }
}

unsigned decodeOperands(const ia32_prefixes& prf, const ia32_entry& row, ByteWindow w,
                        ia32_instruction& instruct, ia32_memacc* mac, bool mode64) {
    ia32_locations* loc = instruct.loc;
    if (loc)
        loc->immCount = 0;
    unsigned a = addressSizeCode(prf, mode64);
    unsigned o = getOperSz(prf);
    // 66 is no operand-size prefix for instructions on vector registers (there it selects
    // the form, or is ignored): 66 0F 6E moves 4 bytes (8 with REX.W), as 0F 6E does.
    if (!prf.vexPresent && o == 1 && hasVectorOperand(row))
        o = 2;
    unsigned nib = row.hasModRM ? 1 : 0;
    if (loc && row.hasModRM) {
        // Rows whose ModR/M byte only selects the instruction (sfence, xabort, the 0F 01
        // register forms) have it at the same place as any other.
        loc->modrmPosition = loc->opcodePosition + loc->opcodeSize;
        int modrm = w.peek(0);
        if (modrm >= 0) {
            loc->modrmByte = static_cast<unsigned char>(modrm);
            loc->modrmMod = static_cast<unsigned char>(modrm >> 6);
            loc->modrmReg = static_cast<unsigned char>((modrm >> 3) & 7);
            loc->modrmRm = static_cast<unsigned char>(modrm & 7);
        }
    }
    auto recordImmediate = [&](unsigned size) {
        if (!loc)
            return;
        if (loc->immCount < 2) {
            loc->immPosition[loc->immCount] = loc->opcodePosition + loc->opcodeSize + nib;
            loc->immSize[loc->immCount] = size;
            ++loc->immCount;
        } else {
            fprintf(stderr, "Oops, more than two immediate operands\n");
        }
    };
    for (unsigned i = 0; i < 3; ++i) {
        const ia32_operand& op = row.operands[i];
        unsigned am = op.addressingMethod;
        if (am == am_none)
            break;
        if (am == 29 || am == 30) {
            assert(!"Wrong table!");
            continue;
        }
        if (am > am_last || am == am_N) {
            assert(!"Bad addressing mode!");
            continue;
        }
        if (am == am_A) {
            // A direct far pointer is a 16-bit selector and an offset of the operand size.
            nib += 2 + (o == 1 ? 2 : 4);
        } else if (isModrmMethod(am)) {
            if (loc) {
                loc->modrmPosition = loc->opcodePosition + loc->opcodeSize;
                loc->modrmOperand = i;
            }
            // An EVEX form's 8-bit displacement counts in units of its memory operand.
            int modrm = w.peek(0);
            bool memory = modrm >= 0 && modrm < 0xC0;
            unsigned vexSize =
                prf.vexPresent ? vexOperandSize(prf, op.operandType, memory, mode64) : 0;
            unsigned disp8Scale = 1;
            if (prf.vexPresent && prf.vexKind == 3)
                disp8Scale = op.operandType == op_dqe    ? (prf.vexW == 1 ? 8 : 4)
                             : op.operandType == op_dqbw ? (prf.vexW == 1 ? 2 : 1)
                                                         : vexSize;
            nib += decodeModrm(a, w, mac ? &mac[i] : nullptr, &prf, loc, mode64, disp8Scale,
                               prf.vexPresent && vsibRow(row));
            if (mac) {
                // Near branches, push and pop through memory move 8 bytes in 64-bit mode
                // unless 66 makes them 2; vmread and vmwrite always do.
                bool stackWidth = mode64 && o == 2 && op.operandType == op_v &&
                                  (row.implicitOperands & modeWidthOperand);
                unsigned size = op.operandType == op_klwide
                                    ? wideKeyHandleSize(w.peek(0))
                                : prf.vexPresent ? vexSize
                                                 : type2size(op.operandType, stackWidth ? 4 : o);
                if (op.operandType == op_s && mode64)
                    size = 10; // a descriptor-table register holds a 64-bit base there
                else if (row.id == e_cmpxch8b && o == 4)
                    size = 16; // cmpxchg16b
                else if (&row == &seg_mov && mac[i].is)
                    size = 2; // a segment register stored to memory is a word
                mac[i].size = static_cast<int>(size);
                if (loc)
                    loc->addressSize = static_cast<unsigned>(mac[i].size);
            }
            if (mode64 && modrm >= 0 && (modrm & 0xC7) == 0x05)
                instruct.ripRelativeData = true;
        } else if (am == am_I || am == am_J || am == am_L) {
            unsigned s = type2size(op.operandType, o);
            recordImmediate(s);
            nib += s;
        } else if (am == am_O) {
            if (mac) {
                mac[i].is = true;
                mac[i].addr_size = static_cast<int>(a);
                mac[i].size = static_cast<int>(type2size(op.operandType, o));
                // The offset is as wide as the address: all 8 bytes of a 64-bit one.
                long value = 0;
                if (w.readSigned(nib, 2 * a, value))
                    mac[i].imm = value;
            }
            nib += 2 * a;
        } else if (am == am_X || am == am_Y) {
            if (mac) {
                mac[i].is = true;
                mac[i].regs[0] = am == am_X ? 6 : 7;
                mac[i].addr_size = static_cast<int>(a);
                mac[i].size = static_cast<int>(type2size(op.operandType, o));
            }
        }
    }
    if ((row.semantics & 0xFFFF) > s1R2R3R) {
        recordImmediate(1);
        nib += 1;
    }
    // The destination that the reg field's register points at takes the third record,
    // which no operand of the row uses.
    int modrm = w.peek(0);
    if (mac && (row.semantics >> semanticsQualifierShift) == q_regdest && modrm >= 0) {
        mac[2].is = true;
        mac[2].regs[0] = ((modrm >> 3) & 7) | ((prf.prfx[4] & 0x4) ? 8 : 0);
        mac[2].addr_size = static_cast<int>(a);
        mac[2].size = 64;
    }
    if (row.nextTable == t_3dnow)
        nib += 1;
    if (mac && (row.implicitOperands & implicitMemoryAccess))
        addImplicitAccess(row, o, a, mode64, mac);
    instruct.size += nib;
    return nib;
}

// Marks the accesses of the row's operand-semantics pattern and records repeat prefixes.
void applyMemorySemantics(const ia32_entry& row, ia32_instruction& instruct) {
    ia32_memacc* mac = instruct.mac;
    unsigned p = row.semantics & semanticsPatternMask;
    unsigned q = row.semantics >> semanticsQualifierShift;
    // The stack write of a call is the record already written when the marks come; the
    // call's pattern names its target, which the stack write is not.
    bool call = row.id == e_call;
    auto rw = [&](int i, bool r, bool w) {
        if (call && mac[i].write)
            return;
        mac[i].read = mac[i].read || r;
        mac[i].write = mac[i].write || w;
    };
    if (q == q_regdest)
        mac[2].write = true;
    switch (p) {
    case s1R:
        if (q >= q_prefetch_nta && q <= q_prefetch_t2) {
            mac[0].prefetch = true;
            mac[0].prefetchLevel = static_cast<int>(q - q_prefetch_nta);
            return;
        }
        if (q == q_prefetch_amd || q == q_prefetch_amdw) {
            mac[0].prefetch = true;
            mac[0].prefetchState = static_cast<int>(q - q_prefetch_amd);
            return;
        }
        rw(0, true, false);
        break;
    case s1W: rw(0, false, true); break;
    case s1RW: rw(0, true, true); mac[0].nt = q == q_nt; break;
    case s1R2R: rw(0, true, false); rw(1, true, false); break;
    case s1W2R: rw(0, false, true); rw(1, true, false); mac[0].nt = q == q_nt; break;
    case s1RW2R: rw(0, true, true); rw(1, true, false); break;
    case s1RW2RW: rw(0, true, true); rw(1, true, true); break;
    case s1W2R3R:
    case s1W2R3R_imm8: rw(0, false, true); rw(1, true, false); rw(2, true, false); break;
    case s1W2W3R: rw(0, false, true); rw(1, false, true); rw(2, true, false); break;
    case s1W2RW3R: rw(0, false, true); rw(1, true, true); rw(2, true, false); break;
    case s1W2R3RW: rw(0, false, true); rw(1, true, false); rw(2, true, true); break;
    case s1RW2R3R:
    case s1RW2R3R_imm8: rw(0, true, true); rw(1, true, false); rw(2, true, false); break;
    case s1RW2RW3R: rw(0, true, true); rw(1, true, true); rw(2, true, false); break;
    case s1RW2R3RW: rw(0, true, true); rw(1, true, false); rw(2, true, true); break;
    // The string compares (pcmpestri ...) read both sources and write only registers the
    // rows leave implicit; a memory source is read like any other.
    case s1R2R3R: rw(0, true, false); rw(1, true, false); rw(2, true, false); break;
    default: break;
    }
    unsigned char rep = instruct.prf.prfx[0];
    if (rep == 0xF3) {
        if (q == q_rep || q == q_cmps) {
            int kind = q == q_rep ? 1 : 2;
            mac[0].repKind = kind;
            mac[1].repKind = kind;
        } else if (q == q_scas) {
            mac[1].repKind = 3;
        }
    } else if (rep == 0xF2) {
        if (q == q_cmps) {
            mac[0].repKind = 4;
            mac[1].repKind = 4;
        } else if (q == q_scas) {
            mac[1].repKind = 5;
        }
    }
}

// A lock prefix among the legacy prefixes at the start of the instruction (it may have been
// replaced as the last of its group by a repeat prefix).
bool lockPrefixed(ByteWindow w, const ia32_prefixes& prf, bool mode64) {
    if (!prf.prfx[0] && prf.opcodePrefix != 0xF2 && prf.opcodePrefix != 0xF3)
        return false;
    for (unsigned i = 0; i < prf.count; ++i) {
        int b = w.peek(i);
        if (b == 0xF0)
            return true;
        if (!isLegacyPrefix(b) && !(mode64 && isRex(b)))
            return false;
    }
    return false;
}

// Lock applies only to the read-modify-write instructions with a memory destination; the
// processor refuses it on anything else.
bool lockable(const ia32_entry& row, ByteWindow modrmAt) {
    switch (row.id) {
    case e_add: case e_adc: case e_and: case e_btc: case e_btr: case e_bts: case e_cmpxch:
    case e_cmpxch8b: case e_dec: case e_inc: case e_neg: case e_not: case e_or: case e_sbb:
    case e_sub: case e_xadd: case e_xchg: case e_xor:
        break;
    default:
        return false;
    }
    int modrm = modrmAt.peek(0);
    return row.hasModRM && modrm >= 0 && modrm < 0xC0 &&
           (row.operands[0].addressingMethod == am_E || row.id == e_cmpxch8b);
}

ia32_instruction& failDecode(ia32_instruction& instruct, unsigned size) {
    instruct.size = size;
    instruct.entry = nullptr;
    instruct.legacyType = ILLEGAL;
    return instruct;
}

} // namespace

int ia32_decode_opcode(unsigned capabilities, const unsigned char* addr,
                       ia32_instruction& instruct, const ia32_entry** result, bool mode64) {
    return decodeOpcode(capabilities, windowAfter(addr, instruct.size), instruct, result, mode64);
}

ia32_instruction& ia32_decode_FP(unsigned opcode, const ia32_prefixes& prf,
                                 const unsigned char* addr, ia32_instruction& instruct,
                                 const ia32_entry* entry, ia32_memacc* mac, bool mode64) {
    assert(opcode >= 0xD8 && opcode <= 0xDF);
    return decodeFP(opcode, prf, windowAfter(addr, instruct.size), instruct, entry, mac, mode64);
}

unsigned ia32_decode_operands(const ia32_prefixes& prf, const ia32_entry& row,
                              const unsigned char* addr, ia32_instruction& instruct,
                              ia32_memacc* mac, bool mode64) {
    return decodeOperands(prf, row, windowAfter(addr, instruct.size), instruct, mac, mode64);
}

ia32_instruction& ia32_decode(unsigned capabilities, const unsigned char* addr,
                              ia32_instruction& instruct, bool mode64) {
    if (capabilities & CAP_MEMACCESS)
        assert(instruct.mac != NULL);
    ByteWindow whole(addr, maxInstructionLength);
    if (!decodePrefixes(whole, instruct, mode64))
        return failDecode(instruct, 1);
    const ia32_entry* row = nullptr;
    ByteWindow opcodeAt = whole.from(instruct.prf.count);
    int walked = decodeOpcode(capabilities, opcodeAt, instruct, &row, mode64);
    const bool lock = lockPrefixed(whole, instruct.prf, mode64);
    if (walked > 0) {
        if (instruct.size > maxInstructionLength)
            return failDecode(instruct, maxInstructionLength);
        if (lock)
            return failDecode(instruct, instruct.size);
        return instruct;
    }
    if (walked < 0) {
        instruct.entry = nullptr;
        instruct.legacyType = ILLEGAL;
        return instruct;
    }
    if (!row)
        assert(!"Didn't find a valid instruction, however decode suceeded.");
    ByteWindow operandsAt = whole.from(instruct.size);
    if (((row->implicitOperands & excludedFormBits) &&
         excludedForm(*row, instruct.prf, operandsAt, mode64)) ||
        memoryOnlyWithRegister(*row, operandsAt) ||
        evexMemoryOfLength3(instruct.prf, *row, operandsAt) || (lock && !lockable(*row, operandsAt)))
        return failDecode(instruct, instruct.size);
    decodeOperands(instruct.prf, *row, operandsAt, instruct, instruct.mac, mode64);
    if (instruct.size > maxInstructionLength)
        return failDecode(instruct, maxInstructionLength);
    if (row->nextTable == t_3dnow && !amd3dnowName(whole.peek(instruct.size - 1)))
        return failDecode(instruct, instruct.size);
    if (capabilities & CAP_MEMACCESS)
        applyMemorySemantics(*row, instruct);
    instruct.entry = row;
    return instruct;
}

// The byte after a 3DNow! instruction's operands names the operation; most values name none.
const char* amd3dnowName(int suffix) {
    static const struct {
        unsigned char suffix;
        const char* name;
    } operations[] = {
        {0x0C, "pi2fw"},    {0x0D, "pi2fd"},    {0x1C, "pf2iw"},    {0x1D, "pf2id"},
        {0x8A, "pfnacc"},   {0x8E, "pfpnacc"},  {0x90, "pfcmpge"},  {0x94, "pfmin"},
        {0x96, "pfrcp"},    {0x97, "pfrsqrt"},  {0x9A, "pfsub"},    {0x9E, "pfadd"},
        {0xA0, "pfcmpgt"},  {0xA4, "pfmax"},    {0xA6, "pfrcpit1"}, {0xA7, "pfrsqit1"},
        {0xAA, "pfsubr"},   {0xAE, "pfacc"},    {0xB0, "pfcmpeq"},  {0xB4, "pfmul"},
        {0xB6, "pfrcpit2"}, {0xB7, "pmulhrw"},  {0xBB, "pswapd"},   {0xBF, "pavgusb"}};
    for (const auto& o : operations)
        if (o.suffix == suffix)
            return o.name;
    return nullptr;
}

entryID ia32_entry::getID(ia32_locations* loc) const {
    if (id != No_Entry)
        return static_cast<entryID>(id);
    if (!loc)
        return No_Entry;
    switch (nextTable) {
    case t_groupMap:
        if (tableIndex == 4 || tableIndex == 13)
            return static_cast<entryID>(groupMap[tableIndex][loc->modrmReg & 7].id);
        return No_Entry;
    case t_fpuMap:
        return e_fp_generic;
    case t_3dnow:
        return e_3dnow_generic;
    default:
        return No_Entry;
    }
}

namespace {

// Built once at load and never freed, so that nothing destroyed at exit can outlive them.
// Callers that run before this unit's own initialisation (other units' load-time code) get
// the map through the function.
const std::unordered_map<entryID, std::string>& entryNames() {
    static const auto* names = [] {
        auto* map = new std::unordered_map<entryID, std::string>;
#define TRAVEX_X86_ID(name, number, text)                                                    \
    if (const char* t = text)                                                                \
        map->emplace(name, t);
#include "entryIDs-x86.def"
#undef TRAVEX_X86_ID
        return map;
    }();
    return *names;
}

const std::unordered_map<prefixEntryID, std::string>& prefixNames() {
    static const auto* names = [] {
        auto* map = new std::unordered_map<prefixEntryID, std::string>;
        map->emplace(prefix_rep, "REP");
        map->emplace(prefix_repnz, "REPNZ");
        return map;
    }();
    return *names;
}

} // namespace

const std::unordered_map<entryID, std::string>& entryNames_BRN = entryNames();
const std::unordered_map<prefixEntryID, std::string>& prefixEntryNames_BRN = prefixNames();

const char* ia32_entry::name(ia32_locations* loc) const {
    if (rowName)
        return rowName;
    // The generic x87 register forms are named by their whole ModR/M byte.
    if ((this == &fpuGeneric || this == &fpuGenericDB) && loc && loc->modrmByte >= 0xC0) {
        const char* n = x87RegisterNames[(this == &fpuGenericDB ? 3 : 1) * 64 + loc->modrmByte - 0xC0];
        if (n)
            return n;
    }
    // So are the register forms of 0F 01 without identity; under a prefix that names no
    // instruction of its own there, the form is the one without it.
    const unsigned column = this == &group10Register ? 0 : this == &group10Register66 ? 1
                            : this == &group10RegisterF3 ? 2 : this == &group10RegisterF2 ? 3 : 4;
    if (column < 4 && loc && loc->modrmByte >= 0xC0) {
        if (const char* n = group10RegisterName(column, loc->modrmByte))
            return n;
    }
    // A group-4 or group-13 row stands for the group row its ModR/M.reg selects; its own
    // identity (No_Entry, which has a text) would hide that.
    entryID shown = static_cast<entryID>(id);
    if (id == No_Entry && loc && nextTable == t_groupMap && (tableIndex == 4 || tableIndex == 13)) {
        const ia32_entry& groupRow = groupMap[tableIndex][loc->modrmReg & 7];
        if (groupRow.rowName)
            return groupRow.rowName;
        shown = static_cast<entryID>(groupRow.id);
    }
    auto found = entryNames().find(shown);
    return found != entryNames().end() ? found->second.c_str() : nullptr;
}

void ia32_memacc::print() {
    fprintf(stderr, "base: %d, index: %d, scale:%d, disp: %ld (%lx), size: %d, addr_size: %d\n",
            regs[0], regs[1], scale, imm, static_cast<unsigned long>(imm), size, addr_size);
}

} // namespace NS_x86
