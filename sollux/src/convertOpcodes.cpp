// Instruction identities to the semantics layer's instruction kinds.

#include "convertOpcodes.h"

#include <cassert>
#include <cstdint>

#include "omber/semantics/InstructionEnumsArmv8.h"
#include "omber/semantics/InstructionEnumsPowerpc.h"
#include "omber/semantics/InstructionEnumsX86.h"

namespace Travex {
namespace Sollux {

using namespace omber::BinaryAnalysis;

namespace {

// A table row. Several identities may share a kind, as e_jnb and e_jae do, but within one table an
// identity should appear once.
struct Pair {
    entryID id;
    unsigned kind;
};

// Identities with a kind; every other x86 identity has none.
constexpr Pair x86Pairs[] = {
    {e_aaa, x86_aaa},
    {e_aad, x86_aad},
    {e_aam, x86_aam},
    {e_call, x86_call},
    {e_cmp, x86_cmp},
    {e_jnbe, x86_ja},
    {e_jnb, x86_jae},
    {e_jae, x86_jae},
    {e_jb, x86_jb},
    {e_jnae, x86_jb},
    {e_jbe, x86_jbe},
    {e_jcxz, x86_jcxz},
    {e_jz, x86_je},
    {e_jnle, x86_jg},
    {e_jnl, x86_jge},
    {e_jl, x86_jl},
    {e_jle, x86_jle},
    {e_jmp, x86_jmp},
    {e_ret_near, x86_ret},
    {e_ret_far, x86_retf},
    {e_syscall, x86_syscall},
    {e_sysenter, x86_sysenter},
    {e_ud2, x86_ud2},
    {e_ud2grp10, x86_ud2},
    {e_xor, x86_xor},
    {e_xorpd, x86_xorpd},
    {e_xorps, x86_xorps},
};

// Kinds under prefix_rep. Compares and scans get the repe kinds, because for them this prefix also
// tests for equality on each step.
constexpr Pair x86RepPairs[] = {
    {e_cmpsb, x86_repe_cmpsb},  {e_cmpsd, x86_repe_cmpsd},  {e_cmpsw, x86_repe_cmpsw},
    {e_insb, x86_rep_insb},     {e_insd, x86_rep_insd},     {e_insw, x86_rep_insw},
    {e_lodsb, x86_rep_lodsb},   {e_lodsd, x86_rep_lodsd},   {e_lodsw, x86_rep_lodsw},
    {e_movsb, x86_rep_movsb},   {e_movsd, x86_rep_movsd},   {e_movsw, x86_rep_movsw},
    {e_outsb, x86_rep_outsb},   {e_outsd, x86_rep_outsd},   {e_outsw, x86_rep_outsw},
    {e_scasb, x86_repe_scasb},  {e_scasd, x86_repe_scasd},  {e_scasw, x86_repe_scasw},
    {e_stosb, x86_rep_stosb},   {e_stosd, x86_rep_stosd},   {e_stosw, x86_rep_stosw},
};

// Compares and scans alone have a repnz kind here, so e_movsb under prefix_repnz converts to 0.
constexpr Pair x86RepnzPairs[] = {
    {e_cmpsb, x86_repne_cmpsb}, {e_cmpsd, x86_repne_cmpsd}, {e_cmpsw, x86_repne_cmpsw},
    {e_scasb, x86_repne_scasb}, {e_scasd, x86_repne_scasd}, {e_scasw, x86_repne_scasw},
};

// The PowerPC identities with a kind: the plain form of each mnemonic. The compares (cmp,
// cmpl and their immediate forms) have identities too, but which identity is which form is not
// known here; without a kind they fail loudly ("no dispatch ability") where a wrong guess
// would give a wrong tree.
constexpr Pair powerPairs[] = {
    {power_op_mtspr, powerpc_mtspr},
    {power_op_b, powerpc_b},
    {power_op_bc, powerpc_bc},
    {power_op_bcctr, powerpc_bcctr},
    {power_op_bclr, powerpc_bclr},
    {power_op_mfspr, powerpc_mfspr},
};

// Size of the x86 table. Identities in x86Pairs must lie below it, and convertKind answers 0 from
// here up.
constexpr unsigned x86Identities = 1192;
// Both ends of the block are included, hence the + 1.
constexpr unsigned powerIdentities = power_last_id - power_first_id + 1;

template <unsigned N>
struct KindTable {
    // Zero-filled, so an identity that no pair names converts to 0.
    std::uint16_t kind[N] = {};
};

// Spreads the pairs over an array indexed by identity minus first, so that a conversion is a
// single load. The tables are built at compile time, where an identity outside the N slots stops
// the build. Kinds must fit 16 bits, since the cast cuts a larger one without notice; of two pairs
// with the same identity the later wins.
template <unsigned N, unsigned P>
constexpr KindTable<N> makeTable(const Pair (&pairs)[P], unsigned first) {
    KindTable<N> t{};
    for (const Pair& p : pairs)
        t.kind[p.id - first] = static_cast<std::uint16_t>(p.kind);
    return t;
}

constexpr KindTable<x86Identities> x86Kinds = makeTable<x86Identities>(x86Pairs, 0);
constexpr KindTable<powerIdentities> powerKinds = makeTable<powerIdentities>(powerPairs, power_first_id);

// Linear search, for the short prefix tables. Unlike in makeTable, the first match wins.
template <unsigned P>
unsigned lookup(const Pair (&pairs)[P], entryID id) {
    for (const Pair& p : pairs)
        if (p.id == id)
            return p.kind;
    return 0;
}

} // namespace

// A rep or repnz prefix selects its own table with no fallback to the plain one: e_xor under
// prefix_rep gives 0, not x86_xor. Other prefixes have no effect on the result.
unsigned OmberInsnX86Factory::convertKind(entryID id, prefixEntryID prefix) {
    if (prefix == prefix_rep)
        return lookup(x86RepPairs, id);
    if (prefix == prefix_repnz)
        return lookup(x86RepnzPairs, id);
    return id < x86Identities ? x86Kinds.kind[id] : 0;
}

unsigned OmberInsnPPCFactory::convertKind(entryID id, std::string mnemonic) {
    // Unsigned: identities below the block wrap round to large offsets.
    unsigned offset = static_cast<unsigned>(id) - power_first_id;
    if (offset >= powerIdentities)
        return 0;
    // The table holds plain forms; the mnemonic is needed to tell the record form, as both share
    // one identity.
    return recordFormKind(powerKinds.kind[offset], mnemonic);
}

unsigned OmberInsnPPCFactory::recordFormKind(unsigned k, const std::string& mnemonic) {
    // These kinds are record forms already (andi., andis., stwcx.).
    if (k == powerpc_unknown_instruction || k == powerpc_andi_record ||
        k == powerpc_andis_record || k == powerpc_stwcx_record)
        return k;
    // A dot anywhere in the mnemonic selects the next kind, so the enumeration must list each
    // record form directly after its plain form.
    return mnemonic.find('.') != std::string::npos ? k + 1 : k;
}

// Chooses among a branch's variants by its two bits: power_op_b with both set gives powerpc_bla,
// with the link bit alone powerpc_bl. The bcctr and bclr branches have no absolute variant, so
// callers must pass isAbsolute as false for them.
unsigned OmberInsnPPCFactory::makeOmberBranchOpcode(entryID id, bool isAbsolute, bool isLink) {
    switch (id) {
    case power_op_b:
        return isAbsolute ? (isLink ? powerpc_bla : powerpc_ba) : (isLink ? powerpc_bl : powerpc_b);
    case power_op_bc:
        return isAbsolute ? (isLink ? powerpc_bcla : powerpc_bca)
                          : (isLink ? powerpc_bcl : powerpc_bc);
    case power_op_bcctr:
        assert(!isAbsolute);
        return isLink ? powerpc_bcctrl : powerpc_bcctr;
    case power_op_bclr:
        assert(!isAbsolute);
        return isLink ? powerpc_bclrl : powerpc_bclr;
    default:
        // The negated literal is false, so this fires whenever it is reached; with NDEBUG the
        // caller gets 0 instead.
        assert(!"makeOmberBranchOpcode called with unknown branch opcode!");
        return 0;
    }
}

unsigned OmberInsnArmv8Factory::convertKind(entryID id) {
    if (id < aarch64_first_id || id > aarch64_last_id)
        return 0;
    // Kinds count from 1 in identity order, which leaves 0 for identities outside the block:
    // aarch64_first_id gives 1, the one after it 2. The two enumerations must therefore keep the
    // same order.
    return id - (aarch64_first_id - 1);
}

} // namespace Sollux
} // namespace Travex
