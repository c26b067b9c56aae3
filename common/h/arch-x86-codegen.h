#ifndef TRAVEX_COMMON_ARCH_X86_CODEGEN_H
#define TRAVEX_COMMON_ARCH_X86_CODEGEN_H

// The x86 decoder's older interface, as the code generator and the relocation machinery use
// it: an instruction is its length plus a word of old-type bits (call, jump, conditional jump,
// how the target is encoded, which prefixes it carries). These helpers work on raw bytes that
// the caller knows to hold a whole instruction; the decode itself never reads more than the
// 15 bytes an instruction may have.

#include "Address.h"
#include "arch-x86.h"

namespace NS_x86 {

using Travex::Address;

// Old-type bit beside PREFIX_OPCODE: the opcode prefix has no byte of its own (it is the 66
// byte that PREFIX_OPR already counts, or it is implied by VEX.pp).
constexpr unsigned PREFIX_OPCODE_SHARED = 0x80000;

// Decodes the instruction at addr; type receives its old-type bits and, when opcodeAt is
// given, *opcodeAt its first byte after the prefixes. Returns the length (illegal bytes give
// ILLEGAL and the length the decoder reached).
unsigned get_instruction(const unsigned char* addr, unsigned& type,
                         const unsigned char** opcodeAt = nullptr, bool mode64 = false);

// Adds the prefix and encoding bits to the decoded instruction's legacy type, stores the
// result back and returns it.
unsigned ia32_emulate_old_type(ia32_instruction& instruct, bool mode64);

// The prefix bytes that the bits of type announce: one per legacy prefix group, one for REX,
// one for a mandatory prefix that has a byte of its own, 2, 3 or 4 for VEX2, VEX3 or EVEX.
unsigned count_prefixes(unsigned type);

// Copies the count_prefixes(type) bytes at src to dst, advancing both.
void copy_prefixes(const unsigned char*& src, unsigned char*& dst, unsigned type);

// As copy_prefixes, without the operand-size (66) and address-size (67) bytes: src passes all
// prefix bytes, dst only those copied. A VEX, XOP or EVEX prefix is copied whole.
void copy_prefixes_nosize(const unsigned char*& src, unsigned char*& dst, unsigned type);

// Rewrite the opcode of a conditional jump at src (0F 8x, 7x or E3) to its 8-bit or 32-bit
// form at dst; the caller writes the new offset. Any other opcode stops the process.
bool convert_to_rel8(const unsigned char*& src, unsigned char*& dst);
bool convert_to_rel32(const unsigned char*& src, unsigned char*& dst);

void decode_SIB(unsigned sib, unsigned& scale, unsigned& index, unsigned& base);

// The legacy prefixes at addr, read with 32-bit rules (a REX byte is no prefix), into instruct
// or a private record; returns the first byte after them.
const unsigned char* skip_headers(const unsigned char* addr, ia32_instruction* instruct = nullptr);

// The relative offset of a jump, conditional jump or call, or the displacement of an
// instruction-pointer-relative data access; 0 for anything else.
int displacement(const unsigned char* addr, unsigned type);

// origin + size + displacement(addr, type).
Address get_target(const unsigned char* addr, unsigned type, unsigned size, Address origin);

bool insn_hasSIB(unsigned modrm, unsigned& mod, unsigned& reg, unsigned& rm);
bool insn_hasDisp8(unsigned modrm);
bool insn_hasDisp32(unsigned modrm);

// A cheap filter of the gap parser before it tries a function start: the first byte is
// push %rbp.
bool isStackFramePrecheck_gcc(const unsigned char* addr);
bool isStackFramePrecheck_msvs(const unsigned char* addr);

// x86 instructions are in host byte order.
unsigned swapBytesIfNeeded(unsigned value);

// One raw instruction as the code generator holds it.
class instruction {
public:
    instruction() = default;
    instruction(const unsigned char* bytes, unsigned type, unsigned size,
                const unsigned char* opcodeBytes = nullptr)
        : type_(type), size_(size), ptr_(bytes), op_ptr_(opcodeBytes ? opcodeBytes : bytes) {}

    unsigned type() const { return type_; }
    unsigned size() const { return size_; }
    const unsigned char* ptr() const { return ptr_; }
    const unsigned char* op_ptr() const { return op_ptr_; }

    instruction* copy() const { return new instruction(*this); }

    // Bytes to reserve when the instruction is relocated.
    unsigned spaceToRelocate() const;

    // Bytes of a jump over displacement (or from `from` to `to`) with addresses addrWidth
    // bytes wide: 5 for a rel32 jump, 14 for the indirect form that holds a 64-bit target.
    static unsigned jumpSize(long displacement, unsigned addrWidth);
    static unsigned jumpSize(Address from, Address to, unsigned addrWidth);
    static unsigned maxJumpSize(unsigned addrWidth);

private:
    unsigned type_ = 0;
    unsigned size_ = 0;
    const unsigned char* ptr_ = nullptr;
    const unsigned char* op_ptr_ = nullptr;
};

} // namespace NS_x86

#endif
