// The process-control library's code generator, as far as its PowerPC inferior-call part uses
// it: the code being built, one word at a time in the target's byte order, the map from
// function address to table-of-contents value, and the ABI version of a 64-bit target.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace Travex {
namespace KettrinAPI {

class Codegen {
public:
    Codegen(bool bigEndian, int abiVersion) : bigEndian_(bigEndian), abiVersion_(abiVersion) {}

    void copyInt(std::uint32_t word) {
        for (int k = 0; k < 4; ++k) {
            int shift = bigEndian_ ? 24 - 8 * k : 8 * k;
            buffer_.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    const std::vector<unsigned char> &buffer() const { return buffer_; }
    std::map<std::uint64_t, std::uint64_t> &toc() { return toc_; }
    int abiVersion() const { return abiVersion_; }

    // The PowerPC inferior-call code.
    void generatePPC32(std::uint64_t value, unsigned reg);
    void generatePPC64(std::uint64_t value, unsigned reg);
    bool generatePreamblePPC32();
    bool generatePreamblePPC64();
    bool generateCallPPC32(std::uint64_t addr, const std::vector<std::uint64_t> &args);
    bool generateCallPPC64(std::uint64_t addr, const std::vector<std::uint64_t> &args);

private:
    bool bigEndian_;
    int abiVersion_;
    std::vector<unsigned char> buffer_;
    std::map<std::uint64_t, std::uint64_t> toc_;
};

} // namespace KettrinAPI
} // namespace Travex
