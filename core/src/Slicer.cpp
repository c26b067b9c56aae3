/*
 * Builds a backward slice as a graph, starting from one assignment and looking for the definitions
 * its inputs came from. A frame holds a position and the regions still wanted, each with the uses
 * waiting for it; backwardSlice moves it up through a block and, at the top, copies it to the
 * predecessors it follows. getInsnsBackward supplies a block's instructions and convert their
 * assignments, both through caches held in the Slicer. The predicates choose edges, may alter a
 * frame and can end the walk early, in which case the graph built so far is returned.
 */
#include "slicing.h"

#include "AssignmentConverter.h"
#include "CFG.h"

#include <boost/thread/lock_guard.hpp>

#include <deque>

namespace Travex {

namespace {

typedef Slicer::SliceFrame::ActiveMap ActiveMap;

bool isMemory(const AbsRegion &r) {
    return r.absloc().type() == Absloc::Stack || r.absloc().type() == Absloc::Heap;
}

// The active regions an output defines: a register by region, memory by location alone (the
// address trees of a store and a load name their instructions' addresses).
std::vector<ActiveMap::iterator> definedBy(ActiveMap &active, const AbsRegion &out) {
    std::vector<ActiveMap::iterator> hits;
    if (!isMemory(out)) {
        ActiveMap::iterator it = active.find(out);
        if (it != active.end())
            hits.push_back(it);
        return hits;
    }
    // Several entries can hit, since regions with one location but different address trees are
    // separate keys; a single find would miss them.
    for (ActiveMap::iterator it = active.begin(); it != active.end(); ++it)
        if (isMemory(it->first) && it->first.absloc() == out.absloc())
            hits.push_back(it);
    return hits;
}

bool followed(Varnel::Edge *e, Slicer::Predicates &p) {
    const Varnel::EdgeTypeEnum t = e->type();
    return t != Varnel::CALL && t != Varnel::RET && t != Varnel::CATCH && !e->interproc() && e->src() &&
           !p.ignoreEdge(e);
}

} // namespace

// Fills loc with the block's instructions, last one first, so index 0 ends the block and a growing
// index goes to lower addresses. A null block leaves the list empty.
void Slicer::getInsnsBackward(Location &loc) {
    loc.insns.clear();
    loc.current = 0;
    if (!loc.block)
        return;
    std::map<Varnel::Block *, InsnVec>::iterator cached = insnCache_.find(loc.block);
    if (cached == insnCache_.end()) {
        std::map<Address, Brennac::Instruction> insns;
        loc.block->getInsns(insns);
        InsnVec backward;
        for (auto i = insns.rbegin(); i != insns.rend(); ++i)
            backward.push_back(std::make_pair(i->second, i->first));
        cached = insnCache_.insert(std::make_pair(loc.block, backward)).first;
    }
    loc.insns = cached->second;
}

// Results are cached by function and address; b matters only on a miss. The reference points into
// nested std::maps, so later insertions leave it valid.
const std::vector<Assignment::Ptr> &Slicer::convert(Varnel::Function *f, Varnel::Block *b,
                                                    const Brennac::Instruction &insn, std::uint64_t addr) {
    std::map<std::uint64_t, std::vector<Assignment::Ptr> > &perFunc = convertCache_[f];
    std::map<std::uint64_t, std::vector<Assignment::Ptr> >::iterator found = perFunc.find(addr);
    if (found != perFunc.end())
        return found->second;
    std::vector<Assignment::Ptr> as;
    converter_.convert(insn, addr, f, b, as);
    // The start assignment stands for its output wherever the walk meets its instruction again.
    if (a_ && addr == a_->addr())
        for (Assignment::Ptr &a : as)
            if (a->out() == a_->out())
                a = a_;
    return perFunc[addr] = as;
}

boost::shared_ptr<Graph> Slicer::backwardSlice(Predicates &p) {
    visitedEdges_.clear();
    Graph::Ptr g = Graph::createGraph();
    if (!a_)
        return g;
    g->addNode(createNode(Element(b_, f_, a_->out(), a_)));
    if (!p.addNodeCallback(a_, visitedEdges_) || p.stopSlicing())
        return g;

    SliceFrame first;
    for (const AbsRegion &in : a_->inputs())
        first.active[in].push_back(Element(b_, f_, in, a_));
    first.loc = Location(f_, b_);
    getInsnsBackward(first.loc);
    // The walk increments current before it reads, so the start instruction's index makes it begin
    // one instruction above. If the address isn't found, current stays at the size and the walk
    // goes straight to the predecessors.
    first.loc.current = first.loc.insns.size();
    for (std::size_t i = 0; i < first.loc.insns.size(); ++i)
        if (first.loc.insns[i].second == a_->addr())
            first.loc.current = i;
    if (a_->insn())
        convert(f_, b_, *a_->insn(), a_->addr());
    if (!p.modifyCurrentFrame(first, g, this) || p.stopSlicing())
        return g;

    // The callback runs only when the graph reports the node as added. A stop is just noted, so
    // the caller can still insert this definition's edges before it returns.
    auto addNode = [&](const Element &e, bool &stop) {
        SliceNode::Ptr n = createNode(e);
        if (g->addNode(n) && (!p.addNodeCallback(e.ptr, visitedEdges_) || p.stopSlicing()))
            stop = true;
        return n;
    };

    std::deque<SliceFrame> work(1, first);
    // Blocks with the set of wanted regions they were queued with. A second arrival with the same
    // pair is dropped, which keeps a loop from being walked again for the same regions.
    std::set<std::pair<Varnel::Block *, std::set<AbsRegion> > > entered;
    while (!work.empty()) {
        SliceFrame fr = work.front();
        work.pop_front();
        while (!fr.active.empty()) {
            if (++fr.loc.current >= fr.loc.insns.size()) {
                // The top of the block: every followed way in gets its own copy of the frame.
                Varnel::Block *b = fr.loc.block;
                if (!b)
                    break;
                std::vector<Varnel::Edge *> ins;
                {
                    // The lock covers only the copying; predicates and conversions below run
                    // without it.
                    boost::lock_guard<boost::recursive_mutex> hold(b->lockable());
                    ins = b->sources();
                }
                for (Varnel::Edge *e : ins) {
                    if (!followed(e, p))
                        continue;
                    visitedEdges_.insert(e);
                    SliceFrame next;
                    next.active = fr.active;
                    next.loc = Location(fr.loc.func, e->src());
                    getInsnsBackward(next.loc);
                    // The maximum value wraps to 0 at the next increment, so the predecessor's
                    // last instruction is read first.
                    next.loc.current = std::size_t(-1);
                    const bool conditional = e->type() == Varnel::COND_TAKEN || e->type() == Varnel::COND_NOT_TAKEN;
                    if (p.searchForControlFlowDep() && conditional && !next.loc.insns.empty()) {
                        // The jump that decided the way: a node, its flags followed from here.
                        const std::pair<Brennac::Instruction, std::uint64_t> &last = next.loc.insns[0];
                        for (const Assignment::Ptr &j : convert(next.loc.func, e->src(), last.first, last.second)) {
                            if (!j->out().absloc().isPC())
                                continue;
                            bool stop = false;
                            addNode(Element(e->src(), next.loc.func, j->out(), j), stop);
                            if (stop)
                                return g;
                            for (const AbsRegion &in : j->inputs())
                                if (in.absloc().type() == Absloc::Register && in.absloc().reg().isFlag())
                                    next.active[in].push_back(Element(e->src(), next.loc.func, in, j));
                        }
                    }
                    // Taken after the jump's flags were added, so they count when arrivals are
                    // compared.
                    std::set<AbsRegion> keys;
                    for (const auto &a : next.active)
                        keys.insert(a.first);
                    if (entered.insert(std::make_pair(e->src(), keys)).second)
                        work.push_back(next);
                }
                break;
            }
            const std::pair<Brennac::Instruction, std::uint64_t> &cur = fr.loc.insns[fr.loc.current];
            const std::vector<Assignment::Ptr> as = convert(fr.loc.func, fr.loc.block, cur.first, cur.second);
            std::vector<Assignment::Ptr> defs;
            // Erasing waits until all assignments of the instruction were checked: two of them
            // defining one region both get edges, and the iterators in hits stay valid.
            std::set<AbsRegion> killed;
            for (const Assignment::Ptr &d : as) {
                std::vector<ActiveMap::iterator> hits = definedBy(fr.active, d->out());
                if (hits.empty())
                    continue;
                defs.push_back(d);
                bool stop = false;
                SliceNode::Ptr def = addNode(Element(fr.loc.block, fr.loc.func, d->out(), d), stop);
                for (ActiveMap::iterator h : hits) {
                    killed.insert(h->first);
                    for (const Element &use : h->second) {
                        SliceNode::Ptr u = createNode(use);
                        EdgeTuple t(def, u, h->first);
                        if (unique_edges_.count(t))
                            continue;
                        unique_edges_[t] = 1;
                        g->insertPair(def, u);
                    }
                }
                if (stop)
                    return g;
            }
            if (defs.empty())
                continue;
            // Erase first, then add the inputs. For add $1,%rax, rax is removed as an output and
            // wanted again as an input, now with the add as its use; in the other order the search
            // for it would end here.
            for (const AbsRegion &r : killed)
                fr.active.erase(r);
            for (const Assignment::Ptr &d : defs)
                for (const AbsRegion &in : d->inputs())
                    fr.active[in].push_back(Element(fr.loc.block, fr.loc.func, in, d));
            if (!p.modifyCurrentFrame(fr, g, this) || p.stopSlicing())
                return g;
        }
    }
    return g;
}

} // namespace Travex
