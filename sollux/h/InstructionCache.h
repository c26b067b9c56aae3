// The liveness analysis's cache of per-instruction register reads and writes.
//
// The cache describes the instructions of one function at a time, keyed by address: a query for
// another function misses without changing anything, and an insertion for another function drops
// every entry and starts over. It does not own the function, and it takes no lock: one analysis
// thread uses one cache.
#ifndef SOLLUX_INSTRUCTIONCACHE_H
#define SOLLUX_INSTRUCTIONCACHE_H

#include <boost/dynamic_bitset.hpp>

#include <cstdint>
#include <map>

namespace Travex {
namespace Varnel {
class Function;
}
} // namespace Travex

/** One instruction's entry. The bit numbering of the sets belongs to the liveness analysis; the
 *  cache copies them whole. */
struct ReadWriteInfo {
    typedef boost::dynamic_bitset<std::uint64_t> bitArray;

    bitArray read;
    bitArray written;
    std::uint64_t insnSize = 0;
};

class InstructionCache {
public:
    /** True when the entry for address belongs to function: info then receives a copy of it. A
     *  miss leaves info unchanged. */
    bool getLivenessInfo(std::uint64_t address, Travex::Varnel::Function *func,
                         ReadWriteInfo &info) const;

    /** Stores a copy of info for address, replacing an earlier entry; an insertion for another
     *  function than the cached one first drops every entry. */
    void insertInstructionInfo(std::uint64_t address, ReadWriteInfo info,
                               Travex::Varnel::Function *func);

private:
    std::map<std::uint64_t, ReadWriteInfo> cache_;
    Travex::Varnel::Function *func_ = nullptr;
};

#endif
