#include "MemoryComparison.h"

#include <cstring>

namespace X86Comparison {

namespace {

bool is(const char* kind, const char* which) { return std::strcmp(kind, which) == 0; }

bool oneOf(const std::string& mnemonic, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (mnemonic == n)
            return true;
    return false;
}

} // namespace

// The memory accesses where the decoder and the reference differ on purpose. Every other
// difference in base, index, scale, displacement, size, direction or byte position is a
// fault.
const char* deliberateMemoryDifference(const std::string& mnemonic, const uint8_t* bytes,
                                       unsigned opcodeAt, bool mode64, const char* kind) {
    const uint8_t* op = bytes + opcodeAt;
    bool twoByte = op[0] == 0x0F;
    bool operandSize = std::memchr(bytes, 0x66, opcodeAt) != nullptr;
    // The hint nops of 0F 18 to 0F 1F (the multi-byte nop, and the bound-register and
    // cache-line-demote forms of processors that have them) touch no memory; the
    // reference lists their operand as read.
    if (twoByte && op[1] >= 0x18 && op[1] <= 0x1F && (is(kind, "rw") || is(kind, "size")) &&
        (mnemonic == "nop" || mnemonic.compare(0, 3, "bnd") == 0 || mnemonic == "cldemote"))
        return "hint nops touch no memory";
    // A prefetch is marked as a prefetch (with its level or state), not as a read.
    if (mnemonic.compare(0, 8, "prefetch") == 0 && is(kind, "rw"))
        return "prefetches are marked as prefetch, not read";
    // Cache-line flushes and the TLB invalidation name an address; no data is moved.
    if (oneOf(mnemonic, {"clflush", "clflushopt", "clwb", "invlpg"}) &&
        (is(kind, "rw") || is(kind, "size")))
        return "cache-line and TLB operations name an address only";
    // The save areas of xsave and its kin depend on the processor's enabled state
    // components; the rows give them no size (their directions are described).
    if ((mnemonic.compare(0, 5, "xsave") == 0 || mnemonic.compare(0, 6, "xrstor") == 0) &&
        is(kind, "size"))
        return "xsave areas have no fixed size";
    // The x87 memory forms take the address-size code of 32-bit mode (16-bit with 67) in
    // 64-bit mode as well; the base and index registers are those of the mode.
    if (is(kind, "addr") && mode64 && op[0] >= 0xD8 && op[0] <= 0xDF)
        return "x87 memory operands keep the 32-bit address-size code in 64-bit mode";
    // The bound-register forms address with the mode's width whatever 67 says; the decoder
    // follows 67.
    if (is(kind, "addr") && mode64 && mnemonic.compare(0, 3, "bnd") == 0)
        return "bound-register forms follow 67";
    // The lock and repeat group keeps its last byte: an F2 or F3 after F0 replaces it.
    bool repeatAfterLock = false;
    for (unsigned i = 0; i < opcodeAt; ++i)
        for (unsigned j = i + 1; j < opcodeAt; ++j)
            repeatAfterLock = repeatAfterLock ||
                              (bytes[i] == 0xF0 && (bytes[j] == 0xF2 || bytes[j] == 0xF3));
    if (is(kind, "lock") && repeatAfterLock)
        return "F2 or F3 after F0 replaces it in the lock and repeat group";
    // F2 before ins, outs, movs, lods and stos repeats them as F3 does; the accesses record
    // a repeat kind for F3 only.
    bool repne = std::memchr(bytes, 0xF2, opcodeAt) != nullptr;
    if (is(kind, "repeat") && repne &&
        oneOf(mnemonic, {"insb", "insw", "insd", "outsb", "outsw", "outsd", "movsb", "movsw",
                         "movsd", "movsq", "lodsb", "lodsw", "lodsd", "lodsq", "stosb", "stosw",
                         "stosd", "stosq"}))
        return "F2 on a string instruction without compare records no repeat kind";
    // The far pointer of 9A and EA is no immediate among the positions.
    if (is(kind, "positions") && !mode64 && (op[0] == 0x9A || op[0] == 0xEA))
        return "far pointer of 9A and EA is not an immediate";
    // In 64-bit mode 66 shortens near branches and returns to 16 bits (as AMD processors
    // do); the reference keeps 64 bits (as Intel processors do).
    if (mode64 && operandSize && is(kind, "size") && oneOf(mnemonic, {"ret", "call", "jmp"}))
        return "66 on near branches and returns in 64-bit mode";
    return nullptr;
}

} // namespace X86Comparison
