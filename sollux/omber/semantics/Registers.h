// Registers of the semantics layer: descriptors, dictionaries and register names.
//
// Inside the semantics layer a register, or a part of one, is a RegisterDescriptor: a storage
// area (major and minor number) and a bit range inside it. Names serve only to find descriptors
// and to print them; a RegisterDictionary translates both ways for one architecture.
#ifndef OMBER_SEMANTICS_REGISTERS_H
#define OMBER_SEMANTICS_REGISTERS_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace omber {
namespace BinaryAnalysis {
class RegisterParts;
} // namespace BinaryAnalysis
} // namespace omber

/** Register classes of AArch64: the major numbers of its descriptors. */
enum Armv8RegisterClass {
    armv8_regclass_gpr = 0,
    armv8_regclass_simd_fpr = 1,
    armv8_regclass_pstate = 2,
    armv8_regclass_pc = 3,
    armv8_regclass_sp = 4,
};

/** Register classes of PowerPC: the major numbers of its descriptors (0 is unused; the
 *  dictionary has no names of class 8, the segment registers). */
enum PowerpcRegisterClass {
    powerpc_regclass_gpr = 1,
    powerpc_regclass_fpr = 2,
    powerpc_regclass_cr = 3,
    powerpc_regclass_fpscr = 4,
    powerpc_regclass_spr = 5,
    powerpc_regclass_tbr = 6,
    powerpc_regclass_msr = 7,
    powerpc_regclass_sr = 8,
    powerpc_regclass_iar = 9,
    powerpc_regclass_pvr = 10,
};

/** A register or a part of one: storage area (major, minor) and the bits [offset, offset + nbits
 *  - 1] inside it, bit 0 being the least significant. Valid when nbits is not 0. */
class RegisterDescriptor {
    std::uint32_t major_;
    std::uint32_t minor_;
    std::uint32_t offset_;
    std::uint32_t nbits_;

public:
    /** The invalid descriptor: all four fields 0. */
    RegisterDescriptor() : major_(0), minor_(0), offset_(0), nbits_(0) {}
    RegisterDescriptor(std::uint32_t major, std::uint32_t minor, std::uint32_t offset,
                       std::uint32_t nbits)
        : major_(major), minor_(minor), offset_(offset), nbits_(nbits) {}

    std::uint32_t get_major() const { return major_; }
    std::uint32_t get_minor() const { return minor_; }
    std::uint32_t get_offset() const { return offset_; }
    std::uint32_t get_nbits() const { return nbits_; }
    bool is_valid() const { return nbits_ != 0; }

    bool operator==(const RegisterDescriptor &other) const {
        return major_ == other.major_ && minor_ == other.minor_ && offset_ == other.offset_ &&
               nbits_ == other.nbits_;
    }
    bool operator!=(const RegisterDescriptor &other) const { return !(*this == other); }

    /** Lexicographic on (major, minor, offset, nbits). */
    bool operator<(const RegisterDescriptor &other) const {
        if (major_ != other.major_)
            return major_ < other.major_;
        if (minor_ != other.minor_)
            return minor_ < other.minor_;
        if (offset_ != other.offset_)
            return offset_ < other.offset_;
        return nbits_ < other.nbits_;
    }
};

/** Writes "{major,minor,offset,nbits}" in decimal. */
std::ostream &operator<<(std::ostream &out, const RegisterDescriptor &reg);

/** The register names of one architecture, mapped to descriptors and back.
 *
 *  Several names may share a descriptor; looking a descriptor up gives the name that was added
 *  (or added again) last for exactly that descriptor. No operation locks: a dictionary that is
 *  being changed must not be read meanwhile. */
class RegisterDictionary {
public:
    typedef std::map<std::string, RegisterDescriptor> Entries;
    typedef std::vector<RegisterDescriptor> RegisterDescriptors;

    /** Orders descriptors by width alone; equal widths are equivalent. */
    class SortBySize {
    public:
        enum Direction { ASCENDING = 0, DESCENDING = 1 };
        explicit SortBySize(Direction direction = ASCENDING) : direction_(direction) {}
        bool operator()(const RegisterDescriptor &a, const RegisterDescriptor &b) const {
            return direction_ == ASCENDING ? a.get_nbits() < b.get_nbits()
                                           : a.get_nbits() > b.get_nbits();
        }

    private:
        Direction direction_;
    };

private:
    typedef std::map<std::uint64_t, std::vector<std::string>> Reverse;

    std::string name;
    Entries forward;
    // Hash of a descriptor to the names that have a descriptor with that hash, oldest first.
    // A list may hold names of different descriptors and stays when it loses its last name.
    Reverse reverse;

public:
    explicit RegisterDictionary(const std::string &name) : name(name) {}

    const std::string &get_name() const { return name; }

    /** Adds @p name, or gives the existing name the descriptor @p reg. Either way the name
     *  becomes the last one for its descriptor. */
    void insert(const std::string &name, const RegisterDescriptor &reg);
    void insert(const std::string &name, unsigned major, unsigned minor, unsigned offset,
                unsigned nbits);

    /** Inserts every name of @p other in name order. */
    void insert(const RegisterDictionary &other);
    /** The same; a null pointer changes nothing. */
    void insert(const RegisterDictionary *other);

    /** The descriptor stored under @p name, or null. */
    const RegisterDescriptor *lookup(const std::string &name) const;

    /** The name added last for exactly @p reg, or an empty string shared by all dictionaries.
     *  The reference stays valid while the dictionary lives, also when it grows. */
    const std::string &lookup(const RegisterDescriptor &reg) const;

    /** Of the names of area (major, minor) no wider than @p maxwidth (0: any width), the widest,
     *  the first in name order among equals; the all-zero descriptor when there is none. */
    RegisterDescriptor findLargestRegister(unsigned major, unsigned minor,
                                           std::uint64_t maxwidth = 0) const;

    /** Gives the named register a new width, keeping its area and offset. The name must exist. */
    void resize(const std::string &name, unsigned nbits);

    /** The names and their descriptors. Changing them directly bypasses the reverse index. */
    Entries &get_registers() { return forward; }
    const Entries &get_registers() const { return forward; }

    /** The descriptor of every name, in name order. */
    RegisterDescriptors get_descriptors() const;

    /** The widest registers that share no bit, covering every named bit. */
    RegisterDescriptors get_largest_registers() const;

    /** The narrowest registers that share no bit, covering every named bit. */
    RegisterDescriptors get_smallest_registers() const;

    /** Reduces @p descriptors to descriptors that share no bit. The queue hands out first what
     *  @p order places last; a descriptor that overlaps bits already taken is dropped, or, with
     *  @p reconsider_parts, replaced by its parts that are not taken. Width-0 descriptors are
     *  always kept. The result is in the order descriptors were kept. */
    static RegisterDescriptors filter_nonoverlapping(RegisterDescriptors descriptors,
                                                     SortBySize order, bool reconsider_parts);

    /** (major << 24) ^ (minor << 16) ^ (offset << 8) ^ nbits in 32-bit arithmetic. */
    static std::uint32_t hash(const RegisterDescriptor &reg);

    /** Every bit that some name of this dictionary covers. */
    omber::BinaryAnalysis::RegisterParts getAllParts() const;

    /** A header line, one line per name and one line per reverse list. */
    void print(std::ostream &out) const;

    /** The AArch64 dictionary "armv8", built on first use and never freed. */
    static const RegisterDictionary *dictionary_armv8();

    /** The PowerPC dictionary "powerpc", built on first use and never freed. */
    static const RegisterDictionary *dictionary_powerpc();
};

std::ostream &operator<<(std::ostream &out, const RegisterDictionary &dictionary);

/** Turns descriptors into text: the dictionary's name when it has one, else a generated name
 *  such as "REG5.3@8". The fields may be changed before use. */
class RegisterNames {
public:
    const RegisterDictionary *dictionary; // used when a call names none
    std::string prefix;                   // first text of a generated name
    std::string suffix;                   // last text of a generated name
    int show_offset;         // > 0: always show the offset; < 0: when not 0; 0: never
    std::string offset_prefix;
    std::string offset_suffix;
    bool show_size;
    std::string size_prefix;
    std::string size_suffix;

    explicit RegisterNames(const RegisterDictionary *dictionary = nullptr)
        : dictionary(dictionary), prefix("REG"), show_offset(-1), offset_prefix("@"),
          show_size(false) {}

    std::string operator()(const RegisterDescriptor &reg,
                           const RegisterDictionary *dictionary = nullptr) const;
};

#endif
