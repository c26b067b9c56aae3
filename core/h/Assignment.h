// Stand-in for the dataflow core's assignments: one output of one instruction, the instruction's
// address and the region it writes.
#ifndef TRAVEX_CORE_ASSIGNMENT_H
#define TRAVEX_CORE_ASSIGNMENT_H

#include "Absloc.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Travex {

class Assignment {
public:
    typedef boost::shared_ptr<Assignment> Ptr;

    Assignment(std::uint64_t addr, const AbsRegion &out) : addr_(addr), out_(out) {}

    std::uint64_t addr() const { return addr_; }
    const AbsRegion &out() const { return out_; }
    /** The symbolic evaluation records the address tree of a memory write in the output region. */
    AbsRegion &out() { return out_; }

private:
    std::uint64_t addr_;
    AbsRegion out_;
};

/** Orders assignment pointers by instruction address, then by output region. Both pointers must
 *  be non-empty. */
struct AssignmentPtrValueComp {
    bool operator()(const Assignment::Ptr &a, const Assignment::Ptr &b) const {
        if (a->addr() != b->addr())
            return a->addr() < b->addr();
        return a->out() < b->out();
    }
};

} // namespace Travex

#endif
