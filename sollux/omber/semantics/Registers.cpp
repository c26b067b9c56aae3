/*
 * Keeps the registers of an architecture as names tied to bit ranges, and answers which name
 * belongs to a range and which range to a name. Two maps share the work: forward goes from name to
 * descriptor, reverse from a descriptor's 32-bit hash to names. The one-name insert() is where
 * both change together, and the other insert() forms, resize() and the built-in builders all end
 * there. The order of insertions matters, since the last name given to a descriptor is the one
 * printed. RegisterNames asks a dictionary first and builds a generic name when that finds
 * nothing.
 */
#include "omber/semantics/Registers.h"

#include "omber/semantics/RegisterParts.h"
#include "omber/util/Assert.h"
#include "omber/util/StringUtilityNumbers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <queue>
#include <utility>

typedef omber::BinaryAnalysis::RegisterParts::BitRange BitRange;
typedef omber::BinaryAnalysis::RegisterParts::BitSet BitSet;

namespace {

// The empty name shared by all dictionaries. It is never destroyed, so a register printed while
// the process exits still gets a valid reference.
const std::string &emptyName() {
    static const std::string *empty = new std::string;
    return *empty;
}

} // namespace

std::ostream &operator<<(std::ostream &out, const RegisterDescriptor &reg) {
    return out << "{" << reg.get_major() << "," << reg.get_minor() << "," << reg.get_offset()
               << "," << reg.get_nbits() << "}";
}

std::uint32_t RegisterDictionary::hash(const RegisterDescriptor &reg) {
    // The fields overlap once minor or offset passes 255, so different descriptors can share a
    // hash. In the PowerPC dictionary spr256 {5,256,0,32} gives 0x05000000 ^ 0x01000000 ^ 0x20 =
    // 0x04000020, the same as fpscr {4,0,0,32}. Whoever uses the hash must therefore compare whole
    // descriptors afterwards.
    return (reg.get_major() << 24) ^ (reg.get_minor() << 16) ^ (reg.get_offset() << 8) ^
           reg.get_nbits();
}

void RegisterDictionary::insert(const std::string &name, const RegisterDescriptor &reg) {
    // Copies, because the arguments may be a key and value of this very dictionary.
    const std::string key = name;
    const RegisterDescriptor desc = reg;

    Entries::iterator fi = forward.find(key);
    if (fi != forward.end()) {
        // The old list is found through the old descriptor, so this has to run before fi->second
        // is overwritten.
        Reverse::iterator ri = reverse.find(hash(fi->second));
        // Both checks hold as long as forward is changed through insert() alone; a descriptor
        // edited through get_registers() can hash to a list that lacks the name.
        TINDLE_REQUIRE(ri!=reverse.end());
        std::vector<std::string>::iterator vi = std::find(ri->second.begin(), ri->second.end(), key);
        TINDLE_REQUIRE(vi!=ri->second.end());
        // Erasing from the middle keeps the age order of the other names, on which the reverse
        // lookup depends.
        ri->second.erase(vi);
        fi->second = desc;
    } else {
        forward.emplace(key, desc);
    }
    // Appending also happens when the descriptor is unchanged, so adding a name again moves it to
    // the end and makes it the preferred one.
    reverse[hash(desc)].push_back(key);
}

void RegisterDictionary::insert(const std::string &name, unsigned major, unsigned minor,
                                unsigned offset, unsigned nbits) {
    insert(name, RegisterDescriptor(major, minor, offset, nbits));
}

void RegisterDictionary::insert(const RegisterDictionary &other) {
    // Name order replaces the insertion order of the other dictionary, so preferred names can
    // change. Copying the PowerPC dictionary into an empty one adds "lr" before "spr8", and
    // {5,8,0,32} then prints as spr8.
    for (const auto &entry : other.forward)
        insert(entry.first, entry.second);
}

void RegisterDictionary::insert(const RegisterDictionary *other) {
    if (other)
        insert(*other);
}

const RegisterDescriptor *RegisterDictionary::lookup(const std::string &name) const {
    Entries::const_iterator fi = forward.find(name);
    // The pointer leads into the map itself. It survives later insertions, but what it points to
    // changes when the same name gets a new descriptor.
    return fi == forward.end() ? nullptr : &fi->second;
}

const std::string &RegisterDictionary::lookup(const RegisterDescriptor &reg) const {
    Reverse::const_iterator ri = reverse.find(hash(reg));
    if (ri == reverse.end())
        return emptyName();
    // The last name added wins; the list may hold names of other descriptors with this hash.
    for (auto vi = ri->second.rbegin(); vi != ri->second.rend(); ++vi) {
        // Names in reverse must also be in forward; the descriptor compared below comes from
        // there, because the list holds only names.
        Entries::const_iterator fi = forward.find(*vi);
        TINDLE_REQUIRE(fi!=forward.end());
        if (fi->second == reg)
            return fi->first; // a map key: it never moves while the dictionary grows
    }
    return emptyName();
}

// A linear scan over all names. For area (1,3) of the ARMv8 dictionary and a maxwidth of 64, d3 is
// met before hq3; both have 64 bits, and the strict comparison keeps d3, the lower half.
RegisterDescriptor RegisterDictionary::findLargestRegister(unsigned major, unsigned minor,
                                                           std::uint64_t maxwidth) const {
    RegisterDescriptor kept;
    bool found = false;
    for (const auto &entry : forward) {
        const RegisterDescriptor &reg = entry.second;
        if (reg.get_major() != major || reg.get_minor() != minor)
            continue;
        if (maxwidth != 0 && reg.get_nbits() > maxwidth)
            continue;
        // The found flag lets a first match of width 0 be kept, which the width comparison alone
        // would reject.
        if (!found || reg.get_nbits() > kept.get_nbits()) {
            kept = reg;
            found = true;
        }
    }
    return kept;
}

void RegisterDictionary::resize(const std::string &name, unsigned nbits) {
    const RegisterDescriptor *old_desc = lookup(name);
    // The two-argument form, so that the report shows NULL as written rather than expanded.
    TINDLE_REQUIRE2(old_desc!=NULL, "");
    // The new descriptor is a separate object, since insert() overwrites the one old_desc points
    // to. Going through insert() also moves the name to the reverse list of the new hash.
    RegisterDescriptor copy(old_desc->get_major(), old_desc->get_minor(), old_desc->get_offset(),
                            nbits);
    insert(name, copy);
}

RegisterDictionary::RegisterDescriptors RegisterDictionary::get_descriptors() const {
    RegisterDescriptors result;
    result.reserve(forward.size());
    for (const auto &entry : forward)
        result.push_back(entry.second);
    return result;
}

RegisterDictionary::RegisterDescriptors RegisterDictionary::get_largest_registers() const {
    // With ASCENDING the widest descriptor sorts last and leaves the queue first, so a narrow
    // register inside a wide one finds its bits taken.
    return filter_nonoverlapping(get_descriptors(), SortBySize(SortBySize::ASCENDING), true);
}

RegisterDictionary::RegisterDescriptors RegisterDictionary::get_smallest_registers() const {
    // The narrowest come first here and wider ones are cut down to what remains. In the ARMv8
    // dictionary wsp takes bits 0 to 31 of its area, and sp then yields {4,0,32,32}, a descriptor
    // that has no name.
    return filter_nonoverlapping(get_descriptors(), SortBySize(SortBySize::DESCENDING), true);
}

RegisterDictionary::RegisterDescriptors
RegisterDictionary::filter_nonoverlapping(RegisterDescriptors descriptors, SortBySize order,
                                          bool reconsider_parts) {
    // A binary heap over the input: the top is what `order` places last.
    std::priority_queue<RegisterDescriptor, RegisterDescriptors, SortBySize> queue(
        order, std::move(descriptors));
    // The bits already given out, kept per storage area, because equal offsets in different areas
    // do not overlap.
    std::map<std::pair<std::uint32_t, std::uint32_t>, BitSet> taken;
    RegisterDescriptors result;

    while (!queue.empty()) {
        const RegisterDescriptor reg = queue.top();
        queue.pop();
        // A width of 0 covers no bits, so such a descriptor cannot overlap and skips the range
        // arithmetic.
        if (reg.get_nbits() == 0) {
            result.push_back(reg);
            continue;
        }
        const BitRange bits = BitRange::baseSize(reg.get_offset(), reg.get_nbits());
        BitSet &areaTaken = taken[std::make_pair(reg.get_major(), reg.get_minor())];
        // What is left of this descriptor after removing the taken bits. It still contains the
        // whole range only if no bit was taken.
        BitSet free(bits);
        free.eraseMultiple(areaTaken);
        if (free.contains(bits)) {
            result.push_back(reg);
            areaTaken.insert(bits);
        } else if (reconsider_parts) {
            // Each part is narrower than its source, so the loop ends, and each competes again by
            // its new width. A duplicate has no free part and disappears. For the smallest
            // registers of vector area 0, b0 takes bits 0 to 7, h0 shrinks to 8 to 15, s0 to 16 to
            // 31, d0 to 32 to 63, hq0 stays whole and q0 vanishes.
            for (const BitRange &part : free)
                queue.push(RegisterDescriptor(reg.get_major(), reg.get_minor(),
                                              std::uint32_t(part.least()),
                                              std::uint32_t(part.size())));
        }
    }
    return result;
}

omber::BinaryAnalysis::RegisterParts RegisterDictionary::getAllParts() const {
    omber::BinaryAnalysis::RegisterParts parts;
    for (const auto &entry : forward)
        parts.insert(entry.second);
    return parts;
}

void RegisterDictionary::print(std::ostream &out) const {
    out << "RegisterDictionary \"" << name << "\" contains " << forward.size() << " "
        << (forward.size() == 1 ? "entry" : "entries") << "\n";
    for (const auto &entry : forward)
        out << "  \"" << entry.first << "\" " << StringUtility::addrToString(hash(entry.second)) << " "
            << entry.second << "\n";
    // A list that has lost its last name still prints its hash, with nothing after it.
    for (const auto &list : reverse) {
        out << "  " << StringUtility::addrToString(list.first);
        for (const std::string &regName : list.second)
            out << " " << regName;
        out << "\n";
    }
}

std::ostream &operator<<(std::ostream &out, const RegisterDictionary &dictionary) {
    dictionary.print(out);
    return out;
}

std::string RegisterNames::operator()(const RegisterDescriptor &reg,
                                      const RegisterDictionary *dict) const {
    // Width 0 is handled before the lookup and ignores the suffix: "REG_NONE" with the default
    // prefix, "NONE" with an empty one.
    if (reg.get_nbits() == 0)
        return prefix + (prefix.empty() ? "" : "_") + "NONE";

    // A dictionary passed to the call takes precedence over the member and is not combined with
    // it.
    if (!dict)
        dict = dictionary;
    if (dict) {
        const std::string &found = dict->lookup(reg);
        if (!found.empty())
            return found;
    }

    std::string text = prefix + std::to_string(reg.get_major()) + "." +
                       std::to_string(reg.get_minor());
    // With the default of -1, {5,3,8,16} becomes "REG5.3@8" and {5,3,0,16} becomes "REG5.3"; a
    // positive setting would give "REG5.3@0" for the second.
    if (show_offset > 0 || (show_offset < 0 && reg.get_offset() != 0))
        text += offset_prefix + std::to_string(reg.get_offset()) + offset_suffix;
    if (show_size)
        text += size_prefix + std::to_string(reg.get_nbits()) + size_suffix;
    return text + suffix;
}

// ---------------------------------------------------------------------------------------------
// Built-in dictionaries. Each is built once, by the first caller, and then only read.
// ---------------------------------------------------------------------------------------------

namespace {

std::string numbered(const char *group, unsigned i) { return group + std::to_string(i); }

RegisterDictionary *buildArmv8() {
    RegisterDictionary *dict = new RegisterDictionary("armv8");

    // Area 31 of the general-purpose class stays unnamed: the stack pointer has a class of its
    // own, and the semantics use that area for the zero register.
    for (unsigned i = 0; i <= 30; ++i) {
        // The x and w names share an area and differ in width, so they are different descriptors
        // and each prints under its own name.
        dict->insert(numbered("x", i), armv8_regclass_gpr, i, 0, 64);
        dict->insert(numbered("w", i), armv8_regclass_gpr, i, 0, 32);
    }
    for (unsigned i = 0; i <= 31; ++i) {
        dict->insert(numbered("q", i), armv8_regclass_simd_fpr, i, 0, 128);
        dict->insert(numbered("d", i), armv8_regclass_simd_fpr, i, 0, 64);
        dict->insert(numbered("hq", i), armv8_regclass_simd_fpr, i, 64, 64);
        dict->insert(numbered("s", i), armv8_regclass_simd_fpr, i, 0, 32);
        dict->insert(numbered("h", i), armv8_regclass_simd_fpr, i, 0, 16);
        dict->insert(numbered("b", i), armv8_regclass_simd_fpr, i, 0, 8);
    }
    dict->insert("wsp", armv8_regclass_sp, 0, 0, 32);
    dict->insert("sp", armv8_regclass_sp, 0, 0, 64);
    dict->insert("pc", armv8_regclass_pc, 0, 0, 64);
    dict->insert("pstate", armv8_regclass_pstate, 0, 0, 32);
    // These bit positions are the ones RegisterStateASTARM64::convert() switches on; the two must
    // change together.
    dict->insert("n", armv8_regclass_pstate, 0, 31, 1);
    dict->insert("z", armv8_regclass_pstate, 0, 30, 1);
    dict->insert("c", armv8_regclass_pstate, 0, 29, 1);
    dict->insert("v", armv8_regclass_pstate, 0, 28, 1);
    return dict;
}

RegisterDictionary *buildPowerpc() {
    RegisterDictionary *dict = new RegisterDictionary("powerpc");

    for (unsigned i = 0; i <= 31; ++i) {
        dict->insert(numbered("r", i), powerpc_regclass_gpr, i, 0, 32);
        dict->insert(numbered("f", i), powerpc_regclass_fpr, i, 0, 64);
    }
    dict->insert("msr", powerpc_regclass_msr, 0, 0, 32);
    dict->insert("fpscr", powerpc_regclass_fpscr, 0, 0, 32);
    dict->insert("cr", powerpc_regclass_cr, 0, 0, 32);

    // Field k of the condition register is bits 4k to 4k+3 of its area, and within a field the
    // lt, gt, eq and so bits follow in that order.
    static const char *const fieldBits[4] = {"*4+lt", "*4+gt", "*4+eq", "*4+so"};
    for (unsigned i = 0; i <= 31; ++i) {
        // For i = 9, field is "cr2" and i % 4 is 1, so the bit is named "cr2*4+gt". The whole
        // field cr2 was added at i = 8 with offset 8 and width 4.
        const std::string field = numbered("cr", i / 4);
        if (i % 4 == 0)
            dict->insert(field, powerpc_regclass_cr, 0, i, 4);
        dict->insert(field + fieldBits[i % 4], powerpc_regclass_cr, 0, i, 1);
    }

    dict->insert("pvr", powerpc_regclass_pvr, 0, 0, 32);
    dict->insert("iar", powerpc_regclass_iar, 0, 0, 32);

    // The usual names come after the numbered ones, so that descriptors print by them.
    for (unsigned j = 0; j <= 1023; ++j)
        dict->insert(numbered("spr", j), powerpc_regclass_spr, j, 0, 32);
    // The area numbers of these six registers are repeated as cases in convertPowerpc().
    dict->insert("lr", powerpc_regclass_spr, 8, 0, 32);
    dict->insert("xer", powerpc_regclass_spr, 1, 0, 32);
    dict->insert("ctr", powerpc_regclass_spr, 9, 0, 32);
    dict->insert("dsisr", powerpc_regclass_spr, 18, 0, 32);
    dict->insert("dar", powerpc_regclass_spr, 19, 0, 32);
    dict->insert("dec", powerpc_regclass_spr, 22, 0, 32);

    for (unsigned j = 0; j <= 1023; ++j)
        dict->insert(numbered("tbr", j), powerpc_regclass_tbr, j, 0, 32);
    dict->insert("tbl", powerpc_regclass_tbr, 268, 0, 32);
    dict->insert("tbu", powerpc_regclass_tbr, 269, 0, 32);
    return dict;
}

} // namespace

const RegisterDictionary *RegisterDictionary::dictionary_armv8() {
    static std::once_flag once;
    static const RegisterDictionary *dict = nullptr;
    // Threads that arrive during the first call wait until the dictionary is complete. Should the
    // builder throw, the flag stays unset and the next caller tries again.
    std::call_once(once, [] { dict = buildArmv8(); });
    return dict;
}

const RegisterDictionary *RegisterDictionary::dictionary_powerpc() {
    static std::once_flag once;
    static const RegisterDictionary *dict = nullptr;
    std::call_once(once, [] { dict = buildPowerpc(); });
    return dict;
}
