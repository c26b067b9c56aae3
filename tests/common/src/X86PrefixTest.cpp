// The prefix stage: legacy groups, mandatory SSE prefixes, REX, VEX, XOP and EVEX.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "X86TestSupport.h"

using namespace NS_x86;

namespace {

// Feeds byte strings to the prefix decoder and compares the record left in ia32_instruction with
// expected values. The table rows run through one parameterised test, which checks the result, the
// byte count, the five group slots and the mandatory prefix. Slots 0 to 4 hold lock or repeat,
// segment, 66, 67 and REX. The tests after it look at the parts a row can't express: single VEX
// and REX fields, refused orders, the operand size derived from the prefixes, and a failure seen
// through the whole decode.
struct PrefixCase {
    const char* what;
    bool mode64;
    // Copying a row copies only this view, not the bytes. ValuesIn copies the rows, which works
    // because prefixCases and the arrays behind its lists have static storage.
    std::initializer_list<unsigned> bytes;
    bool ok;
    // Counts prefix bytes consumed, including those that leave no trace in prfx: 41 48 gives 2
    // although only 48 is kept, and C5 F8 gives 2.
    unsigned count;
    unsigned prfx[5];
    // F2 or F3 is recorded either here or in slot 0, while 66 appears both here and in slot 2.
    // Under VEX it comes from pp: C5 F9 ends in binary 01, hence 0x66.
    unsigned opcodePrefix;
    // 1 is two-byte VEX, 2 three-byte VEX or XOP, 3 EVEX. With 0, the kind itself is not compared.
    int vexKind;
};

// The ill-formed EVEX rows each spoil one field of 62 F1 7C 48. FD is 1111 1101, so bits 3..2 are
// set; 68 is 0110 1000, so L'L is 3; 78 is 0111 1000, so bit 2 is clear. In rows that expect
// failure, the count, slots and opcodePrefix are placeholders that are not compared. The last rows
// probe the 15-byte limit: 13 prefixes plus C4 E2 fill it before the third VEX byte.
const PrefixCase prefixCases[] = {
    {"F3 is the mandatory prefix of 0F 10 and replaces 66", false, {0x66, 0xF3, 0x0F, 0x10, 0xC1},
     true, 2, {0, 0, 0x66, 0, 0}, 0xF3, 0},
    {"F3 before a string opcode is a repeat prefix", false, {0xF3, 0xA4}, true, 1,
     {0xF3, 0, 0, 0, 0}, 0, 0},
    {"F2 before 0F 38 F0 is mandatory", false, {0xF2, 0x0F, 0x38, 0xF0, 0xC1}, true, 1,
     {0, 0, 0, 0, 0}, 0xF2, 0},
    {"F3 before 0F 3A is not mandatory for 0F 3A 00", false, {0xF3, 0x0F, 0x3A, 0x00, 0xC1, 0},
     true, 1, {0xF3, 0, 0, 0, 0}, 0, 0},
    {"F3 looks past a REX byte for the opcode", true, {0xF3, 0x48, 0x0F, 0xB8, 0xC1}, true, 2,
     {0, 0, 0, 0, 0x48}, 0xF3, 0},
    {"F3 before tzcnt is mandatory", true, {0xF3, 0x0F, 0xBC, 0xC1}, true, 1, {0, 0, 0, 0, 0},
     0xF3, 0},
    {"F3 before adox is mandatory", true, {0xF3, 0x0F, 0x38, 0xF6, 0xC1}, true, 1,
     {0, 0, 0, 0, 0}, 0xF3, 0},
    {"F3 before 0F AE is mandatory", true, {0xF3, 0x0F, 0xAE, 0x30}, true, 1, {0, 0, 0, 0, 0},
     0xF3, 0},
    {"F3 looks past a segment prefix for the opcode", false, {0xF3, 0x2E, 0x0F, 0x10, 0xC1},
     true, 2, {0, 0x2E, 0, 0, 0}, 0xF3, 0},
    {"F2 looks past 67 and two REX bytes", true, {0xF2, 0x67, 0x41, 0x48, 0x0F, 0x10, 0xC1},
     true, 4, {0, 0, 0, 0x67, 0x48}, 0xF2, 0},
    {"F3 before a segment prefix and a string opcode is a repeat prefix", false,
     {0xF3, 0x2E, 0xA4}, true, 2, {0xF3, 0x2E, 0, 0, 0}, 0, 0},
    {"F3 followed by 66 stays in the repeat group", false, {0xF3, 0x66, 0x0F, 0x58, 0xC1}, true,
     2, {0xF3, 0, 0x66, 0, 0}, 0x66, 0},
    {"F3 before sha1msg1 stays a repeat prefix", true, {0xF3, 0x0F, 0x38, 0xC9, 0xC1}, true,
     1, {0xF3, 0, 0, 0, 0}, 0, 0},
    {"F3 before encodekey128 is its mandatory prefix", true, {0xF3, 0x0F, 0x38, 0xFA, 0xC1},
     true, 1, {0, 0, 0, 0, 0}, 0xF3, 0},
    {"a REX byte before 66 is dropped but counted", true, {0x48, 0x66, 0x89, 0xC0}, true, 2,
     {0, 0, 0x66, 0, 0}, 0x66, 0},
    {"REX.W is recorded", true, {0x48, 0x89, 0xC0}, true, 1, {0, 0, 0, 0, 0x48}, 0, 0},
    {"two REX bytes: the last one counts", true, {0x41, 0x48, 0x89, 0xC0}, true, 2,
     {0, 0, 0, 0, 0x48}, 0, 0},
    {"40 is inc in 32-bit mode", false, {0x40}, true, 0, {0, 0, 0, 0, 0}, 0, 0},
    {"the later segment prefix wins", false, {0x2E, 0x3E, 0x64, 0x90}, true, 3,
     {0, 0x64, 0, 0, 0}, 0, 0},
    {"lock and address size", false, {0xF0, 0x67, 0x01, 0x07}, true, 2, {0xF0, 0, 0, 0x67, 0},
     0, 0},
    {"lds in 32-bit mode is no VEX prefix", false, {0xC5, 0x06, 0, 0, 0, 0}, true, 0,
     {0, 0, 0, 0, 0}, 0, 0},
    {"C5 in 64-bit mode is two-byte VEX", true, {0xC5, 0xF8, 0x77}, true, 2, {0, 0, 0, 0, 0},
     0, 1},
    {"C5 with a register ModR/M in 32-bit mode is VEX", false, {0xC5, 0xF9, 0x6F, 0xC1}, true,
     2, {0, 0, 0, 0, 0}, 0x66, 1},
    {"8F C0 is pop", false, {0x8F, 0xC0}, true, 0, {0, 0, 0, 0, 0}, 0, 0},
    {"8F E8 is XOP map 8", true, {0x8F, 0xE8, 0x78, 0xA2, 0xC1, 0x20}, true, 3,
     {0, 0, 0, 0, 0}, 0, 2},
    {"8F EB is an XOP prefix (the walk rejects map 0Bh)", true, {0x8F, 0xEB, 0x78, 0x00, 0xC1},
     true, 3, {0, 0, 0, 0, 0}, 0, 2},
    {"C4 E2 79 is three-byte VEX map 2 with pp 66", true, {0xC4, 0xE2, 0x79, 0x18, 0x00}, true,
     3, {0, 0, 0, 0, 0}, 0x66, 2},
    {"a well-formed EVEX prefix", true, {0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC1}, true, 4,
     {0, 0, 0, 0, 0}, 0, 3},
    {"EVEX with P0 bits 3..2 set is ill formed", true, {0x62, 0xFD, 0x7C, 0x48, 0x10, 0xC1},
     false, 0, {0, 0, 0, 0, 0}, 0, 3},
    {"EVEX with L'L 3 is ill formed", true, {0x62, 0xF1, 0x7C, 0x68, 0x10, 0xC1}, false, 0,
     {0, 0, 0, 0, 0}, 0, 3},
    {"EVEX without the fixed bit of P1 is ill formed", true, {0x62, 0xF1, 0x78, 0x48, 0x10},
     false, 0, {0, 0, 0, 0, 0}, 0, 3},
    {"62 with a memory ModR/M in 32-bit mode is bound", false, {0x62, 0x01}, true, 0,
     {0, 0, 0, 0, 0}, 0, 0},
    {"fourteen prefixes leave room for the opcode", false,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90},
     true, 14, {0, 0, 0x66, 0, 0}, 0x66, 0},
    {"fifteen prefixes leave no room for an opcode", false,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66},
     false, 0, {0, 0, 0, 0, 0}, 0, 0},
    {"a VEX prefix cut off by the length limit", true,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0xC4, 0xE2},
     false, 0, {0, 0, 0, 0, 0}, 0, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PrefixCase; otherwise a failing row is not printed by its description.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.what; }

class PrefixStage : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixStage, Records) {
    const PrefixCase& c = GetParam();
    x86test::Window w(c.bytes);
    ia32_instruction insn;
    bool ok = ia32_decode_prefixes(w.bytes, insn, c.mode64);
    ASSERT_EQ(ok, c.ok) << c.what;
    // Checked before the early return because an ill-formed EVEX prefix must still be recognised
    // as kind 3.
    if (c.vexKind) {
        EXPECT_EQ(insn.prf.vexKind, c.vexKind) << c.what;
    }
    if (!ok)
        return;
    EXPECT_EQ(insn.prf.count, c.count) << c.what;
    // After this stage size covers the prefixes alone; the opcode is not yet included.
    EXPECT_EQ(insn.size, c.count) << c.what;
    for (unsigned g = 0; g < 5; ++g)
        EXPECT_EQ(insn.prf.prfx[g], c.prfx[g]) << c.what << ", group " << g;
    EXPECT_EQ(insn.prf.opcodePrefix, c.opcodePrefix) << c.what;
    // Also covers rows of kind 0, so lds, bound and pop must not be flagged as VEX.
    EXPECT_EQ(insn.prf.vexPresent, c.vexKind != 0) << c.what;
}

// The tests run under Cases/PrefixStage, so the plain TEST cases below can use the name
// PrefixStage without clashing with the fixture.
INSTANTIATE_TEST_SUITE_P(Cases, PrefixStage, ::testing::ValuesIn(prefixCases));

TEST(PrefixStage, VexFields) {
    struct VexCase {
        std::initializer_list<unsigned> bytes;
        // Inverted bits are expected in their plain sense, so a 0 bit for R gives vexR 1. A field
        // the prefix doesn't have is -1.
        int vvvv, vexL, vexPP, vexMap, vexW, vexR, vexX, vexB, evexRprime, evexAAA;
        bool xop;
    };
    // B2 is 1011 0010: R is 1 and becomes 0, vvvv 0110 becomes 9, L is 0 and pp 2. In the EVEX
    // row, 23 is 0010 0011: L'L is 1, the clear V' bit adds 0x10 to vvvv, and aaa is 3.
    const VexCase cases[] = {
        // C5: R inverted, vvvv inverted, L, pp; no map and no W.
        {{0xC5, 0x7D, 0x10}, 0, 1, 1, -1, -1, 1, 0, 0, 0, 0, false},
        {{0xC5, 0xB2, 0x10}, 9, 0, 2, -1, -1, 0, 0, 0, 0, 0, false},
        // C4: R, X, B inverted, map, W, vvvv, L, pp.
        {{0xC4, 0x41, 0xFD, 0x10}, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, false},
        {{0xC4, 0xE3, 0x45, 0x0C}, 7, 1, 1, 3, 0, 0, 0, 0, 0, 0, false},
        // XOP.
        {{0x8F, 0x68, 0x48, 0xA2}, 6, 0, 0, 8, 0, 1, 0, 0, 0, 0, true},
        // EVEX: V' (inverted) lands in bit 4 of vvvv; aaa is the mask register.
        {{0x62, 0x61, 0xFD, 0x23, 0x10}, 0x10, 1, 1, 1, 1, 1, 0, 0, 1, 3, false},
    };
    for (const VexCase& c : cases) {
        x86test::Window w(c.bytes);
        ia32_instruction insn;
        ASSERT_TRUE(ia32_decode_prefixes(w.bytes, insn, true)) << x86test::hex(c.bytes);
        const ia32_prefixes& p = insn.prf;
        SCOPED_TRACE(x86test::hex(c.bytes));
        EXPECT_EQ(p.vvvv, c.vvvv);
        EXPECT_EQ(p.vexL, c.vexL);
        EXPECT_EQ(p.vexPP, c.vexPP);
        EXPECT_EQ(p.vexMap, c.vexMap);
        EXPECT_EQ(p.vexW, c.vexW);
        EXPECT_EQ(p.vexR, c.vexR);
        EXPECT_EQ(p.vexX, c.vexX);
        EXPECT_EQ(p.vexB, c.vexB);
        EXPECT_EQ(p.evexRprime, c.evexRprime);
        EXPECT_EQ(p.evexAAA, c.evexAAA);
        EXPECT_EQ(p.xop, c.xop);
        // No row has a prefix before the escape byte, so index 1 is the first payload byte.
        EXPECT_EQ(p.vexBytes[0], w.bytes[1]);
    }
}

// 4D is 0100 1101, so W, R and B are set. Each field keeps the bit's weight (8, 4, 1) instead of a
// plain 1. The position is 1 because 66 comes first.
TEST(PrefixStage, RexRecordsItsPositionAndBits) {
    const unsigned char bytes[maxInstructionLength] = {0x66, 0x4D, 0x89, 0xC0};
    ia32_locations loc;
    ia32_instruction insn(nullptr, nullptr, &loc);
    ASSERT_TRUE(ia32_decode_prefixes(bytes, insn, true));
    EXPECT_EQ(loc.rexByte, 0x4D);
    EXPECT_EQ(loc.rexW, 8);
    EXPECT_EQ(loc.rexR, 4);
    EXPECT_EQ(loc.rexX, 0);
    EXPECT_EQ(loc.rexB, 1);
    EXPECT_EQ(loc.rexPosition, 1);
    EXPECT_EQ(loc.numPrefixes, 2);
}

// The processor refuses a VEX, XOP or EVEX prefix after REX, 66, F2, F3 or lock; segment
// and address-size prefixes may come before it.
TEST(PrefixStage, VexAfterRexOrAnSsePrefixFails) {
    const std::vector<std::vector<unsigned char>> refused = {
        {0x48, 0xC5, 0xF8, 0x77}, {0x40, 0x62, 0xF1, 0x7C, 0x48, 0x58, 0xC1},
        {0x4F, 0x41, 0xC4, 0xE2, 0x79, 0x18, 0x00}, {0x66, 0xC5, 0xF8, 0x77},
        {0xF3, 0xC5, 0xF8, 0x77}, {0xF2, 0xC4, 0xE2, 0x79, 0x18, 0x00},
        {0xF0, 0xC5, 0xF8, 0x77}};
    for (const auto& b : refused) {
        // Zero-filled to the full instruction length, so looking ahead past a short row stays
        // inside the array.
        unsigned char bytes[maxInstructionLength] = {};
        std::copy(b.begin(), b.end(), bytes);
        ia32_instruction insn;
        EXPECT_FALSE(ia32_decode_prefixes(bytes, insn, true)) << int(b[0]) << " " << int(b[1]);
    }
    const unsigned char allowed[maxInstructionLength] = {0x2E, 0x67, 0xC5, 0xF8, 0x77};
    ia32_instruction insn;
    ASSERT_TRUE(ia32_decode_prefixes(allowed, insn, true));
    // 2E, 67 and the two VEX bytes; the opcode 77 is not counted.
    EXPECT_EQ(insn.prf.count, 4u);
    EXPECT_EQ(insn.prf.vexKind, 1);
}

// True does not mean a REX byte was found, only that none was dropped; count tells the two apart.
// A dropped byte leaves count at 0, so counting it, as the table above expects for 48 66, falls to
// the caller.
TEST(PrefixStage, DecodeRexAnswers) {
    struct RexCase {
        unsigned char bytes[2];
        bool answer;
        unsigned count;
    };
    const RexCase cases[] = {
        {{0x90, 0x90}, true, 0},  // no REX byte: nothing changes
        {{0x48, 0x89}, true, 1},  // kept and counted
        {{0x48, 0x66}, false, 0}, // superseded by a legacy prefix
        {{0x48, 0x41}, false, 0}, // superseded by another REX byte
        {{0x48, 0xC4}, false, 0}, // dropped before a VEX prefix
    };
    for (const RexCase& c : cases) {
        ia32_prefixes prf;
        EXPECT_EQ(ia32_decode_rex(c.bytes, prf, nullptr), c.answer) << int(c.bytes[1]);
        EXPECT_EQ(prf.count, c.count) << int(c.bytes[1]);
    }
}

TEST(PrefixStage, OperandSizeCode) {
    struct SizeCase {
        std::initializer_list<unsigned> bytes;
        // The scale differs by kind: 1, 2 and 4 stand for 16, 32 and 64 bits, but 16, 32 and 64
        // for vectors of 128, 256 and 512 bits.
        unsigned size;
    };
    const SizeCase cases[] = {
        {{0x89, 0xC0}, 2},
        {{0x66, 0x89, 0xC0}, 1},
        {{0x48, 0x89, 0xC0}, 4},
        {{0x66, 0x48, 0x89, 0xC0}, 4}, // REX.W wins over 66
        {{0xC5, 0xF8, 0x10, 0xC1}, 16},
        {{0xC5, 0xFC, 0x10, 0xC1}, 32},
        {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC1}, 64},
    };
    for (const SizeCase& c : cases) {
        x86test::Window w(c.bytes);
        ia32_instruction insn;
        ASSERT_TRUE(ia32_decode_prefixes(w.bytes, insn, true));
        EXPECT_EQ(getOperSz(insn.prf), c.size) << x86test::hex(c.bytes);
    }
}

// The failure shows in a null entry and the ILLEGAL type, while size is 1, so a caller stepping by
// size still moves forward.
TEST(PrefixStage, IllFormedPrefixFailsTheDecodeWithLengthOne) {
    x86test::Decoded d({0x62, 0xFD, 0x7C, 0x48, 0x10, 0xC1}, true);
    EXPECT_EQ(d.insn.entry, nullptr);
    EXPECT_EQ(d.insn.legacyType, ILLEGAL);
    EXPECT_EQ(d.insn.size, 1u);
}

// The third argument matters after 0F 38 and 0F 3A, where it is the opcode; the other calls pass
// 0.
TEST(PrefixStage, SseOpcodeQuestion) {
    EXPECT_TRUE(is_sse_opcode(0x0F, 0x10, 0));
    EXPECT_TRUE(is_sse_opcode(0x0F, 0x38, 0x00));
    EXPECT_FALSE(is_sse_opcode(0x0F, 0x38, 0xF2));
    EXPECT_TRUE(is_sse_opcode(0x0F, 0x3A, 0x0F));
    EXPECT_FALSE(is_sse_opcode(0x0F, 0x3A, 0x00));
    EXPECT_FALSE(is_sse_opcode(0x0F, 0xA4, 0));
    EXPECT_FALSE(is_sse_opcode(0x10, 0x10, 0));
}

} // namespace
