// The flag table and the instruction categories against the reference decoder, over every
// instruction of the executable sections of real binaries on this machine.
//
// Flags: what we report read must contain what the reference reports tested (liveness may
// over-report reads, never miss one), and what we report written must lie within what the
// reference reports modified, set, cleared or left undefined. Categories: call, return and
// branch agree both ways.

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
#include "X86Comparison.h"
#include "arch-x86.h"

using namespace NS_x86;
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

// Deliberate differences of the flag table, by identity. None at present: over-reported
// reads (jcc and setcc read all five condition flags, div reads AF and CF) are within the
// rules, so only a missed read or a write the instruction cannot make would be listed here.
const std::map<entryID, const char*> deliberateFlags = {};

// 64-bit binaries and, where installed, 32-bit ones (their sections decode in 32-bit mode,
// where the 32-bit-only instructions such as aaa, daa, into and salc live).
std::vector<X86Comparison::CodeSection> sections() {
    std::vector<X86Comparison::CodeSection> all;
    for (const char* p : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                          "/lib/x86_64-linux-gnu/libstdc++.so.6", "/lib/x86_64-linux-gnu/libm.so.6",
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

// Calls visit for every instruction that both decoders accept with the same length.
template <typename Visit>
void sweepBoth(const std::vector<X86Comparison::CodeSection>& sections, Visit visit) {
    ZydisDecoder decoder64, decoder32;
    ZydisDecoderInit(&decoder64, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecoderInit(&decoder32, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    for (const auto& cs : sections) {
        ZydisDecoder& decoder = cs.mode64 ? decoder64 : decoder32;
        const uint8_t* code = cs.bytes.data();
        size_t size = cs.bytes.size();
        for (size_t pos = 0; pos < size;) {
            ZydisDecodedInstruction ref;
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, code + pos,
                                                            size - pos, &ref))) {
                ++pos;
                continue;
            }
            // Our decoder may read up to 15 bytes: give it a window it may read whole.
            unsigned char window[16] = {0};
            std::memcpy(window, code + pos, std::min<size_t>(size - pos, 15));
            ia32_locations loc;
            ia32_instruction ours(nullptr, nullptr, &loc);
            ia32_decode(0, window, ours, cs.mode64);
            if (ours.entry && ours.size == ref.length)
                visit(window, ours, loc, ref);
            pos += ref.length;
        }
    }
}

TEST(X86FlagsReference, RealBinaries) {
    auto all = sections();
    ASSERT_FALSE(all.empty());
    std::map<entryID, std::string> failures; // first failure of each identity
    std::set<entryID> seen;
    size_t checked = 0;
    sweepBoth(all, [&](const unsigned char* bytes, const ia32_instruction& ours,
                            ia32_locations& loc, const ZydisDecodedInstruction& ref) {
        if (!ref.cpu_flags)
            return;
        entryID id = ours.entry->getID(&loc);
        flagSet read, written;
        ours.entry->flagsUsed(read, written, &loc);
        ZyanU32 tested = ref.cpu_flags->tested & modelled;
        ZyanU32 touched = (ref.cpu_flags->modified | ref.cpu_flags->set_0 |
                           ref.cpu_flags->set_1 | ref.cpu_flags->undefined) & modelled;
        ZyanU32 r = toMask(read), w = toMask(written);
        ++checked;
        seen.insert(id);
        bool missedRead = (tested & ~r) != 0;
        bool extraWrite = (w & ~touched) != 0;
        if ((missedRead || extraWrite) && !deliberateFlags.count(id) && !failures.count(id)) {
            std::ostringstream out;
            const char* name = ours.entry->name(&loc);
            out << "identity " << id << " (" << (name ? name : "?") << ") "
                << X86Comparison::hexBytes(bytes, ours.size) << ": reads " << flagNames(r)
                << ", reference tests " << flagNames(tested) << "; writes " << flagNames(w)
                << ", reference touches " << flagNames(touched);
            failures[id] = out.str();
        }
    });
    EXPECT_GT(checked, 10000u);
    for (const auto& f : failures)
        ADD_FAILURE() << f.second;
    // The commonest identities that touch flags must have been met.
    for (entryID id : {e_add, e_sub, e_cmp, e_test, e_jz, e_jnz, e_adc, e_sbb, e_setnz})
        EXPECT_TRUE(seen.count(id)) << "identity " << id << " never met";
}

TEST(X86CategoriesReference, RealBinaries) {
    auto all = sections();
    ASSERT_FALSE(all.empty());
    std::map<std::string, std::string> failures;
    std::map<int, size_t> met;
    sweepBoth(all, [&](const unsigned char* bytes, const ia32_instruction& ours,
                            ia32_locations& loc, const ZydisDecodedInstruction& ref) {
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
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f.second;
    for (int c : {Travex::Brennac::cat_call, Travex::Brennac::cat_return, Travex::Brennac::cat_branch})
        EXPECT_GT(met[c], 0u) << "category " << c << " never met";
}

} // namespace
