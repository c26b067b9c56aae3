// The code generator's x86 helpers: old-type bits, prefix counting and copying, jump-form
// conversion (checked by disassembling the results with llvm-mc), displacements and targets
// (checked against the targets objdump prints for real binaries), relocation sizes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arch-x86-codegen.h"

using namespace NS_x86;
using Bytes = std::vector<unsigned char>;

namespace {

// A 16-byte window holding b: the decoder may read up to 15 bytes.
struct Window {
    // Zero filled, so whatever the decoder reads behind a short instruction is the same on every
    // run.
    unsigned char b[32] = {0};
    // Input longer than the array is cut off at 32 bytes; shorter input leaves the zeros behind
    // it.
    explicit Window(const Bytes& bytes) { std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), 32)); }
};

// Every byte becomes two digits and a blank, so messages can append the next word directly. buf
// holds those three characters and the terminating zero.
std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

// The command goes through a shell, which is why callers can write redirections into it. A pipe
// that can't be opened gives an empty string, and the exit status is dropped, so callers have to
// notice a tool that failed by checking what came back.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // fread returns 0 at the end of the output as well as on an error, so the loop ends in both
    // cases and keeps what was read until then.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(X86Codegen, OldTypeOfDecodedInstructions) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool mode64;
        // All of these bits have to be set. Bits named in neither mask are not checked, so a case
        // lists just what matters to it.
        unsigned mustHave;
        unsigned mustNotHave;
        unsigned length;
        // Counts REX and the whole VEX or EVEX prefix along with the legacy bytes: F0 48 before 0F
        // B1 gives 2, C4 E1 78 gives 3. A 0F escape belongs to the opcode and is not counted, so
        // 0F 84 gives 0.
        unsigned prefixBytes;
    } cases[] = {
        {"call rel16 in 32-bit code", {0x66, 0xE8, 0x34, 0x12}, false,
         IS_CALL | REL_X | REL_W | PREFIX_OPR | PREFIX_OPCODE, REL_D, 4, 1},
        {"call rel32 in 64-bit code", {0xE8, 0x00, 0x01, 0x00, 0x00}, true, IS_CALL | REL_X | REL_D,
         REL_W | PREFIX_OPR, 5, 0},
        {"jmp rel8", {0xEB, 0xFE}, true, IS_JUMP | REL_B, IS_JCC | IS_CALL, 2, 0},
        {"jz rel32", {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}, true, IS_JCC | REL_D, IS_JUMP, 6, 0},
        {"jz rel16 in 32-bit code", {0x66, 0x0F, 0x84, 0x10, 0x00}, false, IS_JCC | REL_W, REL_D, 5, 1},
        {"rip-relative load with REX", {0x48, 0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, true,
         REL_D_DATA | PREFIX_REX, IS_JUMP, 7, 1},
        {"segment and operand size", {0x2E, 0x66, 0x89, 0xC8}, true, PREFIX_SEG | PREFIX_OPR,
         PREFIX_ADDR, 4, 2},
        {"lock with REX", {0xF0, 0x48, 0x0F, 0xB1, 0x0A}, true, PREFIX_INST | PREFIX_REX, 0, 5, 2},
        {"address size", {0x67, 0x8B, 0x00}, true, PREFIX_ADDR, PREFIX_OPR, 3, 1},
        {"mandatory F3 of popcnt", {0xF3, 0x48, 0x0F, 0xB8, 0xC1}, true, PREFIX_OPCODE | PREFIX_REX,
         PREFIX_INST, 5, 2},
        {"rep stos", {0xF3, 0x48, 0xAB}, true, PREFIX_INST | PREFIX_REX, 0, 3, 2},
        {"F3 before 66 and an SSE opcode", {0xF3, 0x66, 0x0F, 0x58, 0xC1}, true,
         PREFIX_INST | PREFIX_OPR | PREFIX_OPCODE | PREFIX_OPCODE_SHARED, 0, 5, 2},
        {"66 before F3 and an SSE opcode", {0x66, 0xF3, 0x0F, 0x58, 0xC1}, true,
         PREFIX_OPR | PREFIX_OPCODE, PREFIX_INST | PREFIX_OPCODE_SHARED, 5, 2},
        {"VEX2 vzeroupper", {0xC5, 0xF8, 0x77}, true, PREFIX_VEX2, PREFIX_VEX3 | PREFIX_EVEX, 3, 2},
        {"VEX2 with an implied 66", {0xC5, 0xF9, 0x6F, 0xC1}, true, PREFIX_VEX2 | PREFIX_OPCODE,
         PREFIX_OPR, 4, 2},
        {"VEX3 vmovaps", {0xC4, 0xE1, 0x78, 0x28, 0xC1}, true, PREFIX_VEX3, PREFIX_VEX2, 5, 3},
        {"EVEX vmovups", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC1}, true, PREFIX_EVEX, PREFIX_VEX3, 6, 4},
    };
    // PREFIX_OPCODE_SHARED decides the count when 66 and a mandatory prefix meet. F3 66 0F 58 has
    // it set and counts PREFIX_INST and PREFIX_OPR, 2 bytes; 66 F3 0F 58 has it clear and counts
    // PREFIX_OPR and PREFIX_OPCODE, again 2.
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        const unsigned char* opcode = nullptr;
        unsigned length = get_instruction(w.b, type, &opcode, c.mode64);
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_EQ(type & c.mustHave, c.mustHave) << c.what << std::hex << " type 0x" << type;
        EXPECT_EQ(type & c.mustNotHave, 0u) << c.what << std::hex << " type 0x" << type;
        EXPECT_FALSE(type & ILLEGAL) << c.what;
        EXPECT_EQ(count_prefixes(type), c.prefixBytes) << c.what;
        // Ties the returned pointer to the count: opcode has to point right behind the last prefix
        // byte. This holds here because no case repeats a prefix group; CountPrefixes has one that
        // does.
        EXPECT_EQ(opcode - w.b, static_cast<long>(c.prefixBytes)) << c.what;
    }
}

TEST(X86Codegen, IllegalBytesGiveIllegal) {
    struct Case {
        const char* what;
        Bytes bytes;
        // The length reported next to ILLEGAL is fixed too. For fifteen 66 bytes it is 1, not 15,
        // so a caller that steps on by it moves a single byte.
        unsigned length;
    } cases[] = {
        {"no such two-byte opcode", {0x0F, 0x04}, 2},
        {"nothing but prefixes up to the limit", Bytes(15, 0x66), 1},
    };
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        const unsigned char* opcode = nullptr;
        EXPECT_EQ(get_instruction(w.b, type, &opcode, true), c.length) << c.what;
        EXPECT_TRUE(type & ILLEGAL) << c.what;
        // Code that looks just at the branch bits must not take undecodable bytes for a branch, so
        // none of them may be set together with ILLEGAL.
        EXPECT_FALSE(type & (IS_CALL | IS_JUMP | IS_JCC)) << c.what;
    }
}

// The count is worked out from the type word alone, without seeing the instruction. Each legacy
// group and REX add 1, the VEX2, VEX3 and EVEX bits add 2, 3 and 4: PREFIX_EVEX with PREFIX_SEG
// gives 4 + 1 = 5. An opcode prefix adds 1 unless it is marked as shared.
TEST(X86Codegen, CountPrefixes) {
    struct Case {
        unsigned type;
        unsigned count;
    } cases[] = {
        {0, 0},
        {PREFIX_SEG | PREFIX_OPR, 2},
        {PREFIX_OPR | PREFIX_OPCODE | PREFIX_OPCODE_SHARED, 1},
        {PREFIX_OPR | PREFIX_OPCODE, 2},  // 66 F3 0F B8: two bytes
        {PREFIX_INST | PREFIX_SEG | PREFIX_OPR | PREFIX_ADDR | PREFIX_REX, 5},
        {PREFIX_VEX2, 2},
        {PREFIX_VEX3 | PREFIX_OPCODE | PREFIX_OPCODE_SHARED, 3},
        {PREFIX_EVEX | PREFIX_SEG, 5},
        {IS_CALL | REL_D | REL_X, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(count_prefixes(c.type), c.count) << std::hex << "type 0x" << c.type;
    // One byte per group, not the bytes present: three segment prefixes and a 66.
    Window w({0x2E, 0x3E, 0x26, 0x66, 0x89, 0xC8});
    unsigned type = 0;
    const unsigned char* opcode = nullptr;
    EXPECT_EQ(get_instruction(w.b, type, &opcode, true), 6u);
    // The opcode lies at offset 4 while count_prefixes says 2. With repeated groups the count
    // can't be used to find the opcode; only the pointer from get_instruction can.
    EXPECT_EQ(opcode - w.b, 4);
    EXPECT_EQ(count_prefixes(type), 2u);
    // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr,
    // so the process has to end there. Two VEX kinds at once would make the number of prefix bytes
    // ambiguous.
    EXPECT_DEATH(count_prefixes(PREFIX_VEX2 | PREFIX_VEX3),
                 "An instruction can only have one type of VEX prefix");
    EXPECT_DEATH(count_prefixes(PREFIX_VEX3 | PREFIX_EVEX),
                 "An instruction can only have one type of VEX prefix");
}

TEST(X86Codegen, CopyPrefixesRoundTrip) {
    // Instructions with at most one prefix byte per group: copy_prefixes copies exactly the
    // bytes before the opcode and leaves src at it.
    struct Case {
        Bytes bytes;
        bool mode64;
    } cases[] = {
        {{0x66, 0x90}, true},
        {{0x2E, 0x74, 0x05}, true},
        {{0x3E, 0xFF, 0xE0}, true},
        {{0xF2, 0xE9, 0x00, 0x00, 0x00, 0x00}, true},
        {{0xF0, 0x48, 0x0F, 0xB1, 0x0A}, true},
        {{0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0x00, 0x00, 0x00}, true},
        {{0x67, 0x8B, 0x00}, true},
        {{0x66, 0x0F, 0x6F, 0xC1}, true},
        {{0xF3, 0x0F, 0xB8, 0xC1}, true},
        {{0x66, 0xF3, 0x0F, 0xB8, 0xC1}, true},
        {{0xF3, 0x48, 0xAB}, true},
        {{0xC5, 0xF8, 0x77}, true},
        {{0xC5, 0xF9, 0x6F, 0xC1}, true},
        {{0xC4, 0xE1, 0x78, 0x28, 0xC1}, true},
        {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0xC1}, true},
        {{0x66, 0xE8, 0x34, 0x12}, false},
        {{0x26, 0x66, 0x67, 0x8B, 0x00}, false},
        {{0xF0, 0x0F, 0xC1, 0x01}, false},
    };
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        const unsigned char* opcode = nullptr;
        get_instruction(w.b, type, &opcode, c.mode64);
        // A case that doesn't decode ends the test here, since the checks below need a valid
        // opcode pointer.
        ASSERT_FALSE(type & ILLEGAL) << hex(c.bytes);
        unsigned char out[16];
        // The filler makes a copy that is one byte too long visible: the check on out[opcode -
        // w.b] below expects 0xCC to be untouched. None of the cases has 0xCC as its opcode byte,
        // which would hide such an overrun.
        std::memset(out, 0xCC, sizeof out);
        const unsigned char* src = w.b;
        unsigned char* dst = out;
        // Both pointers are advanced by the call, src over the prefixes read and dst over the
        // bytes written. For F0 48 0F B1 0A each moves by 2, and src then stands at 0F.
        copy_prefixes(src, dst, type);
        EXPECT_EQ(src, opcode) << hex(c.bytes);
        EXPECT_EQ(dst - out, opcode - w.b) << hex(c.bytes);
        EXPECT_EQ(0, std::memcmp(out, w.b, opcode - w.b)) << hex(c.bytes);
        EXPECT_EQ(out[opcode - w.b], 0xCC) << hex(c.bytes);
    }
}

TEST(X86Codegen, CopyPrefixesNosizeDropsSizePrefixes) {
    struct Case {
        Bytes bytes;
        bool mode64;
        // The bytes expected in the output, in their original order. For 2E 66 67 8B 00 that is 2E
        // alone: src still moves over all three prefixes, but dst moves by one.
        Bytes kept;
    } cases[] = {
        {{0x2E, 0x66, 0x67, 0x8B, 0x00}, false, {0x2E}},
        {{0x66, 0x67, 0x8B, 0x00}, false, {}},
        {{0xF0, 0x66, 0x0F, 0xC1, 0x01}, false, {0xF0}},
        {{0x64, 0x8B, 0x00}, false, {0x64}},
        {{0x66, 0x48, 0x8B, 0x00}, true, {0x48}},
        // The bytes of a VEX or EVEX prefix are copied whole, also those that read 66 or 67
        // (vaddsubps %ymm8 behind C5 67; EVEX P1 66: W0, vvvv 1100, pp F3).
        {{0xC5, 0x67, 0xD0, 0x05, 0x00, 0x01, 0x00, 0x00}, true, {0xC5, 0x67}},
        {{0x67, 0xC5, 0x67, 0xD0, 0x00}, true, {0xC5, 0x67}},
        {{0xC4, 0x41, 0x67, 0xD0, 0x00}, true, {0xC4, 0x41, 0x67}},
        {{0x62, 0xF1, 0x66, 0x08, 0x58, 0xC1}, true, {0x62, 0xF1, 0x66, 0x08}},
    };
    // In 67 C5 67 D0 00 the first 67 is an address size prefix and is dropped, while the second is
    // the payload of the C5 prefix and has to stay. Filtering by byte value alone would tear the
    // VEX prefix apart.
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        const unsigned char* opcode = nullptr;
        get_instruction(w.b, type, &opcode, c.mode64);
        ASSERT_FALSE(type & ILLEGAL) << hex(c.bytes);
        unsigned char out[16] = {0};
        const unsigned char* src = w.b;
        unsigned char* dst = out;
        copy_prefixes_nosize(src, dst, type);
        // Dropped prefixes are still consumed. If src stopped early, the opcode conversion that
        // follows in the relocation sequence would read a prefix as the opcode.
        EXPECT_EQ(src, opcode) << hex(c.bytes);
        // dst marks the end of what was written, so the comparison covers the length as well as
        // the bytes; an empty kept list means that dst did not move.
        EXPECT_EQ(Bytes(out, dst), c.kept) << hex(c.bytes);
    }
}

TEST(X86Codegen, JumpFormConversion) {
    struct Case {
        Bytes in;
        // True converts to the form with a 32-bit offset, false to the one with an 8-bit offset.
        bool to32;
        Bytes out;
    } cases[] = {
        {{0x0F, 0x84}, false, {0x74}},
        {{0x0F, 0x80}, false, {0x70}},
        {{0x0F, 0x8F}, false, {0x7F}},
        {{0x75}, false, {0x75}},
        {{0xE3}, false, {0xE3}},
        {{0x74}, true, {0x0F, 0x84}},
        {{0x70}, true, {0x0F, 0x80}},
        {{0x7F}, true, {0x0F, 0x8F}},
        {{0x0F, 0x85}, true, {0x0F, 0x85}},
    };
    // Both forms carry the condition in the low four bits: 0F 84 and 74 are condition 4, so going
    // to rel8 drops 0F and takes 0x10 off the second byte, and going to rel32 does the reverse. An
    // opcode already in the wanted form is copied as it is, such as 75 to rel8.
    for (const Case& c : cases) {
        unsigned char out[4] = {0};
        const unsigned char* src = c.in.data();
        unsigned char* dst = out;
        EXPECT_TRUE(c.to32 ? convert_to_rel32(src, dst) : convert_to_rel8(src, dst));
        EXPECT_EQ(Bytes(out, dst), c.out) << hex(c.in);
        // Only the opcode bytes are consumed and written; the offset is left to the caller, who
        // knows the new distance.
        EXPECT_EQ(src, c.in.data() + c.in.size()) << hex(c.in);
    }
    // None of these can be converted as asked: E3 has no 32-bit form, E8 is a call, and the second
    // byte of 0F 05 lies outside the conditional jumps 80 to 8F.
    const unsigned char e3 = 0xE3, call = 0xE8, twoByteCall[] = {0x0F, 0x05};
    unsigned char out[4];
    // The converters advance the pointers they are given, so they need variables rather than
    // temporaries. The parenthesised block declares them inside the one macro argument.
    EXPECT_DEATH(({ const unsigned char* s = &e3; unsigned char* d = out; convert_to_rel32(s, d); }),
                 "Unhandled jump conversion case: opcode is 0xe3");
    EXPECT_DEATH(({ const unsigned char* s = &call; unsigned char* d = out; convert_to_rel8(s, d); }),
                 "Unhandled jump conversion case: opcode is 0xe8");
    EXPECT_DEATH(({ const unsigned char* s = twoByteCall; unsigned char* d = out; convert_to_rel8(s, d); }),
                 "Unhandled jump conversion case");
}

// The mnemonics llvm-mc reads in bytes, one instruction per entry, in 32- or 64-bit code;
// prefix words it writes before a mnemonic are left out.
std::vector<std::string> llvmMnemonics(const std::vector<Bytes>& instructions, bool mode64) {
    // mkstemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/x86-codegen-XXXXXX";
    int fd = mkstemp(path);
    // An empty list makes the caller's comparison of sizes fail, so a missing temporary file does
    // not pass unnoticed.
    if (fd < 0)
        return {};
    // Only the name is needed from here on; the stream below opens the file again.
    close(fd);
    {
        // The stream lives in a block of its own, because its destructor has to flush and close
        // the file before llvm-mc reads it.
        std::ofstream f(path);
        for (const Bytes& b : instructions) {
            for (unsigned char c : b)
                f << "0x" << std::hex << unsigned(c) << ' ';
            f << '\n';
        }
    }
    // Error output is merged in on purpose: a diagnostic line yields an extra entry in the result,
    // so the caller sees a wrong number of mnemonics instead of a silently shifted list.
    std::string out = run(std::string("llvm-mc --disassemble -triple=") +
                          (mode64 ? "x86_64 " : "i386 ") + path + " 2>&1");
    unlink(path);
    static const std::set<std::string> prefixWords = {"cs", "ds", "es", "ss", "fs", "gs", "rep",
                                                      "repe", "repne", "data16", "data32",
                                                      "addr16", "addr32", "rex", "rex64", "bnd"};
    std::vector<std::string> mnemonics;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string m;
        // Reads on until a word is no prefix, so that "cs je" and "je" give the same mnemonic.
        // Converted jumps lose their size prefixes, and comparing whole lines would report that as
        // a difference.
        while (words >> m && prefixWords.count(m))
            ;
        // Lines that start with a dot are assembler directives such as .text, not instructions.
        if (!m.empty() && m[0] != '.')
            mnemonics.push_back(m);
    }
    return mnemonics;
}

// Every conditional jump, behind the prefixes that code puts before one, rewritten as the
// relocation code does it: its prefixes copied without the size prefixes, the opcode converted
// to the other form, a new offset written. llvm-mc reads the same condition in the result, in
// 32- and 64-bit code, and our decoder finds the new offset in it.
TEST(X86Codegen, JumpFormConversionKeepsTheCondition) {
    struct Mode {
        bool mode64;
        std::vector<Bytes> prefixes;
    } modes[] = {
        {false, {{}, {0x2E}, {0x3E}, {0x66}, {0xF2}, {0x2E, 0x66}}},
        // Not 66 48 0F 8x: llvm-mc takes it for a 16-bit offset and rejects it; the 64-bit
        // operand size that REX.W gives near branches makes it a 32-bit one.
        {true, {{}, {0x2E}, {0x3E}, {0x66}, {0xF2}, {0x48}, {0x3E, 0x41}}},
    };
    for (const Mode& m : modes) {
        std::vector<Bytes> originals, converted;
        for (const Bytes& prefixes : m.prefixes) {
            // Runs through all sixteen conditions, each in the one-byte form 70 + cc and the
            // two-byte form 0F 80 + cc.
            for (unsigned cc = 0; cc < 16; ++cc) {
                for (bool near : {false, true}) {
                    Bytes insn = prefixes;
                    if (near)
                        insn.insert(insn.end(), {0x0F, static_cast<unsigned char>(0x80 + cc)});
                    else
                        insn.push_back(static_cast<unsigned char>(0x70 + cc));
                    // These four bytes read as -16 whether the decoder takes one, two or four of
                    // them, so the offset width need not be known yet.
                    insn.insert(insn.end(), {0xF0, 0xFF, 0xFF, 0xFF});
                    Window w(insn);
                    unsigned type = 0;
                    unsigned size = get_instruction(w.b, type, nullptr, m.mode64);
                    ASSERT_TRUE(type & IS_JCC) << hex(insn);
                    // Cuts off the offset bytes the instruction doesn't use, so that llvm-mc sees
                    // exactly one instruction on the line. 70 F0 FF FF FF becomes 70 F0, and in
                    // 32-bit code 66 0F 80 F0 FF FF FF becomes 66 0F 80 F0 FF.
                    insn.resize(size);
                    originals.push_back(insn);

                    unsigned char out[16] = {0};
                    const unsigned char* src = w.b;
                    unsigned char* dst = out;
                    // Has to run before the conversion, which expects src at the opcode and dst
                    // behind the kept prefixes. Leaving 66 in would be wrong in 32-bit code, where
                    // it makes the offset of the long form 16 bits wide and the four bytes written
                    // below would no longer fit.
                    copy_prefixes_nosize(src, dst, type);
                    EXPECT_TRUE(near ? convert_to_rel8(src, dst) : convert_to_rel32(src, dst));
                    Bytes result(out, dst);
                    // The offset has the width of the new form: one byte after a conversion to
                    // rel8, four little-endian bytes, 0x100, after one to rel32.
                    if (near)
                        result.push_back(0x20);
                    else
                        result.insert(result.end(), {0x00, 0x01, 0x00, 0x00});
                    converted.push_back(result);

                    Window r(result);
                    unsigned newType = 0;
                    // The size has to cover the whole result, which shows that the new offset has
                    // the width the new opcode and the kept prefixes ask for.
                    EXPECT_EQ(get_instruction(r.b, newType, nullptr, m.mode64), result.size())
                        << hex(insn) << "became " << hex(result);
                    EXPECT_TRUE(newType & IS_JCC) << hex(result);
                    EXPECT_EQ(displacement(r.b, newType), near ? 0x20 : 0x100) << hex(result);
                }
            }
        }
        // jcxz has its 8-bit form only.
        originals.push_back({0xE3, 0x10});
        {
            const unsigned char e3[] = {0xE3};
            unsigned char buf[4];
            const unsigned char* src = e3;
            unsigned char* dst = buf;
            // The opcode stays E3, so original and converted form are the same bytes. The pair is
            // added to both lists to keep their indexes in step.
            convert_to_rel8(src, dst);
            converted.push_back({buf[0], 0x10});
        }
        // One llvm-mc run reads both lists: the converted form of entry i stands at
        // originals.size() + i. In 64-bit mode there are 7 * 16 * 2 + 1 = 225 originals and so 450
        // entries.
        std::vector<Bytes> all = originals;
        all.insert(all.end(), converted.begin(), converted.end());
        std::vector<std::string> mnemonics = llvmMnemonics(all, m.mode64);
        // Has to stop the test, because the loop below indexes mnemonics by position; with an
        // entry missing or added, unrelated jumps would be compared.
        ASSERT_EQ(mnemonics.size(), all.size());
        for (size_t i = 0; i < originals.size(); ++i) {
            EXPECT_EQ(mnemonics[i], mnemonics[originals.size() + i])
                << hex(originals[i]) << "became " << hex(converted[i]);
            // Equal text alone could be the same diagnostic on both sides, so the word also has to
            // look like a jump.
            EXPECT_EQ(mnemonics[i][0], 'j') << hex(originals[i]);
        }
    }
}

TEST(X86Codegen, Displacements) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool mode64;
        // The signed value of the little-endian offset field: F0 as one byte is -16, FE FF as two
        // bytes is -2. Instructions without a relative part give 0.
        int disp;
    } cases[] = {
        {"jnz rel32 after two opcode bytes", {0x0F, 0x85, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {"jz rel8 backwards", {0x74, 0xF0}, true, -16},
        {"jmp rel32", {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, true, -5},
        {"jmp rel8 behind a segment prefix", {0x3E, 0xEB, 0x7F}, true, 127},
        {"call rel32", {0xE8, 0x00, 0x00, 0x00, 0x80}, true, INT32_MIN},
        {"call rel16", {0x66, 0xE8, 0xFE, 0xFF}, false, -2},
        {"jz rel16", {0x66, 0x0F, 0x84, 0x00, 0x80}, false, -32768},
        {"jcxz", {0xE3, 0x05}, true, 5},
        {"loop", {0xE2, 0xFE}, true, -2},
        {"jmp behind REX", {0x48, 0xE9, 0x10, 0x00, 0x00, 0x00}, true, 16},
        // A REX byte that a legacy prefix follows is superseded; the opcode is further on.
        {"jz behind a REX and a segment prefix", {0x48, 0x2E, 0x74, 0x05}, true, 5},
        {"call rel16 behind a REX and 66", {0x48, 0x66, 0xE8, 0x00, 0x01}, true, 256},
        {"bnd call behind a REX", {0x40, 0xF2, 0xE8, 0x00, 0x01, 0x00, 0x00}, true, 256},
        {"jnz rel32 behind two REX bytes", {0x41, 0x48, 0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, true, 256},
        {"rip-relative with REX", {0x48, 0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {"rip-relative with an immediate after", {0x48, 0xC7, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, true, 16},
        {"rip-relative SSE", {0xF2, 0x0F, 0x10, 0x05, 0x20, 0x00, 0x00, 0x00}, true, 32},
        {"rip-relative behind REX and 66", {0x66, 0x48, 0x0F, 0x6E, 0x05, 0x08, 0x00, 0x00, 0x00}, true, 8},
        {"rip-relative VEX2", {0xC5, 0xF8, 0x28, 0x05, 0x00, 0x01, 0x00, 0x00}, true, 256},
        {"rip-relative VEX3", {0xC4, 0xE1, 0x78, 0x28, 0x05, 0x04, 0x00, 0x00, 0x00}, true, 4},
        {"rip-relative EVEX", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0x00, 0xFF, 0xFF, 0xFF}, true, -256},
        {"rip-relative XOP with an immediate after", {0x8F, 0xE8, 0x78, 0xA2, 0x05, 0x00, 0x01, 0x00, 0x00, 0x10}, true, 256},
        {"rip-relative 0F 38 behind 66 and REX", {0x66, 0x4C, 0x0F, 0x38, 0x00, 0x05, 0x40, 0x00, 0x00, 0x00}, true, 64},
        {"rip-relative 0F 3A with an immediate after", {0x66, 0x0F, 0x3A, 0x0F, 0x05, 0x40, 0x00, 0x00, 0x00, 0x08}, true, 64},
        {"no relative part", {0x48, 0x89, 0xC8}, true, 0},
        {"indirect jump", {0xFF, 0xE0}, true, 0},
    };
    // An immediate can follow the offset of rip-relative data. In 48 C7 05 10 00 00 00 01 00 00 00
    // the answer is 16 from the middle, so displacement can't simply take the last four bytes; for
    // branches the offset does come last.
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        unsigned size = get_instruction(w.b, type, nullptr, c.mode64);
        EXPECT_EQ(size, c.bytes.size()) << c.what;
        EXPECT_EQ(displacement(w.b, type), c.disp) << c.what;
        // The offset counts from the end of the instruction. For 74 F0 at 0x400000 that is
        // 0x400000 + 2 - 16 = 0x3FFFF2. Widening through long long keeps the sign, so a negative
        // offset moves the target backwards.
        EXPECT_EQ(get_target(w.b, type, size, 0x400000),
                  0x400000 + size + static_cast<Travex::Address>(static_cast<long long>(c.disp)))
            << c.what;
    }
}

struct ObjdumpLine {
    Travex::Address address;
    Bytes bytes;
    // The first word that is no prefix; operands holds everything after it, including a symbol or
    // a '#' remark.
    std::string mnemonic;
    std::string operands;
};

// objdump's lines of the code its arguments name (a file, or raw bytes with their options).
std::vector<ObjdumpLine> objdump(const std::string& arguments) {
    std::vector<ObjdumpLine> lines;
    // A width of 15 keeps even the longest instruction on one line; otherwise objdump continues
    // the bytes on further lines, which would be parsed as instructions of their own. Errors are
    // discarded, so a failed run gives an empty list and the callers' minimum counts have to catch
    // it.
    std::istringstream in(run("objdump --insn-width=15 " + arguments + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        // "  4a3c:\te8 5f fc ff ff   \tcall   36a0 <foo>"
        size_t colon = line.find(":\t");
        // Headings, section names and symbol labels have no colon followed by a tab.
        if (colon == std::string::npos)
            continue;
        // The second tab ends the byte column. A line without one has no instruction text and is
        // skipped.
        size_t tab = line.find('\t', colon + 2);
        if (tab == std::string::npos)
            continue;
        ObjdumpLine l;
        // strtoull skips the leading blanks and stops at the colon.
        l.address = std::strtoull(line.c_str(), nullptr, 16);
        std::istringstream bytes(line.substr(colon + 2, tab - colon - 2));
        for (std::string b; bytes >> b;)
            l.bytes.push_back(static_cast<unsigned char>(std::strtoul(b.c_str(), nullptr, 16)));
        std::istringstream text(line.substr(tab + 1));
        std::string word;
        // Prefix words that objdump writes before the mnemonic.
        static const std::set<std::string> prefixWords = {
            "bnd", "notrack", "data16", "data32", "addr16", "addr32", "cs", "ds", "es", "ss",
            "fs", "gs", "rep", "repz", "repnz"};
        // REX words come with varying suffixes, so they are matched by their first three letters
        // instead of being listed.
        while (text >> word && (prefixWords.count(word) || word.compare(0, 3, "rex") == 0))
            ;
        l.mnemonic = word;
        std::getline(text, l.operands);
        lines.push_back(l);
    }
    return lines;
}

// The hexadecimal number (0x or not) at the start of text (after blanks) when only " <symbol>"
// or nothing follows it: the operand of a direct branch.
bool branchTarget(const std::string& text, Travex::Address& target) {
    // Takes "  36a0 <foo>" and gives 0x36a0; refuses "*%rax", which starts with no digit, and
    // "0x10(%rip)", where a parenthesis follows the number. On refusal target keeps its value,
    // which the callers rely on.
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return false;
    // The x is no hexadecimal digit and would end the scan below after the 0.
    if (text.compare(b, 2, "0x") == 0)
        b += 2;
    size_t e = text.find_first_not_of("0123456789abcdef", b);
    if (e == b)
        return false;
    std::string rest = e == std::string::npos ? "" : text.substr(e);
    size_t r = rest.find_first_not_of(" \t");
    if (r != std::string::npos && rest.compare(r, 1, "<") != 0)
        return false;
    target = std::strtoull(text.c_str() + b, nullptr, 16);
    return true;
}

// The address objdump prints after '#' for an operand relative to %rip.
bool ripTarget(const std::string& text, Travex::Address& target) {
    size_t rip = text.find("(%rip)");
    // The search starts at the operand, and a missing operand passes its npos on, so a single test
    // covers both failures.
    size_t hash = rip == std::string::npos ? rip : text.find("# ", rip);
    if (hash == std::string::npos)
        return false;
    // Steps over the '#' and the blank; parsing stops at the blank before the symbol.
    target = std::strtoull(text.c_str() + hash + 2, nullptr, 16);
    return true;
}

struct RealBinary {
    std::string path;
    bool mode64;
};

// 64-bit binaries and, where installed, 32-bit ones (decoded in 32-bit mode).
std::vector<RealBinary> realBinaries() {
    std::vector<RealBinary> found;
    for (const char* p : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libm.so.6"})
        if (access(p, R_OK) == 0)
            found.push_back({p, true});
    for (const char* p : {"/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6"})
        if (access(p, R_OK) == 0)
            found.push_back({p, false});
    return found;
}

// get_target against the targets objdump prints for every relative branch and call, both ways
// (what objdump shows as a direct branch is one of ours, and no other instruction is), and
// displacement of instruction-pointer-relative data against the addresses it prints after '#'.
TEST(X86Codegen, TargetsAgreeWithObjdump) {
    auto files = realBinaries();
    // Without a file to read the loops would do nothing and the test would pass.
    ASSERT_FALSE(files.empty());
    size_t ripData = 0, failures = 0;
    for (const RealBinary& binary : files) {
        const std::string& file = binary.path;
        size_t branches = 0;
        for (const ObjdumpLine& l : objdump("-d " + file)) {
            if (l.bytes.empty() || l.bytes.size() > 15)
                continue;
            Travex::Address expected = 0;
            // The mnemonic alone is not enough, since indirect jumps and calls share it;
            // branchTarget accepts only a plain address as operand.
            bool isBranch = (l.mnemonic[0] == 'j' || l.mnemonic.compare(0, 4, "call") == 0 ||
                             l.mnemonic.compare(0, 4, "loop") == 0) &&
                            branchTarget(l.operands, expected);
            // Tried only when the line is no direct branch, so expected holds the target of one
            // kind. An indirect call through memory relative to %rip ends up here and is checked
            // as data.
            bool isRip = !isBranch && ripTarget(l.operands, expected);
            Window w(l.bytes);
            unsigned type = 0;
            unsigned size = get_instruction(w.b, type, nullptr, binary.mode64);
            // Needs a branch kind and an offset width together. An indirect branch such as FF E0
            // has the kind but no relative offset, and must not count as one of ours.
            bool oursBranch = (type & (IS_JUMP | IS_JCC | IS_CALL)) && (type & (REL_B | REL_W | REL_D));
            if (isBranch) {
                ++branches;
                bool ok = size == l.bytes.size() && oursBranch &&
                          get_target(w.b, type, size, l.address) == expected;
                // Every mismatch is counted, but only the first 20 are printed, so one decoder
                // error doesn't flood the output. The other checks share the same counter.
                if (!ok && ++failures <= 20)
                    ADD_FAILURE() << file << " " << std::hex << l.address << ": " << hex(l.bytes)
                                  << l.mnemonic << " " << l.operands << "; ours 0x"
                                  << get_target(w.b, type, size, l.address) << " type 0x" << type;
            } else if (oursBranch && size == l.bytes.size()) {
                // The reverse direction: we see a relative branch where objdump shows none. Only
                // instructions of equal length are held against each other here.
                if (++failures <= 20)
                    ADD_FAILURE() << file << " " << std::hex << l.address << ": " << hex(l.bytes)
                                  << l.mnemonic << " " << l.operands
                                  << ": no direct branch to objdump, ours has type 0x" << type;
            }
            if (isRip) {
                ++ripData;
                // The processor adds the offset to the address of the next instruction, hence size
                // is included, with any immediate that follows the offset.
                Travex::Address got = l.address + size + static_cast<Travex::Address>(
                                          static_cast<long long>(displacement(w.b, type)));
                if ((size != l.bytes.size() || !(type & REL_D_DATA) || got != expected) &&
                    ++failures <= 20)
                    ADD_FAILURE() << file << " " << std::hex << l.address << ": " << hex(l.bytes)
                                  << l.mnemonic << " " << l.operands << "; ours 0x" << got
                                  << " type 0x" << type;
            }
        }
        // Guards against an empty pass: if objdump were missing or its format changed, no line
        // would be parsed and no mismatch found.
        EXPECT_GT(branches, 1000u) << file;
    }
    EXPECT_EQ(failures, 0u);
    EXPECT_GT(ripData, 1000u);
}

// Every relative branch form behind the prefixes that code puts before one, in 32- and 64-bit
// code: get_target against objdump's reading of the same bytes. Each branch has a slot of its
// own, filled up with nops, so that a length objdump reads differently does not shift the
// branches after it. Deliberate difference: with a 16-bit operand size (66) the processor
// keeps the low 16 bits of the target, and objdump prints them so for most forms; get_target
// is origin + size + displacement, so only those 16 bits are compared there.
TEST(X86Codegen, TargetsOfPrefixedBranchesAgreeWithObjdump) {
    // Opcodes only; the prefixes go in front and the offset behind them in the loop below.
    const Bytes forms[] = {{0x70}, {0x74}, {0x7F}, {0xEB}, {0xE0}, {0xE1}, {0xE2}, {0xE3},
                           {0x0F, 0x80}, {0x0F, 0x85}, {0x0F, 0x8F}, {0xE9}, {0xE8}};
    struct Mode {
        bool mode64;
        const char* machine;
        std::vector<Bytes> prefixes;
    } modes[] = {
        {false, "i386", {{}, {0x2E}, {0x3E}, {0xF2}, {0xF3}, {0x66}, {0x67}, {0x2E, 0x66},
                         {0x66, 0x67}}},
        {true, "i386:x86-64", {{}, {0x2E}, {0x3E}, {0xF2}, {0x66}, {0x67}, {0x48}, {0x40},
                               {0x41}, {0x3E, 0x48}, {0xF2, 0x41}, {0x66, 0x48}, {0x48, 0x66},
                               {0x48, 0x2E}, {0x41, 0x48}}},
    };
    // Lies well above 64 KiB, so a target cut to 16 bits differs from the full one and the two can
    // be told apart.
    const Travex::Address base = 0x10000000;
    const unsigned slot = 32;
    for (const Mode& m : modes) {
        std::vector<Bytes> branches;
        Bytes image;
        for (const Bytes& prefixes : m.prefixes)
            for (const Bytes& form : forms) {
                Bytes b = prefixes;
                b.insert(b.end(), form.begin(), form.end());
                b.insert(b.end(), {0xF0, 0xFF, 0xFF, 0xFF});  // -16 at any width
                // The list keeps the bare instruction for our decoder, while the image gets it
                // padded to a full slot, so branch i is found at base + i * slot.
                branches.push_back(b);
                b.resize(slot, 0x90);
                image.insert(image.end(), b.begin(), b.end());
            }
        char path[] = "/tmp/x86-branches-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // A short write would leave later slots missing in the file, so it ends the test.
        ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(fd);
        std::ostringstream args;
        // Raw bytes carry no header, so the machine has to be named, and -D is needed to have them
        // disassembled as code. The address shift makes objdump's targets comparable with ours
        // without any conversion.
        args << "-D -b binary -m " << m.machine << " --adjust-vma=0x" << std::hex << base << ' '
             << path;
        std::vector<ObjdumpLine> lines = objdump(args.str());
        unlink(path);
        for (size_t i = 0; i < branches.size(); ++i) {
            Travex::Address at = base + i * slot;
            Window w(branches[i]);
            unsigned type = 0;
            unsigned size = get_instruction(w.b, type, nullptr, m.mode64);
            Travex::Address ours = get_target(w.b, type, size, at);
            // objdump's branch in the slot: the line that ends where ours ends.
            const ObjdumpLine* theirs = nullptr;
            Travex::Address expected = 0;
            // Matched by the end and not the start, because objdump may put leading prefix bytes
            // on a line of their own, and the branch line then begins later in the slot.
            // branchTarget stands last, so expected is written only by a line that passes the
            // other tests.
            for (const ObjdumpLine& l : lines)
                if (l.address >= at && l.address < at + slot && l.address + l.bytes.size() == at + size &&
                    branchTarget(l.operands, expected))
                    theirs = &l;
            // For 66 E9 F0 FF at base in 32-bit code ours is 0x10000000 + 4 - 16 = 0x0FFFFFF4,
            // while the processor's 16-bit view is 0xFFF4. Either value is accepted, but the short
            // one only if the type has PREFIX_OPR.
            bool ok = theirs && (type & (IS_JUMP | IS_JCC | IS_CALL)) &&
                      (expected == ours ||
                       ((type & PREFIX_OPR) && expected == (ours & 0xFFFF)));
            EXPECT_TRUE(ok) << (m.mode64 ? "64-bit " : "32-bit ") << hex(branches[i]) << ": size "
                            << size << std::hex << " type 0x" << type << " ours 0x" << ours
                            << (theirs ? " objdump 0x" : " objdump has no branch ending there")
                            << (theirs ? expected : 0);
        }
    }
}

// Over real code: each instruction with at most one prefix byte per group, copy_prefixes
// copies exactly the bytes before the opcode.
TEST(X86Codegen, CopyPrefixesOverRealCode) {
    auto files = realBinaries();
    ASSERT_FALSE(files.empty());
    size_t checked = 0, failures = 0;
    for (const ObjdumpLine& l : objdump("-d " + files[0].path)) {
        if (l.bytes.empty() || l.bytes.size() > 15)
            continue;
        Window w(l.bytes);
        unsigned type = 0;
        const unsigned char* opcode = nullptr;
        unsigned size = get_instruction(w.b, type, &opcode, true);
        // Instructions on which the decoder and objdump disagree are not the subject here and
        // would give no usable opcode position.
        if ((type & ILLEGAL) || size != l.bytes.size())
            continue;
        // One byte per group (legacy groups, REX), as the old-type bits can tell.
        ia32_instruction prf;
        // The type word holds one bit per group and can't show repetitions, so the prefixes are
        // decoded a second time into a record with their number and values.
        ia32_decode_prefixes(w.b, prf, true);
        unsigned legacy = 0;
        // Counts the prefix bytes that are neither REX (40 to 4F) nor the first byte of a VEX or
        // EVEX prefix.
        for (const unsigned char* p = w.b; p < w.b + prf.prf.count; ++p)
            if (!((*p & 0xF0) == 0x40) && *p != 0xC4 && *p != 0xC5 && *p != 0x62)
                ++legacy;
        // Counts the groups in use. F2 or F3 serving as part of the opcode counts for the first
        // group, since it takes a byte there; an opcode prefix of 66 is left out of that term. Two
        // bytes of the same group make legacy larger than groups, and the instruction is skipped
        // below.
        unsigned groups = (prf.prf.prfx[0] || (prf.prf.opcodePrefix && prf.prf.opcodePrefix != 0x66 &&
                                               !prf.prf.vexPresent)) +
                          (prf.prf.prfx[1] != 0) + (prf.prf.prfx[2] != 0) + (prf.prf.prfx[3] != 0);
        if (prf.prf.vexPresent || legacy != groups)
            continue;
        ++checked;
        unsigned char out[16];
        const unsigned char* src = w.b;
        unsigned char* dst = out;
        copy_prefixes(src, dst, type);
        // src is compared first, then the copied bytes. At most 15 bytes come before the opcode,
        // so out is large enough for the comparison.
        if ((src != opcode || std::memcmp(out, w.b, opcode - w.b) != 0) && ++failures <= 20)
            ADD_FAILURE() << std::hex << l.address << ": " << hex(l.bytes) << l.mnemonic
                          << " type 0x" << type << " count " << count_prefixes(type);
    }
    EXPECT_EQ(failures, 0u);
    // The filters above could drop everything, and the test would then pass without having
    // compared anything.
    EXPECT_GT(checked, 1000u);
}

TEST(X86Codegen, SkipHeadersUsesThirtyTwoBitRules) {
    struct Case {
        Bytes bytes;
        // The number of prefix bytes passed over. 48 89 C8 gives 0, because in 32-bit code 48 is
        // an instruction of its own.
        unsigned skipped;
    } cases[] = {
        {{0x90}, 0},
        {{0x2E, 0x66, 0x90}, 2},
        {{0x48, 0x89, 0xC8}, 0},  // a REX byte is no prefix here
        {{0xF0, 0x67, 0x01, 0x00}, 2},
    };
    for (const Case& c : cases) {
        Window w(c.bytes);
        EXPECT_EQ(skip_headers(w.b) - w.b, static_cast<long>(c.skipped)) << hex(c.bytes);
        // The optional record receives the decoded prefixes; its count has to agree with the
        // distance the returned pointer moved.
        ia32_instruction given;
        EXPECT_EQ(skip_headers(w.b, &given) - w.b, static_cast<long>(c.skipped)) << hex(c.bytes);
        EXPECT_EQ(given.prf.count, c.skipped) << hex(c.bytes);
    }
}

TEST(X86Codegen, ModrmAndSibPredicates) {
    struct Sib {
        unsigned sib, scale, index, base;
    } sibs[] = {{0x00, 1, 0, 0}, {0x4C, 2, 1, 4}, {0x8D, 4, 1, 5}, {0xFF, 8, 7, 7}, {0x1E0, 8, 4, 0}};
    // The scale is 1 shifted left by the top two bits, and the other two fields have three bits
    // each: 0x4C is 01 001 100, which gives 2, 1 and 4. In 0x1E0 the ninth bit has to be ignored,
    // leaving 11 100 000, so 8, 4 and 0.
    for (const Sib& s : sibs) {
        unsigned scale, index, base;
        decode_SIB(s.sib, scale, index, base);
        EXPECT_EQ(scale, s.scale) << s.sib;
        EXPECT_EQ(index, s.index) << s.sib;
        EXPECT_EQ(base, s.base) << s.sib;
    }
    struct Modrm {
        unsigned modrm;
        bool sib, disp8, disp32;
    } modrms[] = {
        {0x04, true, false, false},  {0x05, false, false, true}, {0x44, true, true, false},
        {0x45, false, true, false},  {0x84, true, false, true},  {0x85, false, false, true},
        {0xC4, false, false, false}, {0xC5, false, false, false}, {0x00, false, false, false},
    };
    // A SIB byte follows when rm is 4, unless mod is 3, which names a register: 0x44 has one, 0xC4
    // has none. 0x05 is the special case, mod 0 with rm 5, where a 32-bit displacement comes
    // without a base register; 0x00 has neither.
    for (const Modrm& m : modrms) {
        unsigned mod, reg, rm;
        EXPECT_EQ(insn_hasSIB(m.modrm, mod, reg, rm), m.sib) << m.modrm;
        // The three fields are filled in whatever the answer is, so callers may use them after
        // false as well.
        EXPECT_EQ(mod, m.modrm >> 6);
        EXPECT_EQ(reg, (m.modrm >> 3) & 7);
        EXPECT_EQ(rm, m.modrm & 7);
        EXPECT_EQ(insn_hasDisp8(m.modrm), m.disp8) << m.modrm;
        EXPECT_EQ(insn_hasDisp32(m.modrm), m.disp32) << m.modrm;
    }
}

TEST(X86Codegen, RelocationSpace) {
    struct Case {
        const char* what;
        Bytes bytes;
        // The bytes to reserve for the moved instruction. Those without a relative part need just
        // their own length, 3 for the mov. Both forms of jz need the same 18, and the prefix of
        // bnd jmp adds 1 to the 14 of a plain jmp.
        unsigned space;
    } cases[] = {
        {"call rel32", {0xE8, 0x00, 0x00, 0x00, 0x00}, 28},
        {"jz rel8", {0x74, 0x05}, 18},
        {"jz rel32", {0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, 18},
        {"jmp rel32", {0xE9, 0x00, 0x00, 0x00, 0x00}, 14},
        {"bnd jmp rel32", {0xF2, 0xE9, 0x00, 0x00, 0x00, 0x00}, 15},
        {"mov", {0x48, 0x89, 0xC8}, 3},
        {"indirect call", {0xFF, 0xD0}, 2},
        {"rip-relative load", {0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00}, 1 + 7 + 8},
    };
    for (const Case& c : cases) {
        Window w(c.bytes);
        unsigned type = 0;
        const unsigned char* op = nullptr;
        unsigned size = get_instruction(w.b, type, &op, true);
        instruction insn(w.b, type, size, op);
        EXPECT_EQ(insn.spaceToRelocate(), c.space) << c.what;
        // copy returns an object the caller has to delete, hence the unique_ptr.
        std::unique_ptr<instruction> copy(insn.copy());
        EXPECT_EQ(copy->type(), insn.type());
        EXPECT_EQ(copy->size(), insn.size());
        // The copy points to the same bytes instead of owning a duplicate, so the buffer has to
        // outlive both objects.
        EXPECT_EQ(copy->ptr(), insn.ptr());
        EXPECT_EQ(copy->op_ptr(), insn.op_ptr());
    }
    unsigned char b[2] = {0x90, 0x90};
    // An offset width without a jump, conditional jump or call bit matches no relocation form, and
    // the process ends with a message instead of returning a size.
    EXPECT_DEATH(instruction(b, REL_B, 2).spaceToRelocate(), "spaceToRelocate");
}

TEST(X86Codegen, JumpSizes) {
    const Travex::Address from = 0x10000000;
    // The range of a signed 32-bit offset, which is what the five-byte jump can hold.
    const long long max = 2147483647LL, min = -2147483648LL;
    struct Case {
        Travex::Address to;
        unsigned width;
        unsigned size;
    } cases[] = {
        {from + 5 + max, 8, 5},
        {from + 5 + max + 1, 8, 14},
        {from + 5 + min, 8, 5},
        {from + 5 + min - 1, 8, 14},
        {from + 5 + max + 1, 4, 5},
        {from, 8, 5},
    };
    // The offset counts from the end of the five-byte jump, so the limit is at from + 5 + max:
    // that target still takes 5 bytes, one further takes 14. With an address width of 4 the short
    // form is used at any distance.
    for (const Case& c : cases)
        EXPECT_EQ(instruction::jumpSize(from, c.to, c.width), c.size) << std::hex << c.to;
    // This overload takes the offset itself and not two addresses, so nothing is subtracted and
    // the limit lies at max exactly.
    EXPECT_EQ(instruction::jumpSize(static_cast<long>(max), 8), 5u);
    EXPECT_EQ(instruction::jumpSize(static_cast<long>(max + 1), 8), 14u);
    EXPECT_EQ(instruction::jumpSize(static_cast<long>(min), 8), 5u);
    EXPECT_EQ(instruction::jumpSize(static_cast<long>(min - 1), 8), 14u);
    EXPECT_EQ(instruction::jumpSize(static_cast<long>(max + 1), 4), 5u);
    // The upper bound for a given address width, to be reserved when the distance is not known
    // yet.
    EXPECT_EQ(instruction::maxJumpSize(8), 14u);
    EXPECT_EQ(instruction::maxJumpSize(4), 5u);
}

TEST(X86Codegen, StackFramePrecheckAndByteOrder) {
    const unsigned char push[] = {0x55, 0x48, 0x89, 0xE5};
    const unsigned char rexPush[] = {0x48, 0x55};
    const unsigned char other[] = {0x53};
    EXPECT_TRUE(isStackFramePrecheck_gcc(push));
    EXPECT_TRUE(isStackFramePrecheck_msvs(push));
    // The check looks for 55 at the very start; a REX byte in front of it is enough to make it
    // fail.
    EXPECT_FALSE(isStackFramePrecheck_gcc(rexPush));
    EXPECT_FALSE(isStackFramePrecheck_msvs(rexPush));
    EXPECT_FALSE(isStackFramePrecheck_gcc(other));
    // The value has to come back unchanged, bytes in the same order.
    EXPECT_EQ(swapBytesIfNeeded(0x12345678u), 0x12345678u);
}

// Machine code bytes never stop the helpers and never make them read past the 15 bytes an
// instruction may have (the buffers here are exactly that long, so the address sanitizer sees
// any read beyond). Random type words go to displacement too: it reads nothing past the limit
// whatever the type claims.
TEST(X86Codegen, RandomBytesStayWithinTheInstruction) {
    // A fixed seed makes every run go through the same bytes, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        return seed >> 8;
    };
    // Purely random bytes would seldom form long prefix chains or reach the multi-byte opcode
    // maps. About two of three bytes are therefore drawn from this list, which is heavy in
    // prefixes and escapes.
    const unsigned char interesting[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x48, 0x0F, 0x38,
                                         0x3A, 0xC4, 0xC5, 0x62, 0x8F, 0xE8, 0xE9, 0x74, 0x05};
    for (int round = 0; round < 200000; ++round) {
        // Allocated anew in each round with exactly the maximum length and no padding; a Window
        // would hide reads beyond it.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[maxInstructionLength]);
        for (unsigned i = 0; i < maxInstructionLength; ++i)
            bytes[i] = next() % 3 ? interesting[next() % sizeof interesting]
                                  : static_cast<unsigned char>(next());
        for (bool mode64 : {false, true}) {
            unsigned type = 0;
            const unsigned char* opcode = nullptr;
            unsigned size = get_instruction(bytes.get(), type, &opcode, mode64);
            ASSERT_LE(size, maxInstructionLength);
            // Equality is allowed: when prefixes fill the buffer, the opcode pointer may stand one
            // past the last byte, but no further.
            ASSERT_LE(opcode, bytes.get() + maxInstructionLength);
            unsigned char out[32];
            const unsigned char* src = bytes.get();
            unsigned char* dst = out;
            // The copy goes by what the type word claims, so it is tried only when the claim fits
            // into the bytes there are.
            if (count_prefixes(type) <= maxInstructionLength) {
                copy_prefixes(src, dst, type);
                // The first copy moved both pointers, so they have to be set back before the
                // second one.
                src = bytes.get();
                dst = out;
                copy_prefixes_nosize(src, dst, type);
            }
            // The result is of no interest; what matters is that the call returns and stays within
            // the buffer.
            get_target(bytes.get(), type, size, 0x1000);
            if (!(type & ILLEGAL))
                instruction(bytes.get(), type, size, opcode).spaceToRelocate();
        }
        // Two VEX kinds in one word end the process in count_prefixes, as CountPrefixes shows, and
        // random bits would often set two, so all three are cleared.
        unsigned anyType = next() & ~(PREFIX_VEX2 | PREFIX_VEX3 | PREFIX_EVEX);
        displacement(bytes.get(), anyType);
        // Setting the bit makes sure that the data case, where the offset has to be located inside
        // the instruction, is tried in every round too.
        displacement(bytes.get(), anyType | REL_D_DATA);
    }
}

TEST(X86Codegen, OldTypeOfAVexRecordWithoutKindStops) {
    ia32_instruction i;
    // The record is filled in by hand into a contradictory state, VEX present but of kind 0.
    // Translating it has to stop the process rather than give a type word without any VEX bit,
    // from which the prefix bytes would be miscounted.
    i.prf.vexPresent = true;
    i.prf.vexKind = 0;
    EXPECT_DEATH(ia32_emulate_old_type(i, true), "VEX prefixed instruction with no VEX prefix!");
}

} // namespace
