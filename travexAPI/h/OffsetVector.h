// A function's stack locations indexed by frame offset, and the places where a register's height
// must not be taken for a frame access.
#ifndef TRAVEX_TRAVEXAPI_OFFSETVECTOR_H
#define TRAVEX_TRAVEXAPI_OFFSETVECTOR_H

#include "Address.h"
#include "MachRegister.h"
#include "StackAnalysis.h"
#include "StackLocation.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace Travex {

class OffsetVector {
public:
    typedef StackAnalysis::Height Height;
    /** start -> (end, location): the half-open range [start, end). */
    typedef std::map<Height, std::pair<Height, StackLocation *>> IntervalMap;

    /** Into the stack-memory index, or with isRegister into the location's register's index;
     *  an entry with the same start is replaced. */
    void insert(Height start, Height end, StackLocation *loc, bool isRegister);

    bool find(Height h, StackLocation *&loc) const;
    bool find(Height h, MachRegister reg, StackLocation *&loc) const;
    bool find(Height h, Height &start, Height &end, StackLocation *&loc) const;

    void update(Height start, Height newEnd);
    void update(Height start, StackLocation *loc);
    /** Removes the stack-memory range starting at start; isStack must be true. */
    bool erase(Height start, bool isStack);
    /** Removes the register's entry keyed by the location's offset; false without an index. */
    bool erase(MachRegister reg, StackLocation *loc);

    void addSkip(MachRegister reg, Height h, Address block, Address insn);
    bool isSkip(MachRegister reg, Height h, Address block, Address insn) const;

    void print() const;
    void printSkips() const;

    const IntervalMap &stack() const { return stack_; }
    const std::map<MachRegister, IntervalMap> &definedRegs() const { return definedRegs_; }

private:
    static IntervalMap::const_iterator lookup(const IntervalMap &m, Height h);

    IntervalMap stack_;
    std::map<MachRegister, IntervalMap> definedRegs_;
    std::map<MachRegister, std::map<std::int64_t, std::set<std::pair<Address, Address>>>> skips_;
};

} // namespace Travex

#endif
