#include "Absloc.h"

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
        return std::less<Varnel::Function *>()(func_, other.func_);
    case Heap:
        return addr_ < other.addr_;
    case Unknown:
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

bool AbsRegion::containsOfType(Absloc::Type kind) const {
    if (type_ != Absloc::Unknown)
        return type_ == kind;
    return absloc_.type() == kind;
}

bool AbsRegion::operator==(const AbsRegion &other) const {
    return type_ == other.type_ && absloc_ == other.absloc_ && size_ == other.size_ &&
           tree_ == other.tree_;
}

bool AbsRegion::operator<(const AbsRegion &other) const {
    if (type_ != other.type_)
        return type_ < other.type_;
    if (absloc_ != other.absloc_)
        return absloc_ < other.absloc_;
    if (size_ != other.size_)
        return size_ < other.size_;
    return std::less<AST *>()(tree_.get(), other.tree_.get());
}

std::string AbsRegion::format() const { return absloc_.format(); }

} // namespace Travex
