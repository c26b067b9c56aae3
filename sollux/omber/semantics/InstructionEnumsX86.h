#ifndef OMBER_SEMANTICS_INSTRUCTION_ENUMS_X86_H
#define OMBER_SEMANTICS_INSTRUCTION_ENUMS_X86_H

// x86 instruction kinds of the semantics layer, as the conversion from instruction identities
// produces them. Kinds follow the alphabetical order of the semantics layer's mnemonics, the
// repeated string forms included (rep_movsb, repe_cmpsb, repne_scasb). 0 is no kind: the
// instruction has no semantics. Only the kinds that the conversion produces are named.

namespace omber {
namespace BinaryAnalysis {

enum X86InstructionKind : unsigned {
    x86_unknown_instruction = 0,
    x86_aaa = 1,
    x86_aad = 2,
    x86_aam = 3,
    x86_call = 31,
    x86_cmp = 58,
    x86_ja = 229,
    x86_jae = 230,
    x86_jb = 231,
    x86_jbe = 232,
    x86_jcxz = 233,
    x86_je = 234,
    x86_jecxz = 235,
    x86_jg = 236,
    x86_jge = 237,
    x86_jl = 238,
    x86_jle = 239,
    x86_jmp = 240,
    x86_rep_insb = 520,
    x86_rep_insd = 521,
    x86_rep_insw = 522,
    x86_rep_lodsb = 523,
    x86_rep_lodsd = 524,
    x86_rep_lodsq = 525,
    x86_rep_lodsw = 526,
    x86_rep_movsb = 527,
    x86_rep_movsd = 528,
    x86_rep_movsq = 529,
    x86_rep_movsw = 530,
    x86_rep_outsb = 531,
    x86_rep_outsd = 532,
    x86_rep_outsw = 533,
    x86_rep_stosb = 534,
    x86_rep_stosd = 535,
    x86_rep_stosq = 536,
    x86_rep_stosw = 537,
    x86_repe_cmpsb = 538,
    x86_repe_cmpsd = 539,
    x86_repe_cmpsq = 540,
    x86_repe_cmpsw = 541,
    x86_repe_scasb = 542,
    x86_repe_scasd = 543,
    x86_repe_scasq = 544,
    x86_repe_scasw = 545,
    x86_repne_cmpsb = 546,
    x86_repne_cmpsd = 547,
    x86_repne_cmpsq = 548,
    x86_repne_cmpsw = 549,
    x86_repne_scasb = 550,
    x86_repne_scasd = 551,
    x86_repne_scasq = 552,
    x86_repne_scasw = 553,
    x86_ret = 554,
    x86_retf = 555,
    x86_syscall = 622,
    x86_sysenter = 623,
    x86_ud2 = 629,
    x86_xor = 658,
    x86_xorpd = 659,
    x86_xorps = 660
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
