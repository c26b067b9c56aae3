// Machine state for the execution tests, independent of the architecture: 128-bit values,
// registers kept by register descriptor, and byte-addressed memory pages of either byte order.
//
// A register file holds one storage area per (major, minor) pair of a dictionary's descriptors;
// a descriptor names bits offset .. offset + nbits - 1 of its area, so a 32-bit view and its
// 64-bit register share their low bits as they do on the machine.
#ifndef TESTS_SEMANTICS_HARNESS_MACHINE_H
#define TESTS_SEMANTICS_HARNESS_MACHINE_H

#include "omber/semantics/Registers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace SemanticsHarness {

typedef unsigned __int128 u128;

/** The low @p width bits set (all 128 for a width of 128 or more). */
inline u128 lowBits(unsigned width) {
    return width >= 128 ? ~u128(0) : (u128(1) << width) - 1;
}

/** The low 64 bits in hexadecimal, with a mark when higher bits are set. */
std::string hex(u128 value);

/** Registers by descriptor. Areas not written read as 0. */
class RegisterFile {
    std::map<std::pair<unsigned, unsigned>, u128> areas_;

public:
    u128 read(const RegisterDescriptor &reg) const;
    /** Stores the low nbits of @p value into the descriptor's bits. */
    void write(const RegisterDescriptor &reg, u128 value);
    /** The whole storage area of a register class and number. */
    u128 area(unsigned major, unsigned minor) const;
    void setArea(unsigned major, unsigned minor, u128 value);
    const std::map<std::pair<unsigned, unsigned>, u128> &areas() const { return areas_; }
};

/** A mapped range of memory with its contents. */
struct Page {
    std::uint64_t base = 0;
    std::vector<std::uint8_t> bytes;
};

/** Memory as a few pages; values are read and written in the machine's byte order. An access
 *  outside the pages is reported, not performed. */
class ByteMemory {
    std::vector<Page> pages_;
    bool bigEndian_;

public:
    explicit ByteMemory(bool bigEndian = false) : bigEndian_(bigEndian) {}
    ByteMemory(const std::vector<Page> &pages, bool bigEndian)
        : pages_(pages), bigEndian_(bigEndian) {}

    const std::vector<Page> &pages() const { return pages_; }
    void addPage(const Page &page) { pages_.push_back(page); }
    bool bigEndian() const { return bigEndian_; }

    /** The byte at @p address; false when no page holds it. */
    bool byte(std::uint64_t address, std::uint8_t &out) const;
    bool setByte(std::uint64_t address, std::uint8_t value);
    /** A value of @p nbits (a multiple of 8, at most 128); false when a byte is unmapped. */
    bool read(std::uint64_t address, unsigned nbits, u128 &out) const;
    bool write(std::uint64_t address, unsigned nbits, u128 value);

    /** Every byte that differs from @p other, as "address: this other" lines; the pages must
     *  have the same bases and sizes. */
    std::vector<std::string> differences(const ByteMemory &other) const;
};

} // namespace SemanticsHarness

#endif
