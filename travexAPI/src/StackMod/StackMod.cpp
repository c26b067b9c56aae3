#include "StackMod.h"

#include <cstdint>

namespace Travex {

namespace {
std::string range(int low, int high) {
    return "[" + std::to_string(low) + ", " + std::to_string(high) + ")";
}
} // namespace

// The block keeps its size at the destination; the sum wraps in 32 bits like the frame offsets
// it stands for instead of overflowing.
Move::Move(int srcLow, int srcHigh, int destLow)
    : StackMod(NORMAL, MOVE), srcLow_(srcLow), srcHigh_(srcHigh), destLow_(destLow),
      destHigh_(static_cast<int>(static_cast<std::uint32_t>(destLow) +
                                 (static_cast<std::uint32_t>(srcHigh) -
                                  static_cast<std::uint32_t>(srcLow)))) {}

std::string RangeMod::rangeText(const char *kind) const {
    return std::string(kind) + " " + range(low_, high_);
}
std::string Move::format() const {
    return "MOVE " + range(srcLow_, srcHigh_) + " to " + range(destLow_, destHigh_);
}
std::string Canary::format() const { return "CANARY"; }
std::string Randomize::format() const { return "RANDOMIZE"; }

} // namespace Travex
