/*
 * Remembers instructions' read/write information by address for one function at a time; a lookup
 * misses unless its function is the current one.
 */
#include "InstructionCache.h"

#include <utility>

bool InstructionCache::getLivenessInfo(std::uint64_t address, Travex::Varnel::Function *func,
                                       ReadWriteInfo &info) const {
    if (func != func_)
        return false;
    std::map<std::uint64_t, ReadWriteInfo>::const_iterator it = cache_.find(address);
    if (it == cache_.end())
        return false;
    info = it->second;
    return true;
}

void InstructionCache::insertInstructionInfo(std::uint64_t address, ReadWriteInfo info,
                                             Travex::Varnel::Function *func) {
    // Entries left from the previous function would otherwise answer for this one.
    if (func != func_) {
        cache_.clear();
        func_ = func;
    }
    cache_[address] = std::move(info);
}
