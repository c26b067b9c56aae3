/*
 * Reads and rewrites the offsets of Power branch words, computes where they lead, and tells how
 * many bytes a relocated instruction or a new jump needs. The work rests on the 32-bit word in
 * insn_, whose branch fields count 4-byte words, so offsets are shifted left by two after sign
 * extension. The size functions return byte counts and write no code.
 */
#include "arch-power.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The magnitude as a 64-bit value: the most negative 32-bit offset has the largest magnitude,
// and negating it at 32 bits would overflow.
#define ABS(x) magnitude(x)

namespace {
std::int64_t magnitude(std::int64_t v) {
    return v >= 0 ? v : v == INT64_MIN ? INT64_MAX : -v;
}
} // namespace

namespace NS_power {

namespace {
const unsigned OPCODE_B = 18;   // I-form branch
const unsigned OPCODE_BC = 16;  // B-form conditional branch
// Bits of the BO field: with both set (0x14) the branch is taken whatever the condition and the
// count register say.
const unsigned BO_IGNORE_CONDITION = 0x10;
const unsigned BO_IGNORE_COUNT = 0x04;
} // namespace

unsigned swapBytesIfNeeded(unsigned value) {
    return __builtin_bswap32(value);
}

// Treats the low bits of value as a signed field. For 14 bits, 0x3FFF has its sign bit 0x2000 set
// and becomes 0xFFFFFFFF, which is -1; a positive field has the bits above it cleared.
unsigned instruction::signExtend(unsigned value, unsigned bits) {
    assert(bits > 0 && bits <= 32);
    unsigned high = bits >= 32 ? 0u : ~0u << (bits - 1);
    if (bits >= 32)
        return value;
    return (value & (1u << (bits - 1))) ? (value | high) : (value & ~high);
}

instructUnion &instruction::swapBytes(instructUnion &word) {
    word.raw = swapBytesIfNeeded(word.raw);
    return word;
}

// The caller owns the new instruction.
instruction *instruction::copy() const {
    return new instruction(insn_.raw);
}

void instruction::setInstruction(instructUnion *word, Address) {
    insn_ = *word;
}

void instruction::setInstruction(unsigned char *bytes, Address) {
    std::memcpy(insn_.byte, bytes, sizeof insn_.byte);
}

std::int64_t instruction::getBranchOffset() const {
    // The cast to 32 bits signed must come before widening, or backward offsets would turn
    // positive. A field of 0xFFFFFF extends to -1 and gives -4 bytes.
    if (isUncondBranch())
        return std::int64_t(std::int32_t(signExtend(li(), 24) << 2));
    if (isCondBranch())
        return std::int64_t(std::int32_t(signExtend(bd(), 14) << 2));
    return 0;
}

void instruction::setBranchOffset(Address offset) {
    // Offsets arrive as addresses; backward ones are negative numbers in two's complement.
    const std::int64_t newOffset = std::int64_t(offset);
    if (isUncondBranch()) {
        assert(ABS((int) newOffset) < MAX_BRANCH);
        // The 32-bit view alone would let 0x100000008 through as +8: the whole offset must fit.
        assert(ABS(newOffset) < MAX_BRANCH);
        // The mask spares the opcode and the two low bits, AA and LK, so a linking branch stays
        // one. An offset of -4 puts 0x03FFFFFC into the field.
        insn_.raw = (insn_.raw & ~0x03FFFFFCu) | (std::uint32_t(newOffset) & 0x03FFFFFCu);
    } else if (isCondBranch()) {
        assert(ABS(newOffset) < MAX_CBRANCH);
        insn_.raw = (insn_.raw & ~0x0000FFFCu) | (std::uint32_t(newOffset) & 0x0000FFFCu);
    } else {
        assert(!"setBranchOffset of a word that is no relative branch");
    }
}

Address instruction::getTarget(Address origin) const {
    unsigned op = opcode();
    if (op != OPCODE_B && op != OPCODE_BC)
        return 0;
    // A backward offset wraps in the unsigned sum to the lower address: origin 0x1000 with -4
    // gives 0xFFC.
    if (!aa())
        return origin + Address(getBranchOffset());
    // With AA set the field is itself the sign-extended target, so origin plays no part.
    unsigned offset = op == OPCODE_B ? signExtend(li(), 24) : signExtend(bd(), 14);
    return Address(std::int64_t(std::int32_t(offset << 2)));
}

bool instruction::isThunk() const {
    // A link to the word that follows: offset 4, LK set, AA clear.
    if (!lk() || aa())
        return false;
    switch (opcode()) {
    case OPCODE_B:
        return li() == 1;
    case OPCODE_BC:
        return (bo() & (BO_IGNORE_CONDITION | BO_IGNORE_COUNT)) != 0 && bd() == 1;
    default:
        return false;
    }
}

unsigned instruction::spaceToRelocate() const {
    // Must be asked first: a thunk is also a branch and would otherwise get one of the smaller
    // sizes below.
    if (isThunk())
        return 120;
    if (isCondBranch()) {
        const unsigned always = BO_IGNORE_CONDITION | BO_IGNORE_COUNT;
        return (bo() & always) == always ? 4 : 12;
    }
    if (isUncondBranch())
        return 36;
    return 4;
}

// Subtracts the smaller address from the larger, so a backward jump is not mistaken for a huge
// unsigned distance.
unsigned instruction::jumpSize(Address from, Address to, unsigned addrWidth) {
    Address distance = to > from ? to - from : from - to;
    return jumpSize(distance, addrWidth);
}

unsigned instruction::jumpSize(Address displacement, unsigned addrWidth) {
    // A distance of 0x1FFFFFB still takes one 4-byte branch; 0x1FFFFFC already takes the long
    // form.
    if (displacement <= 0x1FFFFFB)
        return 4;
    return addrWidth == 8 ? 28 : 16;
}

unsigned instruction::maxJumpSize(unsigned addrWidth) {
    return addrWidth == 4 ? 120 : 28;
}

// Matches the long form of jumpSize for the same width, so this much room holds whichever form
// that picks.
unsigned instruction::maxInterFunctionJumpSize(unsigned addrWidth) {
    return addrWidth == 8 ? 28 : 16;
}

bool instruction::getUsedRegs(std::vector<int> &) {
    return false;
}

} // namespace NS_power
