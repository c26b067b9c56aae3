// The 0F 38 and 0F 3A maps and the VEX, EVEX, XOP and FMA4 forms: lengths, legality and
// identities of the rows, how the prefix kind, pp and W choose among them, and that no byte
// string of these shapes reaches an assertion of the VEX tables.

#include <gtest/gtest.h>

#include "X86TestSupport.h"

using namespace NS_x86;
using x86test::Decoded;

namespace {

// One byte string with the verdict expected from decoding it. The rows below fill the members by
// position, so a member added in the middle changes what the existing braces mean.
struct VexCase {
    // Free text that also becomes part of the test name. The name generator below reads it up to
    // its terminating zero, so it must not be null.
    const char* what;
    // Selects 64-bit decoding. It matters even for equal bytes: a ModR/M or prefix byte can mean
    // something else in 32-bit mode, so some forms appear here under both settings.
    bool mode64;
    // Copying a row copies a view of these bytes, not the bytes themselves. The arrays behind the
    // views live as long as vexCases, which keeps the copies taken by ValuesIn valid. A row built
    // from a temporary list inside a function would be left pointing at dead storage.
    std::initializer_list<unsigned> bytes;
    // An illegal decode may come back as no row at all or as a row marked ILLEGAL;
    // Decoded::legal() treats the two alike, and so does this flag.
    bool legal;
    unsigned size; // checked only when legal
    // No_Entry in a legal row is an expectation too: the bytes decode with the given length, but
    // their row names no identity, as for gf2p8mulb.
    entryID id;    // checked only when legal
};

// The prefix bytes decide which row is meant. In C5 F8 10 C1 the low two bits of F8 give pp 0 and
// vmovups; FA has pp 2, which stands for F3, and gives vmovss. In the vpgatherdd rows vvvv is
// stored inverted: 69 holds 1101, register 2, while the destination is 0 and SIB byte 88 gives
// index 1, so all three differ and the form is legal. With 79 vvvv is 1111, register 0, the same
// as the destination, and the form is illegal.
const VexCase vexCases[] = {
    // The 0F 38 and 0F 3A maps without VEX: MMX forms without prefix, SSE forms with 66.
    {"pshufb of MMX registers", true, {0x0F, 0x38, 0x00, 0xC1}, true, 4, e_pshufb},
    {"pshufb of XMM registers", true, {0x66, 0x0F, 0x38, 0x00, 0xC1}, true, 5, e_pshufb},
    {"pblendvb", true, {0x66, 0x0F, 0x38, 0x10, 0x04, 0x24}, true, 6, e_pblendvb},
    {"pmovzxbw with a 32-bit displacement", true, {0x66, 0x0F, 0x38, 0x30, 0x80, 1, 2, 3, 4},
     true, 9, e_pmovzxbw},
    {"movbe", true, {0x0F, 0x38, 0xF0, 0x07}, true, 4, e_movbe},
    {"crc32 of a byte", true, {0xF2, 0x0F, 0x38, 0xF0, 0xC1}, true, 5, e_crc32},
    {"crc32 with REX.W", true, {0xF2, 0x48, 0x0F, 0x38, 0xF1, 0xC1}, true, 6, e_crc32},
    {"aesdeclast", true, {0x66, 0x0F, 0x38, 0xDF, 0xC1}, true, 5, e_aesdeclast},
    {"sha1msg1 stays final in the map", true, {0x0F, 0x38, 0xC9, 0xC1}, true, 4, e_sha1msg1},
    {"gf2p8mulb has no identity but its length", true, {0x66, 0x0F, 0x38, 0xCF, 0xC1}, true, 5,
     No_Entry},
    {"0F 38 opcode without legacy form", true, {0x66, 0x0F, 0x38, 0x18, 0xC1}, false, 0,
     No_Entry},
    {"0F 38 F3 exists only in VEX form", true, {0x0F, 0x38, 0xF3, 0xC9}, false, 0, No_Entry},
    // 0F 38 F5 and F6 by prefix: wrss and wruss store to memory only, F3 selects adox and
    // F2 is mulx's VEX form only; the key-locker forms need their F3.
    {"adox", true, {0xF3, 0x0F, 0x38, 0xF6, 0xC1}, true, 5, No_Entry},
    {"adox after 66", true, {0x66, 0xF3, 0x0F, 0x38, 0xF6, 0xC1}, true, 6, No_Entry},
    {"adcx", true, {0x66, 0x0F, 0x38, 0xF6, 0xC1}, true, 5, No_Entry},
    {"wrss has no register form", true, {0x0F, 0x38, 0xF6, 0xC1}, false, 0, No_Entry},
    {"wruss has no register form", true, {0x66, 0x0F, 0x38, 0xF5, 0xC1}, false, 0, No_Entry},
    {"F2 0F 38 F6 without VEX is no instruction", true, {0xF2, 0x0F, 0x38, 0xF6, 0x00}, false, 0,
     No_Entry},
    {"mulx", true, {0xC4, 0xE2, 0x63, 0xF6, 0xC1}, true, 5, e_mulx},
    {"mulx through memory", false, {0xC4, 0xE2, 0x63, 0xF6, 0x04, 0x24}, true, 6, e_mulx},
    {"loadiwkey is the register form of F3 0F 38 DC", true, {0xF3, 0x0F, 0x38, 0xDC, 0xC1},
     true, 5, No_Entry},
    {"aesdec128kl has no register form", true, {0xF3, 0x0F, 0x38, 0xDD, 0xC1}, false, 0,
     No_Entry},
    {"0F 38 DC without prefix is no instruction", true, {0x0F, 0x38, 0xDC, 0x00}, false, 0,
     No_Entry},
    {"66 0F 38 D8 is no instruction", true, {0x66, 0x0F, 0x38, 0xD8, 0x00}, false, 0, No_Entry},
    {"aesencwide128kl after F3 66", true, {0xF3, 0x66, 0x0F, 0x38, 0xD8, 0x00}, true, 6,
     No_Entry},
    {"aesenc128kl after F3 66", false, {0xF3, 0x66, 0x0F, 0x38, 0xDC, 0x00}, true, 6, No_Entry},
    {"encodekey128", true, {0xF3, 0x0F, 0x38, 0xFA, 0xC1}, true, 5, No_Entry},
    {"encodekey256", false, {0xF3, 0x0F, 0x38, 0xFB, 0xC1}, true, 5, No_Entry},
    {"0F 38 F8 without prefix is no instruction", true, {0x0F, 0x38, 0xF8, 0x00}, false, 0,
     No_Entry},
    {"palignr with its immediate", true, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x05}, true, 6,
     e_palignr},
    {"pcmpistri", true, {0x66, 0x0F, 0x3A, 0x63, 0xC1, 0x0C}, true, 6, e_pcmpistri},
    {"pextrd", true, {0x66, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, true, 6, e_pextrd_pextrq},
    {"insertps", false, {0x66, 0x0F, 0x3A, 0x21, 0x44, 0x24, 0x08, 0x10}, true, 8, e_insertps},
    {"an FMA4 opcode without VEX is illegal", true, {0x66, 0x0F, 0x3A, 0x6A, 0xC1, 0x20}, false,
     0, No_Entry},
    // Two-byte VEX, three-byte VEX and EVEX forms of the 0F map.
    {"vmovups", true, {0xC5, 0xF8, 0x10, 0xC1}, true, 4, e_vmovups},
    {"vmovss", true, {0xC5, 0xFA, 0x10, 0xC1}, true, 4, e_vmovss},
    {"vmovups by three-byte VEX", true, {0xC4, 0xE1, 0x7C, 0x10, 0x01}, true, 5, e_vmovups},
    {"vmovups by EVEX with a compressed displacement", true,
     {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x41, 0x01}, true, 7, e_vmovups},
    {"EVEX rounding toward zero sets L'L to 3", true, {0x62, 0xF1, 0xFD, 0x78, 0x58, 0xC1}, true,
     6, e_vaddpd},
    {"EVEX broadcast from memory with L'L 3 is illegal", true,
     {0x62, 0xF1, 0x7C, 0x78, 0x58, 0x40, 0x01}, false, 0, No_Entry},
    {"EVEX broadcast from memory with L'L 3 in 32-bit mode is illegal", false,
     {0x62, 0xF1, 0x7C, 0x78, 0x58, 0x00}, false, 0, No_Entry},
    // Gathers and scatters need a SIB byte (its index is the vector register).
    {"vgatherdps through a SIB byte", false, {0xC4, 0xE2, 0x71, 0x92, 0x04, 0x20}, true, 6,
     e_vgatherdps},
    {"vgatherdps without a SIB byte is illegal", false, {0xC4, 0xE2, 0x71, 0x92, 0x00}, false, 0,
     No_Entry},
    {"vgatherdps of a register is illegal", true, {0xC4, 0xE2, 0x71, 0x92, 0xC0}, false, 0,
     No_Entry},
    {"vgatherdps with 16-bit addressing is illegal", false,
     {0x67, 0xC4, 0xE2, 0x71, 0x92, 0x44, 0x20, 0x08}, false, 0, No_Entry},
    {"EVEX vgatherdps without a SIB byte is illegal", true,
     {0x62, 0xF2, 0x7D, 0x49, 0x92, 0x40, 0x01}, false, 0, No_Entry},
    {"EVEX vscatterdps through a SIB byte", true, {0x62, 0xF2, 0x7D, 0x49, 0xA2, 0x44, 0x20, 0x01},
     true, 8, e_vscatterdps},
    {"EVEX vscatterdps without a SIB byte is illegal", false,
     {0x62, 0xF2, 0x7D, 0x49, 0xA2, 0x40, 0x01}, false, 0, No_Entry},
    {"EVEX rounding toward zero of a scalar", true, {0x62, 0xF1, 0x7E, 0x78, 0x58, 0xC1}, true,
     6, e_vaddss},
    {"vpxor", true, {0xC5, 0xF9, 0xEF, 0xC1}, true, 4, e_vpxor},
    {"EVEX.W0 names vpxord", true, {0x62, 0xF1, 0x75, 0x48, 0xEF, 0xC1}, true, 6, e_vpxord},
    {"EVEX.W1 names vpxorq", true, {0x62, 0xF1, 0xF5, 0x48, 0xEF, 0xC1}, true, 6, e_vpxorq},
    {"vmovq from a general register (W 1)", true, {0xC4, 0xE1, 0xF9, 0x6E, 0xC1}, true, 5,
     e_vmovq},
    {"the W 0 form (vmovd) has no identity", true, {0xC5, 0xF9, 0x6E, 0xC1}, true, 4, No_Entry},
    {"vmovq to a general register by EVEX", true, {0x62, 0xF1, 0xFD, 0x08, 0x7E, 0xC1}, true, 6,
     e_vmovq},
    {"vmovdqu", true, {0xC5, 0xFE, 0x6F, 0x01}, true, 4, e_vmovdqu},
    {"vmovdqu8 needs EVEX", true, {0x62, 0xF1, 0x7F, 0x48, 0x6F, 0x01}, true, 6, e_vmovdqu8},
    {"vmovdqu16", true, {0x62, 0xF1, 0xFF, 0x48, 0x7F, 0x01}, true, 6, e_vmovdqu16},
    {"vmovdqa64", true, {0x62, 0xF1, 0xFD, 0x48, 0x6F, 0x01}, true, 6, e_vmovdqa64},
    {"F2 0F 6F has no VEX form", true, {0xC5, 0xFB, 0x6F, 0x01}, false, 0, No_Entry},
    {"EVEX vpcmpeqb into a mask register", true, {0x62, 0xF1, 0x7D, 0x48, 0x74, 0xC1}, true, 6,
     e_vpcmpeqb},
    {"vpshufd with its immediate", true, {0xC5, 0xF9, 0x70, 0xC1, 0x1B}, true, 5, e_vpshufd},
    {"vcmpsd with its immediate", true, {0xC5, 0xFB, 0xC2, 0xC1, 0x01}, true, 5, e_vcmpsd},
    {"vzeroupper", true, {0xC5, 0xF8, 0x77}, true, 3, e_vzeroupper},
    {"vzeroall", true, {0xC5, 0xFC, 0x77}, true, 3, e_vzeroall},
    {"vzeroupper by three-byte VEX", true, {0xC4, 0xE1, 0x78, 0x77}, true, 4, e_vzeroupper},
    {"0F 77 has no EVEX form", true, {0x62, 0xF1, 0x7C, 0x08, 0x77}, false, 0, No_Entry},
    {"VEX without pp takes no MMX form", true, {0xC5, 0xF8, 0xEF, 0xC1}, false, 0, No_Entry},
    {"a legacy-only opcode with VEX is illegal", true, {0xC5, 0xF8, 0xA2}, false, 0, No_Entry},
    {"syscall with VEX is illegal", true, {0xC4, 0xE1, 0x78, 0x05}, false, 0, No_Entry},
    {"3DNow! with VEX is illegal", true, {0xC5, 0xF8, 0x0F, 0xC1, 0x9E}, false, 0, No_Entry},
    // The map is the prefix's: an escape inside a VEX map is no instruction (with F2 the
    // 0F 3A map has no such column; F0 is its last row).
    {"0F 3A escape inside VEX map 1 with F2", true, {0xC5, 0xFB, 0x3A, 0xF0, 0xC1, 0x01}, false,
     0, No_Entry},
    {"0F 38 escape inside VEX map 1", false, {0xC5, 0xF9, 0x38, 0x00, 0xC1}, false, 0, No_Entry},
    {"0F 3A escape inside EVEX map 1", true, {0x62, 0xF1, 0x7F, 0x08, 0x3A, 0x0F, 0xC1, 0x01},
     false, 0, No_Entry},
    {"vldmxcsr", true, {0xC5, 0xF8, 0xAE, 0x10}, true, 4, e_ldmxcsr},
    {"vstmxcsr", true, {0xC5, 0xF8, 0xAE, 0x5C, 0x24, 0xFC}, true, 6, e_stmxcsr},
    {"fxsave has no VEX form", true, {0xC5, 0xF8, 0xAE, 0x00}, false, 0, No_Entry},
    {"lfence has no VEX form", true, {0xC5, 0xF8, 0xAE, 0xE8}, false, 0, No_Entry},
    // Shifts by an immediate (groups 14 to 16) and the EVEX rotates.
    {"vpsrlw by an immediate", true, {0xC5, 0xF9, 0x71, 0xD1, 0x05}, true, 5, e_vpsrlw},
    {"vpsrldq", true, {0xC5, 0xF9, 0x73, 0xD9, 0x05}, true, 5, e_vpsrldq},
    {"VEX shift without pp", true, {0xC5, 0xF8, 0x71, 0xD1, 0x05}, false, 0, No_Entry},
    {"EVEX rotate by an immediate", true, {0x62, 0xF1, 0x7D, 0x48, 0x72, 0xC1, 0x05}, true, 7,
     No_Entry},
    {"EVEX shift of memory", true, {0x62, 0xF1, 0x7D, 0x48, 0x72, 0x10, 0x05}, true, 7,
     No_Entry},
    {"0F 72 /0 without EVEX is illegal", true, {0x66, 0x0F, 0x72, 0xC1, 0x05}, false, 0,
     No_Entry},
    {"legacy shift of memory is illegal", true, {0x66, 0x0F, 0x72, 0x10, 0x05}, false, 0,
     No_Entry},
    {"psrlw by an immediate stays legacy", true, {0x66, 0x0F, 0x71, 0xD1, 0x05}, true, 5,
     e_psrlw},
    // Mask-register instructions: pp and W choose the width; two-byte VEX means W 0.
    {"kmovw", true, {0xC5, 0xF8, 0x90, 0xC1}, true, 4, e_kmovw},
    {"kmovq", true, {0xC4, 0xE1, 0xF8, 0x90, 0xC1}, true, 5, e_kmovq},
    {"kmovb", true, {0xC5, 0xF9, 0x90, 0xC1}, true, 4, e_kmovb},
    {"kmovd of a mask", true, {0xC4, 0xE1, 0xF9, 0x90, 0xC1}, true, 5, e_kmovd},
    {"kmovd from a general register", true, {0xC5, 0xFB, 0x92, 0xC1}, true, 4, e_kmovd},
    {"kmovq to a general register", true, {0xC4, 0xE1, 0xFB, 0x93, 0xC1}, true, 5, e_kmovq},
    {"kandw", true, {0xC5, 0xFC, 0x41, 0xC1}, true, 4, e_kandw},
    {"kortestd", true, {0xC4, 0xE1, 0xF9, 0x98, 0xC1}, true, 5, e_kortestd},
    {"cmovno beside the mask forms", true, {0x0F, 0x41, 0xC1}, true, 3, e_cmovno},
    {"setb beside the mask forms", true, {0x0F, 0x92, 0xC1}, true, 3, e_setb},
    {"mask instructions have no EVEX form", true, {0x62, 0xF1, 0x7C, 0x48, 0x90, 0xC1}, false,
     0, No_Entry},
    // The 0F 38 and 0F 3A maps under VEX and EVEX.
    {"vpshufb", true, {0xC4, 0xE2, 0x79, 0x00, 0xC1}, true, 5, e_vpshufb},
    {"0F 38 without pp under VEX", true, {0xC4, 0xE2, 0x78, 0x00, 0xC1}, false, 0, No_Entry},
    {"vpbroadcastb", true, {0xC4, 0xE2, 0x7D, 0x78, 0xC1}, true, 5, e_vpbroadcastb},
    {"EVEX vpbroadcastd from a general register", true, {0x62, 0xF2, 0x7D, 0x48, 0x7C, 0xC0},
     true, 6, e_vpbroadcastd},
    {"vfmadd132ps", true, {0xC4, 0xE2, 0x79, 0x98, 0xC1}, true, 5, e_vfmadd132ps},
    {"VEX.W1 names vfmadd132pd", true, {0xC4, 0xE2, 0xF9, 0x98, 0xC1}, true, 5, e_vfmadd132pd},
    {"vpgatherdd through a vector index", true, {0xC4, 0xE2, 0x69, 0x90, 0x04, 0x88}, true, 6,
     e_vpgatherdd},
    {"vpgatherdd whose mask is its destination", true, {0xC4, 0xE2, 0x79, 0x90, 0x04, 0x88},
     false, 0, No_Entry},
    {"blsr", true, {0xC4, 0xE2, 0x70, 0xF3, 0xC9}, true, 5, e_blsr},
    {"blsi of memory", true, {0xC4, 0xE2, 0x70, 0xF3, 0x1C, 0x24}, true, 6, e_blsi},
    {"shrx", true, {0xC4, 0xE2, 0x7B, 0xF7, 0xC1}, true, 5, e_shrx},
    {"bzhi", true, {0xC4, 0xE2, 0xF0, 0xF5, 0xC1}, true, 5, e_bzhi},
    {"rorx with its immediate", true, {0xC4, 0xE3, 0x7B, 0xF0, 0xC1, 0x05}, true, 6, e_rorx},
    {"vpternlogd", true, {0x62, 0xF3, 0x75, 0x48, 0x25, 0xC1, 0x96}, true, 7, e_vpternlogd},
    {"vblendvps with a register in the immediate", true, {0xC4, 0xE3, 0x79, 0x4A, 0xC1, 0x20},
     true, 6, e_vblendvps},
    {"vextracti128", true, {0xC4, 0xE3, 0x7D, 0x39, 0xC1, 0x01}, true, 6, e_vextracti128},
    {"kshiftrw", true, {0xC4, 0xE3, 0xF9, 0x30, 0xC1, 0x05}, true, 6, e_kshiftrw},
    {"0F 3A under VEX with pp F3", true, {0xC4, 0xE3, 0x7A, 0x0F, 0xC1, 0x05}, false, 0,
     No_Entry},
    {"FMA4 vfmaddss, W 0", true, {0xC4, 0xE3, 0x79, 0x6A, 0xC1, 0x20}, true, 6, e_vfmaddss},
    {"FMA4 vfmaddss, W 1", true, {0xC4, 0xE3, 0xF9, 0x6A, 0xC1, 0x20}, true, 6, e_vfmaddss},
    {"vpcmov through XOP", true, {0x8F, 0xE8, 0x78, 0xA2, 0xC1, 0x20}, true, 6, e_vpcmov},
    {"32-bit mode: VEX map 2", false, {0xC4, 0xE2, 0x79, 0x00, 0xC1}, true, 5, e_vpshufb},
};

// Holds no state, so a row can't influence the next one; everything a case needs comes from its
// parameter.
class VexDecode : public ::testing::TestWithParam<VexCase> {};

// Checks legality first, because length and identity are expectations about a decoded instruction
// and the table fills them with placeholders for illegal rows.
TEST_P(VexDecode, LengthLegalityAndIdentity) {
    const VexCase& c = GetParam();
    Decoded d(c.bytes, c.mode64);
    // A wrong verdict ends the case here. Going on would compare a length and an identity that
    // belong to a decode of the other kind and bury the real difference.
    ASSERT_EQ(d.legal(), c.legal) << x86test::hex(c.bytes);
    // The size in an illegal row is 0, which is not what the decoder need report: it may have
    // consumed some bytes before giving up.
    if (!c.legal)
        return;
    // The size counts everything from the first prefix to the last immediate byte. For 62 F1 7C 48
    // 10 41 01 that is four prefix bytes, the opcode, ModR/M and one displacement byte, 7 in all.
    EXPECT_EQ(d.insn.size, c.size) << x86test::hex(c.bytes);
    // The identity is asked with the recorded locations, since a row may need the ModR/M byte to
    // tell its instructions apart.
    EXPECT_EQ(d.id(), c.id) << x86test::hex(c.bytes);
}

// The third argument turns each row into a readable test name, so a failing case can be found and
// filtered by its description.
INSTANTIATE_TEST_SUITE_P(Cases, VexDecode, ::testing::ValuesIn(vexCases),
                         [](const ::testing::TestParamInfo<VexCase>& info) {
                             // Googletest accepts letters, digits and underscores in a parameter
                             // name, so spaces, commas and the like have to go.
                             std::string name;
                             // The cast matters: passing a negative char to isalnum is undefined
                             // behaviour.
                             for (const char* p = info.param.what; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             // The index keeps names unique when two descriptions become equal
                             // after the replacement. "FMA4 vfmaddss, W 0" turns into
                             // FMA4_vfmaddss__W_0_ followed by its position, so inserting a row
                             // renames the ones after it.
                             return name + "_" + std::to_string(info.index);
                         });

// Every opcode of the three 0F maps under every mandatory prefix, and under every VEX, EVEX
// and XOP prefix shape (pp, L, W, map), with register and memory ModR/M bytes: the walk ends
// in a row or in an illegal decode, never in an assertion, and never past 15 bytes.
TEST(VexWalk, NoByteStringReachesAnAssertion) {
    // C0 and C9 are register forms; 00 is memory through a base register, 04 calls for a SIB byte,
    // 45 for an 8-bit and 85 for a 32-bit displacement. The reg field is 1 in C9 and 0 in the
    // others, so groups are entered at /0 and /1.
    const unsigned modrms[] = {0xC0, 0xC9, 0x00, 0x04, 0x45, 0x85};
    // A head is all that precedes the opcode byte: an optional prefix with its escape bytes, or a
    // whole VEX, XOP or EVEX prefix. The longest has 4 bytes, which leaves ample room in the
    // 15-byte buffer.
    std::vector<std::vector<unsigned>> heads;
    // Four prefix choices times three escapes give 12 heads; 0 stands for no prefix and is not
    // written.
    for (unsigned prefix : {0u, 0x66u, 0xF2u, 0xF3u})
        for (std::vector<unsigned> escape : {std::vector<unsigned>{0x0F},
                                             std::vector<unsigned>{0x0F, 0x38},
                                             std::vector<unsigned>{0x0F, 0x3A}}) {
            std::vector<unsigned> h;
            if (prefix)
                h.push_back(prefix);
            // The escape has to follow the prefix, as in F2 0F 38; the other way round the prefix
            // byte would be read as an opcode.
            h.insert(h.end(), escape.begin(), escape.end());
            heads.push_back(h);
        }
    // The lengths run to 3 because EVEX has two length bits. The 32 combinations give 128 EVEX
    // heads and 144 VEX and XOP heads, so with the 12 above 284 heads are walked, each with 256
    // opcodes and 6 ModR/M bytes: 436224 decodes.
    for (unsigned pp = 0; pp < 4; ++pp)
        for (unsigned l = 0; l < 4; ++l)
            for (unsigned w = 0; w < 2; ++w) {
                // VEX and XOP have one length bit. A value of 2 shifted into place would land on a
                // vvvv bit that is already set and merely repeat length 0.
                if (l < 2) {
                    // F8 sets the inverted R and vvvv bits, meaning no extension and no extra
                    // register. With l 1 and pp 2 the byte is F8, 4 and 2 combined, FE. This form
                    // has no W bit, so both values of w add the same head.
                    heads.push_back({0xC5, 0xF8 | l << 2 | pp});
                    // Maps 1 to 4 go behind C4 and 8 to 11 behind 8F. Maps 4 and 11 are there on
                    // purpose as selectors without instructions: they must end in an illegal
                    // decode. With w, l and pp all 1 the last byte is FD.
                    for (unsigned map : {1u, 2u, 3u, 4u, 8u, 9u, 10u, 11u})
                        heads.push_back({map >= 8 ? 0x8Fu : 0xC4u, 0xE0 | map,
                                         w << 7 | 0x78 | l << 2 | pp});
                }
                // Map 0 is walked as well, so a selector that names no map is covered. In the last
                // byte l sits above bit 5, giving 48 for length 2; the broadcast and mask bits
                // stay clear.
                for (unsigned map = 0; map < 4; ++map)
                    heads.push_back({0x62, 0xF0 | map, w << 7 | 0x7C | pp, l << 5 | 0x08});
            }
    // Exactly as long as the decoder may read, and fully rewritten for each string, so no byte of
    // an earlier string survives.
    unsigned char bytes[maxInstructionLength];
    // Counts legal decodes so that the final check can tell a real walk from one that rejected
    // everything.
    size_t legal = 0;
    for (const auto& head : heads) {
        for (unsigned op = 0; op < 256; ++op) {
            for (unsigned modrm : modrms) {
                size_t n = 0;
                for (unsigned b : head)
                    bytes[n++] = static_cast<unsigned char>(b);
                bytes[n++] = static_cast<unsigned char>(op);
                bytes[n++] = static_cast<unsigned char>(modrm);
                // The filler 24 serves as SIB byte after ModR/M 04, where it means base register 4
                // without an index, and as displacement and immediate bytes elsewhere.
                while (n < sizeof bytes)
                    bytes[n++] = 0x24;
                // Fresh records for each string, so marks left by one decode can't show up in the
                // next.
                ia32_memacc mac[3];
                ia32_condition cond;
                ia32_locations loc;
                ia32_instruction insn(mac, &cond, &loc);
                // Both capabilities are requested so that operand and condition handling run too,
                // not just the table walk. That the call returns at all is the first thing tested.
                ia32_decode(CAP_MEMACCESS | CAP_CONDITION, bytes, insn, true);
                // Holds for illegal decodes as well; the size must stay within the limit even when
                // the bytes make no instruction.
                ASSERT_LE(insn.size, maxInstructionLength);
                // The same condition as Decoded::legal(). That helper isn't used here because it
                // pads with zeros and takes a list fixed in the source.
                if (insn.entry && !(insn.legacyType & ILLEGAL)) {
                    ++legal;
                    // A decoded row is final: the walk never hands out an escape row.
                    unsigned nt = insn.entry->nextTable;
                    // Besides t_done these are the links a finished row may still carry. A new
                    // kind of table whose rows keep their link has to be added here, or its legal
                    // rows will fail.
                    EXPECT_TRUE(nt == t_done || nt == t_groupMap || nt == t_3dnow ||
                                nt == t_vex2Map || nt == t_sseMapMult || nt == t_sseMapBisMult ||
                                nt == t_sseMapTerMult || nt == t_vexWMap)
                        << x86test::hex({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]});
                }
            }
        }
    }
    // Without this a decoder that rejected every string would pass the walk.
    EXPECT_GT(legal, 0u);
}

// A cell that leads on to the VEX forms keeps its legacy instruction: the same bytes without
// the VEX prefix decode as the legacy row, with the VEX prefix as the VEX row.
TEST(VexWalk, LegacyCellsKeepTheirInstructionBesideTheVexForms) {
    // C5 implies the 0F map and F9 carries pp 1, which stands for 66, so both strings reach opcode
    // EF of the same map under the same mandatory prefix.
    Decoded legacy({0x66, 0x0F, 0xEF, 0xC1}, true);
    Decoded vex({0xC5, 0xF9, 0xEF, 0xC1}, true);
    // Must stop the test on failure, because the operand checks below dereference both rows.
    ASSERT_TRUE(legacy.legal() && vex.legal());
    EXPECT_EQ(legacy.id(), e_pxor);
    EXPECT_EQ(vex.id(), e_vpxor);
    // The operand lists show that two distinct rows were found: the legacy form starts with the
    // ModR/M register, while the VEX form has the vvvv register as its second operand.
    EXPECT_EQ(legacy.insn.entry->operands[0].addressingMethod, am_V);
    EXPECT_EQ(vex.insn.entry->operands[1].addressingMethod, am_H);
}

} // namespace
