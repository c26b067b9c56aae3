// Raw 32-bit PowerPC instruction words as the code generator and the relocation machinery
// handle them: branch tests, branch offsets and targets, and the space a relocated word needs.
//
// Bit numbers below count from the least significant bit of the 32-bit value (the architecture
// manuals number them from the most significant one).
#ifndef TRAVEX_ARCH_POWER_H
#define TRAVEX_ARCH_POWER_H

#include "Address.h"

#include <cstdint>
#include <vector>

namespace NS_power {

using Travex::Address;

/** One instruction word, also readable as its four bytes. */
union instructUnion {
    std::uint32_t raw;
    unsigned char byte[4];
};

/** The largest magnitude (exclusive) of an I-form branch offset. */
const std::int32_t MAX_BRANCH = 0x1FFFFFC;
/** The largest magnitude (exclusive) of a B-form branch offset. */
const std::int32_t MAX_CBRANCH = 0x2000;

/** @p value with its four bytes reversed: words are big-endian, the host little-endian. */
unsigned swapBytesIfNeeded(unsigned value);

class instruction {
    instructUnion insn_;

public:
    instruction() { insn_.raw = 0; }
    explicit instruction(std::uint32_t raw) { insn_.raw = raw; }

    /** @p value with every bit from bits-1 upwards set to bit bits-1. */
    static unsigned signExtend(unsigned value, unsigned bits);

    /** Reverses the four bytes of @p word in place. */
    static instructUnion &swapBytes(instructUnion &word);

    /** A new instruction with the same word. */
    instruction *copy() const;

    /** Takes the four bytes as the word; the address is not used. */
    void setInstruction(instructUnion *word, Address = 0);
    void setInstruction(unsigned char *bytes, Address = 0);

    std::uint32_t asInt() const { return insn_.raw; }
    const instructUnion &insn() const { return insn_; }

    /** The primary opcode, bits 31..26. */
    unsigned opcode() const { return insn_.raw >> 26; }

    /** An I-form branch relative to its own address. */
    bool isUncondBranch() const { return (insn_.raw & 0xFC000002u) == 0x48000000u; }
    /** A B-form branch relative to its own address. */
    bool isCondBranch() const { return (insn_.raw & 0xFC000002u) == 0x40000000u; }
    /** A relative I-form branch that sets the link register. */
    bool isCall() const { return (insn_.raw & 0xFC000003u) == 0x48000001u; }

    /** The offset of a relative branch in bytes; 0 for any other word. */
    std::int64_t getBranchOffset() const;

    /** Retargets a relative branch; the offset must fit its form. */
    void setBranchOffset(Address newOffset);

    /** The address a branch at @p origin goes to; 0 for a word that is no branch. */
    Address getTarget(Address origin) const;

    /** A branch-and-link to the next word: the idiom that loads the program counter into the
     *  link register. */
    bool isThunk() const;

    /** Bytes the relocated form of this word may need. */
    unsigned spaceToRelocate() const;

    /** Bytes of a jump from @p from to @p to. */
    static unsigned jumpSize(Address from, Address to, unsigned addrWidth);
    /** Bytes of a jump over @p displacement. */
    static unsigned jumpSize(Address displacement, unsigned addrWidth);
    static unsigned maxJumpSize(unsigned addrWidth);
    static unsigned maxInterFunctionJumpSize(unsigned addrWidth);

    /** Registers the word uses: not known for PowerPC words, so nothing is added. */
    bool getUsedRegs(std::vector<int> &regs);

private:
    unsigned li() const { return (insn_.raw >> 2) & 0xFFFFFFu; }
    unsigned bd() const { return (insn_.raw >> 2) & 0x3FFFu; }
    unsigned bo() const { return (insn_.raw >> 21) & 0x1Fu; }
    bool aa() const { return insn_.raw & 2u; }
    bool lk() const { return insn_.raw & 1u; }
};

} // namespace NS_power

#endif
