// Sets of register bits: for each storage area, the bit numbers the set holds.
#ifndef OMBER_SEMANTICS_REGISTER_PARTS_H
#define OMBER_SEMANTICS_REGISTER_PARTS_H

#include "omber/semantics/Registers.h"
#include "omber/util/IntervalSet.h"

#include <cstdint>
#include <map>
#include <vector>

namespace omber {
namespace BinaryAnalysis {

/** A set of register bits with set algebra, turned back into registers by extract. A value:
 *  copied with all its bits. No area is ever held with an empty set of bits. */
class RegisterParts {
public:
    /** A storage area, ordered by major, then minor. */
    class MajorMinor {
        std::uint32_t major_;
        std::uint32_t minor_;

    public:
        explicit MajorMinor(const RegisterDescriptor &reg)
            : major_(reg.get_major()), minor_(reg.get_minor()) {}
        std::uint32_t get_major() const { return major_; }
        std::uint32_t get_minor() const { return minor_; }
        bool operator<(const MajorMinor &other) const {
            return major_ != other.major_ ? major_ < other.major_ : minor_ < other.minor_;
        }
    };

    /** A closed range of bit numbers inside one storage area. */
    typedef Tindle::Container::Interval<std::uint64_t> BitRange;
    typedef Tindle::Container::IntervalSet<BitRange> BitSet;

private:
    typedef std::map<MajorMinor, BitSet> Map;
    Map map_;

public:
    /** The empty set. */
    RegisterParts() {}

    /** The bits [offset, offset + nbits - 1] of a valid descriptor. */
    static BitRange bitRange(const RegisterDescriptor &reg);

    /** Adds the bits of a valid descriptor. */
    void insert(const RegisterDescriptor &reg);

    /** Removes the bits of @p reg. Nothing happens when its area is absent; otherwise @p reg
     *  must be valid. */
    void erase(const RegisterDescriptor &reg);

    /** Removes the bits of @p other. */
    RegisterParts &operator-=(const RegisterParts &other);
    /** Keeps only the bits that @p other also holds. */
    RegisterParts &operator&=(const RegisterParts &other);
    /** Adds the bits of @p other. */
    RegisterParts &operator|=(const RegisterParts &other);

    RegisterParts operator-(const RegisterParts &other) const;
    RegisterParts operator&(const RegisterParts &other) const;
    RegisterParts operator|(const RegisterParts &other) const;

    /** Removes registers from this set and returns them: first, with a dictionary, each named
     *  register whose bits are all present, widest first; then, without a dictionary or with
     *  @p extract_all, every range of bits still held, area by area. */
    std::vector<RegisterDescriptor> extract(const RegisterDictionary *dictionary,
                                            bool extract_all);

    /** extract(dictionary, true) on a copy. */
    std::vector<RegisterDescriptor> listAll(const RegisterDictionary *dictionary) const;

    /** extract(dictionary, false) on a copy. */
    std::vector<RegisterDescriptor> listNamed(const RegisterDictionary *dictionary) const;

private:
    bool holdsNothing() const { return map_.empty(); }
    void eraseRange(Map::iterator area, const BitRange &range);
};

} // namespace BinaryAnalysis
} // namespace omber

#endif
