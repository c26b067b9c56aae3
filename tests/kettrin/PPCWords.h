// The code a generator has built, read back as big-endian instruction words.
#pragma once

#include "Codegen.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint32_t> words(const Travex::KettrinAPI::Codegen &gen) {
    const std::vector<unsigned char> &b = gen.buffer();
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
        out.push_back(std::uint32_t(b[i]) << 24 | std::uint32_t(b[i + 1]) << 16 |
                      std::uint32_t(b[i + 2]) << 8 | b[i + 3]);
    return out;
}
