// Stand-in for the dataflow core's abstract locations and regions.
//
// An abstract location names one place a value can live: a machine register, a stack slot, a
// heap address, or a fourth kind without further data. A region is what an assignment reads or
// writes; the ones made here hold exactly one location. A region may carry the expression tree
// of the address it stands for (memory writes record it there); the tree is shared between
// copies of the region.
#ifndef TRAVEX_CORE_ABSLOC_H
#define TRAVEX_CORE_ABSLOC_H

#include "MachRegister.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Travex {

class AST;

namespace Varnel {
class Function;
}

class Absloc {
public:
    enum Type : std::int32_t { Register = 0, Stack = 1, Heap = 2, Unknown = 3 };

    /** A location of the fourth kind, without further data. */
    Absloc();
    /** The location of a register. */
    explicit Absloc(MachRegister reg);
    /** A heap location; Absloc(0) is the one location that stands for all of memory. */
    explicit Absloc(std::uint64_t heapAddress);
    /** A stack slot of a function's frame. */
    Absloc(std::int32_t offset, std::int32_t region, Varnel::Function *func);

    Type type() const { return type_; }
    MachRegister reg() const { return reg_; }
    std::int32_t off() const { return off_; }
    std::int32_t region() const { return region_; }
    Varnel::Function *func() const { return func_; }
    std::uint64_t addr() const { return addr_; }
    /** Whether the location is the instruction pointer of its register's architecture. */
    bool isPC() const {
        return type_ == Register && reg_.isValid() && reg_ == MachRegister::getPC(reg_.getArchitecture());
    }

    /** Kind first; then, within a kind, only the fields that the kind uses. */
    bool operator<(const Absloc &other) const;
    bool operator==(const Absloc &other) const { return !(*this < other) && !(other < *this); }
    bool operator!=(const Absloc &other) const { return !(*this == other); }

    /** "x86_64::rax" for a register, "S[region,offset]" for a stack slot, "H[0x...]" for a heap
     *  address, "U" for the fourth kind. */
    std::string format() const;

private:
    Type type_;
    MachRegister reg_;
    std::int32_t off_;
    std::int32_t region_;
    Varnel::Function *func_;
    std::uint64_t addr_;
};

class AbsRegion {
public:
    typedef boost::shared_ptr<AST> TreePtr;

    /** The region of the default location. */
    AbsRegion();
    /** The region of one location: kind Unknown (not a whole kind), no tree, size 0. */
    explicit AbsRegion(const Absloc &loc);
    /** The region of a memory access: its location, the access's width in bits and the tree of
     *  the address it was made at. Register regions keep size 0. */
    AbsRegion(const Absloc &loc, std::uint64_t bits, const TreePtr &tree);

    Absloc::Type type() const { return type_; }
    const Absloc &absloc() const { return absloc_; }
    const TreePtr &tree() const { return tree_; }
    void setTree(const TreePtr &tree) { tree_ = tree; }
    std::uint64_t size() const { return size_; }

    /** Whether the region holds locations of the given kind. */
    bool containsOfType(Absloc::Type kind) const;

    /** Regions are equal when their kinds, locations and sizes are equal and their trees are
     *  equal by value (the dataflow trees' own equality; no tree equals only no tree). The order
     *  agrees with it: trees built apart with the same content make the same key.
     *  A region that is a key of an ordered container must leave the container while its tree
     *  changes. */
    bool operator==(const AbsRegion &other) const;
    bool operator!=(const AbsRegion &other) const { return !(*this == other); }
    bool operator<(const AbsRegion &other) const;

    /** The text of the region's location. */
    std::string format() const;

private:
    Absloc::Type type_;
    Absloc absloc_;
    TreePtr tree_;
    std::uint64_t size_;
};

} // namespace Travex

#endif
