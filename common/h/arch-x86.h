#ifndef TRAVEX_COMMON_ARCH_X86_H
#define TRAVEX_COMMON_ARCH_X86_H

// Table-driven x86 and x86-64 decoder: prefixes, the opcode-table walk, the x87 path and the
// byte counting of ModR/M, SIB, displacement and immediates.
//
// Input safety: the decoder reads at most 15 bytes from the pointer it is given (the longest
// instruction the architecture allows); anything longer, and anything the tables reject,
// decodes as illegal (no row, legacyType ILLEGAL), never as an assertion.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "entryIDs.h"
#include "arch-x86-flags.h"

// Byte positions of an instruction's parts, for the relocation code outside the decoder.
struct ia32_locations {
    int numPrefixes = 0;
    unsigned opcodeSize = 0;
    unsigned opcodePosition = 0;
    unsigned dispSize = 0;
    unsigned dispPosition = 0;
    unsigned immCount = 0;
    unsigned modrmPosition = 0;
    unsigned modrmOperand = 0;
    unsigned char modrmByte = 0;
    unsigned char modrmMod = 0;
    unsigned char modrmRm = 0;
    unsigned char modrmReg = 0;
    unsigned char sibByte = 0;
    unsigned sibPosition = 0;
    int rexPosition = -1;
    unsigned char rexByte = 0;
    unsigned char rexW = 0;
    unsigned char rexR = 0;
    unsigned char rexX = 0;
    unsigned char rexB = 0;
    unsigned addressSize = 0;
    unsigned immPosition[2] = {0, 0};
    unsigned immSize[2] = {0, 0};
};

namespace NS_x86 {

// The longest instruction the architecture allows; the decoder never reads beyond it.
constexpr unsigned maxInstructionLength = 15;

// Capability bits of ia32_decode.
enum : unsigned {
    CAP_MEMACCESS = 0x10,
    CAP_CONDITION = 0x20
};

// Next-table kinds of a row.
enum : unsigned {
    t_ill = 0,
    t_twoByteMap = 2,
    t_threeByteMap = 3,
    t_threeByteMap2 = 4,
    t_fpuMap = 6,
    t_groupMap = 7,
    t_sseMap = 8,
    t_sseMapMult = 9,
    t_sseMapBis = 10,
    t_sseMapBisMult = 11,
    t_sseMapTer = 12,
    t_sseMapTerMult = 13,
    t_grpsse = 14,
    t_3dnow = 15,
    t_vex2Map = 16,
    t_vexWMap = 17,
    t_sseVexMult = 18,
    t_fma4Map = 19,
    t_XOP8_W = 20,
    t_XOP9_W = 21,
    t_groupSplit = 22, // a group row's forms told apart by ModR/M.mod and the mandatory prefix
    t_done = 99
};

// Addressing methods (the manuals' operand letters).
enum : unsigned {
    am_none = 0,
    am_A = 1, am_B, am_C, am_D, am_E, am_F, am_G, am_H, am_I, am_J, am_L, am_M, am_N, am_O,
    am_P, am_Q, am_R, am_S, am_T, am_U,
    am_UM = 23, am_V = 24, am_W = 25, am_X = 26, am_Y = 27, am_reg = 28,
    am_allgprs = 31, am_regpair = 32, am_one = 33, am_RM = 34,
    am_K_vvvv = 35, am_K_reg = 36, am_K_rm = 37,
    am_last = 43
};

// Operand types (the manuals' operand-type suffixes).
enum : unsigned {
    op_a = 1, op_b, op_c, op_d, op_dq, op_p, op_pd, op_pi, op_ps, op_q, op_qq, op_s, op_sd,
    op_ss, op_si, op_v, op_w, op_y, op_z, op_lea, op_allgprs, op_512,
    op_fs = 23, op_fd = 24, op_fenv = 25,
    op_edxeax = 27, op_ecxebx = 28,
    // The 48- and 64-byte operands (the manuals' m384 and m512: key-locker handles and
    // movdir64b's and enqcmd's 64-byte stores), and the handle of the wide key-locker
    // forms, m384 with ModR/M.reg 0 and 1 and m512 with 2 and 3 (sized by the operand
    // stage, which sees the ModR/M byte).
    op_m384 = 29, op_m512 = 30, op_klwide = 31,
    // Memory types of VEX and EVEX forms beside the vector ones (dq, ps, pd span the vector
    // length there): o a fixed 16 bytes; hx, qx, ox a half, a quarter, an eighth of the
    // vector; dup a quadword at 128 bits and the whole vector at 256 and 512 (movddup);
    // e one element, 8 bytes with W and 4 without; dqe the vector, read or written one
    // element at a time (compress, expand), whose 8-bit displacement counts elements; dqbw
    // the same with byte elements, words with W (the byte and word compress and expand).
    op_o = 32, op_hx = 33, op_qx = 34, op_ox = 35, op_dup = 36, op_e = 37, op_dqe = 38,
    op_dqbw = 39,
    // A tile register (tmm0 to tmm7, 1 KiB each) of the matrix instructions.
    op_tmm = 40
};

// Old-type bits.
enum : unsigned {
    IS_CALL = 0x2,
    IS_RET = 0x4,
    IS_RETF = 0x8,
    IS_JUMP = 0x10,
    IS_JCC = 0x20,
    ILLEGAL = 0x40,
    PRIVILEGED = 0x80,
    IMM16_POP = 0x100,
    IS_NOP = 0x200,
    REL_B = 0x400,
    REL_W = 0x800,
    REL_D = 0x1000,
    REL_X = 0x2000,
    INDIR = 0x4000,
    PTR_WW = 0x8000,
    PTR_WD = 0x10000,
    PTR_WX = 0x20000,
    REL_D_DATA = 0x40000,
    PREFIX_INST = 0x100000,
    PREFIX_SEG = 0x200000,
    PREFIX_OPR = 0x400000,
    PREFIX_ADDR = 0x800000,
    PREFIX_REX = 0x1000000,
    PREFIX_OPCODE = 0x2000000,
    PREFIX_VEX2 = 0x4000000,
    PREFIX_VEX3 = 0x8000000,
    PREFIX_EVEX = 0x10000000
};

// Operand-semantics patterns (low 17 bits of a row's semantics).
enum : unsigned {
    sNONE = 0, s1R, s1W, s1RW, s1R2R, s1W2R, s1RW2R, s1RW2RW, s1W2R3R, s1W2W3R, s1W2RW3R,
    s1R2RW, s1W2RW, s1W2R3RW, s1RW2R3R, s1RW2RW3R, s1RW2R3RW, s1R2R3R, s1W2R3R_imm8,
    s1RW2R3R_imm8
};

// Semantics qualifiers (semantics >> 17).
enum : unsigned {
    q_none = 0, q_nt, q_prefetch_nta, q_prefetch_t0, q_prefetch_t1, q_prefetch_t2,
    q_prefetch_amd, q_prefetch_amdw, q_call, q_ret_near, q_ret_far, q_iret, q_enter,
    q_leave, q_xlat, q_io, q_segdesc, q_cond, q_cmpxch, q_cmpxch8b, q_call_indir,
    q_jump_indir, q_fxsave, q_fxrstor, q_clflush, q_rep, q_scas, q_cmps,
    // The register of ModR/M.reg holds the address of a 64-byte destination (movdir64b).
    q_regdest
};

constexpr unsigned semanticsPatternMask = 0x1FFFF;

// Bits 16 to 18 of a row's implicitOperands mark operands 1 to 3 as implicit (not written in
// assembler syntax). This bit marks a memory access that no operand of the row shows: the
// stack slots of push, pop, call, ret and their kin, the table byte of xlat, the masked
// store of maskmovq and (v)maskmovdqu through rDI.
constexpr uint32_t implicitMemoryAccess = 0x100000;
// And this one a register-or-memory operand of the operand size that is 64 bits wide in 64-bit
// mode without REX.W: that of the near branches, push and pop (16 bits under 66), and of
// vmread and vmwrite (which take no 66).
constexpr uint32_t modeWidthOperand = 0x200000;
// The instruction has only the register form, or only the memory form, of its ModR/M operand;
// the other form is no instruction.
constexpr uint32_t registerFormOnly = 0x400000;
constexpr uint32_t memoryFormOnly = 0x800000;
// The instruction refuses the 66, F2 and F3 prefixes.
constexpr uint32_t refusesPrefixes = 0x1000000;
// The vector lengths a VEX, EVEX or XOP form lacks: bit n refuses VEX.L or EVEX L'L n
// (with EVEX.b a register form's L'L is a rounding mode and not checked).
constexpr uint32_t vexRefusesLength0 = 0x1;
constexpr uint32_t vexRefusesLength1 = 0x2;
constexpr uint32_t evexRefusesLength2 = 0x4;
constexpr uint32_t vexLengthBits = vexRefusesLength0 | vexRefusesLength1 | evexRefusesLength2;
// An EVEX form whose memory operand takes no broadcast, or whose register form takes no
// rounding or exception suppression: EVEX.b makes it no instruction.
constexpr uint32_t evexNoBroadcast = 0x8;
constexpr uint32_t evexNoRounding = 0x10;
// One whose register form takes a rounding mode in 64-bit mode only (vcvtsi2sd from a 64-bit
// register: elsewhere W 1 is W 0, whose conversion is exact).
constexpr uint32_t evexRoundingIn64Only = 0x8000;
// An EVEX form that takes no write mask (aaa must be 0), or one that needs one (the gathers
// and scatters).
constexpr uint32_t evexNoMask = 0x20;
constexpr uint32_t evexNeedsMask = 0x40;
// An EVEX form of one W only, on rows that VEX forms of any W share.
constexpr uint32_t evexW0Only = 0x80;
constexpr uint32_t evexW1Only = 0x100;
// A gather or scatter, whose memory operand has a vector index (VSIB); and a gather, whose
// destination, index and (VEX) mask must be distinct registers.
constexpr uint32_t vsibAddressing = 0x200;
constexpr uint32_t gatherDistinctRegisters = 0x400;
// The tile instructions' ModR/M rules: the configuration loads and stores take ModR/M.reg 0
// and tilerelease the register form C0 only; tilezero names its tile in ModR/M.reg (r/m 0);
// the tile loads and stores address memory through a SIB byte; the dot products take three
// distinct tiles. Only tiles 0 to 7 exist.
constexpr uint32_t tileConfiguration = 0x800;
constexpr uint32_t tileZero = 0x1000;
constexpr uint32_t tileMemory = 0x2000;
constexpr uint32_t tileDotProduct = 0x4000;
constexpr uint32_t tileBits = tileConfiguration | tileZero | tileMemory | tileDotProduct;
// A VEX or EVEX form of one W only; the other W is no instruction.
constexpr uint32_t vexW0Only = 0x8000000;
constexpr uint32_t vexW1Only = 0x10000000;
// A VEX or EVEX form that names no register in vvvv: vvvv (and EVEX V') must be 1111.
constexpr uint32_t vexNoVvvv = 0x20000000;
// One whose register form names a register in vvvv and whose memory form does not.
constexpr uint32_t vexVvvvInRegisterForm = 0x40000000;
// One that names a mask register in vvvv: in 64-bit mode vvvv is below 8.
constexpr uint32_t vexVvvvMaskRegister = 0x80000;
// The bits that make some forms of a row no instruction (excludedForm).
constexpr uint32_t excludedFormBits = registerFormOnly | memoryFormOnly | refusesPrefixes |
                                      vexLengthBits | evexNoBroadcast | evexNoRounding |
                                      evexRoundingIn64Only |
                                      evexNoMask | evexNeedsMask | evexW0Only | evexW1Only |
                                      vsibAddressing | gatherDistinctRegisters | tileBits |
                                      vexW0Only |
                                      vexW1Only | vexNoVvvv | vexVvvvInRegisterForm |
                                      vexVvvvMaskRegister;
constexpr unsigned semanticsQualifierShift = 17;

// Fixed registers named by am_reg rows. The decoder only stores and copies these codes; the
// lower-case e names follow the operand size (eAX is AX, EAX or RAX).
enum : unsigned {
    r_eAX = 1, r_eCX, r_eDX, r_eBX, r_eSP, r_eBP, r_eSI, r_eDI,
    r_AL, r_CL, r_DL, r_BL, r_AH, r_CH, r_DH, r_BH,
    r_AX, r_DX,
    r_DS, r_ES, r_FS, r_GS, r_CS, r_SS,
    r_ST0, r_ST1,
    r_XMM0
};

struct ia32_operand {
    unsigned addressingMethod;
    unsigned operandType;
};

struct ia32_prefixes;

// One opcode record.
struct ia32_entry {
    uint32_t id;
    uint32_t nextTable;
    uint8_t tableIndex;
    uint8_t hasModRM;
    ia32_operand operands[3];
    ia32_operand extraOperand;
    uint32_t legacyType;
    uint32_t semantics;
    uint32_t implicitOperands;
    // The mnemonic where the identity names another instruction or none (nullptr: the
    // identity's own).
    const char* rowName;

    // Identity of a final row; with loc, groups 4 and 13 and the generic x87 and 3DNow!
    // rows resolve to their real identity.
    entryID getID(ia32_locations* loc = nullptr) const;
    // Mnemonic of a final row, or nullptr.
    const char* name(ia32_locations* loc = nullptr) const;
    // Flags the row's instruction reads and writes (arch-x86-flags.cpp).
    bool flagsUsed(flagSet& read, flagSet& written, ia32_locations* loc = nullptr) const;
};

struct ia32_condition {
    bool is = false;
    int tttn = 0;
};

struct ia32_memacc {
    bool is = false;
    bool read = false;
    bool write = false;
    bool nt = false;
    bool prefetch = false;
    int addr_size = 0;
    long imm = 0;
    int scale = 0;
    int regs[2] = {-1, -1};
    int size = 0;
    int repKind = 0;
    int prefetchLevel = 0;
    int prefetchState = 0;

    void print();
};

struct ia32_prefixes {
    unsigned count = 0;
    unsigned char prfx[5] = {0, 0, 0, 0, 0};
    unsigned char opcodePrefix = 0;
    bool vexPresent = false;
    bool xop = false;
    int vexKind = 0;
    unsigned char vexBytes[5] = {0, 0, 0, 0, 0};
    int vexColumn = -1;
    int vvvv = -1;
    int vexL = -1;
    int vexPP = -1;
    int vexMap = -1;
    int vexW = -1;
    int evexVprime = 0;
    int vexR = 0;
    int evexRprime = 0;
    int vexX = 0;
    int vexB = 0;
    int evexAAA = 0;
};

struct ia32_instruction {
    unsigned size = 0;
    ia32_prefixes prf;
    ia32_memacc* mac = nullptr;
    ia32_condition* cond = nullptr;
    const ia32_entry* entry = nullptr;
    ia32_locations* loc = nullptr;
    unsigned legacyType = 0;
    bool ripRelativeData = false;

    // The flag table, built on first use (arch-x86-flags.cpp).
    static const flagTable& getFlagTable();
    static void initFlagTable(flagTable& table);

    ia32_instruction() = default;
    ia32_instruction(ia32_memacc* m, ia32_condition* c = nullptr, ia32_locations* l = nullptr)
        : mac(m), cond(c), loc(l) {}
};

// The tables. Rows are generated from the opcode listing at build time and never change.
extern const ia32_entry oneByteMap[256];
extern const ia32_entry twoByteMap[256];
extern const ia32_entry threeByteMap[256];
extern const ia32_entry threeByteMap2[256];
extern const ia32_entry groupMap[14][8];
extern const ia32_entry groupMap2[11][2][8];
extern const ia32_entry fpuMap[8][2][8];
extern const ia32_entry sseMap[134][4];
extern const ia32_entry sseMapMult[211][3];
extern const ia32_entry sseMapBis[165][5];
extern const ia32_entry sseMapBisMult[167][3];
extern const ia32_entry sseMapTer[72][3];
extern const ia32_entry sseMapTerMult[54][3];
extern const ia32_entry sseVexMult[16][4];
extern const ia32_entry ssegrpMap[10][2];
extern const ia32_entry ssegrpMap_VEX[10][2];
extern const ia32_entry vexWMap[169][2];
extern const ia32_entry vex2Map[1][2];
extern const ia32_entry fma4Map[6][2];
extern const ia32_entry XOP8[256];
extern const ia32_entry XOP9[256];
extern const ia32_entry XOPA[256];
extern const ia32_entry XOP8_W[2][2];
extern const ia32_entry XOP9_W[1][2];
// Group rows whose memory and register forms, and whose forms under the mandatory prefixes,
// are different instructions: row, (ModR/M.mod is 3 ? 1 : 0), column as in sseMap.
extern const ia32_entry groupSplit[12][2][4];
extern const ia32_entry invalid;
extern const ia32_entry seg_mov;
extern const ia32_entry movsxd;
// The register forms of 0F 01 (ModR/M C0 to FF but smsw and lmsw), without a mandatory
// prefix and under 66, F3 and F2.
extern const ia32_entry group10Register;
extern const ia32_entry group10Register66;
extern const ia32_entry group10RegisterF3;
extern const ia32_entry group10RegisterF2;

// Flag facts of rows without an identity of their own (adcx, adox, rdseed, the VMX forms...),
// keyed by the row: bits OF, SF, ZF, AF, PF, CF, TF, IF, DF, NT, RF from bit 0 up.
struct ia32_rowFlags {
    const ia32_entry* row;
    unsigned read;
    unsigned written;
};
extern const ia32_rowFlags rowFlagFacts[];
extern const unsigned rowFlagFactCount;

extern const unsigned char sse_prefix[256];
extern const unsigned char sse_prefix_bis[256];
extern const unsigned char sse_prefix_ter[256];
extern const int vex3_simdop_convert[3][4];
extern const unsigned char gap_initial_bytes[256];
// Rows of vexWMap that EVEX only, or VEX only, reaches, and those that need pp 66.
extern const unsigned char vexWMapEvexOnly[169];
extern const unsigned char vexWMapVexOnly[169];
extern const unsigned char vexWMapPP66[169];
// Rows of sseMapBis whose VEX forms exist in 64-bit mode only.
extern const unsigned char sseMapBisVexMode64[165];

// Mnemonics of the x86 identities and the names of the repeat prefixes, built at load.
extern const std::unordered_map<entryID, std::string>& entryNames_BRN;
extern const std::unordered_map<prefixEntryID, std::string>& prefixEntryNames_BRN;

// Decodes one instruction at addr (at most 15 bytes are read). The caller clears the record
// and supplies mac (three cleared records) for CAP_MEMACCESS and cond for CAP_CONDITION.
ia32_instruction& ia32_decode(unsigned capabilities, const unsigned char* addr,
                              ia32_instruction& instruct, bool mode64);

// The prefix stage: true when the prefixes are well formed.
bool ia32_decode_prefixes(const unsigned char* addr, ia32_instruction& instruct, bool mode64);

// REX handling of the byte at addr (64-bit mode): false when the REX byte is superseded.
bool ia32_decode_rex(const unsigned char* addr, ia32_prefixes& prf, ia32_locations* loc);

// The 3DNow! operation that the byte after the operands names, or null for a byte that names none.
const char* amd3dnowName(int suffix);

bool is_sse_opcode(unsigned char b0, unsigned char b1, unsigned char b2);
// The mandatory prefix that selects among an opcode's prefix columns: the record's opcode
// prefix, or an F2 or F3 that a later 66 left in the repeat group before an SSE opcode.
// b0 to b2 are the opcode bytes.
unsigned char ia32_mandatory_prefix(const ia32_prefixes& prf, unsigned char b0, unsigned char b1,
                                    unsigned char b2);

// The gathers and scatters, whose SIB index is a vector register.
bool vsibRow(const ia32_entry& row);

// Operand-size code: 1 (16-bit), 2 (32-bit), 4 (64-bit); the vector length with VEX.
unsigned getOperSz(const ia32_prefixes& prf);

void ia32_set_mode_64(bool);

// The opcode-table walk from the first opcode byte at addr (instruct.size holds the prefix
// bytes before it): 0 final row, positive when the x87 path decoded everything, -1 illegal.
int ia32_decode_opcode(unsigned capabilities, const unsigned char* addr,
                       ia32_instruction& instruct, const ia32_entry** result, bool mode64);

// The x87 path: escape byte opcode (D8 to DF), addr at its ModR/M byte.
ia32_instruction& ia32_decode_FP(unsigned opcode, const ia32_prefixes& prf,
                                 const unsigned char* addr, ia32_instruction& instruct,
                                 const ia32_entry* entry, ia32_memacc* mac, bool mode64);

// Operand bytes after the opcode at addr; adds them to instruct.size.
unsigned ia32_decode_operands(const ia32_prefixes& prf, const ia32_entry& row,
                              const unsigned char* addr, ia32_instruction& instruct,
                              ia32_memacc* mac, bool mode64);

// The ModR/M byte at addr: the number of SIB and displacement bytes after it (at most 5
// bytes after addr are read).
unsigned ia32_decode_modrm(unsigned addrSize, const unsigned char* addr, ia32_memacc* access,
                           const ia32_prefixes* prf, ia32_locations* loc, bool mode64);

// Bytes of an operand type at operand-size code operandSize.
unsigned type2size(unsigned type, unsigned operandSize);

} // namespace NS_x86

#endif
