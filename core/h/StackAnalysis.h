// The dataflow core's stack-height analysis, as far as the stack-modification code reads it:
// heights, definitions, and per-address facts about registers and stack slots.
#ifndef TRAVEX_CORE_STACKANALYSIS_H
#define TRAVEX_CORE_STACKANALYSIS_H

#include "Absloc.h"
#include "Address.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace Travex {
namespace Varnel {
class Block;
class Function;
} // namespace Varnel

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

    /** One possible (definition, height) of a location. */
    struct DefHeight {
        Definition def;
        Height height;
        bool operator<(const DefHeight &o) const {
            if (def == o.def) return height.kind() != o.height.kind()
                                         ? height.kind() < o.height.kind()
                                         : height < o.height;
            return def < o.def;
        }
    };
    /** The possible heights of a location; TOP when nothing is known of it. */
    class DefHeightSet : public std::set<DefHeight> {
    public:
        bool isTopSet() const {
            for (const DefHeight &d : *this)
                if (d.height.isTop()) return true;
            return empty();
        }
    };
    typedef std::map<Absloc, DefHeightSet> DefHeightMap;

    /** Facts given per instruction address: the heights each register and stack slot may hold
     *  before the instruction runs. Filled by a caller (a test) or by the tracker below. */
    struct Table {
        std::map<Address, DefHeightMap> at;
        void set(Address a, const Absloc &loc, Definition d, Height h) {
            at[a][loc].insert(DefHeight{d, h});
        }
    };

    /** The analysis of a function: the table given for it, else the forward tracker's. */
    explicit StackAnalysis(const Varnel::Function *f);
    /** Follows the stack and frame pointers, and the slots pushed or stored through them, from
     *  the function's entry (stack pointer at 0) over its blocks: push, pop, add/sub/lea on the
     *  stack pointer, moves between the two, leave, call and ret. Any other write to them, or
     *  two different heights meeting, gives TOP. A stack pointer realigned with and is TOP, but
     *  the frame it points to is followed apart, so that a height saved there (the entry stack
     *  pointer main restores on its way out) is known again when it is loaded. In 32-bit
     *  PowerPC code the stack pointer is r1 and every general register is followed: stwu/stw
     *  and lwzu/lwz through a register of known height (stwu r1,-N(r1) pushes a frame and
     *  stores the back chain), addi and mr; a call keeps r1 and the non-volatile registers. */
    static Table track(const Varnel::Function *f);
    /** Gives the table that analyses of f read (null: none). */
    static void useTable(const Varnel::Function *f, const Table *t);

    /** The stack pointer's height before the instruction at addr. */
    Height findSP(Varnel::Block *b, Address addr) const;
    /** The location's one height; TOP when unknown or when its possible heights differ. */
    Height find(Varnel::Block *b, Address addr, const Absloc &loc) const;
    DefHeightSet findDefHeight(Varnel::Block *b, Address addr, const Absloc &loc) const;
    std::map<Absloc, Height> findDefinedHeights(Varnel::Block *b, Address addr) const;
    DefHeightMap findDefHeightPairs(Varnel::Block *b, Address addr) const;

private:
    const Table *table_;
    Table own_;
};

} // namespace Travex

#endif
