// The dataflow core's stack-height analysis, as far as the stack-modification code reads it:
// heights, definitions, and per-address facts about registers and stack slots.
#ifndef TRAVEX_CORE_STACKANALYSIS_H
#define TRAVEX_CORE_STACKANALYSIS_H

#include "Address.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace Travex {

class StackAnalysis {
public:
    /** A stack height: an offset from the stack pointer at the function's entry, or TOP (the
     *  analysis knows nothing) or BOTTOM (it gave up). */
    class Height {
    public:
        enum Kind { TOP_KIND = 0, BOTTOM_KIND = 1, HEIGHT_KIND = 2 };
        static constexpr std::int64_t notUnique = std::numeric_limits<std::int64_t>::max();
        static constexpr std::int64_t uninitialised = std::numeric_limits<std::int64_t>::min();

        Height() : height_(notUnique), kind_(TOP_KIND) {}
        Height(std::int64_t h) : height_(h), kind_(HEIGHT_KIND) {}
        Height(std::int64_t h, Kind k) : height_(h), kind_(k) {}
        static Height top() { return Height(notUnique, TOP_KIND); }
        static Height bottom() { return Height(uninitialised, BOTTOM_KIND); }

        std::int64_t height() const { return height_; }
        Kind kind() const { return kind_; }
        bool isTop() const { return kind_ == TOP_KIND; }
        bool isBottom() const { return kind_ == BOTTOM_KIND; }
        /** "TOP", "BOTTOM" or the offset in decimal. */
        std::string format() const;

        /** TOP and BOTTOM absorb; ordinary offsets wrap rather than overflow. */
        Height operator+(const Height &o) const {
            if (isBottom() || o.isBottom()) return bottom();
            if (isTop() || o.isTop()) return top();
            return Height(static_cast<std::int64_t>(static_cast<std::uint64_t>(height_) +
                                                    static_cast<std::uint64_t>(o.height_)));
        }
        bool operator==(const Height &o) const { return height_ == o.height_ && kind_ == o.kind_; }
        bool operator!=(const Height &o) const { return !(*this == o); }
        /** Orders by offset alone. */
        bool operator<(const Height &o) const { return height_ < o.height_; }

    private:
        std::int64_t height_;
        Kind kind_;
    };

    /** The instruction that gave a location its height; without an address for the heights a
     *  function starts with. */
    class Definition {
    public:
        Definition() = default;
        explicit Definition(Address a) : addr(a), hasAddress(true) {}
        Address addr = 0;
        bool hasAddress = false;
        /** The defining instruction's address in hexadecimal, or "entry" for a height the
         *  function starts with. */
        std::string format() const {
            if (!hasAddress) return "entry";
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(addr));
            return buf;
        }
        bool operator<(const Definition &o) const {
            return hasAddress != o.hasAddress ? hasAddress < o.hasAddress : addr < o.addr;
        }
        bool operator==(const Definition &o) const {
            return hasAddress == o.hasAddress && addr == o.addr;
        }
    };
};

} // namespace Travex

#endif
