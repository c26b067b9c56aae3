// The flag table and the instruction categories against the reference decoder, over every
// instruction of the executable sections of real binaries on this machine.
//
// Flags: what we report read must contain what the reference reports tested (liveness may
// over-report reads, never miss one), and what we report written must be what the reference
// reports modified, set, cleared or left undefined (a missing write lets a slicer walk past
// the real definition of a flag; an extra one lets liveness drop a live flag). Rows without
// an identity are compared by their own flag facts. Categories: call, return and branch
// agree both ways.

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InstructionCategories.h"
#include "ReferenceDecoder.h"
#include "X86Comparison.h"
#include "arch-x86.h"

using namespace NS_x86;
using X86Comparison::referenceDecoder;
using Travex::Brennac::entryToCategory;

namespace {

// Our flags and the reference's, as one bit mask each.
struct FlagBit {
    Travex::MachRegister reg;
    ZyanU32 ref;
};
const FlagBit flagBits[] = {
    {Travex::x86::of, ZYDIS_CPUFLAG_OF}, {Travex::x86::sf, ZYDIS_CPUFLAG_SF},
    {Travex::x86::zf, ZYDIS_CPUFLAG_ZF}, {Travex::x86::af, ZYDIS_CPUFLAG_AF},
    {Travex::x86::pf, ZYDIS_CPUFLAG_PF}, {Travex::x86::cf, ZYDIS_CPUFLAG_CF},
    {Travex::x86::tf, ZYDIS_CPUFLAG_TF}, {Travex::x86::if_, ZYDIS_CPUFLAG_IF},
    {Travex::x86::df, ZYDIS_CPUFLAG_DF}, {Travex::x86::nt_, ZYDIS_CPUFLAG_NT},
    {Travex::x86::rf, ZYDIS_CPUFLAG_RF},
};
constexpr ZyanU32 modelled = ZYDIS_CPUFLAG_OF | ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_ZF |
                             ZYDIS_CPUFLAG_AF | ZYDIS_CPUFLAG_PF | ZYDIS_CPUFLAG_CF |
                             ZYDIS_CPUFLAG_TF | ZYDIS_CPUFLAG_IF | ZYDIS_CPUFLAG_DF |
                             ZYDIS_CPUFLAG_NT | ZYDIS_CPUFLAG_RF;

ZyanU32 toMask(const flagSet& flags) {
    ZyanU32 m = 0;
    for (const FlagBit& b : flagBits)
        if (flags.count(b.reg))
            m |= b.ref;
    return m;
}

std::string flagNames(ZyanU32 m) {
    static const char* names[] = {"OF", "SF", "ZF", "AF", "PF", "CF", "TF", "IF", "DF", "NT", "RF"};
    std::string s;
    for (unsigned i = 0; i < sizeof flagBits / sizeof flagBits[0]; ++i)
        if (m & flagBits[i].ref)
            s += std::string(s.empty() ? "" : " ") + names[i];
    return s.empty() ? "-" : s;
}

// Deliberate differences of the flag table: flags that the reference reports and the table
// leaves out on purpose, or that the table reports and the reference leaves out, by the
// reference's mnemonic.
struct Deliberate {
    ZyanU32 tested;   // reported tested, not read
    ZyanU32 touched;  // reported touched, not written
    ZyanU32 cleared;  // not reported, written
    const char* reason;
};
constexpr ZyanU32 clearedByTests =
    ZYDIS_CPUFLAG_OF | ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_AF | ZYDIS_CPUFLAG_PF;
const std::map<ZydisMnemonic, Deliberate> deliberateFlags = {
    // pushf stores the flags with RF cleared: RF is not read.
    {ZYDIS_MNEMONIC_PUSHF, {ZYDIS_CPUFLAG_RF, 0, 0, "RF is stored cleared"}},
    {ZYDIS_MNEMONIC_PUSHFD, {ZYDIS_CPUFLAG_RF, 0, 0, "RF is stored cleared"}},
    {ZYDIS_MNEMONIC_PUSHFQ, {ZYDIS_CPUFLAG_RF, 0, 0, "RF is stored cleared"}},
    // The VEX tests clear OF, SF, AF and PF as ptest does; the reference gives them ZF and CF
    // only.
    {ZYDIS_MNEMONIC_VPTEST, {0, 0, clearedByTests, "clears OF SF AF PF as ptest"}},
    {ZYDIS_MNEMONIC_VTESTPS, {0, 0, clearedByTests, "clears OF SF AF PF as ptest"}},
    {ZYDIS_MNEMONIC_VTESTPD, {0, 0, clearedByTests, "clears OF SF AF PF as ptest"}},
};

// 64-bit binaries and, where installed, 32-bit ones (their sections decode in 32-bit mode,
// where the 32-bit-only instructions such as aaa, daa, into and salc live).
std::vector<X86Comparison::CodeSection> sections() {
    std::vector<X86Comparison::CodeSection> all;
    for (const char* p : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                          "/lib/x86_64-linux-gnu/libstdc++.so.6", "/lib/x86_64-linux-gnu/libm.so.6",
                          // adcx and adox, in the big-number code.
                          "/lib/x86_64-linux-gnu/libcrypto.so.3",
                          "/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6",
                          "/lib/i386-linux-gnu/libc.so.6"}) {
        if (access(p, R_OK) != 0)
            continue;
        for (auto& cs : X86Comparison::executableSections(p)) {
            cs.name = std::string(p) + " " + cs.name;
            all.push_back(std::move(cs));
        }
    }
    return all;
}

// Decodes the instruction at code with both decoders and calls visit when both accept it with
// the same length. Returns the reference's length, 0 when it rejects the bytes.
template <typename Visit>
size_t decodeBoth(const uint8_t* code, size_t size, bool mode64, Visit& visit) {
    ZydisDecodedInstruction ref;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&referenceDecoder(mode64), nullptr, code,
                                                    size, &ref)))
        return 0;
    // Our decoder may read up to 15 bytes: give it a window it may read whole.
    unsigned char window[16] = {0};
    std::memcpy(window, code, std::min<size_t>(size, 15));
    ia32_locations loc;
    ia32_instruction ours(nullptr, nullptr, &loc);
    ia32_decode(0, window, ours, mode64);
    if (ours.entry && ours.size == ref.length)
        visit(window, ours, loc, ref);
    return ref.length;
}

// Every instruction of the sections, in a linear sweep led by the reference's lengths.
template <typename Visit>
void sweepBoth(const std::vector<X86Comparison::CodeSection>& sections, Visit& visit) {
    for (const auto& cs : sections) {
        for (size_t pos = 0; pos < cs.bytes.size();) {
            size_t n = decodeBoth(cs.bytes.data() + pos, cs.bytes.size() - pos, cs.mode64, visit);
            pos += n ? n : 1;
        }
    }
}

// Every instruction of the generated corpora (legacy, then VEX, EVEX and XOP), in both modes.
template <typename Visit>
void overCorpus(Visit& visit) {
    for (bool mode64 : {false, true}) {
        auto each = [&](const uint8_t* b, size_t n) { decodeBoth(b, n, mode64, visit); };
        X86Comparison::forEachGenerated(mode64, each);
        X86Comparison::forEachGeneratedVex(mode64, each);
    }
}

// Collects, per identity, the first instruction whose flags disagree with the reference.
struct FlagCheck {
    std::map<std::string, std::string> failures;
    std::set<entryID> seen;
    size_t checked = 0;

    void operator()(const unsigned char* bytes, const ia32_instruction& ours, ia32_locations& loc,
                    const ZydisDecodedInstruction& ref) {
        entryID id = ours.entry->getID(&loc);
        flagSet read, written;
        ours.entry->flagsUsed(read, written, &loc);
        // The reference gives no flag record for instructions that touch no flags (the SSE
        // compares among them): nothing tested, nothing touched.
        static const ZydisAccessedFlags none = {};
        const ZydisAccessedFlags& flags = ref.cpu_flags ? *ref.cpu_flags : none;
        ZyanU32 tested = flags.tested & modelled;
        ZyanU32 touched = (flags.modified | flags.set_0 | flags.set_1 | flags.undefined) & modelled;
        ZyanU32 r = toMask(read), w = toMask(written);
        auto excused = deliberateFlags.find(ref.mnemonic);
        if (excused != deliberateFlags.end()) {
            tested &= ~excused->second.tested;
            touched &= ~excused->second.touched;
            w &= ~excused->second.cleared;
        }
        ++checked;
        seen.insert(id);
        bool missedRead = (tested & ~r) != 0;
        bool wrongWrite = w != touched;
        // Rows without an identity are told apart by the reference's mnemonic.
        std::string key = id != No_Entry ? std::to_string(id)
                                         : std::string("row ") + ZydisMnemonicGetString(ref.mnemonic);
        if ((missedRead || wrongWrite) && !failures.count(key)) {
            std::ostringstream out;
            const char* name = ours.entry->name(&loc);
            out << "identity " << id << " (" << (name ? name : ZydisMnemonicGetString(ref.mnemonic))
                << ") " << X86Comparison::hexBytes(bytes, ours.size) << ": reads " << flagNames(r)
                << ", reference tests " << flagNames(tested) << "; writes " << flagNames(w)
                << ", reference touches " << flagNames(touched);
            failures[key] = out.str();
        }
    }

    void report() const {
        for (const auto& f : failures)
            ADD_FAILURE() << f.second;
    }
};

TEST(X86FlagsReference, RealBinaries) {
    auto all = sections();
    ASSERT_FALSE(all.empty());
    FlagCheck check;
    sweepBoth(all, check);
    EXPECT_GT(check.checked, 10000u);
    check.report();
    // The commonest identities that touch flags must have been met.
    for (entryID id : {e_add, e_sub, e_cmp, e_test, e_jz, e_jnz, e_adc, e_sbb, e_setnz})
        EXPECT_TRUE(check.seen.count(id)) << "identity " << id << " never met";
}

// Every one-byte and 0F opcode under every ModR/M byte, in both modes: the identities that
// real code seldom holds (the BCD adjusts, rotates through carry, flag pushes and loads).
TEST(X86FlagsReference, GeneratedCorpus) {
    FlagCheck check;
    overCorpus(check);
    EXPECT_GT(check.checked, 10000u);
    check.report();
    for (entryID id : {e_aaa, e_daa, e_rcl, e_rcr, e_pushfd, e_lahf, e_sahf, e_cmc, e_salc, e_into,
                       e_cmpsb, e_scasb, e_bt, e_popcnt})
        EXPECT_TRUE(check.seen.count(id)) << "identity " << id << " never met";
}

// Call, return and branch agree with the reference's categories both ways; the first
// disagreement of each mnemonic is kept.
struct CategoryCheck {
    std::map<std::string, std::string> failures;
    std::map<int, size_t> met;

    void operator()(const unsigned char* bytes, const ia32_instruction& ours, ia32_locations& loc,
                    const ZydisDecodedInstruction& ref) {
        int expected = -1;
        switch (ref.meta.category) {
        case ZYDIS_CATEGORY_CALL: expected = Travex::Brennac::cat_call; break;
        case ZYDIS_CATEGORY_RET: expected = Travex::Brennac::cat_return; break;
        case ZYDIS_CATEGORY_COND_BR:
        case ZYDIS_CATEGORY_UNCOND_BR: expected = Travex::Brennac::cat_branch; break;
        default: break;
        }
        // Deliberate differences: interrupt returns are returns to the reference, and the
        // transactional xbegin, xabort and xend branches; to the instruction classes they are
        // none of call, return or branch.
        switch (ref.mnemonic) {
        case ZYDIS_MNEMONIC_IRET: case ZYDIS_MNEMONIC_IRETD: case ZYDIS_MNEMONIC_IRETQ:
        case ZYDIS_MNEMONIC_XBEGIN: case ZYDIS_MNEMONIC_XABORT: case ZYDIS_MNEMONIC_XEND:
            expected = -1;
            break;
        default:
            break;
        }
        int got = entryToCategory(ours.entry->getID(&loc));
        bool oursIsFlow = got == Travex::Brennac::cat_call || got == Travex::Brennac::cat_return ||
                          got == Travex::Brennac::cat_branch;
        ++met[got];
        if ((expected >= 0 && got != expected) || (expected < 0 && oursIsFlow)) {
            std::string key = ZydisMnemonicGetString(ref.mnemonic);
            if (!failures.count(key))
                failures[key] = key + " " + X86Comparison::hexBytes(bytes, ours.size) +
                                ": category " + std::to_string(got) + ", reference " +
                                std::to_string(expected);
        }
    }

    void report() {
        for (const auto& f : failures)
            ADD_FAILURE() << f.second;
        for (int c : {Travex::Brennac::cat_call, Travex::Brennac::cat_return,
                      Travex::Brennac::cat_branch})
            EXPECT_GT(met[c], 0u) << "category " << c << " never met";
    }
};

TEST(X86CategoriesReference, RealBinaries) {
    auto all = sections();
    ASSERT_FALSE(all.empty());
    CategoryCheck check;
    sweepBoth(all, check);
    check.report();
}

TEST(X86CategoriesReference, GeneratedCorpus) {
    CategoryCheck check;
    overCorpus(check);
    check.report();
}

} // namespace
