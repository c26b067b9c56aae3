// The operand stage: memory-access records (explicit operands and the implicit stack
// accesses) and the byte positions of displacements and immediates, in both modes.

#include <gtest/gtest.h>

#include "X86TestSupport.h"

using namespace NS_x86;
using x86test::Decoded;

namespace {

// Runs x86 byte strings through the decoder and compares what the operand stage reports with
// expectations written by hand. Most checks go through Decoded, which holds the instruction, its
// access records (mac) and its byte positions (loc): they first assert that the bytes are legal,
// then read the record at the index where the operand or stack slot is expected. One test feeds
// hand-built prefixes and a hand-built table row straight to the operand stage, so displacement
// scaling can be varied without encoding whole instructions. In the register fields of a record,
// -1 means no register.
constexpr int none = -1;
// Base number for the instruction pointer, one past r15. It has this meaning as a base; as the
// index of a gather, numbers from 16 up are vector registers (zmm20 is 20 in
// GatherIndexAndElement). ModR/M 05 gives this base in 64-bit mode and no base at all in 32-bit
// mode, and REX.B must leave it at 16.
constexpr int rip = 16;

// The expected content of one access record. A row with no registers and zeros everywhere else, as
// for sfence, states that the instruction has no access at that index.
struct Access {
    // The scale is the two-bit SIB field, not the factor: SIB byte C8 has 3 in its top bits, so
    // the row expects 3 for an index multiplied by 8. It is compared only when there is an index.
    int base, index, scale;
    // The displacement after sign extension and any EVEX scaling. The 64-bit moffs row holds
    // 0x0807060504030201, so this type has to be 64 bits wide; with a narrower long the braced
    // initializer would not compile.
    long disp;
    // Bytes accessed, which can differ from the size of the encoded operand: push imm8 in 64-bit
    // mode encodes one byte but writes an 8-byte slot.
    int size;
    bool read, write;
    // Address width in units of 16 bits: 1 for 16-bit, 2 for 32-bit and 4 for 64-bit addressing. 0
    // marks a register operand or no operand at all. Prefix 67 turns 4 into 2 in 64-bit mode and 2
    // into 1 in 32-bit mode, but stack slots keep the width of the mode.
    int addrSize;
};

// One instruction with one of its records. An instruction with two accesses takes two rows with
// the same bytes: FF 30 (push [rax]) is listed once for the read at record 0 and once for the
// stack write at record 1.
struct OperandCase {
    const char* what;
    bool mode64;
    // An initializer_list is only a view. Copying a case copies the view and not the bytes, so the
    // array behind it has to outlive every copy; it does because operandCases has static storage.
    std::initializer_list<unsigned> bytes;
    unsigned length;
    // Index into the decoder's records. Push and pop have their explicit operand in record 0 and
    // the stack slot in record 1, and a call through memory has its target in 0 and the slot in 1.
    // With leave, ret, a direct call or a call through a register, the slot is expected in record
    // 0.
    int operand; // the record looked at
    Access access;
    // Zero is free to mean "none" because an opcode byte comes before the ModR/M byte, so a real
    // position is at least 1. Such a row leaves the position uncompared.
    unsigned modrmPosition; // 0: no ModR/M byte
    // Positions count from the first byte, prefixes included. The moffs rows expect a size of 0
    // here although the instruction carries an address: that address shows up in the record's
    // displacement alone.
    unsigned dispPosition, dispSize;
    unsigned immPosition, immSize; // the first immediate; 0, 0: none
};

// To add a row, lay the bytes out by position. For 8B 44 24 F8, the opcode is at 0; ModR/M 44 at 1
// asks for a SIB byte and an 8-bit displacement; SIB 24 at 2 gives base 4 and no index; F8 at 3 is
// -8. Hence length 4, ModR/M at 1, a displacement at 3 of size 1, and no immediate. Stack
// displacements are relative to rSP before the instruction: a push of 8 bytes writes at -8, a pop
// reads at 0, and a far call with REX.W writes 16 bytes at -16.
const OperandCase operandCases[] = {
    // Explicit operands: ModR/M, SIB and displacement.
    {"mov eax, [rip+d32]", true, {0x8B, 0x05, 0x10, 0, 0, 0}, 6, 1,
     {rip, none, 0, 0x10, 4, true, false, 4}, 1, 2, 4, 0, 0},
    {"REX.B does not extend the instruction pointer", true, {0x41, 0x8B, 0x05, 0x10, 0, 0, 0},
     7, 1, {rip, none, 0, 0x10, 4, true, false, 4}, 2, 3, 4, 0, 0},
    {"mov eax, [d32] in 32-bit mode", false, {0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0xFF}, 6, 1,
     {none, none, 0, -16, 4, true, false, 2}, 1, 2, 4, 0, 0},
    {"SIB with index 4 and base 5: displacement only", true,
     {0x8B, 0x04, 0x25, 1, 0, 0, 0}, 7, 1, {none, none, 0, 1, 4, true, false, 4}, 1, 3, 4, 0, 0},
    {"REX.X turns index 4 into r12", true, {0x4A, 0x8B, 0x04, 0x20}, 4, 1,
     {0, 12, 0, 0, 8, true, false, 4}, 2, 0, 0, 0, 0},
    {"REX.X with base 5 and mod 0", true, {0x42, 0x8B, 0x04, 0x25, 8, 0, 0, 0}, 8, 1,
     {none, 12, 0, 8, 4, true, false, 4}, 2, 4, 4, 0, 0},
    {"SIB with an 8-bit displacement", false, {0x8B, 0x44, 0x24, 0xF8}, 4, 1,
     {4, none, 0, -8, 4, true, false, 2}, 1, 3, 1, 0, 0},
    {"scaled index and a 32-bit displacement", true,
     {0x48, 0x8B, 0x84, 0xC8, 0x00, 0x01, 0, 0}, 8, 1, {0, 1, 3, 256, 8, true, false, 4}, 2, 4,
     4, 0, 0},
    {"16-bit addressing through BX", false, {0x67, 0x8B, 0x07}, 3, 1,
     {3, none, 0, 0, 4, true, false, 1}, 2, 0, 0, 0, 0},
    {"16-bit direct address", false, {0x67, 0x8B, 0x06, 0x34, 0x12}, 5, 1,
     {none, none, 0, 0x1234, 4, true, false, 1}, 2, 3, 2, 0, 0},
    {"16-bit BX+SI with a negative 8-bit displacement", false, {0x67, 0x8B, 0x40, 0xFE}, 4, 1,
     {3, 6, 0, -2, 4, true, false, 1}, 2, 3, 1, 0, 0},
    {"67 in 64-bit mode: 32-bit addressing", true, {0x67, 0x8B, 0x06}, 3, 1,
     {6, none, 0, 0, 4, true, false, 2}, 2, 0, 0, 0, 0},
    {"store with an immediate after the displacement", false,
     {0xC7, 0x40, 0x08, 1, 2, 3, 4}, 7, 0, {0, none, 0, 8, 4, false, true, 2}, 1, 2, 1, 3, 4},
    {"add with a sign-extended immediate", true, {0x48, 0x83, 0x00, 0x7F}, 4, 0,
     {0, none, 0, 0, 8, true, true, 4}, 2, 0, 0, 3, 1},
    // Offsets without ModR/M.
    {"64-bit moffs keeps all 8 bytes", true, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 1,
     {none, none, 0, 0x0807060504030201, 4, true, false, 4}, 0, 0, 0, 0, 0},
    {"moffs with 67 in 64-bit mode", true, {0x67, 0xA1, 0xFC, 0xFF, 0xFF, 0xFF}, 6, 1,
     {none, none, 0, -4, 4, true, false, 2}, 0, 0, 0, 0, 0},
    {"moffs store in 32-bit mode", false, {0xA3, 0x10, 0, 0, 0}, 5, 0,
     {none, none, 0, 0x10, 4, false, true, 2}, 0, 0, 0, 0, 0},
    // Sizes the operand type alone does not give.
    {"66 is no operand size of movd", true, {0x66, 0x0F, 0x6E, 0x00}, 4, 1,
     {0, none, 0, 0, 4, true, false, 4}, 3, 0, 0, 0, 0},
    {"lgdt in 64-bit mode", true, {0x0F, 0x01, 0x10}, 3, 0, {0, none, 0, 0, 10, true, false, 4},
     2, 0, 0, 0, 0},
    {"lgdt in 32-bit mode", false, {0x0F, 0x01, 0x10}, 3, 0,
     {0, none, 0, 0, 6, true, false, 2}, 2, 0, 0, 0, 0},
    {"cmpxchg16b", true, {0x48, 0x0F, 0xC7, 0x08}, 4, 1, {0, none, 0, 0, 16, true, true, 4}, 3,
     0, 0, 0, 0},
    {"segment register stored to memory in 64-bit mode", true, {0x8C, 0x00}, 2, 0,
     {0, none, 0, 0, 2, false, true, 4}, 1, 0, 0, 0, 0},
    {"movlps loads", false, {0x0F, 0x12, 0x00}, 3, 1, {0, none, 0, 0, 8, true, false, 2}, 2, 0,
     0, 0, 0},
    {"movlps stores", false, {0x0F, 0x13, 0x00}, 3, 0, {0, none, 0, 0, 8, false, true, 2}, 2,
     0, 0, 0, 0},
    {"punpckhbw with 66 reads an XMM-sized operand", false, {0x66, 0x0F, 0x68, 0x00}, 4, 1,
     {0, none, 0, 0, 16, true, false, 2}, 3, 0, 0, 0, 0},
    {"pextrw reads its source from r/m", false, {0x66, 0x0F, 0xC5, 0xC1, 0x03}, 5, 1,
     {none, none, 0, 0, 16, false, false, 0}, 3, 0, 0, 4, 1},
    {"comiss reads a single", false, {0x0F, 0x2F, 0x00}, 3, 1, {0, none, 0, 0, 4, true, false, 2},
     2, 0, 0, 0, 0},
    {"pinsrw reads a word", false, {0x0F, 0xC4, 0x00, 0x01}, 4, 1,
     {0, none, 0, 0, 2, true, false, 2}, 2, 0, 0, 3, 1},
    {"insd with REX.W moves a doubleword", true, {0x48, 0x6D}, 2, 0,
     {7, none, 0, 0, 4, false, true, 4}, 0, 0, 0, 0, 0},
    // The 0F 38 and 0F 3A maps: element-sized sources, scalar rounding, the string compares'
    // read, and general-register rows whose 66 selects the instruction.
    {"pcmpistri reads its memory source", true, {0x66, 0x0F, 0x3A, 0x63, 0x04, 0x16, 0x1A}, 7,
     1, {6, 2, 0, 0, 16, true, false, 4}, 4, 0, 0, 6, 1},
    {"aesdeclast reads its memory source", false, {0x66, 0x0F, 0x38, 0xDF, 0x00}, 5, 1,
     {0, none, 0, 0, 16, true, false, 2}, 4, 0, 0, 0, 0},
    {"pmovzxbq reads two bytes", false, {0x66, 0x0F, 0x38, 0x32, 0x00}, 5, 1,
     {0, none, 0, 0, 2, true, false, 2}, 4, 0, 0, 0, 0},
    {"pmovsxwq reads four bytes", true, {0x66, 0x0F, 0x38, 0x24, 0x00}, 5, 1,
     {0, none, 0, 0, 4, true, false, 4}, 4, 0, 0, 0, 0},
    {"pmovsxbw reads eight bytes", true, {0x66, 0x0F, 0x38, 0x20, 0x00}, 5, 1,
     {0, none, 0, 0, 8, true, false, 4}, 4, 0, 0, 0, 0},
    {"roundsd reads one double", true, {0x66, 0x0F, 0x3A, 0x0B, 0x00, 0x04}, 6, 1,
     {0, none, 0, 0, 8, true, false, 4}, 4, 0, 0, 5, 1},
    {"adcx with its 66 reads a doubleword", false, {0x66, 0x0F, 0x38, 0xF6, 0x00}, 5, 1,
     {0, none, 0, 0, 4, true, false, 2}, 4, 0, 0, 0, 0},
    {"wrussd stores a doubleword", false, {0x66, 0x0F, 0x38, 0xF5, 0x00}, 5, 0,
     {0, none, 0, 0, 4, false, true, 2}, 4, 0, 0, 0, 0},
    {"wrussq stores a quadword", true, {0x66, 0x48, 0x0F, 0x38, 0xF5, 0x00}, 6, 0,
     {0, none, 0, 0, 8, false, true, 4}, 5, 0, 0, 0, 0},
    {"wrssd stores a doubleword", false, {0x0F, 0x38, 0xF6, 0x00}, 4, 0,
     {0, none, 0, 0, 4, false, true, 2}, 3, 0, 0, 0, 0},
    {"wrssq stores a quadword", true, {0x48, 0x0F, 0x38, 0xF6, 0x00}, 5, 0,
     {0, none, 0, 0, 8, false, true, 4}, 4, 0, 0, 0, 0},
    {"adox reads its source", false, {0xF3, 0x0F, 0x38, 0xF6, 0x00}, 5, 1,
     {0, none, 0, 0, 4, true, false, 2}, 4, 0, 0, 0, 0},
    {"adox with REX.W reads a quadword", true, {0xF3, 0x48, 0x0F, 0x38, 0xF6, 0x00}, 6, 1,
     {0, none, 0, 0, 8, true, false, 4}, 5, 0, 0, 0, 0},
    // The 48- and 64-byte operands: key-locker handles and 64-byte stores.
    {"aesenc128kl reads a 48-byte handle", true, {0xF3, 0x0F, 0x38, 0xDC, 0x00}, 5, 1,
     {0, none, 0, 0, 48, true, false, 4}, 4, 0, 0, 0, 0},
    {"aesdec128kl after 66", false, {0x66, 0xF3, 0x0F, 0x38, 0xDD, 0x00}, 6, 1,
     {0, none, 0, 0, 48, true, false, 2}, 5, 0, 0, 0, 0},
    {"aesenc256kl reads a 64-byte handle", true, {0xF3, 0x0F, 0x38, 0xDE, 0x00}, 5, 1,
     {0, none, 0, 0, 64, true, false, 4}, 4, 0, 0, 0, 0},
    {"aesdec256kl", false, {0xF3, 0x0F, 0x38, 0xDF, 0x43, 0x10}, 6, 1,
     {3, none, 0, 0x10, 64, true, false, 2}, 4, 5, 1, 0, 0},
    {"aesencwide128kl reads a 48-byte handle", true, {0xF3, 0x0F, 0x38, 0xD8, 0x00}, 5, 0,
     {0, none, 0, 0, 48, true, false, 4}, 4, 0, 0, 0, 0},
    {"aesdecwide128kl", true, {0xF3, 0x0F, 0x38, 0xD8, 0x0E}, 5, 0,
     {6, none, 0, 0, 48, true, false, 4}, 4, 0, 0, 0, 0},
    {"aesencwide256kl reads a 64-byte handle", false, {0xF3, 0x0F, 0x38, 0xD8, 0x10}, 5, 0,
     {0, none, 0, 0, 64, true, false, 2}, 4, 0, 0, 0, 0},
    {"aesdecwide256kl", true, {0xF3, 0x0F, 0x38, 0xD8, 0x1C, 0x24}, 6, 0,
     {4, none, 0, 0, 64, true, false, 4}, 4, 0, 0, 0, 0},
    {"movdir64b reads 64 bytes", true, {0x66, 0x0F, 0x38, 0xF8, 0x06}, 5, 1,
     {6, none, 0, 0, 64, true, false, 4}, 4, 0, 0, 0, 0},
    {"enqcmd reads 64 bytes", true, {0xF2, 0x0F, 0x38, 0xF8, 0x06}, 5, 1,
     {6, none, 0, 0, 64, true, false, 4}, 4, 0, 0, 0, 0},
    {"enqcmds reads 64 bytes", false, {0xF3, 0x0F, 0x38, 0xF8, 0x06}, 5, 1,
     {6, none, 0, 0, 64, true, false, 2}, 4, 0, 0, 0, 0},
    // The memory forms of 0F C7 /6 and /7 (virtual-machine control structure pointers) and
    // of 0F AE /6 with F3 (the shadow-stack token).
    {"vmptrld reads a 64-bit pointer", false, {0x0F, 0xC7, 0x30}, 3, 0,
     {0, none, 0, 0, 8, true, false, 2}, 2, 0, 0, 0, 0},
    {"vmclear reads a 64-bit pointer", true, {0x66, 0x0F, 0xC7, 0x30}, 4, 0,
     {0, none, 0, 0, 8, true, false, 4}, 3, 0, 0, 0, 0},
    {"vmxon reads a 64-bit pointer", true, {0xF3, 0x0F, 0xC7, 0x75, 0xF8}, 5, 0,
     {5, none, 0, -8, 8, true, false, 4}, 3, 4, 1, 0, 0},
    {"vmptrst writes a 64-bit pointer", false, {0x0F, 0xC7, 0x38}, 3, 0,
     {0, none, 0, 0, 8, false, true, 2}, 2, 0, 0, 0, 0},
    {"clrssbsy reads and writes the token", true, {0xF3, 0x0F, 0xAE, 0x30}, 4, 0,
     {0, none, 0, 0, 8, true, true, 4}, 3, 0, 0, 0, 0},
    // F2 or F3 before 66 is the mandatory prefix: the scalar form's sizes.
    {"addss after F3 66 reads a single", true, {0xF3, 0x66, 0x0F, 0x58, 0x00}, 5, 1,
     {0, none, 0, 0, 4, true, false, 4}, 4, 0, 0, 0, 0},
    {"movsd after F2 66 stores a double", false, {0xF2, 0x66, 0x0F, 0x11, 0x00}, 5, 0,
     {0, none, 0, 0, 8, false, true, 2}, 4, 0, 0, 0, 0},
    // F2 or F3 before other prefixes is the mandatory prefix of the opcode after them.
    {"movss after F3 2E stores a single", true, {0xF3, 0x2E, 0x0F, 0x11, 0x00}, 5, 0,
     {0, none, 0, 0, 4, false, true, 4}, 4, 0, 0, 0, 0},
    {"movsd after F2 67 reads a double through 16-bit addressing", false,
     {0xF2, 0x67, 0x0F, 0x10, 0x46, 0x08}, 6, 1, {5, none, 0, 8, 8, true, false, 1}, 4, 5, 1, 0,
     0},
    {"cmpss after F3 3E 66 reads a single before its immediate", false,
     {0xF3, 0x3E, 0x66, 0x0F, 0xC2, 0x00, 0x01}, 7, 1, {0, none, 0, 0, 4, true, false, 2}, 5, 0,
     0, 6, 1},
    // EVEX with 16-bit addressing: the 8-bit displacement counts in units of the memory
    // operand there too.
    {"EVEX vmovups zmm, [bx + 1 * 64]", false, {0x67, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x47, 0x01},
     8, 1, {3, none, 0, 64, 64, true, false, 1}, 6, 7, 1, 0, 0},
    {"EVEX vaddps zmm {1to16}, [bx + si - 1 * 4]", false,
     {0x67, 0x62, 0xF1, 0x7C, 0x58, 0x58, 0x40, 0xFF}, 8, 2, {3, 6, 0, -4, 4, true, false, 1}, 6,
     7, 1, 0, 0},
    {"EVEX with a 16-bit displacement keeps it unscaled", false,
     {0x67, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x87, 0x01, 0x00}, 9, 1,
     {3, none, 0, 1, 64, true, false, 1}, 6, 7, 2, 0, 0},
    // VEX, XOP and EVEX extensions of base and index.
    {"XOP.B extends the base", true, {0x8F, 0xC8, 0x78, 0xA2, 0x00, 0x20}, 6, 2,
     {8, none, 0, 0, 16, true, false, 4}, 4, 0, 0, 5, 1},
    {"XOP.X and XOP.B extend index and base", true, {0x8F, 0x88, 0x78, 0xA2, 0x04, 0x00, 0x20},
     7, 2, {8, 8, 0, 0, 16, true, false, 4}, 4, 0, 0, 6, 1},
    {"XOP.B is ignored outside 64-bit mode", false, {0x8F, 0xC8, 0x78, 0xA2, 0x00, 0x20}, 6, 2,
     {0, none, 0, 0, 16, true, false, 2}, 4, 0, 0, 5, 1},
    // Stack accesses.
    {"push rbp writes a slot below rSP", true, {0x55}, 1, 1, {4, none, 0, -8, 8, false, true, 4},
     0, 0, 0, 0, 0},
    {"push ebp in 32-bit mode", false, {0x55}, 1, 1, {4, none, 0, -4, 4, false, true, 2}, 0, 0,
     0, 0, 0},
    {"push with 66 in 64-bit mode", true, {0x66, 0x55}, 2, 1,
     {4, none, 0, -2, 2, false, true, 4}, 0, 0, 0, 0, 0},
    {"push imm8 writes a whole slot", true, {0x6A, 0x01}, 2, 1,
     {4, none, 0, -8, 8, false, true, 4}, 0, 0, 0, 1, 1},
    {"push imm32 in 32-bit mode", false, {0x68, 1, 2, 3, 4}, 5, 1,
     {4, none, 0, -4, 4, false, true, 2}, 0, 0, 0, 1, 4},
    {"push of a segment register", false, {0x0E}, 1, 1, {4, none, 0, -4, 4, false, true, 2}, 0,
     0, 0, 0, 0},
    {"push fs in 64-bit mode", true, {0x0F, 0xA0}, 2, 1, {4, none, 0, -8, 8, false, true, 4}, 0,
     0, 0, 0, 0},
    {"push [rax] reads 8 bytes", true, {0xFF, 0x30}, 2, 0, {0, none, 0, 0, 8, true, false, 4}, 1,
     0, 0, 0, 0},
    {"push [rax] writes the stack", true, {0xFF, 0x30}, 2, 1,
     {4, none, 0, -8, 8, false, true, 4}, 1, 0, 0, 0, 0},
    {"67 does not change the stack's addressing", true, {0x67, 0x55}, 2, 1,
     {4, none, 0, -8, 8, false, true, 4}, 0, 0, 0, 0, 0},
    {"pop rax reads at rSP", true, {0x58}, 1, 1, {4, none, 0, 0, 8, true, false, 4}, 0, 0, 0, 0,
     0},
    {"pop [rax] writes 8 bytes", true, {0x8F, 0x00}, 2, 0, {0, none, 0, 0, 8, false, true, 4}, 1,
     0, 0, 0, 0},
    {"pop [rax] reads the stack", true, {0x8F, 0x00}, 2, 1, {4, none, 0, 0, 8, true, false, 4},
     1, 0, 0, 0, 0},
    {"leave reads through rBP", true, {0xC9}, 1, 0, {5, none, 0, 0, 8, true, false, 4}, 0, 0, 0,
     0, 0},
    {"leave in 32-bit mode", false, {0xC9}, 1, 0, {5, none, 0, 0, 4, true, false, 2}, 0, 0, 0,
     0, 0},
    {"ret in 32-bit mode", false, {0xC3}, 1, 0, {4, none, 0, 0, 4, true, false, 2}, 0, 0, 0, 0,
     0},
    {"ret in 64-bit mode", true, {0xC3}, 1, 0, {4, none, 0, 0, 8, true, false, 4}, 0, 0, 0, 0,
     0},
    {"ret imm16", true, {0xC2, 0x08, 0x00}, 3, 0, {4, none, 0, 0, 8, true, false, 4}, 0, 0, 0, 1,
     2},
    {"far return pops offset and segment", false, {0xCB}, 1, 0,
     {4, none, 0, 0, 8, true, false, 2}, 0, 0, 0, 0, 0},
    {"far return in 64-bit mode keeps a 32-bit offset", true, {0xCB}, 1, 0,
     {4, none, 0, 0, 8, true, false, 4}, 0, 0, 0, 0, 0},
    {"call rel32 writes the return address, reads nothing", true, {0xE8, 1, 2, 3, 4}, 5, 0,
     {4, none, 0, -8, 8, false, true, 4}, 0, 0, 0, 1, 4},
    {"call rel16 in 32-bit mode", false, {0x66, 0xE8, 1, 2}, 4, 0,
     {4, none, 0, -2, 2, false, true, 2}, 0, 0, 0, 2, 2},
    {"call [rip+d32] reads its target", true, {0xFF, 0x15, 0x10, 0, 0, 0}, 6, 0,
     {rip, none, 0, 0x10, 8, true, false, 4}, 1, 2, 4, 0, 0},
    {"call [rip+d32] writes the return address", true, {0xFF, 0x15, 0x10, 0, 0, 0}, 6, 1,
     {4, none, 0, -8, 8, false, true, 4}, 1, 2, 4, 0, 0},
    {"call through a register writes the stack", true, {0xFF, 0xD0}, 2, 0,
     {4, none, 0, -8, 8, false, true, 4}, 1, 0, 0, 0, 0},
    {"call [0] keeps its target record", false, {0xFF, 0x15, 0, 0, 0, 0}, 6, 0,
     {none, none, 0, 0, 4, true, false, 2}, 1, 2, 4, 0, 0},
    {"call [0] writes the stack in the next record", false, {0xFF, 0x15, 0, 0, 0, 0}, 6, 1,
     {4, none, 0, -4, 4, false, true, 2}, 1, 2, 4, 0, 0},
    {"far call through memory reads the far pointer", false, {0xFF, 0x18}, 2, 0,
     {0, none, 0, 0, 6, true, false, 2}, 1, 0, 0, 0, 0},
    {"far call through memory pushes offset and segment", false, {0xFF, 0x18}, 2, 1,
     {4, none, 0, -8, 8, false, true, 2}, 1, 0, 0, 0, 0},
    {"far pointer with 66 is 16:16", false, {0x66, 0xFF, 0x18}, 3, 0,
     {0, none, 0, 0, 4, true, false, 2}, 2, 0, 0, 0, 0},
    {"far pointer with REX.W is 16:64", true, {0x48, 0xFF, 0x18}, 3, 0,
     {0, none, 0, 0, 10, true, false, 4}, 2, 0, 0, 0, 0},
    {"far call with REX.W pushes two 8-byte slots", true, {0x48, 0xFF, 0x18}, 3, 1,
     {4, none, 0, -16, 16, false, true, 4}, 2, 0, 0, 0, 0},
    {"direct far call pushes offset and segment", false, {0x9A, 1, 2, 3, 4, 5, 6}, 7, 0,
     {4, none, 0, -8, 8, false, true, 2}, 0, 0, 0, 0, 0},
    // ModR/M bytes that only select the instruction.
    {"sfence has its ModR/M byte after the opcode", true, {0x0F, 0xAE, 0xF8}, 3, 0,
     {none, none, 0, 0, 0, false, false, 0}, 2, 0, 0, 0, 0},
    {"xabort", true, {0xC6, 0xF8, 0x01}, 3, 0, {none, none, 0, 0, 0, false, false, 0}, 1, 0, 0,
     2, 1},
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of OperandCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const OperandCase& c, std::ostream* os) { *os << c.what; }

// Carries no state of its own; it only gives TEST_P its parameter type.
class Operands : public ::testing::TestWithParam<OperandCase> {};

// Decodes the row's bytes once, then compares the length, the chosen record and the positions. The
// checks after legality are EXPECTs, so one run shows all the fields of a row that disagree.
TEST_P(Operands, AccessAndPositions) {
    const OperandCase& c = GetParam();
    Decoded d(c.bytes, c.mode64);
    SCOPED_TRACE(std::string(c.what) + ": " + x86test::hex(c.bytes));
    // Stops here for an illegal instruction, since the records and positions read below describe a
    // decoded one.
    ASSERT_TRUE(d.legal());
    EXPECT_EQ(d.insn.size, c.length);
    // The row's index has to lie within the record array; nothing here checks it.
    const ia32_memacc& m = d.mac[c.operand];
    const Access& a = c.access;
    // A row describes something as soon as one field leaves its default. "call [0]" has no base,
    // no index and displacement 0, yet its size of 4 and its read flag keep it a memory access,
    // whereas the sfence row has nothing set and expects no access.
    bool memory = a.base != none || a.index != none || a.disp != 0 || a.size != 0 || a.read ||
                  a.write;
    // A register operand's record keeps its size but is no access.
    bool registerOperand = a.base == none && a.index == none && a.addrSize == 0;
    // The pextrw row shows why both conditions are needed: its size of 16 makes memory true, but
    // with no register in the address and an address size of 0 it is a register operand, so no
    // access is expected. An absolute address such as [d32] also has no registers, but its address
    // size of 2 or 4 keeps it an access.
    EXPECT_EQ(m.is, memory && !registerOperand);
    EXPECT_EQ(m.regs[0], a.base);
    EXPECT_EQ(m.regs[1], a.index);
    // Without an index the scale has no meaning, so its value is left open.
    if (a.index != none) {
        EXPECT_EQ(m.scale, a.scale);
    }
    // The record's imm field holds the displacement, not the instruction's immediate. F0 FF FF FF
    // is expected as -16 even in 32-bit mode, so it is compared as a signed value and not as a
    // 32-bit address.
    EXPECT_EQ(m.imm, a.disp);
    EXPECT_EQ(m.size, a.size);
    // The operand-semantics marks fall on register operands' records too; only those of
    // accesses mean anything.
    if (m.is) {
        EXPECT_EQ(m.read, a.read);
        EXPECT_EQ(m.write, a.write);
    }
    EXPECT_EQ(m.addr_size, a.addrSize);
    if (c.modrmPosition) {
        EXPECT_EQ(d.loc.modrmPosition, c.modrmPosition);
    }
    // Compared for every row, so a row with size 0 also proves that no displacement was recorded;
    // the position has a meaning only when there is one.
    EXPECT_EQ(d.loc.dispSize, c.dispSize);
    if (c.dispSize) {
        EXPECT_EQ(d.loc.dispPosition, c.dispPosition);
    }
    // A row can state no immediate or exactly one. An instruction with two, such as enter, does
    // not fit this table. The direct far call row expects none, so its six pointer bytes are seen
    // through the length alone.
    EXPECT_EQ(d.loc.immCount, c.immSize ? 1u : 0u);
    if (c.immSize) {
        EXPECT_EQ(d.loc.immPosition[0], c.immPosition);
        EXPECT_EQ(d.loc.immSize[0], c.immSize);
    }
}

// The prefix makes this suite Cases/Operands. The plain TESTs below use the name Operands with
// GoogleTest's default fixture, and one suite name cannot be shared by two fixture classes, so the
// prefix also keeps the two apart.
INSTANTIATE_TEST_SUITE_P(Cases, Operands, ::testing::ValuesIn(operandCases));

// The records of an instruction that has no memory operand stay cleared.
TEST(Operands, RegisterFormsLeaveTheRecordsCleared) {
    // The bytes 01 C8 mean the same in both modes: ModR/M C8 has mod 3, which selects a register
    // for r/m, so there is no address to record.
    for (bool mode64 : {false, true}) {
        Decoded d({0x01, 0xC8}, mode64); // add eax, ecx
        ASSERT_TRUE(d.legal());
        // Goes over all the records, including those past the last operand. Size, read and write
        // are left out because the record of a register operand may carry them without being an
        // access.
        for (const ia32_memacc& m : d.mac) {
            EXPECT_FALSE(m.is);
            EXPECT_EQ(m.regs[0], none);
            EXPECT_EQ(m.regs[1], none);
            EXPECT_EQ(m.imm, 0);
        }
    }
}

// Without records the stage counts the same bytes and records the same positions.
TEST(Operands, PositionsWithoutRecords) {
    // mov qword [rsp + 8], imm32, chosen because it has every part to be counted: REX at 0, opcode
    // at 1, ModR/M at 2, SIB at 3, an 8-bit displacement at 4 and the immediate at 5 to 8, nine
    // bytes in all.
    const std::initializer_list<unsigned> bytes = {0x48, 0xC7, 0x44, 0x24, 0x08, 1, 2, 3, 4};
    x86test::Window window(bytes);
    ia32_locations loc;
    // The first argument is where the other tests pass their access records; null here means the
    // stage has nowhere to put them and fills in the positions alone.
    ia32_instruction insn(nullptr, nullptr, &loc);
    ia32_decode(0, window.bytes, insn, true);
    // A null entry is taken as a failed decode, so the size and positions are read only after this
    // check.
    ASSERT_NE(insn.entry, nullptr);
    EXPECT_EQ(insn.size, 9u);
    EXPECT_EQ(loc.modrmPosition, 2u);
    EXPECT_EQ(loc.sibPosition, 3u);
    EXPECT_EQ(loc.immCount, 1u);
    // This is the proof that the displacement byte was stepped over although its size stays 0
    // below: had it not been counted, the immediate would begin at 4.
    EXPECT_EQ(loc.immPosition[0], 5u);
    EXPECT_EQ(loc.immSize[0], 4u);
    // The displacement is only counted without an access record.
    EXPECT_EQ(loc.dispSize, 0u);
}

// EVEX compressed displacements: the 8-bit displacement counts in units of the memory
// operand (a vector, one element under broadcast, or the scalar's size).
TEST(Operands, EvexCompressedDisplacement) {
    // Inputs that decide the unit N of an 8-bit displacement: the type of the memory operand, the
    // vector length, W and the broadcast bit. The encoded displacement is 1, so disp is N itself.
    struct ScaleCase {
        const char* what;
        unsigned type;
        int vexL, vexW;
        bool broadcast;
        long disp;
    };
    // Full vectors give 16 << vexL: 16, 32 and 64 bytes for 0, 1 and 2. Scalars ignore the length,
    // so op_ss gives 4 even with vexL 2. Under broadcast N is one element; op_dq does not name an
    // element size, so W chooses it, 8 bytes for W 1.
    const ScaleCase cases[] = {
        {"128-bit vector", op_dq, 0, 0, false, 16},
        {"256-bit vector", op_ps, 1, 0, false, 32},
        {"512-bit vector", op_pd, 2, 1, false, 64},
        {"broadcast single", op_ps, 2, 0, true, 4},
        {"broadcast double", op_pd, 2, 1, true, 8},
        {"broadcast of an integer vector by W", op_dq, 2, 1, true, 8},
        {"scalar single", op_ss, 2, 0, false, 4},
        {"scalar double", op_sd, 0, 1, false, 8},
        {"quadword", op_q, 0, 1, false, 8},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh prefixes for each case, so that no field set by one case leaks into the next. Kind
        // 3 stands for EVEX; the last part of this test sets 2 for VEX and expects no scaling.
        ia32_prefixes prf;
        prf.vexPresent = true;
        prf.vexKind = 3;
        prf.vexL = c.vexL;
        prf.vexW = c.vexW;
        // The broadcast bit. It is the same bit that turns 48 into 58 in the fourth byte of the
        // {1to16} encodings in the table above.
        prf.vexBytes[2] = c.broadcast ? 0x10 : 0;
        // A stand-alone opcode row: a register operand first and the r/m operand second, which is
        // why the results are read from mac[1]. Value-initialization clears the fields that are
        // not set here.
        ia32_entry row{};
        row.id = e_vmovaps;
        row.nextTable = t_done;
        row.hasModRM = 1;
        row.operands[0] = {am_V, op_dq};
        row.operands[1] = {am_W, c.type};
        row.semantics = s1W2R;
        // Starts at the ModR/M byte, since the prefixes and the opcode count as already consumed.
        // ModR/M 40 is mod 1 with r/m 0. The array has the full instruction length, with zeros
        // after the two bytes given.
        const unsigned char bytes[maxInstructionLength] = {0x40, 0x01}; // [rax + 1 * N]
        ia32_memacc mac[3];
        ia32_instruction insn(mac);
        // Returns the number of bytes consumed: ModR/M and one displacement byte. Scaling changes
        // the value and not the count.
        EXPECT_EQ(ia32_decode_operands(prf, row, bytes, insn, mac, true), 2u);
        EXPECT_EQ(mac[1].imm, c.disp);
        EXPECT_EQ(mac[1].regs[0], 0);
    }
    // A 32-bit displacement is never scaled, and neither is one of a VEX form.
    ia32_prefixes prf;
    prf.vexPresent = true;
    prf.vexKind = 3;
    prf.vexL = 2;
    ia32_entry row{};
    row.id = e_vmovaps;
    row.nextTable = t_done;
    row.hasModRM = 1;
    row.operands[0] = {am_V, op_dq};
    row.operands[1] = {am_W, op_dq};
    // ModR/M 80 is mod 2, so four displacement bytes follow, with the value 1. With vexL 2 the
    // unit would be 64, so a wrongly scaled result would read 64 and not 1.
    const unsigned char wide[maxInstructionLength] = {0x80, 0x01, 0, 0, 0};
    ia32_memacc mac[3];
    ia32_instruction insn(mac);
    ia32_decode_operands(prf, row, wide, insn, mac, true);
    EXPECT_EQ(mac[1].imm, 1);
    // Only the kind changes from the EVEX setup; row and length stay the same. The next bytes use
    // the 8-bit form, which EVEX would scale to 64.
    prf.vexKind = 2;
    const unsigned char short8[maxInstructionLength] = {0x40, 0x01};
    // New records rather than mac again: both checks expect 1, so a value left over from the first
    // decode could hide a second one that wrote nothing.
    ia32_memacc vexMac[3];
    ia32_instruction vexInsn(vexMac);
    ia32_decode_operands(prf, row, short8, vexInsn, vexMac, true);
    EXPECT_EQ(vexMac[1].imm, 1);
}

// Whole EVEX instructions with the 8-bit displacement 1 ([rax + 1 * N]): N and the access
// size follow the instruction's memory form, not the vector length. Scalars and fixed-size
// tuples keep their size at any vector length, conversions and extensions read a half, a
// quarter or an eighth of the vector, a broadcast reads one element, and compress and
// gather count elements.
TEST(Operands, EvexDisplacementByMemoryForm) {
    // For a displacement of 1, disp and size agree wherever the unit is the whole memory operand.
    // The vpcompressd row is why they are separate fields: the displacement counts 4-byte elements
    // while the access covers 64 bytes.
    struct FormCase {
        const char* what;
        bool mode64;
        std::initializer_list<unsigned> bytes;
        unsigned operand; // the memory operand's index
        long disp;        // N
        int size;         // bytes accessed
    };
    // The vector length sits in the fourth byte: 08 is 128 bits and 48 is 512. So vpmovzxbq, which
    // reads an eighth of the vector, gives 64 / 8 = 8 with 48 and 16 / 8 = 2 with 08. W is the top
    // bit of the third byte and is ignored for the vcvtsi2sd source outside 64-bit mode, so the
    // same bytes give 8 there and 4 in 32-bit mode.
    const FormCase cases[] = {
        {"vmovups zmm: full vector", true, {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x40, 0x01}, 1, 64, 64},
        {"vaddss: scalar single", true, {0x62, 0xF1, 0x7E, 0x08, 0x58, 0x40, 0x01}, 2, 4, 4},
        {"vaddss with L'L 2: still scalar", true,
         {0x62, 0xF1, 0x7E, 0x48, 0x58, 0x40, 0x01}, 2, 4, 4},
        {"vaddsd: scalar double", true, {0x62, 0xF1, 0xFF, 0x08, 0x58, 0x40, 0x01}, 2, 8, 8},
        {"vmovss load", true, {0x62, 0xF1, 0x7E, 0x08, 0x10, 0x40, 0x01}, 2, 4, 4},
        {"vaddps zmm {1to16}: one single", true,
         {0x62, 0xF1, 0x7C, 0x58, 0x58, 0x40, 0x01}, 2, 4, 4},
        {"vaddpd zmm {1to8}: one double", true,
         {0x62, 0xF1, 0xFD, 0x58, 0x58, 0x40, 0x01}, 2, 8, 8},
        {"vcvtps2pd zmm, ymm memory: half vector", true,
         {0x62, 0xF1, 0x7C, 0x48, 0x5A, 0x40, 0x01}, 1, 32, 32},
        {"vcvtps2pd zmm {1to8}: one single", true,
         {0x62, 0xF1, 0x7C, 0x58, 0x5A, 0x40, 0x01}, 1, 4, 4},
        {"vcvtdq2pd zmm (W0): half vector", true,
         {0x62, 0xF1, 0x7E, 0x48, 0xE6, 0x40, 0x01}, 1, 32, 32},
        {"F3 0F E6 with W1 (vcvtqq2pd): whole vector", true,
         {0x62, 0xF1, 0xFE, 0x48, 0xE6, 0x40, 0x01}, 1, 64, 64},
        {"vpmovzxbw zmm: half vector", true, {0x62, 0xF2, 0x7D, 0x48, 0x30, 0x40, 0x01}, 1, 32, 32},
        {"vpmovzxbd zmm: quarter vector", true,
         {0x62, 0xF2, 0x7D, 0x48, 0x31, 0x40, 0x01}, 1, 16, 16},
        {"vpmovzxbq zmm: eighth vector", true, {0x62, 0xF2, 0x7D, 0x48, 0x32, 0x40, 0x01}, 1, 8, 8},
        {"vpmovzxbq xmm: eighth of 128 bits", true,
         {0x62, 0xF2, 0x7D, 0x08, 0x32, 0x40, 0x01}, 1, 2, 2},
        {"vbroadcastss: one element", true, {0x62, 0xF2, 0x7D, 0x48, 0x18, 0x40, 0x01}, 1, 4, 4},
        {"vbroadcastf32x2: tuple of two", true,
         {0x62, 0xF2, 0x7D, 0x48, 0x19, 0x40, 0x01}, 1, 8, 8},
        {"vbroadcastf32x4: tuple of four", true,
         {0x62, 0xF2, 0x7D, 0x48, 0x1A, 0x40, 0x01}, 1, 16, 16},
        {"vbroadcastf64x4: tuple of four doubles", true,
         {0x62, 0xF2, 0xFD, 0x48, 0x1B, 0x40, 0x01}, 1, 32, 32},
        {"vinsertf32x4 zmm: 128 bits", true,
         {0x62, 0xF3, 0x7D, 0x48, 0x18, 0x40, 0x01, 0x00}, 2, 16, 16},
        {"vpinsrb: one byte", true, {0x62, 0xF3, 0x7D, 0x08, 0x20, 0x40, 0x01, 0x00}, 2, 1, 1},
        {"vpextrw to memory: one word", true,
         {0x62, 0xF3, 0x7D, 0x08, 0x15, 0x40, 0x01, 0x00}, 0, 2, 2},
        {"vcvtsi2sd with W1: a quadword", true,
         {0x62, 0xF1, 0xFF, 0x08, 0x2A, 0x40, 0x01}, 2, 8, 8},
        {"vcvtsi2sd with W0: a doubleword", true,
         {0x62, 0xF1, 0x7F, 0x08, 0x2A, 0x40, 0x01}, 2, 4, 4},
        {"vcvtsi2sd with W1 in 32-bit mode: a doubleword", false,
         {0x62, 0xF1, 0xFF, 0x08, 0x2A, 0x40, 0x01}, 2, 4, 4},
        {"vpsllw zmm by memory: a 128-bit count", true,
         {0x62, 0xF1, 0x7D, 0x48, 0xF1, 0x40, 0x01}, 2, 16, 16},
        {"vmovddup zmm: whole vector", true, {0x62, 0xF1, 0xFF, 0x48, 0x12, 0x40, 0x01}, 1, 64, 64},
        {"vmovddup xmm: one quadword", true, {0x62, 0xF1, 0xFF, 0x08, 0x12, 0x40, 0x01}, 1, 8, 8},
        {"vpcompressd zmm: counted in elements", true,
         {0x62, 0xF2, 0x7D, 0x48, 0x8B, 0x40, 0x01}, 0, 4, 64},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        x86test::Decoded d(c.bytes, c.mode64);
        // An ASSERT leaves the whole test, so an illegal case also ends the loop and the cases
        // after it are not run.
        ASSERT_TRUE(d.legal());
        // The decoder has to consume all the bytes given, so a row must not carry spare bytes
        // after the instruction.
        EXPECT_EQ(d.insn.size, c.bytes.size());
        const ia32_memacc& m = d.mac[c.operand];
        EXPECT_TRUE(m.is);
        // Holds for all the rows because they share ModR/M 40, whose base is rax; a row with
        // another base would need a field for it.
        EXPECT_EQ(m.regs[0], 0);
        EXPECT_EQ(m.imm, c.disp);
        EXPECT_EQ(m.size, c.size);
    }
}

// A gather's SIB index names a vector register: index 4 is xmm4/zmm4, not "no index", and
// EVEX V' adds 16 to it. The element is what the displacement counts.
TEST(Operands, GatherIndexAndElement) {
    // vgatherdps zmm0 {k1}, [rax + zmm4 + 1 * 4]
    x86test::Decoded d({0x62, 0xF2, 0x7D, 0x49, 0x92, 0x44, 0x20, 0x01}, true);
    ASSERT_TRUE(d.legal());
    EXPECT_EQ(d.mac[1].regs[0], 0);
    // SIB byte 20 has 4 in its index field and 0 in its base field. In an ordinary address that
    // index means none, so the decoder has to know that this opcode is a gather before it reads
    // the SIB byte.
    EXPECT_EQ(d.mac[1].regs[1], 4);
    EXPECT_EQ(d.mac[1].imm, 4);
    // One element, not the whole set of elements gathered; it matches the unit of the displacement
    // checked above.
    EXPECT_EQ(d.mac[1].size, 4);
    // The same with V' set (zmm20).
    x86test::Decoded high({0x62, 0xF2, 0x7D, 0x41, 0x92, 0x44, 0x20, 0x01}, true);
    ASSERT_TRUE(high.legal());
    // V' is stored inverted in bit 3 of the fourth byte. 49 has the bit set, so the index stays 4;
    // 41 has it clear, which adds 16 and gives 20.
    EXPECT_EQ(high.mac[1].regs[1], 20);
    // Outside a gather index 4 is still no index: vmovups zmm0, [rax + 1 * 64].
    x86test::Decoded plain({0x62, 0xF1, 0x7C, 0x48, 0x10, 0x44, 0x20, 0x01}, true);
    ASSERT_TRUE(plain.legal());
    // The same ModR/M, SIB and displacement bytes as in the gather, so the different index and
    // unit come from the opcode alone.
    EXPECT_EQ(plain.mac[1].regs[1], -1);
    EXPECT_EQ(plain.mac[1].imm, 64);
}

// VEX forms have no compressed displacement, but their accesses span the vector length:
// a 256-bit load is 32 bytes, a scalar 4, a 128-bit insert 16.
TEST(Operands, VexAccessSizes) {
    struct SizeCase {
        const char* what;
        std::initializer_list<unsigned> bytes;
        unsigned operand;
        int size;
    };
    // The scalar and insert rows set L to 1 as well or leave it at 0 without effect on their size,
    // while the others follow it: FC in the two-byte prefix is 256 bits and F8 is 128. vpmovzxbd
    // reads a quarter of the vector, 32 / 4 = 8 bytes. For andn the size comes from W: F8 in the
    // third byte gives 8 and 78 gives 4.
    const SizeCase cases[] = {
        {"vmovups ymm", {0xC5, 0xFC, 0x10, 0x40, 0x01}, 1, 32},
        {"vmovups xmm", {0xC5, 0xF8, 0x10, 0x40, 0x01}, 1, 16},
        {"vaddss", {0xC5, 0xFA, 0x58, 0x40, 0x01}, 2, 4},
        {"vaddsd with L 1", {0xC5, 0xFF, 0x58, 0x40, 0x01}, 2, 8},
        {"vinsertf128", {0xC4, 0xE3, 0x7D, 0x18, 0x40, 0x01, 0x01}, 2, 16},
        {"vcvtps2pd ymm, xmm memory", {0xC5, 0xFC, 0x5A, 0x40, 0x01}, 1, 16},
        {"vpmovzxbd ymm", {0xC4, 0xE2, 0x7D, 0x31, 0x40, 0x01}, 1, 8},
        {"andn with W1", {0xC4, 0xE2, 0xF8, 0xF2, 0x40, 0x01}, 2, 8},
        {"andn with W0", {0xC4, 0xE2, 0x78, 0xF2, 0x40, 0x01}, 2, 4},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        x86test::Decoded d(c.bytes, true);
        ASSERT_TRUE(d.legal());
        EXPECT_EQ(d.insn.size, c.bytes.size());
        // The displacement byte is 1 in each row and must stay 1. vmovups shows the contrast with
        // EVEX, where the same ModR/M and displacement give 64 at 512 bits.
        EXPECT_EQ(d.mac[c.operand].imm, 1);
        EXPECT_EQ(d.mac[c.operand].size, c.size);
    }
}

} // namespace
