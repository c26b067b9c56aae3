// The opcode tables and the identity names: properties every row must have, and the names
// that printing relies on.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "X86TestSupport.h"

using namespace NS_x86;

namespace {

// Runs a check over the rows of the tables listed here, passing each row with its table's name so
// that a failure can say where it came from. Multi-dimensional tables are walked as one flat run
// of rows. A table left out of the list is silently skipped by the tests built on this helper.
void forEachRow(const std::function<void(const ia32_entry&, const char*)>& visit) {
    auto flat = [&](const ia32_entry* rows, size_t n, const char* table) {
        for (size_t i = 0; i < n; ++i)
            visit(rows[i], table);
    };
// A macro rather than a function because sizeof needs the array itself, not a pointer, and #table
// needs its spelling. Dividing the whole size by one entry counts rows across all dimensions, so a
// [4][8] table gives 32.
#define TRAVEX_VISIT(table) flat(reinterpret_cast<const ia32_entry*>(table), sizeof(table) / sizeof(ia32_entry), #table)
    TRAVEX_VISIT(oneByteMap);
    TRAVEX_VISIT(twoByteMap);
    TRAVEX_VISIT(threeByteMap);
    TRAVEX_VISIT(threeByteMap2);
    TRAVEX_VISIT(groupMap);
    TRAVEX_VISIT(groupMap2);
    TRAVEX_VISIT(fpuMap);
    TRAVEX_VISIT(sseMap);
    TRAVEX_VISIT(sseMapMult);
    TRAVEX_VISIT(sseMapBis);
    TRAVEX_VISIT(sseMapBisMult);
    TRAVEX_VISIT(sseMapTer);
    TRAVEX_VISIT(sseMapTerMult);
    TRAVEX_VISIT(sseVexMult);
    TRAVEX_VISIT(ssegrpMap);
    TRAVEX_VISIT(ssegrpMap_VEX);
    TRAVEX_VISIT(vexWMap);
    TRAVEX_VISIT(vex2Map);
    TRAVEX_VISIT(fma4Map);
    TRAVEX_VISIT(XOP8);
    TRAVEX_VISIT(XOP9);
    TRAVEX_VISIT(XOPA);
    TRAVEX_VISIT(XOP8_W);
    TRAVEX_VISIT(XOP9_W);
    TRAVEX_VISIT(groupSplit);
#undef TRAVEX_VISIT
    // These are single entries, not arrays, so they are visited directly.
    visit(invalid, "invalid");
    visit(seg_mov, "seg_mov");
    visit(movsxd, "movsxd");
}

// A method missing from this switch would escape both the one-operand limit and the hasModRM check
// below.
bool readsModrm(unsigned am) {
    switch (am) {
    case am_E: case am_M: case am_Q: case am_UM: case am_W: case am_RM: case am_K_rm:
        return true;
    default:
        return false;
    }
}

TEST(Tables, EveryRowIsWellFormed) {
    // The accepted nextTable values have gaps (1 and 5, for example), so this is a set rather than
    // a range. A new kind of table must be added here.
    const std::set<unsigned> kinds = {0, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 99};
    forEachRow([&](const ia32_entry& row, const char* table) {
        SCOPED_TRACE(std::string(table) + " row of identity " + std::to_string(row.id));
        EXPECT_TRUE(kinds.count(row.nextTable));
        EXPECT_LE(row.id, unsigned(e_x86_last));
        // Two operands read from the ModR/M byte would count its SIB and displacement twice.
        int modrmOperands = 0;
        bool ended = false;
        for (const ia32_operand& op : row.operands) {
            // The first am_none ends the operand list. A row with operands E, none, G fails at G,
            // because the flag is already set.
            if (op.addressingMethod == am_none) {
                ended = true;
                continue;
            }
            EXPECT_FALSE(ended) << "an operand after the end of the list";
            EXPECT_LE(op.addressingMethod, unsigned(am_last));
            EXPECT_NE(op.addressingMethod, unsigned(am_N));
            modrmOperands += readsModrm(op.addressingMethod);
            // These four methods are exempt from the operand type check, as are rows that lead to
            // or sit in fpuMap. The name is compared as a std::string because comparing two char
            // pointers would compare addresses.
            if (op.addressingMethod != am_reg && op.addressingMethod != am_one &&
                op.addressingMethod != am_allgprs && op.addressingMethod != am_regpair &&
                row.nextTable != t_fpuMap && table != std::string("fpuMap")) {
                EXPECT_TRUE((op.operandType >= op_a && op.operandType <= op_512 &&
                             op.operandType != op_c && op.operandType != op_si) ||
                            (op.operandType >= op_m384 && op.operandType <= op_klwide) ||
                            (op.operandType >= op_o && op.operandType <= op_tmm));
            }
        }
        EXPECT_LE(modrmOperands, 1);
        // The implication runs one way only: a row may set hasModRM without having such an
        // operand.
        if (modrmOperands) {
            EXPECT_EQ(row.hasModRM, 1);
        }
        if (row.nextTable == t_groupMap || row.nextTable == t_fpuMap) {
            EXPECT_EQ(row.hasModRM, 1);
        }
        if (row.nextTable == t_groupSplit) {
            EXPECT_EQ(row.hasModRM, 1);
            // tableIndex picks the outer dimension of groupSplit, so the bound counts outer
            // elements, not single entries as in forEachRow.
            EXPECT_LT(row.tableIndex, sizeof(groupSplit) / sizeof(groupSplit[0]));
        }
        // The split forms are final: nothing after them selects by ModR/M or prefix again.
        if (table == std::string("groupSplit")) {
            EXPECT_TRUE(row.nextTable == t_done || row.nextTable == t_ill);
        }
    });
}

TEST(Tables, OldTypeBitsSitOnlyOnControlTransfersAndNops) {
    // Masking with the complement leaves only bits outside this list, so one stray bit makes the
    // result nonzero.
    const unsigned rowBits = IS_CALL | IS_RET | IS_RETF | IS_JUMP | IS_JCC | PRIVILEGED |
                             IMM16_POP | IS_NOP | REL_B | REL_X | INDIR | PTR_WX;
    forEachRow([&](const ia32_entry& row, const char* table) {
        EXPECT_EQ(row.legacyType & ~rowBits, 0u) << table << " identity " << row.id;
    });
    // Conditional jumps are checked for exact equality: 70 to 7F take an 8-bit displacement, and
    // 0F 80 to 0F 8F the longer one.
    for (unsigned op = 0x70; op <= 0x7F; ++op)
        EXPECT_EQ(oneByteMap[op].legacyType, IS_JCC | REL_B) << op;
    for (unsigned op = 0x80; op <= 0x8F; ++op)
        EXPECT_EQ(twoByteMap[op].legacyType, IS_JCC | REL_X) << op;
}

TEST(Tables, PrefixBytesHaveIllegalRows) {
    // The six segment overrides, operand size, address size, lock and the two repeat prefixes.
    for (unsigned op : {0x26u, 0x2Eu, 0x36u, 0x3Eu, 0x64u, 0x65u, 0x66u, 0x67u, 0xF0u, 0xF2u,
                        0xF3u}) {
        EXPECT_EQ(oneByteMap[op].nextTable, unsigned(t_ill)) << op;
        EXPECT_EQ(oneByteMap[op].id, unsigned(No_Entry)) << op;
    }
}

TEST(Tables, FifthColumnOfTheBisTableIsNeverSelected) {
    // The reference keeps each row's array type, so row[4] is its fifth column.
    for (const auto& row : sseMapBis)
        EXPECT_EQ(row[4].nextTable, unsigned(t_ill));
}

TEST(Tables, SimdColumnsOfVexMaps) {
    EXPECT_EQ(vex3_simdop_convert[0][2], 1);
    EXPECT_EQ(vex3_simdop_convert[2][2], -1);
    EXPECT_EQ(vex3_simdop_convert[2][3], 2);
}

TEST(Tables, SizesOfOperandTypes) {
    struct SizeCase {
        unsigned type, os, size;
    };
    // The second number is the operand size attribute: 1, 2 and 4 stand for 16, 32 and 64 bits.
    // op_v grows through 2, 4 and 8 bytes, while op_z stops at 4. op_lea is 0 because lea computes
    // an address without accessing memory.
    const SizeCase cases[] = {
        {op_a, 2, 8},   {op_b, 4, 1},    {op_d, 1, 4},   {op_dq, 2, 16},   {op_p, 2, 6},
        {op_p, 1, 4},   {op_pi, 2, 8},   {op_q, 2, 8},   {op_qq, 2, 32},   {op_s, 2, 6},
        {op_v, 1, 2},   {op_v, 2, 4},    {op_v, 4, 8},   {op_w, 4, 2},     {op_y, 4, 8},
        {op_y, 2, 4},   {op_z, 1, 2},    {op_z, 4, 4},   {op_lea, 2, 0},   {op_allgprs, 2, 32},
        {op_512, 2, 512}, {op_m384, 2, 48}, {op_m384, 4, 48}, {op_m512, 1, 64},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(type2size(c.type, c.os), c.size) << c.type << " at " << c.os;
}

TEST(Names, MnemonicsOfIdentities) {
    struct NameCase {
        unsigned id;
        const char* text;
    };
    // Raw numbers pin the identity values themselves, so an enumerator inserted in the middle
    // shows up here. Identities may share a mnemonic, as 0 and 2 do.
    const NameCase cases[] = {
        {0, "jb"}, {2, "jb"}, {12, "jnb"}, {14, "jnb"}, {56, "No_Entry"}, {533, "shl/sal"},
        {606, "vblendpd"}, {1190, "[FIXME: GENERIC FPU INSN]"},
        {1191, "[FIXME: GENERIC 3DNow INSN]"}, {1192, "getsec"}, {46, "ret far"},
        {257, "int 3"}, {1055, "vpcmov"}, {153, "e_vpperm"},
    };
    for (const NameCase& c : cases) {
        auto found = entryNames_BRN.find(static_cast<entryID>(c.id));
        // Must stop the test, since the next line dereferences the iterator.
        ASSERT_NE(found, entryNames_BRN.end()) << c.id;
        EXPECT_EQ(found->second, c.text) << c.id;
    }
}

TEST(Names, IdentitiesWithoutMnemonic) {
    std::set<unsigned> none = {1, 4, 9, 10, 11, 13, 26, 27, 31, 33, 35, 36, 55, 138, 157, 168,
                               189, 217, 230, 271, 280, 301, 302, 324, 325, 418, 442, 496, 508,
                               510, 511, 536, 562, 579, 608, 1121, 1122, 1171, 1172, 1173, 1174,
                               1180};
    // Checks both directions, with the last identity included: 1 is listed and must have no name,
    // while 2 is not listed and must have one.
    for (unsigned id = 0; id <= e_x86_last; ++id)
        EXPECT_EQ(entryNames_BRN.count(static_cast<entryID>(id)), none.count(id) ? 0u : 1u)
            << id;
}

TEST(Names, RepeatPrefixes) {
    EXPECT_EQ(prefixEntryNames_BRN.at(prefix_rep), "REP");
    EXPECT_EQ(prefixEntryNames_BRN.at(prefix_repnz), "REPNZ");
    EXPECT_EQ(prefixEntryNames_BRN.count(prefix_none), 0u);
}

TEST(Names, RowNamesFollowTheirIdentity) {
    EXPECT_STREQ(oneByteMap[0x00].name(), "add");
    EXPECT_STREQ(oneByteMap[0x0F].name(), "No_Entry");
    // 0F FF: the row names an identity that the name table leaves without one.
    EXPECT_STREQ(sseMap[115][0].name(), "ud0");
    EXPECT_EQ(entryNames_BRN.count(e_ud0), 0u);
    EXPECT_EQ(fpuMap[3][1][4].getID(), e_fp_generic);
    // The same row answers differently without locations: No_Entry for null, the generic 3DNow
    // identity when locations are passed.
    EXPECT_EQ(twoByteMap[0x0F].getID(nullptr), No_Entry);
    ia32_locations loc;
    EXPECT_EQ(twoByteMap[0x0F].getID(&loc), e_3dnow_generic);
    EXPECT_EQ(oneByteMap[0xD9].getID(&loc), e_fp_generic);
    // C1 is a shift group whose operation comes from the ModR/M reg field, and 5 selects shr. The
    // field must be set before the two lookups below.
    loc.modrmReg = 5;
    EXPECT_EQ(oneByteMap[0xC1].getID(&loc), e_shr);
    EXPECT_STREQ(oneByteMap[0xC1].name(&loc), "shr");
}

} // namespace
