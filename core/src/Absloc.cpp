/*
 * Gives abstract locations (register, stack slot, heap address or unknown) and the regions built
 * on them an order and a printable form, so that they can be keys of ordered containers. A region
 * compares its own type, then its location, its size and last its expression tree, and the tree
 * comparison recurses through operands. Nothing here changes an object once it is constructed.
 */
#include "Absloc.h"

#include "TrxAST.h"

#include <cassert>
#include <functional>
#include <sstream>
#include <tuple>

namespace Travex {

Absloc::Absloc()
    : type_(Unknown), reg_(), off_(-1), region_(-1), func_(nullptr), addr_(~std::uint64_t(0)) {}

Absloc::Absloc(MachRegister reg)
    : type_(Register), reg_(reg), off_(-1), region_(-1), func_(nullptr), addr_(~std::uint64_t(0)) {}

Absloc::Absloc(std::uint64_t heapAddress)
    : type_(Heap), reg_(), off_(-1), region_(-1), func_(nullptr), addr_(heapAddress) {}

Absloc::Absloc(std::int32_t offset, std::int32_t region, Varnel::Function *func)
    : type_(Stack), reg_(), off_(offset), region_(region), func_(func), addr_(~std::uint64_t(0)) {}

// The kind decides first, then only the fields which that kind uses, so the filler values the
// constructors put in the other fields never affect the order.
bool Absloc::operator<(const Absloc &other) const {
    if (type_ != other.type_)
        return type_ < other.type_;
    switch (type_) {
    case Register:
        return reg_ < other.reg_;
    case Stack:
        if (off_ != other.off_)
            return off_ < other.off_;
        if (region_ != other.region_)
            return region_ < other.region_;
        // std::less gives unrelated pointers a total order, which the built-in < does not promise.
        return std::less<Varnel::Function *>()(func_, other.func_);
    case Heap:
        return addr_ < other.addr_;
    case Unknown:
        // Two unknown locations are equivalent, so an ordered set of Absloc holds at most one of
        // them.
        return false;
    }
    assert(0);
    return false;
}

std::string Absloc::format() const {
    std::ostringstream out;
    switch (type_) {
    case Register:
        out << reg_.name();
        break;
    case Stack:
        // The function is left out: offset 8 in region 2 prints as S[2,8] whichever function it
        // belongs to.
        out << "S[" << region_ << "," << off_ << "]";
        break;
    case Heap:
        out << "H[0x" << std::hex << addr_ << "]";
        break;
    default:
        out << "U";
        break;
    }
    return out.str();
}

AbsRegion::AbsRegion() : type_(Absloc::Unknown), absloc_(), tree_(), size_(0) {}

AbsRegion::AbsRegion(const Absloc &loc) : type_(Absloc::Unknown), absloc_(loc), tree_(), size_(0) {}

AbsRegion::AbsRegion(const Absloc &loc, std::uint64_t bits, const TreePtr &tree)
    : type_(Absloc::Unknown), absloc_(loc), tree_(tree), size_(bits) {}

// The constructors above leave type_ Unknown, and then the location answers: a region made from a
// register location is true for Register.
bool AbsRegion::containsOfType(Absloc::Type kind) const {
    if (type_ != Absloc::Unknown)
        return type_ == kind;
    return absloc_.type() == kind;
}

namespace {

template <class T> int threeWay(const T &a, const T &b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The dataflow trees' own equality extended to an order: kind, the node's own value, then the
// children in order. Two trees compare 0 exactly when they are equal, so regions that carry
// equal trees built apart are one key of an ordered map. An empty tree comes first.
int compareTrees(const AST *a, const AST *b) {
    if (a == b)
        return 0;
    if (!a || !b)
        return a ? 1 : -1;
    // Kinds must match before the switch, because its static_casts rely on both nodes having the
    // same one.
    if (int c = threeWay(a->getID(), b->getID()))
        return c;
    switch (a->getID()) {
    case AST::V_BottomAST:
        return threeWay(static_cast<const Sollux::BottomAST *>(a)->val(),
                        static_cast<const Sollux::BottomAST *>(b)->val());
    case AST::V_ConstantAST: {
        const Sollux::Constant &x = static_cast<const Sollux::ConstantAST *>(a)->val();
        const Sollux::Constant &y = static_cast<const Sollux::ConstantAST *>(b)->val();
        // Value first, then size: 5 with size 32 sorts before 5 with size 64.
        return threeWay(std::make_tuple(x.value, x.size), std::make_tuple(y.value, y.size));
    }
    case AST::V_VariableAST: {
        const Sollux::Variable &x = static_cast<const Sollux::VariableAST *>(a)->val();
        const Sollux::Variable &y = static_cast<const Sollux::VariableAST *>(b)->val();
        if (int c = threeWay(x.addr, y.addr))
            return c;
        return threeWay(x.region, y.region);
    }
    case AST::V_OmberAST: {
        const Sollux::OMBEROperation &x = static_cast<const Sollux::OmberAST *>(a)->val();
        const Sollux::OMBEROperation &y = static_cast<const Sollux::OmberAST *>(b)->val();
        // Child counts are settled here, so the loop below can index both nodes with one bound.
        if (int c = threeWay(std::make_tuple(x.op, x.size, a->numChildren()),
                             std::make_tuple(y.op, y.size, b->numChildren())))
            return c;
        for (std::uint32_t i = 0; i < a->numChildren(); ++i)
            if (int c = compareTrees(a->child(i).get(), b->child(i).get()))
                return c;
        return 0;
    }
    }
    // Kinds without a case above are ordered by their printed text.
    return threeWay(a->format(), b->format());
}

} // namespace

bool AbsRegion::operator==(const AbsRegion &other) const {
    return type_ == other.type_ && absloc_ == other.absloc_ && size_ == other.size_ &&
           compareTrees(tree_.get(), other.tree_.get()) == 0;
}

// Tests the same four fields as operator==; a field used in only one of them would let unequal
// regions share a map key, or equal ones take two.
bool AbsRegion::operator<(const AbsRegion &other) const {
    if (type_ != other.type_)
        return type_ < other.type_;
    if (absloc_ != other.absloc_)
        return absloc_ < other.absloc_;
    if (size_ != other.size_)
        return size_ < other.size_;
    return compareTrees(tree_.get(), other.tree_.get()) < 0;
}

std::string AbsRegion::format() const { return absloc_.format(); }

} // namespace Travex
