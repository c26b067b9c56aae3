/*
 * Grows a backward slice from the index variable of an indirect jump and tests, as assignments
 * arrive, whether the index has a usable bound. addNodeCallback records an assignment, has
 * BuildAnalysisGraph link the recorded ones along the visited control-flow edges, runs
 * BoundFactsCalculator on that graph and lets IsIndexBounded read the outcome; a bound stops the
 * slicing. Graph and facts are built anew each time, while seenAssignments and memoryReads carry
 * over between calls.
 */
#include "JumpTableIndexPred.h"

#include "BoundFactCalculator.h"
#include "JumpTableCode.h"

#include <boost/thread/lock_guard.hpp>

using Travex::AST;
using Travex::Assignment;
using Travex::SliceNode;
using Travex::Varnel::parsing_printf_int;
namespace Varnel = Travex::Varnel;

namespace {

// Not a real edge type, so BuildEdgesAux can use it for a path that has not yet left its source
// block.
const Varnel::EdgeTypeEnum noEdgeYet = Varnel::_edgetype_end_;

bool AssignIsZF(const Assignment::Ptr &a) { return JumpTableCode::writesZeroFlag(a); }

std::string insnText(const Assignment::Ptr &a) { return a->insn() ? a->insn()->format(0) : std::string(); }

unsigned entryOf(const Assignment::Ptr &a) {
    return a->insn() ? a->insn()->getOperation().getID() : BoundFact::noEntry;
}

} // namespace

bool JumpTableIndexPred::modifyCurrentFrame(Travex::Slicer::SliceFrame &frame, Travex::Graph::Ptr g,
                                            Travex::Slicer *) {
    parsing_printf_int("\tIn JumpTableIndexPred::modifyCurrentFrame, size %d\n", static_cast<int>(g->size()));
    // A graph of one node is the start of the slice. There the frame is cut down to the index
    // region, so that other inputs of the starting assignment are not followed.
    if (g->size() != 1)
        return true;
    for (auto it = frame.active.begin(); it != frame.active.end();) {
        parsing_printf_int("\t\tactive region %s\n", it->first.format().c_str());
        if (it->first != index)
            it = frame.active.erase(it);
        else
            ++it;
    }
    return true;
}

bool JumpTableIndexPred::addNodeCallback(Assignment::Ptr a, std::set<Varnel::Edge *> &visitedEdges) {
    if (abandoned)
        return false;
    if (seenAssignments.count(a))
        return true;
    // The limit bounds the cost, as the whole analysis is repeated while assignments arrive. It is
    // tested before the insertion, so with 50 recorded one more goes in, and with 51 a new one
    // gets false.
    if (seenAssignments.size() > 50)
        return false;
    const Travex::Absloc &out = a->out().absloc();
    if (out.type() == Travex::Absloc::Register && out.reg().isFlag() && !out.reg().isZeroFlag())
        return true;
    std::pair<AST::Ptr, bool> expand = se->ExpandAssignment(a, false);
    seenAssignments.insert(a);
    parsing_printf_int("Adding assignment %s in instruction %s at %lx, total %d\n", a->format().c_str(),
                       insnText(a).c_str(), static_cast<unsigned long>(a->addr()),
                       static_cast<int>(seenAssignments.size()));
    if (!expand.second || !expand.first) {
        if (JumpTableCode::architecture(a->block()) == Travex::Arch_aarch64)
            abandoned = true;
        return true;
    }
    if (a->insn() && a->insn()->writesMemory() && !MatchReadAST(a))
        return true;
    if (a->insn() && a->insn()->readsMemory() && expand.first->getID() == AST::V_OmberAST &&
        static_cast<Travex::Sollux::OmberAST &>(*expand.first).val().op == Travex::Sollux::OMBEROperation::opDeref)
        memoryReads.push_back(expand.first);

    Travex::Graph::Ptr g = BuildAnalysisGraph(visitedEdges);
    BoundFactsCalculator bfc(func, g, func && func->entry() == block, false, se);
    bfc.CalculateBoundedFacts();
    StridedInterval target = StridedInterval::bottom;
    if (IsIndexBounded(g, &bfc, target)) {
        setStopSlicing(true);
        return false;
    }
    return true;
}

// Tells whether a writes a location that the slice has read: the written address is wrapped in a
// dereference, simplified with the pc of the writing instruction and compared with memoryReads. An
// output without a tree, such as a register, gives false.
bool JumpTableIndexPred::MatchReadAST(Assignment::Ptr a) {
    std::pair<AST::Ptr, bool> expand = se->ExpandAssignment(a, false);
    if (!expand.second || !expand.first)
        return false;
    const Travex::AbsRegion &out = a->out();
    if (!out.tree())
        return false;
    const Travex::Address pc =
        SymbolicExpression::PCValue(a->addr(), a->insn() ? a->insn()->size() : 0, JumpTableCode::architecture(a->block(), a));
    AST::Ptr deref = Travex::Sollux::OmberAST::create(
        Travex::Sollux::OMBEROperation(Travex::Sollux::OMBEROperation::opDeref, out.size()), out.tree());
    AST::Ptr simplified = se->SimplifyAnAST(deref, pc, false);
    if (!simplified)
        return false;
    for (const AST::Ptr &read : memoryReads)
        if (*simplified == *read)
            return true;
    return false;
}

Travex::Graph::Ptr JumpTableIndexPred::BuildAnalysisGraph(std::set<Varnel::Edge *> &visitedEdges) {
    Travex::Graph::Ptr g = Travex::Graph::createGraph();
    parsing_printf_int("\t\t start to build analysis graph\n");
    std::set<Travex::Address> zfAddrs;
    for (const Assignment::Ptr &a : seenAssignments)
        if (AssignIsZF(a))
            zfAddrs.insert(a->addr());
    parsing_printf_int("\t\t calculate skipped nodes\n");
    std::map<Travex::Address, Assignment::Ptr> xchgChosen;
    for (const Assignment::Ptr &a : seenAssignments)
        if (entryOf(a) == e_xchg && !xchgChosen.count(a->addr()))
            xchgChosen[a->addr()] = a;
    parsing_printf_int("\t\t calculate xchg assignments\n");
    NodeMap nodes;
    for (const Assignment::Ptr &a : seenAssignments) {
        // An instruction that sets the zero flag is represented by that assignment alone: of those
        // that sub rax, 5 gives, the one for rax gets no node.
        if (!AssignIsZF(a) && zfAddrs.count(a->addr()))
            continue;
        const Travex::Absloc &out = a->out().absloc();
        if (entryOf(a) == e_push && out.type() == Travex::Absloc::Register && out.reg().isStackPointer())
            continue;
        // Tested again for each graph because memoryReads may have grown since the store was
        // recorded, so a store left out once can match later.
        if (a->insn() && a->insn()->writesMemory() && !MatchReadAST(a))
            continue;
        if (entryOf(a) == e_xchg && xchgChosen[a->addr()] != a)
            continue;
        SliceNode::Ptr n = SliceNode::create(a, a->block(), a->func());
        nodes[a->block()][a] = n;
        g->addNode(n);
    }
    parsing_printf_int("\t\t calculate nodes in the new graph\n");
    // A copy, because insertPair changes the graph during the loop.
    const Travex::Graph::NodeList all = g->allNodes();
    for (const Travex::Node::Ptr &n : all) {
        SliceNode::Ptr s = boost::static_pointer_cast<SliceNode>(n);
        std::set<Block *> visit;
        BuildEdgesAux(s, s->block(), nodes, g, visit, noEdgeYet, visitedEdges);
    }
    parsing_printf_int("\t\t calculate edges in the new graph\n");
    g->adjustEntryAndExitNodes();
    return g;
}

// Depth first over the control-flow edges the slice visited, on an explicit stack; a block
// that has candidates ends its path.
void JumpTableIndexPred::BuildEdgesAux(SliceNode::Ptr srcNode, Block *curBlock, NodeMap &targetMap,
                                       Travex::Graph::Ptr newG, std::set<Block *> &visit,
                                       Varnel::EdgeTypeEnum t, std::set<Varnel::Edge *> allowedEdges) {
    std::vector<std::pair<Block *, Varnel::EdgeTypeEnum>> stack{std::make_pair(curBlock, t)};
    while (!stack.empty()) {
        Block *b = stack.back().first;
        const Varnel::EdgeTypeEnum type = stack.back().second;
        stack.pop_back();
        auto here = targetMap.find(b);
        if (here != targetMap.end()) {
            // On the first call only the nodes after the source count; a block reached again
            // over a control-flow edge offers all of them, so a loop inside one block keeps its
            // back edge.
            const bool first = b == srcNode->block() && type == noEdgeYet;
            // 0 means no candidate. With nodes at 0x10, 0x14 and 0x18 and a source at 0x10, m
            // becomes 0x14; 0x18 is then reached from the node at 0x14, not directly. If the
            // source is last in its block, m stays 0 and the search moves on to the successors.
            Travex::Address m = 0;
            for (const auto &c : here->second) {
                const Travex::Address at = c.second->addr();
                if (first && at <= srcNode->addr())
                    continue;
                if (m == 0 || at < m)
                    m = at;
            }
            if (m != 0) {
                const Varnel::EdgeTypeEnum edgeType = type == noEdgeYet ? Varnel::FALLTHROUGH : type;
                for (const auto &c : here->second)
                    if (c.second->addr() == m)
                        newG->insertPair(srcNode, c.second, TypedSliceEdge::create(srcNode, c.second, edgeType));
                continue;
            }
        }
        // Comes after the candidate test so that the source's own block, already in visit, can
        // still take an edge when a loop leads back to it.
        if (!b || !visit.insert(b).second)
            continue;
        std::vector<Varnel::Edge *> outs;
        {
            boost::lock_guard<boost::recursive_mutex> hold(b->lockable());
            outs = b->targets();
        }
        // Pushed in reverse, so that the first target is popped first.
        for (auto e = outs.rbegin(); e != outs.rend(); ++e) {
            const Varnel::EdgeTypeEnum et = (*e)->type();
            if (et == Varnel::CALL || et == Varnel::RET || et == Varnel::CATCH || (*e)->interproc() ||
                !allowedEdges.count(*e))
                continue;
            // The first edge out of the source's block fixes the type for the whole path: after
            // COND_TAKEN a later fall-through leaves it COND_TAKEN, so the branch outcome is not
            // lost on the way to the next node.
            Varnel::EdgeTypeEnum next = type != noEdgeYet ? type
                                        : et == Varnel::COND_TAKEN || et == Varnel::COND_NOT_TAKEN ? et
                                                                                                 : Varnel::FALLTHROUGH;
            stack.push_back(std::make_pair((*e)->trg(), next));
        }
    }
}

// boundFound is cleared first, so an earlier success does not linger. r receives the bound even
// when it is too wide, bound only on success.
bool JumpTableIndexPred::IsIndexBounded(Travex::Graph::Ptr g, BoundFactsCalculator *bfc, StridedInterval &r) {
    boundFound = false;
    const Travex::Graph::NodeList &exits = g->exitNodes();
    if (exits.empty()) {
        parsing_printf_int("WARNING: Do not find exit node for analyzing indirect jump at %lx ....\n",
                           static_cast<unsigned long>(block ? block->last() : 0));
        return false;
    }
    // The exit node's in-fact: all its incoming facts joined after conditional narrowing.
    BoundFact *f = bfc->GetBoundFactIn(exits[0]);
    if (!f)
        return false;
    AST::Ptr var = Travex::Sollux::VariableAST::create(index, 0);
    StridedInterval *b = f->GetBound(var);
    parsing_printf_int("\t checking index bound for %s, %s", index.format().c_str(), b ? "found bound" : "no bound");
    if (!b)
        return false;
    r = *b;
    // A non-empty bound whose ends meet holds one value, as a constant does, though its steps
    // number 0 (cmp $0 before ja leaves {1, 0, 0}: a table of one entry, not an unbounded one).
    const std::uint64_t size = r.stride > 0 && r.low == r.high ? 1 : r.size();
    // The subtraction is unsigned, so a size of 0 wraps to the largest value and fails. Accepted
    // sizes are 1 to 1000000: 1000000 - 1 is 999999 and passes, 1000001 - 1 does not.
    if (size - 1 < 1000000) {
        boundFound = true;
        bound = r;
        return true;
    }
    return false;
}

bool JumpTableIndexPred::FillInOutEdges(StridedInterval &,
                                        std::vector<std::pair<Travex::Address, Varnel::EdgeTypeEnum>> &) {
    return true;
}
