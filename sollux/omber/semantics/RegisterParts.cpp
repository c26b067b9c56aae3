/*
 * Keeps sets of register bits and turns them back into register descriptors. A descriptor is split
 * into its storage area and a closed range of bit numbers, and the ranges of one area share one
 * interval set, so the set algebra works area by area without knowing register names. Areas that
 * run out of bits are dropped from the map at once, which is what lets an empty map stand for an
 * empty set. extract consumes the set it is called on; the const listings run it on a copy.
 */
#include "omber/semantics/RegisterParts.h"

#include "omber/util/Assert.h"

#include <algorithm>

namespace omber {
namespace BinaryAnalysis {

namespace {

typedef RegisterParts::BitRange BitRange;

RegisterDescriptor descriptorOf(const RegisterParts::MajorMinor &area, const BitRange &range) {
    return RegisterDescriptor(area.get_major(), area.get_minor(), std::uint32_t(range.least()),
                              std::uint32_t(range.size()));
}

} // namespace

RegisterParts::BitRange RegisterParts::bitRange(const RegisterDescriptor &reg) {
    TINDLE_REQUIRE(reg.is_valid());
    return BitRange::baseSize(reg.get_offset(), reg.get_nbits());
}

void RegisterParts::insert(const RegisterDescriptor &reg) {
    const BitRange range = bitRange(reg);
    map_[MajorMinor(reg)].insert(range);
}

void RegisterParts::erase(const RegisterDescriptor &reg) {
    // The area is looked up before bitRange checks the descriptor, which is why an absent area
    // returns without that check.
    Map::iterator area = map_.find(MajorMinor(reg));
    if (area == map_.end())
        return;
    eraseRange(area, bitRange(reg));
}

// When the last bits go, the area goes too and @p area is dead, so callers must not use the
// iterator afterwards.
void RegisterParts::eraseRange(Map::iterator area, const BitRange &range) {
    area->second.erase(range);
    if (area->second.isEmpty())
        map_.erase(area);
}

RegisterParts &RegisterParts::operator-=(const RegisterParts &other) {
    // Without this case the loop below would walk the same map that erase is removing areas from.
    if (&other == this) {
        map_.clear();
        return *this;
    }
    for (const auto &otherArea : other.map_) {
        for (const BitRange &range : otherArea.second)
            erase(descriptorOf(otherArea.first, range));
    }
    return *this;
}

RegisterParts &RegisterParts::operator&=(const RegisterParts &other) {
    if (&other == this)
        return *this;
    for (Map::iterator area = map_.begin(); area != map_.end();) {
        Map::const_iterator otherArea = other.map_.find(area->first);
        if (otherArea == other.map_.end()) {
            area = map_.erase(area);
            continue;
        }
        // Drop every held bit that the other set lacks.
        BitSet missing = area->second;
        // With 0..15 held here and 8..31 in the other set, missing shrinks to 0..7, and taking
        // that away leaves 8..15.
        missing.eraseMultiple(otherArea->second);
        area->second.eraseMultiple(missing);
        if (area->second.isEmpty())
            area = map_.erase(area);
        else
            ++area;
    }
    return *this;
}

RegisterParts &RegisterParts::operator|=(const RegisterParts &other) {
    if (&other == this)
        return *this;
    for (const auto &otherArea : other.map_) {
        // The lookup may create the area, but the other set holds no area without bits, so the new
        // one is filled right away.
        BitSet &bits = map_[otherArea.first];
        for (const BitRange &range : otherArea.second)
            bits.insert(range);
    }
    return *this;
}

RegisterParts RegisterParts::operator-(const RegisterParts &other) const {
    RegisterParts copy = *this;
    copy -= other;
    return copy;
}

RegisterParts RegisterParts::operator&(const RegisterParts &other) const {
    RegisterParts copy = *this;
    copy &= other;
    return copy;
}

RegisterParts RegisterParts::operator|(const RegisterParts &other) const {
    RegisterParts copy = *this;
    copy |= other;
    return copy;
}

std::vector<RegisterDescriptor> RegisterParts::extract(const RegisterDictionary *dictionary,
                                                       bool extract_all) {
    std::vector<RegisterDescriptor> result;
    if (holdsNothing())
        return result;

    if (dictionary) {
        // Widest first; among equal widths the dictionary's name order decides, so the same
        // set always reports the same names.
        std::vector<RegisterDescriptor> named;
        named.reserve(dictionary->get_registers().size());
        for (const auto &entry : dictionary->get_registers())
            named.push_back(entry.second);
        std::stable_sort(named.begin(), named.end(),
                         RegisterDictionary::SortBySize(RegisterDictionary::SortBySize::DESCENDING));

        // The choice is greedy: a register that is taken removes its bits, so narrower ones inside
        // it no longer match. With 0..31 held, a 32-bit register is reported and its low 16-bit
        // part is not.
        for (const RegisterDescriptor &reg : named) {
            Map::iterator area = map_.find(MajorMinor(reg));
            if (area == map_.end())
                continue;
            const BitRange range = bitRange(reg);
            if (!area->second.contains(range))
                continue;
            result.push_back(reg);
            eraseRange(area, range);
            if (holdsNothing())
                break;
        }
        // Bits that no named register covers whole stay in the set for the caller.
        if (!extract_all)
            return result;
    }

    for (const auto &area : map_) {
        for (const BitRange &range : area.second)
            result.push_back(descriptorOf(area.first, range));
    }
    map_.clear();
    return result;
}

std::vector<RegisterDescriptor> RegisterParts::listAll(const RegisterDictionary *dictionary) const {
    RegisterParts copy = *this;
    return copy.extract(dictionary, true);
}

std::vector<RegisterDescriptor>
RegisterParts::listNamed(const RegisterDictionary *dictionary) const {
    RegisterParts copy = *this;
    return copy.extract(dictionary, false);
}

} // namespace BinaryAnalysis
} // namespace omber
