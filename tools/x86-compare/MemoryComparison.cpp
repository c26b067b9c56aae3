/*
 * Decodes the same bytes with the project's x86 decoder and with Zydis and counts, per
 * instruction, where the two accounts of memory operands, byte positions and prefixes part. The
 * sweep walks a code buffer by the reference's lengths and hands each position to the comparison,
 * which first requires both sides to accept the bytes with one length. Memory operands are then
 * paired by registers and checked field by field, and after them the encoding's layout and prefix
 * flags. Each difference passes one filter: it is either counted under its reason on the
 * deliberate list or recorded as a failure in the MemoryStats that the caller keeps across calls.
 */
#include "MemoryComparison.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ReferenceDecoder.h"
#include "X86Comparison.h"
#include "arch-x86.h"

namespace X86Comparison {

namespace {

// The decoder's register number of a base or index register: 0 to 15 in encoding order,
// 16 for the instruction pointer, -1 for none.
int registerNumber(ZydisRegister r) {
    if (r == ZYDIS_REGISTER_NONE)
        return -1;
    if (r == ZYDIS_REGISTER_RIP || r == ZYDIS_REGISTER_EIP || r == ZYDIS_REGISTER_IP)
        return 16;
    // The id drops the register's width, so EAX and RAX both give 0; a wrong address width is left
    // to the "addr" check instead of spoiling the pairing.
    switch (ZydisRegisterGetClass(r)) {
    case ZYDIS_REGCLASS_GPR16: case ZYDIS_REGCLASS_GPR32: case ZYDIS_REGCLASS_GPR64:
    // The vector index of a gather or scatter (VSIB) takes the same number.
    case ZYDIS_REGCLASS_XMM: case ZYDIS_REGCLASS_YMM: case ZYDIS_REGCLASS_ZMM:
        return ZydisRegisterGetId(r);
    default:
        // The offset of 100 keeps these clear of -1 and of 0 to 16, so such an operand stays
        // unpaired and comes out as "missing".
        return 100 + static_cast<int>(r); // no general register: never equal to ours
    }
}

// The storage that insn is given pointers to: decoding fills mac, cond and loc through it. An Ours
// is meant to be used where it was made, as a copied insn would go on pointing into the original.
struct Ours {
    NS_x86::ia32_memacc mac[3];
    NS_x86::ia32_condition cond;
    ia32_locations loc;
    NS_x86::ia32_instruction insn{mac, &cond, &loc};
};

} // namespace

// Counts every failure but keeps the text of a few. By default those are the first two of each
// "mnemonic: kind", which is why the counter is raised before the test; with showMnemonic set,
// they are those of that mnemonic. Both ways stop at 60 texts, and showAll lifts the limits.
void MemoryStats::fail(const std::string& mnemonic, const std::string& kind,
                       const std::string& text) {
    ++failureCount;
    size_t& seen = failuresByKind[mnemonic + ": " + kind];
    ++seen;
    bool shown = showMnemonic.empty() ? seen <= 2 : showMnemonic == mnemonic;
    if (showAll || (shown && failures.size() < 60))
        failures.push_back(text);
}

size_t compareMemory(const uint8_t* bytes, size_t size, bool mode64, MemoryStats& stats) {
    // The cap keeps the copy into window within its bounds and shows both decoders the same bytes.
    size_t n = std::min<size_t>(size, NS_x86::maxInstructionLength);
    ZydisDecodedInstruction ref;
    ZydisDecodedOperand refOps[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&referenceDecoder(mode64), bytes, n, &ref, refOps)))
        return 0;
    const bool vex = ref.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY &&
                     ref.encoding != ZYDIS_INSTRUCTION_ENCODING_3DNOW;
    // The project's decoder is given no length, so it reads from a zero-filled window of the
    // longest instruction rather than from the end of the caller's buffer. An instruction that ran
    // into the padding would be longer than the reference's, and the length test below drops it.
    uint8_t window[NS_x86::maxInstructionLength] = {};
    std::memcpy(window, bytes, n);
    Ours ours;
    NS_x86::ia32_decode(NS_x86::CAP_MEMACCESS | NS_x86::CAP_CONDITION, window, ours.insn, mode64);
    // The entry is tested first because it is dereferenced here and again for the id. The
    // reference's length is still returned, so the sweep stays in step, and no counter has been
    // touched yet.
    if (!ours.insn.entry || (ours.insn.legacyType & NS_x86::ILLEGAL) || ours.insn.size != ref.length)
        return ref.length;
    ++stats.instructions;
    stats.vexInstructions += vex;
    // Zydis gives raw sizes in bits, so 8 is a one-byte displacement. EVEX scales that byte: a
    // stored 1 on a full 64-byte operand means 64.
    const bool compressed = ref.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX &&
                            ref.raw.disp.size == 8;
    const std::string mnemonic = ZydisMnemonicGetString(ref.mnemonic);
    const std::string where =
        std::string(mode64 ? "64-bit " : "32-bit ") + hexBytes(bytes, ref.length) + " " + mnemonic;
    // The deliberate list is asked before anything counts as a failure, and it is asked per kind,
    // so one instruction can have one difference excused and another recorded.
    auto differ = [&](const char* kind, const std::string& detail) {
        if (const char* why = deliberateMemoryDifference(mnemonic, bytes, ours.loc.opcodePosition,
                                                     mode64, kind)) {
            ++stats.deliberate;
            ++stats.deliberateByReason[why];
            return;
        }
        stats.fail(mnemonic, kind, where + ": " + kind + " " + detail);
    };

    // The reference places the stack write of push, call and their kin at rSP before the
    // move; the decoder describes where the bytes land, the slots below.
    const unsigned id = ours.insn.entry->getID(&ours.loc);
    // An 8-byte push writes at rSP with displacement -8 in our record and 0 in the reference's, so
    // -8 becomes 0 here. The write test leaves alone a source operand read through rSP. 0L matches
    // the type of imm, as both returns must deduce the same type.
    auto refDisp = [&](const NS_x86::ia32_memacc& m) {
        bool pushes = id == e_push || id == e_call || id == e_pushfd || id == e_pushad ||
                      id == e_enter;
        if (pushes && m.write && m.regs[0] == 4 && m.regs[1] == -1 && m.imm == -m.size)
            return 0L;
        return m.imm;
    };

    bool used[3] = {false, false, false};
    std::vector<const ZydisDecodedOperand*> refMem;
    for (unsigned i = 0; i < ref.operand_count; ++i)
        if (refOps[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
            refMem.push_back(&refOps[i]);
    std::vector<int> pairedWith(refMem.size(), -1);
    // Pair by base and index, those with the same displacement first.
    for (int exact = 1; exact >= 0; --exact) {
        for (size_t k = 0; k < refMem.size(); ++k) {
            if (pairedWith[k] >= 0)
                continue;
            const ZydisDecodedOperandMem& rm = refMem[k]->mem;
            for (int j = 0; j < 3; ++j) {
                const NS_x86::ia32_memacc& m = ours.mac[j];
                if (used[j] || !m.is || m.regs[0] != registerNumber(rm.base) ||
                    m.regs[1] != registerNumber(rm.index))
                    continue;
                if (exact && refDisp(m) != rm.disp.value)
                    continue;
                used[j] = true;
                pairedWith[k] = j;
                break;
            }
        }
    }
    // One buffer serves all the reports below; each text is copied out of it before the next is
    // written.
    char detail[200];
    for (size_t k = 0; k < refMem.size(); ++k) {
        const ZydisDecodedOperand& op = *refMem[k];
        ++stats.accesses;
        stats.vexAccesses += vex;
        stats.compressed += compressed;
        // An unpaired operand has no record of ours to check. It stays counted in accesses but not
        // in agreed.
        if (pairedWith[k] < 0) {
            snprintf(detail, sizeof detail, "reference [%s + %s*%u + %lld], %u bits",
                     ZydisRegisterGetString(op.mem.base), ZydisRegisterGetString(op.mem.index),
                     op.mem.scale, static_cast<long long>(op.mem.disp.value), op.size);
            differ("missing", detail);
            continue;
        }
        const NS_x86::ia32_memacc& m = ours.mac[pairedWith[k]];
        bool agree = true;
        // Clears agree before the deliberate list is asked, so an operand with an excused
        // difference does not count as agreed either.
        auto check = [&](bool same, const char* kind, long long theirs, long long mine) {
            if (same)
                return;
            agree = false;
            snprintf(detail, sizeof detail, "of operand %d: reference %lld, ours %lld",
                     pairedWith[k], theirs, mine);
            differ(kind, detail);
        };
        // Our scale is the exponent: 3 stands for a factor of 8. Without an index register it has
        // no meaning, and the reference gives 0 where the shift would give 1.
        if (m.regs[1] != -1)
            check((1 << m.scale) == op.mem.scale, "scale", op.mem.scale, 1 << m.scale);
        check(refDisp(m) == op.mem.disp.value, "disp", op.mem.disp.value, refDisp(m));
        // The address size of an explicit operand; the stack pointer's width is the mode's.
        const bool stackSlot = op.visibility != ZYDIS_OPERAND_VISIBILITY_EXPLICIT &&
                               (id == e_push || id == e_pop || id == e_call ||
                                id == e_ret_near || id == e_ret_far || id == e_leave ||
                                id == e_pushfd || id == e_popfd || id == e_pushad ||
                                id == e_popad || id == e_enter || id == e_iret) &&
                               (m.regs[0] == 4 || m.regs[0] == 5) && m.regs[1] == -1;
        // Only the implicit stack operand is exempt; an explicit memory operand of the same push
        // or pop is still checked. Register 5 counts as a stack base because leave reads through
        // rBP.
        if (!stackSlot) {
            const int refAddr = ref.address_width == 16 ? 1 : ref.address_width == 32 ? 2 : 4;
            check(m.addr_size == refAddr, "addr", refAddr, m.addr_size);
        }
        // Looks at the displacement alone, so an operand that fails in size or direction can still
        // count here.
        stats.compressedAgreed += compressed && refDisp(m) == op.mem.disp.value;
        if (op.mem.type != ZYDIS_MEMOP_TYPE_AGEN) {
            // An address computed but not accessed (lea) has neither size nor direction.
            check(static_cast<unsigned>(m.size) * 8 == op.size, "size", op.size, m.size * 8);
            // Bit 1 is a read and bit 2 a write, so add to memory gives 3. The masks take in
            // conditional accesses too.
            int refRw = ((op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) ? 1 : 0) |
                        ((op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) ? 2 : 0);
            int ourRw = (m.read ? 1 : 0) | (m.write ? 2 : 0);
            check(refRw == ourRw, "rw", refRw, ourRw);
        }
        if (agree) {
            ++stats.agreed;
            stats.vexAgreed += vex;
        }
    }
    // Records of ours that no reference operand claimed. Register numbers are printed raw, with -1
    // for none.
    for (int j = 0; j < 3; ++j) {
        if (used[j] || !ours.mac[j].is)
            continue;
        snprintf(detail, sizeof detail, "ours operand %d [%d + %d*%d + %ld], %d bytes", j,
                 ours.mac[j].regs[0], ours.mac[j].regs[1], 1 << ours.mac[j].scale,
                 ours.mac[j].imm, ours.mac[j].size);
        differ("extra", detail);
    }

    // Byte positions: ModR/M, SIB, displacement and immediates.
    ++stats.positionsCompared;
    const ia32_locations& loc = ours.loc;
    std::string wrong;
    // Gathers the mismatches in wrong, so an instruction yields at most one "positions"
    // difference, naming every field that is off.
    auto position = [&](bool same, const char* what, unsigned theirs, unsigned mine) {
        if (same)
            return;
        snprintf(detail, sizeof detail, " %s reference %u ours %u", what, theirs, mine);
        wrong += detail;
    };
    // Our prefix count takes in a VEX, XOP or EVEX prefix, the reference's does not.
    unsigned refPrefixes = ref.raw.prefix_count;
    // The expected count is the offset just past the prefix: a segment override before a
    // three-byte VEX gives 1 + 3 = 4.
    if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX)
        refPrefixes = ref.raw.vex.offset + ref.raw.vex.size;
    else if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_XOP)
        refPrefixes = ref.raw.xop.offset + 3;
    else if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX)
        refPrefixes = ref.raw.evex.offset + 4;
    position(static_cast<unsigned>(loc.numPrefixes) == refPrefixes, "prefixes", refPrefixes,
             static_cast<unsigned>(loc.numPrefixes));
    // Positions are compared only for parts the reference reports. Our sizes are in bytes and the
    // reference's in bits, hence the factor of 8.
    if (ref.attributes & ZYDIS_ATTRIB_HAS_MODRM) {
        position(loc.modrmPosition == ref.raw.modrm.offset, "modrm", ref.raw.modrm.offset,
                 loc.modrmPosition);
        if (ref.attributes & ZYDIS_ATTRIB_HAS_SIB)
            position(loc.sibPosition == ref.raw.sib.offset, "sib", ref.raw.sib.offset,
                     loc.sibPosition);
        if (ref.raw.disp.size) {
            position(loc.dispPosition == ref.raw.disp.offset, "disp", ref.raw.disp.offset,
                     loc.dispPosition);
            position(loc.dispSize * 8 == ref.raw.disp.size, "dispSize", ref.raw.disp.size,
                     loc.dispSize * 8);
        }
    }
    // A raw size of 0 means the immediate is absent; enter has two, of 16 and 8 bits.
    unsigned refImms = (ref.raw.imm[0].size ? 1 : 0) + (ref.raw.imm[1].size ? 1 : 0);
    position(loc.immCount == refImms, "immediates", refImms, loc.immCount);
    // The smaller count bounds the loop, since a mismatch in number was noted above and the extra
    // slots have no counterpart.
    for (unsigned k = 0; k < std::min(refImms, loc.immCount); ++k) {
        position(loc.immPosition[k] == ref.raw.imm[k].offset, "imm", ref.raw.imm[k].offset,
                 loc.immPosition[k]);
        position(loc.immSize[k] * 8 == ref.raw.imm[k].size, "immSize", ref.raw.imm[k].size,
                 loc.immSize[k] * 8);
    }
    // The opcode bytes end where the ModR/M byte, the displacement of a direct address or
    // the first immediate begins, else with the instruction.
    position(loc.opcodePosition == refPrefixes, "opcode", refPrefixes, loc.opcodePosition);
    // The tests follow the order of the bytes, so the first part present sets the end: 0F AF C1
    // gives 2, its ModR/M offset, while a lone C3 falls through to the length, 1.
    unsigned refOpcodeEnd = ref.length;
    if (ref.attributes & ZYDIS_ATTRIB_HAS_MODRM)
        refOpcodeEnd = ref.raw.modrm.offset;
    else if (ref.raw.disp.size)
        refOpcodeEnd = ref.raw.disp.offset;
    else if (ref.raw.imm[0].size)
        refOpcodeEnd = ref.raw.imm[0].offset;
    position(loc.opcodePosition + loc.opcodeSize == refOpcodeEnd, "opcodeEnd", refOpcodeEnd,
             loc.opcodePosition + loc.opcodeSize);
    if (ref.attributes & ZYDIS_ATTRIB_HAS_REX) {
        const auto& rex = ref.raw.rex;
        position(loc.rexPosition == rex.offset, "rex", rex.offset,
                 static_cast<unsigned>(loc.rexPosition));
        // Rebuilds the low four bits of the REX byte: 48 has W alone, giving 8, and 0x40 | 8 is
        // the byte again. Since the byte is tested as well as the flags, a report can show two
        // equal numbers when only rexByte is off.
        unsigned refBits = rex.W * 8 + rex.R * 4 + rex.X * 2 + rex.B;
        unsigned ourBits = (loc.rexW ? 8 : 0) | (loc.rexR ? 4 : 0) | (loc.rexX ? 2 : 0) |
                           (loc.rexB ? 1 : 0);
        position(refBits == ourBits && loc.rexByte == (0x40 | refBits), "rexBits", refBits,
                 ourBits);
    } else if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY ||
               ref.encoding == ZYDIS_INSTRUCTION_ENCODING_3DNOW) {
        // Without a REX prefix our position must be -1, which ~0u equals once both are unsigned.
        position(loc.rexPosition == -1, "rex", ~0u, static_cast<unsigned>(loc.rexPosition));
    }
    // The fields of a VEX, XOP or EVEX prefix; the reference gives the raw (inverted) bits.
    const NS_x86::ia32_prefixes& prf = ours.insn.prf;
    // The values are compared as int but printed as unsigned, so an expected -1 shows as
    // 4294967295 in the report.
    auto field = [&](const char* what, int theirs, int mine) {
        position(theirs == mine, what, static_cast<unsigned>(theirs), static_cast<unsigned>(mine));
    };
    if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX ||
        ref.encoding == ZYDIS_INSTRUCTION_ENCODING_XOP) {
        const bool xop = ref.encoding == ZYDIS_INSTRUCTION_ENCODING_XOP;
        const auto& v = ref.raw.vex;
        const auto& x = ref.raw.xop;
        // The two-byte VEX form carries no X, B, map or W. Our side must then hold 0 for X and B
        // and -1 for map and W, which keeps an absent field apart from a real 0.
        const bool two = !xop && v.size == 2;
        field("vexKind", two ? 1 : 2, prf.vexKind);
        field("xop", xop, prf.xop);
        field("vexR", !(xop ? x.R : v.R), prf.vexR);
        field("vexX", two ? 0 : !(xop ? x.X : v.X), prf.vexX);
        field("vexB", two ? 0 : !(xop ? x.B : v.B), prf.vexB);
        field("vexMap", two ? -1 : (xop ? x.m_mmmm : v.m_mmmm), prf.vexMap);
        field("vexW", two ? -1 : (xop ? x.W : v.W), prf.vexW);
        // The register is stored inverted: raw 1111 gives 0 and raw 1110 gives 1.
        field("vvvv", ~(xop ? x.vvvv : v.vvvv) & 0xF, prf.vvvv);
        field("vexL", xop ? x.L : v.L, prf.vexL);
        field("vexPP", xop ? x.pp : v.pp, prf.vexPP);
    } else if (ref.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX) {
        const auto& e = ref.raw.evex;
        field("vexKind", 3, prf.vexKind);
        field("vexR", !e.R, prf.vexR);
        field("vexX", !e.X, prf.vexX);
        field("vexB", !e.B, prf.vexB);
        field("evexRprime", !e.R2, prf.evexRprime);
        field("vexMap", e.mmm, prf.vexMap);
        field("vexW", e.W, prf.vexW);
        // V2 is the inverted fifth bit of the register number: raw 1111 with V2 clear gives 16.
        // Our vvvv must include that bit, and evexVprime must hold it alone, as 0x10 and not as 1.
        field("vvvv", (~e.vvvv & 0xF) | (e.V2 ? 0 : 0x10), prf.vvvv);
        field("evexVprime", e.V2 ? 0 : 0x10, prf.evexVprime);
        field("vexPP", e.pp, prf.vexPP);
        field("vexL", e.L2 * 2 + e.L, prf.vexL);
        field("evexAAA", e.aaa, prf.evexAAA);
        // Zeroing and broadcast are taken straight from the third stored prefix byte, bits 7 and
        // 4.
        field("evexZ", e.z, prf.vexBytes[2] >> 7);
        field("evexB", e.b, (prf.vexBytes[2] >> 4) & 1);
    } else {
        field("vexPresent", 0, prf.vexPresent);
    }
    if (wrong.empty())
        ++stats.positionsAgreed;
    else
        differ("positions", wrong);

    // The lock and repeat prefixes and the instruction-pointer flag, each a kind of its own.
    auto record = [&](const char* kind, int theirs, int mine) {
        if (theirs == mine)
            return;
        snprintf(detail, sizeof detail, "reference %d ours %d", theirs, mine);
        differ(kind, detail);
    };
    // A lock prefix cannot be combined with VEX, XOP or EVEX, so only the other encodings are
    // compared.
    if (!vex)
        record("lock", (ref.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0, prf.prfx[0] == 0xF0);
    // The repeat kind of a string instruction's accesses: 1 rep, 2 and 3 repe, 4 and 5 repne.
    int repKind = 0;
    // Takes the largest kind over all three records without looking at is, so an unused record
    // must hold 0 here.
    for (const auto& m : ours.mac)
        repKind = std::max(repKind, m.repKind);
    // Folds our kinds into the codes used for the reference just below: 3 becomes 2 (repe), and 4
    // becomes 3 (repne).
    int ourRep = repKind == 0 ? 0 : repKind == 1 ? 1 : repKind <= 3 ? 2 : 3;
    int refRep = (ref.attributes & ZYDIS_ATTRIB_HAS_REP)     ? 1
                 : (ref.attributes & ZYDIS_ATTRIB_HAS_REPE)  ? 2
                 : (ref.attributes & ZYDIS_ATTRIB_HAS_REPNE) ? 3
                                                             : 0;
    record("repeat", refRep, ourRep);
    // Looks at memory operands only, lea's address included, so a relative branch does not count.
    // EIP is the base when a 64-bit instruction has a 32-bit address size.
    bool refRip = false;
    for (const ZydisDecodedOperand* op : refMem)
        refRip = refRip || op->mem.base == ZYDIS_REGISTER_RIP || op->mem.base == ZYDIS_REGISTER_EIP;
    record("ripRelative", refRip, ours.insn.ripRelativeData);
    return ref.length;
}

// Rejected bytes are stepped over one at a time, since a step of 0 would never end the loop. From
// offset 10, a five-byte instruction leads to 15 and a rejection to 11.
void sweepMemory(const uint8_t* code, size_t size, bool mode64, MemoryStats& stats) {
    size_t at = 0;
    while (at < size) {
        size_t length = compareMemory(code + at, size - at, mode64, stats);
        at += length ? length : 1;
    }
}

} // namespace X86Comparison
