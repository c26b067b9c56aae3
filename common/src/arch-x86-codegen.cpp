// The x86 helpers of the code generator: old-type bits, prefix counting and copying, jump-form
// conversion, displacements and targets, ModR/M and SIB predicates, relocation sizes.

#include "arch-x86-codegen.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace NS_x86 {

namespace {

std::int32_t read32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::int32_t>(v);
}

std::int16_t read16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::int16_t>(v);
}

bool fitsInt32(long long v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// The offset of a branch whose opcode is at p: a rel8 (when the form has one) right after
// the opcode byte, a rel16 or rel32 at p + wideAt (after one or two opcode bytes).
// Nothing past end is read (the instruction's 15-byte limit): an offset that would lie beyond
// it is 0.
int relativeOffset(const unsigned char* p, const unsigned char* end, unsigned type, bool hasRel8,
                   unsigned wideAt) {
    if (hasRel8 && (type & REL_B))
        return p + 2 <= end ? static_cast<signed char>(p[1]) : 0;
    if (type & REL_W)
        return p + wideAt + 2 <= end ? read16(p + wideAt) : 0;
    if (type & REL_D)
        return p + wideAt + 4 <= end ? read32(p + wideAt) : 0;
    return 0;
}

// The bytes of the VEX (2 or 3, XOP as 3) or EVEX (4) prefix that the type announces.
unsigned vexPrefixBytes(unsigned type) {
    return type & PREFIX_VEX2 ? 2 : type & PREFIX_VEX3 ? 3 : type & PREFIX_EVEX ? 4 : 0;
}

[[noreturn]] void unhandledJump(unsigned char opcode) {
    fprintf(stderr, "Unhandled jump conversion case: opcode is 0x%x\n", opcode);
    assert(!"Unhandled jump conversion case!");
    std::abort();
}

} // namespace

unsigned ia32_emulate_old_type(ia32_instruction& instruct, bool mode64) {
    const ia32_prefixes& prf = instruct.prf;
    unsigned type = instruct.legacyType;
    if (prf.prfx[0])
        type |= PREFIX_INST;
    if (prf.prfx[3] == 0x67)
        type |= PREFIX_ADDR;
    if (prf.prfx[2] == 0x66)
        type |= PREFIX_OPR;
    if (prf.prfx[1])
        type |= PREFIX_SEG;
    if (mode64 && prf.prfx[4])
        type |= PREFIX_REX;
    if (prf.opcodePrefix) {
        type |= PREFIX_OPCODE;
        // A 66 byte is both the operand-size and the opcode prefix, and VEX.pp implies its
        // prefix; neither is a byte of its own for the counting below.
        if (prf.vexPresent || (prf.opcodePrefix == 0x66 && prf.prfx[2] == 0x66))
            type |= PREFIX_OPCODE_SHARED;
    }
    if (prf.vexPresent) {
        switch (prf.vexKind) {
        case 1: type |= PREFIX_VEX2; break;
        case 2: type |= PREFIX_VEX3; break;
        case 3: type |= PREFIX_EVEX; break;
        default: assert(!"VEX prefixed instruction with no VEX prefix!");
        }
    }
    if (type & REL_X)
        type |= getOperSz(prf) == 1 ? REL_W : REL_D;
    else if (type & PTR_WX)
        type |= getOperSz(prf) == 1 ? PTR_WW : PTR_WD;
    if (instruct.ripRelativeData)
        type |= REL_D_DATA;
    instruct.legacyType = type;
    return type;
}

unsigned get_instruction(const unsigned char* addr, unsigned& type,
                         const unsigned char** opcodeAt, bool mode64) {
    ia32_instruction i;
    ia32_decode(0, addr, i, mode64);
    type = ia32_emulate_old_type(i, mode64);
    if (opcodeAt)
        *opcodeAt = addr + i.prf.count;
    return i.size;
}

unsigned count_prefixes(unsigned type) {
    unsigned vexBits = (type & PREFIX_VEX2 ? 1 : 0) + (type & PREFIX_VEX3 ? 1 : 0) +
                       (type & PREFIX_EVEX ? 1 : 0);
    assert(vexBits <= 1 && "An instruction can only have one type of VEX prefix!\n");
    unsigned count = 0;
    for (unsigned bit : {PREFIX_OPR, PREFIX_SEG, PREFIX_REX, PREFIX_INST, PREFIX_ADDR})
        if (type & bit)
            ++count;
    if ((type & PREFIX_OPCODE) && !(type & PREFIX_OPCODE_SHARED))
        ++count;
    return count + vexPrefixBytes(type);
}

void copy_prefixes(const unsigned char*& src, unsigned char*& dst, unsigned type) {
    unsigned n = count_prefixes(type);
    std::memcpy(dst, src, n);
    src += n;
    dst += n;
}

void copy_prefixes_nosize(const unsigned char*& src, unsigned char*& dst, unsigned type) {
    unsigned n = count_prefixes(type);
    // A VEX, XOP or EVEX prefix comes last and is copied whole: its payload bytes may read 66
    // or 67 without being size prefixes.
    unsigned vex = vexPrefixBytes(type);
    for (unsigned i = 0; i < n; ++i, ++src)
        if (i >= n - vex || (*src != 0x66 && *src != 0x67))
            *dst++ = *src;
}

bool convert_to_rel8(const unsigned char*& src, unsigned char*& dst) {
    if (*src == 0x0F)
        ++src;
    unsigned char o = *src;
    if ((o >= 0x70 && o <= 0x7F) || o == 0xE3)
        *dst = o;
    else if (o >= 0x80 && o <= 0x8F)
        *dst = static_cast<unsigned char>(o - 0x10);
    else
        unhandledJump(o);
    ++src;
    ++dst;
    return true;
}

bool convert_to_rel32(const unsigned char*& src, unsigned char*& dst) {
    if (*src == 0x0F)
        ++src;
    unsigned char o = *src;
    unsigned char rel32;
    if (o >= 0x70 && o <= 0x7F)
        rel32 = static_cast<unsigned char>(o + 0x10);
    else if (o >= 0x80 && o <= 0x8F)
        rel32 = o;
    else
        unhandledJump(o);
    *dst++ = 0x0F;
    *dst++ = rel32;
    ++src;
    return true;
}

void decode_SIB(unsigned sib, unsigned& scale, unsigned& index, unsigned& base) {
    scale = 1u << ((sib >> 6) & 3);
    index = (sib >> 3) & 7;
    base = sib & 7;
}

const unsigned char* skip_headers(const unsigned char* addr, ia32_instruction* instruct) {
    ia32_instruction own;
    ia32_instruction& i = instruct ? *instruct : own;
    ia32_decode_prefixes(addr, i, false);
    return addr + i.prf.count;
}

int displacement(const unsigned char* addr, unsigned type) {
    const unsigned char* end = addr + maxInstructionLength;
    const unsigned char* p = skip_headers(addr);
    if (type & REL_D_DATA) {
        // Instruction-pointer-relative data exists in 64-bit code only; the full decode finds
        // the ModR/M byte behind REX, VEX, EVEX and XOP prefixes and any opcode map.
        ia32_locations loc;
        ia32_instruction i(nullptr, nullptr, &loc);
        ia32_decode(0, addr, i, true);
        if (i.entry && i.ripRelativeData && loc.modrmPosition + 5 <= i.size)
            return read32(addr + loc.modrmPosition + 1);
        // Older callers' rule: a mandatory prefix and the 0F, 0F 38 and 0F 3A escapes.
        if (p < end && *p == 0x66)
            ++p;
        if (p < end && (*p == 0xF2 || *p == 0xF3))
            ++p;
        if (p < end && *p == 0x0F) {
            ++p;
            if (p < end && (*p == 0x38 || *p == 0x3A))
                ++p;
        }
        return p + 6 <= end ? read32(p + 2) : 0;
    }
    // skip_headers stops at a REX byte (32-bit rules), which only 64-bit code has before a
    // branch (in 32-bit code the byte is inc or dec, no branch). There the 64-bit prefix stage
    // finds the opcode: behind the REX byte that precedes it, and behind a REX byte that a
    // legacy prefix follows (superseded) and the prefixes after that.
    if (p < end && (*p & 0xF0) == 0x40) {
        ia32_instruction prefixes;
        ia32_decode_prefixes(addr, prefixes, true);
        p = addr + prefixes.prf.count;
    }
    if (type & IS_JUMP)
        return relativeOffset(p, end, type, true, 1);
    if (type & IS_JCC)
        return relativeOffset(p, end, type, true, 2);
    if (type & IS_CALL)
        return relativeOffset(p, end, type, false, 1);
    return 0;
}

Address get_target(const unsigned char* addr, unsigned type, unsigned size, Address origin) {
    return origin + size + static_cast<Address>(static_cast<long long>(displacement(addr, type)));
}

bool insn_hasSIB(unsigned modrm, unsigned& mod, unsigned& reg, unsigned& rm) {
    mod = (modrm >> 6) & 3;
    reg = (modrm >> 3) & 7;
    rm = modrm & 7;
    return mod != 3 && rm == 4;
}

bool insn_hasDisp8(unsigned modrm) { return ((modrm >> 6) & 3) == 1; }

bool insn_hasDisp32(unsigned modrm) {
    unsigned mod = (modrm >> 6) & 3, rm = modrm & 7;
    return mod == 2 || (mod == 0 && rm == 5);
}

bool isStackFramePrecheck_gcc(const unsigned char* addr) { return gap_initial_bytes[*addr]; }

bool isStackFramePrecheck_msvs(const unsigned char* addr) { return gap_initial_bytes[*addr]; }

unsigned swapBytesIfNeeded(unsigned value) { return value; }

unsigned instruction::spaceToRelocate() const {
    unsigned c = count_prefixes(type_);
    if (!(type_ & (REL_B | REL_W | REL_D | REL_D_DATA)))
        return size_;
    if (type_ & IS_JUMP)
        return c + 14;
    if (type_ & IS_JCC)
        return c + 18;
    if (type_ & IS_CALL)
        return c + 28;
    if (type_ & REL_D_DATA)
        return c + size_ + 8;
    assert(!"spaceToRelocate: relative instruction that is no jump, call or data access");
    return size_;
}

unsigned instruction::jumpSize(long displacement, unsigned addrWidth) {
    if (addrWidth != 8)
        return 5;
    return fitsInt32(displacement) ? 5 : 14;
}

unsigned instruction::jumpSize(Address from, Address to, unsigned addrWidth) {
    if (addrWidth != 8)
        return 5;
    long long d = static_cast<long long>(to - from - 5);
    return fitsInt32(d) ? 5 : 14;
}

unsigned instruction::maxJumpSize(unsigned addrWidth) { return addrWidth == 8 ? 14 : 5; }

} // namespace NS_x86
