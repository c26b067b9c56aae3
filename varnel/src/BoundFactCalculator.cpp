/*
 * Runs a forward dataflow analysis over a slice of assignments to find the bounds that hold before
 * and after each one. CalculateBoundedFacts first has DetermineAnalysisOrder number the strongly
 * connected components so that facts flow from lower numbers to higher ones, then works each
 * component through a queue until its facts settle or a visit limit is reached. For a node, Meet
 * joins the outgoing facts of its predecessors, narrowed on conditional-jump edges, and
 * CalcTransferFunction turns a copy of the result into the outgoing fact. The two fact maps own
 * their objects, and componentNodes needs analysisOrder to be filled first.
 */
#include "BoundFactCalculator.h"

#include "JumpTableCode.h"
#include "JumpTableIndexPred.h"
#include "JumpTableVisitors.h"

#include <boost/thread/lock_guard.hpp>

#include <cstdio>
#include <deque>
#include <set>
#include <unordered_set>

using Travex::AST;
using Travex::Node;
using Travex::SliceNode;
using Travex::Varnel::parsing_printf_int;
namespace Varnel = Travex::Varnel;

namespace {

typedef Node::Ptr NodePtr;

// The cast is unchecked, so whatever is put into the slice must really be a SliceNode, as the
// virtual entry made below is.
SliceNode *sliceNode(const NodePtr &n) { return static_cast<SliceNode *>(n.get()); }

// Meet narrows a fact along an edge when the source instruction's id is listed here; with another
// id the fact passes unchanged. A newly listed id also needs a condition in edgeCondition, or
// ConditionalJumpBound reports it as unhandled.
bool isConditionalJump(unsigned id) {
    switch (id) {
    case 0: case 2: case 3: case 6: case 7: case 12: case 14: case 15: case 16: case 17:
    case 21: case 25: case 1329: case 1345: case 1391: case 2361:
        return true;
    default:
        return false;
    }
}

// Where control enters a loop from the function's entry: the blocks first reached that hold
// nodes of the loop, searched depth first over the control-flow edges (calls, returns, catches
// and interprocedural edges not followed).
void BuildEdgeFromVirtualEntry(const NodePtr &virtualEntry, Varnel::Block *start,
                               const std::map<Varnel::Block *, std::vector<NodePtr>> &entries,
                               std::set<Varnel::Block *> &visitedBlocks, const Travex::Graph::Ptr &g) {
    std::vector<Varnel::Block *> stack{start};
    while (!stack.empty()) {
        Varnel::Block *b = stack.back();
        stack.pop_back();
        // A null block comes from a null start, when the function is unknown, or from an edge
        // whose target is null.
        if (!b)
            continue;
        auto found = entries.find(b);
        if (found != entries.end()) {
            for (const NodePtr &n : found->second)
                g->insertPair(virtualEntry, n, TypedSliceEdge::create(virtualEntry, n, Varnel::FALLTHROUGH));
            // The search does not go on past a block that holds loop nodes, so blocks reached only
            // through it get no edge from the virtual entry.
            continue;
        }
        if (!visitedBlocks.insert(b).second)
            continue;
        std::vector<Varnel::Edge *> outs;
        {
            // The edge list is copied under the block's lock and walked after the lock is
            // released.
            boost::lock_guard<boost::recursive_mutex> hold(b->lockable());
            outs = b->targets();
        }
        // Pushed in reverse so the edges are walked in list order.
        for (auto e = outs.rbegin(); e != outs.rend(); ++e) {
            Varnel::EdgeTypeEnum t = (*e)->type();
            if (t == Varnel::CALL || t == Varnel::RET || t == Varnel::CATCH || (*e)->interproc())
                continue;
            stack.push_back((*e)->trg());
        }
    }
}

void printNode(const char *prefix, const NodePtr &n) {
    SliceNode *s = sliceNode(n);
    parsing_printf_int("%s%lx", prefix, static_cast<unsigned long>(s->addr()));
    if (s->assign())
        parsing_printf_int(", insn: %s, assignment %s\n",
                           s->assign()->insn() ? s->assign()->insn()->format(0).c_str() : "",
                           s->assign()->format().c_str());
    else if (s->block())
        parsing_printf_int(", the VirtualEntry node\n");
    else
        parsing_printf_int(", the VirtualExit node\n");
}

} // namespace

// The maps own their facts. The incoming and outgoing fact of a node are separate objects even
// when equal, so each is freed once.
BoundFactsCalculator::~BoundFactsCalculator() {
    for (auto &f : boundFactsIn)
        delete f.second;
    for (auto &f : boundFactsOut)
        delete f.second;
}

// Null means the node has not been calculated yet. The pointer dies when the node's fact changes,
// because CalculateBoundedFacts then deletes the old one.
BoundFact *BoundFactsCalculator::GetBoundFactIn(const NodePtr &node) {
    auto found = boundFactsIn.find(node);
    return found == boundFactsIn.end() ? nullptr : found->second;
}

BoundFact *BoundFactsCalculator::GetBoundFactOut(const NodePtr &node) {
    auto found = boundFactsOut.find(node);
    return found == boundFactsOut.end() ? nullptr : found->second;
}

void BoundFactsCalculator::ThunkBound(BoundFact *&, NodePtr, NodePtr, bool &) {}

// Appends a node after the nodes first reached from it, so postOrder read backwards begins in a
// component that no other one leads into. For A -> B the order is B, A. The recursion goes as deep
// as the longest path it follows.
void BoundFactsCalculator::NaturalDFS(const NodePtr &n) {
    visited[n] = 1;
    for (const Node::EdgePtr &e : n->outs()) {
        NodePtr m = e->target();
        if (m && !visited.count(m))
            NaturalDFS(m);
    }
    postOrder.push_back(n);
}

// Started from postOrder read backwards, this walks against the edges and collects one strongly
// connected component per start, since nodes of earlier components are already visited and stop
// it. For A -> B, A alone becomes component 1 and B becomes 2, so an edge between components leads
// to the higher number.
void BoundFactsCalculator::ReverseDFS(const NodePtr &n) {
    visited[n] = 1;
    analysisOrder[n] = sccCount;
    for (const Node::EdgePtr &e : n->ins()) {
        NodePtr m = e->source();
        if (m && !visited.count(m))
            ReverseDFS(m);
    }
}

// Nodes come in the order in which the slice lists them, and that order decides which one the
// caller sees as comp[0]. Order 0 belongs to the virtual entry alone.
std::vector<NodePtr> BoundFactsCalculator::componentNodes(int order) {
    std::vector<NodePtr> nodes;
    for (const NodePtr &n : slice->allNodes()) {
        auto found = analysisOrder.find(n);
        if (found != analysisOrder.end() && found->second == order)
            nodes.push_back(n);
    }
    return nodes;
}

// A source without a number counts as 0. No number is below 0, so the answer for component 0 is
// false, and this gives the virtual entry its empty starting fact in CalculateBoundedFacts.
bool BoundFactsCalculator::HasIncomingEdgesFromLowerLevel(int curOrder, const std::vector<NodePtr> &nodes) {
    for (const NodePtr &n : nodes)
        for (const Node::EdgePtr &e : n->ins()) {
            NodePtr s = e->source();
            auto found = s ? analysisOrder.find(s) : analysisOrder.end();
            if ((found == analysisOrder.end() ? 0 : found->second) < curOrder)
                return true;
        }
    return false;
}

void BoundFactsCalculator::DetermineAnalysisOrder() {
    visited.clear();
    postOrder.clear();
    analysisOrder.clear();
    const Travex::Graph::NodeList nodes = slice->allNodes();
    // Starting from each node not yet visited also covers parts of the slice that are not
    // connected to the rest.
    for (const NodePtr &n : nodes)
        if (!visited.count(n))
            NaturalDFS(n);
    // The second search shares the visited map and would find nothing left to do without this.
    visited.clear();
    sccCount = 0;
    for (auto n = postOrder.rbegin(); n != postOrder.rend(); ++n)
        if (!visited.count(*n)) {
            ++sccCount;
            ReverseDFS(*n);
        }
    Varnel::Block *entryBlock = func ? func->entry() : nullptr;
    // Created and added after the numbering, so neither search sees it. Its number 0 places it
    // before the components, which start at 1.
    NodePtr virtualEntry = SliceNode::create(Travex::Assignment::Ptr(), entryBlock, func);
    analysisOrder[virtualEntry] = 0;
    slice->addNode(virtualEntry);
    for (int i = 1; i <= sccCount; ++i) {
        std::vector<NodePtr> comp = componentNodes(i);
        // A component with a predecessor outside it receives its facts from there and needs no
        // edge from the virtual entry.
        if (HasIncomingEdgesFromLowerLevel(i, comp))
            continue;
        if (comp.size() == 1) {
            slice->insertPair(virtualEntry, comp[0], TypedSliceEdge::create(virtualEntry, comp[0], Varnel::FALLTHROUGH));
            continue;
        }
        // A loop that nothing enters: edges to its lowest-address nodes of each block.
        std::map<Varnel::Block *, std::vector<NodePtr>> entries;
        for (const NodePtr &n : comp) {
            // Of each block's nodes those at the lowest address are kept, several when one
            // instruction has several assignments. Addresses 0x20, 0x10, 0x10 leave the two nodes
            // at 0x10.
            std::vector<NodePtr> &kept = entries[sliceNode(n)->block()];
            if (kept.empty() || sliceNode(kept[0])->addr() == sliceNode(n)->addr())
                kept.push_back(n);
            else if (sliceNode(n)->addr() < sliceNode(kept[0])->addr())
                kept = std::vector<NodePtr>{n};
        }
        std::set<Varnel::Block *> visitedBlocks;
        BuildEdgeFromVirtualEntry(virtualEntry, entryBlock, entries, visitedBlocks, slice);
    }
    // The former entry nodes are dropped, which leaves the virtual entry as the slice's single
    // entry.
    slice->clearEntryNodes();
    slice->insertEntryNode(virtualEntry);
}

// Components are worked by rising number, so what arrives from outside a component is finished
// before it starts and repeated visits are needed just for its own cycles. inQueue keeps a node
// from waiting twice, and worked counts the visits of each node.
bool BoundFactsCalculator::CalculateBoundedFacts() {
    DetermineAnalysisOrder();
    std::deque<NodePtr> work;
    std::unordered_set<NodePtr, boost::hash<NodePtr>> inQueue;
    std::unordered_map<NodePtr, int, boost::hash<NodePtr>> worked;
    for (int i = 0; i <= sccCount; ++i) {
        std::vector<NodePtr> comp = componentNodes(i);
        for (const NodePtr &n : comp) {
            work.push_back(n);
            inQueue.insert(n);
        }
        // With no predecessor outside the component, Meet would answer null for each of its nodes
        // and nothing would start. Empty facts on the first node mean that nothing is known there,
        // and its successors can then meet them.
        if (!HasIncomingEdgesFromLowerLevel(i, comp) && !comp.empty()) {
            parsing_printf_int("This SCC does not incoming edges from outside\n");
            // Only the first node of such a component gets an empty start.
            delete GetBoundFactIn(comp[0]);
            delete GetBoundFactOut(comp[0]);
            boundFactsIn[comp[0]] = new BoundFact();
            boundFactsOut[comp[0]] = new BoundFact();
        }
        parsing_printf_int("Starting analysis inside SCC %d\n", i);
        while (!work.empty()) {
            NodePtr n = work.front();
            work.pop_front();
            inQueue.erase(n);
            // A loop that adds 1 to a counter can widen its interval on each visit: [0,0], [0,1],
            // [0,2]. After ten visits a node is no longer worked and keeps its last facts, so the
            // queue runs empty.
            if (++worked[n] > 10)
                continue;
            BoundFact *oldFact = GetBoundFactIn(n);
            printNode("Calculate Meet for ", n);
            parsing_printf_int("\tOld fact for %lx:\n", static_cast<unsigned long>(sliceNode(n)->addr()));
            if (oldFact)
                oldFact->Print();
            else
                parsing_printf_int("\t\t do not exist\n");
            BoundFact *newFact = Meet(n);
            parsing_printf_int("\tNew fact at %lx\n", static_cast<unsigned long>(sliceNode(n)->addr()));
            if (newFact)
                newFact->Print();
            else
                parsing_printf_int("\t\tNot calculated\n");
            // Without a calculated predecessor or without a change the old facts stay and no
            // successor is queued. A start node keeps its empty fact this way.
            if (!newFact || (oldFact && !(*oldFact != *newFact))) {
                parsing_printf_int("\tFacts do not change!\n");
                delete newFact;
                continue;
            }
            parsing_printf_int("\tFacts change!\n");
            delete oldFact;
            boundFactsIn[n] = newFact;
            // The incoming fact is needed for the comparison on the next visit, so the transfer
            // function works on a copy. Exit nodes pass that copy on unchanged.
            BoundFact *out = new BoundFact(*newFact);
            if (!slice->isExitNode(n))
                CalcTransferFunction(n, out);
            delete GetBoundFactOut(n);
            boundFactsOut[n] = out;
            for (const Node::EdgePtr &e : n->outs()) {
                NodePtr m = e->target();
                if (!m || inQueue.count(m))
                    continue;
                auto order = analysisOrder.find(m);
                // Successors in a later component are left out, because that component queues its
                // own nodes when its turn comes.
                if (order == analysisOrder.end() || order->second != i)
                    continue;
                work.push_back(m);
                inQueue.insert(m);
            }
        }
    }
    return true;
}

// Answers a new fact that the caller owns, or null when no predecessor has an outgoing fact. A
// predecessor not yet calculated, such as the source of a back edge on the first visit, is left
// out; once its fact changes it queues this node again.
BoundFact *BoundFactsCalculator::Meet(const NodePtr &node) {
    BoundFact *result = nullptr;
    const unsigned long at = sliceNode(node)->addr();
    for (const Node::EdgePtr &edge : node->ins()) {
        NodePtr src = edge->source();
        if (!src)
            continue;
        SliceNode *s = sliceNode(src);
        BoundFact *srcOut = GetBoundFactOut(src);
        if (!srcOut) {
            parsing_printf_int("\t\tIncoming node %lx has not been calculated yet, ignore it\n",
                               static_cast<unsigned long>(s->addr()));
            continue;
        }
        // Each edge needs its own copy, since the taken and the not-taken edge of one jump narrow
        // the same outgoing fact differently.
        BoundFact *f = new BoundFact(*srcOut);
        parsing_printf_int("\t\tMeet incoming edge from %lx\n", static_cast<unsigned long>(s->addr()));
        parsing_printf_int("\t\tThe fact from %lx before applying transfer function\n",
                           static_cast<unsigned long>(s->addr()));
        f->Print();
        if (s->assign()) {
            const Travex::Assignment::InstructionPtr &insn = s->assign()->insn();
            if (insn && isConditionalJump(insn->getOperation().getID())) {
                parsing_printf_int("\t\tThe predecessor node is a conditional jump!\n");
                const TypedSliceEdge *typed = dynamic_cast<const TypedSliceEdge *>(edge.get());
                // An edge without a type is read as a fall-through, which ConditionalJumpBound
                // rejects when a predicate is valid.
                Varnel::EdgeTypeEnum type = typed ? typed->type() : Varnel::FALLTHROUGH;
                // An edge the narrowing cannot read passes its fact unnarrowed.
                if (!f->ConditionalJumpBound(*insn, type))
                    fprintf(stderr, "From %lx to %lx\n", static_cast<unsigned long>(s->addr()), at);
            }
        } else {
            parsing_printf_int("\t\tThe predecessor node is the virtual entry ndoe\n");
            if (firstBlock && heuristicBounds) {
                parsing_printf_int("\t\tApplying entry block rax assumption!\n");
                Varnel::Block *entry = func ? func->entry() : nullptr;
                // Without an object or a code source the register is taken to be the 64-bit one.
                const bool wide = !(entry && entry->obj() && entry->obj()->cs()) ||
                                  entry->obj()->cs()->addressBytes() == 8;
                AST::Ptr rax = Travex::Sollux::VariableAST::create(
                    Travex::AbsRegion(Travex::Absloc(wide ? Travex::x86_64::rax : Travex::x86::eax)), 0);
                f->GenFact(rax, new StridedInterval(1, 0, 8), false);
            }
        }
        parsing_printf_int("\t\tFact from %lx after applying transfer function\n",
                           static_cast<unsigned long>(s->addr()));
        f->Print();
        // The first calculated predecessor supplies the result; later ones are joined into it and
        // freed.
        if (!result) {
            result = f;
        } else {
            result->Meet(*f, func ? func->entry() : nullptr);
            delete f;
        }
    }
    return result;
}

void BoundFactsCalculator::CalcTransferFunction(const NodePtr &node, BoundFact *newFact) {
    SliceNode *n = sliceNode(node);
    const Travex::Assignment::Ptr &a = n->assign();
    if (!a)
        return;
    if (JumpTableCode::writesZeroFlag(a)) {
        parsing_printf_int("\t\tThe predecessor node is zf assignment!\n");
        // The comparison behind the flag is recorded here and read by ConditionalJumpBound on the
        // edges of a later jump. The flag itself gets no bound.
        newFact->SetPredicate(a, se->ExpandAssignment(a, false));
        return;
    }
    const Travex::Assignment::InstructionPtr &insn = a->insn();
    const unsigned id = insn ? insn->getOperation().getID() : BoundFact::noEntry;
    parsing_printf_int("\t\tThe predecessor node is normal node\n");
    parsing_printf_int("\t\t\tentry id %d\n", id);
    std::pair<AST::Ptr, bool> expand = se->ExpandAssignment(a, false);
    AST::Ptr x = expand.first;
    if (!x) {
        parsing_printf_int("\t\t\t No semantic support for this instruction. Assume it does not affect jump target calculation. Ignore it (Treat as identity function) except for ptest. ptest should kill the current predicate\n");
        if (id == e_ptest) {
            parsing_printf_int("\t\t\t\tptest instruction, kill predciate.\n");
            newFact->predicate.valid = false;
        }
        return;
    }
    parsing_printf_int("\tAST: %s\n", x->format().c_str());
    // The visitor must run before the bound of the written location is replaced: in add eax, 4 the
    // expression reads the old eax.
    BoundCalcVisitor bcv(*newFact, heuristicBounds);
    x->accept(&bcv);

    AST::Ptr loc;
    const Travex::AbsRegion &out = a->out();
    // A write to memory is keyed by a dereference of its address, simplified so that it can equal
    // the same access met elsewhere. Other outputs are keyed by their region.
    if (out.tree()) {
        const Travex::Address pc =
            SymbolicExpression::PCValue(a->addr(), insn ? insn->size() : 0, JumpTableCode::architecture(a->block(), a));
        AST::Ptr deref = Travex::Sollux::OmberAST::create(
            Travex::Sollux::OMBEROperation(Travex::Sollux::OMBEROperation::opDeref, out.size()), out.tree());
        loc = se->SimplifyAnAST(deref, pc, false);
    } else {
        loc = Travex::Sollux::VariableAST::create(out, 0);
    }

    switch (id) {
    case e_bsf:
    case e_bsr: {
        // The result is a bit index: an operand of 4 bytes gives the range 0 to 8 * 4 - 1 = 31.
        const Travex::Brennac::Operand op = insn->getOperand(0);
        const unsigned bytes = op.getValue() ? op.getValue()->size() : 0;
        newFact->GenFact(loc, new StridedInterval(1, 0, 8 * static_cast<std::int64_t>(bytes) - 1), false);
        break;
    }
    case e_xchg:
        newFact->SwapFact(x, loc);
        break;
    case e_push:
        if (x->getID() == AST::V_ConstantAST) {
            newFact->PushAConst(static_cast<std::int64_t>(
                static_cast<Travex::Sollux::ConstantAST *>(x.get())->val().value));
            break;
        }
        goto general;
    case e_pop:
        if (newFact->PopAConst(loc))
            break;
        goto general;
    default:
        // These instructions write 0 or 1. They are tested as one range, which relies on their ids
        // lying between e_setb and e_setz.
        if (id >= e_setb && id <= e_setz) {
            newFact->GenFact(loc, new StridedInterval(1, 0, 1), false);
            break;
        }
    general: {
        bool known;
        if (StridedInterval *b = bcv.GetResultBound(x)) {
            parsing_printf_int("\t\t\tGenerate bound fact for %s\n", loc->format().c_str());
            // GenFact takes ownership of what it is given, so it gets a copy and not the visitor's
            // interval.
            newFact->GenFact(loc, new StridedInterval(*b), false);
            known = true;
        } else {
            parsing_printf_int("\t\t\tKill bound fact for %s\n", loc->format().c_str());
            // The location was overwritten by a value without a known bound, so its former bound
            // and relations no longer hold.
            newFact->KillFact(loc, false);
            known = false;
        }
        if (x->getID() == AST::V_VariableAST) {
            parsing_printf_int("\t\t\t%s and %s are equal\n", loc->format().c_str(), x->format().c_str());
            // Must follow GenFact or KillFact, which drop the relations that name loc.
            newFact->InsertRelation(x, loc, BoundFact::Equal);
        }
        newFact->AdjustPredicate(loc, x);
        // TrackAlias substitutes inside the tree it receives, so it gets a copy of x. With known
        // set it does not look for another bound.
        newFact->TrackAlias(SymbolicExpression::DeepCopyAnAST(x), loc, known);
        // This lookup and the next read the alias that TrackAlias has just stored, so they must
        // come after it. A hit replaces the bound set above.
        if (StridedInterval *r = newFact->ApplyRelations(loc)) {
            parsing_printf_int("\t\t\tGenerate stricter bound fact for %s\n", loc->format().c_str());
            newFact->GenFact(loc, r, false);
        }
        if (StridedInterval *r = newFact->ApplyRelations2(loc)) {
            parsing_printf_int("\t\t\tGenerate stricter bound fact for %s\n", loc->format().c_str());
            newFact->GenFact(loc, r, false);
        }
    }
    }
    parsing_printf_int("\t\t\tCalculating transfer function: Output facts\n");
    newFact->Print();
}
