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

} // namespace X86Comparison
