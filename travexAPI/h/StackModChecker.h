// Takes one set of stack-frame modifications for a function being rewritten: admits, pairs,
// merges and aligns them, checks the shape of the stack, places their snippets, checks every
// frame access against them, and either commits the whole set or rolls it all back.
//
// Two things are kept as they are: a rolled-back set leaves the function's canary-present flag
// set once a canary's snippets were attempted, and an access that lies wholly inside a removed
// range is not unsafe (only a boundary strictly inside an access's range makes it unsafe).
#ifndef TRAVEX_TRAVEXAPI_STACKMODCHECKER_H
#define TRAVEX_TRAVEXAPI_STACKMODCHECKER_H

#include "Address.h"
#include "Instruction.h"
#include "StackAccess.h"
#include "StackAnalysis.h"
#include "StackMod.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Quorin_function;
class Quorin_point;
class TMap;
class func_instance;

namespace Travex {
namespace Varnel {
class Block;
class Function;
} // namespace Varnel

class StackModChecker {
public:
    typedef StackAnalysis::Height Height;
    /** start -> (end, kind): the accumulated ranges [start, end) of one order. */
    typedef std::map<int, std::pair<int, StackMod::MType>> rangeMap;

    /** Path walks give up (and refuse the set) after this many block visits. */
    static constexpr std::size_t pathVisitBudget = 1000000;

    StackModChecker(Quorin_function *f, func_instance *fi) : function(f), funcInstance(fi) {}
    ~StackModChecker();
    StackModChecker(const StackModChecker &) = delete;
    StackModChecker &operator=(const StackModChecker &) = delete;

    /** True when every modification of the set was applied and found safe; otherwise nothing of
     *  the set stays applied. The caller keeps its modifications. */
    bool addModsInternal(std::set<StackMod *> mods);
    std::string getName() const;

    /** Merges mod into the ranges of its order; false for an unknown kind. */
    bool accumulateStackRanges(StackMod *mod);
    /** last: the final range of the run of ranges that follow each other from first on. */
    void findContiguousRange(const rangeMap &m, rangeMap::const_iterator first,
                             rangeMap::const_iterator &last) const;
    /** Pads each run of the NORMAL ranges to the alignment (an Insert at the end of the list);
     *  for CLEANUP, a Remove at the front of the list for each padding the NORMAL call made. The
     *  new modifications belong to the caller. */
    bool alignStackRanges(int alignment, StackMod::MOrder order, std::vector<StackMod *> &mods);

    /** Whether the stack grows once and shrinks once on every path. */
    bool checkStackGrowth(const StackAnalysis &sa);
    void processBlock(const StackAnalysis &sa, Varnel::Block *b);
    bool checkAllPaths(const StackAnalysis &sa);
    bool checkAllPathsInternal(Varnel::Block *b, std::set<Varnel::Block *> &onPath,
                               std::vector<Varnel::Block *> &path, const std::set<Varnel::Block *> &exitBlocks,
                               const StackAnalysis &sa);
    bool checkPath(const std::vector<Varnel::Block *> &path) const;

    /** The points where an INSERT or REMOVE takes effect. */
    bool findInsertOrRemovePoints(const StackAnalysis &sa, StackMod *mod, std::vector<Quorin_point *> &points,
                                  long &dispFromRSP);
    bool checkInsn(Varnel::Block *b, Address a, int boundary, const StackAnalysis &sa, Quorin_point *&point,
                   long &dispFromRSP);
    bool findCanaryPoints(std::vector<Quorin_point *> &insertPoints, std::vector<Quorin_point *> &checkPoints);

    bool areModificationsSafe();
    bool isAccessSafe(const Brennac::Instruction &insn, StackAccess *access);

    Quorin_function *function;
    func_instance *funcInstance;
    bool growthUnsafe = false;
    std::map<Varnel::Block *, std::vector<Height> *> blockHeights;
    rangeMap normalRanges;
    rangeMap cleanupRanges;

private:
    Varnel::Function *parsed() const;
    void accumulateRange(StackMod::MOrder order, int b, int c, StackMod::MType t);
    /** The location map the access check reads: the working copy while a set is generated. */
    TMap *locationMap() const;
    /** Frees the list's modifications that the checker made; with keepRegistered, the
     *  registered ones (of order NORMAL) go to the function instance instead. */
    void releaseOwn(const std::vector<StackMod *> &list, const std::set<StackMod *> &mods, bool keepRegistered);

    std::vector<std::pair<int, int>> normalPadding_;
    TMap *working_ = nullptr;
    std::size_t visits_ = 0;
};

} // namespace Travex

#endif
