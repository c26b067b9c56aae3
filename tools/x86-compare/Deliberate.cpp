#include "X86Comparison.h"

#include <cstring>

namespace X86Comparison {

namespace {

bool isPrefix(uint8_t b, bool mode64) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return mode64 && (b & 0xF0) == 0x40;
    }
}

} // namespace

size_t prefixLength(const uint8_t* bytes, size_t size, bool mode64) {
    size_t p = 0;
    while (p < size && isPrefix(bytes[p], mode64))
        ++p;
    return p;
}

// The cases where the decoder and the reference differ on purpose. Every other difference
// in length or legality is a fault.
const char* deliberateDifference(const uint8_t* bytes, size_t size, bool mode64,
                                 const Outcome& o) {
    // The VEX instructions of the first many-core coprocessor reuse encodings that other
    // processors reject or give to other instructions (mask branches at C5 F8 84, the
    // prefetches at C5 F8 18 ...); the tables hold the instructions of the later processors.
    if (o.refCoprocessor)
        return "VEX instructions of the first many-core coprocessor";
    size_t p = prefixLength(bytes, size, mode64);
    bool operandSize = std::memchr(bytes, 0x66, p) != nullptr;
    if (p >= size)
        return nullptr;
    if (o.refEvex && bytes[p] == 0x62 && p + 4 < size) {
        unsigned map = bytes[p + 1] & 3, pp = bytes[p + 2] & 3, evexOp = bytes[p + 4];
        // The half-precision instructions of the AVX-512 FP16 extension, which the tables
        // leave out: in the 0F 3A map all forms with pp 2 (F3, vcmpsh) and those without pp
        // at the opcodes of the rounding, mantissa, reduction, class and compare forms.
        bool halfWithoutPP = pp == 0 && (evexOp == 0x08 || evexOp == 0x0A || evexOp == 0x26 ||
                                         evexOp == 0x27 || evexOp == 0x56 || evexOp == 0x57 ||
                                         evexOp == 0x66 || evexOp == 0x67 || evexOp == 0xC2);
        if (map == 3 && (pp == 2 || halfWithoutPP))
            return "EVEX half-precision forms of the 0F 3A map (AVX-512 FP16)";
        // The exact conversions (doublewords to double precision, and a 32-bit register to
        // double precision, which is vcvtsi2sd's W 1 outside 64-bit mode too) have no
        // rounding: the manuals give them no {er}, and the other disassemblers refuse EVEX.b
        // on their register forms; the reference takes it.
        const bool w = bytes[p + 2] & 0x80, b = bytes[p + 3] & 0x10;
        const bool registerForm = p + 5 < size && bytes[p + 5] >= 0xC0;
        const bool exact = (pp == 2 && !w && (evexOp == 0xE6 || evexOp == 0x7A)) ||
                           (pp == 3 && (!w || !mode64) && (evexOp == 0x2A || evexOp == 0x7B));
        if (map == 1 && b && registerForm && exact && !o.ourLegal)
            return "EVEX.b on the register forms of exact conversions, which the reference takes";
    }
    uint8_t op = bytes[p];
    uint8_t op2 = p + 1 < size ? bytes[p + 1] : 0;
    // In 64-bit mode the operand-size prefix shortens a near branch's displacement to 16 bits
    // (as AMD processors decode it); the reference keeps 32 bits (as Intel processors do).
    if (mode64 && operandSize && o.ourLegal && o.ourLength + 2 == o.refLength &&
        (op == 0xE8 || op == 0xE9 || (op == 0x0F && op2 >= 0x80 && op2 <= 0x8F)))
        return "66 before a near branch in 64-bit mode";
    if (op == 0x0F) {
        // The processor-vendor extensions at 0F A6 and 0F A7 are not in the opcode map.
        if (op2 == 0xA6 || op2 == 0xA7)
            return "0F A6 and 0F A7 vendor extensions";
    }
    return nullptr;
}

namespace {

// The VEX, EVEX and XOP bytes that we decode and the reference refuses: forms the reference
// does not know.
const char* vexExtra(const uint8_t* bytes, size_t size) {
    if (bytes[0] != 0xC4 || size < 5)
        return nullptr;
    const unsigned map = bytes[1] & 0x1F, pp = bytes[2] & 3, op = bytes[3];
    // The VEX forms of vpmadd52luq and vpmadd52huq are real (AVX-IFMA); the reference knows
    // their EVEX forms only.
    if (map == 2 && pp == 1 && (op == 0xB4 || op == 0xB5))
        return "VEX vpmadd52luq and vpmadd52huq, which the reference does not know";
    // The half-precision tile dot product tdpfp16ps (F2 0F 38 5C) is real (AMX-FP16, which
    // the other disassembler and the assembler know); the reference does not know it.
    if (map == 2 && pp == 3 && op == 0x5C)
        return "tdpfp16ps, which the reference does not know";
    return nullptr;
}

} // namespace

// The bytes of the 0F maps, and VEX, EVEX and XOP bytes, that we decode and the reference
// refuses on purpose, or that are known faults not yet mended (their reasons begin with
// unmendedPrefix and are tallied apart). Every other such byte string is a fault.
const char* deliberateExtra(const uint8_t* bytes, size_t size, bool mode64) {
    size_t p = prefixLength(bytes, size, mode64);
    if (p < size && (bytes[p] == 0xC4 || bytes[p] == 0xC5 || bytes[p] == 0x62 || bytes[p] == 0x8F))
        return vexExtra(bytes + p, size - p);
    if (p + 2 >= size || bytes[p] != 0x0F)
        return nullptr;
    const uint8_t op = bytes[p + 1], next = bytes[p + 2];
    bool has66 = false, repeat = false;
    for (size_t i = 0; i < p; ++i) {
        has66 = has66 || bytes[i] == 0x66;
        repeat = repeat || bytes[i] == 0xF2 || bytes[i] == 0xF3;
    }
    // 0F 19 to 0F 1F are hint nops in every form and under every prefix; the bound-register
    // instructions of the processors that have them reuse 0F 1A and 0F 1B.
    if (op == 0x1A || op == 0x1B)
        return "0F 1A and 0F 1B are hint nops in every form";
    if (op == 0x24 || op == 0x26)
        return "test register moves (0F 24, 0F 26) of the oldest processors";
    // The shift groups 0F 71 to 0F 73 choose their column by prefix: none or F3 the MMX
    // forms, 66 or F2 the SSE ones.
    if ((op >= 0x71 && op <= 0x73) && repeat)
        return "F2 and F3 before the shift groups 0F 71 to 0F 73";
    // A register form of 0F 01 under a prefix that names no instruction of its own there is
    // the form without it (the disassembler shows the prefix beside it).
    if (op == 0x01 && next >= 0xC0 && (has66 || repeat))
        return "0F 01 register forms under a prefix without a form of its own";
    // The atomic memory operations are newer than the reference.
    if (op == 0x38 && next == 0xFC)
        return "aadd, aand, aor, axor (0F 38 FC), which the reference does not know";
    return nullptr;
}

} // namespace X86Comparison
