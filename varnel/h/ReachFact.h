// For every block that calls a PC thunk: the blocks of the function that can reach it and the
// blocks it can reach. Built once per indirect jump from the analysis's thunk calls.
#ifndef TRAVEX_VARNEL_REACHFACT_H
#define TRAVEX_VARNEL_REACHFACT_H

#include "ThunkInfo.h"

#include <map>
#include <set>

class ReachFact {
public:
    typedef Travex::Varnel::Block Block;

    /** Keeps the map (not owned) and computes both facts. */
    explicit ReachFact(ThunkData &t);

    void ReachBlocks();
    /** Adds b and every block that reaches b. */
    void ReverseDFS(Block *b, std::set<Block *> &visited);
    /** Adds b and every block that b reaches. */
    void NaturalDFS(Block *b, std::set<Block *> &visited);

    ThunkData &thunks;
    /** For a thunk's block t: every block from which t can be reached, t included. */
    std::map<Block *, std::set<Block *>> reachingBlocks;
    /** For a thunk's block t: every block reached from t, t excluded. */
    std::map<Block *, std::set<Block *>> reachedBlocks;
};

#endif
