#include "ReachFact.h"

#include <boost/thread/lock_guard.hpp>

#include <vector>

using Travex::Varnel::Block;
using Travex::Varnel::Edge;

namespace {

// Calls and their fall-throughs lead into and around other functions; everything else,
// interprocedural jumps and returns included, is followed.
bool followed(const Edge *e) {
    return e->type() != Travex::Varnel::CALL && e->type() != Travex::Varnel::CALL_FT;
}

// Depth-first over one direction of edges with an explicit stack, so long chains of blocks do
// not deepen the machine stack. Each block's edge list is read under its lock.
template <class Next>
void search(Block *start, std::set<Block *> &visited, Next next) {
    std::vector<Block *> stack{start};
    while (!stack.empty()) {
        Block *b = stack.back();
        stack.pop_back();
        if (!visited.insert(b).second)
            continue;
        boost::lock_guard<boost::recursive_mutex> guard(b->lockable());
        next(b, stack);
    }
}

} // namespace

ReachFact::ReachFact(ThunkData &t) : thunks(t) { ReachBlocks(); }

void ReachFact::ReachBlocks() {
    for (auto &entry : thunks) {
        Block *t = entry.second.block;
        ReverseDFS(t, reachingBlocks[t]);
        NaturalDFS(t, reachedBlocks[t]);
        reachedBlocks[t].erase(t);
    }
}

void ReachFact::ReverseDFS(Block *b, std::set<Block *> &visited) {
    search(b, visited, [](Block *x, std::vector<Block *> &stack) {
        for (Edge *e : x->sources())
            if (followed(e))
                stack.push_back(e->src());
    });
}

void ReachFact::NaturalDFS(Block *b, std::set<Block *> &visited) {
    search(b, visited, [](Block *x, std::vector<Block *> &stack) {
        for (Edge *e : x->targets())
            if (followed(e))
                stack.push_back(e->trg());
    });
}
