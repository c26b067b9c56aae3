/*
 * Holds register and memory contents as plain numbers for the execution tests. A register access
 * shifts and masks one 128-bit storage area, so descriptors over the same area see each other's
 * writes. Multi-byte memory accesses go through the single-byte lookups, and byte order matters
 * only where a value is joined from bytes or split into them.
 */
#include "Machine.h"

#include <cstdio>

namespace SemanticsHarness {

std::string hex(u128 value) {
    // The longest text is "0x", 16 digits and the 13-character mark, 31 characters and the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof text, "0x%llx%s", static_cast<unsigned long long>(value),
                  (value >> 64) ? " (+high bits)" : "");
    return text;
}

u128 RegisterFile::read(const RegisterDescriptor &reg) const {
    return (area(reg.get_major(), reg.get_minor()) >> reg.get_offset()) & lowBits(reg.get_nbits());
}

void RegisterFile::write(const RegisterDescriptor &reg, u128 value) {
    const u128 field = lowBits(reg.get_nbits()) << reg.get_offset();
    // A first write creates the area as 0. Writing 0xff at offset 8, width 8, over 0x1234 leaves
    // 0xff34.
    u128 &a = areas_[{reg.get_major(), reg.get_minor()}];
    a = (a & ~field) | ((value << reg.get_offset()) & field);
}

u128 RegisterFile::area(unsigned major, unsigned minor) const {
    // A lookup with find adds no entry, so reading leaves areas() unchanged.
    auto found = areas_.find({major, minor});
    return found == areas_.end() ? 0 : found->second;
}

void RegisterFile::setArea(unsigned major, unsigned minor, u128 value) {
    areas_[{major, minor}] = value;
}

bool ByteMemory::byte(std::uint64_t address, std::uint8_t &out) const {
    for (const Page &p : pages_) {
        // Comparing the distance from base, not base plus size, cannot wrap for a page at the top
        // of the address space. Where pages overlap, the first one added wins.
        if (address >= p.base && address - p.base < p.bytes.size()) {
            out = p.bytes[address - p.base];
            return true;
        }
    }
    return false;
}

bool ByteMemory::setByte(std::uint64_t address, std::uint8_t value) {
    for (Page &p : pages_) {
        if (address >= p.base && address - p.base < p.bytes.size()) {
            p.bytes[address - p.base] = value;
            return true;
        }
    }
    return false;
}

bool ByteMemory::read(std::uint64_t address, unsigned nbits, u128 &out) const {
    const unsigned n = nbits / 8;
    out = 0;
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t b;
        if (!byte(address + i, b))
            return false;
        // Bytes 12 34 56 78 read as 0x12345678 big-endian and 0x78563412 little-endian.
        const unsigned shift = bigEndian_ ? 8 * (n - 1 - i) : 8 * i;
        out |= u128(b) << shift;
    }
    return true;
}

bool ByteMemory::write(std::uint64_t address, unsigned nbits, u128 value) {
    const unsigned n = nbits / 8;
    // Check every byte first, so that a partly unmapped store changes nothing.
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t b;
        if (!byte(address + i, b))
            return false;
    }
    for (unsigned i = 0; i < n; ++i) {
        const unsigned shift = bigEndian_ ? 8 * (n - 1 - i) : 8 * i;
        setByte(address + i, static_cast<std::uint8_t>(value >> shift));
    }
    return true;
}

std::vector<std::string> ByteMemory::differences(const ByteMemory &other) const {
    std::vector<std::string> out;
    // Pages are paired by index, not by address.
    for (std::size_t i = 0; i < pages_.size() && i < other.pages_.size(); ++i) {
        const Page &a = pages_[i], &b = other.pages_[i];
        for (std::size_t k = 0; k < a.bytes.size() && k < b.bytes.size(); ++k) {
            if (a.bytes[k] != b.bytes[k]) {
                char line[64];
                std::snprintf(line, sizeof line, "0x%llx: %02x %02x",
                              static_cast<unsigned long long>(a.base + k), a.bytes[k], b.bytes[k]);
                out.push_back(line);
            }
        }
    }
    return out;
}

} // namespace SemanticsHarness
