/*
 * Steers a backward slice from an indirect jump until the jump target can be written as an
 * expression over a table index and a table base. Each modifyCurrentFrame call deals with at most
 * one memory region of the frame: the first is taken as the table read, a later one as a TOC load
 * or a spilled register to follow through its store. computeTarget then folds the graph into one
 * expression for JumpTableFormatVisitor to judge. A cleared jumpTableFormat or a set
 * unknownInstruction ends the work for good, and spillSubstitutions carries register renamings
 * from adjustSliceFrame to later computeTarget calls.
 */
#include "JumpTableFormatPred.h"

#include "AssignmentConverter.h"
#include "JumpTableCode.h"
#include "JumpTableVisitors.h"

#include <boost/thread/lock_guard.hpp>

#include <deque>
#include <map>

using Travex::AST;
using Travex::Assignment;
using Travex::SliceNode;
using Travex::Varnel::parsing_printf_int;
namespace Varnel = Travex::Varnel;
namespace Sollux = Travex::Sollux;

namespace {

// Compares by content because computeTarget creates a new VariableAST for every predecessor, and
// two of them for one region must count as the same variable. The kind and type tests come first,
// so isStrictEqual sees two nodes of one class.
bool sameNode(const AST::Ptr &a, const AST::Ptr &b) {
    return a->getID() == b->getID() && typeid(*a) == typeid(*b) && a->isStrictEqual(*b);
}

std::string insnText(const Assignment::Ptr &a) { return a && a->insn() ? a->insn()->format(0) : std::string(); }

SliceNode::Ptr sliceNode(const Travex::Node::Ptr &n) { return boost::static_pointer_cast<SliceNode>(n); }

// The two-instruction set-up of r2 at a: lis r2,hi; addi r2,r2,lo or addis r2,r12,hi; addi
// r2,r2,lo. Both words are read in the code's byte order, only when all 8 bytes are there.
bool ComputeTOC(Travex::Address &out, Travex::Address a, Varnel::Block *b) {
    Varnel::CodeRegion *region = b ? b->region() : nullptr;
    if (!region || !region->isCodeAddress(a) || region->bytesAvailable(a) < 8)
        return false;
    const unsigned char *p = region->instructionBytes(a);
    if (!p)
        return false;
    auto word = [&](int at) {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= std::uint32_t(p[at + i]) << (region->isBigEndian() ? 8 * (3 - i) : 8 * i);
        return w;
    };
    const std::uint32_t w0 = word(0), w1 = word(4);
    const std::uint64_t hi = std::uint64_t(w0 & 0xffff) << 16;
    // The low half is signed, so it can lower the sum: with halves 0x1002 and 0x8000, hi is
    // 0x10020000, lo is -0x8000 and hi + lo is 0x10018000.
    const std::uint64_t lo = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(w1 & 0xffff)));
    if (w1 >> 16 == 0x3842 && w0 >> 16 == 0x3C40) {
        out = hi + lo;
        return true;
    }
    if (w1 >> 16 == 0x3842 && w0 >> 16 == 0x3C4C) {
        // This form is relative to r12, which by the ELFv2 convention holds the function's global
        // entry address, hence a is added.
        out = a + hi + lo;
        return true;
    }
    return false;
}

} // namespace

JumpTableFormatPred::JumpTableFormatPred(Varnel::Function *f, Varnel::Block *b, ReachFact &r, ThunkData &t,
                                         SymbolicExpression &sym)
    : func(f), block(b), reachFact(r), thunks(t), symbolicExpression(sym), jumpTableFormat(true),
      unknownInstruction(false), foundIndex(false), foundTableBase(false), firstMemoryRead(true),
      tocAddress(0) {
    if (JumpTableCode::architecture(block) == Travex::Arch_ppc64)
        FindTOC();
}

bool JumpTableFormatPred::FindTOC() {
    const Travex::Address e = func ? func->addr() : 0;
    // The set-up may lie at the function's address or in the two instructions before it, when the
    // function is entered past them. In the second case e - 8 is also the base for the r12 form.
    if (ComputeTOC(tocAddress, e, block) || ComputeTOC(tocAddress, e - 8, block)) {
        parsing_printf_int("\t find TOC address %lx in R2\n", static_cast<unsigned long>(tocAddress));
        return true;
    }
    parsing_printf_int("\tDid not find TOC for function at %lx\n", static_cast<unsigned long>(e));
    tocAddress = 0;
    return false;
}

std::string JumpTableFormatPred::format() { return jumpTarget ? jumpTarget->format() : std::string(); }

// Returns false both on failure and once index and table base are known, so the result alone does
// not tell them apart; jumpTableFormat, unknownInstruction, foundIndex and foundTableBase do. True
// means that the slice still has something to follow.
bool JumpTableFormatPred::modifyCurrentFrame(Travex::Slicer::SliceFrame &frame, Travex::Graph::Ptr g,
                                             Travex::Slicer *slicer) {
    if (!jumpTableFormat || unknownInstruction)
        return false;
    g->adjustEntryAndExitNodes();

    for (auto it = frame.active.begin(); it != frame.active.end(); ++it) {
        if (!JumpTableCode::isMemory(it->first))
            continue;
        if (firstMemoryRead) {
            // The first memory read is the table read.
            memoryReadAssignment = it->second.front().ptr;
            firstMemoryRead = false;
            // The table's contents need no defining store, so the region leaves the frame. The
            // erase invalidates the iterator, hence the break at once.
            frame.active.erase(it);
            break;
        }
        parsing_printf_int("\t\tfind another memory read %s %s\n", it->first.format().c_str(),
                           it->second.front().ptr ? it->second.front().ptr->format().c_str() : "");
        SliceNode::Ptr n;
        if (!findRead(g, n)) {
            parsing_printf_int("\tWARNING: a potential memory spill cannot be handled.\n");
            jumpTableFormat = false;
            return false;
        }
        // isTOCRead erases regions from the map this loop walks, so the loop must end here. The
        // load stays in the graph and can become part of the target expression.
        if (isTOCRead(frame, n))
            break;
        if (adjustSliceFrame(frame, n, slicer)) {
            // The reload's node goes, since findRead could otherwise return it again for the next
            // spill. The target is not computed in this round because the node that defines the
            // stored register has yet to join the graph.
            g->deleteNode(n);
            return true;
        }
        parsing_printf_int("Cannot track through the memory read\n");
        jumpTableFormat = false;
        return false;
    }

    ASTPtr candidate;
    bool onlyConstants = false;
    if (!computeTarget(g, candidate, onlyConstants))
        return false;
    if (onlyConstants)
        return true;
    // This happens when the queue in computeTarget runs dry before an exit node, as with a cycle
    // whose nodes never get all their predecessors done.
    if (!candidate) {
        parsing_printf_int("\t Do not find a potential jump target expression\n");
        jumpTableFormat = false;
        return false;
    }
    candidate = symbolicExpression.SimplifyAnAST(candidate, 0, true);
    parsing_printf_int("Check expression %s\n", candidate->format().c_str());
    JumpTableFormatVisitor jtfv(block);
    candidate->accept(&jtfv);
    if (jtfv.incorrectFormat) {
        jumpTableFormat = false;
        return false;
    }
    if (!foundIndex && jtfv.foundIndex) {
        auto found = frame.active.find(jtfv.indexRegion);
        if (found == frame.active.end()) {
            parsing_printf_int("\tWARNING: found index variable %s, but it is not in the active map of the slice frame!\n",
                               jtfv.indexRegion.format().c_str());
            jumpTableFormat = false;
            return false;
        }
        if (found->second.size() > 1)
            parsing_printf_int("\tWARNING: index variable has more than one slicing element!\n");
        // An element's ptr is the assignment that reads the region, so this is a user of the
        // index, not its definition. Erasing the region stops the slice there and keeps the index
        // as a plain variable in later target expressions.
        indexAssignment = found->second.front().ptr;
        frame.active.erase(found);
        indexRegion = jtfv.indexRegion;
        foundIndex = true;
    }
    jumpTarget = candidate;
    if (jtfv.foundIndex && jtfv.foundTableBase) {
        foundTableBase = true;
        parsing_printf_int("\tFind both table index and table base, current jump target %s\n",
                           jumpTarget->format().c_str());
        return false;
    }
    return true;
}

// Works through the graph in topological order, giving assignments an expression over the slice's
// inputs by putting their predecessors' expressions in place of the variables those define. For
// rdx = rax * 4, rcx = [rdx + 0x500] and a jump on rcx, the exit yields [rax * 4 + 0x500]. The
// first exit node reached decides the result. A false return has cleared jumpTableFormat; a true
// one with neither candidate nor onlyConstants means that no exit was reached.
bool JumpTableFormatPred::computeTarget(Travex::Graph::Ptr g, ASTPtr &candidate, bool &onlyConstants) {
    typedef std::map<ASTPtr, ASTPtr> SubMap;
    std::deque<SliceNode::Ptr> queue;
    std::set<Assignment::Ptr> queued;
    std::map<Assignment::Ptr, std::size_t> unprocessed;
    std::map<Assignment::Ptr, ASTPtr> exprs;
    for (const Travex::Node::Ptr &n : g->entryNodes()) {
        queue.push_back(sliceNode(n));
        queued.insert(sliceNode(n)->assign());
    }
    for (const Travex::Node::Ptr &n : g->allNodes())
        unprocessed[sliceNode(n)->assign()] = n->ins().size();
    const bool ppc64 = JumpTableCode::architecture(block) == Travex::Arch_ppc64;

    while (!queue.empty()) {
        SliceNode::Ptr n = queue.front();
        queue.pop_front();
        const Assignment::Ptr &a = n->assign();
        if (!a) {
            parsing_printf_int("\tWARNING: Encountering a slice node with no assignment!\n");
            continue;
        }
        if (exprs.count(a)) {
            parsing_printf_int("\tWARNING: Jump table format slice contains cycle!\n");
            jumpTableFormat = false;
            return false;
        }
        std::pair<ASTPtr, bool> expand = symbolicExpression.ExpandAssignment(a, true);
        if (!expand.second || !expand.first) {
            parsing_printf_int("\tWARNING: Jump table format slice contains unknown instructions: %s\n",
                               insnText(a).c_str());
            unknownInstruction = true;
            jumpTableFormat = false;
            return false;
        }
        if (a->out().tree()) {
            parsing_printf_int("\tWARNING: Jump table format slice contains writes to memory\n");
            jumpTableFormat = false;
            return false;
        }
        // A private copy: the cached expansion is never changed.
        ASTPtr e = SymbolicExpression::DeepCopyAnAST(expand.first);
        SubMap subs;
        std::map<ASTPtr, Travex::Address> from;
        if (ppc64)
            subs[Sollux::VariableAST::create(Travex::AbsRegion(Travex::Absloc(Travex::ppc64::r2)), 0)] =
                Sollux::ConstantAST::create(tocAddress, 64);
        // After a spill, the user of the reload names the reloaded register while its new
        // predecessor defines the stored one. With rax stored and reloaded as rcx, rcx becomes rax
        // here, so that the predecessor's expression fits below.
        auto spill = spillSubstitutions.find(a);
        if (spill != spillSubstitutions.end()) {
            parsing_printf_int("\t Replacing %s with %s\n", spill->second.first->format().c_str(),
                               spill->second.second->format().c_str());
            subs.insert(spill->second);
        }
        if (!subs.empty()) {
            e = SymbolicExpression::SubstituteAnAST(e, subs);
            // The map is reused for predecessor definitions; leftovers could be taken at the exit
            // for values that reach the jump.
            subs.clear();
        }
        parsing_printf_int("JumpTableFormatPred: analyze %s at %lx\n", a->format().c_str(),
                           static_cast<unsigned long>(a->addr()));
        for (const Travex::Node::EdgePtr &in : n->ins()) {
            SliceNode::Ptr p = sliceNode(in->source());
            const Assignment::Ptr &pa = p ? p->assign() : Assignment::Ptr();
            auto px = pa ? exprs.find(pa) : exprs.end();
            if (px == exprs.end()) {
                parsing_printf_int("\tWARNING: For %s, its predecessor %s does not have an expression\n",
                                   a->format().c_str(), pa ? pa->format().c_str() : "");
                jumpTableFormat = false;
                return false;
            }
            ASTPtr v = Sollux::VariableAST::create(pa->out(), 0);
            SubMap::iterator k = subs.begin();
            for (; k != subs.end(); ++k)
                if (sameNode(k->first, v))
                    break;
            // Among predecessors that define one variable the lowest address wins.
            if (k == subs.end()) {
                subs[v] = px->second;
                from[v] = pa->addr();
            } else if (from[k->first] > pa->addr()) {
                // Definitions of rax at 0x40 and then 0x30 leave the one at 0x30, and so does the
                // opposite edge order.
                k->second = px->second;
                from[k->first] = pa->addr();
            }
            parsing_printf_int("\t\t pred %s at %lx, lhs %s, rhs %s\n", pa->format().c_str(),
                               static_cast<unsigned long>(pa->addr()), v->format().c_str(),
                               px->second->format().c_str());
        }
        parsing_printf_int("Input map:\n");
        for (const auto &s : subs)
            parsing_printf_int("\t %s %s\n", s.first->format().c_str(), s.second->format().c_str());

        if (g->isExitNode(n)) {
            std::vector<ASTPtr> formats;
            bool matched = false;
            for (const auto &s : subs) {
                if (!sameNode(s.first, e))
                    continue;
                matched = true;
                if (s.second->getID() == AST::V_ConstantAST)
                    constantTargets.insert(static_cast<Sollux::ConstantAST &>(*s.second).val().value);
                else
                    formats.push_back(s.second);
            }
            if (!matched) {
                // No variable equals the whole target, as with a jump through [rax * 8 + 0x600],
                // so the predecessors' expressions are put in place inside it.
                candidate = SymbolicExpression::SubstituteAnAST(e, subs);
            } else if (formats.size() == 1) {
                candidate = formats[0];
            } else if (formats.size() > 1) {
                parsing_printf_int("Find %d different jump target formats\n", static_cast<int>(formats.size()));
                jumpTableFormat = false;
                return false;
            } else {
                parsing_printf_int("Only constant target values found so far, no need to check jump target format\n");
                onlyConstants = true;
            }
            return true;
        }
        e = SymbolicExpression::SubstituteAnAST(e, subs);
        exprs[a] = e;
        parsing_printf_int("\t expression %s\n", e->format().c_str());
        for (const Travex::Node::EdgePtr &out : n->outs()) {
            SliceNode::Ptr s = sliceNode(out->target());
            if (!s)
                continue;
            // A node waits for its last predecessor; queueing it sooner would make the lookup in
            // exprs fail. queued keeps it from entering twice.
            if (--unprocessed[s->assign()] == 0 && queued.insert(s->assign()).second)
                queue.push_back(s);
        }
    }
    return true;
}

bool JumpTableFormatPred::findRead(Travex::Graph::Ptr g, SliceNode::Ptr &n) {
    for (const Travex::Node::Ptr &node : g->allNodes()) {
        SliceNode::Ptr s = sliceNode(node);
        const Assignment::Ptr &a = s->assign();
        if (a && a != memoryReadAssignment && a->insn() && a->insn()->isValid() && a->insn()->readsMemory()) {
            n = s;
            return true;
        }
    }
    return false;
}

// A read with r2 among its inputs counts as a TOC load. All its inputs leave the frame, so the
// slice does not go looking for the store behind the slot or for the place where r2 was set.
bool JumpTableFormatPred::isTOCRead(Travex::Slicer::SliceFrame &frame, SliceNode::Ptr n) {
    const Travex::AbsRegion toc32((Travex::Absloc(Travex::ppc32::r2))), toc64((Travex::Absloc(Travex::ppc64::r2)));
    const std::vector<Travex::AbsRegion> &inputs = n->assign()->inputs();
    bool toc = false;
    for (const Travex::AbsRegion &r : inputs)
        toc = toc || r == toc32 || r == toc64;
    if (!toc)
        return false;
    parsing_printf_int("\tTOC Read\n");
    for (const Travex::AbsRegion &r : inputs) {
        parsing_printf_int("\tdelete %s from active map\n", r.format().c_str());
        frame.active.erase(r);
    }
    return true;
}

// Follows a spilled register: finds the store into the slot that n reloads, moves the frame to
// that store and slices on the register it saved. For a store of rax to [rbp - 8] and a later load
// of rcx from there, the users of rcx then wait for a definition of rax. On a false return n's
// inputs are already erased from the frame, so the slice cannot simply go on.
bool JumpTableFormatPred::adjustSliceFrame(Travex::Slicer::SliceFrame &frame, SliceNode::Ptr n,
                                           Travex::Slicer *slicer) {
    const Assignment::Ptr &a = n->assign();
    for (const Travex::AbsRegion &r : a->inputs()) {
        parsing_printf_int("\tdelete %s from active map\n", r.format().c_str());
        frame.active.erase(r);
    }
    std::vector<Travex::Brennac::Operand> reads;
    for (const Travex::Brennac::Operand &op : a->insn()->operands())
        if (op.readsMemory())
            reads.push_back(op);
    if (reads.size() != 1) {
        parsing_printf_int("\tThe instruction has %d memory read operands, Should have only one\n",
                           static_cast<int>(reads.size()));
        return false;
    }
    const Travex::Brennac::Expression::Ptr m = reads[0].getValue();
    parsing_printf_int("\tsearch for memory operand %s\n", reads[0].format(a->insn()->getArch()).c_str());

    // Breadth first over blocks from the reload's own one, each visited once.
    std::deque<Varnel::Block *> work(1, n->block());
    std::set<Varnel::Block *> seen{n->block()};
    Varnel::Block *matchBlock = nullptr;
    Travex::Address t = 0;
    Travex::Brennac::Instruction store;
    while (!work.empty() && !matchBlock) {
        Varnel::Block *b = work.front();
        work.pop_front();
        if (!b)
            continue;
        std::map<Travex::Address, Travex::Brennac::Instruction> insns;
        b->getInsns(insns);
        for (auto i = insns.rbegin(); i != insns.rend(); ++i) {
            // Stores after the reload in its own block run too late to feed it. The walk goes from
            // high to low addresses, so the nearest earlier store wins.
            if (b == n->block() && i->first > a->addr())
                continue;
            const Travex::Brennac::Instruction &c = i->second;
            if (c.readsMemory() || !c.writesMemory() || c.getCategory() != Travex::Brennac::cat_none)
                continue;
            std::vector<Travex::Brennac::Operand> writes;
            for (const Travex::Brennac::Operand &op : c.operands())
                if (op.writesMemory())
                    writes.push_back(op);
            // The slot is matched by operand expression, not by computed address, so the store
            // must name it through the same register and offset as the reload, such as rbp - 8 in
            // both.
            if (writes.size() == 1 && writes[0].getValue() && *writes[0].getValue() == *m) {
                matchBlock = b;
                t = i->first;
                store = c;
                break;
            }
        }
        if (matchBlock)
            break;
        std::vector<Varnel::Edge *> ins;
        {
            boost::lock_guard<boost::recursive_mutex> hold(b->lockable());
            ins = b->sources();
        }
        for (Varnel::Edge *e : ins) {
            const Varnel::EdgeTypeEnum et = e->type();
            if (e->interproc() || et == Varnel::CALL || et == Varnel::RET || et == Varnel::CATCH)
                continue;
            if (seen.insert(e->src()).second)
                work.push_back(e->src());
        }
    }
    if (!matchBlock) {
        parsing_printf_int("\t\t Cannot find match\n");
        return false;
    }
    parsing_printf_int("\t\tFind matching at %lx\n", static_cast<unsigned long>(t));

    Travex::AbsRegion r;
    for (const Travex::Brennac::Operand &op : store.operands()) {
        // The saved register is the first one read by an operand that is not memory; an immediate
        // reads none and is passed over.
        if (op.readsMemory() || op.writesMemory())
            continue;
        std::set<Travex::Brennac::RegisterAST::Ptr> regs;
        op.getReadSet(regs);
        if (regs.empty())
            continue;
        Travex::MachRegister reg = (*regs.begin())->getID();
        // A part of a general-purpose register is followed as the full register.
        if (reg.regClass() == 0x10000)
            reg = Travex::MachRegister::inFamilyOf(Travex::MachRegister::getStackPointer(reg.getArchitecture()), reg.number());
        r = Travex::AbsRegion(Travex::Absloc(reg));
        break;
    }
    parsing_printf_int("\t\tContinue to slice on %s\n", r.format().c_str());

    frame.loc = Travex::Slicer::Location(func, matchBlock);
    slicer->getInsnsBackward(frame.loc);
    // Skips what lies after the store, since a later write to r does not affect the saved value.
    // current then stands at the store itself.
    while (frame.loc.current < frame.loc.insns.size() && frame.loc.insns[frame.loc.current].second > t)
        ++frame.loc.current;

    std::vector<Assignment::Ptr> converted;
    Travex::AssignmentConverter(false, false).convert(store, t, func, matchBlock, converted);
    if (converted.empty())
        return false;

    parsing_printf_int("\tadd %s to active map\n", r.format().c_str());
    // The caller deletes n after success, so the users of the reload take its place as the
    // assignments waiting for r.
    for (const Travex::Node::EdgePtr &out : n->outs()) {
        SliceNode::Ptr s = sliceNode(out->target());
        if (!s)
            continue;
        frame.active[r].push_back(Travex::Slicer::Element(s->block(), s->func(), r, s->assign()));
        // No renaming is needed when the value comes back into the register it was saved from.
        if (a->out() != r)
            spillSubstitutions[s->assign()] =
                std::make_pair(Sollux::VariableAST::create(a->out(), 0), Sollux::VariableAST::create(r, 0));
    }
    return true;
}
