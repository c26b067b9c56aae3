/*
 * Records which stack locations cover which height ranges, separately for stack memory and for
 * each register, along with points from which a register's height is to be skipped. Ranges are
 * half-open and keyed by their start, so lookups search by start and then check the end. Locations
 * are stored as plain pointers that are not deleted here. Overlaps are not checked on insertion,
 * so callers must keep the ranges of one map disjoint for lookups to be exact.
 */
#include "OffsetVector.h"

#include "stackmodsDebug.h"

#include <cassert>

namespace Travex {

// A second insert at the same start replaces the earlier range. Register ranges are filed under
// loc->reg, so loc must be valid for them.
void OffsetVector::insert(Height start, Height end, StackLocation *loc, bool isRegister) {
    IntervalMap &m = isRegister ? definedRegs_[loc->reg] : stack_;
    m[start] = std::make_pair(end, loc);
}

// The range holding h: the one starting exactly at h (offset and kind) when h lies inside it,
// else the one before the first start above h.
OffsetVector::IntervalMap::const_iterator OffsetVector::lookup(const IntervalMap &m, Height h) {
    if (m.empty()) return m.end();
    auto it = m.lower_bound(h);
    if (it != m.end() && it->first == h) return h < it->second.first ? it : m.end();
    if (it == m.begin()) return m.end();
    // With ranges [-16, -8) and [-8, 0), looking up -12 lands on -8 and steps back to -16, whose
    // end lies above -12. Looking up 0 steps back to -8 and fails, as the end is exclusive.
    --it;
    if (!(h < it->first) && h < it->second.first) return it;
    return m.end();
}

bool OffsetVector::find(Height h, StackLocation *&loc) const {
    auto it = lookup(stack_, h);
    if (it == stack_.end()) return false;
    loc = it->second.second;
    return true;
}

bool OffsetVector::find(Height h, MachRegister reg, StackLocation *&loc) const {
    auto r = definedRegs_.find(reg);
    if (r == definedRegs_.end()) return false;
    auto it = lookup(r->second, h);
    if (it == r->second.end()) return false;
    loc = it->second.second;
    return true;
}

bool OffsetVector::find(Height h, Height &start, Height &end, StackLocation *&loc) const {
    auto it = lookup(stack_, h);
    if (it == stack_.end()) return false;
    start = it->first;
    end = it->second.first;
    loc = it->second.second;
    return true;
}

// Changes stack ranges alone; a start that is not an exact key is ignored.
void OffsetVector::update(Height start, Height newEnd) {
    auto it = stack_.find(start);
    if (it != stack_.end()) it->second.first = newEnd;
}

void OffsetVector::update(Height start, StackLocation *loc) {
    auto it = stack_.find(start);
    if (it != stack_.end()) it->second.second = loc;
}

// Returns true even if no range starts there.
bool OffsetVector::erase(Height start, bool isStack) {
    assert(isStack);
    stack_.erase(start);
    return true;
}

bool OffsetVector::erase(MachRegister reg, StackLocation *loc) {
    auto r = definedRegs_.find(reg);
    if (r == definedRegs_.end()) return false;
    // Entries are keyed by the start given to insert, so this finds the range only if that start
    // equals loc->off.
    r->second.erase(loc->off);
    return true;
}

void OffsetVector::addSkip(MachRegister reg, Height h, Address block, Address insn) {
    // Keyed by the plain number rather than the Height, which isSkip must match.
    skips_[reg][h.height()].insert(std::make_pair(block, insn));
}

// A skip holds from its instruction to the end of its block. After a skip at 0x410 in block 0x400,
// address 0x418 in that block is skipped and 0x408 is not.
bool OffsetVector::isSkip(MachRegister reg, Height h, Address block, Address insn) const {
    auto r = skips_.find(reg);
    if (r == skips_.end()) return false;
    auto hs = r->second.find(h.height());
    if (hs == r->second.end()) return false;
    // Pairs of one block sort together, by instruction address.
    auto it = hs->second.lower_bound(std::make_pair(block, Address(0)));
    return it != hs->second.end() && it->first == block && it->second <= insn;
}

void OffsetVector::print() const {
    if (!definedRegs_.empty()) {
        stackmods_printf_int("\t Register heights:\n");
        for (const auto &r : definedRegs_)
            for (const auto &e : r.second)
                stackmods_printf_int("\t\t %ld: %s\n", static_cast<long>(e.second.second->off.height()),
                                     e.second.second->format().c_str());
    }
    printSkips();
    if (!stack_.empty()) {
        stackmods_printf_int("\t Stack memory:\n");
        for (const auto &e : stack_)
            stackmods_printf_int("\t\t [%ld, %ld): %s\n", static_cast<long>(e.first.height()),
                                 static_cast<long>(e.second.first.height()),
                                 e.second.second->format().c_str());
    }
}

void OffsetVector::printSkips() const {
    for (const auto &r : skips_)
        for (const auto &h : r.second)
            for (const auto &p : h.second)
                stackmods_printf_int("SKIP: %s @ %ld @ block 0x%lx, addr 0x%lx\n",
                                     r.first.name().c_str(), static_cast<long>(h.first),
                                     static_cast<unsigned long>(p.first),
                                     static_cast<unsigned long>(p.second));
}

} // namespace Travex
