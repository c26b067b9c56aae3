#ifndef OMBER_SEMANTICS_INSTRUCTION_ENUMS_POWERPC_H
#define OMBER_SEMANTICS_INSTRUCTION_ENUMS_POWERPC_H

// PowerPC instruction kinds of the semantics layer: the key of the PowerPC dispatcher's
// processor table and the result of the conversion from instruction identities. The record
// form of a mnemonic (the one that sets condition register field 0, written with a '.') has
// the kind one above its plain form. 0 is no kind: the instruction has no semantics.
// The kinds count the mnemonics in alphabetical order, each followed by its record and
// overflow forms where it has them (mulhwu. 313, mulld 314 ... mulli 318, mullw 319, mullw.
// 320, ...), so a class that serves an immediate and a register form (mulli and mullw, cmpl
// and cmpli) has neighbouring keys.
//
// Only the kinds that have a processor are named; a name with a number is a kind whose
// mnemonic is settled by the conversion when it maps an identity to it.

namespace omber {
namespace BinaryAnalysis {

enum PowerpcInstructionKind : unsigned {
    powerpc_unknown_instruction = 0,
    powerpc_add = 1,
    powerpc_addc = 5,
    powerpc_adde = 9,
    powerpc_addi = 13,
    powerpc_addic = 14,
    powerpc_addic_record = 15,
    powerpc_addis = 16,
    powerpc_addme = 17,
    powerpc_addze = 21,
    powerpc_and = 25,
    powerpc_and_record = 26,
    powerpc_andc = 27,
    powerpc_andc_record = 28,
    powerpc_andi_record = 29,
    powerpc_andis_record = 30,
    powerpc_b = 31,
    powerpc_ba = 32,
    powerpc_bl = 33,
    powerpc_bla = 34,
    powerpc_bc = 35,
    powerpc_bca = 36,
    powerpc_bcl = 37,
    powerpc_bcla = 38,
    powerpc_bcctr = 39,
    powerpc_bcctrl = 40,
    powerpc_bclr = 41,
    powerpc_bclrl = 42,
    powerpc_cmp = 43,
    powerpc_cmpi = 44,
    powerpc_cmpl = 45,
    powerpc_cmpli = 46,
    powerpc_cntlzw = 49,
    powerpc_divw = 74,
    powerpc_divwu = 78,
    powerpc_move_97 = 97,
    powerpc_move_125 = 125,
    powerpc_lbz = 241,
    powerpc_lbzu = 242,
    powerpc_lbzux = 243,
    powerpc_lbzx = 244,
    powerpc_move_245 = 245,
    powerpc_lha = 258,
    powerpc_lhax = 261,
    powerpc_lhz = 263,
    powerpc_lhzx = 266,
    powerpc_lmw = 267,
    powerpc_move_271 = 271,
    powerpc_move_273 = 273,
    powerpc_lwz = 275,
    powerpc_lwzu = 276,
    powerpc_lwzx = 278,
    powerpc_mfcr = 282,
    powerpc_mfspr = 286,
    powerpc_mtspr = 301,
    powerpc_mulhw = 310,
    powerpc_mulhwu = 312,
    powerpc_mulli = 318,
    powerpc_mullw = 319,
    powerpc_neg = 325,
    powerpc_nor = 329,
    powerpc_or = 331,
    powerpc_or_record = 332,
    powerpc_orc = 333,
    powerpc_ori = 335,
    powerpc_oris = 336,
    powerpc_rldicr_343 = 343,
    powerpc_rldicr_345 = 345,
    powerpc_rldicr_347 = 347,
    powerpc_rlwimi = 351,
    powerpc_rlwinm = 353,
    powerpc_rlwinm_record = 354,
    powerpc_sc = 357,
    powerpc_slw = 362,
    powerpc_srawi = 372,
    powerpc_srw = 374,
    powerpc_stb = 376,
    powerpc_stbx = 379,
    powerpc_sth = 394,
    powerpc_stmw = 399,
    powerpc_stw = 402,
    powerpc_stwcx_record = 404,
    powerpc_stwu = 405,
    powerpc_stwux = 406,
    powerpc_stwx = 407,
    powerpc_subf = 408,
    powerpc_subf_record = 409,
    powerpc_subfc = 412,
    powerpc_subfe = 416,
    powerpc_subfic = 420,
    powerpc_subfze = 425,
    powerpc_xor = 437,
    powerpc_xor_record = 438,
    powerpc_xori = 439,
    powerpc_xoris = 440
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
