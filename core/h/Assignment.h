// Stand-in for the dataflow core's assignments: one output of one instruction, the instruction's
// address and the region it writes, and, when the converter made it, a copy of the instruction,
// its function and block, and the regions the output is computed from.
#ifndef TRAVEX_CORE_ASSIGNMENT_H
#define TRAVEX_CORE_ASSIGNMENT_H

#include "Absloc.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Travex {

namespace Brennac {
class Instruction;
}
namespace Varnel {
class Block;
class Function;
} // namespace Varnel

class Assignment {
public:
    typedef boost::shared_ptr<Assignment> Ptr;

    typedef boost::shared_ptr<Brennac::Instruction> InstructionPtr;

    Assignment(std::uint64_t addr, const AbsRegion &out) : addr_(addr), out_(out) {}
    Assignment(InstructionPtr insn, std::uint64_t addr, Varnel::Function *func,
               Varnel::Block *block, const std::vector<AbsRegion> &inputs, const AbsRegion &out)
        : addr_(addr), out_(out), insn_(insn), func_(func), block_(block), inputs_(inputs) {}

    /** The assignment's own copy of its instruction; empty when none was given. */
    const InstructionPtr &insn() const { return insn_; }
    Varnel::Function *func() const { return func_; }
    Varnel::Block *block() const { return block_; }
    const std::vector<AbsRegion> &inputs() const { return inputs_; }

    /** "<output>@<address in hex>" followed by the inputs in brackets, as the debug lines show. */
    std::string format() const {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        std::uint64_t a = addr_;
        do {
            hex.insert(hex.begin(), digits[a & 0xf]);
            a >>= 4;
        } while (a);
        std::string s = out_.format() + "@" + hex + "(";
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            s += (i ? "," : "") + inputs_[i].format();
        return s + ")";
    }

    std::uint64_t addr() const { return addr_; }
    const AbsRegion &out() const { return out_; }
    /** The symbolic evaluation records the address tree of a memory write in the output region. */
    AbsRegion &out() { return out_; }

private:
    std::uint64_t addr_;
    AbsRegion out_;
    InstructionPtr insn_;
    Varnel::Function *func_ = nullptr;
    Varnel::Block *block_ = nullptr;
    std::vector<AbsRegion> inputs_;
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
