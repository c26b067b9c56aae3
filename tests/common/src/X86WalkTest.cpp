// The opcode-table walk and the whole decode: identities, mnemonics, lengths and legality,
// the 64-bit replacements, condition codes, x87 memory sizes and memory-access marks.

#include <gtest/gtest.h>

#include <vector>

#include "X86TestSupport.h"

using namespace NS_x86;
using x86test::Decoded;

namespace {

// One decode with its expected length, identity and mnemonic. Unlike a plain legality check, a row
// can leave parts open: size 0 and a null name mean that the value isn't compared.
struct DecodeCase {
    const char* what;
    // The mode changes the outcome for the same bytes: 63 C1 is arpl with false and movsxd with
    // true.
    bool mode64;
    // A view of an array that lives as long as decodeCases; copying a row doesn't copy the bytes.
    std::initializer_list<unsigned> bytes;
    bool legal;
    // 0 leaves the length unchecked. A nonzero value is compared for illegal rows too: 06 C0 in
    // 64-bit mode must report 1, so the byte after the opcode is not consumed.
    unsigned size;
    // Compared for legal rows alone, since the test returns before it when a row is expected to be
    // illegal.
    entryID id;
    const char* name; // nullptr: not checked; "": no mnemonic
};

// Lengths follow from adding up the parts. A1 with an 8-byte offset is 9 bytes, and 67 before it
// shrinks the offset to 4, giving 6. At the limit, fourteen 66 prefixes and 90 make exactly 15.
// Ten 66 prefixes, 81, ModR/M and SIB make 13, and the 4-byte displacement and 2-byte immediate
// that follow would bring it to 19, so that row is illegal although only 15 bytes are listed.
const DecodeCase decodeCases[] = {
    // 64-bit replacements.
    {"push ES", false, {0x06}, true, 1, e_push, "push"},
    {"06 in 64-bit mode is no instruction", true, {0x06, 0xC0}, false, 1, No_Entry, nullptr},
    {"82 in 64-bit mode is no instruction although it leads to a group", true, {0x82, 0xC0, 0x01},
     false, 1, No_Entry, nullptr},
    {"82 in 32-bit mode", false, {0x82, 0xC0, 0x01}, true, 3, e_add, "add"},
    {"movsxd in 64-bit mode", true, {0x63, 0xC1}, true, 2, e_movsxd, "movsxd"},
    {"arpl in 32-bit mode", false, {0x63, 0xC1}, true, 2, e_arpl, "arpl"},
    {"8C in 64-bit mode", true, {0x8C, 0xD8}, true, 2, e_mov, "mov"},
    {"inc in 32-bit mode", false, {0x40}, true, 1, e_inc, "inc"},
    {"far call in 32-bit mode", false, {0x9A, 1, 2, 3, 4, 5, 6}, true, 7, e_call, "call"},
    {"far call with a 16-bit offset", false, {0x66, 0x9A, 1, 2, 3, 4}, true, 6, e_call, "call"},
    // Groups.
    {"group 4 takes the identity of its row", false, {0xC1, 0xE0, 0x04}, true, 3, e_shl_sal,
     "shl"},
    {"group 4 by one", false, {0xD1, 0xE0}, true, 2, e_shl_sal, "shl"},
    {"group 4 /6", false, {0xC0, 0xF0, 0x01}, true, 3, e_shl_sal, "shl"},
    {"group 4 by CL", false, {0xD3, 0xF8}, true, 2, e_sar, "sar"},
    {"group 7 /2 is illegal", false, {0xFE, 0x10}, false, 0, No_Entry, nullptr},
    {"group 7 /0", false, {0xFE, 0x00}, true, 2, e_inc, "inc"},
    {"group 13 mov", false, {0xC7, 0x00, 1, 2, 3, 4}, true, 6, e_mov, "mov"},
    {"group 13 /1 is illegal", false, {0xC6, 0x08, 0x01}, false, 0, No_Entry, nullptr},
    {"xabort", false, {0xC6, 0xF8, 0x01}, true, 3, e_xabort, "xabort"},
    {"xbegin", false, {0xC7, 0xF8, 1, 2, 3, 4}, true, 6, e_xbegin, "xbegin"},
    {"xbegin with a 16-bit displacement", false, {0x66, 0xC7, 0xF8, 1, 2}, true, 5, e_xbegin,
     "xbegin"},
    {"C6 /7 needs ModR/M F8", false, {0xC6, 0x38, 0x01}, false, 0, No_Entry, nullptr},
    {"test in group 5", false, {0xF6, 0x00, 0x01}, true, 3, e_test, "test"},
    {"test in group 6 with a 16-bit immediate", false, {0x66, 0xF7, 0x00, 1, 2}, true, 5,
     e_test, "test"},
    {"bt by an immediate", false, {0x0F, 0xBA, 0xE0, 0x01}, true, 4, e_bt, "bt"},
    // Mandatory-prefix columns.
    {"popcnt", false, {0xF3, 0x0F, 0xB8, 0xC1}, true, 4, e_popcnt, "popcnt"},
    {"0F B8 without prefix is no instruction", false, {0x0F, 0xB8, 1, 2, 3, 4}, false, 0, No_Entry,
     nullptr},
    {"tzcnt", true, {0xF3, 0x0F, 0xBC, 0xC1}, true, 4, e_tzcnt, "tzcnt"},
    {"lzcnt", true, {0xF3, 0x48, 0x0F, 0xBD, 0xC1}, true, 5, e_lzcnt, "lzcnt"},
    {"bsf", false, {0x0F, 0xBC, 0xC1}, true, 3, e_bsf, "bsf"},
    {"bsf with 66", false, {0x66, 0x0F, 0xBC, 0xC1}, true, 4, e_bsf, "bsf"},
    {"bsr", false, {0x0F, 0xBD, 0xC1}, true, 3, e_bsr, "bsr"},
    {"movss", false, {0xF3, 0x0F, 0x10, 0xC1}, true, 4, e_movss, "movss"},
    {"movsd of 0F 10", false, {0xF2, 0x0F, 0x10, 0xC1}, true, 4, e_movsd_sse, "movsd"},
    {"movaps has no F3 form", false, {0xF3, 0x0F, 0x28, 0xC1}, false, 0, No_Entry, nullptr},
    {"F2 0F 6F is no instruction", false, {0xF2, 0x0F, 0x6F, 0xC1}, false, 0, No_Entry, nullptr},
    {"cmovnl of 0F 4D", false, {0x0F, 0x4D, 0xC1}, true, 3, e_cmovnl, "cmovnl"},
    {"0F 4F shares the identity of 0F 4D, not its name", false, {0x0F, 0x4F, 0xC1}, true, 3, e_cmovnl,
     "cmovg"},
    {"psubd of 0F FA", false, {0x0F, 0xFA, 0xC1}, true, 3, e_psubd, "psubd"},
    {"0F FB shares the identity of 0F FA, not its name", false, {0x66, 0x0F, 0xFB, 0xC1}, true, 4, e_psubd,
     "psubq"},
    {"0F FF: ud0 with a ModR/M byte", false, {0x0F, 0xFF, 0xC1}, true, 3, e_ud0, "ud0"},
    {"pshufw", false, {0x0F, 0x70, 0xC1, 0x01}, true, 4, e_pshufw, "pshufw"},
    {"cvtps2pi reads one ModR/M operand", false, {0x0F, 0x2D, 0x80, 1, 2, 3, 4}, true, 7,
     e_cvtps2pi, "cvtps2pi"},
    {"extrq with two immediates", false, {0x66, 0x0F, 0x78, 0xC1, 1, 2}, true, 6, e_extrq,
     "extrq"},
    {"insertq by a register", false, {0xF2, 0x0F, 0x79, 0xC1}, true, 4, e_insertq, "insertq"},
    // 0F 01: group 10 and its register forms.
    {"lgdt", false, {0x0F, 0x01, 0x10}, true, 3, e_lgdt, "lgdt"},
    {"smsw to a register", false, {0x0F, 0x01, 0xE0}, true, 3, e_smsw, "smsw"},
    {"invlpg with a displacement", false, {0x0F, 0x01, 0x7B, 0x11}, true, 4, e_invlpg, "invlpg"},
    {"xgetbv is a register form without identity", false, {0x0F, 0x01, 0xD0}, true, 3,
     No_Entry, nullptr},
    {"rdtscp", true, {0x0F, 0x01, 0xF9}, true, 3, No_Entry, nullptr},
    {"swapgs in 64-bit mode", true, {0x0F, 0x01, 0xF8}, true, 3, No_Entry, nullptr},
    {"swapgs does not exist in 32-bit mode", false, {0x0F, 0x01, 0xF8}, false, 0, No_Entry,
     nullptr},
    {"0F 01 C6 is no instruction", false, {0x0F, 0x01, 0xC6}, false, 0, No_Entry, nullptr},
    // Groups of 0F with register and memory forms.
    {"sfence", false, {0x0F, 0xAE, 0xF8}, true, 3, e_sfence, "sfence"},
    {"clflush", false, {0x0F, 0xAE, 0x38}, true, 3, e_clflush, "clflush"},
    {"fxsave with SIB and displacement", true, {0x0F, 0xAE, 0x44, 0x24, 0x08}, true, 5, e_fxsave,
     "fxsave"},
    {"prefetchNTA", false, {0x0F, 0x18, 0x00}, true, 3, e_prefetchNTA, "prefetchnta"},
    {"prefetchw", false, {0x0F, 0x0D, 0x08}, true, 3, e_prefetchw, "prefetchw"},
    {"psrlq by an immediate", false, {0x0F, 0x73, 0xD0, 0x01}, true, 4, e_psrlq, "psrlq"},
    {"pslldq needs 66", false, {0x66, 0x0F, 0x73, 0xFA, 0x0F}, true, 5, e_pslldq, "pslldq"},
    {"pslldq without 66 is illegal", false, {0x0F, 0x73, 0xFA, 0x0F}, false, 0, No_Entry,
     nullptr},
    {"psraw", false, {0x0F, 0x71, 0xE0, 0x01}, true, 4, e_psraw, "psraw"},
    {"group 14 has no memory forms", false, {0x0F, 0x71, 0x20, 0x01}, false, 0, No_Entry,
     nullptr},
    {"rdrand", false, {0x0F, 0xC7, 0xF0}, true, 3, e_rdrand, "rdrand"},
    {"cmpxchg8b", false, {0x0F, 0xC7, 0x0E}, true, 3, e_cmpxch8b, "cmpxch8b"},
    // 0F C7 /6 and /7 and 0F AE /6: the memory forms, by prefix, are other instructions than
    // the register forms.
    {"rdrand of a 16-bit register", true, {0x66, 0x0F, 0xC7, 0xF0}, true, 4, e_rdrand, "rdrand"},
    {"vmptrld is no rdrand", false, {0x0F, 0xC7, 0x30}, true, 3, No_Entry, nullptr},
    {"vmclear", true, {0x66, 0x0F, 0xC7, 0x30}, true, 4, No_Entry, nullptr},
    {"vmxon", true, {0xF3, 0x0F, 0xC7, 0x75, 0x08}, true, 5, No_Entry, nullptr},
    {"F2 0F C7 /6 with memory is no instruction", true, {0xF2, 0x0F, 0xC7, 0x30}, false, 0,
     No_Entry, nullptr},
    {"vmptrst", true, {0x0F, 0xC7, 0x38}, true, 3, No_Entry, nullptr},
    {"vmptrst has no 66 form", true, {0x66, 0x0F, 0xC7, 0x38}, false, 0, No_Entry, nullptr},
    {"rdseed", true, {0x0F, 0xC7, 0xF8}, true, 3, No_Entry, nullptr},
    {"rdpid", true, {0xF3, 0x0F, 0xC7, 0xF8}, true, 4, No_Entry, nullptr},
    {"xsaveopt is no clwb", true, {0x0F, 0xAE, 0x30}, true, 3, No_Entry, nullptr},
    {"clwb", true, {0x66, 0x0F, 0xAE, 0x30}, true, 4, e_clwb, "clwb"},
    {"clrssbsy is no clwb", true, {0xF3, 0x0F, 0xAE, 0x30}, true, 4, No_Entry, nullptr},
    {"F2 0F AE /6 with memory is no instruction", true, {0xF2, 0x0F, 0xAE, 0x30}, false, 0,
     No_Entry, nullptr},
    {"mfence", true, {0x0F, 0xAE, 0xF0}, true, 3, e_mfence, "mfence"},
    {"mfence with REX.W", true, {0x48, 0x0F, 0xAE, 0xF0}, true, 4, e_mfence, "mfence"},
    {"tpause is no mfence", true, {0x66, 0x0F, 0xAE, 0xF1}, true, 4, No_Entry, nullptr},
    {"umonitor is no mfence", false, {0xF3, 0x0F, 0xAE, 0xF0}, true, 4, No_Entry, nullptr},
    {"umwait is no mfence", true, {0xF2, 0x0F, 0xAE, 0xF7}, true, 4, No_Entry, nullptr},
    {"lfence", false, {0x0F, 0xAE, 0xE8}, true, 3, e_lfence, "lfence"},
    {"incsspd is no lfence", false, {0xF3, 0x0F, 0xAE, 0xE8}, true, 4, No_Entry, nullptr},
    {"incsspq is no lfence", true, {0xF3, 0x48, 0x0F, 0xAE, 0xE9}, true, 5, No_Entry, nullptr},
    {"66 0F AE /5 with a register is no instruction", true, {0x66, 0x0F, 0xAE, 0xE8}, false, 0,
     No_Entry, nullptr},
    {"F2 0F AE /5 with a register is no instruction", false, {0xF2, 0x0F, 0xAE, 0xE8}, false,
     0, No_Entry, nullptr},
    {"clflushopt", true, {0x66, 0x0F, 0xAE, 0x38}, true, 4, e_clflushopt, "clflushopt"},
    {"clflushopt with a displacement", false, {0x66, 0x0F, 0xAE, 0x7B, 0x10}, true, 5,
     e_clflushopt, "clflushopt"},
    {"clflush with REX.W", true, {0x48, 0x0F, 0xAE, 0x38}, true, 4, e_clflush, "clflush"},
    {"F3 0F AE /7 with memory is no instruction", true, {0xF3, 0x0F, 0xAE, 0x38}, false, 0,
     No_Entry, nullptr},
    {"F2 0F AE /7 with memory is no instruction", false, {0xF2, 0x0F, 0xAE, 0x38}, false, 0,
     No_Entry, nullptr},
    {"xrstors", true, {0x0F, 0xC7, 0x18}, true, 3, e_xrstors, "xrstors"},
    {"xrstors with REX.W", true, {0x48, 0x0F, 0xC7, 0x5D, 0x08}, true, 5, e_xrstors, "xrstors"},
    // With 66 and F2 or F3 before an opcode that takes a mandatory prefix, F2 or F3 is the
    // mandatory prefix in either order.
    {"F3 66 0F 58 is addss", true, {0xF3, 0x66, 0x0F, 0x58, 0xC1}, true, 5, e_addss, "addss"},
    {"66 F3 0F 58 is addss", true, {0x66, 0xF3, 0x0F, 0x58, 0xC1}, true, 5, e_addss, "addss"},
    {"F2 66 0F 10 is movsd", false, {0xF2, 0x66, 0x0F, 0x10, 0xC1}, true, 5, e_movsd_sse,
     "movsd"},
    {"F3 66 0F B8 is popcnt", true, {0xF3, 0x66, 0x0F, 0xB8, 0xC1}, true, 5, e_popcnt,
     "popcnt"},
    {"66 F3 0F B8 is popcnt", true, {0x66, 0xF3, 0x0F, 0xB8, 0xC1}, true, 5, e_popcnt,
     "popcnt"},
    {"F3 66 REX.W 0F B8 is popcnt", true, {0xF3, 0x66, 0x48, 0x0F, 0xB8, 0xC1}, true, 6,
     e_popcnt, "popcnt"},
    {"F2 66 0F 38 F1 is crc32", true, {0xF2, 0x66, 0x0F, 0x38, 0xF1, 0xC1}, true, 6, e_crc32,
     "crc32"},
    {"F3 66 before a string opcode stays rep", false, {0xF3, 0x66, 0xA5}, true, 3, e_movsd,
     nullptr},
    {"66 alone keeps its column", true, {0x66, 0x0F, 0x58, 0xC1}, true, 4, e_addpd, "addpd"},
    // F2 or F3 is the mandatory prefix of the opcode after the prefixes that follow it.
    {"F3 2E 0F 58 is addss", true, {0xF3, 0x2E, 0x0F, 0x58, 0xC1}, true, 5, e_addss, "addss"},
    {"F3 66 2E 0F 58 is addss", true, {0xF3, 0x66, 0x2E, 0x0F, 0x58, 0xC1}, true, 6, e_addss,
     "addss"},
    {"66 F3 2E 0F 58 is addss", true, {0x66, 0xF3, 0x2E, 0x0F, 0x58, 0xC1}, true, 6, e_addss,
     "addss"},
    {"F3 67 0F B8 is popcnt", true, {0xF3, 0x67, 0x0F, 0xB8, 0x59, 0x11}, true, 6, e_popcnt,
     "popcnt"},
    {"F2 before two REX bytes and 0F 7C is haddps", true, {0xF2, 0x41, 0x40, 0x0F, 0x7C, 0x1F},
     true, 6, e_haddps, "haddps"},
    {"F2 26 0F E6 is cvtpd2dq", false, {0xF2, 0x26, 0x0F, 0xE6, 0x55, 0x11}, true, 6,
     e_cvtpd2dq, "cvtpd2dq"},
    {"F3 2E before a string opcode stays rep", false, {0xF3, 0x2E, 0xA4}, true, 3, e_movsb,
     nullptr},
    // Memory-only operands with a register ModR/M.
    {"lea of a register is illegal", false, {0x8D, 0xC0}, false, 0, No_Entry, nullptr},
    {"lea", false, {0x8D, 0x40, 0x08}, true, 3, e_lea, "lea"},
    {"far call through a register is illegal", false, {0xFF, 0xD8}, false, 0, No_Entry, nullptr},
    {"far call through memory", false, {0xFF, 0x18}, true, 2, e_call, "call"},
    {"cmpxchg8b of a register is illegal", false, {0x0F, 0xC7, 0xC8}, false, 0, No_Entry,
     nullptr},
    {"les", false, {0xC4, 0x00}, true, 2, e_les, "les"},
    // x87.
    {"fchs", false, {0xD9, 0xE0}, true, 2, e_fchs, "fchs"},
    {"fabs is a generic x87 instruction named by its ModR/M byte", false, {0xD9, 0xE1}, true, 2, e_fp_generic,
     "fabs"},
    {"fnclex: the DB generic forms have names of their own", false, {0xDB, 0xE2}, true, 2, e_fp_generic,
     "fnclex"},
    {"fld1", false, {0xD9, 0xE8}, true, 2, e_fld1, "fld1"},
    {"fldz is a generic x87 instruction", false, {0xD9, 0xEE}, true, 2, e_fp_generic, nullptr},
    {"fprem", false, {0xD9, 0xF8}, true, 2, e_fprem, "fprem"},
    {"fsqrt is a generic x87 instruction", false, {0xD9, 0xFA}, true, 2, e_fp_generic, nullptr},
    {"D9 D1 is no instruction", false, {0xD9, 0xD1}, false, 0, No_Entry, nullptr},
    {"DB E2 is a generic x87 instruction", false, {0xDB, 0xE2}, true, 2, e_fp_generic, nullptr},
    {"fucompp", false, {0xDA, 0xE9}, true, 2, e_fucompp, "fucompp"},
    {"DA E8 is no instruction", false, {0xDA, 0xE8}, false, 0, No_Entry, nullptr},
    {"fcompp", false, {0xDE, 0xD9}, true, 2, e_fcompp, "fcompp"},
    {"fstsw AX", false, {0xDF, 0xE0}, true, 2, e_fstsw, "fstsw"},
    {"DF E1 is no instruction", false, {0xDF, 0xE1}, false, 0, No_Entry, nullptr},
    {"DA C0+ /4 is a reserved form, no instruction", false, {0xDA, 0xE0}, false, 0, No_Entry,
     nullptr},
    {"DB /7 register form is reserved", false, {0xDB, 0xF8}, false, 0, No_Entry, nullptr},
    {"DD /6 register form is reserved", false, {0xDD, 0xF0}, false, 0, No_Entry, nullptr},
    {"DD /7 register form is reserved", false, {0xDD, 0xF8}, false, 0, No_Entry, nullptr},
    {"DF /7 register form is reserved", false, {0xDF, 0xF8}, false, 0, No_Entry, nullptr},
    {"fxch", false, {0xD9, 0xC9}, true, 2, e_fxch, "fxch"},
    {"fld m64 through the instruction pointer", true, {0xDD, 0x05, 1, 2, 3, 4}, true, 6, e_fld,
     "fld"},
    {"fisttp m32", false, {0xDB, 0x08}, true, 2, e_fisttp, "fisttp"},
    {"fisttp m64", false, {0xDD, 0x48, 0x10}, true, 3, e_fisttp, "fisttp"},
    {"fisttp m16", false, {0xDF, 0x0C, 0x24}, true, 3, e_fisttp, "fisttp"},
    {"the reserved memory form D9 /1 is illegal", false, {0xD9, 0x08}, false, 2, e_fnop,
     nullptr},
    // 3DNow!
    {"3DNow! with a register operand counts its suffix", false, {0x0F, 0x0F, 0xC1, 0xB4}, true,
     4, e_3dnow_generic, "No_Entry"}, // name maps no generic identity
    {"3DNow! with a displacement", false, {0x0F, 0x0F, 0x80, 1, 2, 3, 4, 0xB4}, true, 8,
     e_3dnow_generic, nullptr},
    // ModR/M, SIB and displacements.
    {"rip-relative load", true, {0x8B, 0x05, 1, 2, 3, 4}, true, 6, e_mov, "mov"},
    {"absolute load in 32-bit mode", false, {0x8B, 0x05, 1, 2, 3, 4}, true, 6, e_mov, "mov"},
    {"SIB without base and index", false, {0x8B, 0x04, 0x25, 1, 2, 3, 4}, true, 7, e_mov, "mov"},
    {"SIB with an 8-bit displacement", false, {0x8B, 0x44, 0x24, 0x08}, true, 4, e_mov, "mov"},
    {"SIB with a 32-bit displacement", false, {0x8B, 0x84, 0x24, 1, 2, 3, 4}, true, 7, e_mov,
     "mov"},
    {"16-bit addressing through BX", false, {0x67, 0x8B, 0x07}, true, 3, e_mov, "mov"},
    {"16-bit direct address", false, {0x67, 0x8B, 0x06, 1, 2}, true, 5, e_mov, "mov"},
    {"16-bit addressing with an 8-bit displacement", false, {0x67, 0x8B, 0x46, 0x01}, true, 4,
     e_mov, "mov"},
    {"67 in 64-bit mode keeps 32-bit addressing", true, {0x67, 0x8B, 0x06}, true, 3, e_mov,
     "mov"},
    {"REX.X does not change the length", true, {0x4A, 0x8B, 0x04, 0x20}, true, 4, e_mov, "mov"},
    // Immediates and offsets.
    {"mov of a 16-bit immediate", false, {0x66, 0xB8, 1, 2}, true, 4, e_mov, "mov"},
    {"mov of a 64-bit immediate", true, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, true, 10, e_mov,
     "mov"},
    {"moffs in 64-bit mode is 8 bytes", true, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, true, 9, e_mov,
     "mov"},
    {"moffs with 67 in 64-bit mode is 4 bytes", true, {0x67, 0xA1, 1, 2, 3, 4}, true, 6, e_mov,
     "mov"},
    {"moffs with 67 in 32-bit mode is 2 bytes", false, {0x67, 0xA1, 1, 2}, true, 4, e_mov,
     "mov"},
    {"enter", false, {0xC8, 0x10, 0x00, 0x01}, true, 4, e_enter, "enter"},
    {"call rel32", true, {0xE8, 1, 2, 3, 4}, true, 5, e_call, "call"},
    {"call rel16", false, {0x66, 0xE8, 1, 2}, true, 4, e_call, "call"},
    {"push imm8", true, {0x6A, 0x01}, true, 2, e_push, "push"},
    {"imul by an imm32", false, {0x69, 0xC1, 1, 2, 3, 4}, true, 6, e_imul, "imul"},
    {"jz rel32", false, {0x0F, 0x84, 1, 2, 3, 4}, true, 6, e_jz, "jz"},
    // VEX and XOP.
    {"vzeroupper", true, {0xC5, 0xF8, 0x77}, true, 3, e_vzeroupper, "vzeroupper"},
    {"vzeroall", true, {0xC5, 0xFC, 0x77}, true, 3, e_vzeroall, "vzeroall"},
    {"emms", false, {0x0F, 0x77}, true, 2, e_emms, "emms"},
    {"VEX map 0F 3A with pp F3 is illegal", true, {0xC4, 0xE3, 0x7A, 0x0F, 0xC1, 0x01}, false, 0,
     No_Entry, nullptr},
    {"VEX map 4 is illegal", true, {0xC4, 0xE4, 0x78, 0x10, 0xC1}, false, 0, No_Entry, nullptr},
    {"vpcmov", true, {0x8F, 0xE8, 0x78, 0xA2, 0xC1, 0x20}, true, 6, e_vpcmov, "vpcmov"},
    {"vpshad", true, {0x8F, 0xE9, 0x78, 0x9A, 0xC1}, true, 5, e_vpshad, "vpshad"},
    {"XOP map 0Bh is illegal", true, {0x8F, 0xEB, 0x78, 0x00, 0xC1}, false, 0, No_Entry, nullptr},
    {"XOP map 8 holds only its listed opcodes", true, {0x8F, 0xE8, 0x78, 0x10, 0xC1}, false, 0,
     No_Entry, nullptr},
    {"vpperm", true, {0x8F, 0xE8, 0xF8, 0xA3, 0xC1, 0x20}, true, 6, e_vpperm, "vpperm"},
    // Every XOP instruction decodes, as No_Entry where the identities name none: the
    // multiply-accumulates (fourth register in the immediate), the rotates by an immediate,
    // the trailing-bit group of map 9, and map 0Ah's bextr with its 32-bit immediate.
    {"vpmacsww", true, {0x8F, 0xE8, 0x78, 0x95, 0xC1, 0x20}, true, 6, No_Entry, nullptr},
    {"vprotd by an immediate", true, {0x8F, 0xE8, 0x78, 0xC2, 0xC1, 0x05}, true, 6, No_Entry,
     nullptr},
    {"vprotq by a register", true, {0x8F, 0xE9, 0x78, 0x93, 0xC1}, true, 5, No_Entry, nullptr},
    {"blcfill", true, {0x8F, 0xE9, 0x78, 0x01, 0xC9}, true, 5, No_Entry, nullptr},
    {"XOP map 9 group 01 /0 is no instruction", true, {0x8F, 0xE9, 0x78, 0x01, 0xC1}, false, 0,
     No_Entry, nullptr},
    {"XOP map 0Ah bextr", true, {0x8F, 0xEA, 0x78, 0x10, 0xC1, 1, 2, 3, 4}, true, 9, No_Entry,
     nullptr},
    {"lwpins", true, {0x8F, 0xEA, 0x78, 0x12, 0xC1, 1, 2, 3, 4}, true, 9, No_Entry, nullptr},
    {"XOP map 0Ah holds only its listed opcodes", true, {0x8F, 0xEA, 0x78, 0x00, 0xC1}, false,
     0, No_Entry, nullptr},
    // The EVEX conversions behind the legacy cells of 0F 78 to 0F 7B, which hold no
    // instruction of their own; their VEX forms do not exist.
    {"vcvtpd2qq", true, {0x62, 0xA1, 0xFD, 0x48, 0x7B, 0xCA}, true, 6, e_vcvtpd2qq,
     "vcvtpd2qq"},
    {"vcvtps2qq", true, {0x62, 0xF1, 0x7D, 0x48, 0x7B, 0xC1}, true, 6, No_Entry, nullptr},
    {"vcvtudq2pd", true, {0x62, 0xF1, 0x7E, 0x48, 0x7A, 0xC1}, true, 6, e_vcvtudq2pd,
     "vcvtudq2pd"},
    {"vcvttss2usi", true, {0x62, 0xF1, 0x7E, 0x08, 0x78, 0xC1}, true, 6, e_vcvttss2usi,
     "vcvttss2usi"},
    {"vcvtusi2sd", true, {0x62, 0xF1, 0xFF, 0x08, 0x7B, 0xC0}, true, 6, e_vcvtusi2sd,
     "vcvtusi2sd"},
    {"vcvtpd2qq has no VEX form", true, {0xC4, 0xE1, 0xFD, 0x7B, 0xC1}, false, 0, No_Entry,
     nullptr},
    {"F3 0F 78 without EVEX is no instruction", true, {0xF3, 0x0F, 0x78, 0xC1}, false, 0,
     No_Entry, nullptr},
    // Rows that one prefix kind or pp only reaches.
    {"vprorvd has no VEX form", true, {0xC4, 0xE2, 0x79, 0x14, 0xC1}, false, 0, No_Entry,
     nullptr},
    {"vpmaskmovd has no EVEX form", true, {0x62, 0xF2, 0x7D, 0x08, 0x8C, 0x00}, false, 0,
     No_Entry, nullptr},
    {"vpmaskmovd", true, {0xC4, 0xE2, 0x79, 0x8C, 0x00}, true, 5, e_vpmaskmovd, nullptr},
    {"vrsqrt14ps exists with pp 66 only", true, {0x62, 0xF2, 0x7E, 0x08, 0x4E, 0xC1}, false, 0,
     No_Entry, nullptr},
    {"the mask shifts have no EVEX form", true, {0x62, 0xF3, 0x7D, 0x08, 0x30, 0xC1, 0x01},
     false, 0, No_Entry, nullptr},
    {"FMA4 has no EVEX form", true, {0x62, 0xF3, 0x7D, 0x08, 0x6A, 0xC1, 0x10}, false, 0,
     No_Entry, nullptr},
    {"the VEX shift groups exist with 66 only", true, {0xC5, 0xFB, 0x72, 0xD1, 0x10}, false, 0,
     No_Entry, nullptr},
    {"tilerelease", true, {0xC4, 0xE2, 0x78, 0x49, 0xC0}, true, 5, No_Entry, nullptr},
    {"the tile instructions are 64-bit only", false, {0xC4, 0xE2, 0x78, 0x49, 0xC0}, false, 0,
     No_Entry, nullptr},
    {"encodekey256 needs F3", true, {0x0F, 0x38, 0xFB, 0xC1}, false, 0, No_Entry, nullptr},
    {"encodekey256", true, {0xF3, 0x0F, 0x38, 0xFB, 0xC1}, true, 5, No_Entry, nullptr},
    {"rstorssp needs F3", true, {0x0F, 0x01, 0x28}, false, 0, No_Entry, nullptr},
    {"rstorssp", true, {0xF3, 0x0F, 0x01, 0x28}, true, 4, No_Entry, nullptr},
    {"rstorssp behind 66", true, {0x66, 0xF3, 0x0F, 0x01, 0x28}, true, 5, No_Entry, nullptr},
    // The F3 register forms of 0F AE, the fs and gs base of 64-bit mode and ptwrite.
    {"rdfsbase", true, {0xF3, 0x48, 0x0F, 0xAE, 0xC0}, true, 5, No_Entry, nullptr},
    {"wrgsbase", true, {0xF3, 0x0F, 0xAE, 0xD8}, true, 4, No_Entry, nullptr},
    {"rdfsbase is 64-bit only", false, {0xF3, 0x0F, 0xAE, 0xC0}, false, 0, No_Entry, nullptr},
    {"ptwrite of a register", false, {0xF3, 0x0F, 0xAE, 0xE0}, true, 4, No_Entry, nullptr},
    {"0F AE /0 with a register and no F3 is no instruction", true, {0x0F, 0xAE, 0xC0}, false,
     0, No_Entry, nullptr},
    // The 15-byte limit.
    {"fifteen bytes are allowed", false,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90},
     true, 15, e_nop, "nop"},
    {"an instruction longer than fifteen bytes is illegal", false,
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x84, 0x25, 1, 2},
     false, 0, No_Entry, nullptr},
};

// Googletest finds this by the argument's namespace and uses it to print the parameter. Without it
// a row would be shown as raw bytes, and these tests are named by index alone, so the description
// would be lost.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

// Carries no state; the parameter is the whole input of a case.
class Decode : public ::testing::TestWithParam<DecodeCase> {};

// The checks go from verdict to length to identity to name. Length is compared before the return
// for illegal rows, because some of them state how many bytes the decoder must have taken.
TEST_P(Decode, LengthIdentityAndName) {
    const DecodeCase& c = GetParam();
    Decoded d(c.bytes, c.mode64);
    // Placed before the first check so that the description and the bytes are attached to
    // whichever one fails.
    SCOPED_TRACE(std::string(c.what) + ": " + x86test::hex(c.bytes));
    // Ends the case on a wrong verdict, as the remaining expectations would then describe a
    // different outcome.
    ASSERT_EQ(d.legal(), c.legal);
    // Applies to illegal rows and to rows with size 0 as well, which have no exact length to
    // compare.
    EXPECT_LE(d.insn.size, maxInstructionLength);
    // 0 can serve as the mark for unchecked because no instruction has length 0.
    if (c.size) {
        EXPECT_EQ(d.insn.size, c.size);
    }
    // An illegal decode may have no row, and the identity and name in the table are placeholders
    // then.
    if (!c.legal)
        return;
    // Identities can be shared by different instructions, so this check alone doesn't settle which
    // one was found: 0F 4D and 0F 4F both give e_cmovnl.
    EXPECT_EQ(d.id(), c.id);
    // The guard is needed for more than skipping: comparing a string with a null pointer is
    // undefined. An empty name is compared, and it matches a row without a mnemonic because
    // Decoded::name() turns null into an empty string.
    if (c.name) {
        EXPECT_EQ(d.name(), c.name);
    }
}

// No name generator is given, so cases are numbered by their position in the table and inserting a
// row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, Decode, ::testing::ValuesIn(decodeCases));

// The decoder has to stop at the opcode byte for these. What follows could pass for a ModR/M byte
// or an offset, and taking any of it would show up in the size.
TEST(Walk, OpcodesDroppedBy64BitModeAreIllegalAfterTheirPrefixes) {
    // 9A and 06 are also in the decode table above as legal 32-bit instructions, so it is the mode
    // and not the opcode that rules them out.
    for (unsigned op : {0x9Au, 0xEAu, 0x06u, 0xD6u, 0x1Fu}) {
        Decoded d({op, 0xC0, 1, 2, 3, 4, 5, 6}, true);
        EXPECT_FALSE(d.legal()) << op;
        // There must be no row at all, not a row marked ILLEGAL, so code that looks at the entry
        // can't mistake the 32-bit row for a valid one.
        EXPECT_EQ(d.insn.entry, nullptr) << op;
        // Compared for equality: no call, jump or operand bits of the 32-bit row may remain beside
        // ILLEGAL.
        EXPECT_EQ(d.insn.legacyType, ILLEGAL) << op;
        EXPECT_EQ(d.insn.size, 1u) << op;
        // Two prefixes go first, so the size is 3: both prefixes and the opcode. The prefixes must
        // be counted even though no instruction follows.
        Decoded prefixed({0x66, 0x2E, op, 0xC0, 1, 2, 3, 4, 5, 6}, true);
        EXPECT_FALSE(prefixed.legal()) << op;
        EXPECT_EQ(prefixed.insn.size, 3u) << op;
    }
    // The counterpart in 32-bit mode: the same opcode keeps its call type with a far pointer
    // operand, so the rejection above must not have changed the table for the other mode.
    Decoded call32({0x9A, 1, 2, 3, 4, 5, 6}, false);
    EXPECT_EQ(call32.insn.legacyType, IS_CALL | PTR_WX);
}

// Checks the operands and not just the identity, because a 64-bit replacement that changed the
// name but kept the 32-bit operands would lead to wrong register and size information.
TEST(Walk, ReplacementRowsCarryTheirOwnOperands) {
    // ModR/M C1 has reg 0 and rm 1. The destination comes from reg and the source from rm, and the
    // source stays 32 bits wide whatever the operand size, which is the point of the instruction.
    Decoded movsxd64({0x63, 0xC1}, true);
    EXPECT_EQ(movsxd64.insn.entry->operands[0].addressingMethod, am_G);
    EXPECT_EQ(movsxd64.insn.entry->operands[1].addressingMethod, am_E);
    EXPECT_EQ(movsxd64.insn.entry->operands[1].operandType, op_d);
    // The bytes are the same in both modes, but the destination follows the operand size in 64-bit
    // mode and is a 16-bit word in 32-bit mode, so two distinct rows must have been chosen.
    Decoded segmov64({0x8C, 0xD8}, true);
    EXPECT_EQ(segmov64.insn.entry->operands[0].operandType, op_v);
    Decoded segmov32({0x8C, 0xD8}, false);
    EXPECT_EQ(segmov32.insn.entry->operands[0].operandType, op_w);
    // Group 4 keeps the operands of its one-byte row.
    Decoded shl({0xC1, 0xE0, 0x04}, false);
    // The shift count is the second operand, here the immediate 04; if the group replaced the
    // one-byte row, this information would be lost.
    EXPECT_EQ(shl.insn.entry->operands[0].addressingMethod, am_E);
    EXPECT_EQ(shl.insn.entry->operands[1].addressingMethod, am_I);
    // Asked without locations, the row can't look at the ModR/M byte and shows its own identity,
    // which is none. The same row yields e_shl_sal in the table above, where the locations are
    // supplied and reg 4 picks the group member.
    EXPECT_STREQ(shl.insn.entry->name(nullptr), "No_Entry");
    EXPECT_EQ(shl.insn.entry->getID(nullptr), No_Entry);
}

// The register forms of 0F C7 /0 to /5 are no instructions: cmpxchg8b, xrstors, xsavec and
// xsaves take memory only, and /0 and /2 are empty, under every prefix.
TEST(Walk, RegisterFormsOfMemoryOnlyGroup12RowsAreIllegal) {
    // The prefixes are the mandatory ones, none, and REX.W, since a prefix may select another
    // column or form and any of those could wrongly admit a register.
    const std::vector<std::vector<unsigned>> prefixSets = {{}, {0x66}, {0xF3}, {0xF2}, {0x48}};
    for (bool mode64 : {false, true})
        for (const auto& prefixes : prefixSets)
            for (unsigned reg = 0; reg < 6; ++reg)
                for (unsigned rm : {0u, 5u}) {
                    // In 32-bit mode 48 is an instruction of its own, a decrement, so the bytes
                    // would decode legally as that and never reach 0F C7. Skipping it leaves 9
                    // combinations of mode and prefix, with 6 reg values and 2 rm values each: 108
                    // decodes.
                    if (!mode64 && prefixes == std::vector<unsigned>{0x48})
                        continue;
                    // Zeroed up to the limit, so the decoder can read its full 15 bytes whatever
                    // the length of the string.
                    unsigned char bytes[maxInstructionLength] = {};
                    size_t n = 0;
                    for (unsigned p : prefixes)
                        bytes[n++] = static_cast<unsigned char>(p);
                    // The top two bits set make it a register form. With reg 1 and rm 5 the last
                    // byte is C0, 8 and 5 combined, CD.
                    for (unsigned x : {0x0Fu, 0xC7u, 0xC0u | reg << 3 | rm})
                        bytes[n++] = static_cast<unsigned char>(x);
                    // The records are set up by hand because Decoded takes a braced list, while
                    // the number of prefix bytes varies here at run time.
                    ia32_memacc mac[3];
                    ia32_condition cond;
                    ia32_locations loc;
                    ia32_instruction insn(mac, &cond, &loc);
                    ia32_decode(CAP_MEMACCESS, bytes, insn, mode64);
                    // The negation of Decoded::legal(); either way of reporting an illegal form is
                    // accepted.
                    EXPECT_TRUE(!insn.entry || (insn.legacyType & ILLEGAL))
                        << (mode64 ? "64-bit " : "32-bit ") << "/" << reg << " with "
                        << prefixes.size() << " prefixes";
                }
}

// The register operand of the group forms that read or write one: rdpid and umonitor use a
// register of the mode's width (R, as the control-register moves), whatever the operand size;
// tpause and umwait read a 32-bit register, also with REX.W; incssp a register of the operand
// size; mfence and lfence have none.
TEST(Walk, RegisterOperandsOfGroupForms) {
    // A legal form with the addressing method and type its first operand must have. A case for an
    // instruction without operands uses am_none and type 0.
    struct OperandCase {
        const char* what;
        bool mode64;
        std::initializer_list<unsigned> bytes;
        unsigned method, type;
    };
    // Prefix variants matter here: REX.W or 66 must not change the fixed operands of rdpid and
    // tpause, while rdseed, listed last, follows the operand size and so keeps op_v.
    const OperandCase cases[] = {
        {"rdpid", true, {0xF3, 0x0F, 0xC7, 0xF8}, am_R, op_d},
        {"rdpid with REX.W", true, {0xF3, 0x48, 0x0F, 0xC7, 0xF9}, am_R, op_d},
        {"rdpid after 66", true, {0x66, 0xF3, 0x0F, 0xC7, 0xF8}, am_R, op_d},
        {"rdpid in 32-bit mode", false, {0xF3, 0x0F, 0xC7, 0xFB}, am_R, op_d},
        {"umonitor", true, {0xF3, 0x0F, 0xAE, 0xF0}, am_R, op_d},
        {"umonitor in 32-bit mode", false, {0xF3, 0x0F, 0xAE, 0xF1}, am_R, op_d},
        {"tpause", true, {0x66, 0x0F, 0xAE, 0xF1}, am_E, op_d},
        {"tpause with REX.W", true, {0x66, 0x48, 0x0F, 0xAE, 0xF1}, am_E, op_d},
        {"umwait", false, {0xF2, 0x0F, 0xAE, 0xF7}, am_E, op_d},
        {"mfence", true, {0x0F, 0xAE, 0xF0}, am_none, 0},
        {"incssp", true, {0xF3, 0x48, 0x0F, 0xAE, 0xE8}, am_E, op_y},
        {"lfence", true, {0x0F, 0xAE, 0xE8}, am_none, 0},
        {"rdseed keeps the operand size", true, {0x48, 0x0F, 0xC7, 0xF8}, am_E, op_v},
    };
    // The decode has to be checked before the operands, since the row is dereferenced. A failed
    // assertion ends the whole loop, so later cases aren't run then.
    for (const OperandCase& c : cases) {
        Decoded d(c.bytes, c.mode64);
        ASSERT_TRUE(d.legal()) << c.what;
        EXPECT_EQ(d.insn.entry->operands[0].addressingMethod, c.method) << c.what;
        EXPECT_EQ(d.insn.entry->operands[0].operandType, c.type) << c.what;
        // The second operand must be empty for all of these, including the fences that have no
        // first one. This catches a form that fell back to a row with more operands.
        EXPECT_EQ(d.insn.entry->operands[1].addressingMethod, am_none) << c.what;
    }
    // The 32-bit register of tpause is read; no memory is touched.
    Decoded tpause({0x66, 0x48, 0x0F, 0xAE, 0xF1}, true);
    // 4 bytes despite both 66 and REX.W in the string: the type fixes the width. The access record
    // gives the size of a register operand as well, so a nonzero size doesn't mean memory; the
    // next check on the is flag does that.
    EXPECT_EQ(tpause.mac[0].size, 4);
    EXPECT_FALSE(tpause.mac[0].is);
}

// The type bits are an older summary of an instruction next to its row, and the combination tells
// how the target is given: relative, indirect, or popped from the stack.
TEST(Walk, OldTypeBitsOfControlTransfers) {
    struct TypeCase {
        std::initializer_list<unsigned> bytes;
        // The complete value and not a mask, so an extra bit fails as well as a missing one.
        unsigned type;
    };
    // The same kind of branch differs by its offset: 74 has a one-byte one and REL_B, 0F 84 a
    // longer one and REL_X. FF D0 and FF 20 show reg 2 and reg 4 of one group as call and jump,
    // the first through a register and the second through memory, both with INDIR. The plain mov
    // at the end must have no bits.
    const TypeCase cases[] = {
        {{0x74, 0x00}, IS_JCC | REL_B},        {{0x0F, 0x84, 1, 2, 3, 4}, IS_JCC | REL_X},
        {{0xE8, 1, 2, 3, 4}, IS_CALL | REL_X}, {{0xEB, 0x00}, IS_JUMP | REL_B},
        {{0xFF, 0xD0}, IS_CALL | INDIR},       {{0xFF, 0x20}, IS_JUMP | INDIR},
        {{0xC3}, IS_RET},                      {{0xC2, 0x08, 0x00}, IS_RET | IMM16_POP},
        {{0xCB}, IS_RETF},                     {{0xF4}, PRIVILEGED},
        {{0x90}, IS_NOP},                      {{0x0F, 0x1F, 0x00}, IS_NOP},
        {{0xE2, 0x00}, IS_JCC | REL_B},        {{0x89, 0xC0}, 0},
    };
    for (const TypeCase& c : cases) {
        // Decoded in 32-bit mode, where these branch opcodes take the 4-byte offsets spelled out
        // above.
        Decoded d(c.bytes, false);
        ASSERT_TRUE(d.legal()) << x86test::hex(c.bytes);
        EXPECT_EQ(d.insn.legacyType, c.type) << x86test::hex(c.bytes);
    }
}

// The condition number is the low four bits of the opcode: 0F 84 gives 4, 0F 8F gives 15 and 0F 4D
// gives 13.
TEST(Walk, ConditionCodes) {
    struct CondCase {
        std::initializer_list<unsigned> bytes;
        // Needed beside the number because 0 is a valid condition: 0F 40 has a condition whose
        // number is 0, while 89 has none and also shows 0.
        bool is;
        int tttn;
    };
    // Jumps, moves and sets are mixed so that the number is shown to be read the same way from 8x,
    // 4x and 9x opcodes of the 0F map.
    const CondCase cases[] = {
        {{0x0F, 0x84, 1, 2, 3, 4}, true, 4},
        {{0x0F, 0x8F, 1, 2, 3, 4}, true, 0xF},
        {{0x74, 0x00}, false, 0}, // the one-byte Jcc rows carry no condition qualifier
        {{0x0F, 0x94, 0xC0}, true, 4},
        {{0x0F, 0x4D, 0xC1}, true, 0xD},
        {{0x0F, 0x4F, 0xC1}, true, 0xF},
        {{0x0F, 0x40, 0xC1}, true, 0},
        {{0x0F, 0x92, 0xC0}, true, 2}, // through the VEX-kind table
        {{0x89, 0xC0}, false, 0},
    };
    for (const CondCase& c : cases) {
        Decoded d(c.bytes, true);
        ASSERT_TRUE(d.legal()) << x86test::hex(c.bytes);
        EXPECT_EQ(d.cond.is, c.is) << x86test::hex(c.bytes);
        // Compared for cases without a condition too, so the number must stay 0 there and not keep
        // part of the opcode.
        EXPECT_EQ(d.cond.tttn, c.tttn) << x86test::hex(c.bytes);
    }
}

// The size of an x87 memory operand depends on the escape byte and the reg field together, and for
// the environment and state forms on the operand size as well.
TEST(Walk, X87MemorySizes) {
    // A case is a load, a store or a reserved form; no case stands for an operand that is both
    // read and written.
    struct FpCase {
        std::initializer_list<unsigned> bytes;
        int size;
        bool write;
        bool illegal;
    };
    // DD 30 has reg 6, the full state save, which takes 108 bytes and 94 after 66. D9 30 stores
    // only the environment, 28 bytes or 14 after 66. The last three are reserved forms, with size
    // 0 and neither direction.
    const FpCase cases[] = {
        {{0xDD, 0x30}, 108, true, false},       {{0x66, 0xDD, 0x30}, 94, true, false},
        {{0xDD, 0x20}, 108, false, false},      {{0xD9, 0x30}, 28, true, false},
        {{0x66, 0xD9, 0x30}, 14, true, false},  {{0xD9, 0x20}, 28, false, false},
        {{0xD9, 0x28}, 2, false, false},        {{0xD9, 0x38}, 2, true, false},
        {{0xDB, 0x28}, 10, false, false},       {{0xDB, 0x38}, 10, true, false},
        {{0xDF, 0x38}, 8, true, false},         {{0xDF, 0x20}, 10, false, false},
        {{0xDF, 0x28}, 8, false, false},        {{0xDB, 0x08}, 4, true, false},
        {{0xDD, 0x08}, 8, true, false},         {{0xDF, 0x08}, 2, true, false},
        {{0xD8, 0x00}, 4, false, false},        {{0xDC, 0x00}, 8, false, false},
        {{0xDE, 0x00}, 2, false, false},        {{0xDD, 0x18}, 8, true, false},
        {{0xD9, 0x08}, 0, false, true},         {{0xDB, 0x20}, 0, false, true},
        {{0xDD, 0x28}, 0, false, true},
    };
    for (const FpCase& c : cases) {
        Decoded d(c.bytes, false);
        SCOPED_TRACE(x86test::hex(c.bytes));
        // Unlike opcodes dropped in 64-bit mode, a reserved x87 form still has a row and is marked
        // ILLEGAL in the type bits, so testing the entry alone isn't enough to reject it.
        ASSERT_NE(d.insn.entry, nullptr);
        EXPECT_EQ(bool(d.insn.legacyType & ILLEGAL), c.illegal);
        EXPECT_EQ(d.mac[0].size, c.size);
        EXPECT_EQ(d.mac[0].write, c.write);
        // Derived from the other two columns: the operand is read exactly when it is neither
        // written nor part of a reserved form. With D9 08 both directions must be false.
        EXPECT_EQ(d.mac[0].read, !c.write && !c.illegal);
    }
    // A reserved form is no instruction whether or not the accesses are asked for (a code
    // generator asks for none), and fisttp stays legal either way.
    for (std::initializer_list<unsigned> reserved :
         {std::initializer_list<unsigned>{0xD9, 0x08}, {0xDB, 0x20}, {0xDB, 0x30}, {0xDD, 0x28}}) {
        // With no capabilities requested the access records aren't asked for, so the reserved form
        // has to be detected independently of filling them in.
        Decoded plain(reserved, false, 0);
        EXPECT_FALSE(plain.legal()) << x86test::hex(reserved);
    }
    // The three escapes that have fisttp at reg 1. D9 is left out because its reg 1 memory form is
    // reserved, as the loop above checks.
    for (unsigned escape : {0xDBu, 0xDDu, 0xDFu}) {
        // Run in 64-bit mode, while the sizes above were checked in 32-bit mode, so the rule about
        // capabilities is seen to hold in both.
        Decoded fisttp({escape, 0x08}, true, 0);
        EXPECT_TRUE(fisttp.legal()) << escape;
        EXPECT_EQ(fisttp.id(), e_fisttp) << escape;
    }
}

// Each case looks closely at one operand's access record and at the repeat marks of the first two,
// since a string instruction can touch memory through both.
TEST(Walk, MemoryAccessMarks) {
    struct MacCase {
        std::initializer_list<unsigned> bytes;
        // Index of the record to inspect, in operand order: 89 00 writes memory as operand 0, 8B
        // 00 reads it as operand 1.
        int operand;
        bool read, write, nt, prefetch;
        // The two repeat values belong to operands 0 and 1 whichever operand the case inspects.
        int prefetchLevel, prefetchState, repKind0, repKind1;
    };
    // 01 00 adds to memory and so both reads and writes. Prefetches are marked as memory without
    // either direction; their level depends on reg, 0 for ModR/M 00 and 2 for 18. Among the string
    // cases F3 A4 marks both operands, A6 has different kinds for F3 and F2, AE marks operand 1
    // alone, and F2 before A4 leaves no mark.
    const MacCase cases[] = {
        {{0x89, 0x00}, 0, false, true, false, false, 0, 0, 0, 0},
        {{0x8B, 0x00}, 1, true, false, false, false, 0, 0, 0, 0},
        {{0x01, 0x00}, 0, true, true, false, false, 0, 0, 0, 0},
        {{0x0F, 0x2B, 0x00}, 0, false, true, true, false, 0, 0, 0, 0},
        {{0x0F, 0x18, 0x00}, 0, false, false, false, true, 0, 0, 0, 0},
        {{0x0F, 0x18, 0x18}, 0, false, false, false, true, 2, 0, 0, 0},
        {{0x0F, 0x0D, 0x08}, 0, false, false, false, true, 0, 1, 0, 0},
        {{0xF3, 0xA4}, 1, true, false, false, false, 0, 0, 1, 1},
        {{0xF3, 0xA6}, 1, true, false, false, false, 0, 0, 2, 2},
        {{0xF2, 0xA6}, 1, true, false, false, false, 0, 0, 4, 4},
        {{0xF2, 0xAE}, 1, true, false, false, false, 0, 0, 0, 5},
        {{0xF3, 0xAE}, 1, true, false, false, false, 0, 0, 0, 3},
        {{0xF2, 0xA4}, 1, true, false, false, false, 0, 0, 0, 0},
    };
    for (const MacCase& c : cases) {
        Decoded d(c.bytes, false);
        SCOPED_TRACE(x86test::hex(c.bytes));
        ASSERT_TRUE(d.legal());
        // Refers into the decode above, so it is valid only while that object lives.
        const ia32_memacc& m = d.mac[c.operand];
        // Separates memory from registers first; the other fields describe a memory access and
        // would mean little without it.
        EXPECT_TRUE(m.is);
        EXPECT_EQ(m.read, c.read);
        EXPECT_EQ(m.write, c.write);
        EXPECT_EQ(m.nt, c.nt);
        EXPECT_EQ(m.prefetch, c.prefetch);
        EXPECT_EQ(m.prefetchLevel, c.prefetchLevel);
        EXPECT_EQ(m.prefetchState, c.prefetchState);
        // Both records are checked in every case, so a mark on the operand that has no repeated
        // access is noticed: F3 AE must leave 0 here and 3 in the next one.
        EXPECT_EQ(d.mac[0].repKind, c.repKind0);
        EXPECT_EQ(d.mac[1].repKind, c.repKind1);
    }
}

// Register numbers here are those of the hardware encoding, with -1 for an absent base or index
// and 16 for the instruction pointer, which lies just past the sixteen general registers.
TEST(Walk, MemoryOperandDescriptions) {
    // ModR/M 05 means relative to the instruction pointer in 64-bit mode. The displacement is
    // reported as encoded, 10 hex; the address of the next instruction isn't added to it.
    Decoded rip({0x8B, 0x05, 0x10, 0, 0, 0}, true);
    EXPECT_TRUE(rip.insn.ripRelativeData);
    EXPECT_EQ(rip.mac[1].regs[0], 16);
    EXPECT_EQ(rip.mac[1].imm, 0x10);
    // The same ModR/M byte in 32-bit mode is a plain address without a register. The bytes F0 FF
    // FF FF are sign-extended, so the value is -16 and not a large positive number.
    Decoded abs32({0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0xFF}, false);
    EXPECT_FALSE(abs32.insn.ripRelativeData);
    EXPECT_EQ(abs32.mac[1].regs[0], -1);
    EXPECT_EQ(abs32.mac[1].imm, -16);
    // SIB byte 25 has index 4, meaning none, and base 5, which with mod 0 means a bare 32-bit
    // displacement. Both registers must therefore be absent even in 64-bit mode, and the address
    // isn't relative to the instruction pointer.
    Decoded sib({0x8B, 0x04, 0x25, 1, 0, 0, 0}, true);
    EXPECT_EQ(sib.mac[1].regs[0], -1);
    EXPECT_EQ(sib.mac[1].regs[1], -1);
    EXPECT_EQ(sib.mac[1].imm, 1);
    // SIB byte 20 has index 4, which alone would mean no index. REX.X in 4A adds 8, so it becomes
    // register 12 and counts as a real index.
    Decoded rexX({0x4A, 0x8B, 0x04, 0x20}, true);
    EXPECT_EQ(rexX.mac[1].regs[0], 0);
    EXPECT_EQ(rexX.mac[1].regs[1], 12);
    // REX.B in 49 extends the base 4 of the SIB byte to 12. The single displacement byte F8 is
    // sign-extended to -8.
    Decoded rexB({0x49, 0x8B, 0x44, 0x24, 0xF8}, true);
    EXPECT_EQ(rexB.mac[1].regs[0], 12);
    EXPECT_EQ(rexB.mac[1].imm, -8);
    // With 67 in 32-bit mode the rm field follows the 16-bit table: 7 means BX, register 3, not
    // register 7. The address size is a code, 1 for 16 bits, not a number of bytes.
    Decoded bx({0x67, 0x8B, 0x07}, false);
    EXPECT_EQ(bx.mac[1].regs[0], 3);
    EXPECT_EQ(bx.mac[1].regs[1], -1);
    EXPECT_EQ(bx.mac[1].addr_size, 1);
    // The offset follows the opcode directly, with no ModR/M byte, so there is no base register.
    // Reading 4 bytes, as for a displacement, would give -16 instead.
    Decoded moffs({0xA1, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true);
    EXPECT_EQ(moffs.mac[1].imm, 0x7FFFFFFFFFFFFFF0); // all 8 offset bytes
    EXPECT_EQ(moffs.mac[1].regs[0], -1);
}

// Positions count from the first byte of the instruction, prefixes included, so a caller can find
// and patch a field in place.
TEST(Walk, Locations) {
    // Two prefixes, with REX counted among them, put the opcode at 2; ModR/M, SIB and displacement
    // follow at 3, 4 and 5, adding up to the 6 bytes given.
    Decoded d({0x66, 0x48, 0x8B, 0x44, 0x24, 0x08}, true);
    ASSERT_TRUE(d.legal());
    EXPECT_EQ(d.loc.numPrefixes, 2);
    EXPECT_EQ(d.loc.opcodePosition, 2u);
    EXPECT_EQ(d.loc.opcodeSize, 1u);
    EXPECT_EQ(d.loc.modrmPosition, 3u);
    EXPECT_EQ(d.loc.sibPosition, 4u);
    EXPECT_EQ(d.loc.dispPosition, 5u);
    EXPECT_EQ(d.loc.dispSize, 1u);
    // The opcode size includes the 0F escape, so ModR/M E0 is at 2 and the one-byte immediate at
    // 3.
    Decoded imm({0x0F, 0xBA, 0xE0, 0x05}, false);
    EXPECT_EQ(imm.loc.opcodeSize, 2u);
    EXPECT_EQ(imm.loc.immCount, 1u);
    EXPECT_EQ(imm.loc.immPosition[0], 3u);
    EXPECT_EQ(imm.loc.immSize[0], 1u);
    // Two immediates of different size: the first takes 2 bytes from position 1, which puts the
    // second at 3. Their order in the arrays is the order in the instruction.
    Decoded enter({0xC8, 0x10, 0x00, 0x01}, false);
    EXPECT_EQ(enter.loc.immCount, 2u);
    EXPECT_EQ(enter.loc.immPosition[1], 3u);
    EXPECT_EQ(enter.loc.immSize[0], 2u);
}

} // namespace
