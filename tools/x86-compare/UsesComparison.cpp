#include "UsesComparison.h"

#include "ReferenceDecoder.h"

#include "InstructionDecoder.h"
#include "MachRegister.h"
#include "Register.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace X86Comparison {

namespace {

using Names = std::set<std::string>;

// Registers outside the comparison: the flags (compared with their own table), the
// instruction pointer (branches write it, and neither side lists every write), and the
// machine's control and status state that no operand names (x87 control, status and tag
// words, MXCSR, model-specific and shadow-stack registers, descriptor-table registers).
bool outsideComparison(const std::string& r) {
    static const Names names = {"rflags", "eflags", "flags", "rip", "eip", "ip", "mxcsr", "x87control",
                                "x87status", "x87tag", "ssp", "pkru", "xcr0", "gdtr", "ldtr", "idtr", "tr",
                                "uif", "tsc", "tscaux", "msr", "edx_eax"};
    return names.count(r) != 0;
}

// Where the reference's register came from, for the differences that depend on it.
struct RefOrigin {
    bool destination = false; // its first operand
    bool mask = false;        // the write-mask field of an EVEX form
    bool modrmReg = false;    // the ModR/M reg field
};

// Why a difference is no fault, or nullptr. what is "read", "written", "loads" or "stores";
// extra says which side has it (ours when true).
const char* deliberate(const std::string& mnemonic, const std::string& what, const std::string& reg, bool extra,
                       const RefOrigin& origin) {
    // A conditional move may keep its destination, so the dataflow reads it (the x87 ones
    // st(0)).
    if ((mnemonic.compare(0, 4, "cmov") == 0 || mnemonic.compare(0, 5, "fcmov") == 0) && what == "read" && extra &&
        (origin.destination || reg == "st0"))
        return "cmov and fcmov read their destination (the conservative dataflow choice)";
    // The multi-byte nop does nothing but take space: the processor neither loads from its
    // memory operand nor reads the register its ModR/M reg field names, both of which the
    // reference lists (its address registers both sides list).
    if (mnemonic == "nop" && !extra && (what == "loads" || (what == "read" && origin.modrmReg)))
        return "reference quirk: the multi-byte nop loads its memory operand and reads its reg field";
    // An EVEX form with k0 in its write-mask field is unmasked: the reference lists k0 as a
    // read mask, the processor reads no mask register.
    if (reg == "k0" && what == "read" && !extra && origin.mask)
        return "reference quirk: k0 in the write-mask field read as a mask";
    // fxam classifies st(0) into the condition codes of the status word and leaves st(0)
    // alone; the reference has it written.
    if (mnemonic == "fxam" && what == "written" && !extra && reg == "st0")
        return "reference quirk: fxam writes st(0)";
    return nullptr;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Our register as the reference names it: without "%", st(N) as stN.
std::string refName(const std::string& printed) {
    std::string n = printed.substr(printed.compare(0, 1, "%") == 0 ? 1 : 0);
    if (n.compare(0, 3, "st(") == 0 && n.size() == 5)
        n = "st" + n.substr(3, 1);
    return n;
}

std::string hexBytes(const uint8_t* b, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

} // namespace

void UsesStats::fail(const std::string& kind, const std::string& text) {
    ++failureCount;
    if (++failuresByKind[kind] <= 2 && failures.size() < 60)
        failures.push_back(text);
}

size_t compareUses(const uint8_t* bytes, size_t size, bool mode64, UsesStats& stats) {
    const size_t n = std::min<size_t>(size, 15);
    ZydisDecodedInstruction ref;
    ZydisDecodedOperand refOps[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&referenceDecoder(mode64), bytes, n, &ref, refOps)))
        return 0;
    using namespace Travex;
    const Architecture arch = mode64 ? Arch_x86_64 : Arch_x86;
    Brennac::InstructionDecoder d(bytes, n, arch);
    const Brennac::Instruction i = d.decode();
    // Lengths are the length comparison's (tools/x86-compare): here they are only counted.
    if (!i.isValid() || i.size() != ref.length) {
        ++stats.lengthsDiffer;
        return ref.length;
    }
    ++stats.instructions;

    Names refRead, refWritten, oursRead, oursWritten, refMasks, refModrmRegs;
    bool refLoads = false, refStores = false;
    std::string refDestination;
    for (unsigned k = 0; k < ref.operand_count; ++k) {
        const ZydisDecodedOperand& o = refOps[k];
        const bool reads = (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0;
        const bool writes = (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            const std::string r = lower(ZydisRegisterGetString(o.reg.value));
            if (k == 0)
                refDestination = r;
            if (o.encoding == ZYDIS_OPERAND_ENCODING_MASK)
                refMasks.insert(r);
            if (o.encoding == ZYDIS_OPERAND_ENCODING_MODRM_REG)
                refModrmRegs.insert(r);
            if (reads)
                refRead.insert(r);
            if (writes)
                refWritten.insert(r);
        } else if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            for (ZydisRegister r : {o.mem.base, o.mem.index})
                if (r != ZYDIS_REGISTER_NONE)
                    refRead.insert(lower(ZydisRegisterGetString(r)));
            if (o.mem.type != ZYDIS_MEMOP_TYPE_AGEN && o.mem.type != ZYDIS_MEMOP_TYPE_MIB) {
                refLoads = refLoads || reads;
                refStores = refStores || writes;
            }
        }
    }
    std::set<Brennac::RegisterAST::Ptr> r, w;
    i.getReadSet(r);
    i.getWriteSet(w);
    const MachRegister flag(x86::zf);
    for (const auto& x : r)
        if (x->getID().family() != flag.family())
            oursRead.insert(refName(x->format(arch)));
    for (const auto& x : w)
        if (x->getID().family() != flag.family())
            oursWritten.insert(refName(x->format(arch)));

    const std::string mnemonic = ZydisMnemonicGetString(ref.mnemonic);
    const std::string where = std::string(mode64 ? "64-bit " : "32-bit ") + hexBytes(bytes, ref.length) + " " +
                              mnemonic + " (ours: " + i.format() + ")";
    bool agreed = true, unlisted = false;
    auto differ = [&](const std::string& what, const std::string& reg, bool extra) {
        agreed = false;
        RefOrigin origin;
        origin.destination = reg == refDestination;
        origin.mask = refMasks.count(reg) != 0;
        origin.modrmReg = refModrmRegs.count(reg) != 0;
        if (const char* why = deliberate(mnemonic, what, reg, extra, origin)) {
            ++stats.deliberateByReason[why];
            // One example of each kind of difference.
            const std::string kind = mnemonic + ": " + (extra ? "extra " : "missing ") + what + " " + reg;
            if (stats.listedKinds.insert(kind).second && stats.examplesByReason[why].size() < 40)
                stats.examplesByReason[why].push_back(where + ": " + (extra ? "extra " : "missing ") + what + " " + reg);
            return;
        }
        unlisted = true;
        const std::string kind = mnemonic + ": " + (extra ? "extra " : "missing ") + what + " " + reg;
        stats.fail(kind, where + ": " + (extra ? "extra " : "missing ") + what + " " + reg);
    };
    auto compareSets = [&](const Names& ref, const Names& ours, const char* what) {
        for (const std::string& x : ref)
            if (!outsideComparison(x) && !ours.count(x))
                differ(what, x, false);
        for (const std::string& x : ours)
            if (!outsideComparison(x) && !ref.count(x))
                differ(what, x, true);
    };
    compareSets(refRead, oursRead, "read");
    compareSets(refWritten, oursWritten, "written");
    if (refLoads != i.readsMemory())
        differ("loads", "memory", i.readsMemory());
    if (refStores != i.writesMemory())
        differ("stores", "memory", i.writesMemory());
    if (agreed)
        ++stats.agreed;
    else if (!unlisted)
        ++stats.deliberate;
    return ref.length;
}

void sweepUses(const uint8_t* code, size_t size, bool mode64, UsesStats& stats) {
    size_t at = 0;
    while (at < size) {
        const size_t length = compareUses(code + at, size - at, mode64, stats);
        at += length ? length : 1;
    }
}

} // namespace X86Comparison
