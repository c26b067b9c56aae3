// The calculator's decoding against capstone at every byte offset of the C library's .text: where
// both decode, the same length, and the same operand kinds (register, immediate, memory) and the
// same registers for the first two operands wherever both list the same operands.
#include "ProbabilisticParser.h"

#include "InstructionDecoder.h"
#include "Parser.h"
#include "entryIDs.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

char ourKind(std::uint16_t code) {
    switch (code) {
    case hd::NOARG: return '-';
    case hd::IMMARG: return 'i';
    case hd::MEMARG: return 'm';
    default: return 'r';
    }
}

char capstoneKind(const cs_x86 &x, unsigned k) {
    if (k >= x.op_count)
        return '-';
    switch (x.operands[k].type) {
    case X86_OP_REG: return 'r';
    case X86_OP_IMM: return 'i';
    case X86_OP_MEM: return 'm';
    default: return '?';
    }
}

// The register of a code without its family's prefix ("rax", "st0").
std::string registerName(std::uint16_t code) {
    const std::string name = hd::codeRegister(code).name();
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Capstone's name of operand k's register, with x87 registers written "st0" for "st(0)".
std::string capstoneRegister(csh cs, const cs_x86 &x, unsigned k) {
    std::string name = k < x.op_count && x.operands[k].type == X86_OP_REG ? cs_reg_name(cs, x.operands[k].reg) : "";
    if (name.size() == 5 && name.compare(0, 3, "st(") == 0)
        name = "st" + name.substr(3, 1);
    return name;
}

// Where the kinds differ by design: the reason, else null.
const char *deliberate(std::uint16_t entry, char ref, std::uint16_t code) {
    // A relative target is coded as the program counter it is computed from.
    if (ref == 'i' && code == hd::registerCode(x86_64::rip))
        return "relative targets are the program counter they add to";
    // lea loads nothing: its address names registers.
    if (entry == e_lea && ref == 'm' && ourKind(code) != 'm')
        return "lea's address is no memory access";
    // The operand of a multi-byte nop accesses nothing either.
    if (entry == e_nop && ref == 'm' && ourKind(code) != 'm')
        return "a nop's operand is no memory access";
    return nullptr;
}

struct Tally {
    std::map<std::string, long> counts;
    std::map<std::string, std::string> example;
    void add(const std::string &what, const std::string &e) {
        if (!counts[what]++)
            example[what] = e;
    }
    void print(const char *title, std::size_t limit) const {
        std::multimap<long, std::string> byCount;
        for (const auto &c : counts)
            byCount.emplace(-c.second, c.first);
        long total = 0;
        for (const auto &c : counts)
            total += c.second;
        std::printf("%s: %ld offsets in %zu classes\n", title, total, counts.size());
        std::size_t n = 0;
        for (const auto &c : byCount)
            if (n++ < limit)
                std::printf("  %8ld %s (e.g. %s)\n", -c.first, c.second.c_str(), example.at(c.second).c_str());
    }
};

std::string bytesAt(const unsigned char *p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t k = 0; k < n; ++k) {
        std::snprintf(b, sizeof b, k ? " %02x" : "%02x", p[k]);
        s += b;
    }
    return s;
}

// The legacy and REX prefixes before the opcode (or the VEX escape) of the bytes.
struct Prefixed {
    std::size_t at = 0;
    bool lock = false, sse = false, rex = false;
};

Prefixed prefixed(const unsigned char *p, std::size_t left) {
    Prefixed r;
    for (; r.at < left; ++r.at) {
        const unsigned char b = p[r.at];
        if (b == 0xf0)
            r.lock = true;
        else if (b == 0x66 || b == 0xf2 || b == 0xf3)
            r.sse = true;
        else if ((b & 0xf0) == 0x40)
            r.rex = true;
        else if (b != 0x26 && b != 0x2e && b != 0x36 && b != 0x3e && b != 0x64 && b != 0x65 && b != 0x67)
            break;
    }
    return r;
}

TEST(IdiomDecodeCapstone, EveryOffsetOfTheCLibrary) {
    const std::string lib = "/lib/x86_64-linux-gnu/libc.so.6";
    std::string error;
    std::unique_ptr<CodeSource> source = CodeSource::fromElf(lib, error);
    if (!source)
        GTEST_SKIP() << error;
    CodeRegion *text = nullptr;
    for (CodeRegion *r : source->regions())
        if (r->name() == ".text")
            text = r;
    ASSERT_NE(text, nullptr);
    CodeObject obj(source.get());
    Parser parser(obj);
    hd::ProbabilityCalculator calc(text, source.get(), &parser, "64-bit");

    csh cs;
    ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &cs), CS_ERR_OK);
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn *insn = cs_malloc(cs);
    long offsets = 0, compared = 0, kindsCompared = 0;
    Tally faults, byDesign, open;
    for (Address a = text->low(); a < text->high(); ++a, ++offsets) {
        hd::ProbabilityCalculator::DecodeData d;
        const bool ours = calc.decodeInstruction(d, a);
        const unsigned char *bytes = text->instructionBytes(a);
        const uint8_t *code = bytes;
        std::size_t size = std::min<std::size_t>(15, text->high() - a);
        uint64_t at = a;
        const bool ref = cs_disasm_iter(cs, &code, &size, &at, insn);
        const std::string where = bytesAt(bytes, std::min<std::size_t>(6, text->high() - a));
        if (!ours && !ref)
            continue;
        if (ours != ref) {
            const std::size_t left = std::min<std::size_t>(15, text->high() - a);
            const Prefixed pre = prefixed(bytes, left);
            const int lead = pre.at < left ? bytes[pre.at] : -1;
            const int next = pre.at + 1 < left ? bytes[pre.at + 1] : -1;
            // Capstone takes prefixes and forms that the processor refuses (and zydis with it):
            // lock beyond the read-modify-write instructions on memory, 66, F2 or F3 before
            // VEX or EVEX, a move to CS.
            if (ref && (pre.lock || (pre.sse && (lead == 0xc4 || lead == 0xc5 || lead == 0x62)) ||
                             (lead == 0x8e && next >= 0 && ((next >> 3) & 7) == 1)))
                byDesign.add("capstone takes prefixes and forms the processor refuses", where);
            // Capstone lacks many AVX-512 and some VEX and XOP forms; their legality is compared
            // with zydis (the x86 reference tests).
            else if (ours && (lead == 0x62 || lead == 0xc4 || lead == 0xc5 || lead == 0x8f))
                open.add("VEX, EVEX and XOP forms capstone lacks", where);
            // REX.R beside a segment register move is ignored by the processor; capstone
            // refuses it.
            else if (ours && pre.rex && (lead == 0x8c || lead == 0x8e))
                byDesign.add("REX.R beside a segment register move", where);
            // 0F-map forms: some that capstone lacks (hint nops, prefetches, rdpkru, ud0), some
            // that the x86 length comparison lists as deliberate or not yet refused (register
            // moves of any number, test register moves).
            else if (ours && lead == 0x0f)
                open.add(std::string("0F map forms capstone refuses: 0f ") + (next >= 0 ? bytesAt(bytes + pre.at + 1, 1) : ""),
                         where);
            else if (ours)
                faults.add("decoded here only, first byte after the prefixes " + bytesAt(bytes + pre.at, 1), where);
            else
                open.add(std::string("decoded by capstone only: ") + insn->mnemonic, where);
            continue;
        }
        ++compared;
        if (d.len != insn->size) {
            // ud0 and ud1 take a ModR/M byte (and its address), as the system's disassembler
            // and zydis read them; capstone decodes them without one.
            if (insn->size == 2 && d.len > 2 && bytes[0] == 0x0f && (bytes[1] == 0xff || bytes[1] == 0xb9))
                byDesign.add("ud0 and ud1 have a ModR/M byte", where);
            else
                faults.add(std::string("length of ") + insn->mnemonic, where);
            continue;
        }
        // Positions line up where ours lists the operands capstone lists, in its order, and
        // implied ones only after them (push %rbx: %rbx, then the implied %rsp); those are
        // compared.
        Brennac::InstructionDecoder dec(bytes, std::min<std::size_t>(30, text->high() - a), Arch_x86_64);
        const Brennac::Instruction i = dec.decode();
        const std::vector<Brennac::Operand> &ops = i.operands();
        unsigned listed = 0;
        bool impliedBefore = false;
        for (std::size_t k = 0; k < ops.size(); ++k) {
            impliedBefore = impliedBefore || (!ops[k].isImplicit() && listed < k);
            listed += !ops[k].isImplicit();
        }
        // (An EVEX write mask is the last operand of ours and follows the destination in
        // capstone's list.)
        if (impliedBefore || listed != insn->detail->x86.op_count || i.decorations().writeMask) {
            open.add(std::string("operands listed differently: ") + insn->mnemonic, where);
            continue;
        }
        ++kindsCompared;
        const std::uint16_t codes[2] = {d.firstArg, d.secondArg};
        const std::string mnemonic = insn->mnemonic;
        for (unsigned k = 0; k < std::min(2u, listed); ++k) {
            const char refKind = capstoneKind(insn->detail->x86, k);
            if (refKind == ourKind(codes[k]) && refKind == 'r') {
                // The same register, by name.
                const std::string ours = registerName(codes[k]);
                const std::string theirs = capstoneRegister(cs, insn->detail->x86, k);
                if (ours == theirs)
                    continue;
                const std::string what = mnemonic + " operand " + std::to_string(k + 1) + ": capstone " + theirs +
                                         ", ours " + ours;
                // xchg names its two registers in either order (counted at the first).
                if (mnemonic == "xchg" && ours == capstoneRegister(cs, insn->detail->x86, 1 - k) &&
                    theirs == registerName(codes[1 - k])) {
                    if (k == 0)
                        byDesign.add("xchg's two registers in the other order", where);
                }
                // Without REX.W the destination of 63 /r is 32 bits wide; capstone names the
                // 64-bit register.
                else if (mnemonic == "movsxd" && k == 0 && !(insn->detail->x86.rex & 8))
                    byDesign.add("capstone widens movsxd's destination without REX.W", where);
                // A selector read from a register (a move to a segment register, lar, lsl): ours
                // names the 16 bits read.
                else if ((mnemonic == "mov" && insn->detail->x86.opcode[0] == 0x8e) || mnemonic == "lar" ||
                         mnemonic == "lsl")
                    open.add("selector source named at 16 bits: " + mnemonic, where);
                else
                    faults.add(what, where + " " + mnemonic + " " + insn->op_str);
                continue;
            }
            if (refKind == ourKind(codes[k]))
                continue;
            const std::string what = std::string(insn->mnemonic) + " operand " + std::to_string(k + 1) +
                                     ": capstone " + refKind + ", ours " + ourKind(codes[k]);
            if (const char *why = deliberate(d.entryId, refKind, codes[k]))
                byDesign.add(why, where);
            else
                faults.add(what, where + " " + insn->mnemonic + " " + insn->op_str);
        }
    }
    cs_free(insn, 1);
    cs_close(&cs);
    std::printf("%ld offsets, %ld decoded by both, %ld with operands compared\n", offsets, compared, kindsCompared);
    byDesign.print("different by design", 10);
    open.print("open", 25);
    faults.print("faults", 40);
    EXPECT_GT(compared, offsets / 2);
    EXPECT_GT(kindsCompared, compared / 2);
    EXPECT_TRUE(faults.counts.empty());
}

} // namespace
